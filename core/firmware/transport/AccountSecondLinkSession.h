#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/firmware/transport/SecondLinkSession.h"
#include "core/upload/ErrorReportQueue.h"

// SecondLinkSession on the process's AccountData, with reports through an ErrorReportQueue
// (the web API) and talk-back to hooks the owner gives (the audio player sits in a library
// this one does not link). Empty hooks drop the audio.
class AccountSecondLinkSession : public SecondLinkSession {
public:
    using StatusHook = std::function<void(int status)>;
    using AudioHook = std::function<void(std::string_view bytes)>;

    AccountSecondLinkSession(StatusHook status, AudioHook audio, ErrorReportQueue::Sender send = {});

    std::string token() override;
    std::string socketId() override;
    int64_t userId() override;
    std::string aesKey() override;
    std::string serverRsaKey() override;
    uint32_t addrId() override;
    bool isAlarm() override;
    std::string serialNumber() override;
    uint32_t cameraId() override;
    void setAudioStatus(int status) override;
    void pushAudio(std::string_view bytes) override;
    void reportError(const std::string& reportJson) override;
    // Waits at most `seconds` for the filed reports to be posted.
    bool waitIdle(double seconds) { return m_reports.waitIdle(seconds); }

private:
    StatusHook m_status;
    AudioHook m_audio;
    ErrorReportQueue m_reports;
};
