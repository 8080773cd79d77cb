/*
 * Runs the long-run test on two threads steered by two shared flags. LongRunTest sets the flags
 * before it creates the threads, because each thread reads them first and would otherwise end at
 * once. Stopping clears them, halts the motors and joins, so no thread started here outlives stop.
 */
#include "core/firmware/camera/LongRunTest.h"

#include "core/firmware/camera/BoardControl.h"
#include "core/firmware/camera/BoardHooks.h"
#include "core/firmware/camera/DeviceSound.h"
#include "core/foundation/LinuxLock.h"
#include "core/foundation/ScopedLock.h"

namespace {
// Static storage: constructed before main, so the first key press finds it ready.
LinuxLock m_lock;
bool bRun115 = false;
bool bLongRunTest = false;

// 601 sleeps of 100 ms make 60.1 s.
constexpr int kPhaseSleeps = 601;

// One phase; false when the test was switched off in it.
bool phase(void (*filter)()) {
    // A clear bRun115 ends the loop with true, even before the filter is set; only a clear
    // bLongRunTest gives false.
    for (int sleeps = 0; getBRun115();) {
        if (!getBLongRunTest()) return false;
        if (sleeps == 0) filter();
        delayms(100);
        if (++sleeps >= kPhaseSleeps) break;
    }
    return true;
}
}  // namespace

void setBRun115(bool value) {
    ScopedLock guard(&m_lock);
    bRun115 = value;
}
bool getBRun115() {
    ScopedLock guard(&m_lock);
    return bRun115;
}
void setBLongRunTest(bool value) {
    ScopedLock guard(&m_lock);
    bLongRunTest = value;
}
bool getBLongRunTest() {
    ScopedLock guard(&m_lock);
    return bLongRunTest;
}

bool longRunLightPass(bool first) {
    if (first) {
        IRCUT_DIS();
        playDeviceSound("beep.aac", 2, 4.0f);
        LED_ON_Blue();
    }
    // The day phase is skipped when the night phase was switched off.
    return phase(IRCUT_Night) && phase(IRCUT_Day);
}

void longRunLightEnd() {
    LED_OFF_Blue();
    playDeviceSound("beep.aac", 2, 4.0f);
    IRCUT_EN();
}

void longRunMotorPass() {
    if (getBLongRunTest())
        Motor_Inital();
    else
        delayms(100);  // the flags change one after the other: no spin between them
}

void* ProcessProc5(void*) {
    for (bool first = true; getBRun115() && getBLongRunTest(); first = false)
        if (!longRunLightPass(first)) break;
    // Also reached when the flags were cleared before the first pass, so the light and filter mode
    // are always put back.
    longRunLightEnd();
    return nullptr;
}

void* ProcessProc6(void*) {
    while (getBRun115()) longRunMotorPass();
    return nullptr;
}

LongRunTest::~LongRunTest() {
    // The flag can be cleared from outside while threads still wait to be joined, hence the second
    // test.
    if (getBLongRunTest() || threads() > 0) stop();
}

void LongRunTest::start() {
    if (threads() > 0) stop();  // threads of an earlier start that a flag change left running
    setBLongRunTest(true);
    setBRun115(true);
    m_started5 = pthread_create(&m_thread5, nullptr, ProcessProc5, nullptr) == 0;
    m_started6 = pthread_create(&m_thread6, nullptr, ProcessProc6, nullptr) == 0;
}

void LongRunTest::stop() {
    // The flags go first, so that the motor thread finds them clear once its sweep is ended and
    // begins no other.
    setBLongRunTest(false);
    setBRun115(false);
    Motor_Stop();
    join();
}

void LongRunTest::toggle() {
    if (getBLongRunTest())
        stop();
    else
        start();
}

void LongRunTest::join() {
    if (m_started5) pthread_join(m_thread5, nullptr);
    if (m_started6) pthread_join(m_thread6, nullptr);
    // Cleared because a thread may be joined only once; a further join then does nothing.
    m_started5 = m_started6 = false;
}
