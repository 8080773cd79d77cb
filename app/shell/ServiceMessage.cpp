/*
 * Wraps a type and a payload text into one JSON message, escaping the payload as a string.
 */
#include "app/shell/ServiceMessage.h"

#include "core/foundation/JsonText.h"

namespace ServiceMessage {

std::string make(const std::string& type, const std::string& payload) {
    MYJson::Value message(MYJson::objectValue);
    message["type"] = type;
    message["payload"] = payload;
    return jsonToString(message);
}

}  // namespace ServiceMessage
