#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the second server link needs of the account session and the audio player above it.
// Calls come from the link's receive and keep-alive threads and from its senders, so an
// implementation must be thread-safe and must not block.
class SecondLinkSession {
public:
    virtual ~SecondLinkSession() = default;

    // Empty token or socket id: the link connects but does not log in.
    virtual std::string token() = 0;
    virtual std::string socketId() = 0;
    virtual int64_t userId() = 0;
    virtual std::string aesKey() = 0;        // raw session key
    virtual std::string serverRsaKey() = 0;  // PEM
    virtual uint32_t addrId() = 0;
    virtual bool isAlarm() = 0;
    virtual std::string serialNumber() = 0;
    virtual uint32_t cameraId() = 0;

    // Talk-back: 1 playing, 2 stopped; then the audio in pieces of at most 2048 bytes.
    virtual void setAudioStatus(int status) = 0;
    virtual void pushAudio(std::string_view bytes) = 0;
    // One error report (compact JSON) for the web API; must return at once.
    virtual void reportError(const std::string& reportJson) = 0;
};
