#pragma once

#include <pthread.h>

#include "core/foundation/ILock.h"

// A plain (non-recursive) POSIX mutex. A holder must never take it twice.
class LinuxLock : public ILock {
public:
    LinuxLock();
    ~LinuxLock();
    LinuxLock(const LinuxLock&) = delete;
    LinuxLock& operator=(const LinuxLock&) = delete;

    void Lock() override;
    void UnLock() override;

private:
    pthread_mutex_t m_mutex;
};
