// The hub program recording a 2 Mbit/s camera onto a small disk with a reserve of 2 MB: its
// folder is a tmpfs of 20 MiB, so a one-minute clip (about 15 MB) and the next one do not
// both fit, and every clip from the second on makes free-space keeping delete the one before.
// Scaled from a 32 MiB folder over ten minutes to three such cycles in about 3.3 minutes.
// Recording never stops: no clip has a hole, each clip's video reaches the start of the next
// one's name, no write is ever refused; every stored file has its index row, and no clip
// notice says more than its file holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/LinkedHub.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/programs/velqon-hub/netns/SmallDisk.h"
#include "tests/programs/velqon-hub/netns/StoredClips.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingRows.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

using namespace cameraaccount;
using namespace storedclips;

// The clip's wall-clock second at opening, from its name "<camera>_<seconds>.fm".
int64_t openedAt(const std::string& name) {
    return std::stoll(name.substr(name.find('_') + 1));
}

bool hasRow(const fs::path& index, const std::string& name) {
    return eventually(
        [&] {
            RecordingRows rows(index.string());
            return rows.query("SELECT count(*) FROM recording_files WHERE filename = '" + name + "'") == "1";
        },
        2);
}

struct Finished {
    std::string name;
    int64_t span = 0, noticed = 0, widestGap = 0;
};

TEST(HubSmallDisk, RecordingGoesOnAcrossFreeSpaceCyclesWithRowsAndTrueNotices) {
    std::signal(SIGPIPE, SIG_IGN);
    LinkedHub hub;
    hub.reserve = "2MB";
    const SmallDisk disk(hub.copy.dir().path() / "hub-files", 20);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs in a mount namespace here: " << disk.error();

    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    // 640 x 480 test pictures at the encoder's 2 Mbit/s.
    RtspCamera rtsp({"--shared", "--frames", "1000000"});
    setUp(server, rtsp);
    ASSERT_TRUE(hub.startRecording());
    HubProcess& run = *hub.run;
    const fs::path storage = hub.storage() / "storage";

    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = 0x57;
    std::vector<Finished> clips;
    std::set<std::string> cached, stored;
    auto deleted = [&] {
        size_t n = 0;
        for (const std::string& name : stored) n += fs::exists(storage / name) ? 0 : 1;
        return n;
    };
    // Each clip is read as soon as it is announced: free-space keeping deletes it within the
    // next minute.
    auto lastLook = std::chrono::steady_clock::now();
    const bool cycled = run.read(240, [&] {
        if (std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(500)) return false;
        lastLook = std::chrono::steady_clock::now();
        for (const fs::path& file : filesIn(hub.cache())) cached.insert(file.filename().string());
        for (const fs::path& file : filesIn(storage)) stored.insert(file.filename().string());
        for (const Json::Value& notice : server.events(match, 0)) {
            const std::string name = notice["json"]["fileName"].asString();
            if (std::any_of(clips.begin(), clips.end(), [&](const Finished& c) { return c.name == name; })) continue;
            EXPECT_TRUE(fs::exists(storage / name)) << name << " announced but not kept";
            EXPECT_TRUE(hasRow(hub.storage() / "info", name)) << name << " announced without an index row";
            const StoredClip clip = readStoredClip(storage / name);
            EXPECT_TRUE(clip.file.errors.empty()) << name << ": " << clip.file.errors[0];
            clips.push_back({name, clip.span(), noticedSpan(notice), clip.widestGap()});
        }
        return clips.size() >= 3 && deleted() >= 3;
    });
    EXPECT_TRUE(cycled) << clips.size() << " clips finished, " << deleted() << " deleted\n" << run.err();

    for (size_t i = 0; i < clips.size(); ++i) {
        const Finished& clip = clips[i];
        SCOPED_TRACE(clip.name);
        EXPECT_GE(clip.span, 55000);
        // The notice's times are whole seconds of the wall clock; the file's are the stream's.
        EXPECT_LE(clip.noticed, clip.span + 1000);
        // 40 ms between frames; a key-frame unit lost would leave a second.
        EXPECT_LT(clip.widestGap, 1000);
        // The next clip opens at the key frame that follows this clip's last frame: its name's
        // whole second can lie up to a second after that, plus the key-frame interval (1 s)
        // when a unit is lost at the cut.
        if (i + 1 < clips.size()) {
            const int64_t gap = (openedAt(clips[i + 1].name) - openedAt(clip.name)) * 1000 - clip.span;
            EXPECT_LE(gap, 2000) << "until " << clips[i + 1].name;
        }
    }
    EXPECT_GE(cached.size(), clips.size() + 1) << "each clip was a cache file, and the next one is open";
    EXPECT_EQ(run.out().find("was refused"), std::string::npos) << run.out();
    EXPECT_TRUE(eventually(
        [&] {
            for (const fs::path& file : filesIn(storage))
                if (!hasRow(hub.storage() / "info", file.filename().string())) return false;
            return true;
        },
        5))
        << "a stored file without an index row";
    EXPECT_FALSE(run.ended());
}

}  // namespace
