// The firmware starter runs the device threads on request and ends them on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/FixtureServer.h"

namespace {

TEST(FirmwareStarterProgram, RunsTheDeviceThreadsAndEndsThemOnSigterm) {
    FixtureServer program(
        {std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--device-threads", "on"});
    EXPECT_EQ(program.ready(), "device-threads=on");
    program.signal(SIGTERM);
    // Waited for without reaping: the fixture reaps the program when it goes.
    siginfo_t info{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        info.si_pid = 0;
        if (waitid(P_PID, program.pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(info.si_pid, program.pid()) << "still running a minute after SIGTERM";
    EXPECT_EQ(info.si_code, CLD_EXITED);
    EXPECT_EQ(info.si_status, 0);
}

}  // namespace
