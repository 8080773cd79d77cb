/*
 * Turns a camera record into compact JSON by appending directly to a string, which keeps the keys
 * in the order of the calls. CameraData::toJson first builds the stream list as finished JSON,
 * then places it unquoted in the outer object. Values given as text are quoted and escaped by
 * JsonCpp.
 */
#include "net/discovery/CameraData.h"

#include <json/writer.h>

namespace net::onvif {

namespace {
// Keys stay in the order they are added; JsonCpp's writers would sort them.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : m_out(out) { m_out += '{'; }
    // Takes the value as a C string, so it ends at the first NUL byte.
    ObjectWriter& text(const char* key, const std::string& value) {
        return raw(key, Json::valueToQuotedString(value.c_str()));
    }
    ObjectWriter& number(const char* key, int value) { return raw(key, std::to_string(value)); }
    ObjectWriter& boolean(const char* key, bool value) { return raw(key, value ? "true" : "false"); }
    // The value must already be valid JSON and the key must need no escaping, since both are
    // appended as they are. The comma goes before each member but the first, so close has no
    // trailing comma to remove.
    ObjectWriter& raw(const char* key, const std::string& value) {
        if (!m_first) m_out += ',';
        m_first = false;
        m_out += '"';
        m_out += key;
        m_out += "\":";
        m_out += value;
        return *this;
    }
    void close() { m_out += '}'; }

private:
    std::string& m_out;
    bool m_first = true;
};

std::string streamJson(const CameraStream& stream) {
    std::string out;
    ObjectWriter(out)
        .text("Token", stream.Token)
        .text("Name", stream.Name)
        .text("VideoEncoding", stream.VideoEncoding)
        .text("AudioEncoding", stream.AudioEncoding)
        .number("Width", stream.Width)
        .number("Height", stream.Height)
        .text("VideoProtocol", stream.VideoProtocol)
        .number("VideoPort", stream.VideoPort)
        .text("VideoPath", stream.VideoPath)
        .text("SnapshotProtocol", stream.SnapshotProtocol)
        .number("SnapshotPort", stream.SnapshotPort)
        .text("SnapshotPath", stream.SnapshotPath)
        .close();
    return out;
}
}  // namespace

std::string CameraData::toJson() const {
    // No streams give null rather than []; two give [{...},{...}].
    std::string streams = "null";
    if (!Streams.empty()) {
        streams = "[";
        for (size_t i = 0; i < Streams.size(); ++i) {
            if (i) streams += ',';
            streams += streamJson(Streams[i]);
        }
        streams += ']';
    }
    std::string out;
    ObjectWriter(out)
        .text("Mac", Mac)
        .text("Adapter", Adapter)
        .boolean("IsDHCP", IsDHCP)
        .raw("Streams", streams)
        .text("FailedReason", FailedReason)
        .close();
    return out;
}

std::string CameraData::toJson(const std::optional<CameraData>& data) {
    return data ? data->toJson() : "null";
}

}  // namespace net::onvif
