// The device layer's two forms: the desktop runs nothing; the camera's shell reports exit
// status, stops at its time-out and caps what it keeps.
#include "core/account/DeviceShell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "tests/support/ScratchDir.h"

// Runs the two shells through the same calls: execute, exists and readFile. The desktop shell
// answers each with a fixed negative result, even for the root directory. The board shell starts
// real commands and works on real files, so its tests need a POSIX system with printf, sleep and
// head.
TEST(DesktopDeviceShell, RunsNothingAndFindsNothing) {
    DesktopDeviceShell shell;
    const DeviceShell::Result r = shell.execute("touch /tmp/velqon-desktop-shell-probe");
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(shell.exists("/tmp/velqon-desktop-shell-probe"));
    EXPECT_FALSE(shell.exists("/"));
    EXPECT_FALSE(shell.readFile("/etc/hostname").has_value());
}

TEST(BoardDeviceShell, GivesOutputAndExitStatus) {
    BoardDeviceShell shell;
    const DeviceShell::Result r = shell.execute("printf 'ps5230\\n'; exit 3");
    EXPECT_EQ(r.output, "ps5230\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(shell.status("true"), 0);
}

TEST(BoardDeviceShell, ReadsTestsAndRemovesFiles) {
    ScratchDir dir;
    const std::string path = (dir.path() / "sensor_id").string();
    // The temporary stream closes at the end of this statement, which flushes the text to disk
    // before the shell reads it.
    std::ofstream(path) << "ov9732\n";
    BoardDeviceShell shell;
    EXPECT_TRUE(shell.exists(path));
    EXPECT_EQ(shell.readFile(path).value_or(""), "ov9732\n");
    shell.removeFile(path);
    EXPECT_FALSE(shell.exists(path));
    EXPECT_FALSE(shell.readFile(path).has_value());
    shell.removeFile(path);  // a missing file is no error
}

TEST(BoardDeviceShell, KillsACommandAtItsTimeOut) {
    BoardDeviceShell shell(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    const DeviceShell::Result r = shell.execute("echo early; sleep 20");
    // The bound lies far above the 200 ms limit to tolerate a slow machine, yet far below the 20 s
    // sleep, so waiting for the command to finish would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, -1);
    // Output written before the kill is kept, though the status is -1.
    EXPECT_EQ(r.output, "early\n");
}

TEST(BoardDeviceShell, KeepsOnlyTheCapOfALongOutput) {
    BoardDeviceShell shell;
    const DeviceShell::Result r = shell.execute("head -c 3000000 /dev/zero");
    EXPECT_EQ(r.output.size(), BoardDeviceShell::kDefaultOutputCap);
    EXPECT_TRUE(r.truncated);
    // Status 0 shows that head wrote all 3000000 bytes: output past the cap is dropped without
    // stopping the command.
    EXPECT_EQ(r.status, 0);
}
