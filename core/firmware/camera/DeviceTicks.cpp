/*
 * Holds the loops of two periodic device threads, two storage-card routines and the code that
 * starts and stops device threads. Each loop tests its flag between passes, so a stop takes effect
 * only after the current pass and its delay. DeviceThread ties one flag to one pthread, and
 * DeviceThreadSet runs six of them.
 */
#include "core/firmware/camera/DeviceTicks.h"

#include <string>

#include "core/account/DeviceShell.h"
#include "core/firmware/camera/BoardControl.h"
#include "core/firmware/camera/BoardHooks.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/KeyService.h"
#include "core/firmware/camera/MotionTracking.h"
#include "core/firmware/camera/NetworkSwitch.h"
#include "core/foundation/Log.h"
#include "core/foundation/Scheduler.h"

void irCutTickPass() {
    IRCUT_Ctrl();
    delayms(100);
}

void watchdogTickPass() {
    Scheduler::getInstance()->updateWatchdog();
    delayms(1000);
}

void* ProcessProc2(void*) {
    while (fwcmd::bRun112.load()) irCutTickPass();
    return nullptr;
}

void* ProcessProc4(void*) {
    while (fwcmd::bRun114.load()) watchdogTickPass();
    return nullptr;
}

void abc() {
    DeviceShell& shell = DeviceShell::current();
    // The card is unmounted first, since a file system must not be in use while mkfs overwrites
    // it.
    shell.output("/gm/bin/busybox umount -lf /mnt/mmc");
    shell.output("/gm/bin/busybox mkfs.vfat /dev/mmcblk0p1");
    shell.output("mdev -s");
}

void sdcard() {
    DeviceShell& shell = DeviceShell::current();
    const std::string serial = shell.output("cat /mnt/mtd/service/DevManager/serial_number");
    log("**%s**", serial.c_str());
    // Output of at most 2 bytes counts as no match, so a bare line break is not taken for a card.
    if (shell.output("ls /dev | grep \"mmcblk0\"").size() <= 2) {
        log("SD card couldn't detected!");
        return;
    }
    if (shell.output("df -h | grep \"/mnt/mmc\"").size() <= 2) {
        log("The SD card needs to be formatted.");
        return;
    }
    log("SD card size: xxM, used xx%%");
}

bool DeviceThread::start(std::atomic<bool>& flag, void* (*entry)(void*)) {
    if (m_flag) return false;
    // Set before the thread exists; otherwise its loop could find the flag clear and return at
    // once.
    flag = true;
    if (pthread_create(&m_thread, nullptr, entry, &flag) != 0) {
        flag = false;
        return false;
    }
    // Stored only after success, so a non-null m_flag means there is a thread to join. It stays
    // set after the thread returns by itself, until join.
    m_flag = &flag;
    return true;
}

void DeviceThread::requestStop() {
    if (m_flag) *m_flag = false;
}

void DeviceThread::stop() {
    requestStop();
    join();
}

void DeviceThread::join() {
    if (!m_flag) return;
    pthread_join(m_thread, nullptr);
    // Makes a second stop or join do nothing, as joining the same pthread twice is undefined.
    m_flag = nullptr;
}

int DeviceThreadSet::start() {
    // The scheduler is made on first use without a lock: here, before the watchdog tick runs.
    Scheduler::getInstance();
    const struct {
        std::atomic<bool>& flag;
        void* (*entry)(void*);
    } threads[] = {{fwcmd::bRun111, ProcessProc}, {fwcmd::bRun112, ProcessProc2}, {fwcmd::bRun114, ProcessProc4},
                   {bRun117, ProcessProc7},       {bRun201, ProcessProc201},     {bRun202, ProcessProc202}};
    int running = 0;
    for (int i = 0; i < 6; ++i) {
        // A thread that failed to start is left out of the count and tried again by the next call.
        if (!m_threads[i].running()) m_threads[i].start(threads[i].flag, threads[i].entry);
        running += m_threads[i].running() ? 1 : 0;
    }
    return running;
}

void DeviceThreadSet::stop() {
    for (DeviceThread& thread : m_threads) thread.requestStop();
    for (DeviceThread& thread : m_threads) thread.join();
}
