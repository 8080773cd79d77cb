#pragma once

#include <sys/time.h>

#include <ctime>

#include "core/firmware/camera/LongRunTest.h"

// The device key's service, what ProcessProc runs every 100 ms: on a device without a model
// a press toggles the long-run test; on the WPS-button model ("E22") it starts a WPS pairing
// (settings copy, wps_button.sh, wps_start.sh), which blinks the blue LED, checks ra0 for an
// address every 10 s and gives up after 110 s; on a doorbell model ("R01", "R04") every press
// plays the ring, and a ring at least 10 s after the last reported one is reported to the
// server (event 0x41, {"type":3}, AES). Commands go through the device shell, waits and times
// through the SystemClock seam. One object per thread; not thread-safe.
class KeyService {
public:
    static constexpr int kPairingCheckSeconds = 10;
    static constexpr int kPairingLimitSeconds = 110;
    static constexpr double kRingReportSeconds = 10.0;

    // Takes the clock's time as the last ring time.
    KeyService();
    // A long-run test still running is stopped and its threads joined.
    ~KeyService() = default;
    KeyService(const KeyService&) = delete;
    KeyService& operator=(const KeyService&) = delete;

    // One pass: Key_Scan (blocks while the key is held), press(), pairingTick(), 100 ms.
    void pass();
    // What a key result `k` (1: pressed and released) does for the device model now.
    void press(int k);
    // While pairing: the blue LED blinks twice, and a due address check ends the pairing.
    void pairingTick();

    bool pairing() const { return m_wpsStart; }
    bool paired() const { return m_wpsSuccess; }
    LongRunTest& longRun() { return m_longRun; }

private:
    void startPairing();
    void ring();

    bool m_wpsStart = false;
    bool m_wpsSuccess = false;  // nothing reads it but tests
    time_t m_wpsTimeOn = 0;
    time_t m_wpsTimeOut = 0;
    bool m_rang = false;  // a ring was reported since the start
    timeval m_lastRing{};
    LongRunTest m_longRun;
};

// Thread entry of the key service (argument ignored): passes while fwcmd::bRun111 is set.
void* ProcessProc(void* unused);
