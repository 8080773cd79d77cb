// The cloud clip cache: continuous and motion clips cut from packet scripts, the upload
// slot's stored header and times, the bitrate ratio, restarts and threads.

#include "core/upload/LocalStorageB2Cache.h"

#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>

#include "core/cloudlink/FrameCommands.h"
#include "core/security/AesCipher.h"
#include "tests/core/upload/ClipCacheFixture.h"
#include "tests/support/ScratchDir.h"

namespace {

constexpr uint32_t kMiB = 0x100000;

// One fed packet: a key frame with its stream ms, or other data; the caller's motion byte;
// seconds the wall clock moves before it.
struct Step {
    bool key = false;
    uint32_t ms = 0;
    uint32_t size = 0;
    uint8_t motion = 0;
    int clock = 1;
};
// A key frame moves the wall clock one second whatever its stream time, so K(1000) followed by
// K(61000) is a minute of stream but one second of wall time. The time limits in the scripts go by
// the stream.
Step K(uint32_t ms, uint32_t size, uint8_t motion = 0) { return {true, ms, size, motion, 1}; }
// Other data has no time of its own: ms stays 0 and the clock stands still, so it shares the
// second of the packet before it.
Step P(uint32_t size, uint8_t motion = 0) { return {false, 0, size, motion, 0}; }

// A handed-over clip: the packets in it (by step number) and its index (second, step).
struct Clip {
    // Leading steps may be absent: the script that feeds 3 MiB before the motion key frame expects
    // steps 2 and 3, the newest 2 MiB.
    std::vector<int> packets;
    // Sorted by second, because the test takes the last entry's second as the clip's stored
    // length: {{0, 8}, {16, 10}} means a length of 16.
    std::vector<std::pair<int, int>> index;
};

struct Script {
    const char* name;
    bool continuous;
    std::vector<Step> steps;
    std::vector<Clip> clips;     // in hand-over order; the test frees the slot after each
    // The sum of their sizes is what gets compared, not their content.
    std::vector<int> building;   // steps in the clip being built at the end
    // The scripts that check it expect 0 with no motion in progress, 1 once other data has
    // reported motion, 2 after the pre-roll clip and 3 after a continuation clip.
    int motionStatus = -1;       // -1: not checked
    // appendCacheFile may rewrite this byte: the script whose motion sequence ends feeds 1 last
    // and expects 0 back.
    int flag = -1;               // the caller's motion byte after the last step
    // Counts finished groups and leaves out the one still being fed. FourthGroupRemovesTheOldest
    // feeds five key frames and expects 3 groups with 11 + 12 + 13 = 36 bytes.
    int preRollGroups = -1;
    // Compared when preRollGroups is set. In the soft-limit script 629146 and 524288 bytes would
    // make 1153434 together, so the older group goes and 524288 remain.
    uint32_t preRollBytes = 0;
};

// One letter per step makes a lost, repeated or swapped packet visible. Letters repeat after 26
// steps, and the scripts are shorter than that.
std::string packetBytes(int step, uint32_t size) { return std::string(size, static_cast<char>('A' + step % 26)); }

// The plain stored header of a slot (bytes 0 to 707).
std::string plainHeader(const std::string& slot, const std::string& key) {
    // The first four bytes are stored in the clear and are taken over as they are. The remaining
    // 704 bytes, 44 AES blocks, are CBC with a zero IV.
    std::array<unsigned char, 16> iv{};
    return slot.substr(0, 4) + DecodeCBCAES(key, slot.substr(4, kHeaderBlockBytes - 4), iv.data());
}

uint32_t bigEndian32(const std::string& bytes, size_t at) {
    // Each byte goes through uint8_t first, since a plain char above 0x7F may be negative and
    // would fill the upper bits when widened. Bytes 00 00 01 2C give 300.
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

// GoogleTest finds this through argument-dependent lookup and prints the name in failures instead
// of the bytes of the struct.
void PrintTo(const Script& c, std::ostream* os) { *os << c.name; }

class PacketScripts : public ClipCacheFixture, public ::testing::WithParamInterface<Script> {};

// Feeds the script one packet at a time, copies the slot whenever it fills, and afterwards
// rebuilds each expected clip from its packet numbers to check the data, the length and the
// per-second index.
TEST_P(PacketScripts, CutTheExpectedClips) {
    const Script& script = GetParam();
    setPlan(script.continuous, 24);
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.start(streamHeader(), "cfg");
    std::vector<std::string> packets;
    std::vector<std::string> slots;
    uint8_t flag = 0;
    for (size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        m_clock.advance(step.clock);
        packets.push_back(packetBytes(static_cast<int>(i), step.size));
        // Set anew for each step because the call may write to it; what remains after the loop is
        // compared with script.flag.
        flag = step.motion;
        cache.appendCacheFile(kCamera, step.key, step.ms, packets.back(), flag);
        if (cache.getUploadStatus() == 1) {
            // The slot is copied before its status goes back to 0. Looking after each packet means
            // the next finished clip finds the slot free.
            slots.push_back(cache.state().upload);
            cache.setUploadStatus(0);  // as the upload thread does when done
        }
    }
    ASSERT_EQ(slots.size(), script.clips.size());
    for (size_t c = 0; c < slots.size(); ++c) {
        SCOPED_TRACE("clip " + std::to_string(c));
        const Clip& clip = script.clips[c];
        std::string expected;
        std::vector<uint32_t> offsetOf;
        for (int p : clip.packets) expected += packets[p];
        // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of packet data;
        // the two sizes are shown instead.
        EXPECT_TRUE(slots[c].substr(kHeaderBlockBytes) == expected)
            << slots[c].size() - kHeaderBlockBytes << " bytes against " << expected.size();
        const std::string plain = plainHeader(slots[c], kServerKey);
        EXPECT_EQ(uint8_t(plain[0]), 0xF2);
        // The length is a 16-bit big-endian number of seconds, up to the last indexed key frame:
        // bytes 00 10 mean 16.
        const uint16_t length = static_cast<uint16_t>((uint8_t(plain[27]) << 8) | uint8_t(plain[28]));
        ASSERT_FALSE(clip.index.empty());
        EXPECT_EQ(length, clip.index.back().first);
        // An entry's offset is the total size of the clip's packets before its key frame, counted
        // from the end of the header block. In kPreRollClip second 2 is step 4: 10 + 5 + 11 + 6 =
        // 32, with the offset stored at byte 37 and the size, 12, at byte 317.
        for (const auto& [second, step] : clip.index) {
            uint32_t offset = 0;
            for (int p : clip.packets) {
                if (p == step) break;
                offset += static_cast<uint32_t>(packets[p].size());
            }
            EXPECT_EQ(bigEndian32(plain, 29 + 4 * second), offset) << "second " << second;
            EXPECT_EQ(bigEndian32(plain, 309 + 4 * second), packets[step].size()) << "second " << second;
        }
        // A size of 0 marks a second without a key frame. The offset cannot show this, because
        // second 0 rightly has offset 0.
        for (int s = 0; s < OFFSET_BLOCK; ++s) {
            bool listed = false;
            for (const auto& entry : clip.index) listed |= entry.first == s;
            if (!listed) {
                EXPECT_EQ(bigEndian32(plain, 309 + 4 * s), 0u) << "second " << s;
            }
        }
    }
    const LocalStorageB2Cache::State state = cache.state();
    uint32_t building = 0;
    for (int p : script.building) building += static_cast<uint32_t>(packets[p].size());
    EXPECT_EQ(state.packetsSize, building);
    if (script.motionStatus >= 0) {
        EXPECT_EQ(state.motionStatus, script.motionStatus);
    }
    if (script.flag >= 0) {
        EXPECT_EQ(flag, script.flag);
    }
    if (script.preRollGroups >= 0) {
        EXPECT_EQ(state.preRollGroups, static_cast<size_t>(script.preRollGroups));
        EXPECT_EQ(state.preRollBytes, script.preRollBytes);
    }
}

// Pieces that lie in payloads the viewers share (behind their head) make the clips that
// copies of them make: two caches fed in step, one each way.
TEST_P(PacketScripts, CutTheSameClipsFromSharedPieces) {
    const Script& script = GetParam();
    setPlan(script.continuous, 24);
    LocalStorageB2Cache copied, shared;
    for (LocalStorageB2Cache* cache : {&copied, &shared}) {
        cache->init(kCamera);
        cache->start(streamHeader(), "cfg");
    }
    std::vector<std::string> copiedSlots, sharedSlots;
    auto takeSlot = [](LocalStorageB2Cache& cache, std::vector<std::string>& slots) {
        if (cache.getUploadStatus() != 1) return;
        slots.push_back(cache.state().upload);
        cache.setUploadStatus(0);
    };
    for (size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        // Both caches read the same clock, so one advance per step keeps their wall times equal.
        m_clock.advance(step.clock);
        // The four bytes of "head" put the piece at an offset in its payload; a cache that started
        // from the payload's first byte would store the wrong data.
        auto payload = std::make_shared<const std::string>("head" + packetBytes(static_cast<int>(i), step.size));
        const std::string_view piece = std::string_view(*payload).substr(4);
        uint8_t copiedFlag = step.motion, sharedFlag = step.motion;
        copied.appendCacheFile(kCamera, step.key, step.ms, piece, copiedFlag);
        shared.appendSharedPiece(kCamera, step.key, step.ms, payload, piece, sharedFlag);
        EXPECT_EQ(sharedFlag, copiedFlag) << "step " << i;
        takeSlot(copied, copiedSlots);
        takeSlot(shared, sharedSlots);
    }
    ASSERT_EQ(sharedSlots.size(), copiedSlots.size());
    for (size_t c = 0; c < sharedSlots.size(); ++c) {
        EXPECT_TRUE(sharedSlots[c].substr(kHeaderBlockBytes) == copiedSlots[c].substr(kHeaderBlockBytes)) << "clip " << c;
        // The header and its configuration; the fill behind them is random.
        const size_t described = kVideoHeaderBytes + 3;
        EXPECT_TRUE(plainHeader(sharedSlots[c], kServerKey).substr(0, described) ==
                    plainHeader(copiedSlots[c], kServerKey).substr(0, described))
            << "clip " << c;
    }
    const LocalStorageB2Cache::State a = copied.state(), b = shared.state();
    EXPECT_EQ(b.packetsSize, a.packetsSize);
    EXPECT_EQ(b.preRollGroups, a.preRollGroups);
    EXPECT_EQ(b.preRollBytes, a.preRollBytes);
    EXPECT_EQ(b.motionStatus, a.motionStatus);
}

// Three pre-roll groups (steps 0-7 in four groups, the last in progress) and a motion key
// frame (step 8) that opens the continuation.
std::vector<Step> preRollThenMotion() {
    return {K(1000, 10), P(5), K(2000, 11), P(6), K(3000, 12), P(7), K(4000, 13), P(8), K(5000, 14, 1)};
}
// Seconds count from the clip's first key frame, so stream times 1000 to 4000 become 0 to 3. The
// fourth group is included although it was still in progress when the motion key frame arrived.
const Clip kPreRollClip{{0, 1, 2, 3, 4, 5, 6, 7}, {{0, 0}, {1, 2}, {2, 4}, {3, 6}}};

// Appends to a copy of the base, so steps added to preRollThenMotion() are numbered from 9. In the
// 15-second script the key frame at 21000 is 16 seconds after the continuation's start at 5000 and
// is still stored; the one at 22000 closes the clip, and by the end the sequence is over. In the
// second-70 script 80000 lies 75 seconds in, past the 70 index entries, so that key frame is
// dropped while the packet after it is stored.
std::vector<Step> plus(std::vector<Step> steps, const std::vector<Step>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// For continuous clips, a key frame 60000 ms after the first closes the clip while one at 59999
// does not; a key frame that finds more than 2 MiB closes it while exactly 2 MiB does not; and a
// packet that would pass 0x240000 (2 MiB + 0x40000) closes it at once and is dropped. Key frames
// at 2200 and 2700 both fall in second 1 of a clip begun at 1000, so the later one is refused,
// whereas in second 0 the later one takes over the entry.
INSTANTIATE_TEST_SUITE_P(
    ClipCache, PacketScripts,
    ::testing::Values(
        Script{"ContinuousDropsDataBeforeTheFirstKeyFrame", true, {P(100), K(1000, 200), P(300)}, {}, {1, 2}},
        Script{"Continuous59999MsKeepsTheClip", true, {K(1000, 100), P(50), K(60999, 100)}, {}, {0, 1, 2}},
        Script{"Continuous60000MsClosesItAndStartsTheNext",
               true,
               {K(1000, 100), P(50), K(61000, 100)},
               {{{0, 1}, {{0, 0}}}},
               {2}},
        Script{"ContinuousExactly2MiBKeepsTheClip", true, {K(1000, kMiB), P(kMiB), K(2000, 10)}, {}, {0, 1, 2}},
        Script{"ContinuousOneByteMoreClosesIt",
               true,
               {K(1000, kMiB), P(kMiB + 1), K(2000, 10)},
               {{{0, 1}, {{0, 0}}}},
               {2}},
        Script{"ContinuousPacketReaching0x240000IsStored", true, {K(1000, 2 * kMiB), P(0x40000)}, {}, {0, 1}},
        Script{"ContinuousPacketReaching0x240001ClosesTheClipAndIsDropped",
               true,
               {K(1000, 2 * kMiB), P(0x40001), P(10)},
               {{{0}, {{0, 0}}}},
               {}},
        Script{"KeyFrameAt1_7sAfterOneAt1_2sIsRefused",
               true,
               {K(1000, 10), K(2200, 11), K(2700, 12), P(5), K(62000, 13)},
               {{{0, 1, 3}, {{0, 0}, {1, 1}}}},
               {4}},
        Script{"LaterKeyFrameInTheFirstSecondOwnsEntry0",
               true,
               {K(1000, 10), K(1500, 20), K(62000, 13)},
               {{{0, 1}, {{0, 1}}}},
               {2}},
        Script{"KeyFrameEarlierThanTheClipIsDropped", true, {K(5000, 10), K(4000, 20), P(3)}, {}, {0, 2}},
        Script{"MotionDropsDataBeforeTheFirstKeyFrame", false, {P(100), K(1000, 200), P(300)}, {}, {1, 2}},
        Script{"ThreeGroupsThenAMotionKeyFrameMakeThePreRollClip",
               false,
               preRollThenMotion(),
               {kPreRollClip},
               {8},
               2,
               1,
               0,
               0},
        // Groups that leave the pre-roll hand their buffers to later groups: the earlier,
        // longer packets must not show through in the clip.
        Script{"SixGroupsKeepTheLastThreeForThePreRollClip",
               false,
               {K(1000, 40), P(30), K(2000, 41), P(31), K(3000, 12), P(7), K(4000, 13), P(8), K(5000, 14), P(9),
                K(6000, 15), P(10), K(7000, 16, 1)},
               {{{4, 5, 6, 7, 8, 9, 10, 11}, {{0, 4}, {1, 6}, {2, 8}, {3, 10}}}},
               {12},
               2,
               1,
               0,
               0},
        Script{"MotionOnOtherDataOnlyMovesTheState", false,
               {K(1000, 10), P(5, 1)},             {},  {0, 1}, 1, 1},
        Script{"MotionFlagZeroEndsTheReport", false,
               {K(1000, 10), P(5, 1), P(6, 0)},    {},  {0, 1, 2}, 0, 0},
        Script{"ContinuationClosesAfter15sAndTheNextKeyFrameEndsTheSequence",
               false,
               plus(preRollThenMotion(), {P(9, 1), K(21000, 15, 1), P(3, 1), K(22000, 16, 1), P(4, 1),
                                          K(23000, 17, 1)}),
               {kPreRollClip, {{8, 9, 10, 11}, {{0, 8}, {16, 10}}}},
               {12, 13, 14},
               0,
               0},
        Script{"ContinuationClosesPast1MiB",
               false,
               plus(preRollThenMotion(), {P(kMiB, 1), K(6000, 15, 1)}),
               {kPreRollClip, {{8, 9}, {{0, 8}}}},
               {10},
               3,
               1},
        Script{"KeyFrameAtSecond70OrLaterIsRefused",
               false,
               plus(preRollThenMotion(), {K(80000, 15, 1), P(3, 1), K(81000, 16, 1)}),
               {kPreRollClip, {{8, 10}, {{0, 8}}}},
               {11},
               3},
        Script{"GroupOfExactly1MiBIsKept", false, {K(1000, kMiB), K(2000, 10)}, {}, {1}, 0, 0, 1, kMiB},
        Script{"GroupOf1MiBAndOneByteIsRefused", false, {K(1000, kMiB), P(1), K(2000, 10)}, {}, {2}, 0, 0, 0, 0},
        Script{"FourthGroupRemovesTheOldest",
               false,
               {K(1000, 10), K(2000, 11), K(3000, 12), K(4000, 13), K(5000, 14)},
               {},
               {4},
               0,
               0,
               3,
               11 + 12 + 13},
        Script{"GroupThatPassesTheSoftLimitRemovesTheOldestFirst",
               false,
               {K(1000, 629146), K(2000, kMiB / 2), K(3000, 10)},
               {},
               {2},
               0,
               0,
               1,
               kMiB / 2},
        Script{"PreRollBeyondTheClipBufferLeavesTheOldestOut",
               false,
               {K(1000, kMiB / 2), K(2000, kMiB / 2), K(3000, kMiB), K(4000, kMiB), K(5000, 10, 1)},
               {{{2, 3}, {{0, 2}, {1, 3}}}},
               {4},
               2}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

// ---- Hand-over ----

struct Retention {
    const char* name;
    bool continuous;
    int hours;
    // Hours from the clip's start to its expiry. They need not equal the plan's hours: a motion
    // plan of 23 hours gives 24.
    uint64_t expiryHours;
    // Follows the plan's hours and is the same for both recording types: 23 gives "4h/", 24 gives
    // "1d/" and 721 gives "30d/".
    const char* prefix;
};

void PrintTo(const Retention& c, std::ostream* os) { *os << c.name; }

class Retentions : public ClipCacheFixture, public ::testing::WithParamInterface<Retention> {};

// Checks the slot's times against a clock moved by hand. Start and upload time come from the wall
// clock, while the end is the start plus the stream time covered, in whole seconds.
TEST_P(Retentions, NameTimesAndExpiryOfTheSlot) {
    const Retention& r = GetParam();
    setPlan(r.continuous, r.hours);
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.start(streamHeader(), "cfg");
    uint8_t flag = 0;
    const uint64_t start = 1700000001000;
    m_clock.advance(1);
    if (r.continuous) {
        cache.appendCacheFile(kCamera, true, 1000, "k", flag);
        // The wall clock moves 61 s while the stream moves 60.5 s: the upload time becomes start +
        // 61000, and the end time start + 60000 because the half second is dropped.
        m_clock.advance(61);
        cache.appendCacheFile(kCamera, true, 61500, "k", flag);
        ASSERT_EQ(cache.getUploadStatus(), 1);
    } else {
        // Four key frames a second apart leave three finished groups and one in progress. The
        // clock jumps after the first, so the expected start is the wall time of the clip's first
        // key frame, not that of the hand-over.
        for (uint32_t ms : {1000, 2000, 3000, 4000}) {
            cache.appendCacheFile(kCamera, true, ms, "k", flag);
            if (ms == 1000) m_clock.advance(5);  // the motion report comes later
        }
        flag = 1;
        // Motion reported on other data makes no clip by itself; the key frame after it hands the
        // pre-roll over.
        cache.appendCacheFile(kCamera, false, 0, "p", flag);
        cache.appendCacheFile(kCamera, true, 5000, "k", flag);
        ASSERT_EQ(cache.getUploadStatus(), 1);
    }
    const LocalStorageB2Cache::State s = cache.state();
    EXPECT_EQ(s.uploadStartTime, start);
    EXPECT_EQ(s.uploadEndTime, r.continuous ? start + 60000 : start + 4000);
    EXPECT_EQ(s.expiredTime, start + r.expiryHours * 3600000);
    EXPECT_EQ(s.uploadTime, r.continuous ? 1700000062000u : 1700000006000u);
    EXPECT_EQ(s.uploadEventTime, r.continuous ? 0u : 1700000006000u);
    // The upload time goes into the name, not the start time: the continuous 24-hour plan gives
    // 1d/1234_1700000062000.fm.
    EXPECT_EQ(s.fileName, std::string(r.prefix) + "1234_" + std::to_string(s.uploadTime) + ".fm");
}

// For each recording type the hours lie just below a day, on a day and just above 30 days (720
// hours).
INSTANTIATE_TEST_SUITE_P(ClipCache, Retentions,
                         ::testing::Values(Retention{"Motion23h", false, 23, 24, "4h/"},
                                           Retention{"Motion24h", false, 24, 24, "1d/"},
                                           Retention{"Motion721h", false, 721, 721, "30d/"},
                                           Retention{"Continuous23h", true, 23, 4, "4h/"},
                                           Retention{"Continuous24h", true, 24, 24, "1d/"},
                                           Retention{"Continuous721h", true, 721, 4, "30d/"}),
                         [](const ::testing::TestParamInfo<Retention>& info) { return std::string(info.param.name); });

using ClipHandOver = ClipCacheFixture;

// One continuous clip: a key frame, then a key frame a minute later that closes it.
void closeOneContinuousClip(LocalStorageB2Cache& cache, uint32_t& ms) {
    uint8_t flag = 0;
    cache.appendCacheFile(ClipCacheFixture::kCamera, true, ms, "key", flag);
    // Exactly the 60000 ms limit. The caller's ms ends on the key frame that opened the following
    // clip; a further call feeds that stamp again, which falls in second 0 of the open clip and is
    // stored there.
    ms += 60000;
    cache.appendCacheFile(ClipCacheFixture::kCamera, true, ms, "key", flag);
}

// The pre-roll holds the payloads themselves, not copies, and lets them go once motion has
// made a clip of them.
TEST_F(ClipHandOver, PreRollSharesThePayloadsUntilMotionCopiesThemIntoTheClip) {
    setPlan(false, 24);
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.start(streamHeader(), "cfg");
    std::vector<std::shared_ptr<const std::string>> payloads;
    std::string expected;
    uint8_t flag = 0;
    for (size_t i = 0; i < preRollThenMotion().size(); ++i) {
        // Copied, not bound by reference: the vector is a temporary that is gone at the end of
        // this line.
        const Step step = preRollThenMotion()[i];
        m_clock.advance(step.clock);
        payloads.push_back(std::make_shared<const std::string>("head" + packetBytes(static_cast<int>(i), step.size)));
        const std::string_view piece = std::string_view(*payloads.back()).substr(4);
        // Step 8, the motion key frame, starts the next clip and so is not part of the expected
        // data.
        if (i < 8) expected += piece;
        flag = step.motion;
        cache.appendSharedPiece(kCamera, step.key, step.ms, payloads.back(), piece, flag);
        if (i == 7) {
            // Two owners: the payloads vector here and the pre-roll. That holds for steps 6 and 7
            // too, the group still in progress.
            for (size_t p = 0; p < payloads.size(); ++p) EXPECT_EQ(payloads[p].use_count(), 2) << "payload " << p;
        }
    }
    ASSERT_EQ(cache.getUploadStatus(), 1);
    EXPECT_TRUE(cache.state().upload.substr(kHeaderBlockBytes) == expected);
    // Stops before payload 8, which belongs to the continuation clip and not to the one handed
    // over.
    for (size_t p = 0; p < 8; ++p) EXPECT_EQ(payloads[p].use_count(), 1) << "payload " << p;
}

// Deciphers the stored block with a second implementation, the openssl command line, so that a
// mistake shared by the cache's encryption and DecodeCBCAES would show.
TEST_F(ClipHandOver, TheSlotDeciphersWithOpensslIntoThePlainBlock) {
    ScratchDir scratch;
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    const std::string extradata(200, 'x');  // past the 119 bytes the block has room for
    cache.start(streamHeader(0x33), extradata);
    uint8_t flag = 0;
    std::string fed;
    uint32_t ms = 1000;
    // Key frames at 1000 to 6000 fill seconds 0 to 5 with sizes 100 to 105. Each is followed by
    // five more bytes, so the offsets run 0, 105, 211 and so on.
    for (int s = 0; s <= 5; ++s, ms += 1000) {
        const std::string key = packetBytes(s, 100 + s);
        cache.appendCacheFile(kCamera, true, ms, key, flag);
        cache.appendCacheFile(kCamera, false, 0, "chain", flag);
        fed += key + "chain";
    }
    // This comes 61 seconds after the first key frame and closes the clip; its own bytes belong to
    // the next one and are not added to fed.
    cache.appendCacheFile(kCamera, true, 62000, "next", flag);
    const std::string slot = cache.state().upload;
    ASSERT_EQ(slot.size(), kHeaderBlockBytes + fed.size());
    EXPECT_TRUE(slot.substr(kHeaderBlockBytes) == fed);

    const std::string cipherPath = (scratch.path() / "block").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this line, before
    // openssl reads it.
    std::ofstream(cipherPath, std::ios::binary) << slot.substr(4, kHeaderBlockBytes - 4);
    std::string keyHex;
    // The unsigned type matters: a negative char would be widened and print as ffffff and two more
    // digits, which do not fit the two places kept for them.
    for (unsigned char c : kServerKey) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        keyHex += two;
    }
    const std::string plainPath = (scratch.path() / "plain").string();
    // With -nopad openssl strips nothing from the end, so the 704 bytes come back whole, as the
    // size check below needs.
    const std::string command = "openssl enc -d -aes-128-cbc -nopad -K " + keyHex +
                                " -iv 00000000000000000000000000000000 -in " + cipherPath + " -out " + plainPath;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(plainPath, std::ios::binary);
    // Puts the four clear bytes back in front, so that positions in plain are those of the whole
    // header block.
    const std::string plain = slot.substr(0, 4) + std::string(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(plain.size(), kHeaderBlockBytes);
    const std::string header = videoHeaderBytes(streamHeader(0x33));
    EXPECT_EQ(uint8_t(plain[0]), 0xF2);
    EXPECT_EQ(plain.substr(1, 3), header.substr(1, 3));
    EXPECT_EQ(plain.substr(4, 23), header.substr(4, 23));  // fields before the index
    EXPECT_EQ(uint8_t(plain[27]), 0);
    EXPECT_EQ(uint8_t(plain[28]), 5);
    uint32_t offset = 0;
    for (int s = 0; s <= 5; ++s) {
        EXPECT_EQ(bigEndian32(plain, 29 + 4 * s), offset);
        EXPECT_EQ(bigEndian32(plain, 309 + 4 * s), 100u + s);
        offset += 100 + s + 5;
    }
    EXPECT_EQ(bigEndian32(plain, 29 + 4 * 6), 0u);
    EXPECT_EQ(plain.substr(kVideoHeaderBytes), extradata.substr(0, kHeaderBlockBytes - kVideoHeaderBytes));
}

TEST_F(ClipHandOver, BitrateRatioFallsTo20WithTheSlotBusyAndRisesTo25After21HandOvers) {
    hubCameraIs(kCamera);
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.start(streamHeader(), "");
    uint32_t ms = 1000;
    uint8_t flag = 0;
    cache.appendCacheFile(kCamera, true, ms, "key", flag);
    ms += 60000;
    cache.appendCacheFile(kCamera, true, ms, "key", flag);  // fills the slot, which stays busy
    ASSERT_EQ(cache.getUploadStatus(), 1);
    std::vector<int> ratios;
    // The ratio starts at 100 and drops by 10 for each clip that finds the slot busy, with 20 as
    // the floor: eight such clips reach it and the ninth changes nothing.
    for (int i = 0; i < 9; ++i) {
        ms += 60000;
        cache.appendCacheFile(kCamera, true, ms, "key", flag);
        ratios.push_back(cache.state().bitrateRatio);
    }
    EXPECT_EQ(ratios, (std::vector<int>{90, 80, 70, 60, 50, 40, 30, 20, 20}));
    // Frees the slot first, so that the clip closed by this key frame can be handed over.
    auto handOver = [&] {
        cache.setUploadStatus(0);
        ms += 60000;
        cache.appendCacheFile(kCamera, true, ms, "key", flag);
        return cache.state();
    };
    // After the first success both counters stand at 0. It takes 21 more to raise the ratio: after
    // 20 of them it is still 20, and the next makes it 25.
    LocalStorageB2Cache::State s = handOver();
    EXPECT_EQ(s.bitrateRatio, 20);
    EXPECT_EQ(s.failedCount, 0u);
    EXPECT_EQ(s.successCount, 0u);
    for (int i = 0; i < 20; ++i) s = handOver();
    EXPECT_EQ(s.bitrateRatio, 20);
    s = handOver();
    EXPECT_EQ(s.bitrateRatio, 25);
    cache.resetCurBitrateRatio();
    EXPECT_EQ(cache.state().bitrateRatio, 100);
}

TEST_F(ClipHandOver, OtherCamerasLeaveTheRatioAlone) {
    hubCameraIs(kCamera + 1);
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.start(streamHeader(), "");
    uint32_t ms = 1000;
    // The first clip fills the slot and the other two find it busy, which for the hub's camera
    // would bring the ratio down to 80.
    for (int i = 0; i < 3; ++i) closeOneContinuousClip(cache, ms);
    EXPECT_EQ(cache.state().bitrateRatio, 100);
}

TEST_F(ClipHandOver, WithTheLinkDownTheClipIsDroppedWithoutAReport) {
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.start(streamHeader(), "");
    AccountData::setCloudLink(nullptr);  // the idle link: never connected
    uint32_t ms = 1000;
    closeOneContinuousClip(cache, ms);
    // The fixture's link is put back before the frames are read.
    AccountData::setCloudLink(m_link.get());
    EXPECT_EQ(cache.getUploadStatus(), 0);
    EXPECT_TRUE(frames().empty());
}

TEST_F(ClipHandOver, WithoutAPlanAMotionClipIsDroppedAndLogged) {
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.start(streamHeader(), "");
    MYJson::Value gone(MYJson::objectValue);
    gone["id"] = kBillingId;
    gone["camera_id"] = kCamera + 99;  // the plan moves to another camera
    gone["plan"] = "clips_motion_24";
    AccountData::getInstance()->updateStorageSpaceData(gone);
    uint8_t flag = 0;
    // With no plan for this camera the cache takes the motion path: these four key frames build a
    // pre-roll, and the motion key frame below tries to hand it over.
    for (uint32_t t : {2000, 3000, 4000, 5000}) cache.appendCacheFile(kCamera, true, t, "key", flag);
    flag = 1;
    cache.appendCacheFile(kCamera, true, 6000, "key", flag);
    EXPECT_EQ(cache.getUploadStatus(), 0);
    EXPECT_EQ(cache.state().motionStatus, 2);  // the sequence goes on without the clip
    bool reported = false;
    for (const Frame& f : frames())
        reported |= f.cmd == FRAME_CMD_NET_ERROR &&
                    f.payload.find("error saveCacheToB2ByMotion spaceData.iBillingId:-1") != std::string::npos;
    EXPECT_TRUE(reported);
    // Puts the plan moved above back into the shared AccountData instance.
    setPlan(true, 24);
}

// ---- Life cycle ----

using ClipCacheLife = ClipCacheFixture;

TEST_F(ClipCacheLife, StartOnARunningCacheHandsOverTheContinuousClipWithTheOldHeader) {
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.start(streamHeader(0x11), "old");
    uint8_t flag = 0;
    cache.appendCacheFile(kCamera, true, 50000, "key-old", flag);
    cache.appendCacheFile(kCamera, false, 0, "run", flag);
    cache.start(streamHeader(0x22), "new");  // the stream reopened: time stamps restart
    ASSERT_EQ(cache.getUploadStatus(), 1);
    const std::string slot = cache.state().upload;
    // The first four bytes are not enciphered, so byte 3 can be read straight from the slot. The
    // value 0x11 shows that the clip was finished before the new header took over.
    EXPECT_EQ(uint8_t(slot[3]), 0x11);
    EXPECT_EQ(slot.substr(kHeaderBlockBytes), "key-oldrun");
    cache.setUploadStatus(0);
    cache.appendCacheFile(kCamera, true, 1000, "key-new", flag);  // accepted at second 0
    const LocalStorageB2Cache::State s = cache.state();
    // Seven bytes are "key-new" alone. Had the old clip stayed open, a key frame at 1000 would lie
    // before its start at 50000 and be dropped.
    EXPECT_EQ(s.packetsSize, 7u);
    EXPECT_EQ(s.extradata, "new");
    EXPECT_EQ(uint8_t(s.header[3]), 0x22);
    EXPECT_TRUE(s.running);
}

TEST_F(ClipCacheLife, StartOnARunningMotionCacheDropsThePreRoll) {
    setPlan(false, 24);
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.start(streamHeader(), "");
    uint8_t flag = 0;
    for (uint32_t ms : {50000, 51000, 52000}) cache.appendCacheFile(kCamera, true, ms, "k", flag);
    // Three key frames finish two groups; the third group is still being fed.
    ASSERT_EQ(cache.state().preRollGroups, 2u);
    cache.start(streamHeader(), "");
    const LocalStorageB2Cache::State s = cache.state();
    EXPECT_EQ(s.preRollGroups, 0u);
    EXPECT_EQ(s.packetsSize, 0u);
    // Unlike a continuous clip, the pre-roll is not handed over by a restart.
    EXPECT_EQ(cache.getUploadStatus(), 0);
}

TEST_F(ClipCacheLife, PauseEmptiesThePreRollAndStartResetsAndResumes) {
    setPlan(false, 24);
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.stop();  // never started: still empties and frees
    EXPECT_FALSE(cache.state().running);
    cache.start(streamHeader(), "");
    uint8_t flag = 0;
    for (uint32_t ms : {1000, 2000, 3000}) cache.appendCacheFile(kCamera, true, ms, "k", flag);
    cache.pause();
    LocalStorageB2Cache::State s = cache.state();
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(s.preRollGroups, 0u);
    cache.appendCacheFile(kCamera, true, 4000, "k", flag);  // clips keep being built
    cache.start(streamHeader(), "again");
    s = cache.state();
    EXPECT_FALSE(s.paused);
    EXPECT_TRUE(s.running);
    // Zero although a key frame was fed during the pause, because start begins with an empty clip.
    EXPECT_EQ(s.packetsSize, 0u);
    EXPECT_EQ(s.extradata, "again");
    cache.stop();
    EXPECT_FALSE(cache.state().running);
}

TEST_F(ClipCacheLife, ARecordingTypeChangeRestartsTheClipAndEmptiesThePreRoll) {
    setPlan(false, 24);
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.start(streamHeader(), "");
    uint8_t flag = 0;
    for (uint32_t ms : {1000, 2000, 3000}) cache.appendCacheFile(kCamera, true, ms, "k", flag);
    ASSERT_EQ(cache.state().preRollGroups, 2u);
    setPlan(true, 24);
    // This packet follows the change of plan with no key frame in between, so it is not stored and
    // the size below is 0.
    cache.appendCacheFile(kCamera, false, 0, "p", flag);
    const LocalStorageB2Cache::State s = cache.state();
    EXPECT_TRUE(s.isRecording);
    EXPECT_EQ(s.preRollGroups, 0u);
    EXPECT_EQ(s.packetsSize, 0u);
}

// Clip contents are not checked, because they depend on how the threads interleave. The test needs
// the overlapping calls to finish without a crash or deadlock and the cache to end up stopped.
TEST_F(ClipCacheLife, AnotherThreadStopsAndRestartsWhileTheStreamFeeds) {
    LocalStorageB2Cache cache;
    cache.init(kCamera);
    cache.start(streamHeader(), "");
    std::atomic<bool> done{false};
    // The thread holds cache and done by reference, so it must be joined before they go out of
    // scope. An ASSERT that returned before the join would end the program in the destructor of
    // std::thread.
    std::thread stream([&] {
        uint8_t flag = 0;
        uint32_t ms = 1000;
        for (int i = 0; i < 4000; ++i) {
            // Motion switches every 50 packets. One packet in ten is a key frame, and 400 of them
            // 500 ms apart make 200 seconds of stream, well past the 60-second limit.
            flag = (i / 50) % 2;
            if (i % 10 == 0) {
                ms += 500;
                cache.appendCacheFile(kCamera, true, ms, std::string(300, 'k'), flag);
            } else {
                cache.appendCacheFile(kCamera, false, 0, std::string(100, 'p'), flag);
            }
            // The recording type flips every 200 packets: continuous at 0 and 400, motion at 200
            // and 600.
            if (i % 200 == 0) setPlan(i % 400 == 0, 24);
        }
        done = true;
    });
    while (!done) {
        cache.stop();
        cache.updateUrl(0, "https://up.invalid/x", "t");
        cache.pause();
        cache.start(streamHeader(), "");
        // Frees a slot the stream may have filled, so that later clips can be handed over while
        // the loop runs.
        cache.setUploadStatus(0);
    }
    stream.join();
    // A pass of the loop leaves the cache started, so it is stopped once more before the check.
    cache.stop();
    EXPECT_FALSE(cache.state().running);
}

}  // namespace
