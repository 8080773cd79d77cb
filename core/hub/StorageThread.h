#pragma once

#include <atomic>

class AccountData;

// The storage thread's run flag: the start sequence sets it before it starts the thread,
// and the thread ends at the top of a pass that finds it false.
extern std::atomic<bool> bRun118;

// Measures the free space of the file system that holds SYSTEM_WRITABLE_PATH
// (DiskUsage), gives it in whole MiB to LocalStorage::setStorageSpace (which turns
// expiry off below 1 MiB) and refreshes the recordings index's totals. True when the
// measurement found at least 1 MiB; false after a failed query or less.
bool initStorageSpace();

// One pass of the storage thread for `account`: measures when the account's
// storage-initialised flag is false (and leaves the flag false unless the measurement
// succeeded, so the next pass tries again), runs the local store's expiry, and sets the
// account's first-file time to the oldest indexed recording's (0 with an empty index).
// Blocks while the expiry deletes files.
void localStorageCheckPass(AccountData& account);

// Runs passes on the calling thread while `run` is true: the first at once, then one
// every 120 s (SystemClock).
void runStorageChecks(AccountData& account, const std::atomic<bool>& run);

// The storage thread's start routine: detaches itself, takes the name "velqon-storage",
// then runs the passes for the account singleton while bRun118 is true (the argument is not read).
void* localStorageCheckThread(void* unused);
