#pragma once

// Playback of stored clips on a scratch store: a server without its sender thread (the
// test drives update()), the peer manager's recording stand-in, requests as a viewer sends
// them, and the messages that reached the stand-in read back into their three parts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/storage/LocalStorageServer.h"
#include "tests/core/storage/RecordingFixture.h"
#include "tests/support/RecordingPeerSender.h"

namespace playbacktest {

// One frame the stand-in got, read as a playback message.
struct Message {
    uint8_t cmd = 0;
    uint32_t dst = 0;
    std::string text;    // the JSON text as sent, its newline included
    MYJson::Value head;
    std::string binary;
    bool wellFormed = false;  // the length byte matches a JSON object ending in a newline

    int command() const { return JsonRead::readInt(head, "command"); }
    std::string fileName() const { return JsonRead::readString(head, "fileName"); }
    std::string errorInfo() const { return JsonRead::readString(head, "errorinfo"); }
    bool isItem() const { return cmd == FRAME_CMD_STORAGE_PLAYBACK_DATA && command() == 4; }
};

inline Message readMessage(const RecordingPeerSender::Frame& frame) {
    Message m;
    m.cmd = frame.cmd;
    m.dst = frame.dstAddrId;
    if (frame.payload.empty()) return m;
    const size_t length = static_cast<uint8_t>(frame.payload[0]);
    if (frame.payload.size() < 1 + length) return m;
    m.text = frame.payload.substr(1, length);
    m.binary = frame.payload.substr(1 + length);
    m.head = jsonFromString(m.text);
    m.wellFormed = m.head.isObject() && !m.text.empty() && m.text.back() == '\n' && frame.type == FRAME_CMD_RES &&
                   frame.enc == 253 && frame.peer == nullptr;
    return m;
}

// A request's JSON text from members given as JSON fragments: {{"command", "1"}, ...}.
inline std::string requestText(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text = "{";
    for (const auto& [key, value] : members) {
        if (text.size() > 1) text += ",";
        text += "\"" + key + "\":" + value;
    }
    return text + "}";
}

inline std::string jsonQuoted(const std::string& text) {
    MYJson::Value v(text);
    std::string out = jsonToString(v);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace playbacktest

class PlaybackOnStore : public RecordingStore {
protected:
    static constexpr uint32_t kCamera = 21;
    static constexpr uint32_t kViewerA = 0x1001;
    static constexpr uint32_t kViewerB = 0x1002;

    void request(uint32_t viewer, const std::string& payload, uint8_t type = FRAME_CMD_REQ) {
        NetworkRecData frame;
        frame.cmd = FRAME_CMD_STORAGE_PLAYBACK;
        frame.type = type;
        frame.srcId = viewer;
        frame.payload = payload;
        m_server.onServerFrameEvent(frame);
    }
    void play(uint32_t viewer, const std::string& name, uint32_t offset = 0, int fastSec = 0, bool isp2p = false) {
        request(viewer, playbacktest::requestText({{"command", "1"},
                                                   {"fileName", playbacktest::jsonQuoted(name)},
                                                   {"offset", std::to_string(offset)},
                                                   {"fastSec", std::to_string(fastSec)},
                                                   {"isp2p", isp2p ? "true" : "false"}}));
    }
    void motion(uint32_t viewer, const std::string& name, uint32_t offset, int fastSec = 1) {
        request(viewer, playbacktest::requestText({{"command", "8"},
                                                   {"fileName", playbacktest::jsonQuoted(name)},
                                                   {"offset", std::to_string(offset)},
                                                   {"fastSec", std::to_string(fastSec)}}));
    }
    void simple(uint32_t viewer, int command, const std::string& name) {
        request(viewer, playbacktest::requestText(
                            {{"command", std::to_string(command)}, {"fileName", playbacktest::jsonQuoted(name)}}));
    }

    // Every message the stand-in got so far, in order.
    std::vector<playbacktest::Message> messages() const {
        std::vector<playbacktest::Message> out;
        for (const auto& frame : m_peers.frames()) out.push_back(playbacktest::readMessage(frame));
        return out;
    }
    // Ticks of 0.03 until no session is left (at most `limit`); the ticks it took.
    int drain(int limit = 100000) {
        int ticks = 0;
        while (m_server.sessionCount() > 0 && ticks < limit) {
            m_server.update(0.03f);
            ++ticks;
        }
        return ticks;
    }
    // The data items sent to `viewer`, joined.
    std::string joinedItems(uint32_t viewer) const {
        std::string out;
        for (const auto& m : messages())
            if (m.isItem() && m.dst == viewer) out += m.binary;
        return out;
    }

    // A clip recorded through the store from key frames at the given seconds (each with a
    // chain of `others` packets behind it); its name in storage/.
    std::string recordClip(const std::vector<unsigned>& seconds, int others = 3, size_t size = 700) {
        const int64_t t0 = m_clock.now().tv_sec;
        recordingtest::CameraFeed feed(store(), kCamera);
        EXPECT_TRUE(feed.open());
        for (unsigned s : seconds) EXPECT_TRUE(feed.group(1000 + 1000 * s, others, size));
        feed.close();
        store()->saveCacheToLocalStorage(kCamera, false);
        store()->clearCache(kCamera);
        m_clock.advance(100);  // the next clip gets a name of its own
        const std::string name = nameAt(kCamera, t0);
        EXPECT_TRUE(onDisk(name)) << name;
        return name;
    }
    // A clip written directly: a stored header block with this index (host order) and
    // `packetBytes` bytes behind it, for indexes the recorder never writes.
    std::string writeClip(const std::string& name, uint16_t length, const std::map<unsigned, uint32_t>& offsets,
                          const std::map<unsigned, uint32_t>& sizes, size_t packetBytes) {
        t_VideoHeader h = recordingtest::streamHeader();
        h.length = length;
        for (auto [second, offset] : offsets) h.offsets[second] = offset;
        for (auto [second, size] : sizes) h.offset_sizes[second] = size;
        std::string file = LocalStorage::encodeHeader(h, recordingtest::kConfig, recordingtest::kServerKey);
        EXPECT_EQ(file.size(), kHeaderBlockBytes);
        for (size_t i = 0; i < packetBytes; ++i) file += static_cast<char>(i * 7 + 3);
        std::ofstream(storagePath(name), std::ios::binary) << file;
        return name;
    }
    std::string fileBytes(const std::string& name) const { return recordingtest::readFile(storagePath(name)); }
    streamtest::DecodedHeader indexOf(const std::string& name) const { return decodeStored(name).header; }

    RecordingPeerSender m_peers;
    LocalStorageServer m_server{false};
};
