#pragma once

#include <pthread.h>

// The long-run (burn-in) test a device without a model runs when its key is pressed: one
// thread switches the IR-cut filter between night and day phases of about 60 s, the other
// sweeps both motors back to back. Every wait is on the SystemClock seam (delayms).
//
// The two flags are process-wide, read and written only under one static lock (m_lock);
// the accessors below each take it for their one step. Any thread may call them.
void setBRun115(bool value);
bool getBRun115();
void setBLongRunTest(bool value);
bool getBLongRunTest();

// The night phase, then the day phase: each sets its filter at its first step and ends after
// its 601st 100 ms sleep; `first` adds the test's opening (IR-cut automatic mode off, a
// beep, blue LED on). False when the test was switched off during the phases (the flag
// bLongRunTest read clear), true otherwise. Runs on the calling thread.
bool longRunLightPass(bool first);
// The test's close on the light thread: blue LED off, a beep, IR-cut automatic mode on.
void longRunLightEnd();
// One pass of the motor thread: a homing sweep while the test is on, else a 100 ms sleep.
void longRunMotorPass();

// Thread entries (argument ignored). ProcessProc5 loops while both flags are set, then runs
// longRunLightEnd; ProcessProc6 loops while bRun115 is set.
void* ProcessProc5(void* unused);
void* ProcessProc6(void* unused);

// The test's two threads, owned by the key service's thread. Not thread-safe itself.
class LongRunTest {
public:
    LongRunTest() = default;
    // Stops a running test (joining its threads).
    ~LongRunTest();
    LongRunTest(const LongRunTest&) = delete;
    LongRunTest& operator=(const LongRunTest&) = delete;

    // Sets both flags, then starts ProcessProc5 and ProcessProc6. A thread that cannot be
    // created is left out; the flags stay set, so the next toggle still switches off.
    void start();
    // Clears both flags, stops the motors (ending a running sweep at its next step) and
    // waits for the threads started here to end.
    void stop();
    // stop() when bLongRunTest is set, else start().
    void toggle();
    // Threads started and not yet joined.
    int threads() const { return int(m_started5) + int(m_started6); }

private:
    void join();

    pthread_t m_thread5{};
    pthread_t m_thread6{};
    bool m_started5 = false;
    bool m_started6 = false;
};
