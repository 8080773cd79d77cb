/*
 * Turns signalling text into a struct and builds the texts the hub sends. Reading parses once,
 * then takes each member through a kind check, so one bad member doesn't spoil the others. Every
 * builder starts from the same head, adds its own members and serializes the result.
 */
#include "app/peers/SignalMessage.h"

#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"

namespace {

constexpr int kSignalCommand = 13;

// An empty text still counts as present: "" gives an engaged optional, while null, 5 or a missing
// key gives nullopt.
std::optional<std::string> textMember(const MYJson::Value& object, const char* key) {
    const MYJson::Value& value = JsonRead::member(object, key);
    if (!value.isString()) return std::nullopt;
    return value.asString();
}

// Leaves out "dest", which each builder must add itself.
MYJson::Value head(const char* action, uint32_t addrId, const std::string& src) {
    MYJson::Value message(MYJson::objectValue);
    message["command"] = kSignalCommand;
    message["action"] = action;
    message["addr_id"] = addrId;
    message["src"] = src;
    return message;
}

}  // namespace

SignalMessage SignalMessage::read(const std::string& text) {
    const MYJson::Value message = jsonFromString(text);
    SignalMessage read;
    read.action = textMember(message, "action").value_or("");
    read.src = textMember(message, "src").value_or("");
    read.dest = textMember(message, "dest").value_or("");
    read.addrId = JsonRead::readUInt(message, "addr_id");
    // Stays optional, unlike "ice", so that a bare ask for an offer differs from a message whose
    // description is empty.
    read.desc = textMember(message, "desc");
    read.ice = textMember(message, "ice").value_or("");
    read.signalType = textMember(message, "signal_type");
    const MYJson::Value& camera = JsonRead::member(message, "camera_id");
    // The kind check keeps camera 0 distinct from no camera named.
    if (camera.isNumeric()) read.cameraId = JsonRead::readUInt(camera);
    return read;
}

std::string descriptionMessage(bool offering, uint32_t addrId, const std::string& src, const std::string& dest,
                               const std::string& desc, const std::string& signalType) {
    MYJson::Value message = head(offering ? kAskAnswer : kAskOffer, addrId, src);
    message["dest"] = dest;
    message["desc"] = desc;
    message["signal_type"] = signalType;
    return jsonToString(message);
}

std::string candidateMessage(uint32_t addrId, const std::string& src, const std::string& dest,
                             const std::string& ice) {
    MYJson::Value message = head(kNewIce, addrId, src);
    message["dest"] = dest;
    message["ice"] = ice;
    return jsonToString(message);
}

std::string closeMessage(uint32_t addrId, const std::string& src, const std::string& dest) {
    MYJson::Value message = head(kClose, addrId, src);
    message["dest"] = dest;
    return jsonToString(message);
}

std::string askForOfferMessage(uint32_t addrId, const std::string& src) {
    MYJson::Value message = head(kAskOffer, addrId, src);
    // An explicit null keeps the key in the text; read() would return it as an empty dest.
    message["dest"] = MYJson::Value(MYJson::nullValue);
    return jsonToString(message);
}
