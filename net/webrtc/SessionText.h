#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The texts a peer exchanges with the core and reads from an offer, as pure functions:
// session-description JSON, candidate lines, the H.264 payload type to answer with, and the
// ICE-server list. No state; safe on any thread.
namespace net {

struct SessionDescription {
    std::string type;  // "offer", "pranswer", "answer" or "rollback", lower case
    std::string sdp;
};

// {"type": ..., "sdp": ...}, "type" first; the texts are JSON-escaped.
std::string descriptionJson(const SessionDescription& description);

// The description a JSON text holds; nothing when the text is not a JSON object, its "type"
// is not one of the four (compared without regard to case) or its "sdp" is not a text.
std::optional<SessionDescription> parseDescriptionJson(std::string_view text);

// The candidate attribute value of a line given with or without "a=" and line ending.
std::string candidateAttribute(std::string_view line);

// The H.264 format of an offer's first video section that the hub answers with.
struct H264Choice {
    int payloadType = 0;
    std::string profileLevelId;  // as the offer's fmtp line writes it; empty when absent
};

// Among the first "m=video" section's H264/90000 formats with packetization-mode=1: the first
// whose profile-level-id starts "42e0", else the first starting "4200", else the first one.
// Read from the SDP text itself, since the caps made from it lose the fmtp parameters. Nothing
// when the offer has no video section or no such format.
std::optional<H264Choice> chooseH264(std::string_view sdp);

// What the stack takes from a W3C RTCIceServer array.
struct IceServerSettings {
    std::string stunServer;                // "stun://host:port" of the first "stun:" URL; may be empty
    std::vector<std::string> turnServers;  // "turn(s)://user:pass@host:port", user and password percent-encoded
};

// Reads "urls" (a list or one text), "username", "credential" and "credentialType"; OAuth
// servers are skipped. A text that is not such an array gives what could be read (often nothing).
IceServerSettings iceServerSettings(std::string_view json);

}  // namespace net
