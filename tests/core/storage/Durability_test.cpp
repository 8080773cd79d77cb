// Recording under a kill at any moment and on a disk that fills up.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/Globals.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/SystemDB.h"
#include "tests/core/storage/RecordingFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingRows.h"
#include "tests/support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using recordingtest::CameraFeed;

// What a fresh start must find: cache/ empty, each row's file at its indexed size, each
// kept file indexed, each indexed key frame deciphering to a whole packet.
void expectConsistent(const std::string& root, int round) {
    SystemDB index(root);
    ASSERT_TRUE(index.isOpen());
    SystemDB::install(&index);
    {
        // Building the store is the step under test: it tidies the folder and the index. It lives
        // only in this block, so it is gone before the index is uninstalled.
        LocalStorage fresh(root);
    }
    SystemDB::install(nullptr);
    EXPECT_TRUE(recordingtest::filesIn(root + "/cache").empty()) << "round " << round;
    std::vector<std::pair<std::string, uint32_t>> rows = index.listFiles();
    // The pairs sort by file name first, which lines the rows up with the sorted names from
    // filesIn, so that index i means the same clip in both lists below.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> files = recordingtest::filesIn(root + "/storage");
    // This has to stop the helper on a mismatch, because the loop reads files[i] for every row.
    ASSERT_EQ(rows.size(), files.size()) << "round " << round;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string path = root + "/storage/" + files[i];
        EXPECT_EQ(rows[i].first, files[i]);
        EXPECT_EQ(rows[i].second, fs::file_size(path)) << files[i];
        streamtest::StoredFile file = streamtest::decodeStoredFile(
            recordingtest::readFile(path), recordingtest::kServerKey, recordingtest::kCameraKey);
        EXPECT_TRUE(file.errors.empty()) << files[i] << ": " << (file.errors.empty() ? "" : file.errors[0]);
        EXPECT_FALSE(file.seconds.empty()) << files[i];
    }
}

// Three cameras recording as fast as they can, their key-frame time running a second
// per group: files roll over many times a second of the real clock.
[[noreturn]] void recordForever(const std::string& root, unsigned seed) {
    // The index is opened and installed before the store is built, the same order as in
    // expectConsistent.
    SystemDB index(root);
    SystemDB::install(&index);
    LocalStorage store(root);
    store.setKey(recordingtest::kServerKey, recordingtest::kCameraKey);
    store.setStorageSpace(1000);
    std::vector<std::unique_ptr<CameraFeed>> feeds;
    for (uint32_t camera = 1; camera <= 3; ++camera) {
        feeds.push_back(std::make_unique<CameraFeed>(&store, camera));
        feeds.back()->open();
    }
    std::mt19937 rng(seed);
    for (uint32_t group = 0; group < 1000000; ++group)
        for (auto& feed : feeds) {
            // The jitter stays under 300 ms, so times always rise: group 5 falls in 6000 to 6299
            // and group 6 starts at 7000 or later. The last group ends near 1,000,000,000, still
            // within 32 bits.
            feed->group(1000 + 1000 * group + rng() % 300, 3, 200 + rng() % 400);
            // The feed collects what it sent and each result; without clearing, the lists would
            // grow for as long as the process records.
            feed->sent.clear();
            feed->results.clear();
        }
    // Reached only if nobody killed the process in time. The parent then sees a normal exit
    // instead of a signal and fails the round.
    _exit(0);
}

// The presence of this variable is what turns a run of the program into the recorder; its value is
// the folder to record into.
constexpr const char* kKillRoot = "VELQON_KILL_ROOT";
constexpr const char* kKillSeed = "VELQON_KILL_SEED";

// The recorder runs in a program of its own (this one again, told by the environment):
// a fork of this threaded process could not start the store's threads under the thread
// sanitizer.
pid_t startRecorder(const std::string& root, unsigned seed) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // This has to spell the name of the test below exactly. After a rename on one side only, the
    // child would run no test, exit by itself and fail the round.
    const std::string filter = "--gtest_filter=Durability.AKillAtAnyMomentLeavesNoHalfFileAndNoRowWithoutItsFile";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kKillRoot) + "=" + root);
    env.push_back(std::string(kKillSeed) + "=" + std::to_string(seed));
    std::vector<char*> envp;
    // Pointers are taken only once env is complete, since adding another string could move the
    // earlier ones and leave envp pointing at freed memory.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's own test output would otherwise mix with that of the parent.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int rc = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number and may leave the child id unset on failure, so the
    // caller gets -1 and its check for a positive id fails.
    return rc == 0 ? child : -1;
}

TEST(Durability, AKillAtAnyMomentLeavesNoHalfFileAndNoRowWithoutItsFile) {
    // In the spawned copy this branch never returns, so the rounds below run in the parent only.
    if (const char* recorderRoot = std::getenv(kKillRoot)) {
        const char* seed = std::getenv(kKillSeed);
        recordForever(recorderRoot, static_cast<unsigned>(std::strtoul(seed ? seed : "0", nullptr, 10)));
    }
    ScratchDir scratch;
    const std::string root = scratch / "local_storage";
    std::mt19937 rng(20240501);
    // All rounds share one folder, so each recorder starts on what the previous kill and the check
    // after it left behind.
    for (int round = 0; round < 8; ++round) {
        const size_t keptBefore = recordingtest::filesIn(root + "/storage").size();
        const pid_t child = startRecorder(root, static_cast<unsigned>(round));
        ASSERT_GT(child, 0);
        // Once the child keeps a new file (slow builds start slowly), a random moment later.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (recordingtest::filesIn(root + "/storage").size() <= keptBefore &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Between 0 and 39,999 microseconds, so that the kill can land at different points of
        // writing, closing or indexing a file.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before the kill";
        expectConsistent(root, round);
        // A failure inside expectConsistent only leaves that helper. The test stops here because
        // later rounds would build on a folder already known to be wrong.
        if (HasFailure()) return;
    }
    // Eight rounds that each wait for at least one new file give at least eight; a round that ran
    // into the deadline shows up here.
    EXPECT_GE(recordingtest::filesIn(root + "/storage").size(), 8u) << "each child kept files";
}

// ---- A full disk ----

constexpr const char* kFullDiskRoot = "VELQON_FULL_DISK_ROOT";

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search goes on one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs inside the mount namespace, on the small file system mounted at `writable`.
void recordUntilFullThenFree(const std::string& writable) {
    // No reserve: the disk really fills and writes are refused.
    RESERVED_SPACE_SIZE = 0;
    FakeClock clock;
    std::string writablePath = writable + "/";
    SYSTEM_WRITABLE_PATH = writablePath.data();
    const std::string root = writable + "/local_storage";
    SystemDB index(root);
    ASSERT_TRUE(index.isOpen());
    SystemDB::install(&index);
    LocalStorage store(root);
    store.setKey(recordingtest::kServerKey, recordingtest::kCameraKey);
    store.setStorageSpace(1);
    CameraFeed feed(&store, 5);
    ASSERT_TRUE(feed.open());

    testing::internal::CaptureStdout();
    uint32_t time = 1000;
    int refusedAt = -1;
    // Recording goes on for 40 groups from the first refusal, to show that repeated refusals still
    // print one line. Refused at group 120, the loop ends after group 159; if nothing is refused
    // it gives up after 400.
    for (int group = 0; group < 400 && (refusedAt < 0 || group < refusedAt + 40); ++group, time += 1000) {
        const bool taken = feed.group(time, 6, 4000);
        bool runsTaken = true;
        for (bool r : feed.results) runsTaken = runsTaken && r;
        feed.results.clear();
        // A refusal can show in the return value of group or in one of the collected results, so
        // both are looked at, and only the first refused group is remembered.
        if (refusedAt < 0 && (!taken || !runsTaken)) refusedAt = group;
        clock.advance(1);
    }
    const std::string fullOut = testing::internal::GetCapturedStdout();
    ASSERT_GE(refusedAt, 0) << "the disk never filled";
    EXPECT_EQ(countOf(fullOut, "was refused"), 1u) << fullOut;
    EXPECT_NE(fullOut.find(root + "/cache"), std::string::npos) << fullOut;

    const std::vector<std::string> kept = recordingtest::filesIn(root + "/storage");
    ASSERT_FALSE(kept.empty());
    for (const std::string& name : kept) {
        streamtest::StoredFile file = streamtest::decodeStoredFile(
            recordingtest::readFile(root + "/storage/" + name), recordingtest::kServerKey, recordingtest::kCameraKey);
        EXPECT_TRUE(file.errors.empty()) << name << ": " << (file.errors.empty() ? "" : file.errors[0]);
        EXPECT_EQ(file.droppedTailBytes, 0u) << name;
    }
    if (LocalStorage::CacheFile* open = store.getCache(5); open && open->pFile) {
        // uDataSize also counts the bytes still pending in memory. With 10,000 counted and 3,000
        // pending, the file must hold the header block and 7,000 bytes, so no part of a refused
        // piece is on disk.
        EXPECT_EQ(fs::file_size(root + "/cache/" + open->strFileName),
                  kHeaderBlockBytes + open->uDataSize - open->pending.size());
    }

    // A free-space pass frees the oldest clip and recording goes on.
    RESERVED_SPACE_SIZE = 2 * 1024 * 1024;
    store.deleteExpiredFile();
    RESERVED_SPACE_SIZE = 0;  // the pass alone makes the room
    EXPECT_FALSE(fs::exists(root + "/storage/" + kept.front()));
    feed.sent.clear();
    std::vector<bool> taken;
    // The groups cover 62 seconds of key-frame time, enough for a clip of 50 or more seconds to
    // reach storage/, which the last check looks for.
    for (int group = 0; group < 62; ++group, time += 1000) {
        taken.push_back(feed.group(time, 6, 4000));
        clock.advance(1);
    }
    // Only the last group is required to be taken; earlier ones may still be refused.
    EXPECT_TRUE(taken.back());
    const std::vector<std::string> after = recordingtest::filesIn(root + "/storage");
    ASSERT_FALSE(after.empty());
    streamtest::StoredFile last = streamtest::decodeStoredFile(
        recordingtest::readFile(root + "/storage/" + after.back()), recordingtest::kServerKey,
        recordingtest::kCameraKey);
    EXPECT_TRUE(last.errors.empty());
    EXPECT_GE(last.seconds.size(), 50u) << after.back() << " is a clip recorded after the pass";
    // Recording is stopped while the index is still installed, so the store can still reach it as
    // it ends the open file.
    store.stopAllCache();
    SystemDB::install(nullptr);
}

// With a reserve, a small disk never stops recording: each new file makes room first,
// and every clip kept has its row. No free-space pass runs here at all.
void recordOnASmallDiskWithAReserve(const std::string& writable) {
    RESERVED_SPACE_SIZE = 1024 * 1024;
    FakeClock clock;
    std::string writablePath = writable + "/";
    SYSTEM_WRITABLE_PATH = writablePath.data();
    const std::string root = writable + "/local_storage";
    SystemDB index(root);
    ASSERT_TRUE(index.isOpen());
    SystemDB::install(&index);
    LocalStorage store(root);
    store.setKey(recordingtest::kServerKey, recordingtest::kCameraKey);
    store.setStorageSpace(1);
    CameraFeed feed(&store, 5);
    ASSERT_TRUE(feed.open());
    testing::internal::CaptureStdout();
    uint32_t time = 1000;
    for (int group = 0; group < 400; ++group, time += 1000) {
        // Each group and each collected result has to succeed, so a single refused write anywhere
        // in the 400 groups fails the test.
        EXPECT_TRUE(feed.group(time, 6, 4000)) << group;
        for (bool r : feed.results) EXPECT_TRUE(r) << group;
        feed.results.clear();
        feed.sent.clear();
        clock.advance(1);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(out, "was refused"), 0u);
    std::vector<std::pair<std::string, uint32_t>> rows = index.listFiles();
    std::sort(rows.begin(), rows.end());
    const std::vector<std::string> kept = recordingtest::filesIn(root + "/storage");
    ASSERT_EQ(rows.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(rows[i].first, kept[i]);
    store.stopAllCache();
    SystemDB::install(nullptr);
}

constexpr const char* kWithReserve = "VELQON_FULL_DISK_WITH_RESERVE";

// Runs `filter` of this program in a mount namespace on a 3 MiB file system.
void runOnASmallDisk(const std::string& filter, bool withReserve) {
    ScratchDir scratch;
    const std::string mountPoint = scratch / "disk";
    fs::create_directories(mountPoint);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Some systems do not let an ordinary user create namespaces, so this is tried first. The skip
    // returns from this helper, and the calling test has nothing left to do after it.
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mount namespace here";
    const std::string reserve = withReserve ? std::string(kWithReserve) + "=1 " : std::string();
    // The three quoted arguments at the end become $0, $1 and $2 of the inner shell: mount point,
    // program and filter. The exec makes the exit status that of the test program, and the mount
    // disappears with its namespace, so nothing has to be unmounted.
    const std::string command = "unshare -rm sh -c 'mount -t tmpfs -o size=3m tmpfs \"$0\" && " + reserve +
                                std::string(kFullDiskRoot) + "=\"$0\" exec \"$1\" --gtest_filter=\"$2\"' '" +
                                mountPoint + "' '" + self + "' '" + filter + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // GoogleTest also exits with 0 when a filter matches nothing, so the status alone would not
    // notice a misspelt test name; the count of one passed test does.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(Durability, WithAReserveASmallDiskNeverStopsRecording) {
    // Inside the mount namespace the variables are set and the body runs directly; outside, the
    // test starts itself again through runOnASmallDisk.
    if (const char* writable = std::getenv(kFullDiskRoot); writable && std::getenv(kWithReserve)) {
        recordOnASmallDiskWithAReserve(writable);
        return;
    }
    runOnASmallDisk("Durability.WithAReserveASmallDiskNeverStopsRecording", true);
}

TEST(Durability, AFullDiskGivesOneLineKeepsWholePiecesAndRecoversAfterAFreeSpacePass) {
    if (const char* writable = std::getenv(kFullDiskRoot)) {
        recordUntilFullThenFree(writable);
        return;
    }
    runOnASmallDisk("Durability.AFullDiskGivesOneLineKeepsWholePiecesAndRecoversAfterAFreeSpacePass", false);
}

}  // namespace
