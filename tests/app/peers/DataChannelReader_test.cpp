// The frames a viewer sends on its data channel, from bytes: reassembly and the envelope, the
// commands the reader answers itself, the access token, and what it hands to the dispatcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/peers/DataChannelReader.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/HubFrame.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Md5.h"
#include "core/foundation/PelText.h"
#include "core/security/AesCipher.h"
#include "tests/app/peers/PeerFixture.h"

namespace {

// Feeds raw data-channel bytes to a real PeerManager, which passes them to a DataChannelReader,
// and checks where each frame ends up. Frame and the small helpers after it build sound and
// damaged byte strings. ReaderTest wires the reader's ports to one ReaderRecord: tests set its
// switches before sending and read its lists afterwards, while answers are decoded from the
// recorded SendData calls. The tests move from reassembly to the commands answered by the reader,
// the access token, signalling, size limits and finally page sessions, which may do nothing before
// an access check.
const std::string kCameraKey = "0123456789abcdef";  // the fixture's camera key
constexpr uint32_t kViewer = 7;
// The largest 32-bit value, 2^32 - 1. Local pages share this address, so it cannot tell one page
// from another; inside the hub a page session has a viewer id of its own.
constexpr uint32_t kPage = 4294967295u;
constexpr uint8_t kPlayback = 0x56;  // a viewer's request the reader hands on untouched

// One frame as a viewer writes it.
struct Frame {
    HubFrame inner;
    // 253 is 0xFD, the plain mark that headOf writes as well; aes() changes it to 254, which is
    // 0xFE.
    int32_t enc = 253;

    static Frame make(uint8_t cmd, uint8_t type, std::string payload, uint32_t seq = 1, uint32_t from = kViewer) {
        Frame frame;
        frame.inner.seq = seq;
        frame.inner.srcId = from;
        frame.inner.dstId = kHubAddrId;
        frame.inner.cmd = cmd;
        frame.inner.type = type;
        frame.inner.payload = std::move(payload);
        return frame;
    }
    // A playback request numbered `seq`: handed on as it is, so the queue shows the order.
    static Frame handedOn(uint32_t seq) { return make(kPlayback, FRAME_CMD_REQ, "{\"n\":1}", seq); }
    static Frame control(const std::string& json, uint32_t seq = 1) {
        return make(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, json, seq);
    }
    Frame& aes() {
        enc = 254;
        return *this;
    }
    // Passing another key gives a frame that is sound outside but whose AES body cannot be read
    // with the camera's key.
    std::string bytes(const std::string& key = kCameraKey) const {
        FrameKeys keys;
        keys.aesKey = key;
        return inner.encode(enc, keys);
    }
};

// A frame's bytes with the mark changed and the check byte made right again.
std::string withMark(std::string bytes, uint8_t mark) {
    // The mark is the second byte of the envelope, after 0xFF.
    bytes[1] = static_cast<char>(mark);
    // The check byte is the last one and covers everything before it. Without the new value the
    // frame would be refused for its check byte and the mark would go untested.
    bytes.back() = static_cast<char>(frameCheckByte(std::string_view(bytes).substr(0, bytes.size() - 1)));
    return bytes;
}
std::string badCheckByte(std::string bytes) {
    // An XOR with a value other than zero changes the byte in every case, so the result can never
    // be right by chance.
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    return bytes;
}
// An envelope head announcing `length` body bytes.
std::string headOf(uint32_t length) {
    // Two mark bytes and a four-byte length in network order, six bytes in all and no body.
    return std::string("\xFF\xFD", 2) + uint32ToNetworkString(length);
}
// A plain frame whose body is `bodyBytes` long (18 bytes of head and the payload).
std::string frameWithBody(size_t bodyBytes, uint32_t seq) {
    Frame frame = Frame::handedOn(seq);
    // bodyBytes must be at least kFrameInnerHeadBytes, or the subtraction wraps around. Exactly
    // that size gives an empty payload.
    frame.inner.payload.assign(bodyBytes - kFrameInnerHeadBytes, 'p');
    return frame.bytes();
}

// The auth key a pass phrase opens: its bytes decipher under md5(phrase) to 32 characters and
// their MD5.
std::string authKeyOpenedBy(const std::string& phrase) {
    // These 32 characters and the 32 hex digits of their MD5 make 64 bytes to encipher. The digest
    // is what lets a phrase be recognised as the right one after deciphering.
    const std::string first = "a-proof-of-thirty-two-characters";
    return KZBUtils::aToHexString(EncodeAES(md5(phrase), first + md5(first), true));
}
const std::string kPhrase = "correct horse battery staple";
// This and kToken are computed at start-up from the constant before them; the three must stay in
// this order in this file.
const std::string kAuthKey = authKeyOpenedBy(kPhrase);
// The token is the digest of the key's bytes, not of its hex text.
const std::string kToken = md5(KZBUtils::HexStringtoString(kAuthKey));

// What the reader did beside answering, recorded.
struct ReaderRecord {
    std::vector<NetworkRecData> queued;
    std::vector<int> talkStatus;
    std::vector<std::string> talk;
    std::vector<int> usage;
    std::vector<std::string> reports;
    bool armed = false;
    bool linked = true;
    // Makes pushFrame return false, which is how the reader learns that the dispatcher takes no
    // more.
    bool queueFull = false;
    // By default the key that kPhrase opens and kToken belongs to, so a test only sets it to take
    // access away.
    std::string authKey = kAuthKey;

    std::vector<uint32_t> queuedSeqs() const {
        std::vector<uint32_t> out;
        for (const auto& frame : queued) out.push_back(frame.seq);
        return out;
    }
};

// A manager whose sessions' data goes to a reader of the test's own.
class ReaderTest : public PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        PeerManager::Ports p = ports();
        p.onSessionData = [this](const std::shared_ptr<PeerConn>& session, const std::string& bytes) {
            // The reader is looked up at the time of the call, because it is created after the
            // manager it refers to. No data may arrive before SetUp has ended.
            reader->read(*session, bytes);
        };
        manager = std::make_unique<PeerManager>(p);
        DataChannelReader::Ports r;
        r.cameraKey = [] { return kCameraKey; };
        // This port and the next two read the record whenever they are called, so a test can
        // change the key, the armed state or the link after SetUp.
        r.authKey = [this] { return seen.authKey; };
        r.isArmed = [this] { return seen.armed; };
        r.linked = [this] { return seen.linked; };
        r.pushFrame = [this](NetworkRecData frame) {
            if (seen.queueFull) return false;
            seen.queued.push_back(std::move(frame));
            return true;
        };
        r.setTalkStatus = [this](int status) { seen.talkStatus.push_back(status); };
        // The chunk is only a view, so its bytes are copied into a string of the record's own.
        r.pushTalkAudio = [this](std::string_view chunk) { seen.talk.emplace_back(chunk); };
        r.usageEvent = [this](int event) { seen.usage.push_back(event); };
        r.report = [this](const std::string& text) { seen.reports.push_back(text); };
        reader = std::make_unique<DataChannelReader>(*manager, r);
    }
    void TearDown() override {
        // The manager goes first: its callback uses the reader, which must therefore outlive it.
        manager.reset();
        reader.reset();
        PeerTest::TearDown();
    }

    // A ready session of the page on websocket `socket` under `key`, naming `cameraId`.
    std::shared_ptr<PeerConn> page(const std::string& key, unsigned long long socket, uint32_t cameraId = 0) {
        // A page is known by its websocket number and has no cloud address, hence the 0 at the
        // end. viewer() does the reverse, with socket 0 and the address given twice.
        manager->onWebRTCEvent(message("ASK_ANSWER", key, "", kPage,
                                       [&](MYJson::Value& m) {
                                           m["desc"] = "o";
                                           // The member is left out altogether for 0, so such a
                                           // page names no camera.
                                           if (cameraId != 0) m["camera_id"] = cameraId;
                                       }),
                               socket, 0);
        auto session = madeSession(key);
        // Plays the network layer's ready callback. A missing session is returned as null for the
        // caller's ASSERT_TRUE, since a helper with a result cannot use ASSERT itself.
        if (session) ::onReady(peerOf(*session));
        return session;
    }
    // A ready session of `addrId` under `key`.
    std::shared_ptr<PeerConn> viewer(const std::string& key, uint32_t addrId) {
        manager->onWebRTCEvent(message("ASK_ANSWER", key, "", addrId, withDesc("o")), 0, addrId);
        auto session = madeSession(key);
        if (session) ::onReady(peerOf(*session));
        return session;
    }
    // One data-channel message from `session`, through the network layer's callback.
    void send(PeerConn& session, const std::string& bytes) {
        ::onData(peerOf(session), bytes.data(), static_cast<int>(bytes.size()));
    }
    size_t buffered(PeerConn& session) { return session.recvBuffer.pending(); }
    // The frames that went out on `session`'s data channel.
    std::vector<HubFrame> answersOn(PeerConn& session) {
        // Joins everything sent on this session since the test began and splits it afresh, so a
        // second call returns the earlier answers again and counts are totals.
        std::vector<HubFrame> out;
        std::string stream;
        for (const auto& call : record.callsNamed("SendData"))
            if (call.handle == handleOf(session)) stream += call.text;
        FrameSplitter splitter;
        for (HubFrame& frame : splitter.feed(stream, kCameraKey).frames) out.push_back(std::move(frame));
        return out;
    }
    std::pair<uint32_t, bool> subscriptions(PeerConn& session) {
        // The subscriptions belong to state guarded by the manager's lock, so both are read under
        // a single hold of it.
        PeerManager::Lock lock(*manager);
        // A camera id of 0 means that no video is watched.
        return {session.videoCameraId(), session.snapshotOn()};
    }

    ReaderRecord seen;
    std::unique_ptr<DataChannelReader> reader;
};

// ---- Reassembly and the envelope, from byte fixtures ----

struct StreamCase {
    std::string name;
    std::vector<std::string> messages;
    // Running totals, not frames per message. There must be one entry for each message, because
    // the test indexes this list by message number.
    std::vector<size_t> queuedAfterEach;  // frames handed on after each message
    std::vector<uint32_t> seqs;           // their sequence numbers at the end, in order
    size_t buffered;                      // bytes kept at the end
    size_t reports = 0;                   // lines to the cloud service
    friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<StreamCase> streamCases() {
    const std::string one = Frame::handedOn(1).bytes(), two = Frame::handedOn(2).bytes(),
                      three = Frame::handedOn(3).bytes();
    const std::string aes = Frame::handedOn(4).aes().bytes();
    // A body of just the 18 head bytes, with no payload behind it.
    const std::string shortBody = frameWithBody(kFrameInnerHeadBytes, 9);
    const std::string lone(1, '\xFE');
    // Two kinds of damage are told apart. A fault in the envelope, such as a zero first byte, a
    // wrong check byte, a refused mark or stray text, drops the rest of the message, as the next
    // frame's start is no longer known. A fault inside a well-formed envelope, a body too short or
    // under another key, skips that frame alone. The awaited length keeps 7 bytes: six of head and
    // the x.
    return {
        {"FrameSplitInThree_HandledWhenItsLastByteArrives",
         {one.substr(0, 3), one.substr(3, 20), one.substr(23)}, {0, 0, 1}, {1}, 0},
        {"TwoFramesAndAPartial_BothHandledInOrder_ThePartialKept",
         {one + two + three.substr(0, 10)}, {2}, {1, 2}, 10},
        {"ThePartialCompletedByTheNextMessage", {one + three.substr(0, 10), three.substr(10) + two}, {1, 3},
         {1, 3, 2}, 0},
        {"LoneHeartBeatByte_Skipped_BufferStaysEmpty", {lone}, {0}, {}, 0},
        {"HeartBeatBytesBetweenFrames_Skipped", {lone + one + lone + lone + two}, {2}, {1, 2}, 0},
        {"FirstByteZero_MessageDropped", {std::string(1, '\0') + one, two}, {0, 1}, {2}, 0},
        {"BadCheckByte_RestOfTheMessageDropped_NextMessageRead", {badCheckByte(one) + two, three}, {0, 1}, {3}, 0},
        {"MarkRsa_Refused_RestDropped", {withMark(one, 0xFF) + two + three.substr(0, 5)}, {0}, {}, 0},
        {"EighteenByteBody_SkippedAlone", {shortBody + two}, {1}, {2}, 0},
        {"AesBody_DecipheredWithTheCameraKey", {aes}, {1}, {4}, 0},
        {"AesBodyUnderAnotherKey_Skipped", {Frame::handedOn(5).aes().bytes("fedcba9876543210") + two}, {1}, {2}, 0},
        {"GarbageAfterAFrame_DropsTheRest", {one + "xyz" + two}, {1}, {1}, 0},
        {"LengthOfExactly32MiB_Awaited", {headOf(DataChannelReader::kMaxBody) + "x"}, {0}, {}, 7},
        {"LengthOneAbove32MiB_RefusedWithTheReport", {headOf(DataChannelReader::kMaxBody + 1) + "x", one}, {0, 1},
         {1}, 0, 1},
    };
}

class ReaderStream : public ReaderTest, public ::testing::WithParamInterface<StreamCase> {};

// Every frame expected here comes from handedOn, so payload and command are the same for plain and
// AES frames, and only the sequence numbers tell them apart.
TEST_P(ReaderStream, FramesHandedOnAndBytesKept) {
    const StreamCase& c = GetParam();
    auto session = viewer("A", kViewer);
    ASSERT_TRUE(session);
    for (size_t i = 0; i < c.messages.size(); ++i) {
        send(*session, c.messages[i]);
        EXPECT_EQ(seen.queued.size(), c.queuedAfterEach[i]) << "after message " << i;
    }
    EXPECT_EQ(seen.queuedSeqs(), c.seqs);
    EXPECT_EQ(buffered(*session), c.buffered);
    // The expected list is the same report repeated c.reports times, so for most cases it is
    // empty.
    EXPECT_EQ(seen.reports, std::vector<std::string>(c.reports, DataChannelReader::kTooLongReport));
    for (const auto& frame : seen.queued) {
        EXPECT_EQ(frame.cmd, kPlayback);
        EXPECT_EQ(frame.payload, "{\"n\":1}");
        EXPECT_EQ(frame.origin, FrameOrigin::DataChannel);
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, ReaderStream, ::testing::ValuesIn(streamCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ReaderTest, StreamCutAtEveryOffset_GivesTheSameFrames) {
    auto session = viewer("A", kViewer);
    ASSERT_TRUE(session);
    // Mixes a plain frame, an AES frame, a lone heart-beat byte and another plain frame, so the
    // cuts fall in heads, bodies, check bytes and around the single byte.
    const std::string stream = Frame::handedOn(1).bytes() + Frame::handedOn(2).aes().bytes() + std::string(1, '\xFE') +
                               Frame::handedOn(3).bytes();
    // One session serves all rounds. Each must leave the buffer empty, or its remains would spoil
    // the next cut.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        seen.queued.clear();
        send(*session, stream.substr(0, cut));
        send(*session, stream.substr(cut));
        EXPECT_EQ(seen.queuedSeqs(), (std::vector<uint32_t>{1, 2, 3})) << "cut at " << cut;
        EXPECT_EQ(buffered(*session), 0u);
    }
}

TEST_F(ReaderTest, FrameOfTheLargestLength_InSmallMessages_IsHandedOnWhole) {
    auto session = viewer("A", kViewer);
    ASSERT_TRUE(session);
    // Only sound (the media a viewer sends) may be that long.
    Frame sound = Frame::make(FRAME_CMD_PLAYER_SOUND, FRAME_CMD_RES, "", 8);
    // The limit counts the inner head too, so the payload is that much shorter and the body comes
    // to exactly kMaxBody.
    sound.inner.payload.assign(DataChannelReader::kMaxBody - kFrameInnerHeadBytes, 'p');
    const std::string big = sound.bytes();
    // With 32 MiB in pieces of 256 KiB this takes 128 full messages and a short last one for the
    // envelope's extra bytes; substr stops at the end by itself.
    for (size_t at = 0; at < big.size(); at += 256 * 1024) send(*session, big.substr(at, 256 * 1024));
    ASSERT_EQ(seen.queued.size(), 1u);
    EXPECT_EQ(seen.queued[0].seq, 8u);
    EXPECT_EQ(seen.queued[0].cmd, FRAME_CMD_PLAYER_SOUND);
    // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both huge strings on a failure.
    EXPECT_TRUE(seen.queued[0].payload == std::string(DataChannelReader::kMaxBody - kFrameInnerHeadBytes, 'p'));
    EXPECT_TRUE(seen.reports.empty());
    EXPECT_EQ(buffered(*session), 0u);
    // The room made for it is not kept for the session's short frames.
    EXPECT_LE(session->recvBuffer.held(), FrameSplitter::kMaxFrameBody);
}

// A viewer names another viewer's address id as its sender, hoping to stop that viewer's
// streams: what it hands on and what it is answered carry its own session's address.
TEST_F(ReaderTest, ForgedSenderId_IsReplacedByTheSessionsOwnAddress) {
    auto forger = viewer("A", kViewer);
    auto victim = viewer("B", 9);
    ASSERT_TRUE(forger && victim);
    // Both frames claim sender 9. The first shows the address on a frame handed on, the second
    // shows where an answer goes.
    send(*forger, Frame::make(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_REQ, "{\"command\":3}", 1, 9).bytes() +
                      Frame::make(FRAME_CMD_HEART_BEAT, FRAME_CMD_REQ, "{}", 2, 9).bytes());
    // One frame only: the heart beat is answered by the reader and does not reach the queue.
    ASSERT_EQ(seen.queued.size(), 1u);
    EXPECT_EQ(seen.queued[0].srcId, kViewer);
    EXPECT_EQ(answersOn(*forger).size(), 1u);
    EXPECT_TRUE(answersOn(*victim).empty());
}

// ---- The commands the reader answers itself ----

TEST_F(ReaderTest, HeartBeat_AnsweredOnEverySessionOfTheViewer_NotHandedOn) {
    // Answers go to an address, not to a session: both sessions of viewer 7 get one, although only
    // the first sent the heart beat.
    auto first = viewer("A", kViewer);
    auto second = viewer("B", kViewer);
    auto other = viewer("C", 8);
    ASSERT_TRUE(first && second && other);
    send(*first, Frame::make(FRAME_CMD_HEART_BEAT, FRAME_CMD_REQ, "{}").bytes());
    for (PeerConn* session : {first.get(), second.get()}) {
        auto answers = answersOn(*session);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].cmd, FRAME_CMD_HEART_BEAT);
        EXPECT_EQ(answers[0].type, FRAME_CMD_RES);
        EXPECT_EQ(answers[0].dstId, kViewer);
        EXPECT_EQ(answers[0].payload, "{}");
    }
    EXPECT_TRUE(answersOn(*other).empty());
    EXPECT_TRUE(seen.queued.empty());
}

TEST_F(ReaderTest, HeartBeatFromTheLocalPage_AnsweredOnItsOwnSessionOnly) {
    // Socket 9 puts the second session on the same page, socket 10 on another. Neither may see the
    // answer, although all of them use the address kPage.
    for (unsigned long long otherSocket : {9ull, 10ull}) {
        SCOPED_TRACE(otherSocket == 9 ? "the same page" : "another page");
        // Makes the session keys differ between rounds, giving P9 and Q9, then P10 and Q10.
        const std::string round = std::to_string(otherSocket);
        auto first = page("P" + round, 9);
        auto other = page("Q" + round, otherSocket);
        ASSERT_TRUE(first && other);
        send(*first, Frame::make(FRAME_CMD_HEART_BEAT, FRAME_CMD_REQ, "{}", 1, kPage).bytes());
        const auto answers = answersOn(*first);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].dstId, kPage) << "the page knows itself as 4294967295";
        EXPECT_TRUE(answersOn(*other).empty());
        // Ends this round's sessions by socket, so that the second round starts without them.
        manager->endPageSessions(9);
        manager->endPageSessions(10);
    }
}

// Command and type pairs the reader does not answer go to the dispatcher; 0x5A RES nowhere.
struct PassCase {
    std::string name;
    uint8_t cmd;
    uint8_t type;
    bool queued;
    friend void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderPassOn : public ReaderTest, public ::testing::WithParamInterface<PassCase> {};

// The type counts as well as the command: a heart-beat answer is handed on, while a heart-beat
// request is answered by the reader. Drops are silent, so no case here may produce an answer.
TEST_P(ReaderPassOn, HandedOnOrDropped) {
    const PassCase& c = GetParam();
    auto session = viewer("A", kViewer);
    ASSERT_TRUE(session);
    send(*session, Frame::make(c.cmd, c.type, "{\"x\":1}", 5).bytes());
    ASSERT_EQ(seen.queued.size(), c.queued ? 1u : 0u);
    if (c.queued) {
        EXPECT_EQ(seen.queued[0].cmd, c.cmd);
        EXPECT_EQ(seen.queued[0].type, c.type);
        EXPECT_EQ(seen.queued[0].seq, 5u);
        EXPECT_EQ(seen.queued[0].payload, "{\"x\":1}");
    }
    EXPECT_TRUE(answersOn(*session).empty());
    EXPECT_TRUE(seen.talkStatus.empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, ReaderPassOn,
                         ::testing::Values(PassCase{"HeartBeatAnswer", FRAME_CMD_HEART_BEAT, FRAME_CMD_RES, true},
                                           PassCase{"SoundAnswer", FRAME_CMD_PLAYER_SOUND, FRAME_CMD_RES, true},
                                           PassCase{"PlayerControlAnswer", FRAME_CMD_PLAYER_CAMERA_CONTROLLER,
                                                    FRAME_CMD_RES, true},
                                           PassCase{"CameraChannelRequest", FRAME_CMD_CREATE_CAMERA_CHANNEL,
                                                    FRAME_CMD_REQ, true},
                                           PassCase{"CameraChannelAnswer_Dropped", FRAME_CMD_CREATE_CAMERA_CHANNEL,
                                                    FRAME_CMD_RES, false},
                                           PassCase{"FactoryDefault_NotAViewers_Dropped", FRAME_CMD_FACTORY_DEFAULT,
                                                    FRAME_CMD_REQ, false},
                                           PassCase{"CameraEdit_NotAViewers_Dropped", 0x22, FRAME_CMD_REQ, false},
                                           PassCase{"ZWave_NotAViewers_Dropped", 0x91, FRAME_CMD_REQ, false}),
                         [](const auto& info) { return info.param.name; });

// Talk-back audio: the first byte starts or ends it; nothing at all while armed.
struct TalkCase {
    std::string name;
    // Built with an explicit length where needed, since a plain literal would end at a zero first
    // byte.
    std::string payload;
    bool armed;
    std::vector<int> status;
    std::vector<std::string> queued;
    friend void PrintTo(const TalkCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderTalk : public ReaderTest, public ::testing::WithParamInterface<TalkCase> {};

// Sound requests never reach the dispatcher's queue, whatever their first byte; only the talk
// ports may see them.
TEST_P(ReaderTalk, StatusAndSpeakerQueue) {
    const TalkCase& c = GetParam();
    seen.armed = c.armed;
    auto session = viewer("A", kViewer);
    ASSERT_TRUE(session);
    send(*session, Frame::make(FRAME_CMD_PLAYER_SOUND, FRAME_CMD_REQ, c.payload).bytes());
    EXPECT_EQ(seen.talkStatus, c.status);
    EXPECT_EQ(seen.talk, c.queued);
    EXPECT_TRUE(seen.queued.empty());
}

// The bytes 01 p c m give status 1 and queue pcm without the leading byte. A first byte of 0 or 7
// gives status 2 and queues nothing. While armed, even the status is left alone.
INSTANTIATE_TEST_SUITE_P(
    Sound, ReaderTalk,
    ::testing::Values(TalkCase{"FirstByteOne_Talks_RestQueued", std::string("\x01pcm", 4), false, {1}, {"pcm"}},
                      TalkCase{"FirstByteZero_Ends_NothingQueued", std::string("\0pcm", 4), false, {2}, {}},
                      TalkCase{"OtherFirstByte_Ends", "\x07", false, {2}, {}},
                      TalkCase{"WhileArmed_Nothing", std::string("\x01pcm", 4), true, {}, {}}),
    [](const auto& info) { return info.param.name; });

// ---- Player control and the access token ----

TEST_F(ReaderTest, PlayRequest_GoesToTheDispatcherWithoutAToken_EvenUnlinked) {
    // Neither a link nor an auth key is there, so the request can only pass if playing asks for
    // neither.
    seen.linked = false;
    seen.authKey.clear();
    auto session = viewer("A", kViewer);
    ASSERT_TRUE(session);
    send(*session, Frame::control("{\"command\":2,\"cameraId\":3}", 4).bytes());
    ASSERT_EQ(seen.queued.size(), 1u);
    EXPECT_EQ(seen.queued[0].cmd, FRAME_CMD_PLAYER_CAMERA_CONTROLLER);
    EXPECT_EQ(seen.queued[0].seq, 4u);
    EXPECT_EQ(seen.usage, std::vector<int>{DataChannelReader::kUsagePlayerControl});
    EXPECT_TRUE(answersOn(*session).empty());
}

TEST_F(ReaderTest, PayloadThatIsNotJson_ReadsAsCommandZero_AndIsHandedOn) {
    auto session = viewer("A", kViewer);
    ASSERT_TRUE(session);
    // The second payload is valid JSON but an array. It must not be taken for the subscription
    // command 11, which would need a token.
    send(*session, Frame::control("not json").bytes() + Frame::control("[11]", 2).bytes());
    EXPECT_EQ(seen.queuedSeqs(), (std::vector<uint32_t>{1, 2}));
}

// Subscriptions after a granted access, and the answer's members.
struct GrantCase {
    std::string name;
    int command;
    std::string token;
    std::pair<uint32_t, bool> before;  // video camera, snapshots
    std::pair<uint32_t, bool> after;
    // True only where the request carried the pass phrase: the answer then hands out the token to
    // use from there on.
    bool withAccessToken;
    friend void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderGrant : public ReaderTest, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(ReaderGrant, SubscriptionChanged_AnsweredWithStatusOne) {
    const GrantCase& c = GetParam();
    auto session = viewer("A", kViewer);
    // A second session of the same address gets the answer too, but it is the sender's
    // subscriptions that are compared.
    auto sameViewer = viewer("B", kViewer);
    ASSERT_TRUE(session && sameViewer);
    // Sets the starting subscriptions under the manager's lock; the 0 is returned only because
    // locked needs a result.
    locked<int>([&] {
        session->watchCamera(c.before.first);
        session->watchSnapshots(c.before.second);
        return 0;
    });
    MYJson::Value request(MYJson::objectValue);
    request["command"] = c.command;
    // Sent with every command, so the cases also show which commands leave the camera id unused.
    request["cameraId"] = 3;
    request["token"] = c.token;
    // The playback frame behind the request shows that a granted access lets the rest of the
    // message be read. It is also the only one queued, since the request itself is not handed on.
    send(*session, Frame::control(jsonToString(request)).bytes() + Frame::handedOn(2).bytes());

    EXPECT_EQ(subscriptions(*session), c.after);
    EXPECT_EQ(seen.queuedSeqs(), std::vector<uint32_t>{2});
    EXPECT_EQ(seen.usage, std::vector<int>{DataChannelReader::kUsageSubscription});
    for (PeerConn* to : {session.get(), sameViewer.get()}) {
        auto answers = answersOn(*to);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].cmd, FRAME_CMD_PLAYER_CAMERA_CONTROLLER);
        EXPECT_EQ(answers[0].type, FRAME_CMD_RES);
        MYJson::Value answer = jsonFromString(answers[0].payload);
        EXPECT_EQ(JsonRead::readInt(answer, "status"), 1);
        // The answer repeats the request's members but blanks the token, so neither token nor pass
        // phrase is sent back.
        EXPECT_EQ(JsonRead::readString(answer, "token"), "******");
        EXPECT_EQ(JsonRead::readInt(answer, "command"), c.command);
        EXPECT_EQ(JsonRead::readInt(answer, "cameraId"), 3);
        EXPECT_EQ(JsonRead::readString(answer, "access_token"), c.withAccessToken ? kToken : "");
        // readString gives an empty string for a missing member as well, so its absence needs a
        // check of its own.
        EXPECT_EQ(JsonRead::hasMember(answer, "access_token"), c.withAccessToken);
    }
}

// Command 11 watches camera 3 and turns snapshots off. 13 stops video and keeps snapshots, so {5,
// true} becomes {0, true}. 21 stops video and turns snapshots on, and 23 ends both. 12 passes the
// access check but leaves {5, true} as it was.
INSTANTIATE_TEST_SUITE_P(
    Access, ReaderGrant,
    ::testing::Values(GrantCase{"Video_WithTheToken", 11, kToken, {0, true}, {3, false}, false},
                      GrantCase{"Video_WithThePassPhrase_TokenInTheAnswer", 11, kPhrase, {0, false}, {3, false}, true},
                      GrantCase{"NoVideo", 13, kToken, {5, true}, {0, true}, false},
                      GrantCase{"Snapshots", 21, kToken, {5, false}, {0, true}, false},
                      GrantCase{"Neither", 23, kToken, {5, true}, {0, false}, false},
                      GrantCase{"UnknownCommand_ChangesNothing", 12, kToken, {5, true}, {5, true}, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReaderTest, WrongToken_AnsweredWithStatusMinusOne_SubscriptionsCleared_RestDropped) {
    auto session = viewer("A", kViewer);
    ASSERT_TRUE(session);
    locked<int>([&] {
        session->watchCamera(5);
        session->watchSnapshots(true);
        return 0;
    });
    // Behind the refused request come a whole frame and the first 9 bytes of another. Both must
    // go, so nothing is queued and no partial frame stays in the buffer.
    send(*session, Frame::control("{\"command\":11,\"cameraId\":3,\"token\":\"guess\"}").bytes() +
                       Frame::handedOn(2).bytes() + Frame::handedOn(3).bytes().substr(0, 9));
    EXPECT_EQ(subscriptions(*session), (std::pair<uint32_t, bool>{0, false}));
    EXPECT_TRUE(seen.queued.empty());
    EXPECT_EQ(buffered(*session), 0u);
    // Usage is counted for granted requests only.
    EXPECT_TRUE(seen.usage.empty());
    auto answers = answersOn(*session);
    ASSERT_EQ(answers.size(), 1u);
    MYJson::Value answer = jsonFromString(answers[0].payload);
    EXPECT_EQ(JsonRead::readInt(answer, "status"), -1);
    EXPECT_EQ(JsonRead::readString(answer, "token"), "******");
    EXPECT_FALSE(JsonRead::hasMember(answer, "access_token"));

    // The channel goes on: the next message is read.
    send(*session, Frame::handedOn(4).bytes());
    EXPECT_EQ(seen.queuedSeqs(), std::vector<uint32_t>{4});
}

// Subscription requests refused: unlinked, silently; without an auth key, as a wrong token
// (the MD5 of nothing would otherwise be a token anyone can compute).
struct RefusalCase {
    std::string name;
    bool linked;
    std::string authKey;
    std::string token;
    bool answered;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderRefusal : public ReaderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ReaderRefusal, SubscriptionRequestRefused_RestDropped) {
    const RefusalCase& c = GetParam();
    seen.linked = c.linked;
    seen.authKey = c.authKey;
    auto session = viewer("A", kViewer);
    ASSERT_TRUE(session);
    // Command 21 would turn snapshots on if it were granted, so {0, false} below shows the refusal
    // took effect.
    send(*session, Frame::control("{\"command\":21,\"token\":\"" + c.token + "\"}").bytes() +
                       Frame::handedOn(2).bytes());
    EXPECT_EQ(subscriptions(*session), (std::pair<uint32_t, bool>{0, false}));
    EXPECT_TRUE(seen.queued.empty());
    auto answers = answersOn(*session);
    ASSERT_EQ(answers.size(), c.answered ? 1u : 0u);
    if (c.answered) {
        EXPECT_EQ(JsonRead::readInt(jsonFromString(answers[0].payload), "status"), -1);
    }
}

// The unlinked case carries the right key and token, so the missing link alone causes the refusal.
// The other case is linked and sends the MD5 of an empty string, which must not match an empty
// key.
INSTANTIATE_TEST_SUITE_P(Access, ReaderRefusal,
                         ::testing::Values(RefusalCase{"Unlinked_NoAnswer", false, kAuthKey, kToken, false},
                                           RefusalCase{"NoAuthKey_DigestOfNothing", true, "", md5(std::string()),
                                                       true}),
                         [](const auto& info) { return info.param.name; });

TEST(AccessToken, IsTheDigestOfTheAuthKeysBytes_AndThePhraseOpensOnlyItsKey) {
    // The hex text 00ff stands for two bytes; the explicit length keeps the zero byte from ending
    // the string.
    EXPECT_EQ(DataChannelReader::accessToken("00ff"), md5(std::string("\x00\xff", 2)));
    // No key gives no token at all, rather than the digest of an empty string.
    EXPECT_EQ(DataChannelReader::accessToken(""), "");
    EXPECT_TRUE(DataChannelReader::phraseOpens(kPhrase, kAuthKey));
    EXPECT_FALSE(DataChannelReader::phraseOpens("another phrase", kAuthKey));
    // The phrase is right but the key was made with another one, so the deciphered text and its
    // digest do not agree.
    EXPECT_FALSE(DataChannelReader::phraseOpens(kPhrase, authKeyOpenedBy("another phrase")));
    EXPECT_FALSE(DataChannelReader::phraseOpens(kPhrase, ""));
}

// ---- Signalling on the data channel: only about the session itself ----

struct ChannelSignalCase {
    std::string name;
    std::string payload;       // the 0x58 request; "A" is the sender's own session, "B" another's
    // The command repeated in the answer; a payload that is not JSON reads as 0.
    int answeredCommand;
    int status;
    std::vector<std::string> keysAfter;
    friend void PrintTo(const ChannelSignalCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderSignal : public ReaderTest, public ::testing::WithParamInterface<ChannelSignalCase> {};

TEST_P(ReaderSignal, AnsweredAtOnce_NothingHandedOn) {
    const ChannelSignalCase& c = GetParam();
    auto own = viewer("A", kViewer);
    auto other = viewer("B", 9);
    ASSERT_TRUE(own && other);
    // The session is closed by one of the cases, yet it must still be answered. The shared pointer
    // keeps the session object usable for answersOn after the manager has let it go.
    send(*own, Frame::make(FRAME_CMD_WEBRTC_SIGNAL, FRAME_CMD_REQ, c.payload).bytes());
    EXPECT_TRUE(seen.queued.empty()) << "the device commands are the cloud's alone";
    auto answers = answersOn(*own);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].cmd, FRAME_CMD_WEBRTC_SIGNAL);
    EXPECT_EQ(answers[0].type, FRAME_CMD_RES);
    const MYJson::Value answer = jsonFromString(answers[0].payload);
    EXPECT_EQ(JsonRead::readInt(answer, "command"), c.answeredCommand);
    EXPECT_EQ(JsonRead::readInt(answer, "status"), c.status);
    auto keys = manager->keys();
    // Sorted so that the comparison does not depend on the order in which the manager lists its
    // sessions.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.keysAfter);
}

// Only a CLOSE naming the sender's own session is taken: A disappears and B stays. Device
// commands, a CLOSE for B and an offer for a new session C get status -1 and leave both sessions
// in place.
INSTANTIATE_TEST_SUITE_P(
    Channel, ReaderSignal,
    ::testing::Values(
        ChannelSignalCase{"CardFormat7_Refused", R"({"command":7})", 7, -1, {"A", "B"}},
        ChannelSignalCase{"Reboot11_Refused", R"({"command":11})", 11, -1, {"A", "B"}},
        ChannelSignalCase{"Reboot3_Refused", R"({"command":3})", 3, -1, {"A", "B"}},
        ChannelSignalCase{"Wifi1_Refused", R"({"command":1,"wifissid":"a","wifipassword":"b"})", 1, -1, {"A", "B"}},
        ChannelSignalCase{"SoftReboot8_Refused", R"({"command":8})", 8, -1, {"A", "B"}},
        ChannelSignalCase{"NotJson_Refused", "reboot", 0, -1, {"A", "B"}},
        ChannelSignalCase{"CloseOfItsOwnSession_Taken", R"({"command":13,"action":"CLOSE","src":"A"})", 13, 1,
                          {"B"}},
        ChannelSignalCase{"CloseOfAnotherSession_Refused", R"({"command":13,"action":"CLOSE","src":"B"})", 13, -1,
                          {"A", "B"}},
        ChannelSignalCase{"NewSession_Refused",
                          R"({"command":13,"action":"ASK_ANSWER","src":"C","dest":"","desc":"o"})", 13, -1,
                          {"A", "B"}}),
    [](const auto& info) { return info.param.name; });

// ---- Limits: what a viewer sends cannot grow the hub ----

TEST_F(ReaderTest, CommandBodyBeyondItsLimit_EndsTheSession) {
    // Two separate causes end a session: a body over the limit, and a queue that takes no more.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "the queue is full" : "a long body");
        seen.queueFull = full;
        const std::string key = full ? "F" : "L";
        auto session = viewer(key, kViewer);
        ASSERT_TRUE(session);
        Frame frame = Frame::handedOn(1);
        // The body stays short in the other round, so there the full queue is the only cause.
        if (!full) frame.inner.payload.assign(DataChannelReader::kMaxCommandBody + 1, 'p');
        send(*session, frame.bytes());
        EXPECT_TRUE(seen.queued.empty());
        EXPECT_FALSE(manager->session(key)) << "the session ended";
    }
    // At the limit the frame is handed on.
    seen.queueFull = false;
    auto session = viewer("M", kViewer);
    ASSERT_TRUE(session);
    Frame frame = Frame::handedOn(2);
    // This limit is on the payload alone, without the inner head, unlike kMaxBody.
    frame.inner.payload.assign(DataChannelReader::kMaxCommandBody, 'p');
    send(*session, frame.bytes());
    EXPECT_EQ(seen.queuedSeqs(), std::vector<uint32_t>{2});
    EXPECT_TRUE(manager->session("M"));
}

// ---- Page sessions: their own viewer ids, and nothing before the access check ----

TEST_F(ReaderTest, PageSession_NoVideoNoStreamNoClip_UntilTheAccessCheck) {
    auto session = page("P", 9, 3);
    ASSERT_TRUE(session);
    const uint32_t viewerId = locked<uint32_t>([&] { return session->remoteAddrId; });
    EXPECT_TRUE(PeerManager::isPageViewerId(viewerId));
    const std::string sample = "h264";
    auto samplesOn = [&] {
        size_t n = 0;
        // The comparison yields 0 or 1, so this counts the samples sent to this session since the
        // test began.
        for (const auto& call : record.callsNamed("SendVideoSample")) n += call.handle == handleOf(*session);
        return n;
    };
    // A sample of camera 3, the one the page named when its session was set up; the 4 is the
    // length of the sample text.
    manager->sendVideoSample(reinterpret_cast<const uint8_t*>(sample.data()), 4, 66, true, 3);
    EXPECT_EQ(samplesOn(), 0u) << "the named camera stays silent";

    send(*session, Frame::control("{\"command\":1,\"cameraId\":3}", 1).bytes());
    send(*session, Frame::make(kPlayback, FRAME_CMD_REQ, "{\"command\":1,\"fileName\":\"x\"}", 2).bytes());
    // JSON that is not an object reads as command 0 and is refused the same way.
    send(*session, Frame::control("[5]", 3).bytes() + Frame::make(kPlayback, FRAME_CMD_REQ, "7", 4).bytes());
    EXPECT_TRUE(seen.queued.empty());
    auto answers = answersOn(*session);
    // Four frames went out but only three are answered: the last two shared a message, and
    // refusing the first dropped the second.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].cmd, FRAME_CMD_PLAYER_CAMERA_CONTROLLER);
    EXPECT_EQ(answers[1].cmd, kPlayback);
    EXPECT_EQ(answers[2].cmd, FRAME_CMD_PLAYER_CAMERA_CONTROLLER) << "a refusal drops the rest of its message";
    for (const HubFrame& answer : answers) {
        EXPECT_EQ(JsonRead::readInt(jsonFromString(answer.payload), "status"), -1);
        // The answer is addressed to the id the page knows itself by, not to the viewer id the hub
        // gave it.
        EXPECT_EQ(answer.dstId, kPage);
    }

    // The check passed (a command that changes no subscription): the page's camera plays.
    send(*session, Frame::control("{\"command\":12,\"token\":\"" + kToken + "\"}", 3).bytes());
    manager->sendVideoSample(reinterpret_cast<const uint8_t*>(sample.data()), 4, 66, true, 3);
    // The total is 1, so the sample before the check was not kept and sent later. The camera named
    // at the start plays without a new request.
    EXPECT_EQ(samplesOn(), 1u);
    // The same kinds of request as before, again without a token: the session remembers that its
    // check was passed.
    send(*session, Frame::control("{\"command\":1,\"cameraId\":3}", 4).bytes() +
                       Frame::make(kPlayback, FRAME_CMD_REQ, "{}", 5).bytes());
    EXPECT_EQ(seen.queuedSeqs(), (std::vector<uint32_t>{4, 5}));
    for (const auto& frame : seen.queued) EXPECT_EQ(frame.srcId, viewerId) << "the page's own viewer id";
}

}  // namespace
