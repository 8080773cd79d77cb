/*
 * Pins the hub frame format byte by byte, from building a frame to reading one back. A message
 * becomes an 18-byte inner head plus payload; encode enciphers that according to the mode, puts a
 * six-byte outer head in front and closes with one check byte. Reading goes the other way: a test
 * cuts the body out at offset 6, decipherFrameBody turns it back into the inner message, and
 * fromInnerMessage parses that. A refusal shows as an empty string or an empty optional. The last
 * tests cover FrameSequence, which hands out frame numbers to several threads at once.
 */
#include "core/cloudlink/HubFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/cloudlink/FrameSequence.h"
#include "core/foundation/KZBUtils.h"
#include "core/security/AesCipher.h"
#include "core/security/RsaCipher.h"
#include "tests/core/cloudlink/FrameFixture.h"
#include "tests/core/security/OpenSslTool.h"

namespace {

using namespace frametest;

uint8_t xorOf(const std::string& frame) {
    uint8_t all = 0;
    for (char c : frame) all ^= static_cast<uint8_t>(c);
    return all;
}

// Reads the big-endian length that follows the 0xFF byte and the mark. It counts the body as sent,
// enciphered or not, without outer head or check byte.
uint32_t bodyLengthOf(const std::string& frame) { return KZBUtils::networkStringPointToUint32(frame, 2); }

// 6 outer head bytes, 18 inner head bytes, 2 payload bytes and 1 check byte make 27. The length
// 0x14 covers the inner 20, while the last length field covers the payload alone. 0xC2 is the XOR
// of the 26 bytes before it, which is why a whole frame XORs to zero.
TEST(HubFrame, PlainHeartBeatIsTwentySevenBytes) {
    std::string frame = Encode(FRAME_CMD_HEART_BEAT, "{}");
    EXPECT_EQ(frame, bytes({0xFF, 0xFD, 0x00, 0x00, 0x00, 0x14,                          // outer head
                            0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x04, 0xD2,              // seq, sender
                            0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02,  // dest, cmd, type, length
                            0x7B, 0x7D, 0xC2}));
}

TEST(HubFrame, WriterModesPickTheMark) {
    EXPECT_EQ(frameMark(255), FRAME_ENCRYPT_RSA);
    EXPECT_EQ(frameMark(254), FRAME_ENCRYPT_AES);
    // -1 and -2 would turn into 255 and 254 if cut to a byte, so the mode has to be compared as a
    // full int32_t.
    for (int32_t other : {0, 253, 300, -1, -2}) EXPECT_EQ(frameMark(other), FRAME_ENCRYPT_NONE) << other;
    EXPECT_EQ(Encode(FRAME_CMD_HEART_BEAT, "{}", 300).str(), Encode(FRAME_CMD_HEART_BEAT, "{}", 253).str());
}

TEST(HubFrame, PlainAndAesFramesXorToZero) {
    for (const std::string& key : {std::string(16, 'k'), std::string(24, 'k'), std::string(32, 'k')}) {
        for (size_t n = 0; n <= 70; ++n) {
            for (int32_t mode : {253, 254}) {
                std::string frame = Message(FRAME_CMD_CAMERA_LIST, std::string(n, static_cast<char>(n * 37)))
                                        .encode(mode, FrameKeys{key, {}});
                ASSERT_FALSE(frame.empty());
                EXPECT_EQ(xorOf(frame), 0) << "mode " << mode << " payload " << n << " key " << key.size();
                EXPECT_EQ(frame.size(), bodyLengthOf(frame) + kFrameOverheadBytes);
            }
        }
    }
}

// Inner message, then the body AES makes of it: always at least one pad byte.
struct AesSizeCase {
    // The body is (inner / 16 + 1) * 16 in whole numbers: 31 gives 32, but 32 already fills its
    // blocks and gives 48.
    size_t payload, inner, body;
    friend void PrintTo(const AesSizeCase& c, std::ostream* os) { *os << c.payload << "-byte payload"; }
};
class AesBodySize : public ::testing::TestWithParam<AesSizeCase> {};

TEST_P(AesBodySize, PaddingAlwaysAddsBytes) {
    HubFrame message = Message(FRAME_CMD_CAMERA_LIST, std::string(GetParam().payload, '{'));
    EXPECT_EQ(message.innerMessage().size(), GetParam().inner);
    std::string frame = message.encode(254, FrameKeys{kSessionKey, {}});
    EXPECT_EQ(bodyLengthOf(frame), GetParam().body);
    EXPECT_EQ(static_cast<uint8_t>(frame[1]), FRAME_ENCRYPT_AES);
    EXPECT_EQ(decipherFrameBody(FRAME_ENCRYPT_AES, std::string_view(frame).substr(6, GetParam().body), kSessionKey),
              message.innerMessage());
}

INSTANTIATE_TEST_SUITE_P(Payloads, AesBodySize,
                         ::testing::Values(AesSizeCase{0, 18, 32}, AesSizeCase{13, 31, 32}, AesSizeCase{14, 32, 48},
                                           AesSizeCase{15, 33, 48}),
                         [](const auto& info) { return "Payload" + std::to_string(info.param.payload); });

TEST(HubFrame, EncipheringThatYieldsNothingBuildsNoFrame) {
    HubFrame message = Message(FRAME_CMD_USER_LOGIN, "{}");
    EXPECT_EQ(message.encode(254, FrameKeys{"twenty-byte-key-....", {}}), "");
    EXPECT_EQ(message.encode(254, FrameKeys{"", {}}), "");
    // A usable session key is at hand here, yet a refused RSA key must not make encode fall back
    // to AES or to plain text.
    EXPECT_EQ(message.encode(255, FrameKeys{kSessionKey, "not a key"}), "");
}

// One string written frame after frame, through every mark and through payloads that grow
// and shrink: each frame as encode makes it, a refused key leaving the string empty.
TEST(HubFrame, WritingIntoOneStringGivesTheSameFrames) {
    std::string out;
    // Going from 1400 to 0 would leave old bytes behind if the string were not cut back. The fill
    // letter differs for each size (1400 % 26 is 22, hence 'w'; 0 gives 'a'), so a leftover shows
    // in the comparison.
    for (size_t n : {1400, 0, 13, 14, 200, 1}) {
        for (int32_t mode : {254, 253}) {
            HubFrame message = Message(FRAME_CMD_CAMERA_LIST, std::string(n, static_cast<char>('a' + n % 26)));
            ASSERT_TRUE(message.encode(mode, FrameKeys{kSessionKey, {}}, out));
            EXPECT_EQ(out, message.encode(mode, FrameKeys{kSessionKey, {}})) << "mode " << mode << " payload " << n;
        }
    }
    EXPECT_FALSE(Message(FRAME_CMD_USER_LOGIN, "{}").encode(254, FrameKeys{"twenty-byte-key-....", {}}, out));
    EXPECT_EQ(out, "");
    out = "stale";
    EXPECT_FALSE(Message(FRAME_CMD_USER_LOGIN, "{}").encode(255, FrameKeys{kSessionKey, "not a key"}, out));
    EXPECT_EQ(out, "");
}

class RsaFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<sectest::TempDir>();
        ASSERT_TRUE(generateKey(s_dir->file("private.pem"), s_dir->file("public.pem")));
        s_private = sectest::readFile(s_dir->file("private.pem"));
        s_public = sectest::readFile(s_dir->file("public.pem"));
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static std::unique_ptr<sectest::TempDir> s_dir;
    static std::string s_private, s_public;
};
std::unique_ptr<sectest::TempDir> RsaFrame::s_dir;
std::string RsaFrame::s_private, RsaFrame::s_public;

TEST_F(RsaFrame, TwoHundredByteMessageFillsTwoBlocks) {
    // 182 + 18 = 200 bytes need two 128-byte RSA blocks: 128 in the first, 72 in the second, then
    // 256 - 200 = 56 bytes of zero fill.
    HubFrame message = Message(FRAME_CMD_USER_LOGIN, std::string(182, 'a'));
    std::string inner = message.innerMessage();
    ASSERT_EQ(inner.size(), 200u);

    std::string frame = message.encode(255, FrameKeys{{}, s_public});
    ASSERT_EQ(frame.size(), 256u + kFrameOverheadBytes);
    EXPECT_EQ(frame.substr(0, 2), bytes({0xFF, 0xFF}));
    EXPECT_EQ(bodyLengthOf(frame), 256u);
    EXPECT_EQ(xorOf(frame), 0);

    // The server gets the message back with the zero fill, and reads the length from the head.
    std::string plain = DecodeRSAData(s_private, frame.substr(6, 256), kRsaBlockBytes);
    EXPECT_EQ(plain, inner + std::string(56, '\0'));
}

TEST_F(RsaFrame, ReaderRefusesToDecipherRsa) {
    std::string frame = Message(FRAME_CMD_USER_LOGIN, "{}").encode(255, FrameKeys{{}, s_public});
    // The session key passed in works for AES, so the empty result comes from the mark and not
    // from a missing key.
    EXPECT_EQ(decipherFrameBody(FRAME_ENCRYPT_RSA, std::string_view(frame).substr(6, 128), kSessionKey), "");
}

TEST(InnerMessage, HeadOfEighteenBytesCarriesNothing) {
    std::string inner = Message(FRAME_CMD_HEART_BEAT, "").innerMessage();
    ASSERT_EQ(inner.size(), kFrameInnerHeadBytes);
    EXPECT_FALSE(HubFrame::fromInnerMessage(inner));
    EXPECT_FALSE(HubFrame::fromInnerMessage(""));

    // The head still says length 0, yet the added byte comes back: the payload is whatever follows
    // the 18 bytes.
    auto frame = HubFrame::fromInnerMessage(inner + "!");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, "!");
}

TEST(InnerMessage, ReadsEveryFieldAndTrustsNoLength) {
    HubFrame sent = Message(FRAME_CMD_WEBRTC_SIGNAL, "{\"a\":1}", 99);
    sent.srcId = 0xA1B2C3D4;
    sent.dstId = 0x01020304;
    sent.type = FRAME_CMD_RES;
    auto read = HubFrame::fromInnerMessage(sent.innerMessage());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, sent);

    std::string lying = sent.innerMessage();
    // Bytes 14 to 17 hold the big-endian length, so this changes its low byte from 7 to 2.
    lying[17] = 2;  // says two payload bytes, seven follow
    EXPECT_EQ(HubFrame::fromInnerMessage(lying)->payload, "{\"a\":1}");
}

// AES bodies whose deciphered tail is not PKCS#7: a stale key, or padding forged under the right key.
struct PaddingCase {
    const char* name;
    std::string tail;  // the last bytes of the deciphered block
    friend void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }
};
class AesPadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(AesPadding, UnsoundPaddingDeciphersToNothing) {
    std::string plain = Message(FRAME_CMD_FACTORY_DEFAULT, "{}").innerMessage();  // 20 bytes
    // Message and tail must come to exactly 32 bytes: a 4-byte tail stretches the 20 bytes to 28,
    // while the 16-byte tail cuts them to 16.
    plain.resize(32 - GetParam().tail.size(), 'p');
    plain += GetParam().tail;
    // Passing false leaves the padding step out, so the forged tail stays at the very end of two
    // whole blocks.
    std::string body = EncodeAES(kSessionKey, plain, false);
    ASSERT_EQ(body.size(), 32u);
    EXPECT_EQ(decipherFrameBody(FRAME_ENCRYPT_AES, body, kSessionKey), "");
}

// PKCS#7 repeats the pad length, 1 to 16, in every pad byte. 0x00 names no length and 0x11 is 17;
// 05 03 asks for three 03 bytes; 04 03 04 04 has one wrong byte among four; the last case asks for
// sixteen 0x10 bytes and has 0x0f as the eighth.
INSTANTIATE_TEST_SUITE_P(Tails, AesPadding,
                         ::testing::Values(PaddingCase{"ZeroLength", bytes({0x00})},
                                           PaddingCase{"AboveABlock", bytes({0x11})},
                                           PaddingCase{"LastByteAlone", bytes({0x05, 0x03})},
                                           PaddingCase{"OneByteDiffers", bytes({0x04, 0x03, 0x04, 0x04})},
                                           PaddingCase{"FullBlockWithAHole",
                                                       std::string(7, '\x10') + '\x0f' + std::string(8, '\x10')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AesPadding, StaleKeyDeciphersToNothing) {
    std::string frame = Encode(FRAME_CMD_FACTORY_DEFAULT, "{}", 254);
    std::string_view body = std::string_view(frame).substr(6, bodyLengthOf(frame));
    // A wrong key gives noise, which the padding check has to reject. Noise can end in 0x01 by
    // chance, about once in 256, so a different key or payload could fail this line.
    EXPECT_EQ(decipherFrameBody(FRAME_ENCRYPT_AES, body, kStaleKey), "");
    EXPECT_EQ(decipherFrameBody(FRAME_ENCRYPT_AES, body, "short"), "");
    EXPECT_EQ(decipherFrameBody(FRAME_ENCRYPT_AES, body.substr(0, 15), kSessionKey), "");
    EXPECT_NE(decipherFrameBody(FRAME_ENCRYPT_AES, body, kSessionKey), "");
}

TEST(AesPadding, WholeBlockOfPaddingIsRemoved) {
    std::string inner = Message(FRAME_CMD_CAMERA_LIST, std::string(14, 'x')).innerMessage();  // 32 bytes
    std::string body = EncodeAES(kSessionKey, inner, true);
    ASSERT_EQ(body.size(), 48u);
    EXPECT_EQ(decipherFrameBody(FRAME_ENCRYPT_AES, body, kSessionKey), inner);
    // A part block after the last whole one is ignored, as the peers expect.
    EXPECT_EQ(decipherFrameBody(FRAME_ENCRYPT_AES, body + "tail", kSessionKey), inner);
}

TEST(FrameSequence, CountsFromZeroAndWrapsToOne) {
    FrameSequence sequence;
    EXPECT_EQ(sequence.next(), 0u);
    EXPECT_EQ(sequence.next(), 1u);
    EXPECT_EQ(sequence.next(), 2u);

    // The constructor argument is the first number handed out. 0 comes once, at the start of a
    // fresh sequence; the wrap goes to 1.
    FrameSequence late(FrameSequence::kFrameSeqWrap - 1);
    EXPECT_EQ(late.next(), 99999999u);
    EXPECT_EQ(late.next(), 100000000u);
    EXPECT_EQ(late.next(), 1u);
    EXPECT_EQ(late.next(), 2u);
}

TEST(FrameSequence, ThreadsNeverShareANumber) {
    constexpr int kThreads = 4, kEach = 5000;
    // Starts 10000 below the wrap and takes 20000 numbers: 10001 up to and including the wrap,
    // then 1 to 9999. The wrap therefore happens while the threads compete.
    FrameSequence sequence(FrameSequence::kFrameSeqWrap - kThreads * kEach / 2);
    // Sized before the threads start, so the references they hold stay valid; each thread fills
    // its own vector and needs no lock.
    std::vector<std::vector<uint32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (auto& mine : taken)
        threads.emplace_back([&sequence, &mine] {
            for (int i = 0; i < kEach; ++i) mine.push_back(sequence.next());
        });
    for (auto& t : threads) t.join();

    std::set<uint32_t> all;
    for (const auto& mine : taken) all.insert(mine.begin(), mine.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_FALSE(all.count(0));
    EXPECT_EQ(*all.rbegin(), FrameSequence::kFrameSeqWrap);
}

}  // namespace
