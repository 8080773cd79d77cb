/*
 * Checks the HTTP answers that a PelHlsMemoryLive store builds in memory, with no server involved.
 * Segments are closed either directly with a given duration or by feeding key frames, and the text
 * that getChcheFile leaves in its response string is then compared with complete expected answers.
 * Playlist and segment requests go through the same call, so the file name alone decides which
 * answer comes back. The later tests cover the reset, the size limit of the open segment, and one
 * store shared between a writing thread and several readers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/firmware/hls/PelHlsMemoryLive.h"

namespace {

using Pel::PelHlsMemoryLive;

// Compared byte for byte, so header order and spelling matter, including the Server value, whose
// capitals differ from those in answer200. There is no Content-Length; the closing connection ends
// the answer.
const std::string k404 =
    "HTTP/1.1 404 Not Found\r\nAccess-Control-Allow-Origin: *\r\nServer: Ravelinx/v1.0.0\r\nContent-Type: "
    "text/html\r\nConnection: Close\r\n\r\n";

// Content-Length counts the body alone, without the header or the blank line. Segments are
// expected under the same playlist content type, which is why one helper serves both kinds of
// answer.
std::string answer200(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nServer: RaveLinx/v1.0.0\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: "
           "application/vnd.apple.mpegurl\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: Close\r\n\r\n" + body;
}

// The store writes its answer through the last argument. A token given here must reappear as
// "&token=" behind the id in the playlist's segment URIs.
std::string ask(PelHlsMemoryLive& store, const std::string& name, int id = 0, const std::string& token = "") {
    std::string response;
    store.getChcheFile(id, name, token, response);
    return response;
}

// Closes `n` segments through the store's own cut, each `seconds` long.
void close(PelHlsMemoryLive& store, int n, float seconds = 3.0f) {
    // No media is fed, so the duration comes from the argument instead of from time stamps.
    for (int i = 0; i < n; ++i) store.updateItem(seconds);
}

// Needs a response that contains the blank line ending the header; the 4 skips that line's
// "\r\n\r\n". For k404 the result is an empty string.
std::string bodyOf(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

TEST(HlsAnswers, FreshStoreHoldsItsTablesAndHasNoPlaylist) {
    PelHlsMemoryLive store;
    EXPECT_EQ(store.getSegmentIndex(), 0);
    // 564 is three packets of 188 bytes, the tables that open a segment.
    EXPECT_EQ(store.openSegment().size(), 564u);
    EXPECT_EQ(ask(store, "index.m3u8"), k404);
    EXPECT_EQ(k404.find("Content-Length"), std::string::npos);
}

// The cap equals the playlist's EXT-X-TARGETDURATION of 3, so no listed segment exceeds the
// promised target: 5.0 is stored as 3.000000, while 1.25 passes unchanged.
TEST(HlsAnswers, RecordedDurationsAreCappedAtTheTarget) {
    PelHlsMemoryLive store;
    store.updateItem(5.0f);
    store.updateItem(1.25f);
    const auto closed = store.closedSegments();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed.front().strDuration, "3.000000");
    EXPECT_EQ(closed.back().strDuration, "1.250000");
}

// Five closes number the segments 0 to 4. Segment 0 is dropped, 1 to 4 stay fetchable, and the
// playlist names 3 and 4, so a client with a slightly old playlist can still fetch what it lists.
// The media sequence is the number of the first listed segment, here 3.
TEST(HlsAnswers, AfterFiveClosesTheNewestFourAreKeptAndTheNewestTwoListed) {
    PelHlsMemoryLive store;
    close(store, 5);
    EXPECT_EQ(store.getSegmentIndex(), 5);
    const auto closed = store.closedSegments();
    ASSERT_EQ(closed.size(), 4u);
    EXPECT_EQ(closed.front().iIndex, 1);
    EXPECT_EQ(ask(store, "0.ts"), k404);
    // The store logs its answers to stdout; the capture has to start before the two requests whose
    // log lines are checked below.
    testing::internal::CaptureStdout();
    const std::string segment = ask(store, "1.ts");
    const std::string playlist = ask(store, "index.m3u8", 0, "T");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(segment, answer200(*closed.front().pData));
    EXPECT_EQ(playlist, answer200("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:3\n"
                                  "#EXTINF:3.000000,\n3.ts?id=0&token=T\n#EXTINF:3.000000,\n4.ts?id=0&token=T\n"));
    // The range in the log depends on the request: a segment request shows the kept numbers, 1-4,
    // and a playlist request the listed ones, 3-4. In the line between, braces mark kept but
    // unlisted segments and square brackets the listed ones.
    EXPECT_NE(printed.find("HLS:[1.ts](200)[1-4]\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("HLS:{1.ts,3.000000}{2.ts,3.000000}[3.ts,3.000000][4.ts,3.000000]\n"), std::string::npos);
    EXPECT_NE(printed.find("HLS:[index.m3u8](200)[3-4]\n"), std::string::npos);
}

// With one record the playlist lists just that one and starts at sequence 0. With three, numbered
// 0 to 2, it lists the last two and starts at 1.
TEST(HlsAnswers, FewRecordsAreAllListedAndTheLiveExampleReadsAsItShould) {
    PelHlsMemoryLive one;
    close(one, 1, 2.0f);
    EXPECT_EQ(bodyOf(ask(one, "index.m3u8", 5)),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.000000,\n0.ts?id=5\n");
    PelHlsMemoryLive three;
    close(three, 3);
    EXPECT_NE(bodyOf(ask(three, "index.m3u8")).find("#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:3.000000,\n1.ts?id=0\n"),
              std::string::npos);
    // Records 4 to 7, camera 12, no token.
    PelHlsMemoryLive live;
    // Seven closes take numbers 0 to 6 and the next one, of 2.4 s, becomes 7, so the playlist must
    // start at 6.
    close(live, 7);
    live.updateItem(2.4f);
    EXPECT_EQ(bodyOf(ask(live, "index.m3u8", 12)),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:6\n#EXTINF:3.000000,\n"
              "6.ts?id=12\n#EXTINF:2.400000,\n7.ts?id=12\n");
}

struct NameCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    std::string fileName;
    bool found;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class HlsNames : public ::testing::TestWithParam<NameCase> {};

// Two closes leave 0.ts and 1.ts, so 2.ts is the number of the segment still open and must be
// refused like an unknown name. A hit is judged by its status line, a miss by the whole answer.
TEST_P(HlsNames, OnlyExactNamesAreAnswered) {
    PelHlsMemoryLive store;
    close(store, 2);
    const std::string response = ask(store, GetParam().fileName, 3, "tok");
    if (GetParam().found)
        EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    else
        EXPECT_EQ(response, k404);
}

INSTANTIATE_TEST_SUITE_P(Table, HlsNames,
                         ::testing::Values(NameCase{"Playlist", "index.m3u8", true},
                                           NameCase{"PlaylistUpperCase", "INDEX.M3U8", false},
                                           NameCase{"PlaylistTrailingBlank", "index.m3u8 ", false},
                                           NameCase{"Segment", "1.ts", true},
                                           NameCase{"SegmentUpperCase", "1.TS", false},
                                           NameCase{"SuffixAlone", ".ts", false}, NameCase{"Empty", "", false},
                                           NameCase{"UnknownSegment", "x.ts", false},
                                           NameCase{"NotKeptYet", "2.ts", false},
                                           NameCase{"PathLike", "../1.ts", false},
                                           NameCase{"OtherName", "index.html", false}),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(HlsAnswers, ResetDropsEveryRecordAndNamesStartAgain) {
    PelHlsMemoryLive store;
    // Set away from the default so that the reset has something to undo: at 90000 ticks a second,
    // the 1000 ticks used below would be about 0.011 s and close nothing.
    store.setTimeBase(90000, 16000);
    close(store, 6);
    store.cleanData();
    EXPECT_TRUE(store.closedSegments().empty());
    EXPECT_EQ(store.getSegmentIndex(), 0);
    EXPECT_EQ(store.openSegment().size(), 564u);
    // Time bases back at 1000: 1000 ticks are one second again.
    std::string key("\x00\x00\x00\x01\x67\x42\x00\x1E", 8);
    store.videoData(0, key);
    // Filled anew so that the second call gets the plain unit, whatever the first call left in the
    // string. The explicit length 8 is needed because the literal contains zero bytes.
    key.assign("\x00\x00\x00\x01\x67\x42\x00\x1E", 8);
    store.videoData(1000, key);
    ASSERT_EQ(store.closedSegments().size(), 1u);
    EXPECT_EQ(store.closedSegments().front().strName, "0.ts");
    EXPECT_EQ(store.closedSegments().front().strDuration, "1.000000");
}

TEST(HlsAnswers, OpenSegmentPastItsLimitDropsMediaUntilAKeyFrameCloses) {
    PelHlsMemoryLive store;
    store.setSegmentLimit(64 * 1024);
    std::string key("\x00\x00\x00\x01\x67\x42\x00\x1E", 8);
    store.videoData(0, key);
    testing::internal::CaptureStdout();
    // A 400-byte frame makes a 414-byte PES packet, which takes three transport packets (182, 184
    // and 48 bytes). 200 frames would need 112800 bytes, well over the limit of 65536.
    for (int i = 0; i < 200; ++i) {
        std::string frame(400, '\x21');
        store.audioData(static_cast<uint32_t>(i * 64), frame);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_LE(store.openSegment().size(), 64u * 1024);
    size_t lines = 0;
    for (size_t at = printed.find("media dropped"); at != std::string::npos; at = printed.find("media dropped", at + 1))
        ++lines;
    // One log line for the whole run of dropped frames, not one per frame.
    EXPECT_EQ(lines, 1u) << printed;
    key.assign("\x00\x00\x00\x01\x67\x42\x00\x1E", 8);
    // 20000 lies more than a second after the key frame at 0, so this one closes the full segment
    // and opens an empty one.
    store.videoData(20000, key);
    std::string frame(400, '\x21');
    store.audioData(20000, frame);
    EXPECT_EQ(store.closedSegments().size(), 1u);
    // 564 bytes of tables and 188 for the one-packet key frame are there anyway; a larger size
    // proves that the audio frame was taken too.
    EXPECT_GT(store.openSegment().size(), 564u + 188u) << "the new segment takes media again";
}

// One writer closing a segment every few milliseconds, six readers asking for playlists and the
// segments they name: every segment served is one the writer closed, byte for byte.
TEST(HlsAnswers, ReadersOnOtherThreadsGetWholeClosedSegments) {
    PelHlsMemoryLive store;
    std::mutex mutex;
    // The writer's own copy of what it closed, by segment name; mutex guards it against the
    // readers.
    std::map<std::string, std::string> made;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 150; ++i) {
            std::string key("\x00\x00\x00\x01\x67\x42\x00\x1E", 8);
            // Size and fill byte both change with i, so no two segments have equal content and a
            // mix-up or a torn read shows as a mismatch.
            key.resize(3000 + static_cast<size_t>(i) * 37, static_cast<char>(i));
            store.videoData(static_cast<uint32_t>(i) * 1000, key);
            // This thread alone closes segments, so the last entry is the one its latest key frame
            // closed. The first key frame closes nothing, hence the check for empty.
            const auto closed = store.closedSegments();
            if (!closed.empty()) {
                std::lock_guard<std::mutex> hold(mutex);
                made[closed.back().strName] = *closed.back().pData;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        done = true;
    });
    std::atomic<int> served{0}, mismatched{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 6; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                // Before the first close the answer is a 404 with an empty body, so the loop below
                // finds no names and the reader asks again.
                const std::string playlist = bodyOf(ask(store, "index.m3u8"));
                for (size_t at = playlist.find(".ts?"); at != std::string::npos; at = playlist.find(".ts?", at + 1)) {
                    const size_t start = playlist.rfind('\n', at) + 1;
                    // From "3.ts?id=0" this takes "3.ts": start is the character after the
                    // preceding newline, and at + 3 is the end of ".ts".
                    const std::string name = playlist.substr(start, at + 3 - start);
                    const std::string response = ask(store, name);
                    if (response.rfind("HTTP/1.1 200", 0) != 0) continue;  // dropped meanwhile
                    const std::string body = bodyOf(response);
                    std::lock_guard<std::mutex> hold(mutex);
                    auto it = made.find(name);
                    // A reader can fetch a segment before the writer has noted it in made; such a
                    // segment counts as served but is not compared.
                    if (it != made.end() && it->second != body) ++mismatched;
                    ++served;
                }
            }
        });
    }
    writer.join();
    for (auto& t : readers) t.join();
    // Keeps the test from passing when the readers never received a segment.
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(mismatched.load(), 0);
}

}  // namespace
