// A server out of descriptors: it pauses between accepts instead of retrying at once, and
// serves again once descriptors are free. The server runs in a child process whose descriptor
// limit is low; the test is its client and reads the child's processor time.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/web/WebServer.h"
#include "tests/net/web/WebClient.h"
#include "tests/support/Eventually.h"

namespace {

using namespace std::chrono_literals;

// User and system time of `pid` in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(file)), {});
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

TEST(AcceptPause, OutOfDescriptorsTheServerWaitsAndServesAgain) {
    int ports[2];
    ASSERT_EQ(pipe(ports), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ports[0]);
        net::WebServerSettings settings;
        settings.maxConnections = 10000;  // the descriptors run out first
        settings.requestDeadline = 1500ms;
        net::WebServer server(settings, nullptr);
        std::string error;
        if (!server.listen("127.0.0.1:0", error)) _exit(2);
        rlimit low{48, 48};
        setrlimit(RLIMIT_NOFILE, &low);
        const unsigned short port = server.ports()[0];
        if (write(ports[1], &port, sizeof port) != sizeof port) _exit(3);
        server.run();
        _exit(0);
    }
    close(ports[1]);
    unsigned short port = 0;
    ASSERT_EQ(read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    close(ports[0]);

    // More connections than the child may hold: the rest wait in its backlog.
    std::vector<std::unique_ptr<webtest::asio::ip::tcp::socket>> held;
    webtest::asio::io_context io;
    for (int i = 0; i < 100; ++i) {
        held.push_back(std::make_unique<webtest::asio::ip::tcp::socket>(io));
        held.back()->connect({webtest::asio::ip::make_address("127.0.0.1"), port});
    }
    std::this_thread::sleep_for(200ms);
    const long before = cpuTicks(child);
    std::this_thread::sleep_for(1s);
    const long spent = cpuTicks(child) - before;
    EXPECT_LT(spent, sysconf(_SC_CLK_TCK) / 4) << "ticks in one second while out of descriptors";

    held.clear();
    // The held connections time out; then the server accepts and answers again.
    EXPECT_TRUE(eventually([&] { return webtest::get(port, "/ping").body == "OK"; }, 20));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace
