// Runs the fixed-address listener checks (probe/NetnsProbe.cpp) inside a network namespace
// of their own, where 192.168.1.20 sits on a veth device and no port is shared with the
// machine.

#include <gtest/gtest.h>

#include <string>

#include "core/foundation/PelFile.h"
#include "tests/support/OwnNetns.h"

namespace {

TEST(NetworkNamespace, FixedAddressListeners) {
    const std::string script =
        "set -e; ip link set lo up; ip link add v0 type veth peer name v1; "
        "ip addr add 192.168.1.20/24 dev v0; ip link set v0 up; ip link set v1 up; " + shellWaitLinksUp({"v0", "v1"}) +
        "; "
        "exec \"$0\" 2>&1; ";
    std::string output;
    const std::string command = "unshare -rn sh -c '" + script + "' " + NET_NETNS_PROBE + " 2>&1; echo \"exit=$?\"";
    output = Pel::runProgram({"sh", "-c", command});
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ] 4 tests."), std::string::npos) << output;
}

}  // namespace
