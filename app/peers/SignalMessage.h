#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The WebRTC signalling message between the hub and a viewer: one compact JSON object, in a
// cloud frame 0x58 or as the local page's websocket command 13. Pure text functions: no
// state, no lock, any thread.

// "addr_id" of the local page's messages, and the address of the cloud service itself (the
// stand-by session's destination).
inline constexpr uint32_t kLocalPageAddrId = 0xFFFFFFFFu;

// The actions, named by the sender's role in the exchange of descriptions.
inline constexpr const char* kAskAnswer = "ASK_ANSWER";  // the sender offers ("desc" is the offer)
inline constexpr const char* kAskOffer = "ASK_OFFER";    // the sender answers, or asks for an offer
inline constexpr const char* kNewIce = "NEW_ICE";
inline constexpr const char* kClose = "CLOSE";

// One received message as the peer manager reads it. Outside input: a member of the wrong
// kind reads as absent ("addr_id" that is not a number reads as 0, a "desc" that is not a
// text as no description); nothing throws.
struct SignalMessage {
    std::string action;
    std::string src;
    std::string dest;
    uint32_t addrId = 0;
    std::optional<std::string> desc;  // absent, null or not a text: none
    std::string ice;
    std::optional<std::string> signalType;
    std::optional<uint32_t> cameraId;

    // Reads a message text; a text that is not a JSON object reads as a message without
    // members (no action: the dispatcher ignores it).
    static SignalMessage read(const std::string& text);
};

// The messages the hub writes. In each, "src" is the session's local uuid and "dest" its
// remote uuid; `addrId` is the hub's own address id.

// A local description: "ASK_ANSWER" when the hub offers, else "ASK_OFFER"; with "desc" and
// "signal_type" (empty for a session that has no tag).
std::string descriptionMessage(bool offering, uint32_t addrId, const std::string& src, const std::string& dest,
                               const std::string& desc, const std::string& signalType);
// A local ICE candidate: "NEW_ICE" with "ice" and no "signal_type".
std::string candidateMessage(uint32_t addrId, const std::string& src, const std::string& dest,
                             const std::string& ice);
// The end of a session.
std::string closeMessage(uint32_t addrId, const std::string& src, const std::string& dest);
// The hub's bare request that a viewer make an offer: "dest" is null.
std::string askForOfferMessage(uint32_t addrId, const std::string& src);
