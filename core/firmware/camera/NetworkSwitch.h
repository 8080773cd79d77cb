#pragma once

#include <atomic>

// Switches between the wired and the wireless network when the cable is plugged or pulled,
// what ProcessProc7 runs every 2 s. The first pass that sees a state only records it; a
// change to "in" frees the wired interface (the loaded module's down script, then udhcpc on
// eth0); a change to "out" with the setting "wifi_setting" non-zero brings up the wireless
// network and checks ra0 for an address up to 30 times, 2 s apart. Commands go through the
// device shell, waits through the SystemClock seam. One object per thread; not thread-safe.
class NetworkSwitch {
public:
    static constexpr int kAddressChecks = 30;
    static constexpr const char* kWifiSettingKey = "wifi_setting";

    // One pass, ending with its 2 s sleep.
    void pass();

    bool wired() const { return m_lan; }      // LAN_control
    bool wireless() const { return m_nlan; }  // NLAN_control

private:
    void cableIn();
    void cableOut();

    bool m_seen = false;
    bool m_lan = false;
    bool m_nlan = false;
};

// Run flag of ProcessProc7: a starter sets it, then starts the thread; clearing it ends the
// thread after its pass.
extern std::atomic<bool> bRun117;
// Thread entry (argument ignored).
void* ProcessProc7(void* unused);
