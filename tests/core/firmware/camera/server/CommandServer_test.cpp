// The command server's listener, pool and dispatch over raw sockets and curl on 127.0.0.1.
// The handlers that later parts build are stood in for by recorders.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/Task.h"
#include "core/firmware/transport/LanFrame.h"
#include "core/foundation/JsonText.h"
#include "tests/support/DeviceRegistrationFake.h"
#include "tests/support/Eventually.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/LanNetns.h"
#include "tests/support/LoopbackClient.h"

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Which handler each request reached, with when and what it was given.
struct Reached {
    // `text` holds what the handler was given. It stays empty for getVideo and addCamera, which
    // get only the task, and it is the `cmd` parameter for infoConnect.
    std::string handler, text;
    // Taken under the recorder's lock as the handler runs, so times never go backwards along the
    // list.
    Clock::time_point at;
};

// Puts recording handlers in place of the real ones for as long as it lives. The handlers capture
// `this` and run on the server's worker threads, so a recorder has to be built before the server
// and destroyed after it. The tests get this by declaring it ahead of the starter.
class Recorder {
public:
    Recorder() {
        fwcmd::task::Handlers h;
        h.getVideo = [this](fwcmd::task&) { note("getVideo", ""); };
        h.addCamera = [this](fwcmd::task&) { note("addCamera", ""); };
        // Building a string from the raw pointer stops at the first zero byte, so the recorded
        // text ends there even if the read was longer.
        h.audioConnect = [this](fwcmd::task&, const char* raw) { note("audioConnect", raw); };
        h.settingWifi = [this](fwcmd::task&, const std::string& r) { note("settingWifi", r); };
        h.firmwareUpdate = [this](fwcmd::task&, const std::string& r) { note("firmwareUpdate", r); };
        h.infoConnect = [this](fwcmd::task&, fwcmd::HeaderInfo header, const char*) {
            // The header comes by value, so indexing `params` for writing touches only this copy.
            note("infoConnect", header.params["cmd"]);
        };
        h.snapshotConnect = [this](fwcmd::task& t, const std::string& r, std::string& answer) {
            // Collects the reads of one connection in the task's own buffer, because a request may
            // arrive in pieces. The answer stays empty until a blank line has been seen, and an
            // empty answer is how this handler tells the server to read on.
            t.recvBuffer += r;
            // Noted on each read, complete or not, so a request sent in two pieces counts as two
            // reaches.
            note("snapshotConnect", r);
            if (t.recvBuffer.find("\r\n\r\n") != std::string::npos) answer = "SNAP";
        };
        h.mulplayConnect = [this](fwcmd::task&, const char* raw) { note("mulplayConnect", raw); };
        // Installed after every field is filled, since `h` is a local that ends with the
        // constructor.
        fwcmd::task::setHandlers(h);
    }
    // Takes the lambdas out again, because they point at an object that is about to go.
    ~Recorder() { fwcmd::task::setHandlers({}); }

    // The first `n` reaches, or fewer after two seconds and a half.
    std::vector<Reached> wait(size_t n, std::chrono::milliseconds within = 2500ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested before sleeping and after each wake-up, so reaches noted before
        // the call count too. On a time-out it falls through to the return, and the caller sees
        // too short a list rather than a hang.
        m_changed.wait_for(lock, within, [&] { return m_seen.size() >= n; });
        // A copy of everything seen, which may be more than `n`. That is why the tests can compare
        // the size exactly and catch an extra reach.
        return m_seen;
    }
    // For the suites that share one recorder: without it a test would count the reaches of the
    // test before.
    void clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_seen.clear();
    }

private:
    // Called on worker threads while the test thread may be in wait() or clear(), hence the lock.
    void note(const std::string& handler, const std::string& text) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_seen.push_back({handler, text, Clock::now()});
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Reached> m_seen;
};

using Client = LoopbackClient;

// Listens on loopback only, with the other settings at their defaults. Callers change what they
// need in the returned copy before handing it over.
fwcmd::ListenerSettings quickSettings() {
    fwcmd::ListenerSettings s;
    s.bindAddress = "127.0.0.1";
    // Port 0 lets the kernel pick a free port, so runs side by side do not collide. The real
    // number comes from commandPort() or onListening.
    s.commandPort = 0;
    return s;
}

// Replaces the whole settings object, so every field but the pause returns to its default. The
// pause keeps a worker busy after its request, which the timing tests below rely on.
void setClosePause(int ms) {
    fwcmd::task::Settings t;
    t.closePauseMs = ms;
    fwcmd::task::setSettings(t);
}

// Asks the starter for the command server on a kernel-chosen port and leaves its other options at
// their defaults.
FirmwareStarterOptions commandOnly() {
    FirmwareStarterOptions o;
    o.command = 0;
    return o;
}

// ---- the listener and its pool ----

TEST(CommandListener, FourClientsAreTaken400msApartAndTheFourthWaitsForAWorker) {
    Recorder recorder;
    // Longer than the time it takes to accept all four clients. The first three hold the workers
    // from 0, 0.4 and 0.8 s, so the fourth has to wait until the first is done at 2 s.
    setClosePause(2000);
    fwcmd::setListenerSettings(quickSettings());
    FirmwareStarter starter(commandOnly());
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
        // Kept in the vector so that each socket stays open until its close is checked below.
        clients.push_back(std::make_unique<Client>(starter.commandPort()));
        clients.back()->send("hello" + std::to_string(i));
    }
    // The fourth reach comes about 2 s after the first, too near the default limit of 2.5 s, so
    // this wait gets 5 s.
    const std::vector<Reached> seen = recorder.wait(4, 5000ms);
    ASSERT_EQ(seen.size(), 4u);
    // Measured from the first reach and not from the connect, so the start-up time of server and
    // clients drops out.
    auto ms = [&](int i) { return std::chrono::duration_cast<std::chrono::milliseconds>(seen[i].at - seen[0].at).count(); };
    // The tolerance is below half of the 400 ms step, so a client taken one step early or late
    // fails.
    EXPECT_NEAR(ms(1), 400, 150);
    EXPECT_NEAR(ms(2), 800, 150);
    // Accepted at 1.2 s, it runs only when the first worker is done (2 s pause).
    EXPECT_NEAR(ms(3), 2000, 200);
    // The clients are accepted in the order they connected, so the reach at index i carries the
    // text of client i.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[i].text, "hello" + std::to_string(i));
    // An empty string means the server closed without sending a byte. The fourth client starts its
    // own 2 s pause at about 2 s, so its close comes near 4 s, inside this limit.
    for (auto& c : clients) EXPECT_EQ(c->untilClosed(3000ms), "");
}

// Runs ProcessProc3 on a thread of its own and tells its port and when it has returned.
class OwnListener {
public:
    // Returns only when the listener has reported its port. The promise is shared because the
    // callback is copied into the settings and can outlive this constructor, while a promise
    // itself cannot be copied.
    explicit OwnListener(fwcmd::ListenerSettings s) {
        auto bound = std::make_shared<std::promise<int>>();
        auto port = bound->get_future();
        s.onListening = [bound](int p) { bound->set_value(p); };
        // Must come before the thread starts, or ProcessProc3 could read the settings of an
        // earlier test.
        fwcmd::setListenerSettings(s);
        m_thread = std::thread([this] {
            fwcmd::ProcessProc3(nullptr);
            m_ended.set_value();
        });
        // Blocks until onListening runs. A failed set-up reports -1 through the same callback, so
        // this ends in that case too.
        m_port = port.get();
    }
    // Ends a listener that is still running. The flag is cleared first and the connection made
    // second: the other way round, accept could return, see the flag still set and block again,
    // and the join would hang.
    ~OwnListener() {
        if (!ended(0ms)) {
            fwcmd::bRun113 = false;
            Client wake(m_port);
        }
        // The thread writes to `m_ended`, so it has to finish before the members are destroyed.
        m_thread.join();
    }
    int port() const { return m_port; }
    // Only waits and does not consume the future, so it can be asked repeatedly, as the tests and
    // the destructor do.
    bool ended(std::chrono::milliseconds within) { return m_endedFuture.wait_for(within) == std::future_status::ready; }

private:
    std::promise<void> m_ended;
    // Built from `m_ended`, so it must stay declared after it: members are initialised in
    // declaration order.
    std::future<void> m_endedFuture = m_ended.get_future();
    std::thread m_thread;
    int m_port = -1;
};

TEST(CommandListener, ClearedDuringAcceptEndsAfterOneMoreConnection) {
    Recorder recorder;
    setClosePause(100);
    // The flag is global and other tests leave it cleared, so it is set here before the listener
    // looks at it.
    fwcmd::bRun113 = true;
    OwnListener listener(quickSettings());
    ASSERT_GT(listener.port(), 0);
    // Time to set up its pool and block in accept.
    std::this_thread::sleep_for(200ms);
    // Clearing the flag does not wake a blocked accept. The listener sees the change only after
    // accept has returned once more.
    fwcmd::bRun113 = false;
    EXPECT_FALSE(listener.ended(300ms)) << "accept still blocks";
    // This connection lets accept return. It is still served, as its recorded text shows, and only
    // then does the loop end.
    Client last(listener.port());
    last.send("last one");
    EXPECT_TRUE(listener.ended(2000ms));
    ASSERT_EQ(recorder.wait(1).size(), 1u);
    EXPECT_EQ(recorder.wait(1)[0].text, "last one");
    // The listening socket is closed when ProcessProc3 returns, so a new connection is refused.
    EXPECT_FALSE(Client(listener.port()).connected());
}

TEST(CommandListener, ClearAtTheStartAcceptsNothing) {
    Recorder recorder;
    // Cleared before the thread exists, so the loop's first look at the flag already ends it. The
    // port is still reported, because the socket is set up before that look.
    fwcmd::bRun113 = false;
    OwnListener listener(quickSettings());
    EXPECT_GT(listener.port(), 0) << "the socket is set up first";
    EXPECT_TRUE(listener.ended(1000ms));
    EXPECT_FALSE(Client(listener.port()).connected());
    EXPECT_TRUE(recorder.wait(1, 200ms).empty());
}

TEST(CommandListener, TakenPortEndsItSilently) {
    // Holds a kernel-chosen port open for the whole test, so that the listener's own bind to the
    // same number fails.
    UniqueFd holder = fwcmd::listenerSetUp(0, "127.0.0.1");
    ASSERT_TRUE(holder);
    fwcmd::ListenerSettings s = quickSettings();
    s.commandPort = fwcmd::boundPort(holder.get());
    fwcmd::bRun113 = true;
    // Capturing starts before the listener does, so output from its failing set-up would be seen.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    OwnListener listener(s);
    // The failure is reported as port -1 and not by silence. Otherwise the OwnListener constructor
    // would wait forever.
    EXPECT_EQ(listener.port(), -1);
    EXPECT_TRUE(listener.ended(1000ms));
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
    fwcmd::bRun113 = false;
}

TEST(CommandListener, SilentClientsTimeOutAndABoundedQueueClosesTheRest) {
    Recorder recorder;
    setClosePause(100);
    fwcmd::ListenerSettings s = quickSettings();
    // Short limits make the steps separable: five clients are accepted within about 0.25 s, well
    // before the first receive time-out at 1 s.
    s.receiveTimeoutSeconds = 1;
    s.maxQueued = 1;
    s.acceptPaceMs = 50;
    fwcmd::setListenerSettings(s);
    FirmwareStarter starter(commandOnly());
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 5; ++i) silent.push_back(std::make_unique<Client>(starter.commandPort()));
    // Three read, one waits in the queue, the fifth is closed unread.
    EXPECT_EQ(silent[4]->untilClosed(800ms), "");
    // The readers give up after the receive time-out; the queued one then gets its own.
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(silent[i]->untilClosed(2000ms), "");
    // It gets a worker when a reader has timed out at about 1 s, then waits out its own second, so
    // it closes a little after 2 s and within the 3 s checked next.
    EXPECT_EQ(silent[3]->untilClosed(2000ms), "");
    EXPECT_LT(Clock::now() - start, 3000ms);
    EXPECT_TRUE(recorder.wait(1, 100ms).empty()) << "a silent client reaches no handler";
    silent.clear();
}

// ---- dispatch ----

struct DispatchCase {
    // Also becomes the test's name suffix, so it may hold only letters and digits.
    const char* name;
    std::string request;
    // An empty `text` means it is not compared, either because the handler records none or because
    // the row is only about the route.
    std::string handler, text;
};

// GoogleTest finds this by overload lookup and shows the row's name instead of dumping its bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

// One server and one recorder serve a whole suite, so each test clears the recorder first.
// GoogleTest treats the TEST_P and the TEST_F tests as separate suites, so the set-up and
// tear-down run once for each.
class CommandDispatch : public ::testing::TestWithParam<DispatchCase> {
protected:
    // Settings and recorder come before the starter, whose threads use them as soon as it runs.
    static void SetUpTestSuite() {
        setClosePause(100);
        fwcmd::setListenerSettings(quickSettings());
        recorder = new Recorder;
        starter = new FirmwareStarter(commandOnly());
    }
    static void TearDownTestSuite() {
        // The server goes first, so no worker can still call into the recorder when that is
        // deleted.
        delete starter;
        delete recorder;
    }
    static Recorder* recorder;
    static FirmwareStarter* starter;
};
Recorder* CommandDispatch::recorder = nullptr;
FirmwareStarter* CommandDispatch::starter = nullptr;

TEST_P(CommandDispatch, ReachesItsHandler) {
    recorder->clear();
    Client client(starter->commandPort());
    client.send(GetParam().request);
    // The recording handlers send nothing for these requests, so the close comes with no bytes. By
    // then the reach has been noted.
    EXPECT_EQ(client.untilClosed(2000ms), "");
    const std::vector<Reached> seen = recorder->wait(1);
    // Exactly one: a request that matched two routes would show up here.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].handler, GetParam().handler);
    if (!GetParam().text.empty()) {
        EXPECT_EQ(seen[0].text, GetParam().text);
    }
}

// Looks like a CGI page but belongs to the updater. Its row expects the whole request as text, so
// the update check comes before the CGI route and passes the bytes on unchanged.
const std::string kUpdate = "GET /de-ded/device.cgi?cmd=firmwareUpdate HTTP/1.1\r\n\r\n";

// The rows come in near-miss pairs. GET_VIDEO matches in either case but not with a line end,
// SETTING_CAMERA_WIFI needs its capitals and something after it, and the CGI page needs HTTP/1.1.
// Whatever misses falls through to mulplayConnect.
INSTANTIATE_TEST_SUITE_P(
    Task, CommandDispatch,
    ::testing::Values(
        DispatchCase{"LowerCaseGetVideo", "get_video", "getVideo", ""},
        DispatchCase{"GetVideo", "GET_VIDEO", "getVideo", ""},
        DispatchCase{"GetVideoWithLineEndIsHttp", "GET_VIDEO\n", "mulplayConnect", "GET_VIDEO\n"},
        DispatchCase{"AddCamera", "Add_Camera", "addCamera", ""},
        DispatchCase{"FirstFrame", "FIRSTFRAME", "audioConnect", "FIRSTFRAME"},
        DispatchCase{"WifiWithItsValue", "SETTING_CAMERA_WIFI{\"ssid\":\"x\"}", "settingWifi",
                     "SETTING_CAMERA_WIFI{\"ssid\":\"x\"}"},
        DispatchCase{"WifiAloneIsHttp", "SETTING_CAMERA_WIFI", "mulplayConnect", "SETTING_CAMERA_WIFI"},
        DispatchCase{"LowerCaseWifiIsHttp", "setting_camera_wifi{}", "mulplayConnect", ""},
        DispatchCase{"FirmwareUpdateInsideACgiRequest", kUpdate, "firmwareUpdate", kUpdate},
        DispatchCase{"CgiPage", "GET /de-ded/device.cgi?cmd=getdeviceinfo HTTP/1.1\r\n\r\n", "infoConnect",
                     "getdeviceinfo"},
        DispatchCase{"Mjpeg", "GET /video.mjpeg HTTP/1.1\r\n\r\n", "mulplayConnect", ""},
        DispatchCase{"Http10GoesToMjpeg", "GET /de-ded/device.cgi?cmd=x HTTP/1.0\r\n\r\n", "mulplayConnect", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandDispatch, SnapshotInTwoReadsReadsOnAndAnswersOnce) {
    recorder->clear();
    Client client(starter->commandPort());
    // One line break only, so the buffer holds no blank line yet and the handler leaves its answer
    // empty.
    client.send("GET /onvif/snapshot.jpeg HTTP/1.1\r\n");
    ASSERT_EQ(recorder->wait(1).size(), 1u);
    // "<open>" is what untilClosed gives when the time runs out with the connection still up.
    EXPECT_EQ(client.untilClosed(300ms), "<open>") << "an incomplete request keeps the connection";
    // Added to the first piece in the task's buffer. The blank line at its end completes the
    // request.
    client.send("GET /onvif/snapshot.jpeg HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.untilClosed(2000ms), "SNAP");
    EXPECT_EQ(recorder->wait(2).size(), 2u);
}

// Gives curl's exit code, or -1 when it did not exit normally. Code 52 means the server closed
// without sending anything. A server that held the connection would give 28 after 5 s instead.
int curl(const std::string& url) {
    const int status = std::system(("curl -s -o /dev/null --max-time 5 '" + url + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CommandDispatch, CurlGetsNoBytesForSerialNumberAndOtherPathsReachMjpeg) {
    recorder->clear();
    const std::string base = "http://127.0.0.1:" + std::to_string(starter->commandPort());
    EXPECT_EQ(curl(base + "/serial_number/x"), 52) << "an empty reply";
    // Curl sees the same empty reply on both paths, so only the recorder tells them apart: this
    // path ends before any handler.
    EXPECT_TRUE(recorder->wait(1, 200ms).empty());
    EXPECT_EQ(curl(base + "/some/page"), 52);
    const std::vector<Reached> seen = recorder->wait(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].handler, "mulplayConnect");
}

// ---- the program ----

TEST(FirmwareStarterProgram, RunsTheCommandServer) {
    FixtureServer program({std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--command", "0"});
    std::smatch m;
    // Kept in a variable because the match results point into it, and a temporary would be gone
    // when `m[1]` is read.
    const std::string ready = program.ready();
    ASSERT_TRUE(std::regex_match(ready, m, std::regex("command=([0-9]+)"))) << ready;
    // The program is a process of its own with its own handlers, so no recorder takes part. This
    // path answers nothing even there.
    EXPECT_EQ(curl("http://127.0.0.1:" + m[1].str() + "/serial_number/x"), 52);
}

}  // namespace

namespace {

// A UDP socket on any address and `port`, beside the starter's own (SO_REUSEADDR), waiting 3 s
// for a datagram; -1 when it cannot be bound.
int listenerOn(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // After 3 s without a datagram recv returns -1, so a test fails instead of hanging.
    timeval wait{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // Zeroed, so the address stays INADDR_ANY and broadcasts reach the socket as well.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) return fd;
    ::close(fd);
    return -1;
}

// The starter's search responder answers inside a namespace of its own (it broadcasts).
TEST(FirmwareStarterProgram, RunsTheLanSockets) {
    if (!insideLanNetns()) return;
    // An array and not a literal pointer, because mkdtemp writes the real name over the X's.
    char folder[] = "/tmp/starter-lan-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const int finder = listenerOn(8603);
    ASSERT_GE(finder, 0);
    FixtureServer program({std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--lan", "6161",
                           "--search", "8602", "--dir", folder});
    const std::string ready = program.ready();
    EXPECT_NE(ready.find("lan=6161 search=8602"), std::string::npos) << ready;
    // Larger than the expected 276 bytes, so an overlong answer shows as a wrong size and is not
    // cut down to a right one.
    std::string answer(512, '\0');
    ssize_t got = -1;
    // A datagram can be lost or sent before the responder is up, so the query is repeated. Ten
    // tries of 0.3 s give it about 3 s.
    for (int attempt = 0; attempt < 10 && got < 0; ++attempt) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(8602);
        ::inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
        ::sendto(finder, "YH", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Shortens the 3 s that listenerOn set, so a lost query is sent again soon.
        timeval shortWait{0, 300000};
        ::setsockopt(finder, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
        got = ::recv(finder, answer.data(), answer.size(), 0);
    }
    ::close(finder);
    ASSERT_EQ(got, 276);
    // None of the four bytes is zero, so the literal compares in full. The zeros on the next line
    // are built by count, because a literal would end at the first one.
    EXPECT_EQ(answer.substr(0, 4), "\x59\x48\x01\x08");
    EXPECT_EQ(answer.substr(220, 32), std::string(32, '\0'));  // no password broadcast unless asked for
    std::filesystem::remove_all(folder);
}

// The starter's hub announcement: its LAN frame socket broadcasts the record to 6161.
TEST(FirmwareStarterProgram, AnnouncesTheHubThroughItsLanSocket) {
    if (!insideLanNetns()) return;
    char folder[] = "/tmp/starter-announce-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::filesystem::create_directories(std::string(folder) + "/Key");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program starts.
    std::ofstream(std::string(folder) + "/Key/publiceKey.pem") << "PUBLIC KEY TEXT";
    // Bound before the program starts, so its first announcement is not missed.
    const int app = listenerOn(6161);
    ASSERT_GE(app, 0);
    FixtureServer program({std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--lan", "6161",
                           "--announce", "200", "--dir", folder});
    EXPECT_NE(program.ready().find("lan=6161 announce=200"), std::string::npos) << program.ready();
    int announcements = 0;
    // Stops at the second announcement. The limit of 20 datagrams keeps other traffic on the port
    // from holding the loop forever.
    for (int datagram = 0; datagram < 20 && announcements < 2; ++datagram) {
        std::string bytes(4096, '\0');
        const ssize_t got = ::recv(app, bytes.data(), bytes.size(), 0);
        // Nothing came for 3 s. The count checked after the loop then fails the test.
        if (got < 0) break;
        // Cut to what arrived, or the walk would run on into the buffer's zeros.
        bytes.resize(static_cast<std::size_t>(got));
        LanFrame::walk(bytes, [&](const LanFrame::View& frame) {
            // Skips this frame only; the walk goes on with the next one in the datagram.
            if (frame.command != 2 || frame.type != 3) return;
            EXPECT_EQ(frame.mark, 0xFD);
            const MYJson::Value record = jsonFromString(std::string(frame.payload));
            EXPECT_FALSE(record["association"].asBool());
            EXPECT_EQ(record["name"].asString(), "zorodozave_googletv");
            EXPECT_EQ(record["publickey"].asString(), "PUBLIC KEY TEXT");
            ++announcements;
        });
    }
    ::close(app);
    EXPECT_EQ(announcements, 2);  // it goes on
    std::filesystem::remove_all(folder);
}

// The starter's registration thread posts the board's address to the HTTPS stand-in until
// the answer's status is the integer 1, and then no more.
TEST(FirmwareStarterProgram, RunsTheRegistrationUntilTheStatusIsOne) {
    char folder[] = "/tmp/starter-registration-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    DeviceRegistrationFake fake;
    // The first answer has the status as the string "1", the second as the integer. Only the
    // second may end the posting, so exactly two requests are expected.
    fake.script(R"([{"body": {"status": "1"}}, {"body": {"status": 1}}])");
    FixtureServer program({std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--registration",
                           fake.url(), "--registration-retry", "100", "--ca-file", fake.caFile(), "--dir", folder});
    EXPECT_NE(program.ready().find("registration=on"), std::string::npos) << program.ready();
    ASSERT_TRUE(eventually([&] { return fake.requests().size() >= 2; }, 30));
    // Ten pauses' time: a thread that went on would have posted again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<MYJson::Value> requests = fake.requests();
    // The wait above accepts two or more. This exact count, taken after the extra second, is what
    // shows that the thread stopped.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["body"]["local_ip"].asString(), "127.0.0.1");
    EXPECT_EQ(requests[1]["content_type"].asString(), "application/json");
    std::filesystem::remove_all(folder);
}

}  // namespace
