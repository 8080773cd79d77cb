#include "core/stream/VideoGroupCipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/security/AesCipher.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/StreamProducer.h"

namespace {

using streamtest::Record;
using streamtest::StreamDecoder;
using streamtest::TestPacket;
using streamtest::TestProducer;

const std::string kKey = "0123456789abcdef";
using Iv = std::array<unsigned char, 16>;

TestPacket packet(uint8_t type, uint32_t time, size_t size, bool groupStart = false) {
    return TestPacket{type, time, std::string(size, static_cast<char>('A' + time % 26)), groupStart};
}

// A producer's view of the cipher: what its output step got, in order.
class GroupCipher : public ::testing::Test {
protected:
    std::vector<std::string> runs;
    bool refuse = false;
    std::string key = kKey;
    VideoGroupCipher cipher{[this] { return key; }, [this](const std::string& run) {
                                if (refuse) return false;
                                runs.push_back(run);
                                return true;
                            }};

    bool push(TestPacket p) { return cipher.pushPacket(p.packet()); }
    std::string unit(TestPacket p) { return cipher.keyFrameUnit(p.packet()); }
    bool ivIsZero() const {
        for (unsigned char b : cipher.iv())
            if (b) return false;
        return true;
    }
};

TEST_F(GroupCipher, AnEmptyPacketStillPutsItsHeadIntoTheChain) {
    unit(packet(FRAME_TYPE_KEY, 0, 100, true));
    EXPECT_TRUE(push(packet(FRAME_TYPE_AUDIO, 10, 0)));
    EXPECT_EQ(cipher.pending().size(), 9u);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(push(packet(FRAME_TYPE_AUDIO, 20, 0)));
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].size(), 16u);
    EXPECT_EQ(cipher.pending().size(), 2u);
    EXPECT_EQ(cipher.enciphered(), 16u);
}

TEST_F(GroupCipher, AKeyFrameRightAfterAnotherLeavesAnEmptyChainAndNoClosingRun) {
    std::string first = unit(packet(FRAME_TYPE_KEY, 0, 30, true));
    std::string second = unit(packet(FRAME_TYPE_KEY, 1500, 30, true));
    EXPECT_EQ(first.size(), 48u);
    EXPECT_EQ(second.size(), 48u);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(ivIsZero());
}

TEST_F(GroupCipher, TheClosingRunGoesOutZeroFilledBeforeTheNextUnit) {
    unit(packet(FRAME_TYPE_KEY, 0, 10, true));
    push(packet(FRAME_TYPE_VIDEO, 40, 20));  // 29 bytes: one run of 16, 13 pending
    ASSERT_EQ(runs.size(), 1u);
    unit(packet(FRAME_TYPE_KEY, 1100, 10, true));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].size(), 16u);
    EXPECT_TRUE(cipher.pending().empty());
    EXPECT_TRUE(ivIsZero());
    EXPECT_EQ(cipher.enciphered(), 0u);

    // The chain deciphers from a zero chaining value and ends in the zero fill.
    std::array<uint8_t, 16> iv{};
    std::string plain;
    ASSERT_TRUE(streamtest::cbcDecrypt(kKey, runs[0] + runs[1], iv, plain));
    EXPECT_EQ(plain.substr(29), std::string(3, '\0'));
}

TEST_F(GroupCipher, ARefusedRunStaysPendingAndItsRetryGivesTheSameCipherText) {
    unit(packet(FRAME_TYPE_KEY, 0, 10, true));
    refuse = true;
    EXPECT_FALSE(push(packet(FRAME_TYPE_VIDEO, 40, 30)));  // 39 bytes
    EXPECT_EQ(cipher.pending().size(), 39u);
    EXPECT_TRUE(ivIsZero());  // put back for the retry
    EXPECT_EQ(cipher.enciphered(), 0u);
    refuse = false;
    EXPECT_TRUE(push(packet(FRAME_TYPE_VIDEO, 80, 0)));  // 48 bytes go out as one run
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].size(), 48u);
    EXPECT_TRUE(cipher.pending().empty());

    // The run deciphers from a zero chaining value to the two records, as if never refused.
    std::array<uint8_t, 16> iv{};
    std::string plain;
    ASSERT_TRUE(streamtest::cbcDecrypt(kKey, runs[0], iv, plain));
    std::string records;
    TestPacket first = packet(FRAME_TYPE_VIDEO, 40, 30), second = packet(FRAME_TYPE_VIDEO, 80, 0);
    appendVideoPacketRecord(records, first.packet());
    appendVideoPacketRecord(records, second.packet());
    EXPECT_EQ(plain, records);
}

TEST_F(GroupCipher, AKeyAesRefusesGivesEmptyUnitsNoRunsAndDropsThePileAtTheNextGroup) {
    key = "short";
    EXPECT_TRUE(unit(packet(FRAME_TYPE_KEY, 0, 10, true)).empty());
    EXPECT_FALSE(push(packet(FRAME_TYPE_VIDEO, 40, 100)));
    EXPECT_EQ(cipher.pending().size(), 109u);
    EXPECT_TRUE(unit(packet(FRAME_TYPE_KEY, 1100, 10, true)).empty());
    EXPECT_TRUE(cipher.pending().empty());
    EXPECT_TRUE(runs.empty());
}

// Packets are enciphered from their payloads, plain bytes where they lie: around every
// block edge, after 0-15 bytes still pending, the runs and the units come out the same.
TEST_F(GroupCipher, PlainBytesAndPacketRecordsMakeTheSameChain) {
    for (size_t waiting : {size_t{0}, size_t{1}, size_t{7}, size_t{15}}) {
        for (size_t size = 0; size <= 80; ++size) {
            SCOPED_TRACE("pending " + std::to_string(waiting) + ", payload " + std::to_string(size));
            std::string payload(size, '\0');
            for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7 + size);
            t_VideoPacket p{FRAME_TYPE_VIDEO, 99, static_cast<uint32_t>(size), reinterpret_cast<uint8_t*>(payload.data())};
            std::string record;
            appendVideoPacketRecord(record, p);
            const std::string lead(waiting, 'w');
            runs.clear();
            cipher.pushVideoPackData(lead);
            cipher.pushVideoPackData(record);
            cipher.resetIV();
            std::vector<std::string> byBytes = runs;
            runs.clear();
            cipher.pushVideoPackData(lead);
            EXPECT_TRUE(cipher.pushPacket(p));
            EXPECT_EQ(cipher.pending(), std::string_view(lead + record).substr((waiting + record.size()) / 16 * 16));
            cipher.resetIV();
            EXPECT_EQ(runs, byBytes);

            record.resize((record.size() + 15) / 16 * 16, '\0');
            Iv zero{};
            EXPECT_EQ(cipher.keyFrameUnit(p, 3), std::string(3, '\0') + EncodeCBCAES(kKey, record, zero.data()));
            EXPECT_TRUE(ivIsZero());
        }
    }
}

// The in-place key source the readers use: asked at every sealing with the key it left
// last, so a key changed between two units seals the next run, mid-chain, and the next unit.
TEST(GroupCipherKey, AKeyChangedMidStreamSealsTheNextRunAndUnit) {
    const std::string other = "fedcba9876543210";
    std::string account = kKey;
    std::vector<std::string> found;  // what the source found in the key it keeps
    std::vector<std::string> runs;
    VideoGroupCipher cipher(
        [&](std::string& kept) {
            found.push_back(kept);
            if (kept != account) kept = account;
        },
        [&](const std::string& run) {
            runs.push_back(run);
            return true;
        });
    TestPacket first = packet(FRAME_TYPE_KEY, 0, 40, true), second = packet(FRAME_TYPE_KEY, 2000, 40, true);
    TestPacket before = packet(FRAME_TYPE_VIDEO, 40, 23);  // a 32-byte record: one run, nothing pending
    TestPacket after = packet(FRAME_TYPE_VIDEO, 80, 30);   // 39 bytes: a run of 32, 7 for the closing run
    auto record = [](TestPacket& p) {
        std::string r;
        appendVideoPacketRecord(r, p.packet());
        return r;
    };
    auto seal = [](const std::string& key, const std::string& plain, Iv iv) { return EncodeCBCAES(key, plain, iv.data()); };

    const std::string firstUnit = cipher.keyFrameUnit(first.packet());
    ASSERT_TRUE(cipher.pushPacket(before.packet()));
    account = other;
    ASSERT_TRUE(cipher.pushPacket(after.packet()));
    const std::string secondUnit = cipher.keyFrameUnit(second.packet());

    EXPECT_EQ(firstUnit, seal(kKey, record(first), Iv{}));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], seal(kKey, record(before), Iv{}));
    Iv chained;
    std::copy(runs[0].end() - 16, runs[0].end(), chained.begin());
    EXPECT_EQ(runs[1] + runs[2], seal(other, record(after), chained));
    EXPECT_EQ(secondUnit, seal(other, record(second), Iv{}));
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[1], kKey);  // handed back, not a fresh string
    EXPECT_EQ(found.back(), other);
}

// Whole streams through the producer and back through the test decoder.
TEST(GroupStream, UnmarkedKeyFramesTravelInTheChainAndTheLastTailIsLost) {
    TestProducer producer(kKey, 5);
    t_VideoHeader h;
    h.video_extradata_size = 4;
    std::vector<TestPacket> stream = {packet(FRAME_TYPE_KEY, 0, 50, true), packet(FRAME_TYPE_AUDIO, 20, 7),
                                      packet(FRAME_TYPE_KEY, 40, 60),  // not a group start
                                      packet(FRAME_TYPE_VIDEO, 80, 5)};
    producer.sendStream(h, "conf", "", stream);

    StreamDecoder decoder(kKey);
    decoder.feedAll(producer.payloads);
    EXPECT_TRUE(decoder.errors().empty());
    ASSERT_EQ(decoder.records().size(), 3u);
    EXPECT_EQ(decoder.records()[2].type, FRAME_TYPE_KEY);
    EXPECT_FALSE(decoder.records()[2].groupStart);
    // Chain records of 16, 69 and 14 bytes: 96 released, so 11 bytes of the last arrive.
    EXPECT_EQ(decoder.droppedTailBytes(), 11u);
    EXPECT_EQ(decoder.records(), producer.delivered);
}

// A producer that asks for room before each run (its payload head), fills it, and takes the
// strings it accepts, against one that asks for none: the same stream, the same refusals.
class RoomedCipher : public ::testing::TestWithParam<size_t> {};

TEST_P(RoomedCipher, RunsAfterTheRoomMatchARoomlessChainWhileTheOutputTakesThemOrRefuses) {
    const size_t room = GetParam();
    int calls = 0, roomedCalls = 0;
    std::vector<std::string> plainRuns, taken;
    VideoGroupCipher plain([] { return kKey; }, [&](const std::string& run) {
        if (++calls % 3 == 0) return false;
        plainRuns.push_back(run);
        return true;
    });
    VideoGroupCipher roomed(
        [] { return kKey; },
        [&](std::string& run) {
            EXPECT_GT(run.size(), room);
            run.replace(0, room, room, '\xEE');  // the caller's head
            if (++roomedCalls % 3 == 0) return false;
            taken.push_back(std::move(run));
            return true;
        },
        room);

    for (TestPacket& p : streamtest::randomStream(7, 200)) {
        if (p.groupStart) {
            const std::string unit = plain.keyFrameUnit(p.packet());
            EXPECT_EQ(roomed.keyFrameUnit(p.packet(), room), std::string(room, '\0') + unit);
        } else {
            EXPECT_EQ(roomed.pushPacket(p.packet()), plain.pushPacket(p.packet()));
        }
        EXPECT_EQ(roomed.pending(), plain.pending());
        EXPECT_EQ(roomed.iv(), plain.iv());
    }
    plain.resetIV();
    roomed.resetIV();
    ASSERT_EQ(taken.size(), plainRuns.size());
    ASSERT_GT(taken.size(), 20u);
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].substr(0, room), std::string(room, '\xEE')) << i;
        EXPECT_EQ(taken[i].substr(room), plainRuns[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rooms, RoomedCipher, ::testing::Values(size_t{5}, size_t{9}, size_t{16}),
                         [](const auto& info) { return "Room" + std::to_string(info.param); });

class RandomStream : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RandomStream, ComesBackRecordForRecord) {
    std::vector<TestPacket> stream = streamtest::randomStream(GetParam(), 120);
    TestProducer producer(kKey, 77);
    t_VideoHeader h;
    h.video_extradata_size = 10;
    h.audio_extradata_size = 2;
    producer.sendStream(h, std::string(10, 'v'), "\x14\x08", stream);

    StreamDecoder decoder(kKey);
    decoder.feedAll(producer.payloads);
    EXPECT_TRUE(decoder.errors().empty()) << decoder.errors().front();
    EXPECT_GT(decoder.keyFrameUnits(), 3u);
    EXPECT_EQ(decoder.header().cameraId, 77u);
    EXPECT_EQ(decoder.header().audioConfig, "\x14\x08");
    ASSERT_EQ(decoder.records().size(), producer.delivered.size());
    EXPECT_TRUE(decoder.records() == producer.delivered);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomStream, ::testing::Values(1u, 2u, 3u, 42u, 1000u, 65537u),
                         [](const auto& info) { return "Seed" + std::to_string(info.param); });

}  // namespace
