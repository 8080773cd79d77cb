/*
 * Records made-up camera streams through LocalStorage and checks what is left on disk, in the
 * recording_files rows and among the notices. CameraFeed enciphers groups and appends them to a
 * file in cache/; a minute's end or a save moves that file to storage/, gives it a row and, if it
 * is long enough, announces it through the port. Two clocks matter: packet times decide the index,
 * while m_clock gives the file names and start times, so tests move it themselves. A save from
 * outside comes after feed.close() where the last group's closing run matters, since otherwise
 * only the next key frame releases it.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/foundation/JsonText.h"
#include "tests/core/storage/RecordingFixture.h"
#include "tests/support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using recordingtest::CameraFeed;
using streamtest::Record;

constexpr uint32_t kCamera = 12;

// Builds the exact JSON text the port receives, so a comparison covers all the fields at once.
// Times are in milliseconds, and `event` is 0 for a clip without motion.
std::string notice(uint32_t camera, const std::string& name, uint64_t start, uint64_t end, uint64_t event) {
    MYJson::Value v(MYJson::objectValue);
    v["cameraId"] = camera;
    v["fileName"] = name;
    v["startTime"] = static_cast<MYJson::UInt64>(start);
    v["endTime"] = static_cast<MYJson::UInt64>(end);
    v["event_time"] = static_cast<MYJson::UInt64>(event);
    return jsonToString(v);
}

// The key-frame times of a decoded file, by indexed second.
std::map<unsigned, uint32_t> unitTimes(const streamtest::StoredFile& file) {
    // Pairs the n-th group start in the file with the n-th indexed second. The bound stops the
    // pairing when the file has more group starts than entries.
    std::map<unsigned, uint32_t> out;
    size_t unit = 0;
    for (const Record& r : file.records)
        if (r.groupStart && unit < file.seconds.size()) out[file.seconds[unit++]] = r.time;
    return out;
}

// ---- A long stream ----

TEST_F(RecordingStore, OneHundredTwentyFiveSecondsMakeTwoKeptFilesAndOneInCache) {
    // Read before the open, because the file is named after the second in which it is opened.
    const int64_t t0 = m_clock.now().tv_sec;
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    const uint32_t origin = 5000;
    for (int i = 0; i < 125; ++i) {
        // Both clocks move by one second a group. Groups 0 to 59 fill the first file, group 60 at
        // 65000 is 60 s past the origin and starts the second, and groups 120 to 124 stay in the
        // cache.
        ASSERT_TRUE(feed.group(origin + 1000 * i)) << i;
        m_clock.advance(1);
    }
    // The results hold the answers for chain runs as well as for key frames, which the loop above
    // does not see.
    for (bool taken : feed.results) EXPECT_TRUE(taken);

    const std::string first = nameAt(kCamera, t0), second = nameAt(kCamera, t0 + 60);
    EXPECT_EQ(stored(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(cached(), std::vector<std::string>{nameAt(kCamera, t0 + 120)});
    // A clip ends where the key frame that closes it begins: 60000 ms after the start, though its
    // own last key frame is at 59000.
    EXPECT_EQ(m_port->notices(),
              (std::vector<std::string>{notice(kCamera, first, t0 * 1000, t0 * 1000 + 60000, 0),
                                        notice(kCamera, second, (t0 + 60) * 1000, (t0 + 60) * 1000 + 60000, 0)}));
    EXPECT_EQ(m_rows->query("SELECT count(*) FROM recording_files"), "2");
    for (const auto& [name, start] : {std::pair{first, t0}, std::pair{second, t0 + 60}}) {
        EXPECT_EQ(column(name, "camera_id"), std::to_string(kCamera));
        EXPECT_EQ(column(name, "size"), std::to_string(fs::file_size(storagePath(name))));
        EXPECT_EQ(column(name, "start_time"), std::to_string(start * 1000));
        EXPECT_EQ(column(name, "end_time"), std::to_string(start * 1000 + 60000));
        // `timestamp` is the clip's end in whole seconds, while the start and end columns are in
        // milliseconds.
        EXPECT_EQ(column(name, "timestamp"), std::to_string(start + 60));
    }
    m_index->syncTotalFileNumbers();
    EXPECT_EQ(m_index->getTotalFileNumbers(), 2);

    for (const auto& [name, from] : {std::pair{first, origin}, std::pair{second, origin + 60000}}) {
        streamtest::StoredFile file = decodeStored(name);
        EXPECT_TRUE(file.errors.empty()) << name << ": " << (file.errors.empty() ? "" : file.errors[0]);
        // 59 is the last indexed second, which makes the 60 entries checked next.
        EXPECT_EQ(file.header.length, 59);
        EXPECT_EQ(file.seconds.size(), 60u);
        // keyFrameUnit releases the old chain's closing run before the new key frame is appended,
        // so the packets after key frame 59 still land in the first file. Comparing with the
        // records sent shows that none was lost or moved across the boundary.
        EXPECT_EQ(file.records, feed.sentBetween(from, from + 60000)) << name;
        EXPECT_EQ(file.droppedTailBytes, 0u);
    }
}

// ---- The index rules ----

struct IndexCase {
    const char* name;
    std::vector<uint32_t> times;            // key frames, in order
    std::vector<bool> taken;                // appendCacheFile's answer for each
    std::map<unsigned, uint32_t> current;   // the open file's index after them: second -> unit time
    size_t kept;                            // files moved to storage/ on the way
    int others = 2;                         // packets in each group's chain
    friend void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }
};

class IndexRules : public RecordingStore, public ::testing::WithParamInterface<IndexCase> {};

// Feeds the key frames one wall second apart, which keeps the wall-clock minute out of play, and
// then reads the index back from the finished file, not from memory.
TEST_P(IndexRules, KeyFramesLandWhereTheirSecondSays) {
    const IndexCase& c = GetParam();
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    std::vector<bool> taken;
    for (uint32_t t : c.times) {
        taken.push_back(feed.group(t, c.others));
        m_clock.advance(1);
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(stored().size(), c.kept);
    feed.close();
    // The answer is left aside, because a clip under ten seconds is kept and still answers false.
    // The call is here to finish the file.
    ASSERT_TRUE(store()->saveCacheToLocalStorage(kCamera, false) || true);
    const std::vector<std::string> names = stored();
    ASSERT_EQ(names.size(), c.kept + 1);
    // The names sort by their seconds, so the last one is the file that was open at the end.
    EXPECT_EQ(unitTimes(decodeStored(names.back())), c.current);
}

// With the origin at 10000, 10600 is again second 0 and takes over that entry, 11200 is second 1,
// and 11500 is refused because second 1 is taken. A first key frame at time 0 sets no origin, so
// 1000 becomes second 0. 59999 ms after the origin still gives second 59; at 60000 there is no
// entry left and a new file begins with its own origin, as it does when the camera's clock goes
// back.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexRules,
    ::testing::Values(
        IndexCase{"At0_600_1200_1500", {10000, 10600, 11200, 11500}, {true, true, true, false},
                  {{0, 10600}, {1, 11200}}, 0},
        IndexCase{"FirstKeyFrameAtTimeZero_NextIsTheOrigin", {0, 1000, 2000}, {true, true, true},
                  {{0, 1000}, {1, 2000}}, 0},
        IndexCase{"At59999_Second59", {10000, 69999}, {true, true}, {{0, 10000}, {59, 69999}}, 0},
        IndexCase{"At60000_NextFileStartsThere", {10000, 70000}, {true, true}, {{0, 70000}}, 1},
        IndexCase{"ClockGoesBack_FileEndsAndNextStartsThere", {10000, 12000, 5000, 6000}, {true, true, true, true},
                  {{0, 5000}, {1, 6000}}, 1},
        IndexCase{"SecondAlreadyIndexed_Refused", {10000, 11000, 11900, 13000}, {true, true, false, true},
                  // The refused unit's chain is left out too, so the chain before it reads whole.
                  {{0, 10000}, {1, 11000}, {3, 13000}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Finishing ----

struct FinishCase {
    const char* name;
    uint32_t lastKey;  // ms after the origin
    bool scheduled;
    bool connected;
    // The save's answer, which tells whether the clip was long enough and not whether it was kept:
    // the dropped clips of 20 s answer true, the kept one of 9999 ms answers false.
    bool result;
    bool kept;
    bool announced;
    friend void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }
};

class Finishing : public RecordingStore, public ::testing::WithParamInterface<FinishCase> {};

// Makes a clip of two key frames, `lastKey` ms apart, and checks where the finish leaves the file,
// its row and its notice. The cache must be empty in each case.
TEST_P(Finishing, KeptIndexedAndAnnouncedAsTheCaseSays) {
    const FinishCase& c = GetParam();
    m_port->scheduled = c.scheduled;
    m_port->connected = c.connected;
    const int64_t t0 = m_clock.now().tv_sec;
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    m_clock.advance(1);
    feed.group(1000 + c.lastKey);
    feed.close();

    EXPECT_EQ(store()->saveCacheToLocalStorage(kCamera, false), c.result);

    const std::string name = nameAt(kCamera, t0);
    EXPECT_TRUE(cached().empty());
    EXPECT_EQ(stored(), c.kept ? std::vector<std::string>{name} : std::vector<std::string>{});
    // The integer division cuts to whole seconds: 9999 ms gives 9000. A dropped clip has no row,
    // and its column reads as empty text.
    EXPECT_EQ(column(name, "end_time"),
              c.kept ? std::to_string(t0 * 1000 + c.lastKey / 1000 * 1000) : std::string());
    EXPECT_EQ(m_port->notices().size(), c.announced ? 1u : 0u);
    if (c.kept) {
        EXPECT_TRUE(decodeStored(name).errors.empty());
    }
    // Unlike a minute's end, a finish from outside opens no next file, so even a key frame is
    // refused until createCacheFile is called again.
    EXPECT_FALSE(store()->appendCacheFile(kCamera, true, 99999, "x", 0)) << "finished from outside: no file";
}

// Ten seconds is the least length for a notice. Outside the schedule the clip is dropped whatever
// its length or the state of the link; with the link down it is kept and its notice waits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Finishing,
    ::testing::Values(FinishCase{"Clip9999_KeptNotAnnounced", 9999, true, true, false, true, false},
                      FinishCase{"Clip10000_Announced", 10000, true, true, true, true, true},
                      FinishCase{"LinkDown_KeptNotAnnounced", 20000, true, false, true, true, false},
                      FinishCase{"OutOfSchedule_Dropped", 20000, false, true, true, false, false},
                      FinishCase{"OutOfScheduleLinkDown_Dropped", 20000, false, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Clips of an outage are kept; their notices go out once the link is back, oldest first,
// each once, also across a restart.
TEST_F(RecordingStore, OutageClipsAreAnnouncedOnceAfterTheLinkIsBack) {
    const int64_t t0 = m_clock.now().tv_sec;
    m_port->connected = false;
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    uint32_t time = 1000;
    for (int i = 0; i < 125; ++i, time += 1000) {
        // Group 70 falls into the second clip, so the motion time expected in that clip's notice
        // is t0 + 70.
        feed.group(time, 3, 700, i == 70 ? 1 : 0);
        m_clock.advance(1);
    }
    EXPECT_TRUE(m_port->notices().empty());
    const std::string first = nameAt(kCamera, t0), second = nameAt(kCamera, t0 + 60);
    // The waiting mark is a column of the clip's own row, which is how a notice outlives the
    // process.
    EXPECT_EQ(m_rows->query("SELECT group_concat(filename) FROM recording_files WHERE notice_waiting = 1"),
              first + "," + second);

    // A restart in between loses none of them.
    store()->stopAllCache();
    { LocalStorage fresh(m_writable + "local_storage"); }
    EXPECT_EQ(m_index->waitingNotices(10).size(), 2u);
    m_port->connected = true;
    // The call returns how many notices went out. Sending takes the mark away, so the second call
    // below finds none.
    EXPECT_EQ(store()->sendWaitingNotices(), 2u);
    EXPECT_EQ(m_port->notices(),
              (std::vector<std::string>{notice(kCamera, first, t0 * 1000, t0 * 1000 + 60000, 0),
                                        notice(kCamera, second, (t0 + 60) * 1000, (t0 + 60) * 1000 + 60000,
                                               (t0 + 70) * 1000)}));
    EXPECT_EQ(store()->sendWaitingNotices(), 0u);
    EXPECT_EQ(m_port->notices().size(), 2u);
}

TEST_F(RecordingStore, AFinishWhileLinkedSendsTheWaitingNoticesFirst) {
    m_port->connected = false;
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    // 20 s between the key frames: long enough to be announced, so what holds the notice back is
    // the link alone.
    feed.group(21000);
    feed.close();
    ASSERT_TRUE(store()->saveCacheToLocalStorage(kCamera, true));
    const std::string early = stored().at(0);
    // Gives the second clip a later start and a name of its own, so the two notices can be told
    // apart.
    m_clock.advance(100);
    m_port->connected = true;
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    feed.group(21000);
    feed.close();
    ASSERT_TRUE(store()->saveCacheToLocalStorage(kCamera, true));
    const std::vector<std::string> sent = m_port->notices();
    ASSERT_EQ(sent.size(), 2u);
    // The clip of the outage must come before the one whose finish set off the sending.
    EXPECT_NE(sent[0].find(early), std::string::npos);
    EXPECT_EQ(sent[1].find(early), std::string::npos);
    EXPECT_TRUE(m_index->waitingNotices(10).empty());
}

// A camera whose clock runs at half speed: the wall clock ends each clip after a minute.
TEST_F(RecordingStore, AMinuteOfWallTimeEndsAClipWhateverTheCameraClockSays) {
    const int64_t t0 = m_clock.now().tv_sec;
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    for (int i = 0; i < 130; ++i) {
        // In 60 s of wall time the camera's clock moves 30 s, far from its own limit. The 130
        // groups therefore make two full files and leave the last ten groups in an open one.
        feed.group(1000 + 500 * i);
        m_clock.advance(1);
    }
    EXPECT_EQ(stored(), (std::vector<std::string>{nameAt(kCamera, t0), nameAt(kCamera, t0 + 60)}));
    // Two key frames fall into each camera second and a second has one entry, so 60 groups give 30
    // entries.
    EXPECT_EQ(decodeStored(nameAt(kCamera, t0)).seconds.size(), 30u) << "sixty groups, two a second";
}

TEST_F(RecordingStore, RolloverAt61500AnnouncesSixtyOneSecondsAndTheFirstMotion) {
    const int64_t t0 = m_clock.now().tv_sec;
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    m_clock.advance(5);
    feed.group(6000, 3, 700, 1);
    m_clock.advance(5);
    feed.group(11000, 3, 700, 1);
    // m_clock stands at t0 + 10, so the camera's clock ends this clip: 62500 - 1000 = 61500 ms,
    // cut to 61000 in the notice. The event is the first motion at t0 + 5; the one at t0 + 10 does
    // not replace it.
    feed.group(62500);
    EXPECT_EQ(m_port->notices(),
              std::vector<std::string>{notice(kCamera, nameAt(kCamera, t0), t0 * 1000, t0 * 1000 + 61000,
                                              (t0 + 5) * 1000)});
    // The next file starts without motion.
    EXPECT_EQ(store()->getCache(kCamera)->event_time, 0u);
}

TEST_F(RecordingStore, ASecondOpenIsRefusedAndTheFirstGoesOn) {
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    // The refused call must leave the camera's open record alone. The `length` of 1 below shows
    // both key frames in the same file.
    EXPECT_FALSE(store()->createCacheFile(kCamera, recordingtest::streamHeader(), recordingtest::kConfig));
    EXPECT_TRUE(feed.group(2000));
    EXPECT_EQ(static_cast<int>(store()->getCache(kCamera)->videoHeader.length), 1);
}

// New keys while cameras record: each clip so far is finished under the keys it was begun
// with (kept, indexed, readable), and its camera's next packets need a new cache file. The
// same keys again change nothing.
TEST_F(RecordingStore, SetKeyWhileRecordingFinishesTheClipsUnderTheirKeys) {
    CameraFeed a(store(), 1), b(store(), 2);
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    a.group(1000);
    b.group(1000);
    ASSERT_EQ(cached().size(), 2u);
    // Setting equal keys must not end the clips, so the cache still holds both files and takes
    // another group.
    store()->setKey(recordingtest::kServerKey, recordingtest::kCameraKey);
    EXPECT_EQ(cached().size(), 2u) << "the same keys";
    EXPECT_TRUE(a.group(2000));

    // The names are noted first, because the new keys empty the cache.
    const std::vector<std::string> clips = cached();
    store()->setKey(std::string(16, 'n'), std::string(32, 'm'));
    EXPECT_TRUE(cached().empty());
    EXPECT_EQ(stored(), clips);
    for (const std::string& name : clips) {
        // decodeStored uses the old keys, so this succeeds only if header and packets were both
        // finished under them. The clips are kept although they last a second or less.
        const streamtest::StoredFile file = decodeStored(name);
        EXPECT_TRUE(file.errors.empty()) << name << ": " << (file.errors.empty() ? "" : file.errors[0]);
        EXPECT_FALSE(file.records.empty()) << name;
        EXPECT_EQ(column(name, "filename"), name);
    }
    EXPECT_FALSE(store()->isExistCache(1));
    EXPECT_FALSE(a.group(3000));
}

TEST_F(RecordingStore, UnderOneMiBOpensAndAppendsAreRefusedAndAFinishDiscardsAll) {
    CameraFeed a(store(), 1), b(store(), 2);
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    a.group(1000);
    b.group(1000);
    // With no storage space left to it, the store refuses new files and further packets alike.
    store()->setStorageSpace(0);
    EXPECT_FALSE(store()->createCacheFile(3, recordingtest::streamHeader(), recordingtest::kConfig));
    EXPECT_FALSE(a.group(2000));
    // Finishing camera 1 in this state throws away camera 2's open file as well, which is why the
    // cache is empty and camera 2 has no record afterwards.
    EXPECT_FALSE(store()->saveCacheToLocalStorage(1, true));
    EXPECT_TRUE(cached().empty());
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(store()->isExistCache(2));
}

TEST_F(RecordingStore, MissingKeysRefuseTheOpen) {
    // The camera key is set, yet the open needs the header key too, and it must leave no file
    // behind when it fails.
    store()->setKey("", recordingtest::kCameraKey);
    EXPECT_FALSE(store()->createCacheFile(kCamera, recordingtest::streamHeader(), recordingtest::kConfig));
    EXPECT_TRUE(cached().empty());
}

TEST_F(RecordingStore, ChainRunsBeforeTheFirstKeyFrameAreLeftOut) {
    ASSERT_TRUE(store()->createCacheFile(kCamera, recordingtest::streamHeader(), recordingtest::kConfig));
    // The run is answered with true but not written: the file keeps the 708 bytes of its
    // placeholder. Nothing could find or decode packets that have no key frame before them.
    EXPECT_TRUE(store()->appendCacheFile(kCamera, false, 0, std::string(32, 'r'), 0));
    EXPECT_EQ(fs::file_size(cachePath(store()->getCache(kCamera)->strFileName)), 708u);
    EXPECT_FALSE(store()->appendCacheFile(99, false, 0, "x", 0)) << "no record";
}

TEST_F(RecordingStore, ClearCacheDeletesOnlyTheUnfinishedFile) {
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    m_clock.advance(20);
    feed.group(21000);
    ASSERT_TRUE(store()->saveCacheToLocalStorage(kCamera, false));
    // The save moved the file but left the camera's record, so the first clear still has something
    // to drop and answers true; the second finds nothing. The kept clip in storage/ is untouched
    // by either.
    EXPECT_TRUE(store()->clearCache(kCamera));
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_FALSE(store()->clearCache(kCamera));
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    EXPECT_TRUE(store()->clearCache(kCamera));
    EXPECT_TRUE(cached().empty());
}

// ---- Mended faults ----

TEST_F(RecordingStore, TwoFilesInOneSecondGetDistinctNames) {
    const int64_t t0 = m_clock.now().tv_sec;
    // m_clock stands still, so the three clips would share one name. The store takes the next free
    // second instead: t0, t0 + 1, t0 + 2. A shared name would overwrite the clip before it.
    for (int i = 0; i < 3; ++i) {
        CameraFeed feed(store(), kCamera);
        ASSERT_TRUE(feed.open());
        feed.group(1000);
        // 11 s after the first key frame, so that the save answers true.
        feed.group(12000);
        feed.close();
        ASSERT_TRUE(store()->saveCacheToLocalStorage(kCamera, true));
    }
    EXPECT_EQ(stored(), (std::vector<std::string>{nameAt(kCamera, t0), nameAt(kCamera, t0 + 1),
                                                  nameAt(kCamera, t0 + 2)}));
    EXPECT_EQ(m_rows->query("SELECT count(*) FROM recording_files"), "3");
    for (const std::string& name : stored()) EXPECT_TRUE(decodeStored(name).errors.empty()) << name;
}

TEST_F(RecordingStore, AFailedMoveIsNeitherIndexedNorAnnounced) {
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    feed.group(21000);
    // A plain file takes the place of the storage folder, so moving the clip into it has to fail.
    fs::remove_all(m_writable + "local_storage/storage");
    std::ofstream(m_writable + "local_storage/storage") << "not a folder";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(store()->saveCacheToLocalStorage(kCamera, false));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("not moved into"), std::string::npos) << out;
    EXPECT_EQ(m_rows->query("SELECT count(*) FROM recording_files"), "0");
    EXPECT_TRUE(m_port->notices().empty());
    // The clip that could not be moved is not left in the cache either.
    EXPECT_TRUE(cached().empty());
}

TEST_F(RecordingStore, ARefusedRowMakesRoomAndIsTriedAgain) {
    addRecording("3_100.fm", 5000, 100, true, 3);
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    // The name is known once the file is open, and the row that collides with it can be planted
    // only then.
    const std::string name = store()->getCache(kCamera)->strFileName;
    // A row of that name already there: the first insert is refused.
    addRecording(name, 1, 200, false, kCamera);
    feed.group(1000);
    feed.group(21000);
    feed.close();
    EXPECT_TRUE(store()->saveCacheToLocalStorage(kCamera, true));
    EXPECT_FALSE(fs::exists(storagePath("3_100.fm"))) << "the oldest clip made room";
    EXPECT_EQ(stored(), std::vector<std::string>{name});
    // The planted row had size 1, so a size equal to the file's shows that the row now belongs to
    // the new clip.
    EXPECT_EQ(column(name, "size"), std::to_string(fs::file_size(storagePath(name))));
    EXPECT_EQ(m_port->notices().size(), 1u);
}

TEST_F(RecordingStore, AClipWhoseRowCannotBeWrittenStaysOutOfStorage) {
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    feed.group(21000);
    feed.close();
    // The database's folder does not exist, so it stays closed and refuses each row. The move
    // itself works, which leaves the missing row as the one cause of failure.
    SystemDB closed(m_writable + "no such folder/deeper");
    ASSERT_FALSE(closed.isOpen());
    SystemDB::install(&closed);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(store()->saveCacheToLocalStorage(kCamera, false));
    const std::string out = testing::internal::GetCapturedStdout();
    // The installed index is shared by the whole process; the working one goes back before the
    // checks, so that later code does not use `closed` after it is gone.
    SystemDB::install(m_index.get());
    EXPECT_NE(out.find("has no row"), std::string::npos) << out;
    // A clip without a row is taken out of storage/ again, so folder and index keep agreeing.
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(cached().empty());
    EXPECT_TRUE(m_port->notices().empty());
}

// Under the reserve a new file makes room first; so does recording, once a second: a clip
// fills a small disk well within the storage thread's two minutes.
TEST_F(RecordingStore, UnderTheReserveANewFileAndEachSecondOfRecordingMakeRoom) {
    addRecording("3_100.fm", 500, 100, true, 3);
    addRecording("3_200.fm", 500, 200, true, 3);
    addRecording("3_300.fm", 500, 300, true, 3);
    RESERVED_SPACE_SIZE = 1000;
    // The test leaves this answer at 600, below the reserve of 1000, whatever is deleted. Each
    // check of the space therefore finds too little: the open takes the oldest clip, and the two
    // groups together cost just one more, since recording checks once a second.
    answerUsage(freeAnswer(600));
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    EXPECT_EQ(stored(), (std::vector<std::string>{"3_200.fm", "3_300.fm"}));
    EXPECT_TRUE(feed.group(1000));
    m_clock.advance(1);
    EXPECT_TRUE(feed.group(2000));
    EXPECT_EQ(stored(), std::vector<std::string>{"3_300.fm"});
    RESERVED_SPACE_SIZE = 0;
}

// A file size limit makes the kernel refuse writes past it (EFBIG), as a full disk would.
class FileSizeLimit {
public:
    // The limit holds for the whole process and any file it writes, so an instance should live in
    // a short block. SIGXFSZ is ignored before the limit is set, because its default action ends
    // the process where a failed write is wanted.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays, as an unprivileged process could
        // not raise it again afterwards.
        rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit is lifted before the signal handler comes back, so no write can meet the limit
        // with the default action in force.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

TEST_F(RecordingStore, AShortPlaceholderFailsTheOpenAndIsRemoved) {
    testing::internal::CaptureStdout();
    {
        // 100 bytes are less than the 708 of the placeholder, so the first write of the new file
        // comes up short.
        FileSizeLimit limit(100);
        EXPECT_FALSE(store()->createCacheFile(kCamera, recordingtest::streamHeader(), recordingtest::kConfig));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(cached().empty());
    EXPECT_FALSE(store()->isExistCache(kCamera));
    EXPECT_NE(out.find("was refused"), std::string::npos) << out;
}

TEST_F(RecordingStore, AShortWriteIsCutBackToTheLastWholePieceAndCountsOnlyWhatWasWritten) {
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    feed.group(1000, 4);
    feed.group(2000, 4);
    const std::string name = store()->getCache(kCamera)->strFileName;
    const uint64_t before = fs::file_size(cachePath(name));
    // uDataSize counts the runs still held in `pending` as well, so the file on disk is shorter
    // than the count by exactly those bytes.
    ASSERT_EQ(before, 708 + store()->getCache(kCamera)->uDataSize - store()->getCache(kCamera)->pending.size());
    testing::internal::CaptureStdout();
    {
        // Room for the pending runs but not the next key frame's whole unit.
        FileSizeLimit limit(before + store()->getCache(kCamera)->pending.size() + 1000);
        EXPECT_FALSE(feed.group(3000, 4));
        EXPECT_FALSE(feed.group(4000, 4));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    // Two key frames were refused, but the log must name the trouble once, not once a group.
    for (size_t at = out.find("was refused"); at != std::string::npos; at = out.find("was refused", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << "one line per episode:\n" << out;

    LocalStorage::CacheFile* file = store()->getCache(kCamera);
    // No pending bytes are subtracted here: after the refusals the count matches the file exactly.
    // A count that included lost bytes would put later index offsets in the wrong place.
    EXPECT_EQ(fs::file_size(cachePath(name)), 708 + file->uDataSize);
    EXPECT_EQ(static_cast<int>(file->videoHeader.length), 1) << "the refused key frames are not indexed";
    EXPECT_EQ(file->uDuration / 1000, 1u) << "nor do they count for the clip's end";
    // Room again: the next group is indexed right behind what the file holds.
    const uint32_t held = file->uDataSize;
    EXPECT_TRUE(feed.group(5000, 4));
    // Key frame 5000 is (5000 - 1000) / 1000 = second 4, and its offset must equal the data length
    // before it was appended. Seconds 2 and 3 were refused and stay without entries, as the
    // decoded list shows at the end.
    EXPECT_EQ(static_cast<uint32_t>(file->videoHeader.offsets[4]), held);
    feed.group(21000, 4);
    feed.close();
    ASSERT_TRUE(store()->saveCacheToLocalStorage(kCamera, false));
    streamtest::StoredFile decoded = decodeStored(name);
    EXPECT_TRUE(decoded.errors.empty()) << decoded.errors[0];
    EXPECT_EQ(decoded.seconds, (std::vector<unsigned>{0, 1, 4, 20}));
}

// The minute ends at a key frame the disk takes again, but the clip it ends holds only what
// came before the refused ones: its end is the last key frame on disk.
TEST_F(RecordingStore, ARolloverAfterRefusedKeyFramesEndsTheClipAtItsLastKeyFrameOnDisk) {
    const int64_t t0 = m_clock.now().tv_sec;
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    // Twenty key frames put the last one on disk 19 s after the first. m_clock does not move, so
    // the wall-clock minute plays no part.
    for (uint32_t time = 1000; time <= 20000; time += 1000) feed.group(time, 4);
    const std::string name = store()->getCache(kCamera)->strFileName;
    {
        LocalStorage::CacheFile* file = store()->getCache(kCamera);
        FileSizeLimit limit(fs::file_size(cachePath(name)) + file->pending.size() + 1000);
        EXPECT_FALSE(feed.group(21000, 4));
        EXPECT_FALSE(feed.group(22000, 4));
    }
    // 61000 - 1000 = 60000 ms, so this key frame starts the next file. After refused key frames it
    // does not set the old clip's end; that stays at 19000 ms.
    EXPECT_TRUE(feed.group(61000, 4));
    ASSERT_EQ(m_port->notices().size(), 1u);
    EXPECT_EQ(m_port->notices()[0], notice(kCamera, name, t0 * 1000, t0 * 1000 + 19000, 0));
    EXPECT_EQ(column(name, "end_time"), std::to_string(t0 * 1000 + 19000));
    const streamtest::StoredFile decoded = decodeStored(name);
    EXPECT_TRUE(decoded.errors.empty()) << decoded.errors[0];
    ASSERT_FALSE(decoded.records.empty());
    // The last record belongs to the chain behind the key frame at 20000 and may be a little later
    // than it, hence the lower bound.
    EXPECT_GE(decoded.records.back().time - decoded.records.front().time, 19000u);
}

// ---- Start-up repair ----

TEST_F(RecordingStore, StartRecoversTheUnfinishedClipAndBringsIndexAndFolderTogether) {
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    feed.group(21000);
    feed.close();
    ASSERT_TRUE(store()->saveCacheToLocalStorage(kCamera, true));
    const std::string kept = stored().at(0);
    // m_clock has not moved since the kept clip was opened, so this file is named one second
    // later. It is left open, as a process that stops suddenly would leave it.
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    feed.group(2000);
    feed.group(3000);
    ASSERT_EQ(cached().size(), 1u);
    const std::string unfinished = cached().at(0);
    // A second camera's file that never got a key frame, and a file that is no clip.
    ASSERT_TRUE(store()->initNewCacheFile("8_1600000000.fm"));
    std::ofstream(cachePath("notes.txt")) << "x";
    // A row whose file went, a file without its row, a file that is no recording.
    addRecording("7_1600000000.fm", 100, 50, false, 7);
    // A copy of a real clip under another camera's name: the repair has to take camera and start
    // time from the name, and the end from the file's last write time.
    fs::copy_file(storagePath(kept), storagePath("9_1700000000.fm"));
    // Written half-way through a second: the row still gets whole seconds.
    fs::last_write_time(storagePath("9_1700000000.fm"),
                        std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                            std::chrono::milliseconds(1700000061500))));
    // Read back, not assumed, because a file system may store the time more coarsely than it was
    // set.
    const auto mtime = fs::last_write_time(storagePath("9_1700000000.fm"));
    std::ofstream(storagePath("notes.txt")) << "x";

    // Building the store runs the repair. The unfinished clip moves to storage/ with a row, the
    // row without a file goes, and the clip without a row gets one.
    LocalStorage fresh(m_writable + "local_storage");

    EXPECT_TRUE(cached().empty());
    // The names are ordered as text, so those of camera 12 come before that of camera 9.
    EXPECT_EQ(m_rows->query("SELECT group_concat(filename) FROM (SELECT filename FROM recording_files "
                            "ORDER BY filename)"),
              kept + "," + unfinished + ",9_1700000000.fm");
    // The recovered clip holds every key frame written before the stop, behind its block.
    streamtest::StoredFile recovered = decodeStored(unfinished);
    EXPECT_TRUE(recovered.errors.empty()) << recovered.errors.front();
    EXPECT_EQ(recovered.seconds, (std::vector<unsigned>{0, 1, 2}));
    EXPECT_EQ(column(unfinished, "size"), std::to_string(fs::file_size(storagePath(unfinished))));
    EXPECT_EQ(column("9_1700000000.fm", "camera_id"), "9");
    EXPECT_EQ(column("9_1700000000.fm", "start_time"), "1700000000000");
    EXPECT_EQ(column("9_1700000000.fm", "size"), std::to_string(fs::file_size(storagePath(kept))));
    // The cast cuts the half second off: 1700000061500 ms becomes 1700000061 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count();
    EXPECT_EQ(column("9_1700000000.fm", "timestamp"), std::to_string(seconds));
    EXPECT_EQ(column("9_1700000000.fm", "end_time"), std::to_string(seconds * 1000));
    // A file that is no recording is left where it is in storage/ and gets no row, whereas the
    // cache folder is emptied.
    EXPECT_TRUE(fs::exists(storagePath("notes.txt")));
    store()->stopAllCache();
}

struct RecoveryCase {
    const char* name;
    // In an unfinished file these bytes are, big-endian, the length up to which the file is whole;
    // in a finished one they are the sign. That is how the recovery tells the two apart.
    std::string mark;  // the first 4 bytes
    uint64_t fileSize;
    uint64_t kept;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class Recovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(Recovery, KeepsWhatTheHeadNamesWhenTheFileHoldsIt) {
    const RecoveryCase& c = GetParam();
    // 4 + 704 makes the 708 bytes of a full head. With one byte less, nothing is recoverable,
    // whatever the mark says.
    std::string head = c.mark + std::string(704, 'b');
    EXPECT_EQ(LocalStorage::recoverableLength(head, c.fileSize), c.kept);
    EXPECT_EQ(LocalStorage::recoverableLength(head.substr(0, 707), c.fileSize), 0u);
}

// 0x0304 is 772. The length is given because the text starts with zero bytes.
const std::string kMark772("\x00\x00\x03\x04", 4);  // 708 + 64

// An unfinished file is cut to the length it names, so 772 is kept of 4875 bytes; a file of 771
// holds less than that and is given up. 0x02C4 is 708, a block with no packet behind it. A file
// with the finished sign names no length, so its full size of 5000 counts, unless it is just the
// block.
INSTANTIATE_TEST_SUITE_P(
    Files, Recovery,
    ::testing::Values(RecoveryCase{"Whole", kMark772, 772, 772},
                      RecoveryCase{"LaterWritesCutOff", kMark772, 772 + 4096 + 7, 772},
                      RecoveryCase{"UntouchedPlaceholder", std::string(4, '\0'), 772, 0},
                      RecoveryCase{"NamesNoPacketByte", std::string("\x00\x00\x02\xC4", 4), 772, 0},
                      RecoveryCase{"NamesMoreThanTheFileHolds", kMark772, 771, 0},
                      RecoveryCase{"FinishedNotMoved", std::string("\xF2\x00\x02\x00", 4), 5000, 5000},
                      RecoveryCase{"FinishedWithoutData", std::string("\xF2\x00\x02\x00", 4), 708, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingStore, FinishingForTheExitKeepsEveryOpenClipAndOpensNoMore) {
    CameraFeed first(store(), 1), second(store(), 2);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    // 14 s from first to last key frame, long enough for a notice, so the empty notice list below
    // is due to the exit and not to the length.
    for (uint32_t t = 1000; t <= 15000; t += 1000) {
        first.group(t);
        second.group(t);
    }
    store()->finishAllForExit();
    EXPECT_TRUE(cached().empty());
    EXPECT_EQ(stored().size(), 2u);
    // The link only queues a notice, and the process ends: they wait for the next run.
    EXPECT_TRUE(m_port->notices().empty());
    EXPECT_EQ(m_index->waitingNotices(10).size(), 2u);
    // After the finish no camera may begin a file that nobody would finish. reopenAfterExitFinish
    // lifts this again.
    EXPECT_FALSE(first.open());
    store()->reopenAfterExitFinish();
    EXPECT_TRUE(first.open());
    EXPECT_EQ(store()->sendWaitingNotices(), 2u);
    EXPECT_EQ(m_port->notices().size(), 2u);
}

// ---- Free space and recording ----

TEST_F(RecordingStore, FreeSpacePassDeletesTheOldestKeptClipsAndKeepsTheTotalsInStep) {
    // Camera 3 records first, so the oldest clip is neither the lowest camera number nor the first
    // name, and a deletion by either would be noticed.
    for (uint32_t camera : {3u, 1u, 2u}) {
        CameraFeed feed(store(), camera);
        ASSERT_TRUE(feed.open());
        feed.group(1000);
        feed.group(21000);
        feed.close();
        ASSERT_TRUE(store()->saveCacheToLocalStorage(camera, true));
        m_clock.advance(100);
    }
    // The totals are brought up to date before the pass, so that the deletion has to keep them
    // right by itself.
    m_index->syncTotalFileSize();
    m_index->syncTotalFileNumbers();
    const std::vector<std::string> names = stored();
    RESERVED_SPACE_SIZE = 1000;
    // One short of the reserve, so a single clip is enough to make room.
    answerUsage(freeAnswer(999));
    store()->deleteExpiredFile();
    EXPECT_EQ(stored().size(), 2u);
    // m_clock moved 100 s after each of the three clips, so camera 3's clip, the first, began 300
    // s ago.
    EXPECT_FALSE(fs::exists(storagePath(nameAt(3, m_clock.now().tv_sec - 300))));
    EXPECT_EQ(m_index->getTotalFileNumbers(), 2);
    // The total must be 2 both as the deletion left it and after a new sync; a difference would
    // mean the running figure had drifted.
    m_index->syncTotalFileNumbers();
    EXPECT_EQ(m_index->getTotalFileNumbers(), 2);
}

}  // namespace
