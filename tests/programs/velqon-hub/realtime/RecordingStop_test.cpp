// The real program's orderly end: SIGTERM finishes the open clips (on a thread of its own,
// within the stop's bound) and ends with status 0; at start a cache file that never got a
// key frame is not kept.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/support/FixtureServer.h"

namespace {

namespace fs = std::filesystem;

TEST(RecordingStop, SigtermFinishesInOrderWithinTheBound) {
    HubCopy hub;
    const fs::path files = hub.dir().path() / "hub-files";
    const fs::path cache = files / "local_storage" / "cache";
    fs::create_directories(cache);
    const std::string name = "6_1700000000.fm";
    std::ofstream(cache / name, std::ios::binary) << std::string(708 + 64, '\0');

    const std::string listen = "127.0.0.1:" + std::to_string(closedLoopbackPort());
    HubProcess run(hub, {"-l", listen, "-p", hub.dir().path().string()}, hub.dir().path().string(),
                   {"VELQON_CONSOLE=1"});
    ASSERT_TRUE(run.read(30, [&] { return run.err().find("Velqon: the core is ready") != std::string::npos; }))
        << run.err();
    EXPECT_FALSE(fs::exists(cache / name)) << "no key frame ever reached it";
    EXPECT_FALSE(fs::exists(files / "local_storage" / "storage" / name));

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    EXPECT_EQ(run.exitCode(20), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(7));
}

}  // namespace
