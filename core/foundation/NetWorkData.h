#pragma once

#include <atomic>
#include <cstdint>

// Process-wide flags through which the firmware command server passes requests to
// the account session's update. Created once and never destroyed.
//
// The flags are read and written directly by their users from any thread: each is
// an atomic value, so single reads and writes need no lock, and a check-and-set
// (a second firmware upload) is one exchange. No user may rely on seeing two flags
// change together.
class NetWorkData {
public:
    // The record, created on the first call with every flag at its start value.
    // Safe to call from several threads at once.
    static NetWorkData* getInstance();

    // Always true; nothing to set up beyond the start values.
    bool init();

    // Firmware test mode: not 0 while the command server answers its test requests.
    std::atomic<int32_t> m_iEnable{0};
    // A firmware upload is under way; the upload handler sets it with exchange(true)
    // to refuse a second one, and clears it on every way out.
    std::atomic<bool> m_bFirmwareUpdating{false};
    // Take the Wi-Fi access point down soon; cleared by the account session once done.
    std::atomic<bool> m_bAPDownRequest{false};
    // Blink the blue light on every update tick; nothing clears it.
    std::atomic<bool> m_bLedBlink{false};

    // Null until the first getInstance.
    static std::atomic<NetWorkData*> m_pNetWorkData;

    NetWorkData(const NetWorkData&) = delete;
    NetWorkData& operator=(const NetWorkData&) = delete;

private:
    NetWorkData() = default;
};
