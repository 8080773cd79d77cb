/*
 * Wraps one POSIX mutex whose lifetime is the object's; destroy it only unlocked.
 */
#include "core/foundation/LinuxLock.h"

LinuxLock::LinuxLock() { pthread_mutex_init(&m_mutex, nullptr); }

LinuxLock::~LinuxLock() { pthread_mutex_destroy(&m_mutex); }

void LinuxLock::Lock() { pthread_mutex_lock(&m_mutex); }

void LinuxLock::UnLock() { pthread_mutex_unlock(&m_mutex); }
