// The hub program killed outright in the middle of a clip: its next start finishes the clip
// from what the cache file holds, moves it to storage/ with its index row, and tells the
// cloud of it once signed in again. Every frame of the recovered clip decodes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/KZBUtils.h"
#include "core/stream/VideoFormat.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/LinkedHub.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

using namespace cameraaccount;

struct IndexRow {
    bool found = false;
    int64_t cameraId = 0, size = 0, start = 0, end = 0;
};

// The store's index row of `name`, read from its file as the hub left it.
IndexRow indexRow(const fs::path& index, const std::string& name) {
    IndexRow row;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return row;
    }
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT camera_id, size, start_time, end_time FROM recording_files WHERE filename = ?",
                           -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(query, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
        row = {true, sqlite3_column_int64(query, 0), sqlite3_column_int64(query, 1), sqlite3_column_int64(query, 2),
               sqlite3_column_int64(query, 3)};
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return row;
}

TEST(HubRecovery, AClipCutByKillIsFinishedIndexedAndAnnouncedAtTheNextStart) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    RtspCamera rtsp({"--shared", "--frames", "100000", "--width", "320", "--height", "240"});
    setUp(server, rtsp);

    LinkedHub hub;
    const fs::path storage = hub.storage();
    fs::path cut;
    {
        ASSERT_TRUE(hub.startRecording());
        HubProcess& run = *hub.run;
        cut = filesIn(hub.cache())[0];
        // Some fifteen seconds into the clip, the process is killed: nothing of it runs on.
        run.read(15);
        ASSERT_EQ(kill(run.pid(), SIGKILL), 0);
        ASSERT_TRUE(eventually([&] { return run.ended(); }, 10));
    }
    ASSERT_TRUE(fs::exists(cut));
    const size_t since = server.eventCount();

    const std::unique_ptr<HubProcess> second = hub.startProgram(closedLoopbackPort());
    HubProcess& run = *second;
    ASSERT_TRUE(coreReady(run, 60)) << run.err();
    const fs::path kept = storage / "storage" / cut.filename();
    ASSERT_TRUE(run.read(20, [&] { return fs::exists(kept); }))
        << "not recovered: " << filesIn(storage / "cache").size() << " in cache/, " << filesIn(storage / "storage").size()
        << " in storage/\n"
        << run.err();
    EXPECT_FALSE(fs::exists(cut));

    const IndexRow row = indexRow(storage / "info", cut.filename().string());
    ASSERT_TRUE(row.found) << "no index row for " << cut.filename();
    EXPECT_EQ(row.cameraId, kCamera);
    EXPECT_EQ(row.size, static_cast<int64_t>(fs::file_size(kept)));
    // About the fifteen seconds recorded (the start waits for the first key frame).
    EXPECT_GE(row.end - row.start, 8000);
    EXPECT_LE(row.end - row.start, 30000);

    const streamtest::StoredFile file =
        streamtest::decodeStoredFile(streamtest::readWholeFile(kept.string()), KZBUtils::HexStringtoString(kServerKeyHex),
                                     KZBUtils::HexStringtoString(kCameraKeyHex));
    EXPECT_TRUE(file.errors.empty()) << file.errors[0];
    size_t videoRecords = 0;
    for (const auto& record : file.records) videoRecords += record.type != FRAME_TYPE_AUDIO;
    EXPECT_GE(videoRecords, 25u * 8) << "the camera sends 25 frames a second";
    const std::string annexB = streamtest::exportAnnexB(file.header, file.records);
    EXPECT_EQ(streamtest::decodedFrames((hub.copy.dir().path() / "clip.h264").string(), annexB),
              static_cast<int>(videoRecords));

    // Signed in again with the kept token, the hub tells the cloud of the clip, once.
    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = 0x57;
    match["json"]["fileName"] = cut.filename().string();
    std::optional<Json::Value> notice;
    for (int i = 0; i < 600 && !notice; ++i) {
        run.read(0.05);
        notice = server.waitFor(match, 0.05, since);
    }
    ASSERT_TRUE(notice) << "the recovered clip was never announced\n" << run.err();
    EXPECT_EQ((*notice)["json"]["cameraId"].asInt(), kCamera);
    EXPECT_EQ((*notice)["json"]["endTime"].asInt64() - (*notice)["json"]["startTime"].asInt64(), row.end - row.start);
    run.read(5);
    EXPECT_EQ(server.events(match, since).size(), 1u);
    EXPECT_FALSE(run.ended());
}

}  // namespace
