#pragma once

// Recording into the local store on a scratch folder: the store's keys set, its figure
// on, a port whose schedule and link the test sets and whose clip notices it keeps, and a
// camera feed that enciphers a stream the way the stream clients do and hands each piece
// to the store.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/storage/LocalStorage.h"
#include "core/storage/LocalRecordingPort.h"
#include "tests/core/storage/TestRecordingPort.h"
#include "core/stream/VideoGroupCipher.h"
#include "tests/core/storage/StoreFixture.h"
#include "tests/support/StreamDecoder.h"

namespace recordingtest {

inline const std::string kServerKey = "fedcba9876543210fedcba9876543210";  // AES-256
inline const std::string kCameraKey = "0123456789abcdef";                  // AES-128

// A prepared stream header with configurations of the given sizes.
inline t_VideoHeader streamHeader() {
    t_VideoHeader h;
    h.video_codec_tag = 0x31637661;
    h.width = 640;
    h.height = 360;
    h.video_extradata_size = 4;
    h.audio_extradata_size = 2;
    prepareVideoHeader(h);
    return h;
}
inline const std::string kConfig = std::string("\x01\x64\x00\x1f", 4) + std::string("\x12\x10", 2);

// One camera's stream into a store: each key frame starts a group (its unit handed over
// with its time), other packets go into the group's chain, released in runs.
class CameraFeed {
public:
    CameraFeed(LocalStorage* store, uint32_t cameraId)
        : m_store(store), m_cameraId(cameraId),
          m_cipher([] { return kCameraKey; },
                   [this](const std::string& run) {
                       results.push_back(m_store->appendCacheFile(m_cameraId, false, 0, run, m_motion));
                       return true;
                   }) {}

    bool open() { return m_store->createCacheFile(m_cameraId, streamHeader(), kConfig); }

    // A group: its key frame at `time` and `others` packets of `size` bytes after it.
    bool group(uint32_t time, int others = 3, size_t size = 700, uint8_t motion = 0) {
        m_motion = motion;
        streamtest::Record key{FRAME_TYPE_KEY, time, bytes(size * 2), true};
        t_VideoPacket packet{key.type, key.time, static_cast<uint32_t>(key.payload.size()),
                             reinterpret_cast<uint8_t*>(key.payload.data())};
        std::string unit = m_cipher.keyFrameUnit(packet);  // releases the last chain's closing run first
        const bool taken = m_store->appendCacheFile(m_cameraId, true, time, unit, motion);
        results.push_back(taken);
        sent.push_back(key);
        for (int i = 0; i < others; ++i) {
            streamtest::Record r{i % 2 ? FRAME_TYPE_AUDIO : FRAME_TYPE_VIDEO, time + 40 * (i + 1),
                                 bytes(i % 2 ? 50 : size), false};
            t_VideoPacket p{r.type, r.time, static_cast<uint32_t>(r.payload.size()),
                            reinterpret_cast<uint8_t*>(r.payload.data())};
            m_cipher.pushPacket(p);
            sent.push_back(r);
        }
        return taken;
    }
    // The closing run of the last chain, as at the next group start.
    void close() { m_cipher.resetIV(); }

    // The records sent whose times lie in [from, to).
    std::vector<streamtest::Record> sentBetween(uint32_t from, uint32_t to) const {
        std::vector<streamtest::Record> out;
        for (const auto& r : sent) {
            // A group's packets belong with its key frame.
            if (r.groupStart) m_inRange = r.time >= from && r.time < to;
            if (m_inRange) out.push_back(r);
        }
        return out;
    }

    std::vector<streamtest::Record> sent;
    std::vector<bool> results;

private:
    std::string bytes(size_t n) {
        std::string out(n, '\0');
        for (char& c : out) c = static_cast<char>(m_seed = m_seed * 1103515245u + 12345u);
        return out;
    }

    LocalStorage* m_store;
    uint32_t m_cameraId;
    uint8_t m_motion = 0;
    uint32_t m_seed = 7;
    VideoGroupCipher m_cipher;
    mutable bool m_inRange = false;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The names in a folder, sorted.
inline std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace recordingtest

class RecordingStore : public StoreOnScratch {
protected:
    void SetUp() override {
        StoreOnScratch::SetUp();
        store()->openStore();
        store()->setKey(recordingtest::kServerKey, recordingtest::kCameraKey);
        store()->setStorageSpace(1000);
        store()->setRecordingPort(m_port);
        RESERVED_SPACE_SIZE = 0;
    }
    void TearDown() override {
        store()->stopAllCache();
        store()->setRecordingPort(nullptr);
        store()->setKey("", "");
        StoreOnScratch::TearDown();
    }

    std::string cachePath(const std::string& name) const { return m_writable + "local_storage/cache/" + name; }
    std::vector<std::string> cached() const { return recordingtest::filesIn(m_writable + "local_storage/cache"); }
    std::vector<std::string> stored() const { return recordingtest::filesIn(m_writable + "local_storage/storage"); }
    streamtest::StoredFile decodeStored(const std::string& name) const {
        return streamtest::decodeStoredFile(recordingtest::readFile(storagePath(name)), recordingtest::kServerKey,
                                            recordingtest::kCameraKey);
    }
    // "<camera>_<seconds>.fm"
    static std::string nameAt(uint32_t cameraId, int64_t seconds) {
        return std::to_string(cameraId) + "_" + std::to_string(seconds) + ".fm";
    }
    // One row's column as text.
    std::string column(const std::string& name, const std::string& what) {
        return m_rows->query("SELECT " + what + " FROM recording_files WHERE filename = '" + name + "'");
    }

    std::shared_ptr<recordingtest::TestPort> m_port = std::make_shared<recordingtest::TestPort>();
};
