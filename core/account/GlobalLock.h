#pragma once

#include <utility>

#include "core/foundation/Globals.h"
#include "core/foundation/LinuxLock.h"
#include "core/foundation/ScopedLock.h"

// Holds cc_global_mutex for the life of a scope, released on every way out (a failed
// copy included). Scopes that hold it make one copy or one store and call nothing that
// could take it again: the mutex is not recursive.
class GlobalLock {
public:
    GlobalLock() { pthread_mutex_lock(&cc_global_mutex); }
    ~GlobalLock() { pthread_mutex_unlock(&cc_global_mutex); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
};

// A copy of `member` taken under cc_global_mutex.
template <typename T>
T lockedRead(const T& member) {
    GlobalLock lock;
    return member;
}

// Stores `value` into `member` under cc_global_mutex.
template <typename T, typename U>
void lockedWrite(T& member, U&& value) {
    GlobalLock lock;
    member = std::forward<U>(value);
}

// The same for a member guarded by a lock of its own. The new value is built before the
// lock and only swapped in under it; the old one is freed after.
template <typename T>
T lockedRead(LinuxLock& lock, const T& member) {
    ScopedLock hold(&lock);
    return member;
}

template <typename T>
void lockedWrite(LinuxLock& lock, T& member, T value) {
    {
        ScopedLock hold(&lock);
        std::swap(member, value);
    }
}
