// The hub camera's in-memory buffer: slots and user ids, what the feeds store, the reads'
// delay and congestion rules, the header block and the readers' buffer limits.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/stream/CameraController.h"
#include "core/stream/CameraServer.h"
#include "tests/core/stream/RecordingDevice.h"
#include "tests/support/FakeClock.h"

namespace {

using streamtest::RecordingDevice;

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

const std::string kStart = bytes({0, 0, 0, 1});

// An access unit as the board delivers a key frame: SPS, PPS and the IDR slice, each behind a
// four-byte start code.
std::string keyUnit(const std::string& sps, const std::string& pps, size_t total) {
    std::string unit = kStart + sps + kStart + pps + kStart + bytes({0x65});
    if (unit.size() < total) unit.append(total - unit.size(), '\xAB');
    return unit;
}

std::string nonKeyUnit(size_t total) {
    std::string unit = kStart + bytes({0x41});
    if (unit.size() < total) unit.append(total - unit.size(), '\xCD');
    return unit;
}

const std::string kSps = bytes({0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9});
const std::string kPps = bytes({0x68, 0xEB, 0xE3, 0xCB});

class CameraBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        CameraServer::Destory();
        server = CameraServer::getInstance(0, 0x200000);
        data.resize(CAMERABUFFERSIZE);
    }
    void TearDown() override { CameraServer::Destory(); }

    void feed(const std::string& unit, bool mainStream = true) {
        server->videoFeed2(reinterpret_cast<const uint8_t*>(unit.data()), unit.size(), false, mainStream);
    }
    void feedAudio(const std::string& frame) {
        server->audioFeed(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    }
    int read(int slot, int userId) { return server->getData(slot, userId, &header, data.data(), data.size()); }
    std::string payload() const { return std::string(reinterpret_cast<const char*>(data.data()), header.size); }

    FakeClock clock;
    CameraServer* server = nullptr;
    PacketHeader header{};
    std::vector<uint8_t> data;
};

TEST_F(CameraBuffer, DetachedSlotStoresNothingUntilAReaderAttaches) {
    server->remoteServerConnect();
    feed(keyUnit(kSps, kPps, 100));
    EXPECT_EQ(read(1, 0), 0);
    const int user = server->startRemoteGetData();
    EXPECT_GT(user, 0);
    feed(keyUnit(kSps, kPps, 100));
    ASSERT_EQ(read(1, user), 1);
    EXPECT_EQ(header.type, kCameraKeyFrame);
    EXPECT_EQ(read(1, user + 1), -1);
}

TEST_F(CameraBuffer, FirstKeyFrameEndsTheWaitAndAudioFollowsIt) {
    server->motionBufferStart();
    const int user = server->startRemote0GetData();
    feed(nonKeyUnit(50));
    feedAudio("early");
    EXPECT_EQ(read(0, user), 0);

    const std::string key = keyUnit(kSps, kPps, 300);
    feed(key);
    clock.advance(0.04);
    feed(nonKeyUnit(60));
    feedAudio("aac-frame");
    ASSERT_EQ(read(0, user), 1);
    EXPECT_EQ(header.type, kCameraKeyFrame);
    EXPECT_EQ(payload(), key);
    EXPECT_EQ(uint32_t{header.time}, 0u);
    ASSERT_EQ(read(0, user), 1);
    EXPECT_EQ(header.type, kCameraVideoFrame);
    EXPECT_EQ(uint32_t{header.time}, 40u);
    ASSERT_EQ(read(0, user), 1);
    EXPECT_EQ(header.type, kCameraAudioFrame);
    EXPECT_EQ(payload(), "aac-frame");
    EXPECT_EQ(read(0, user), 0);
}

TEST_F(CameraBuffer, KeyFrameGivesTheParameterSetsWithoutStartCodes) {
    server->remoteServerConnect();
    const int user = server->startRemoteGetData();
    uint8_t extra[64];
    EXPECT_EQ(server->getVideoExtraData(1, user, extra, sizeof extra), 0);
    feed(keyUnit(kSps, kPps, 200));
    EXPECT_EQ(server->getVideoSPS(1, user), kSps);
    EXPECT_EQ(server->getVideoPPS(1, user), kPps);
    const int n = server->getVideoExtraData(1, user, extra, sizeof extra);
    ASSERT_EQ(n, static_cast<int>(kSps.size() + kPps.size() + 8));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(extra), static_cast<size_t>(n)), kStart + kSps + kStart + kPps);
    EXPECT_EQ(CameraServer::getAudioExtra(1, user), bytes({0x0D, 0x88}));
    EXPECT_EQ(server->getVideoSPS(4, user), "");
}

struct SizeCase {
    const char* name;
    size_t size;
    bool stored;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class FrameSizeLimit : public CameraBuffer, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FrameSizeLimit, LongerFramesAreRefusedAndTheClientWaitsForAKeyFrame) {
    server->remoteServerConnect();
    const int user = server->startRemoteGetData();
    feed(keyUnit(kSps, kPps, GetParam().size));
    feed(nonKeyUnit(30));
    if (GetParam().stored) {
        ASSERT_EQ(read(1, user), 1);
        EXPECT_EQ(uint32_t{header.size}, GetParam().size);
        ASSERT_EQ(read(1, user), 1);
        EXPECT_EQ(header.type, kCameraVideoFrame);
    } else {
        EXPECT_EQ(read(1, user), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(CameraBuffer, FrameSizeLimit,
                         ::testing::Values(SizeCase{"Exactly400KiB", 409600, true},
                                           SizeCase{"OneByteMore", 409601, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraBuffer, FifthLocalReaderTakesOverSlotFive) {
    std::vector<int> users;
    for (int expected = 2; expected <= 5; ++expected) {
        int slot = -1;
        users.push_back(server->startGetData(&slot));
        EXPECT_EQ(slot, expected);
    }
    int slot = -1;
    const int taker = server->startGetData(&slot);
    EXPECT_EQ(slot, 5);
    EXPECT_GT(taker, users.back());
    feed(keyUnit(kSps, kPps, 100), false);
    EXPECT_EQ(read(5, users.back()), -1);
    EXPECT_EQ(read(5, taker), 1);

    // A reader that ends frees its slot for the next one; slots 3-5 go away with their reader.
    server->endGetData(3, users[1]);
    EXPECT_FALSE(server->hasReader(3));
    server->startGetData(&slot);
    EXPECT_EQ(slot, 3);
}

TEST_F(CameraBuffer, EndWithAStaleUserIdChangesNothing) {
    int slot = -1;
    const int first = server->startGetData(&slot);
    server->endGetData(slot, first);
    const int second = server->startGetData(&slot);
    EXPECT_EQ(slot, 2);
    server->endGetData(2, first);
    feed(keyUnit(kSps, kPps, 100), false);
    EXPECT_EQ(read(2, second), 1);
}

struct DelayCase {
    const char* name;
    double behind;
    bool reset;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class MaximumDelay : public CameraBuffer, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(MaximumDelay, KeyFrameReadTooFarBehindEmptiesTheRing) {
    server->remoteServerConnect();
    const int user = server->startRemoteGetData();
    feed(keyUnit(kSps, kPps, 100));
    clock.advance(GetParam().behind);
    feed(nonKeyUnit(40));
    ASSERT_EQ(read(1, user), 1);
    EXPECT_EQ(header.type, kCameraKeyFrame);
    EXPECT_EQ(read(1, user), GetParam().reset ? 0 : 1);
    // After a reset the ring waits for a key frame again.
    feed(nonKeyUnit(40));
    EXPECT_EQ(read(1, user), GetParam().reset ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(CameraBuffer, MaximumDelay,
                         ::testing::Values(DelayCase{"Behind1500ms", 1.5, false},
                                           DelayCase{"Behind1501ms", 1.5011, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraBuffer, RemoteBacklogAsksForLessBitrateThenRestoresItAnHourLater) {
    RecordingDevice device;
    CameraServer::_remoteBitrate = 0x200000;
    server->remoteServerConnect();
    const int user = server->startRemoteGetData();
    const size_t keySize = 3000, frameSize = 2000;
    feed(keyUnit(kSps, kPps, keySize));
    for (int i = 0; i < 10; ++i) feed(nonKeyUnit(frameSize));

    ASSERT_EQ(read(1, user), 1);  // ten still queued: the window opens
    clock.advance(3.1);
    ASSERT_EQ(read(1, user), 1);
    EXPECT_EQ(device.lastBitrate(), static_cast<int>((keySize + frameSize) * 8 / 1024 / 3));

    // The request never exceeds the configured remote bitrate.
    CameraServer::_remoteBitrate = 2;
    ASSERT_EQ(read(1, user), 1);
    clock.advance(3.1);
    ASSERT_EQ(read(1, user), 1);
    EXPECT_EQ(device.lastBitrate(), 2);

    device.clear();
    clock.advance(3600.5);
    ASSERT_EQ(read(1, user), 1);
    EXPECT_EQ(device.lastBitrate(), CameraController::getInstance()->getBitRate());
    EXPECT_EQ(device.count("updateVideoBitRate"), 1);
}

TEST_F(CameraBuffer, BacklogOnTheMotionSlotAsksForNothing) {
    RecordingDevice device;
    server->motionBufferStart();
    const int user = server->startRemote0GetData();
    feed(keyUnit(kSps, kPps, 100));
    for (int i = 0; i < 10; ++i) feed(nonKeyUnit(100));
    ASSERT_EQ(read(0, user), 1);
    clock.advance(3.1);
    ASSERT_EQ(read(0, user), 1);
    EXPECT_EQ(device.count("updateVideoBitRate"), 0);
}

class PacketHead : public CameraBuffer {
protected:
    std::string head(size_t capacity) {
        std::vector<uint8_t> buffer(capacity + 1, 0xEE);
        const int n = server->getPacketHead(1, 0, buffer.data(), capacity);
        EXPECT_EQ(buffer[capacity], 0xEE) << "written past the capacity";
        return n > 0 ? std::string(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n)) : std::to_string(n);
    }
};

TEST_F(PacketHead, ZeroUntilBothSetsThenTheHeaderBlock) {
    EXPECT_EQ(head(708), "-1");  // no client in the slot yet
    server->remoteServerConnect();
    server->startRemoteGetData();
    EXPECT_EQ(head(708), "0");
    feed(keyUnit(kSps, kPps, 100));
    const std::string block = head(708);
    ASSERT_EQ(block.size(), 589 + kSps.size() + kPps.size() + 10);
    EXPECT_EQ(block.substr(0, 4), bytes({0xF1, 0x00, 0x02, 0x00}));
    EXPECT_EQ(block.substr(4, 4), bytes({0x31, 0x63, 0x76, 0x61}));
    EXPECT_EQ(block.substr(12, 4), bytes({0x61, 0x34, 0x70, 0x6D}));
    EXPECT_EQ(block.substr(23, 2), bytes({0, static_cast<int>(kSps.size() + kPps.size() + 8)}));
    EXPECT_EQ(block.substr(589), kStart + kSps + kStart + kPps + bytes({0x0D, 0x88}));
}

TEST_F(PacketHead, ParameterSetsTooLongForTheReadersBufferGiveZero) {
    server->remoteServerConnect();
    server->startRemoteGetData();
    const std::string longSps = kSps + std::string(110, '\x11');
    feed(keyUnit(longSps, kPps, 400));
    const size_t needed = 589 + longSps.size() + kPps.size() + 10;
    ASSERT_GT(needed, 708u);
    EXPECT_EQ(head(708), "0");
    EXPECT_EQ(head(needed - 1), "0");
    EXPECT_EQ(head(needed).size(), needed);
}

TEST_F(CameraBuffer, RecordLongerThanTheReadersBufferIsDroppedLikeACorruptOne) {
    server->remoteServerConnect();
    const int user = server->startRemoteGetData();
    feed(keyUnit(kSps, kPps, 5000));
    feed(nonKeyUnit(100));
    EXPECT_EQ(server->getData(1, user, &header, data.data(), 4999), -1);
    EXPECT_EQ(read(1, user), 0);
    feed(nonKeyUnit(100));  // the ring waits for a key frame again
    EXPECT_EQ(read(1, user), 0);
}

TEST_F(CameraBuffer, RestartAllKeepsSlotsOneAndThreeDetached) {
    server->motionBufferStart();
    server->remoteServerConnect();
    const int remote = server->startRemoteGetData();
    std::vector<int> locals;
    for (int i = 0; i < 4; ++i) {
        int slot;
        locals.push_back(server->startGetData(&slot));
    }
    feed(keyUnit(kSps, kPps, 100));
    server->restartAll();
    for (int slot = 0; slot < CameraServer::kSlots; ++slot)
        EXPECT_EQ(server->hasReader(slot), slot == 1 || slot == 3) << slot;
    feed(keyUnit(kSps, kPps, 100));
    EXPECT_EQ(read(1, remote), -1);
    EXPECT_EQ(read(3, locals[1]), -1);
    // Slot 1 keeps its parameter sets across the detach.
    EXPECT_EQ(server->getVideoSPS(1, 0), kSps);
}

TEST_F(CameraBuffer, SingleNalFeedBuildsTheKeyFrameFromTheKeptSets) {
    server->remoteServerConnect();
    const int user = server->startRemoteGetData();
    auto nal = [&](const std::string& unit) {
        return server->videoFeed(reinterpret_cast<const uint8_t*>(unit.data()), unit.size(), false, true);
    };
    nal(kSps);
    nal(kPps);
    nal(bytes({0x06, 0x05}));
    nal(bytes({0x65, 1, 2, 3}));
    nal(bytes({0x41, 9}));
    ASSERT_EQ(read(1, user), 1);
    EXPECT_EQ(header.type, kCameraKeyFrame);
    EXPECT_EQ(payload(), kStart + kSps + kStart + kPps + kStart + bytes({0x65, 1, 2, 3}));
    ASSERT_EQ(read(1, user), 1);
    EXPECT_EQ(payload(), kStart + bytes({0x41, 9}));
    EXPECT_EQ(read(1, user), 0);
}

// A reader's own room counts its waiting records with their 9-byte headers, whatever the
// shared ring holds: once full it takes nothing, and a key frame needs PADDINGBUFFERSIZE more.
TEST_F(CameraBuffer, EachReadersRoomCountsItsOwnRecords) {
    server->motionBufferStart();
    server->remoteServerConnect();
    const int motion = server->startRemote0GetData();
    const int remote = server->startRemoteGetData();
    const size_t frame = 100000;
    const size_t fits = (kCameraRingBytes - (9 + 100)) / (9 + frame);  // behind a 100-byte key frame
    feed(keyUnit(kSps, kPps, 100));
    for (size_t i = 0; i < fits + 1; ++i) {
        feed(nonKeyUnit(frame));
        while (read(0, motion) == 1) {
        }
    }
    // The remote reader took the key frame and `fits` frames, the last found no room; it
    // waits for a key frame now, and a key frame needs PADDINGBUFFERSIZE free beyond it.
    ASSERT_EQ(fits, 7u);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(read(1, remote), 1);  // the key frame and three
    feed(nonKeyUnit(100));
    const size_t freeBytes = kCameraRingBytes - 4 * (9 + frame);
    const size_t largestKey = freeBytes - 9 - PADDINGBUFFERSIZE;
    feed(keyUnit(kSps, kPps, largestKey + 1));
    feed(keyUnit(kSps, kPps, largestKey));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(read(1, remote), 1);
        EXPECT_EQ(uint32_t{header.size}, frame);
    }
    ASSERT_EQ(read(1, remote), 1);
    EXPECT_EQ(header.type, kCameraKeyFrame);
    EXPECT_EQ(uint32_t{header.size}, largestKey);
    EXPECT_EQ(read(1, remote), 0);
}

struct StallCase {
    const char* name;
    size_t fedBytes;  // while the stalled reader reads nothing
    bool keepsBacklog;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledReader : public CameraBuffer, public ::testing::WithParamInterface<StallCase> {};

// A reader that stops reading never holds the others back. Its records stay while the
// shared ring holds them; once the ring comes round to its oldest one it is emptied and
// starts again at a key frame.
TEST_P(StalledReader, KeepsItsBacklogUntilTheSharedRingComesRound) {
    server->motionBufferStart();
    server->remoteServerConnect();
    const int motion = server->startRemote0GetData();
    const int remote = server->startRemoteGetData();
    size_t fed = 0;
    int motionRecords = 0, frames = 0;
    // Key frames of 50,000 bytes every ten frames of 20,000: the stalled reader's own room is
    // full after about 800 KB, the shared ring holds about 4 MB.
    while (fed < GetParam().fedBytes) {
        const std::string unit = frames % 10 == 0 ? keyUnit(kSps, kPps, 50000) : nonKeyUnit(20000);
        feed(unit);
        fed += unit.size();
        ++frames;
        clock.advance(0.04);
        while (read(0, motion) == 1) ++motionRecords;
    }
    EXPECT_EQ(motionRecords, frames) << "the stalled reader held the motion reader back";

    ASSERT_EQ(read(1, remote), 1);
    EXPECT_EQ(header.type, kCameraKeyFrame);
    if (GetParam().keepsBacklog) {
        EXPECT_EQ(uint32_t{header.time}, 0u) << "the first key frame";
        EXPECT_EQ(payload(), keyUnit(kSps, kPps, 50000));
    } else {
        EXPECT_GT(uint32_t{header.time}, 4000u) << "a key frame after the ring came round";
        ASSERT_EQ(read(1, remote), 1);
        EXPECT_EQ(header.type, kCameraVideoFrame);
    }
}

INSTANTIATE_TEST_SUITE_P(CameraBuffer, StalledReader,
                         ::testing::Values(StallCase{"WithinTheSharedRing", kCameraSharedRingBytes - 60000, true},
                                           StallCase{"PastTheSharedRing", kCameraSharedRingBytes + 400000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole records only, whoever reads: a producer wraps the shared ring several times while the
// slot 0 and 1 readers drain it at different paces and local readers attach, read a little
// and end (slots 3-5 go away under them), and restartAll runs once. Each record's fill byte
// is the low byte of its size, so a record torn by an overwrite shows. Run under the
// sanitizers too.
TEST_F(CameraBuffer, ReadersThatComeAndGoWhileTheRingWrapsGetWholeRecords) {
    server->motionBufferStart();
    server->remoteServerConnect();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, records{0}, started{0};
    auto check = [&](const PacketHeader& h, const std::vector<uint8_t>& d) {
        const size_t from = h.type == kCameraKeyFrame ? keyUnit(kSps, kPps, 0).size() : 5;
        // Every 61st byte and the last: enough to see another record's bytes.
        auto fill = [&](size_t i) { return d[i] == static_cast<uint8_t>(h.size & 0xFF); };
        bool whole = h.size <= from || fill(h.size - 1);
        for (size_t i = from; i < h.size && whole; i += 61) whole = fill(i);
        whole ? ++records : ++torn;
    };
    auto fixedReader = [&](int slot, bool slow) {
        std::vector<uint8_t> d(CAMERABUFFERSIZE);
        PacketHeader h{};
        auto attach = [&] { return slot == 0 ? server->startRemote0GetData() : server->startRemoteGetData(); };
        int user = attach();
        ++started;
        while (!done) {
            const int got = server->getData(slot, user, &h, d.data(), d.size());
            if (got == 1) check(h, d);
            if (got < 0) {  // restartAll took the slot: open it again
                slot == 0 ? server->motionBufferStart() : server->remoteServerConnect();
                user = attach();
            }
            if (slow) std::this_thread::yield();
        }
    };
    auto localReader = [&] {
        std::vector<uint8_t> d(CAMERABUFFERSIZE);
        PacketHeader h{};
        ++started;
        while (!done) {
            int slot = -1;
            const int user = server->startGetData(&slot);
            for (int i = 0; i < 20 && !done; ++i)
                if (server->getData(slot, user, &h, d.data(), d.size()) == 1) check(h, d);
            server->endGetData(slot, user);
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(fixedReader, 0, false);
    threads.emplace_back(fixedReader, 1, true);
    for (int i = 0; i < 3; ++i) threads.emplace_back(localReader);
    while (started.load() < 5) std::this_thread::yield();

    size_t fed = 0;
    for (int frame = 0; fed < 2 * kCameraSharedRingBytes; ++frame) {
        const size_t size = frame % 10 == 0 ? 40000 + static_cast<size_t>(frame) : 9000 + static_cast<size_t>(frame);
        std::string unit = frame % 10 == 0 ? keyUnit(kSps, kPps, 0) : nonKeyUnit(0);
        unit.append(size - unit.size(), static_cast<char>(size & 0xFF));
        for (bool mainStream : {true, false}) feed(unit, mainStream);
        const std::string audio(100 + frame % 50, static_cast<char>((100 + frame % 50) & 0xFF));
        feedAudio(audio);
        fed += unit.size();
        if (frame == 200) server->restartAll();
        // Let the readers keep up now and then, without ever waiting on them for good.
        for (int spin = 0; spin < 200 && records.load() < frame; ++spin) std::this_thread::yield();
    }
    done = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(records.load(), 100);
}

}  // namespace
