#include "core/cloudlink/FrameSplitter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/security/AesCipher.h"
#include "tests/core/cloudlink/FrameFixture.h"

namespace {

using namespace frametest;
using Faults = std::vector<FrameFault>;

// n bytes counting up from 0x20, wrapping below 0x7f.
std::string sectestBytes(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(0x20 + i % 0x5f);
    return bytes;
}

std::vector<std::string> payloadsOf(const FrameSplit& split) {
    std::vector<std::string> payloads;
    for (const auto& frame : split.frames) payloads.push_back(frame.payload);
    return payloads;
}

// One stream: everything that came out of the chunks fed so far.
class Splitter : public ::testing::Test {
protected:
    FrameSplit& Feed(const std::string& chunk) {
        FrameSplit split = m_splitter.feed(chunk, kSessionKey);
        for (auto& frame : split.frames) m_seen.frames.push_back(std::move(frame));
        m_seen.faults.insert(m_seen.faults.end(), split.faults.begin(), split.faults.end());
        m_seen.heartBeats += split.heartBeats;
        return m_seen;
    }
    std::vector<std::string> Payloads() const { return payloadsOf(m_seen); }

    FrameSplitter m_splitter;
    FrameSplit m_seen;
};

TEST_F(Splitter, LoneHeartBeatSignsAreSkipped) {
    Feed(bytes({0xFE, 0xFE, 0xFE}) + Encode(FRAME_CMD_CAMERA_LIST, "{\"a\":1}").str());
    EXPECT_EQ(Payloads(), std::vector<std::string>{"{\"a\":1}"});
    EXPECT_EQ(m_seen.heartBeats, 3u);
    EXPECT_TRUE(m_seen.faults.empty());

    Feed(bytes({0xFE, 0xFE}));
    EXPECT_EQ(m_splitter.pending(), 0u);
    EXPECT_EQ(m_seen.frames.size(), 1u);
}

TEST_F(Splitter, DecodesEveryFieldOfPlainAndAesFrames) {
    HubFrame sent = Message(FRAME_CMD_WEBRTC_SIGNAL, "{\"sdp\":\"v=0\"}", 42);
    sent.srcId = 0x11223344;
    sent.type = FRAME_CMD_RES;
    Feed(sent.encode(254, FrameKeys{kSessionKey, {}}) + sent.encode(253, {}));
    ASSERT_EQ(m_seen.frames.size(), 2u);
    EXPECT_EQ(m_seen.frames[0], sent);
    EXPECT_EQ(m_seen.frames[1], sent);
}

TEST_F(Splitter, AnyMarkButAesAndRsaIsPlain) {
    Feed(Encode(FRAME_CMD_CAMERA_LIST, "{}").SetByte(1, 0x00).FixChecksum());
    EXPECT_EQ(Payloads(), std::vector<std::string>{"{}"});
}

TEST_F(Splitter, LoneStartByteIsHeldUntilTheRestArrives) {
    std::string frame = Encode(FRAME_CMD_CAMERA_LIST, "{}");
    Feed(frame.substr(0, 1));
    EXPECT_EQ(m_splitter.pending(), 1u);
    Feed(frame.substr(1, 10));
    Feed(frame.substr(11));
    EXPECT_EQ(Payloads(), std::vector<std::string>{"{}"});
    EXPECT_EQ(m_splitter.pending(), 0u);
}

TEST_F(Splitter, ResetForgetsThePartialFrame) {
    std::string frame = Encode(FRAME_CMD_CAMERA_LIST, "{}");
    Feed(frame.substr(0, 9));
    m_splitter.reset();
    Feed(frame.substr(9));  // the tail alone starts with no frame start
    EXPECT_EQ(m_seen.faults, Faults{FrameFault::BadStart});
    Feed(frame);
    EXPECT_EQ(Payloads(), std::vector<std::string>{"{}"});
}

// An AES frame, a heart-beat sign, a plain frame and another AES frame come out the same
// wherever the stream is cut: at every offset into two pieces, and into three at every
// pair of offsets for a seventh of the first cuts (every 13th second cut for the rest).
TEST(SplitterCuts, EveryCutGivesTheSameFrames) {
    std::string stream = Encode(FRAME_CMD_CAMERA_LIST, "{\"list\":[1,2,3]}", 254).str() + bytes({0xFE}) +
                         Encode(FRAME_CMD_HEART_BEAT, "{}").str() + Encode(FRAME_CMD_ZWAVE_EVENT, "z", 254).str();
    const std::vector<std::string> expected = {"{\"list\":[1,2,3]}", "{}", "z"};

    for (size_t a = 0; a <= stream.size(); ++a) {
        for (size_t b = a; b <= stream.size(); b += (a % 7 == 0 ? 1 : 13)) {
            FrameSplitter splitter;
            std::vector<std::string> got;
            Faults faults;
            for (auto piece : {stream.substr(0, a), stream.substr(a, b - a), stream.substr(b)}) {
                FrameSplit split = splitter.feed(piece, kSessionKey);
                for (auto& p : payloadsOf(split)) got.push_back(p);
                faults.insert(faults.end(), split.faults.begin(), split.faults.end());
            }
            ASSERT_EQ(got, expected) << "cut at " << a << " and " << b;
            ASSERT_TRUE(faults.empty()) << "cut at " << a << " and " << b;
            ASSERT_EQ(splitter.pending(), 0u);
        }
    }
}

// Reads into one kept split give what a new split per read gives: frames of every mark
// and of payloads longer and shorter than the ones before, heart-beat signs, skipped and
// dropped frames, with some payloads moved out between reads as the cloud link does.
TEST(SplitterCuts, KeptSplitGivesWhatANewSplitPerReadGives) {
    std::string stream;
    for (size_t n : {1400, 3, 700, 1, 1400, 64, 2000, 17})
        stream += Encode(FRAME_CMD_CAMERA_LIST, sectestBytes(n), n % 2 ? 253 : 254).str() + bytes({0xFE});
    stream += Encode(FRAME_CMD_CAMERA_LIST, "stale", 254).SetByte(20, 0x55).FixChecksum().str();  // skipped
    stream += Encode(FRAME_CMD_CAMERA_LIST, "after").str();
    stream += Encode(FRAME_CMD_CAMERA_LIST, "bad check byte").SetByte(8, 1).str();  // drops the rest of the read
    stream += Encode(FRAME_CMD_CAMERA_LIST, "next read").str();

    for (size_t readBytes : {size_t{97}, size_t{1500}, size_t{4096}}) {
        SCOPED_TRACE(testing::Message() << readBytes << "-byte reads");
        FrameSplitter fresh, kept;
        FrameSplit split;
        for (size_t pos = 0, read = 0; pos < stream.size(); pos += readBytes, ++read) {
            std::string_view chunk = std::string_view(stream).substr(pos, readBytes);
            FrameSplit expected = fresh.feed(chunk, kSessionKey);
            kept.feed(chunk, kSessionKey, split);
            ASSERT_EQ(split.frames, expected.frames) << "read " << read;
            ASSERT_EQ(split.faults, expected.faults) << "read " << read;
            ASSERT_EQ(split.heartBeats, expected.heartBeats) << "read " << read;
            if (read % 2 == 0)
                for (HubFrame& frame : split.frames) std::string taken = std::move(frame.payload);
        }
    }
}

// A plain frame longer than 64 KiB is read in two pieces, its heads apart from the rest: it
// comes out the same, fields and all, wherever the stream is cut, the head included.
TEST(SplitterCuts, LongPlainFrameComesOutWholeWhereverCut) {
    const std::string longPayload = sectestBytes(100000);
    HubFrame sent = Message(FRAME_CMD_CAMERA_LIST, longPayload, 0x01020304);
    sent.srcId = 0x0A0B0C0D;
    const std::string before = Encode(FRAME_CMD_CAMERA_LIST, "before", 254).str();
    const std::string longFrame = sent.encode(253, {});
    const std::string stream = before + longFrame + Encode(FRAME_CMD_CAMERA_LIST, "after").str();
    const std::vector<std::string> expected = {"before", longPayload, "after"};

    std::vector<size_t> cuts;
    for (size_t at : {0, 1, 2, 5, 6, 7, 8, 23, 24, 25, 512, 70000})
        cuts.push_back(before.size() + at);
    for (size_t back : {2, 1, 0}) cuts.push_back(before.size() + longFrame.size() - back);
    for (size_t a : cuts) {
        for (size_t b : cuts) {
            if (b < a) continue;
            FrameSplitter splitter(2 * FrameSplitter::kMaxFrameBody);
            FrameSplit all;
            for (auto piece : {stream.substr(0, a), stream.substr(a, b - a), stream.substr(b)}) {
                FrameSplit split = splitter.feed(piece, kSessionKey);
                for (auto& frame : split.frames) all.frames.push_back(std::move(frame));
                all.faults.insert(all.faults.end(), split.faults.begin(), split.faults.end());
                ASSERT_LT(splitter.pending(), longFrame.size()) << a << "/" << b;
            }
            ASSERT_EQ(payloadsOf(all), expected) << "cut at " << a << " and " << b;
            ASSERT_TRUE(all.faults.empty()) << "cut at " << a << " and " << b;
            EXPECT_EQ(all.frames[1].seq, 0x01020304u);
            EXPECT_EQ(all.frames[1].srcId, 0x0A0B0C0Du);
            EXPECT_EQ(splitter.pending(), 0u);
            EXPECT_LE(splitter.held(), 64u * 1024);
        }
    }
}

// A damaged long plain frame is a loss of framing like any other, wherever the damage lies
// (the heads are checked apart from the rest) and however it arrived.
TEST(SplitterCuts, DamagedLongPlainFrameLosesFraming) {
    const std::string longFrame = Encode(FRAME_CMD_CAMERA_LIST, sectestBytes(100000)).str();
    for (size_t damaged : {size_t{1}, size_t{10}, size_t{23}, size_t{24}, size_t{50000}, longFrame.size() - 1}) {
        std::string bad = longFrame;
        bad[damaged] ^= 0x40;
        for (size_t messageBytes : {size_t{512}, bad.size()}) {
            SCOPED_TRACE(testing::Message() << "byte " << damaged << " in " << messageBytes << "-byte messages");
            FrameSplitter splitter(2 * FrameSplitter::kMaxFrameBody);
            const std::string& stream = bad;
            FrameSplit all;
            for (size_t at = 0; at < stream.size(); at += messageBytes) {
                FrameSplit split = splitter.feed(stream.substr(at, messageBytes), kSessionKey);
                for (auto& frame : split.frames) all.frames.push_back(std::move(frame));
                all.faults.insert(all.faults.end(), split.faults.begin(), split.faults.end());
            }
            EXPECT_EQ(all.faults, Faults{FrameFault::BadCheckByte});
            EXPECT_TRUE(all.frames.empty());
            EXPECT_EQ(payloadsOf(splitter.feed(Encode(FRAME_CMD_CAMERA_LIST, "next").str(), kSessionKey)),
                      std::vector<std::string>{"next"});
        }
    }
}

// A frame of several MiB, as a data channel allows, read in 64 KiB messages: its room is
// asked for in large pages, and none of it is kept once the frame is out.
TEST(SplitterCuts, FrameOfSeveralMebibytes) {
    const std::string payload = sectestBytes(5 * 1024 * 1024);
    const std::string stream = Encode(FRAME_CMD_CAMERA_LIST, payload).str() + Encode(FRAME_CMD_CAMERA_LIST, "after").str();
    FrameSplitter splitter(8 * 1024 * 1024);
    FrameSplit all;
    for (size_t at = 0; at < stream.size(); at += 64 * 1024) {
        FrameSplit split = splitter.feed(stream.substr(at, 64 * 1024), kSessionKey);
        for (auto& frame : split.frames) all.frames.push_back(std::move(frame));
        ASSERT_TRUE(split.faults.empty());
    }
    ASSERT_EQ(all.frames.size(), 2u);
    EXPECT_TRUE(all.frames[0].payload == payload);
    EXPECT_EQ(all.frames[1].payload, "after");
    EXPECT_LE(splitter.held(), 64u * 1024);
}

TEST(SplitterCuts, ByteByByte) {
    std::string stream = Encode(FRAME_CMD_CAMERA_LIST, "one", 254).str() + Encode(FRAME_CMD_CAMERA_LIST, "two").str();
    FrameSplitter splitter;
    std::vector<std::string> got;
    for (char c : stream)
        for (auto& p : payloadsOf(splitter.feed(std::string(1, c), kSessionKey))) got.push_back(p);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
}

// The body-length limit: frames of exactly the limit pass, one byte more is a loss of framing.
class BodyLimit : public ::testing::Test {
protected:
    static std::string PlainBodyOf(uint32_t bodyLength) { return InnerOf(bodyLength).str(); }
};

TEST_F(BodyLimit, CloudLinkAcceptsOneMebibyte) {
    FrameSplitter splitter;
    EXPECT_EQ(splitter.maxBody(), 1048576u);
    FrameSplit split = splitter.feed(PlainBodyOf(1048576), kSessionKey);
    ASSERT_EQ(split.frames.size(), 1u);
    EXPECT_EQ(split.frames[0].payload.size(), 1048576u - 18);
    EXPECT_TRUE(split.faults.empty());
}

TEST_F(BodyLimit, OneByteMoreLosesFramingBeforeTheBodyArrives) {
    FrameSplitter splitter;
    std::string frame = PlainBodyOf(1048577);
    FrameSplit split = splitter.feed(frame.substr(0, 7), kSessionKey);
    EXPECT_EQ(split.faults, Faults{FrameFault::BodyTooLong});
    EXPECT_EQ(splitter.pending(), 0u);
    // The body that follows is not a frame start.
    EXPECT_EQ(splitter.feed(frame.substr(7), kSessionKey).faults, Faults{FrameFault::BadStart});
}

TEST_F(BodyLimit, DataChannelsChooseTheirOwn) {
    FrameSplitter splitter(64);
    EXPECT_EQ(splitter.feed(PlainBodyOf(64), kSessionKey).frames.size(), 1u);
    EXPECT_EQ(splitter.feed(PlainBodyOf(65), kSessionKey).faults, Faults{FrameFault::BodyTooLong});
    // A length field far beyond any limit is refused from the head alone.
    EXPECT_EQ(splitter.feed(bytes({0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}), kSessionKey).faults,
              Faults{FrameFault::BodyTooLong});
}

// Room made to read a frame longer than the cloud's limit, as a data channel allows, is given
// back once it is read, whole or cut, sound or not: none is kept to decipher in, nor its payload
// for the next read.
TEST_F(BodyLimit, LongFramesLeaveNoRoomBehind) {
    const std::string payload(FrameSplitter::kMaxFrameBody + 1000, 'a');
    std::string sound = Encode(FRAME_CMD_CAMERA_LIST, payload, 254);
    std::string stale = Message(FRAME_CMD_CAMERA_LIST, payload).encode(254, FrameKeys{kStaleKey, {}});
    for (const std::string& frame : {sound, stale}) {
        for (size_t cut : {size_t{0}, size_t{1000}}) {
            FrameSplitter splitter(2 * FrameSplitter::kMaxFrameBody);
            FrameSplit split;
            splitter.feed(std::string_view(frame).substr(0, cut), kSessionKey, split);
            splitter.feed(frame.substr(cut) + Encode(FRAME_CMD_CAMERA_LIST, "short", 254).str(), kSessionKey, split);
            EXPECT_EQ(split.frames.size() + split.faults.size(), 2u);
            EXPECT_LE(splitter.held(), 64u * 1024) << "cut at " << cut;
            splitter.feed(Encode(FRAME_CMD_CAMERA_LIST, "next", 254).str(), kSessionKey, split);
            EXPECT_EQ(payloadsOf(split), std::vector<std::string>{"next"});
            EXPECT_LE(split.frames[0].payload.capacity(), 64u * 1024);
        }
    }
}

// A damaged frame and the fault it must give.
struct BadFrame {
    const char* name;
    std::function<std::string()> bytes;
    FrameFault fault;
    friend void PrintTo(const BadFrame& c, std::ostream* os) { *os << c.name; }
};
auto caseName = [](const auto& info) { return std::string(info.param.name); };

std::string FlipCheckByte(const std::string& frame) {
    std::string flipped = frame;
    flipped.back() ^= 1;
    return flipped;
}

// Faults that drop the rest of the chunk: frames before them come out, nothing after.
class LossOfFraming : public ::testing::TestWithParam<BadFrame> {};

TEST_P(LossOfFraming, DropsTheRestAndWaitsForAFrameStart) {
    FrameSplitter splitter;
    std::string good = Encode(FRAME_CMD_CAMERA_LIST, "before");
    std::string after = Encode(FRAME_CMD_CAMERA_LIST, "after");
    FrameSplit split = splitter.feed(good + GetParam().bytes() + after, kSessionKey);
    EXPECT_EQ(payloadsOf(split), std::vector<std::string>{"before"});
    EXPECT_EQ(split.faults, Faults{GetParam().fault});
    EXPECT_TRUE(isLossOfFraming(GetParam().fault));
    EXPECT_EQ(splitter.pending(), 0u);

    // A piece starting in the middle of a frame is dropped whole; the next frame start is read.
    EXPECT_EQ(splitter.feed(after.substr(3), kSessionKey).faults, Faults{FrameFault::BadStart});
    EXPECT_EQ(payloadsOf(splitter.feed(after, kSessionKey)), std::vector<std::string>{"after"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LossOfFraming,
    ::testing::Values(
        BadFrame{"BadCheckByte", [] { return Encode(FRAME_CMD_CAMERA_LIST, "x").SetByte(8, 0x55).str(); },
                 FrameFault::BadCheckByte},
        BadFrame{"CheckByteItself",
                 [] {
                     std::string f = Encode(FRAME_CMD_CAMERA_LIST, "x");
                     return WireFrame(f).SetByte(f.size() - 1, f.back() ^ 1).str();
                 },
                 FrameFault::BadCheckByte},
        // The check byte decides before what the body would have skipped the frame for.
        BadFrame{"BadCheckByteOnAStaleKeyFrame",
                 [] { return FlipCheckByte(Message(FRAME_CMD_CAMERA_LIST, "x").encode(254, FrameKeys{kStaleKey, {}})); },
                 FrameFault::BadCheckByte},
        BadFrame{"BadCheckByteOnAShortAesFrame", [] { return FlipCheckByte(InnerOf(18, FRAME_ENCRYPT_AES)); },
                 FrameFault::BadCheckByte},
        BadFrame{"BadCheckByteOnAnRsaFrame",
                 [] { return FlipCheckByte(Encode(FRAME_CMD_CAMERA_LIST, "x").SetByte(1, 0xFF).FixChecksum()); },
                 FrameFault::BadCheckByte},
        BadFrame{"RsaMark", [] { return Encode(FRAME_CMD_CAMERA_LIST, "x").SetByte(1, 0xFF).FixChecksum().str(); },
                 FrameFault::RsaRefused},
        BadFrame{"StrayByte", [] { return std::string("\x7B"); }, FrameFault::BadStart},
        BadFrame{"TooLong",
                 [] { return Encode(FRAME_CMD_CAMERA_LIST, "x").SetWord(2, 1048577).FixChecksum().str(); },
                 FrameFault::BodyTooLong}),
    caseName);

TEST_F(Splitter, ChunkThatStartsNoFrameIsDroppedWhole) {
    Feed("{\"garbage\":1}" + Encode(FRAME_CMD_CAMERA_LIST, "x").str());
    EXPECT_TRUE(m_seen.frames.empty());
    EXPECT_EQ(m_seen.faults, Faults{FrameFault::BadStart});
    EXPECT_EQ(m_splitter.pending(), 0u);
}

// Skipped frames: reading goes on with the next frame in the same chunk.
class SkippedFrame : public ::testing::TestWithParam<BadFrame> {};

TEST_P(SkippedFrame, ReadingGoesOnWithTheNext) {
    FrameSplitter splitter;
    FrameSplit split = splitter.feed(GetParam().bytes() + Encode(FRAME_CMD_CAMERA_LIST, "next").str(), kSessionKey);
    EXPECT_EQ(payloadsOf(split), std::vector<std::string>{"next"});
    EXPECT_EQ(split.faults, Faults{GetParam().fault});
    EXPECT_FALSE(isLossOfFraming(GetParam().fault));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SkippedFrame,
    ::testing::Values(
        BadFrame{"PlainHeadOnly", [] { return InnerOf(18).str(); }, FrameFault::TooShort},
        BadFrame{"PlainHeadCutShort", [] { return InnerOf(5).str(); }, FrameFault::TooShort},
        BadFrame{"EmptyBody", [] { return Wrap(FRAME_ENCRYPT_NONE, "").str(); }, FrameFault::TooShort},
        BadFrame{"AesHeadOnly", [] { return InnerOf(18, FRAME_ENCRYPT_AES).str(); }, FrameFault::TooShort},
        BadFrame{"AesUnderAStaleKey",
                 [] {
                     return WireFrame(Message(FRAME_CMD_FACTORY_DEFAULT, "{}").encode(254, FrameKeys{kStaleKey, {}}))
                         .str();
                 },
                 FrameFault::Undecipherable},
        BadFrame{"AesBadPadding",
                 [] {
                     std::string inner = Message(FRAME_CMD_FACTORY_DEFAULT, "{}").innerMessage();
                     inner.resize(31, ' ');
                     return Wrap(FRAME_ENCRYPT_AES, EncodeAES(kSessionKey, inner + "\x07", false)).str();
                 },
                 FrameFault::Undecipherable},
        BadFrame{"AesPartBlock", [] { return Wrap(FRAME_ENCRYPT_AES, "fifteen bytes..").str(); },
                 FrameFault::Undecipherable}),
    caseName);

// AES bodies of every length around the blocks that hold the inner head: the frame comes
// back whole, from one chunk and cut in the body, and a last block that is not PKCS#7
// (padding forged, or a stale key) skips it.
TEST(SplitterAes, EveryBodyLengthComesBackAndChecksItsPadding) {
    for (size_t payload = 1; payload <= 70; ++payload) {
        SCOPED_TRACE(testing::Message() << payload << "-byte payload");
        HubFrame sent = Message(FRAME_CMD_CAMERA_LIST, sectestBytes(payload));
        std::string frame = sent.encode(254, FrameKeys{kSessionKey, {}});
        for (size_t cut : {size_t{0}, size_t{9}, frame.size() - 2}) {
            FrameSplitter splitter;
            FrameSplit first = splitter.feed(std::string_view(frame).substr(0, cut), kSessionKey);
            FrameSplit second = splitter.feed(std::string_view(frame).substr(cut), kSessionKey);
            EXPECT_TRUE(first.frames.empty()) << "cut at " << cut;
            ASSERT_EQ(second.frames.size(), 1u) << "cut at " << cut;
            EXPECT_EQ(second.frames[0], sent) << "cut at " << cut;
        }

        std::string inner = sent.innerMessage();
        inner.resize((inner.size() + 15) / 16 * 16, 'p');  // whole blocks ending in 'p', no padding
        FrameSplitter splitter;
        FrameSplit split = splitter.feed(Wrap(FRAME_ENCRYPT_AES, EncodeAES(kSessionKey, inner, false)).str() +
                                             sent.encode(254, FrameKeys{kStaleKey, {}}),
                                         kSessionKey);
        EXPECT_TRUE(split.frames.empty());
        EXPECT_EQ(split.faults, (Faults{FrameFault::Undecipherable, FrameFault::Undecipherable}));
    }
}

// A part block after the last whole one is ignored, as the peers expect, in short and long bodies.
TEST(SplitterAes, PartBlockAfterTheLastIsIgnored) {
    for (size_t payload : {1, 13, 14, 40}) {
        SCOPED_TRACE(payload);
        HubFrame sent = Message(FRAME_CMD_CAMERA_LIST, std::string(payload, 'z'));
        std::string body = EncodeAES(kSessionKey, sent.innerMessage(), true) + "tail";
        FrameSplitter splitter;
        FrameSplit split = splitter.feed(Wrap(FRAME_ENCRYPT_AES, body).str(), kSessionKey);
        ASSERT_EQ(split.frames.size(), 1u);
        EXPECT_EQ(split.frames[0], sent);
    }
}

// A frame completed from a later chunk is read before the rest of that chunk; when it loses
// framing, the rest of the chunk goes with it.
TEST(SplitterCuts, FrameCompletedFromTheNextChunkDecidesForItsRest) {
    std::string bad = Encode(FRAME_CMD_CAMERA_LIST, "bad", 254).SetByte(20, 0x55);
    std::string good = Encode(FRAME_CMD_CAMERA_LIST, "good", 254);
    FrameSplitter splitter;
    EXPECT_TRUE(splitter.feed(bad.substr(0, 12), kSessionKey).faults.empty());
    FrameSplit split = splitter.feed(bad.substr(12) + good, kSessionKey);
    EXPECT_TRUE(split.frames.empty());
    EXPECT_EQ(split.faults, Faults{FrameFault::BadCheckByte});
    EXPECT_EQ(splitter.pending(), 0u);

    splitter.feed(good.substr(0, 3), kSessionKey);
    split = splitter.feed(good.substr(3) + good + good.substr(0, 5), kSessionKey);
    EXPECT_EQ(payloadsOf(split), (std::vector<std::string>{"good", "good"}));
    EXPECT_EQ(splitter.pending(), 5u);
}

TEST_F(Splitter, NineteenByteMessageCarriesOneByte) {
    Feed(InnerOf(19));
    Feed(InnerOf(19, FRAME_ENCRYPT_AES));
    EXPECT_EQ(Payloads(), (std::vector<std::string>{"x", "x"}));
}

TEST_F(Splitter, PayloadLengthFieldIsNotTrusted) {
    Feed(Encode(FRAME_CMD_CAMERA_LIST, "{\"cameras\":[]}").SetWord(6 + 14, 3).FixChecksum());
    Feed(Encode(FRAME_CMD_CAMERA_LIST, "{}").SetWord(6 + 14, 0xFFFFFFFF).FixChecksum());
    EXPECT_EQ(Payloads(), (std::vector<std::string>{"{\"cameras\":[]}", "{}"}));
}

TEST_F(Splitter, SequenceNumbersPassUnchecked) {
    for (uint32_t seq : {99999999u, 100000000u, 1u, 0u})
        Feed(Message(FRAME_CMD_CAMERA_LIST, "{}", seq).encode(254, FrameKeys{kSessionKey, {}}));
    std::vector<uint32_t> seqs;
    for (const auto& frame : m_seen.frames) seqs.push_back(frame.seq);
    EXPECT_EQ(seqs, (std::vector<uint32_t>{99999999u, 100000000u, 1u, 0u}));
}

}  // namespace
