/*
 * Drives the server that plays stored clips back to viewers. A request goes in as JSON text, an
 * accepted one becomes a session in a list, and each update call is one sending tick of 0.03 s
 * that walks this list in order. What was sent is read back through messages() and compared with
 * the bytes of the clip file. Clips come from recordClip, or from writeClip where the index needs
 * chosen values. Ticks are driven by hand, so their counts are exact, except in the last test,
 * which runs the sender thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/cloudlink/LinuxNetMgr.h"
#include "core/cloudlink/P2PLink.h"
#include "core/foundation/PelText.h"
#include "tests/core/storage/PlaybackFixture.h"

namespace {

using playbacktest::Message;
using playbacktest::jsonQuoted;
using playbacktest::requestText;

// The answers are compared with these texts letter for letter, so their odd wording has to stay as
// it is.
constexpr const char* kBusy = "checkIsHaveFile(event.m_uDST) error";
constexpr const char* kNormalError = "!checkIsHaveFile(event.m_uDST) initSendFrameList error";
constexpr const char* kFastError = "fastSec > 0 initSpeedFrameList error";
constexpr const char* kHeaderError = "SendFileCommand::GET_HEADER_STATUS error";
constexpr const char* kMotionError = "GetMotionFrame error";
// The same text ends a session that played to its end and one that ran out of time; tests tell
// them apart by "playend" on the item before it.
constexpr const char* kEndNotice = "list time out error";

// Both ends are included: range(0, 10) gives eleven seconds. A from above to gives an empty list.
std::vector<unsigned> range(unsigned from, unsigned to) {
    std::vector<unsigned> out;
    for (unsigned s = from; s <= to; ++s) out.push_back(s);
    return out;
}

// ---- Requests and the session list ----

class Requests : public PlaybackOnStore {
protected:
    void SetUp() override {
        PlaybackOnStore::SetUp();
        m_clip = recordClip({0, 1, 2, 3});
    }
    // The only answer so far, which must be an error answer of the request's file.
    std::string onlyError() const {
        std::vector<Message> got = messages();
        // With no answer or several, the returned text holds the count, so the caller's comparison
        // fails and shows how many there were.
        if (got.size() != 1) return "answers: " + std::to_string(got.size());
        EXPECT_EQ(got[0].cmd, FRAME_CMD_STORAGE_PLAYBACK);
        EXPECT_EQ(got[0].command(), 2);
        EXPECT_TRUE(got[0].wellFormed);
        EXPECT_TRUE(got[0].binary.empty());
        return got[0].errorInfo();
    }
    std::string m_clip;
};

TEST_F(Requests, AnotherViewersNormalSession_RefusesNormalPlayButNotFastPlay) {
    // Without further arguments play asks for normal play from second 0. The third argument is the
    // offset and the fourth fastSec, where a value above 0 asks for key frames only.
    play(kViewerB, m_clip);
    ASSERT_EQ(m_server.sessionCount(), 1u);
    EXPECT_TRUE(messages().empty()) << "a taken request is answered by its media";

    play(kViewerA, m_clip);
    EXPECT_EQ(onlyError(), kBusy);
    EXPECT_EQ(messages()[0].dst, kViewerA);
    EXPECT_EQ(messages()[0].fileName(), m_clip);

    m_peers.clear();
    play(kViewerA, m_clip, 0, 2);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(m_server.sessionCount(), 2u);
}

TEST_F(Requests, AViewerHoldsTwoNormalSessions_TheThirdIsRefused) {
    // Two normal sessions of one viewer may stand side by side, whereas in the test above a single
    // one of another viewer was enough to refuse.
    play(kViewerA, m_clip);
    play(kViewerA, m_clip, 2);
    EXPECT_TRUE(messages().empty());
    play(kViewerA, m_clip, 1);
    EXPECT_EQ(onlyError(), kBusy);
    EXPECT_EQ(m_server.sessionCount(), 2u);
}

TEST_F(Requests, SixteenSessions_RefuseNormalPlay_KeyOnlyQueuesTo21_The22ndIsDroppedSilently) {
    // All sixteen are key-only, yet normal play is refused from this count on: the limit looks at
    // the whole list and not at the kind of session.
    for (int i = 0; i < 16; ++i) play(kViewerA + 10 + i, m_clip, 0, 1);
    ASSERT_EQ(m_server.sessionCount(), 16u);
    play(kViewerA, m_clip);
    EXPECT_EQ(onlyError(), kBusy);

    m_peers.clear();
    // Three key-only requests and two motion requests bring the list from 16 to its limit of 21.
    for (int i = 0; i < 3; ++i) play(kViewerB, m_clip, 0, 2);
    motion(kViewerB, m_clip, 2);
    motion(kViewerB, m_clip, 3);
    EXPECT_EQ(m_server.sessionCount(), 21u);
    motion(kViewerB, m_clip, 1);
    play(kViewerB, m_clip, 0, 3);
    EXPECT_EQ(m_server.sessionCount(), 21u);
    EXPECT_TRUE(messages().empty()) << "a full list drops without an answer";
}

TEST_F(Requests, StopMatchesFileAndViewer_AndStopsOnlyTheEarlierOfTwo) {
    const std::string other = recordClip({0, 1});
    play(kViewerA, m_clip, 0, 1);  // A's first session of the clip
    play(kViewerB, m_clip, 0, 1);  // another viewer, same file
    play(kViewerA, other, 0, 1);   // same viewer, another file
    play(kViewerA, m_clip, 0, 2);  // A's second session of the clip
    // The list goes from four sessions to three. One stop ends one session, so a viewer with two
    // of the same clip needs two stops.
    simple(kViewerA, 2, m_clip);
    EXPECT_EQ(m_server.sessionCount(), 3u);
    EXPECT_TRUE(m_server.checkIsHaveFrame(m_clip, kViewerA)) << "the later of A's two stays";
    EXPECT_TRUE(m_server.checkIsHaveFrame(m_clip, kViewerB));
    EXPECT_TRUE(m_server.checkIsHaveFrame(other, kViewerA));
    simple(kViewerA, 2, m_clip);
    EXPECT_FALSE(m_server.checkIsHaveFrame(m_clip, kViewerA));
    simple(kViewerA, 2, m_clip);  // none left: nothing changes, nothing answers
    EXPECT_EQ(m_server.sessionCount(), 2u);
    EXPECT_TRUE(messages().empty());

    // What the stopped sessions still held never goes out.
    drain();
    // No tick ran before the stops, so any message of this clip to this viewer would have come
    // from a session that was already stopped.
    for (const Message& m : messages()) EXPECT_FALSE(m.dst == kViewerA && m.fileName() == m_clip);
}

TEST_F(Requests, HeaderRequest_AnswersTheEarlierSessionsStoredBlock_AndTheSessionStillSendsItsOwn) {
    const std::string block = fileBytes(m_clip).substr(0, kHeaderBlockBytes);
    play(kViewerA, m_clip, 0, 1);
    // Viewer B has no session of this clip, and having the file on disk is not enough: the header
    // request is answered from a session in the list.
    simple(kViewerB, 7, m_clip);
    EXPECT_EQ(onlyError(), kHeaderError);
    EXPECT_EQ(messages()[0].dst, kViewerB);

    m_peers.clear();
    simple(kViewerA, 7, m_clip);
    std::vector<Message> got = messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].cmd, FRAME_CMD_STORAGE_PLAYBACK);
    EXPECT_EQ(got[0].command(), 5);
    EXPECT_EQ(JsonRead::readInt(got[0].head, "length"), 708);
    EXPECT_EQ(got[0].binary, block);

    m_server.update(0.03f);
    got = messages();
    ASSERT_EQ(got.size(), 2u);
    // The two header messages differ in cmd: the answer to the request goes out as
    // FRAME_CMD_STORAGE_PLAYBACK, the session's own as FRAME_CMD_STORAGE_PLAYBACK_DATA. Asking for
    // the header therefore takes nothing away from the stream.
    EXPECT_EQ(got[1].cmd, FRAME_CMD_STORAGE_PLAYBACK_DATA);
    EXPECT_EQ(got[1].command(), 5) << "the session's own header still goes out";
    EXPECT_EQ(got[1].binary, block);
}

struct IgnoredCase {
    const char* name;
    std::string payload;  // "@" stands for the clip's name
    uint8_t type = FRAME_CMD_REQ;
};
// GoogleTest looks for a PrintTo beside the type; without one it would print the bytes of the
// struct in a failure message.
void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class IgnoredRequests : public Requests, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredRequests, GetNothingAndChangeNothing) {
    std::string payload = GetParam().payload;
    if (size_t at = payload.find('@'); at != std::string::npos) payload.replace(at, 1, m_clip);
    // The session belongs to the same viewer and clip as the payload, so a payload wrongly taken
    // as a stop would bring the count to 0.
    play(kViewerA, m_clip, 0, 1);
    request(kViewerA, payload, GetParam().type);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(m_server.sessionCount(), 1u);
    EXPECT_FALSE(m_server.IsNoSendFrame());
}

// Besides unknown commands, the cases hold a 2 written as text, which must not be read as the
// number, and a correct stop that arrives with the type of an answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, IgnoredRequests,
    ::testing::Values(IgnoredCase{"Command3", R"({"command":3,"fileName":"@"})"},
                      IgnoredCase{"Command10", R"({"command":10,"fileName":"@"})"},
                      IgnoredCase{"NoCommand", R"({"fileName":"@","offset":0})"},
                      IgnoredCase{"CommandAsText", R"({"command":"2","fileName":"@"})"},
                      IgnoredCase{"CommandAsBool", R"({"command":true,"fileName":"@"})"},
                      IgnoredCase{"NotJson", "command=2&fileName=@"},
                      IgnoredCase{"JsonArray", R"([2,"@"])"},
                      IgnoredCase{"Empty", ""},
                      IgnoredCase{"StopAsAnswerType", R"({"command":2,"fileName":"@"})", FRAME_CMD_RES}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that name no clip, for each request kind that answers an error.
struct BadName {
    const char* name;
    std::string fileName;  // as a JSON fragment; "@" stands for the clip's name
    // The name expected back in the answer. It is empty where the name is too long, not a text or
    // absent.
    std::string echoed;
    std::string onDiskAs = {};  // a copy of the clip is stored under this name first
};
struct Kind {
    const char* name;
    const char* error;
};
void PrintTo(const BadName& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Kind& c, std::ostream* os) { *os << c.name; }

// Each of the nine names is tried with each of the four request kinds, 36 tests in all.
class BadNames : public Requests, public ::testing::WithParamInterface<std::tuple<BadName, Kind>> {};

TEST_P(BadNames, GetTheErrorAnswerOfTheirKind) {
    const auto& [bad, kind] = GetParam();
    auto withClip = [this](std::string text) {
        // For "./@" this gives a path that leads to the real clip on disk, so the error must come
        // from the slash and not from a file that cannot be found.
        if (size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, m_clip);
        return text;
    };
    const std::string fileName = withClip(bad.fileName);
    // With a real clip stored under the 129-byte name, only the length of the name can be the
    // reason for the refusal.
    if (!bad.onDiskAs.empty()) std::filesystem::copy_file(storagePath(m_clip), storagePath(bad.onDiskAs));
    const std::string k = kind.name;
    if (k == "Normal")
        request(kViewerA, requestText({{"command", "1"}, {"fileName", fileName}, {"fastSec", "0"}}));
    else if (k == "Fast")
        request(kViewerA, requestText({{"command", "1"}, {"fileName", fileName}, {"fastSec", "2"}}));
    else if (k == "Motion")
        request(kViewerA, requestText({{"command", "8"}, {"fileName", fileName}, {"offset", "25"},
                                       {"fastSec", "1"}}));
    else
        request(kViewerA, requestText({{"command", "7"}, {"fileName", fileName}}));
    EXPECT_EQ(onlyError(), kind.error);
    EXPECT_EQ(messages()[0].fileName(), withClip(bad.echoed));
    // The limit is on the whole JSON text of the answer. That is why 120 quotes, though under 128
    // bytes as a name, come back as an empty name.
    EXPECT_LE(messages()[0].text.size(), 255u);
    EXPECT_EQ(m_server.sessionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadNames,
    ::testing::Combine(
        ::testing::Values(BadName{"Empty", "\"\"", ""}, BadName{"HoldsSlash", "\"./@\"", "./@"},
                          BadName{"Dot", "\".\"", "."}, BadName{"DotDot", "\"..\"", ".."},
                          BadName{"Absent", "\"21_99.fm\"", "21_99.fm"},
                          BadName{"Over128Bytes", jsonQuoted(std::string(129, 'a')), "", std::string(129, 'a')},
                          // 120 quotes escape to 240 bytes: the answer could not be echoed whole.
                          BadName{"EscapesPast255", jsonQuoted(std::string(120, '"')), ""},
                          BadName{"Number", "21", ""}, BadName{"Missing", "null", ""}),
        ::testing::Values(Kind{"Normal", kNormalError}, Kind{"Fast", kFastError}, Kind{"Motion", kMotionError},
                          Kind{"Header", kHeaderError})),
    [](const auto& info) {
        // Joins both halves into one test name, such as Dot_Fast. GoogleTest accepts only letters,
        // digits and underscores here.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST_F(Requests, MembersOfTheWrongTypeReadAsMissing) {
    // "isp2p" as a text reads false, so the session goes through the peer manager.
    request(kViewerA, requestText({{"command", "1"}, {"fileName", jsonQuoted(m_clip)}, {"offset", "\"2\""},
                                   {"fastSec", "\"3\""}, {"isp2p", "\"true\""}}));
    ASSERT_EQ(m_server.sessionCount(), 1u);
    drain();
    std::vector<Message> got = messages();
    ASSERT_GT(got.size(), 2u);
    EXPECT_EQ(got.front().command(), 5);
    // Normal play from second 0: the items are the whole packet area.
    EXPECT_EQ(joinedItems(kViewerA), fileBytes(m_clip).substr(kHeaderBlockBytes));
}

// ---- Frame lists from clips the store wrote ----

class Clips : public PlaybackOnStore {};

TEST_F(Clips, KeySeconds012_From0_93ItemsWithPlayendOnTheLast_ThenTheEndNotice) {
    const std::string clip = recordClip({0, 1, 2});
    const std::string file = fileBytes(clip);
    const streamtest::DecodedHeader index = indexOf(clip);
    // The index length is the last key second, not the number of key frames: seconds 0, 1 and 2
    // give 2.
    ASSERT_EQ(index.length, 2);

    auto session = m_server.initSendFrameList(0, clip, kViewerA, false);
    // Each of the three key frames is one item and the bytes after it are cut into 30 more, so 3 *
    // 31 = 93.
    EXPECT_EQ(session->length, 93);
    m_server.pushSendFrame(std::move(session));
    drain();

    std::vector<Message> got = messages();
    // The 93 items, the header block before them and the end notice after them.
    ASSERT_EQ(got.size(), 95u);
    for (const Message& m : got) {
        EXPECT_TRUE(m.wellFormed) << m.text;
        EXPECT_EQ(m.cmd, FRAME_CMD_STORAGE_PLAYBACK_DATA);
        EXPECT_EQ(m.dst, kViewerA);
        EXPECT_EQ(m.fileName(), clip);
    }
    EXPECT_EQ(got[0].command(), 5);
    EXPECT_EQ(got[0].binary, file.substr(0, kHeaderBlockBytes));
    for (size_t i = 1; i <= 93; ++i) {
        const Message& m = got[i];
        ASSERT_EQ(m.command(), 4) << i;
        // Key frames stand 31 items apart: 1, 32 and 63, counting from the header at 0.
        EXPECT_EQ(JsonRead::readBool(m.head, "iskey"), i == 1 || i == 32 || i == 63) << i;
        EXPECT_EQ(static_cast<size_t>(JsonRead::readInt(m.head, "length")), m.binary.size());
        EXPECT_EQ(JsonRead::hasMember(m.head, "playend"), i == 93) << i;
    }
    EXPECT_EQ(JsonRead::readInt(got[93].head, "playend"), 1);
    EXPECT_EQ(got[1].binary, file.substr(kHeaderBlockBytes, index.offsetSizes[0]));
    EXPECT_EQ(got[32].binary, file.substr(kHeaderBlockBytes + index.offsets[1], index.offsetSizes[1]));
    EXPECT_EQ(got[94].command(), 2);
    EXPECT_EQ(got[94].errorInfo(), kEndNotice);
    EXPECT_FALSE(JsonRead::hasMember(got[94].head, "bGetMotion"));
    EXPECT_EQ(joinedItems(kViewerA), file.substr(kHeaderBlockBytes));
}

struct SnapCase {
    const char* name;
    uint32_t offset;
    unsigned startSecond;
    // Each key second from the start onwards gives 31 items: starting at 4 leaves seconds 4 and 8,
    // so 62, and starting at 8 leaves 31.
    int items;
};
void PrintTo(const SnapCase& c, std::ostream* os) { *os << c.name; }

class Snapping : public Clips, public ::testing::WithParamInterface<SnapCase> {};

TEST_P(Snapping, StartsAtTheKeySecondAtOrBeforeTheOffset_AndSendsToTheEnd) {
    const SnapCase& c = GetParam();
    const std::string clip = recordClip({0, 4, 8});
    const std::string file = fileBytes(clip);
    const streamtest::DecodedHeader index = indexOf(clip);
    ASSERT_EQ(index.length, 8);

    auto session = m_server.initSendFrameList(c.offset, clip, kViewerA, false);
    ASSERT_EQ(session->length, c.items);
    EXPECT_TRUE(session->listData.front().bIsKey);
    std::string joined;
    for (const auto& item : session->listData) joined += item.data;
    // Joined, the items must be the rest of the file from the starting key frame on, with no byte
    // lost or sent twice.
    EXPECT_EQ(joined, file.substr(kHeaderBlockBytes + index.offsets[c.startSecond]));
}

// Offset 50 lies past the index length of 8 and is still no error: play starts at the last key
// second.
INSTANTIATE_TEST_SUITE_P(Cases, Snapping,
                         ::testing::Values(SnapCase{"Offset5_StartsAt4", 5, 4, 62},
                                           SnapCase{"Offset4_StartsAt4", 4, 4, 62},
                                           SnapCase{"Offset50_StartsAtTheLastKeySecond8", 50, 8, 31}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FastCase {
    const char* name;
    std::vector<unsigned> recorded;
    uint32_t offset;
    std::vector<unsigned> sent;
};
void PrintTo(const FastCase& c, std::ostream* os) { *os << c.name; }

class FastPlay : public Clips, public ::testing::WithParamInterface<FastCase> {};

TEST_P(FastPlay, SendsTheStoredKeyFrameOfEveryFastSecOrTheNextKeySecond) {
    const FastCase& c = GetParam();
    const std::string clip = recordClip(c.recorded);
    const std::string file = fileBytes(clip);
    const streamtest::DecodedHeader index = indexOf(clip);

    // All cases use a fastSec of 3.
    play(kViewerA, clip, c.offset, 3);
    drain();
    std::vector<Message> got = messages();
    ASSERT_EQ(got.size(), c.sent.size() + 2);  // header, the key frames, the end notice
    EXPECT_EQ(got.front().command(), 5);
    for (size_t i = 0; i < c.sent.size(); ++i) {
        const Message& m = got[i + 1];
        EXPECT_TRUE(m.isItem());
        EXPECT_TRUE(JsonRead::readBool(m.head, "iskey"));
        EXPECT_EQ(m.binary, file.substr(kHeaderBlockBytes + index.offsets[c.sent[i]], index.offsetSizes[c.sent[i]]))
            << "second " << c.sent[i];
    }
    EXPECT_EQ(got.back().errorInfo(), kEndNotice);
}

// With seconds 0, 4 and 8 recorded, second 3 has no key frame, so the next one, at 4, is sent and
// then the one at 8. Offset 5 first goes back to 4 and continues from there.
INSTANTIATE_TEST_SUITE_P(
    Cases, FastPlay,
    ::testing::Values(FastCase{"EverySecond_0_3_6_9", range(0, 10), 0, {0, 3, 6, 9}},
                      FastCase{"Seconds048_NextKeySecondWhenOneIsMissing", {0, 4, 8}, 0, {0, 4, 8}},
                      FastCase{"FromOffset5_SnapsTo4", {0, 4, 8}, 5, {4, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

// A clip with a key frame in every second up to 30 whose file ends inside second 12's key frame.
class CutClip : public Clips {
protected:
    void SetUp() override {
        Clips::SetUp();
        m_clip = recordClip(range(0, 30));
        const streamtest::DecodedHeader index = indexOf(m_clip);
        ASSERT_EQ(index.length, 30);
        m_index = index;
        // The cut leaves ten bytes of second 12's key frame. Seconds 0 to 11 stay whole, while the
        // index still lists all seconds up to 30.
        std::filesystem::resize_file(storagePath(m_clip), kHeaderBlockBytes + index.offsets[12] + 10);
    }
    std::string m_clip;
    streamtest::DecodedHeader m_index;
};

TEST_F(CutClip, MotionAt25_TriesTen_SecondsEarlier_AndSendsTheKeyFrameOfSecond5) {
    // Seconds 25 and 15 both lie past the cut. The search goes back ten seconds at a time, 25, 15,
    // 5, and finds a whole key frame at 5.
    motion(kViewerA, m_clip, 25);
    ASSERT_EQ(m_server.sessionCount(), 1u);
    drain();
    std::vector<Message> got = messages();
    ASSERT_EQ(got.size(), 2u) << "a motion still ends without a notice";
    EXPECT_EQ(got[0].command(), 5);
    EXPECT_EQ(got[1].command(), 6);
    EXPECT_TRUE(JsonRead::readBool(got[1].head, "iskey"));
    EXPECT_FALSE(JsonRead::hasMember(got[1].head, "iCurNUMber"));
    EXPECT_EQ(got[1].binary,
              fileBytes(m_clip).substr(kHeaderBlockBytes + m_index.offsets[5], m_index.offsetSizes[5]));
}

TEST_F(CutClip, MotionWithFastSec0_EndsWithTheMotionError) {
    // The last argument is fastSec. With 0 the search does not step back, so the missing key frame
    // at 25 ends the request at once.
    motion(kViewerA, m_clip, 25, 0);
    std::vector<Message> got = messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].errorInfo(), kMotionError);
    EXPECT_EQ(got[0].fileName(), m_clip);
    EXPECT_EQ(m_server.sessionCount(), 0u);
}

TEST_F(CutClip, NormalPlay_SkipsEntriesPastTheEnd_AndSendsTheRestOfTheFileAsPieces) {
    auto session = m_server.initSendFrameList(0, m_clip, kViewerA, false);
    // In numbers 12 + 330 + 30 = 372. The last 30 pieces start after key frame 11 and run to the
    // end of the file, so they also carry the ten bytes left of key frame 12.
    EXPECT_EQ(session->length, 12 + 11 * 30 + 30);  // keys 0..11, the gaps between them, 30 pieces of the rest
    std::string joined;
    for (const auto& item : session->listData) joined += item.data;
    EXPECT_EQ(joined, fileBytes(m_clip).substr(kHeaderBlockBytes));
}

TEST_F(CutClip, CutInsideSecond0_MotionFindsNothingEvenAt0_NormalPlaySendsTheBytesAs30Items) {
    // Ten bytes are less than second 0's key frame, so no second has a whole one left.
    std::filesystem::resize_file(storagePath(m_clip), kHeaderBlockBytes + 10);
    motion(kViewerA, m_clip, 25);
    std::vector<Message> got = messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].errorInfo(), kMotionError);

    auto session = m_server.initSendFrameList(0, m_clip, kViewerA, false);
    // The rest of a file is cut into 30 pieces whatever its size, even when it is only ten bytes.
    ASSERT_EQ(session->length, 30);
    std::string joined;
    for (const auto& item : session->listData) joined += item.data;
    EXPECT_EQ(joined, fileBytes(m_clip).substr(kHeaderBlockBytes));
}

struct UnusableCase {
    const char* name;
    // The values 0 and 70 lie just outside 1 and 69, the smallest and largest index lengths that
    // other tests here play.
    uint16_t length;
};
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class UnusableIndex : public Clips, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableIndex, NormalAndFastPlayGetTheirErrors) {
    // The arguments after the length are key-frame offsets by second, their sizes by second, and
    // the size of the packet area in bytes. Second 0 has no offset entry because it starts at 0.
    const std::string clip = writeClip("21_5.fm", GetParam().length, {{1, 100}}, {{0, 50}, {1, 50}}, 400);
    play(kViewerA, clip);
    play(kViewerA, clip, 0, 2);
    std::vector<Message> got = messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].errorInfo(), kNormalError);
    EXPECT_EQ(got[1].errorInfo(), kFastError);
    EXPECT_EQ(m_server.sessionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableIndex,
                         ::testing::Values(UnusableCase{"Length0", 0}, UnusableCase{"Length70", 70}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Clips, OnlySecond0Recorded_IndexLength0_GetsTheErrors) {
    const std::string clip = recordClip({0});
    // A clip with a single key frame at second 0 is a real recording, but its index looks just
    // like the Length0 case above and is refused in the same way.
    ASSERT_EQ(indexOf(clip).length, 0);
    play(kViewerA, clip);
    play(kViewerA, clip, 0, 1);
    std::vector<Message> got = messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].errorInfo(), kNormalError);
    EXPECT_EQ(got[1].errorInfo(), kFastError);
}

TEST_F(Clips, AGapUnder30Bytes_Gives29EmptyItemsAndOneWithTheGap) {
    // Key frames of 10 bytes at 0 and 30: a 20-byte gap between them.
    const std::string clip = writeClip("21_6.fm", 1, {{1, 30}}, {{0, 10}, {1, 10}}, 40);
    auto session = m_server.initSendFrameList(0, clip, kViewerA, false);
    // Two key frames and 30 pieces for the gap between them. Whole division gives 20 / 30 = 0
    // bytes a piece, so 29 pieces are empty and the thirtieth takes all 20 bytes. The second key
    // frame ends at byte 40, so no rest follows.
    ASSERT_EQ(session->length, 32);
    std::vector<size_t> sizes;
    for (const auto& item : session->listData) sizes.push_back(item.data.size());
    std::vector<size_t> expected{10};
    expected.insert(expected.end(), 29, 0);
    expected.push_back(20);
    expected.push_back(10);
    EXPECT_EQ(sizes, expected);
}

// Indexes the recorder never writes, as a damaged file could hold them.
struct DamagedCase {
    const char* name;
    std::map<unsigned, uint32_t> offsets;
    std::map<unsigned, uint32_t> sizes;
    std::vector<size_t> keyItems;  // the item positions that are key frames
    size_t items;
};
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedIndex : public Clips, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedIndex, UnusableEntriesAreSkipped_AndTheBytesStillGoOutInOrder) {
    const DamagedCase& c = GetParam();
    const std::string clip = writeClip("21_7.fm", 2, c.offsets, c.sizes, 600);
    auto session = m_server.initSendFrameList(0, clip, kViewerA, false);
    ASSERT_EQ(static_cast<size_t>(session->length), c.items);
    std::vector<size_t> keys;
    std::string joined;
    size_t at = 0;
    for (const auto& item : session->listData) {
        if (item.bIsKey) keys.push_back(at);
        joined += item.data;
        ++at;
    }
    // The position of the key items shows which entry was skipped, while the joined bytes show
    // that skipping it lost nothing.
    EXPECT_EQ(keys, c.keyItems);
    EXPECT_EQ(joined, fileBytes(clip).substr(kHeaderBlockBytes));
}

// Both cases end in 62 items: key frame 0, 30 pieces for bytes 100 to 300, the key frame at 300,
// and 30 pieces for bytes 400 to 600. In the first case entry 2 is skipped, because it starts at
// 100 when 400 bytes are already sent; in the second, entry 1 is skipped as out of bounds.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedIndex,
    ::testing::Values(
        // Second 2 lies inside what second 1's key frame already sent: no negative gap.
        DamagedCase{"EntryBehindWhatWasSent", {{1, 300}, {2, 100}}, {{0, 100}, {1, 100}, {2, 50}}, {0, 31}, 62},
        // 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits, which would pass the bound.
        DamagedCase{"OffsetPlusSizeWrapsIn32Bits", {{1, 0xFFFFFF00u}, {2, 300}}, {{0, 100}, {1, 0x200}, {2, 100}},
                    {0, 31}, 62}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The sender tick ----

class Sender : public PlaybackOnStore {
protected:
    // The ticks (counted from 1) at which each message went out.
    std::vector<int> tickOfEachMessage(int ticks) {
        std::vector<int> at;
        size_t seen = m_peers.frames().size();
        for (int t = 1; t <= ticks; ++t) {
            m_server.update(0.03f);
            // One tick can send several messages, one for each session it walks past, so a tick
            // number may appear more than once. Messages sent before the call are not counted.
            for (size_t n = m_peers.frames().size(); seen < n; ++seen) at.push_back(t);
        }
        return at;
    }
};

TEST_F(Sender, KeyOnlySession_HeaderFirst_ThenAnItemEveryEleventhTick) {
    const std::string clip = recordClip(range(0, 10));
    play(kViewerA, clip, 0, 1);
    // Eleven ticks of 0.03 s are 0.33 s between messages. Fifty ticks are enough for the header
    // and four key frames.
    EXPECT_EQ(tickOfEachMessage(50), (std::vector<int>{1, 12, 23, 34, 45}));
    EXPECT_EQ(messages()[0].command(), 5);
}

TEST_F(Sender, NormalSession_HoldsBackTheSessionsBehindIt_ButNotThoseAhead) {
    constexpr uint32_t kViewerC = kViewerB + 1;
    const std::string clip = recordClip({0, 1});  // 62 items
    play(kViewerB, clip, 0, 1);  // key-only, ahead of the normal session
    play(kViewerA, clip);        // normal
    play(kViewerC, clip, 0, 1);  // key-only, behind it
    ASSERT_EQ(m_server.sessionCount(), 3u);
    // The normal session has 64 messages to send, its header, 62 items and notice, so it is still
    // running after 40 ticks and holds back viewer C all that time.
    for (int t = 0; t < 40; ++t) m_server.update(0.03f);
    std::map<uint32_t, int> sent;
    for (const Message& m : messages()) sent[m.dst]++;
    // The session ahead ends within those ticks: header, items at ticks 12 and 23, then its
    // notice in the same walk. The normal one sends at every tick but those two.
    EXPECT_EQ(sent[kViewerA], 38);
    EXPECT_EQ(sent[kViewerB], 4);
    EXPECT_EQ(sent[kViewerC], 1) << "only its header, in the first tick's walk";

    drain();
    std::vector<Message> got = messages();
    size_t lastNormal = 0, firstItemBehind = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].dst == kViewerA) lastNormal = i;
        // Zero serves as "not found yet", which works because the first message is a header and
        // never an item. If no item of viewer C were sent, the value would stay 0 and the check
        // below would fail.
        if (got[i].dst == kViewerC && got[i].isItem() && !firstItemBehind) firstItemBehind = i;
    }
    EXPECT_GT(firstItemBehind, lastNormal) << "the session behind goes on once the normal one ended";
}

// 69 key seconds of small frames: about 2,170 items, more than the 1,966 messages 59 s allow.
class LongClip : public Sender {
protected:
    void SetUp() override {
        Sender::SetUp();
        std::map<unsigned, uint32_t> offsets, sizes;
        // Each second has a 40-byte key frame at 100 * s and 60 bytes after it, so second 69
        // starts at 6,900 and ends the 7,000 bytes. Seconds 0 to 69 are 70 key frames of 31 items
        // each, 2,170 in all.
        for (unsigned s = 0; s <= 69; ++s) {
            if (s) offsets[s] = 100 * s;
            sizes[s] = 40;
        }
        m_clip = writeClip("21_8.fm", 69, offsets, sizes, 7000);
    }
    std::string m_clip;
};

TEST_F(LongClip, ASessionNotDoneIn59TickSeconds_EndsWithTheTimeOutNotice) {
    play(kViewerA, m_clip);
    // At 0.03 s a tick, 59 s are about 1,966.7 ticks, so tick 1,967 is the first one past the
    // limit and sends the notice instead of an item.
    EXPECT_EQ(drain(), 1967);
    std::vector<Message> got = messages();
    ASSERT_EQ(got.size(), 1967u) << "header and 1,965 items, then the notice";
    EXPECT_EQ(got.back().errorInfo(), kEndNotice);
    for (const Message& m : got) EXPECT_FALSE(JsonRead::hasMember(m.head, "playend"));
}

TEST_F(LongClip, AResetRestartsTheTimeOutOfTheViewersEarlierSessionOnly) {
    play(kViewerA, m_clip);
    play(kViewerA, m_clip);  // waits behind the first
    // These 1,800 ticks are 54 s, so the reset comes shortly before the 59 s are over. About 370
    // messages of the first session are still to be sent, which fits well into the restarted time.
    for (int t = 0; t < 1800; ++t) m_server.update(0.03f);
    // If this reset counted for viewer A too, both of A's sessions could be restarted and the
    // second would not be told apart from the first.
    simple(kViewerB, 9, m_clip);  // another viewer's: touches nothing
    simple(kViewerA, 9, m_clip);
    drain();
    std::vector<Message> got = messages();
    std::vector<size_t> notices;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].command() == 2) notices.push_back(i);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(JsonRead::readInt(got[notices[0] - 1].head, "playend"), 1) << "the first played to its end";
    EXPECT_FALSE(JsonRead::hasMember(got[notices[1] - 1].head, "playend")) << "the second timed out";
    // The second session sends 1,966 messages between the two notices, about 59 s of ticks, so the
    // time it waited behind the first was not taken from its own.
    EXPECT_EQ(notices[1] - notices[0], 1967u);
}

TEST_F(Sender, TheItemCounterStartsAt1AndCountsAcrossSessions) {
    const std::string clip = recordClip({0, 1, 2, 3});
    play(kViewerA, clip, 0, 1);
    play(kViewerB, clip, 0, 2);
    motion(kViewerB, clip, 3);
    drain();
    std::vector<int> numbers;
    for (const Message& m : messages()) {
        if (m.isItem()) numbers.push_back(JsonRead::readInt(m.head, "iCurNUMber"));
        else EXPECT_FALSE(JsonRead::hasMember(m.head, "iCurNUMber")) << m.text;
    }
    std::vector<int> expected;
    // Viewer A's session gives four items for seconds 0 to 3 and viewer B's gives two, for seconds
    // 0 and 2. The motion still carries no number and leaves no hole in the count, which is shared
    // by all sessions.
    for (int i = 1; i <= 4 + 2; ++i) expected.push_back(i);
    EXPECT_EQ(numbers, expected);
}

TEST_F(Sender, IdleTimeTurnsTrueAfterMoreThan150TickSeconds_AndARequestRestartsIt) {
    EXPECT_FALSE(m_server.IsNoSendFrame());
    // These 5,000 ticks make 150 s, which is not yet more than 150; the single tick after them
    // passes the limit.
    for (int t = 0; t < 5000; ++t) m_server.update(0.03f);
    EXPECT_FALSE(m_server.IsNoSendFrame());
    m_server.update(0.03f);
    EXPECT_TRUE(m_server.IsNoSendFrame());

    play(kViewerA, "21_1.fm");  // reaches a builder, though it names no clip
    EXPECT_FALSE(m_server.IsNoSendFrame());
    const std::string clip = recordClip({0, 1});
    play(kViewerA, clip);
    drain();
    // Another 4,000 ticks are 120 s of idle time, still under the limit. Had the earlier 150 s not
    // been dropped by the requests, the answer would be true by now.
    for (int t = 0; t < 4000; ++t) m_server.update(0.03f);
    EXPECT_FALSE(m_server.IsNoSendFrame()) << "sending neither restarts nor advances it";
}

TEST_F(Sender, ALegacyChannelRequestFails_AndOnlyItsOwnSessionEnds) {
    const std::string clip = recordClip({0, 1});
    play(kViewerB, clip, 0, 1);
    // The last argument asks for the P2P way. No link has been set in this test, so the first send
    // fails.
    play(kViewerA, clip, 0, 2, true);
    play(kViewerB, clip, 0, 3);
    ASSERT_EQ(m_server.sessionCount(), 3u);
    m_server.update(0.03f);
    EXPECT_EQ(m_server.sessionCount(), 2u);
    EXPECT_FALSE(m_server.checkIsHaveFrame(clip, kViewerA));
    drain();
    int endNotices = 0;
    for (const Message& m : messages()) {
        // The failed session ends without a notice, so viewer A hears nothing at all.
        EXPECT_EQ(m.dst, kViewerB);
        endNotices += m.command() == 2;
    }
    EXPECT_EQ(endNotices, 2) << "the other viewer's sessions play to their end";
}

// The cloud link's P2P slot filled: what the store's playback hands it, by peer and source.
class RecordingP2PLink final : public P2PLink {
public:
    struct Sent {
        uint32_t peer, source;
        std::string data;
    };
    // Playback has to use the overload that names a source. This one reports a failed send, which
    // would end the session and leave the list of sent messages too short.
    bool sendP2PData(uint32_t, const std::string&) override { return false; }
    bool sendP2PData(uint32_t peer, uint32_t source, const std::string& data) override {
        std::lock_guard<std::mutex> guard(lock);
        sent.push_back({peer, source, data});
        return true;
    }
    std::vector<Sent> taken() {
        // Returns a copy, so the test can still read the messages after the link has been
        // destroyed.
        std::lock_guard<std::mutex> guard(lock);
        return sent;
    }
    std::mutex lock;
    std::vector<Sent> sent;
};

TEST_F(Sender, AP2PPlaybackSendsTheViewersMessagesToThePeerAsSource2ThroughTheSlot) {
    const std::string clip = recordClip({0, 1, 2});
    // This first playback goes through the peer manager and serves as the reference for the P2P
    // messages below.
    play(kViewerB, clip);
    drain();
    std::vector<std::string> viewer;
    for (const auto& frame : m_peers.frames())
        if (frame.dstAddrId == kViewerB) viewer.push_back(frame.payload);
    ASSERT_FALSE(viewer.empty());

    LinuxNetMgr::Options options;
    options.host = "127.0.0.1";
    options.startThreads = false;
    LinuxNetMgr::install(std::make_unique<LinuxNetMgr>(options));
    auto* slot = new RecordingP2PLink;
    // The manager takes ownership of the link here. The plain pointer is valid only until Destory,
    // so the messages have to be taken before that call.
    LinuxNetMgr::getInstance()->setP2PLink(std::unique_ptr<P2PLink>(slot));
    play(kViewerA, clip, 0, 0, true);
    drain();
    const auto sent = slot->taken();
    LinuxNetMgr::Destory();
    ASSERT_EQ(sent.size(), viewer.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].peer, kViewerA);
        EXPECT_EQ(sent[i].source, 2u) << "normal play";
        // Behind byte 1 and the length; the same media bytes after the JSON line (whose
        // running number continues from the first playback).
        const std::string& data = sent[i].data;
        ASSERT_GT(data.size(), 5u);
        // In front of each message stand one byte of value 1 and the message length in four bytes:
        // a message of 300 bytes makes 305 bytes of data with 300 as the length.
        EXPECT_EQ(data.substr(0, 5), std::string(1, '\x01') + uint32ToNetworkString(static_cast<uint32_t>(data.size() - 5)));
        const std::string message = data.substr(5);
        // The comparison starts at the line break that ends the JSON text, which leaves out the
        // running number and covers the media bytes.
        EXPECT_EQ(message.substr(message.find('\n')), viewer[i].substr(viewer[i].find('\n'))) << "message " << i;
    }
}

TEST_F(Sender, AFailedSendThroughThePeerManagerEndsOnlyThatSession) {
    const std::string clip = recordClip({0, 1});
    play(kViewerB, clip, 0, 1);
    play(kViewerA, clip, 0, 1);
    // Sending is refused for a single tick. Viewer B's session is first in the list and ends with
    // its header, while viewer A's must survive and go on.
    m_peers.setSendResult(false);
    m_server.update(0.03f);  // B's header fails
    m_peers.setSendResult(true);
    EXPECT_EQ(m_server.sessionCount(), 1u);
    EXPECT_TRUE(m_server.checkIsHaveFrame(clip, kViewerA));
}

TEST_F(Sender, ClearSendListDeletesEverySessionWithoutANotice) {
    const std::string clip = recordClip({0, 1});
    play(kViewerA, clip);
    play(kViewerB, clip, 0, 1);
    m_server.clearSendList();
    EXPECT_EQ(m_server.sessionCount(), 0u);
    // A tick after the clearing would bring out anything a session had left behind, a notice
    // included.
    m_server.update(0.03f);
    EXPECT_TRUE(messages().empty());
}

// The sender thread drains a session by itself and stops with the server.
TEST_F(Clips, TheSenderThreadPlaysAClipToItsEnd) {
    const std::string clip = recordClip({0, 1});
    // This server is separate from the fixture's m_server, which the tests tick by hand; the
    // argument true makes it run its own sender thread.
    auto server = std::make_unique<LocalStorageServer>(true);
    NetworkRecData frame;
    frame.cmd = FRAME_CMD_STORAGE_PLAYBACK;
    frame.type = FRAME_CMD_REQ;
    frame.srcId = kViewerA;
    // Offset, fastSec and isp2p are left out and read as 0 and false, so this is normal play from
    // second 0 through the peer manager.
    frame.payload = requestText({{"command", "1"}, {"fileName", jsonQuoted(clip)}});
    server->onServerFrameEvent(frame);
    // The 62 items take about two seconds at 0.03 s a tick. The deadline only keeps a stuck thread
    // from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server->sessionCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Destroying the server stops its thread, so nothing can be added to the messages while they
    // are read.
    server.reset();
    std::vector<Message> got = messages();
    // Header, two key seconds of 31 items each and the end notice: 1 + 62 + 1 = 64.
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.back().errorInfo(), kEndNotice);
    EXPECT_EQ(joinedItems(kViewerA), fileBytes(clip).substr(kHeaderBlockBytes));
}

}  // namespace
