#pragma once

#include "core/foundation/ILock.h"

// Holds an ILock for the life of a scope; the lock is released on every way out,
// an exception included. Does not own the lock.
class ScopedLock {
public:
    explicit ScopedLock(ILock* lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~ScopedLock() { m_pLock->UnLock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    ILock* m_pLock;
};
