#pragma once

#include <pthread.h>

#include <atomic>

// The firmware's plain ticks and storage-card routines, and the starter the device threads
// share. Waits are on the SystemClock seam, commands go through the device shell.

// One IR-cut tick (IRCUT_Ctrl, then 100 ms) and one watchdog tick (the scheduler's
// updateWatchdog, then 1 s). Any thread.
void irCutTickPass();
void watchdogTickPass();
// Thread entries (argument ignored): ProcessProc2 ticks while fwcmd::bRun112 is set,
// ProcessProc4 while fwcmd::bRun114 is set.
void* ProcessProc2(void* unused);
void* ProcessProc4(void* unused);

// Formats the storage card (unmount, mkfs.vfat on its first partition, mdev), outputs dropped.
void abc();
// Traces the serial number and the card's state (missing, needs formatting, or its size);
// changes nothing.
void sdcard();

// One device thread: sets its run flag, then creates the thread with the flag's address.
// stop() clears the flag and waits for the thread's pass to end; join() only waits (for a
// flag someone else cleared, as main_entry does). The destructor stops. Not thread-safe.
class DeviceThread {
public:
    DeviceThread() = default;
    ~DeviceThread() { stop(); }
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

    // False, the flag cleared again, when the thread could not be created or one runs already.
    bool start(std::atomic<bool>& flag, void* (*entry)(void*));
    // Clears the flag without waiting.
    void requestStop();
    void stop();
    void join();
    bool running() const { return m_flag != nullptr; }

private:
    std::atomic<bool>* m_flag = nullptr;
    pthread_t m_thread{};
};

// The device threads a firmware runs: the key service (fwcmd::bRun111), the IR-cut and
// watchdog ticks (bRun112, bRun114), the network switch (bRun117) and both trackers (bRun201,
// bRun202), each started once. stop() (and the destructor) clears every flag and joins every
// thread: the key service first stops a long-run test it started. Not thread-safe.
class DeviceThreadSet {
public:
    DeviceThreadSet() = default;
    ~DeviceThreadSet() { stop(); }
    DeviceThreadSet(const DeviceThreadSet&) = delete;
    DeviceThreadSet& operator=(const DeviceThreadSet&) = delete;

    // Starts those not running; the number running afterwards.
    int start();
    // All flags first, so the threads end together, then the joins.
    void stop();

private:
    DeviceThread m_threads[6];
};
