/*
 * Stands in for the account and audio side of a second link session: the getters return fixed
 * values a test can expect, and the calls that report something are stored for reading afterwards.
 * The recording calls share one mutex, so they may come from a link's own thread.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/HubFrame.h"
#include "core/firmware/transport/SecondLinkSession.h"

// A plain frame as the server sends it (sequence 7, sender 0xFFFFFFFF, to address 1).
inline std::string serverFrame(uint8_t cmd, uint8_t type, const std::string& payload) {
    HubFrame frame{7, 0xFFFFFFFF, 1, cmd, type, payload};
    return frame.encode(253, {});
}

// The account and audio ends, recorded.
class RecordingSession : public SecondLinkSession {
public:
    explicit RecordingSession(std::string rsaKey) : m_rsaKey(std::move(rsaKey)) {}
    std::string token() override { return "token-1"; }
    std::string socketId() override { return m_socketId; }
    int64_t userId() override { return 42; }
    std::string aesKey() override { return std::string("0123456789abcdef"); }
    std::string serverRsaKey() override { return m_rsaKey; }
    uint32_t addrId() override { return 77; }
    bool isAlarm() override { return m_alarm; }
    std::string serialNumber() override { return "SN-9"; }
    uint32_t cameraId() override { return 5; }
    void setAudioStatus(int status) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        statuses.push_back(status);
    }
    void pushAudio(std::string_view bytes) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Keeps only the size, so a test can check how the audio was split but not its bytes.
        pieces.push_back(bytes.size());
    }
    void reportError(const std::string& reportJson) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        reports.push_back(reportJson);
    }

    std::string m_rsaKey;
    std::string m_socketId = "sock-3";
    // Atomic, so a test can flip it while the link runs. The strings above are read without a lock
    // and must be set beforehand.
    std::atomic<bool> m_alarm{false};
    std::mutex m_mutex;
    // A reader must hold m_mutex while the session can still be called.
    std::vector<int> statuses;
    std::vector<size_t> pieces;
    std::vector<std::string> reports;
};
