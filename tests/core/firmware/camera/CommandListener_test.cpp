// The listener's pieces without a running listener: its defaults, the set-up's refusals and a
// failed accept's pause on the clock seam.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core/firmware/camera/CommandListener.h"
#include "tests/support/FakeClock.h"

namespace {

TEST(CommandListenerSettings, DefaultsAreTheFirmwaresPortsAndPacing) {
    const fwcmd::ListenerSettings s;
    EXPECT_EQ(s.commandPort, 18080);
    EXPECT_EQ(s.onvifPort, 8080);
    EXPECT_EQ(s.hlsPort, 8088);
    EXPECT_EQ(s.rtspPort, 554);
    EXPECT_EQ(s.bindAddress, "") << "any local address";
    EXPECT_EQ(s.commandThreads, 3);
    EXPECT_EQ(s.acceptPaceMs, 400);
    EXPECT_EQ(s.receiveTimeoutSeconds, 30);
    // The flag is shared by the process, so this holds only while no earlier test in the same run
    // has left it set.
    EXPECT_FALSE(fwcmd::bRun113.load()) << "clear until a starter sets it";
}

TEST(CommandListenerSetUp, RefusesABadAddressAndGivesAnyPortForZero) {
    // 300 does not fit an IPv4 octet, so the set-up returns an empty descriptor.
    EXPECT_FALSE(fwcmd::listenerSetUp(0, "300.1.1.1"));
    // Port 0 lets the kernel choose a free port, which boundPort then reads back.
    const UniqueFd fd = fwcmd::listenerSetUp(0, "127.0.0.1");
    ASSERT_TRUE(fd);
    EXPECT_GT(fwcmd::boundPort(fd.get()), 0);
}

TEST(CommandListenerAccept, AFailedAcceptPausesInsteadOfSpinning) {
    FakeClock clock;
    // Without a listen call, accept fails at once on this socket.
    const UniqueFd notListening(::socket(AF_INET, SOCK_STREAM, 0));
    fwcmd::ListenerSettings s;
    s.failedAcceptPauseMs = 250;
    const int64_t before = clock.now().tv_sec * 1000000 + clock.now().tv_usec;
    EXPECT_FALSE(fwcmd::acceptConnection(notListening.get(), s));
    EXPECT_EQ(clock.sleeps(), 1);
    // 250 ms is 250000 microseconds, all of it on the fake clock.
    EXPECT_EQ(clock.now().tv_sec * 1000000 + clock.now().tv_usec - before, 250000);
}

}  // namespace
