#pragma once

// Runs the current test again in a network namespace of its own (unshare -rn, only lo,
// up): no name resolves there and no outside address answers, and low ports are free to
// bind. Use as the first line of a test body:
//   if (!insideOwnNetns()) return;
// Outside, it runs the test program on that one test inside the namespace, checks that it
// passed, and returns false; inside, it returns true and the body runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/PelFile.h"

// A shell fragment that waits (5 s at most) until `condition` holds, then gives its status.
inline std::string shellWaitFor(const std::string& condition) {
    return "{ i=0; until " + condition + "; do i=$((i+1)); [ $i -ge 100 ] && break; sleep 0.05; done; " +
           condition + "; }";
}

// A veth end is running (carrier on) a moment after both ends are set up, not at once: a shell
// fragment that waits until every one of `names` is.
inline std::string shellWaitLinksUp(const std::vector<std::string>& names) {
    std::string all;
    for (const std::string& name : names)
        all += (all.empty() ? "" : " && ") + std::string("ip -o link show dev ") + name + " | grep -q state.UP";
    return shellWaitFor(all);
}

// The same with `setUp`, shell commands run in the namespace before the test (lo is not
// brought up for it).
inline bool insideOwnNetnsWith(const std::string& setUp) {
    if (std::getenv("VELQON_TEST_IN_NETNS")) return true;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const std::string output = Pel::runProgram(
        {"unshare", "-rn", "sh", "-c",
         setUp + " && VELQON_TEST_IN_NETNS=1 exec \"$0\" --gtest_filter=\"$1\" 2>&1; echo \"exit=$?\"",
         std::filesystem::read_symlink("/proc/self/exe").string(), name});
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return false;
}

inline bool insideOwnNetns() { return insideOwnNetnsWith("ip link set lo up"); }
