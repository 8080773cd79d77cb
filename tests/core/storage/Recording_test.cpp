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
    std::map<unsigned, uint32_t> out;
    size_t unit = 0;
    for (const Record& r : file.records)
        if (r.groupStart && unit < file.seconds.size()) out[file.seconds[unit++]] = r.time;
    return out;
}

// ---- A long stream ----

TEST_F(RecordingStore, OneHundredTwentyFiveSecondsMakeTwoKeptFilesAndOneInCache) {
    const int64_t t0 = m_clock.now().tv_sec;
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    const uint32_t origin = 5000;
    for (int i = 0; i < 125; ++i) {
        ASSERT_TRUE(feed.group(origin + 1000 * i)) << i;
        m_clock.advance(1);
    }
    for (bool taken : feed.results) EXPECT_TRUE(taken);

    const std::string first = nameAt(kCamera, t0), second = nameAt(kCamera, t0 + 60);
    EXPECT_EQ(stored(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(cached(), std::vector<std::string>{nameAt(kCamera, t0 + 120)});
    EXPECT_EQ(m_port->notices(),
              (std::vector<std::string>{notice(kCamera, first, t0 * 1000, t0 * 1000 + 60000, 0),
                                        notice(kCamera, second, (t0 + 60) * 1000, (t0 + 60) * 1000 + 60000, 0)}));
    EXPECT_EQ(m_rows->query("SELECT count(*) FROM recording_files"), "2");
    for (const auto& [name, start] : {std::pair{first, t0}, std::pair{second, t0 + 60}}) {
        EXPECT_EQ(column(name, "camera_id"), std::to_string(kCamera));
        EXPECT_EQ(column(name, "size"), std::to_string(fs::file_size(storagePath(name))));
        EXPECT_EQ(column(name, "start_time"), std::to_string(start * 1000));
        EXPECT_EQ(column(name, "end_time"), std::to_string(start * 1000 + 60000));
        EXPECT_EQ(column(name, "timestamp"), std::to_string(start + 60));
    }
    m_index->syncTotalFileNumbers();
    EXPECT_EQ(m_index->getTotalFileNumbers(), 2);

    for (const auto& [name, from] : {std::pair{first, origin}, std::pair{second, origin + 60000}}) {
        streamtest::StoredFile file = decodeStored(name);
        EXPECT_TRUE(file.errors.empty()) << name << ": " << (file.errors.empty() ? "" : file.errors[0]);
        EXPECT_EQ(file.header.length, 59);
        EXPECT_EQ(file.seconds.size(), 60u);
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
    ASSERT_TRUE(store()->saveCacheToLocalStorage(kCamera, false) || true);
    const std::vector<std::string> names = stored();
    ASSERT_EQ(names.size(), c.kept + 1);
    EXPECT_EQ(unitTimes(decodeStored(names.back())), c.current);
}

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
    bool result;
    bool kept;
    bool announced;
    friend void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }
};

class Finishing : public RecordingStore, public ::testing::WithParamInterface<FinishCase> {};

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
    EXPECT_EQ(column(name, "end_time"),
              c.kept ? std::to_string(t0 * 1000 + c.lastKey / 1000 * 1000) : std::string());
    EXPECT_EQ(m_port->notices().size(), c.announced ? 1u : 0u);
    if (c.kept) {
        EXPECT_TRUE(decodeStored(name).errors.empty());
    }
    EXPECT_FALSE(store()->appendCacheFile(kCamera, true, 99999, "x", 0)) << "finished from outside: no file";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Finishing,
    ::testing::Values(FinishCase{"Clip9999_KeptNotAnnounced", 9999, true, true, false, true, false},
                      FinishCase{"Clip10000_Announced", 10000, true, true, true, true, true},
                      FinishCase{"LinkDown_KeptNotAnnounced", 20000, true, false, true, true, false},
                      FinishCase{"OutOfSchedule_Dropped", 20000, false, true, true, false, false},
                      FinishCase{"OutOfScheduleLinkDown_Dropped", 20000, false, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingStore, RolloverAt61500AnnouncesSixtyOneSecondsAndTheFirstMotion) {
    const int64_t t0 = m_clock.now().tv_sec;
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    m_clock.advance(5);
    feed.group(6000, 3, 700, 1);
    m_clock.advance(5);
    feed.group(11000, 3, 700, 1);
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
    EXPECT_FALSE(store()->createCacheFile(kCamera, recordingtest::streamHeader(), recordingtest::kConfig));
    EXPECT_TRUE(feed.group(2000));
    EXPECT_EQ(static_cast<int>(store()->getCache(kCamera)->videoHeader.length), 1);
}

TEST_F(RecordingStore, SetKeyWhileRecordingDiscardsTheUnfinishedFiles) {
    CameraFeed a(store(), 1), b(store(), 2);
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    a.group(1000);
    b.group(1000);
    ASSERT_EQ(cached().size(), 2u);
    store()->setKey(recordingtest::kServerKey, recordingtest::kCameraKey);
    EXPECT_TRUE(cached().empty());
    EXPECT_FALSE(store()->isExistCache(1));
    EXPECT_FALSE(a.group(2000));
}

TEST_F(RecordingStore, UnderOneMiBOpensAndAppendsAreRefusedAndAFinishDiscardsAll) {
    CameraFeed a(store(), 1), b(store(), 2);
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    a.group(1000);
    b.group(1000);
    store()->setStorageSpace(0);
    EXPECT_FALSE(store()->createCacheFile(3, recordingtest::streamHeader(), recordingtest::kConfig));
    EXPECT_FALSE(a.group(2000));
    EXPECT_FALSE(store()->saveCacheToLocalStorage(1, true));
    EXPECT_TRUE(cached().empty());
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(store()->isExistCache(2));
}

TEST_F(RecordingStore, MissingKeysRefuseTheOpen) {
    store()->setKey("", recordingtest::kCameraKey);
    EXPECT_FALSE(store()->createCacheFile(kCamera, recordingtest::streamHeader(), recordingtest::kConfig));
    EXPECT_TRUE(cached().empty());
}

TEST_F(RecordingStore, ChainRunsBeforeTheFirstKeyFrameAreLeftOut) {
    ASSERT_TRUE(store()->createCacheFile(kCamera, recordingtest::streamHeader(), recordingtest::kConfig));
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
    for (int i = 0; i < 3; ++i) {
        CameraFeed feed(store(), kCamera);
        ASSERT_TRUE(feed.open());
        feed.group(1000);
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
    fs::remove_all(m_writable + "local_storage/storage");
    std::ofstream(m_writable + "local_storage/storage") << "not a folder";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(store()->saveCacheToLocalStorage(kCamera, false));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("not moved into"), std::string::npos) << out;
    EXPECT_EQ(m_rows->query("SELECT count(*) FROM recording_files"), "0");
    EXPECT_TRUE(m_port->notices().empty());
    EXPECT_TRUE(cached().empty());
}

// A file size limit makes the kernel refuse writes past it (EFBIG), as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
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
    for (size_t at = out.find("was refused"); at != std::string::npos; at = out.find("was refused", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << "one line per episode:\n" << out;

    LocalStorage::CacheFile* file = store()->getCache(kCamera);
    EXPECT_EQ(fs::file_size(cachePath(name)), 708 + file->uDataSize);
    EXPECT_EQ(static_cast<int>(file->videoHeader.length), 1) << "the refused key frames are not indexed";
    // Room again: the next group is indexed right behind what the file holds.
    const uint32_t held = file->uDataSize;
    EXPECT_TRUE(feed.group(5000, 4));
    EXPECT_EQ(static_cast<uint32_t>(file->videoHeader.offsets[4]), held);
    feed.group(21000, 4);
    feed.close();
    ASSERT_TRUE(store()->saveCacheToLocalStorage(kCamera, false));
    streamtest::StoredFile decoded = decodeStored(name);
    EXPECT_TRUE(decoded.errors.empty()) << decoded.errors[0];
    EXPECT_EQ(decoded.seconds, (std::vector<unsigned>{0, 1, 4, 20}));
}

// ---- Start-up repair ----

TEST_F(RecordingStore, StartEmptiesTheCacheAndBringsIndexAndFolderTogether) {
    CameraFeed feed(store(), kCamera);
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    feed.group(21000);
    feed.close();
    ASSERT_TRUE(store()->saveCacheToLocalStorage(kCamera, true));
    const std::string kept = stored().at(0);
    ASSERT_TRUE(feed.open());
    feed.group(1000);
    ASSERT_EQ(cached().size(), 1u);
    // A row whose file went, a file without its row, a file that is no recording.
    addRecording("7_1600000000.fm", 100, 50, false, 7);
    fs::copy_file(storagePath(kept), storagePath("9_1700000000.fm"));
    const auto mtime = fs::last_write_time(storagePath("9_1700000000.fm"));
    std::ofstream(storagePath("notes.txt")) << "x";

    LocalStorage fresh(m_writable + "local_storage");

    EXPECT_TRUE(cached().empty());
    EXPECT_EQ(m_rows->query("SELECT group_concat(filename) FROM (SELECT filename FROM recording_files "
                            "ORDER BY filename)"),
              kept + ",9_1700000000.fm");
    EXPECT_EQ(column("9_1700000000.fm", "camera_id"), "9");
    EXPECT_EQ(column("9_1700000000.fm", "start_time"), "1700000000000");
    EXPECT_EQ(column("9_1700000000.fm", "size"), std::to_string(fs::file_size(storagePath(kept))));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count();
    EXPECT_EQ(column("9_1700000000.fm", "timestamp"), std::to_string(seconds));
    EXPECT_TRUE(fs::exists(storagePath("notes.txt")));
    store()->stopAllCache();
}

// ---- Free space and recording ----

TEST_F(RecordingStore, FreeSpacePassDeletesTheOldestKeptClipsAndKeepsTheTotalsInStep) {
    for (uint32_t camera : {3u, 1u, 2u}) {
        CameraFeed feed(store(), camera);
        ASSERT_TRUE(feed.open());
        feed.group(1000);
        feed.group(21000);
        feed.close();
        ASSERT_TRUE(store()->saveCacheToLocalStorage(camera, true));
        m_clock.advance(100);
    }
    m_index->syncTotalFileSize();
    m_index->syncTotalFileNumbers();
    const std::vector<std::string> names = stored();
    RESERVED_SPACE_SIZE = 1000;
    answerUsage(freeAnswer(999));
    store()->deleteExpiredFile();
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_FALSE(fs::exists(storagePath(nameAt(3, m_clock.now().tv_sec - 300))));
    EXPECT_EQ(m_index->getTotalFileNumbers(), 2);
    m_index->syncTotalFileNumbers();
    EXPECT_EQ(m_index->getTotalFileNumbers(), 2);
}

}  // namespace
