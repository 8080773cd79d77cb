/*
 * Checks the 708-byte block at the head of a recording, and the reader that finds key frames
 * through it, against the test side's own decoder. Blocks come from LocalStorage with an index
 * made up by storedHeader; the reader cases put filler bytes behind them, and the last part stores
 * random streams through TestProducer. The first four bytes of a block are plain and the other 704
 * are enciphered under the server key, while packets are under the camera key. Index offsets count
 * from the end of the block, and `length` is the last indexed second, not a number of entries.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/security/AesCipher.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/RecordingFileReader.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/StreamProducer.h"

namespace {

using streamtest::DecodedHeader;
using streamtest::Record;
using streamtest::StoredFile;
using streamtest::TestPacket;
using streamtest::TestProducer;
using Error = RecordingFileReader::Error;

const std::string kServerKey = "fedcba9876543210fedcba9876543210";  // 32 bytes: AES-256
const std::string kCameraKey = "0123456789abcdef";

// A stream header as the stream client hands it to storage (prepared), with an index
// filled in host order as storage fills it.
t_VideoHeader storedHeader(uint16_t videoConfig, uint16_t audioConfig) {
    t_VideoHeader h;
    h.video_codec_tag = 0x31637661;
    h.width = 640;
    h.height = 360;
    h.video_extradata_size = videoConfig;
    h.audio_extradata_size = audioConfig;
    prepareVideoHeader(h);
    // Seconds 0 to 2 are indexed, which is why three sizes are set for a `length` of 2.
    h.length = 2;
    h.offsets[1] = 5000;
    h.offsets[2] = 9000;
    h.offset_sizes[0] = 4000;
    h.offset_sizes[1] = 3000;
    h.offset_sizes[2] = 64;
    return h;
}

// The stored block deciphered by the test side.
DecodedHeader decipherBlock(const std::string& block) {
    // The 704 bytes are 44 whole AES blocks, enciphered from an all-zero IV. The four plain sign
    // bytes go back in front afterwards, because parseHeaderBlock takes the block as a whole.
    std::array<uint8_t, 16> iv{};
    std::string plain;
    EXPECT_TRUE(streamtest::cbcDecrypt(kServerKey, block.substr(4), iv, plain));
    DecodedHeader d;
    streamtest::parseHeaderBlock(block.substr(0, 4) + plain, d);
    return d;
}

// `configKept` is how many leading configuration bytes the block still holds. The two
// configurations lie one behind the other, so a cut takes from the end of the audio part first.
struct StoredCase {
    const char* name;
    uint16_t videoConfig;
    uint16_t audioConfig;
    size_t configKept;
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredBlock : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredBlock, Is708BytesWithPlainSignAndTheIndexBigEndian) {
    const StoredCase& c = GetParam();
    std::string config;
    // The totals stay below 256, so no byte value repeats and a shifted or cut configuration shows
    // in the comparison.
    for (int i = 0; i < c.videoConfig + c.audioConfig; ++i) config += static_cast<char>(i);
    t_VideoHeader h = storedHeader(c.videoConfig, c.audioConfig);
    t_VideoHeader before = h;

    LocalStorage* store = LocalStorage::getInstance();
    // The store is one instance for the whole process. Its keys are put back before the first
    // ASSERT, which could otherwise leave the function with the test's keys still set.
    std::string oldHeaderKey = store->getHeaderKey(), oldVideoKey = store->getVideoKey();
    store->setKey(kServerKey, kCameraKey);
    std::string block = store->getEncodeHeader(h, config);
    store->setKey(oldHeaderKey, oldVideoKey);

    ASSERT_EQ(block.size(), kHeaderBlockBytes);
    // The length is given because the sign contains zero bytes, at which a string built from the
    // bare literal would end.
    EXPECT_EQ(block.substr(0, 4), std::string("\xF2\x00\x02\x00", 4));
    EXPECT_EQ(memcmp(&h, &before, sizeof h), 0) << "the caller's header stays in host order";
    DecodedHeader d = decipherBlock(block);
    EXPECT_EQ(d.length, 2);
    EXPECT_EQ(d.offsets[1], 5000u);
    EXPECT_EQ(d.offsets[2], 9000u);
    EXPECT_EQ(d.offsetSizes[0], 4000u);
    EXPECT_EQ(d.width, 640);
    std::array<uint8_t, 16> iv{};
    std::string plain;
    streamtest::cbcDecrypt(kServerKey, block.substr(4), iv, plain);
    // `plain` starts behind the four sign bytes, so a position in the block is four less here.
    EXPECT_EQ(plain.substr(kVideoHeaderBytes - 4, c.configKept), config.substr(0, c.configKept));

    RecordingFileReader reader;
    // The filler reaches past the last entry, which ends at 9000 + 64 = 9064.
    ASSERT_EQ(reader.openBytes(block + std::string(10000, 'x'), kServerKey), Error::None);
    EXPECT_EQ(+reader.header().length, 2);
    EXPECT_EQ(+reader.header().offsets[2], 9000u);
    EXPECT_EQ(+reader.header().offset_sizes[1], 3000u);
    EXPECT_EQ(reader.videoConfig() + reader.audioConfig(), config.substr(0, c.configKept));
}

// 38 + 2 = 40 bytes fit whole; 117 + 2 = 119 fill the room exactly; of 140 + 10 = 150 the last 31
// are cut, which takes the audio part and the end of the video part.
INSTANTIATE_TEST_SUITE_P(Configs, StoredBlock,
                         ::testing::Values(StoredCase{"Config40", 38, 2, 40}, StoredCase{"Config150CutAt119", 140, 10, 119},
                                           StoredCase{"Config119NoFill", 117, 2, 119}),
                         [](const auto& info) { return std::string(info.param.name); });

// AES takes keys of 16, 24 or 32 bytes. With one of 15 the result is an empty string, so a caller
// has to check for that before writing it.
TEST(StoredBlockKey, AKeyAesRefusesGivesNoBlock) {
    EXPECT_TRUE(LocalStorage::encodeHeader(storedHeader(4, 0), "conf", "").empty());
    EXPECT_TRUE(LocalStorage::encodeHeader(storedHeader(4, 0), "conf", "fifteen-bytes!!").empty());
}

// ---- reading a file ----

class ReaderFile : public ::testing::Test {
protected:
    ScratchDir scratch;

    // A block with its index set by `edit` (host order), behind it `dataBytes` of data.
    std::string file(const std::function<void(t_VideoHeader&)>& edit, size_t dataBytes) {
        // `edit` changes the index before it is enciphered, so a case can set entries that do not
        // fit the data behind them.
        t_VideoHeader h = storedHeader(4, 0);
        edit(h);
        return LocalStorage::encodeHeader(h, "conf", kServerKey) + std::string(dataBytes, 'd');
    }
    // Changes the big-endian `length` of a stored block (which is enciphered).
    std::string withStoredLength(std::string bytes, uint16_t length) {
        std::array<uint8_t, 16> iv{};
        std::string plain;
        // In CBC a changed plain byte alters the ciphertext from its block onwards, so the 704
        // bytes are deciphered, patched and enciphered again from the same zero IV. The length
        // field is at byte 23 here, byte 27 of the file.
        EXPECT_TRUE(streamtest::cbcDecrypt(kServerKey, bytes.substr(4, 704), iv, plain));
        uint16_t be = htons(length);
        memcpy(plain.data() + 23, &be, 2);
        std::array<unsigned char, 16> zero{};
        bytes.replace(4, 704, EncodeCBCAES(kServerKey, plain, zero.data()));
        return bytes;
    }
};

TEST_F(ReaderFile, ErrorsLeaveAnEmptyReader) {
    struct Bad {
        const char* name;
        std::string bytes;
        std::string key;
        Error error;
    };
    std::string good = file([](t_VideoHeader&) {}, 10000);
    // 707 bytes are one short of a block. The index has entries 0 to 69, so a `length` of 70 is
    // the first that would read past it, and 65535 is the largest the field can hold.
    std::vector<Bad> cases = {
        {"Empty", "", kServerKey, Error::ShortFile},
        {"707Bytes", good.substr(0, 707), kServerKey, Error::ShortFile},
        {"KeyOf15Bytes", good, "fifteen-bytes!!", Error::KeyRefused},
        {"Length70", withStoredLength(good, 70), kServerKey, Error::IndexTooLong},
        {"Length65535", withStoredLength(good, 65535), kServerKey, Error::IndexTooLong},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways in are tried with the same bytes, and a refused file must leave nothing to
        // read: no entry, no bytes, no key frame.
        RecordingFileReader fromBytes;
        EXPECT_EQ(fromBytes.openBytes(c.bytes, c.key), c.error);
        EXPECT_FALSE(fromBytes.keyFrame(0));
        EXPECT_TRUE(fromBytes.readAt(0, 1).empty());
        RecordingFileReader fromFile;
        EXPECT_EQ(fromFile.open(scratch.write("bad.fm", c.bytes), c.key), c.error);
        EXPECT_TRUE(fromFile.readKeyFrame(0).empty());
        EXPECT_STRNE(RecordingFileReader::errorText(c.error), "");
    }
    RecordingFileReader missing;
    EXPECT_EQ(missing.open(scratch / "none.fm", kServerKey), Error::CannotOpen);
    // A folder is answered like a missing file, not as one that is too short.
    EXPECT_EQ(missing.open(scratch.path().string(), kServerKey), Error::CannotOpen);
}

TEST_F(ReaderFile, Length69IsTheLastUsableIndex) {
    std::string bytes = file(
        [](t_VideoHeader& h) {
            h.length = 69;
            h.offsets[69] = 100;
            h.offset_sizes[69] = 16;
        },
        200);
    RecordingFileReader reader;
    ASSERT_EQ(reader.openBytes(bytes, kServerKey), Error::None);
    ASSERT_TRUE(reader.keyFrame(69));
    // The position counts from the start of the file: 708 for the block + offset 100 = 808.
    EXPECT_EQ(reader.keyFrame(69)->position, 808u);
    EXPECT_FALSE(reader.keyFrame(70));
}

struct EntryCase {
    const char* name;
    unsigned second;
    uint32_t offset;
    uint32_t size;
    bool usable;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class ReaderEntry : public ReaderFile, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ReaderEntry, AnEntryIsUsableOnlyInsideTheFile) {
    const EntryCase& c = GetParam();
    std::string bytes = file(
        [&](t_VideoHeader& h) {
            // Seconds 0 to 3 are in range; the entry under test may lie outside that, as in
            // PastLength.
            h.length = 3;
            h.offsets[c.second] = c.offset;
            h.offset_sizes[c.second] = c.size;
        },
        1000);
    RecordingFileReader reader;
    ASSERT_EQ(reader.open(scratch.write("c.fm", bytes), kServerKey), Error::None);
    EXPECT_EQ(reader.keyFrame(c.second).has_value(), c.usable);
    std::string unit = reader.readKeyFrame(c.second);
    // An unusable entry reads as an empty string, not as a shortened unit.
    EXPECT_EQ(unit.size(), c.usable ? c.size : 0u);
    if (c.usable) {
        EXPECT_EQ(unit, bytes.substr(708 + c.offset, c.size));
    }
}

// With 1000 data bytes, 952 + 48 ends exactly at the end and 953 + 48 is one too far. 0xFFFFFFF0 +
// 0x20 is 0x10 in 32 bits and would look as if it were inside, so the sum needs a wider type.
// Offset 0 belongs to second 0 alone; in a later second it counts as no entry.
INSTANTIATE_TEST_SUITE_P(
    Entries, ReaderEntry,
    ::testing::Values(EntryCase{"SecondZeroAtZero", 0, 0, 48, true}, EntryCase{"EndsAtTheEnd", 3, 952, 48, true},
                      EntryCase{"OneBytePastTheEnd", 3, 953, 48, false},
                      EntryCase{"OffsetPastTheEnd", 3, 5000, 16, false},
                      EntryCase{"SumWrapsIn32Bits", 3, 0xFFFFFFF0u, 0x20, false},
                      EntryCase{"ZeroOffsetPastSecondZero", 3, 0, 48, false},
                      EntryCase{"PastLength", 3 + 1, 16, 16, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- random streams stored and read second by second ----

class StoredStream : public ::testing::TestWithParam<uint32_t> {};

// Stores a random stream, fetches the groups through the index, then decodes the file from front
// to back, so index and packet area are checked apart from each other.
TEST_P(StoredStream, EverySecondsKeyFrameAndTheWholeFileComeBack) {
    std::vector<TestPacket> stream = streamtest::randomStream(GetParam(), 120);
    TestProducer producer(kCameraKey, 3);
    t_VideoHeader h;
    h.video_extradata_size = 20;
    h.audio_extradata_size = 2;
    producer.sendStream(h, std::string(20, 'v'), "\x14\x08", stream);
    std::string bytes = producer.file.finish(h, std::string(20, 'v') + "\x14\x08", kServerKey);

    // The reader finds each group's key frame by its second.
    RecordingFileReader reader;
    ASSERT_EQ(reader.openBytes(bytes, kServerKey), Error::None);
    uint32_t origin = stream.front().time;
    size_t groups = 0;
    for (const TestPacket& p : stream) {
        if (!p.groupStart) continue;
        ++groups;
        // The index counts from the first packet's time: a key frame 2500 ms after it is looked up
        // under second 2.
        unsigned second = (p.time - origin) / 1000;
        std::string unit = reader.readKeyFrame(second);
        // A key-frame unit is enciphered from a zero IV of its own, which is what lets it be read
        // without the data before it.
        std::array<uint8_t, 16> iv{};
        std::string plain;
        ASSERT_TRUE(streamtest::cbcDecrypt(kCameraKey, unit, iv, plain)) << "second " << second;
        // Nine bytes stand in front of the payload, and the deciphered unit may run on behind it,
        // hence the lower bound.
        ASSERT_GE(plain.size(), 9 + p.payload.size());
        EXPECT_EQ(plain.substr(9, p.payload.size()), p.payload) << "second " << second;
    }
    // Guards the loop above, which would pass without a check if the stream held no group start.
    EXPECT_GT(groups, 3u);

    // The test decoder reads the same file back record for record.
    StoredFile decoded = streamtest::decodeStoredFile(bytes, kServerKey, kCameraKey);
    EXPECT_TRUE(decoded.errors.empty()) << decoded.errors.front();
    EXPECT_EQ(decoded.seconds.size(), groups);
    EXPECT_EQ(decoded.header.audioConfig, "\x14\x08");
    EXPECT_TRUE(decoded.records == producer.delivered);
}

INSTANTIATE_TEST_SUITE_P(Seeds, StoredStream, ::testing::Values(4u, 5u, 6u, 99u),
                         [](const auto& info) { return "Seed" + std::to_string(info.param); });

}  // namespace
