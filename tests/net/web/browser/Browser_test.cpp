// The local web server as Debian's headless Chromium meets it: the page passed through from the
// cloud web application opens the websocket and talks both ways; a page of another local
// port cannot open it; a page loaded under a rebound name is refused.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/PelFile.h"
#include "net/web/WebServer.h"
#include "tests/net/web/WebClient.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"

// POSIX leaves it to the program to declare this; posix_spawnp below hands it on as Chromium's
// environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

const char* const kPython = "/usr/bin/python3";
const std::string kUpstream = std::string(VELQON_SOURCE_DIR) + "/tests/net/web/upstream_fixture.py";

// The profile should belong to one run: Chromium started on a profile already in use passes the
// address to the running instance and exits.
std::vector<std::string> chromiumArgs(const std::string& profile) {
    return {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile};
}

// Headless Chromium on one address, in a process group of its own that goes with the object.
class Browser {
public:
    Browser(const std::string& profile, const std::string& url) {
        std::vector<std::string> args = chromiumArgs(profile);
        args.push_back(url);
        std::vector<char*> argv;
        // The pointers lead into the strings of `args`, so the address had to be added before this
        // loop, and `args` must stay unchanged until the spawn. The null pointer after them ends
        // the list.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid. The destructor relies on this
        // to reach Chromium's helper processes too.
        posix_spawnattr_setpgroup(&attributes, 0);
        // posix_spawnp reports failure through its return value and may leave the pid unspecified,
        // so it is set to -1 for started() and the destructor.
        if (posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Browser() {
        // Without a child there is nothing to signal, and the negated value would be harmful: -1
        // would become process 1, and 0 would mean the test's own group.
        if (m_pid <= 0) return;
        kill(-m_pid, SIGKILL);
        // Collects the killed child, which would otherwise stay as a zombie until the test program
        // ends.
        waitpid(m_pid, nullptr, 0);
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

class InBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        upstream = std::make_unique<FixtureServer>(std::vector<std::string>{kPython, kUpstream, scratch / "report.txt"});
        net::WebServerSettings settings;
        settings.cloudWebAppOrigin = "http://127.0.0.1:" + std::to_string(upstream->port());
        // Each page message is answered on its connection, as the hub's replies are.
        server = std::make_unique<net::WebServer>(settings, [this](uint64_t id, const void* data, int length) {
            inbox.add(id, data, length);
            const std::string text(static_cast<const char*>(data), static_cast<size_t>(length));
            // Only this one text is answered. The page reports the echo in a message of its own,
            // and answering that as well could keep the two talking without end.
            if (text == "hello-from-page") {
                const std::string reply = "echo:" + text;
                running.load()->send(id, reply.data(), reply.size());
            }
        });
        // Set before start(), so the sink finds the server as soon as a first message can arrive.
        // It is atomic because the sink runs on the server's side while the test thread stores it.
        running = server.get();
        std::string error;
        ASSERT_TRUE(server->listen("127.0.0.1:0", error)) << error;
        port = server->ports()[0];
        server->start();
    }
    std::string reported() {
        std::ifstream file(scratch / "report.txt");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // Polls the upstream's report every 50 ms for up to 30 s, for outcomes the page can only tell
    // the upstream because its socket is refused.
    bool reportedEventually(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (reported().find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    ScratchDir scratch;
    std::unique_ptr<FixtureServer> upstream;
    webtest::Inbox inbox;
    std::atomic<net::WebServer*> running{nullptr};
    // Declared after `inbox` and `running`, so it is destroyed before both and its sink does not
    // outlive what it uses.
    std::unique_ptr<net::WebServer> server;
    unsigned short port = 0;
};

TEST_F(InBrowser, PassedThroughPageOpensTheSocket_MessagesGoBothWays) {
    Browser browser(scratch / "profile", "http://127.0.0.1:" + std::to_string(port) + "/console.html");
    ASSERT_TRUE(browser.started());
    // One text proves both directions: the page sent "hello-from-page", the sink answered "echo:"
    // and that text, and the page sent the answer back behind "page-got:".
    EXPECT_NE(inbox.waitFor("page-got:echo:hello-from-page", 30), 0u);
    EXPECT_NE(reported().find("GET /console.html"), std::string::npos);
}

TEST_F(InBrowser, PageOfAnotherLocalPortCannotOpenTheSocket) {
    Browser browser(scratch / "profile",
                    "http://127.0.0.1:" + std::to_string(upstream->port()) + "/foreign.html?port=" + std::to_string(port));
    ASSERT_TRUE(browser.started());
    // Waiting for the refusal first gives the next check its meaning: "foreign-open" is missing
    // because the socket was refused, not because the page has yet to run.
    EXPECT_TRUE(reportedEventually("foreign-refused"));
    EXPECT_EQ(reported().find("foreign-open"), std::string::npos);
    EXPECT_TRUE(inbox.all().empty());
}

// The name resolves to this machine, as after DNS rebinding: the server does not serve it.
TEST_F(InBrowser, PageUnderAReboundNameIsRefused) {
    std::vector<std::string> args = chromiumArgs(scratch / "profile");
    // Chromium resolves the name by this rule itself, so the test needs no DNS entry.
    args.push_back("--host-resolver-rules=MAP rebind.test 127.0.0.1");
    // Prints the finished document to standard output and exits, which lets runProgram return it
    // as text.
    args.push_back("--dump-dom");
    args.push_back("http://rebind.test:" + std::to_string(port) + "/console.html");
    const std::string dom = Pel::runProgram(args);
    EXPECT_NE(dom.find("Forbidden"), std::string::npos) << dom;
    // The console page's script would show up under this word, so its absence means that nothing
    // of the page came along with the refusal.
    EXPECT_EQ(dom.find("WebSocket"), std::string::npos) << dom;
    EXPECT_EQ(reported().find("GET /console.html"), std::string::npos);
    EXPECT_EQ(webtest::Page::upgradeStatus(port, "http://rebind.test:" + std::to_string(port),
                                           "rebind.test:" + std::to_string(port)),
              403);
    EXPECT_TRUE(inbox.all().empty());
}

}  // namespace
