// The ONVIF and HLS connection tasks over socket pairs, and the ONVIF, HLS and RTSP listeners
// in this process on 127.0.0.1 (the npm ONVIF clients in a namespace of the test's own).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <vector>
#include <string>
#include <thread>

#include "core/account/AccountData.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/Hlstask.h"
#include "core/firmware/camera/MulticastAnswer.h"
#include "core/firmware/camera/Onviftask.h"
#include "core/firmware/camera/StreamListeners.h"
#include "core/firmware/hls/HlsServer.h"
#include "core/firmware/onvif/PelMulticastServer.h"
#include "core/foundation/Md5.h"
#include "core/foundation/SystemClock.h"
#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/Base64.h"
#include "core/foundation/PelFile.h"
#include "tests/core/firmware/rtsp/server/RtspSample.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/DiscoveryNetns.h"
#include "tests/support/OwnNetns.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fwcmd::Onviftask;

// These two go into the camera info through setFlags and are presented again by the clients, so
// both sides agree without a configured account. The ffmpeg test also searches the printed traces
// for kPassword, so it must stay a string that would not turn up there by chance.
const std::string kUser = "admin";
const std::string kPassword = "pa55word";

// Both parts are pasted in as raw XML without escaping, so callers pass well-formed elements. With
// no header argument the Header element is still there, but empty.
std::string envelope(const std::string& body, const std::string& header = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<s:Header>" + header + "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}
// Content-Length counts the body bytes and nothing else. The request line and Host take 50 bytes,
// so a cut at 60 falls inside the name of the Content-Type header ("Content-Ty"), before the
// server can know the body length.
std::string post(const std::string& body) {
    return "POST /onvif/zorodozave HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
// With no line end in the answer, find gives npos and the whole text comes back; an empty answer
// gives "". A comparison with a status line then fails with the received text in the message.
std::string status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// One end of a socket pair served by a task on a thread of its own.
template <class Task>
class Served {
public:
    // The descriptor is captured by value because the array is gone when the constructor returns.
    // Served keeps ends[0] alone and leaves the other end to the task. The thread starts in the
    // body, not in the initializer list, because m_done and m_ended are declared after m_thread
    // and must exist before the lambda writes them.
    Served() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        m_client = ends[0];
        m_thread = std::thread([fd = ends[1], this] {
            Task connection(fd);
            connection.doit();
            // The time is stored before the atomic flag, so a reader that has seen done() return
            // true may read ended() without a data race. Swapping the two lines would break that.
            m_ended = Clock::now();
            m_done = true;
        });
    }
    // Shutting the socket down first lets a task blocked in a read see the end of the stream, so
    // that the join can finish. The descriptor is closed after the join, which keeps its number
    // from being reused while the task still runs.
    ~Served() {
        ::shutdown(m_client, SHUT_RDWR);
        m_thread.join();
        ::close(m_client);
    }
    // Half a close: the task reads end of stream, while this side can still receive whatever it
    // writes.
    void closeWriting() { ::shutdown(m_client, SHUT_WR); }
    // MSG_NOSIGNAL turns a write to an already closed peer into an error return; without it
    // SIGPIPE would end the whole test process.
    void send(const std::string& bytes) { ::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the task closes, at most `wait`; when `answeredAt` is given, the time the
    // first bytes came.
    std::string untilClosed(std::chrono::milliseconds wait, Clock::time_point* answeredAt = nullptr) {
        // Milliseconds are split into whole seconds and the rest in microseconds: 1500 ms gives 1
        // s and 500000 us. The kernel applies the limit to each recv, so it starts again after
        // every chunk. A wait of zero would mean no limit at all.
        timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        setsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string all;
        char chunk[4096];
        // A closed peer (0) and a time-out or error (-1) end the loop alike and return what has
        // come so far. Tests that must tell them apart also look at the elapsed time or at done().
        for (ssize_t n; (n = recv(m_client, chunk, sizeof chunk, 0)) > 0;) {
            // Taken for the first chunk alone; if nothing arrives the caller's variable keeps its
            // old value.
            if (all.empty() && answeredAt) *answeredAt = Clock::now();
            all.append(chunk, static_cast<size_t>(n));
        }
        return all;
    }
    bool done() const { return m_done.load(); }
    // Meaningful once done() is true; before that the task thread may still be writing it.
    Clock::time_point ended() const { return m_ended; }

private:
    int m_client = -1;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    Clock::time_point m_ended;
};

// Onviftask settings are static and so shared by all tests in the process. A test may change them
// freely because TearDown puts the defaults back.
class OnviftaskConnection : public testing::Test {
protected:
    void SetUp() override { Pel::PelOnvifServer::getInstance(); }
    void TearDown() override { Onviftask::setSettings({}); }
    // Sets the pause before closing to 200 ms. Tests call it before starting a task, so that the
    // connection runs with the short pause from its beginning.
    static void shortPause() { Onviftask::setSettings({200}); }
};

// Runs with the default settings, since shortPause is not called. The clock starts at the first
// answer bytes. If the task left the socket open, recv would give up after 10 s and the 8 s bound
// would fail, so the upper limit proves a real close.
TEST_F(OnviftaskConnection, ARequestInTwoReadsIsAnsweredAndClosedThreeSecondsLater) {
    const std::string request = post(envelope("<GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>"));
    Served<Onviftask> served;
    served.send(request.substr(0, 60));
    // Gives the task time to read the first 60 bytes on their own. That it is still running
    // afterwards shows that an unfinished request is waited for, not rejected.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(served.done());
    served.send(request.substr(60));
    Clock::time_point answered;
    const std::string answer = served.untilClosed(10s, &answered);
    EXPECT_EQ(status(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("GetSystemDateAndTimeResponse"), std::string::npos);
    const auto closedAfter = Clock::now() - answered;
    EXPECT_GE(closedAfter, 2900ms);
    EXPECT_LT(closedAfter, 8s);
}

// Both tasks hold half a request at the same moment, so a buffer shared between connections would
// mix them up. The different operations make a swapped answer visible, which is why each answer is
// also searched for the other's response name.
TEST_F(OnviftaskConnection, InterleavedPartialRequestsGetTheirOwnAnswers) {
    shortPause();
    const std::string a = post(envelope("<GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>"));
    const std::string b = post(envelope("<GetCapabilities xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>"));
    Served<Onviftask> first, second;
    // The cuts differ on purpose of coverage: 80 bytes end after "application/soap" in
    // Content-Type, 90 bytes end four letters into the Content-Length name.
    first.send(a.substr(0, 80));
    second.send(b.substr(0, 90));
    std::this_thread::sleep_for(50ms);
    first.send(a.substr(80));
    second.send(b.substr(90));
    // Reading one after the other is enough, because the second answer waits in its socket buffer
    // until the first connection has closed.
    const std::string answerA = first.untilClosed(10s), answerB = second.untilClosed(10s);
    EXPECT_NE(answerA.find("GetSystemDateAndTimeResponse"), std::string::npos) << answerA;
    EXPECT_EQ(answerA.find("GetCapabilitiesResponse"), std::string::npos);
    EXPECT_NE(answerB.find("GetCapabilitiesResponse"), std::string::npos) << answerB;
    EXPECT_EQ(answerB.find("GetSystemDateAndTimeResponse"), std::string::npos);
}

TEST_F(OnviftaskConnection, AClientClosingSilentlyIsClosedAfterThePauseWithNothingWritten) {
    shortPause();
    Served<Onviftask> served;
    // Taken before the half close, so the measured time includes the whole pause. The bound of 190
    // ms leaves 10 ms of tolerance below the configured 200.
    const Clock::time_point start = Clock::now();
    served.closeWriting();
    EXPECT_EQ(served.untilClosed(10s), "");
    EXPECT_TRUE(served.done());
    EXPECT_GE(served.ended() - start, 190ms);
}

TEST_F(OnviftaskConnection, AFailedReadEndsTheConnection) {
    shortPause();
    // A stream socket never connected: every read fails with an error that is not an
    // interruption, which once made the task read again for ever.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // A separate thread allows the wait to be limited. The future's destructor joins that thread,
    // so a task that did not return would fail the expectation and then also hold up the end of
    // the test.
    auto ended = std::async(std::launch::async, [fd] {
        Onviftask connection(fd);
        connection.doit();
    });
    EXPECT_EQ(ended.wait_for(10s), std::future_status::ready);
}

TEST_F(OnviftaskConnection, TracesNameTheOperationAndCountsButNoSecret) {
    shortPause();
    // Nonce and digest are distinct strings, so finding either one in the output tells which
    // header value was printed.
    const std::string nonce = "bm9uY2Utc2VjcmV0LXZhbHVl";
    const std::string digest = "c2VjcmV0LWRpZ2VzdC12YWx1ZQ==";
    const std::string header =
        "<Security><UsernameToken><Username>admin</Username><Password>" + digest + "</Password><Nonce>" + nonce +
        "</Nonce><Created>2020-01-01T00:00:00Z</Created></UsernameToken></Security>";
    const std::string request = post(envelope("<trt:GetProfiles xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"/>", header));
    testing::internal::CaptureStdout();
    {
        // The inner scope matters: leaving it joins the task thread, so its last trace is written
        // before the captured output is fetched.
        Served<Onviftask> served;
        served.send(request);
        EXPECT_EQ(status(served.untilClosed(10s)), "HTTP/1.1 400 Bad Request");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("operation GetProfiles"), std::string::npos) << out;
    EXPECT_NE(out.find("status 400"), std::string::npos) << out;
    // The expected count is the full request, HTTP headers and body together, not the
    // Content-Length.
    EXPECT_NE(out.find("read " + std::to_string(request.size()) + " bytes"), std::string::npos) << out;
    EXPECT_EQ(out.find(nonce), std::string::npos) << out;
    EXPECT_EQ(out.find(digest), std::string::npos) << out;
    EXPECT_EQ(out.find("Envelope"), std::string::npos) << out;
}

// ---- the listeners, in this process ----

void setFlags(bool rtsp, bool hls) {
    // The struct is read, changed and written back whole, so fields not named here keep their
    // values. Name and password are set on every call, which means a test needs no other step to
    // have a valid account.
    strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
    camera.strUserName = kUser;
    camera.strPassword = kPassword;
    camera.bIsRtsp = rtsp;
    camera.bIsHls = hls;
    AccountData::getInstance()->setCameraInfo(camera);
}

// The three listeners on `address`, any free ports, short pauses; stopped and joined when it goes.
class Listeners {
public:
    // Settings, callbacks and the cleared stop flag are all in place before the first thread
    // starts. The callbacks hold `this` and fulfil its promises, so the object must outlive the
    // threads; the destructor guarantees that by joining them.
    explicit Listeners(const std::string& address = "127.0.0.1") {
        fwcmd::ListenerSettings settings;
        settings.bindAddress = address;
        // Port 0 lets the kernel choose a free port, so runs do not collide. The number chosen is
        // reported through the listening callbacks.
        settings.onvifPort = settings.hlsPort = settings.rtspPort = 0;
        settings.acceptPaceMs = 50;
        settings.receiveTimeoutSeconds = 5;
        fwcmd::setListenerSettings(settings);
        fwcmd::StreamListenerSettings own;
        own.refusedPauseMs = 50;
        own.gatePauseMs = 100;
        // The ONVIF server is told the real port before the promise is set, so a test that has the
        // port also gets answers naming it. A port that is not positive is still handed on, and
        // the waiter sees it at once instead of timing out. A promise accepts one value: a second
        // call would throw.
        own.onOnvifListening = [this](int port) {
            if (port > 0) Pel::PelOnvifServer::getInstance()->setPort(static_cast<uint16_t>(port));
            onvif.set_value(port);
        };
        own.onHlsListening = [this](int port) { hls.set_value(port); };
        own.onRtspListening = [this](int port) { rtsp.set_value(port); };
        fwcmd::setStreamListenerSettings(own);
        Pel::PelOnvifServer::getInstance();
        fwcmd::bStopStreamListeners = false;
        m_threads.emplace_back([] { fwcmd::ProcessProcOnvif(nullptr); });
        m_threads.emplace_back([] { fwcmd::ProcessProcHls(nullptr); });
        m_threads.emplace_back([] { fwcmd::ProcessProc15(nullptr); });
    }
    // The order counts. The flag must stay set until the last join, or a thread could miss the
    // stop; the callbacks are replaced after the joins, since a running listener may still call
    // them. Clearing the file source and the task settings keeps them from reaching the next test.
    ~Listeners() {
        fwcmd::bStopStreamListeners = true;
        for (std::thread& t : m_threads) t.join();
        fwcmd::bStopStreamListeners = false;
        fwcmd::setListenerSettings({});
        fwcmd::setStreamListenerSettings({});
        fwcmd::Hlstask::setFileSource(nullptr);
        Onviftask::setSettings({});
    }
    // A promise gives out its future once, so this may be called one time per listener; a second
    // call throws. Time-out yields 0, which is why callers check for a value above 0.
    static int port(std::promise<int>& promise, std::chrono::milliseconds wait) {
        std::future<int> f = promise.get_future();
        return f.wait_for(wait) == std::future_status::ready ? f.get() : 0;
    }
    std::promise<int> onvif, hls, rtsp;

private:
    std::vector<std::thread> m_threads;
};

class StreamListeners : public testing::Test {
protected:
    // Step 12 is the signed-in state in which the ONVIF and RTSP listeners open; the first test
    // lowers it to 10 to hold them back.
    void SetUp() override {
        AccountData::getInstance()->setLoginStep(12);
        Onviftask::setSettings({200});
        // Stands in for the HLS files: the body is the file name, the last digit of the id and a
        // newline, hence size + 2. For "12.ts" and id 3 the length is 5 + 2 = 7 and the body
        // "12.ts3", so a test can see that both values were parsed from the request.
        fwcmd::Hlstask::setFileSource([](int32_t id, std::string file, std::string, std::string& answer) {
            answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size() + 2) + "\r\n\r\n" +
                     file + std::to_string(id % 10) + "\n";
            return true;
        });
    }
    // The account data is a singleton that outlives the fixture, so the step and both flags are
    // put back for the next test.
    void TearDown() override {
        AccountData::getInstance()->setLoginStep(-1);
        setFlags(false, false);
    }
};

TEST_F(StreamListeners, OnvifAndRtspWaitForTheSignInWhileHlsListensAtOnce) {
    // Must come before the listeners are built, because SetUp has already set step 12 and they
    // would open at once.
    AccountData::getInstance()->setLoginStep(10);
    setFlags(true, true);
    Listeners listeners;
    EXPECT_GT(Listeners::port(listeners.hls, 10s), 0);
    // The futures are taken by hand because each is waited on twice, which Listeners::port does
    // not allow.
    std::future<int> onvif = listeners.onvif.get_future(), rtsp = listeners.rtsp.get_future();
    EXPECT_EQ(onvif.wait_for(1500ms), std::future_status::timeout);
    // Zero is enough here: the 1500 ms spent waiting for ONVIF have passed for RTSP as well.
    EXPECT_EQ(rtsp.wait_for(0ms), std::future_status::timeout);
    AccountData::getInstance()->setLoginStep(12);
    ASSERT_EQ(onvif.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(rtsp.wait_for(10s), std::future_status::ready);
    const int port = onvif.get();
    ASSERT_GT(port, 0);
    LoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    client.send(post(envelope("<GetCapabilities xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>")));
    const std::string answer = client.untilClosed(10s);
    EXPECT_EQ(status(answer), "HTTP/1.1 200 OK");
    // The service address in the answer must carry the port the kernel chose, which it knows
    // through the setPort call in the listening callback.
    EXPECT_NE(answer.find(":" + std::to_string(port) + "/onvif/zorodozave"), std::string::npos);
}

TEST_F(StreamListeners, RtspFlagClearClosesOnvifAndRtspConnectionsAtOnceWhileHlsServes) {
    setFlags(false, true);
    Listeners listeners;
    const int onvif = Listeners::port(listeners.onvif, 10s), hls = Listeners::port(listeners.hls, 10s),
              rtsp = Listeners::port(listeners.rtsp, 10s);
    ASSERT_GT(onvif, 0);
    ASSERT_GT(hls, 0);
    ASSERT_GT(rtsp, 0);
    for (int port : {onvif, rtsp}) {
        LoopbackClient client(port);
        ASSERT_TRUE(client.connected());
        // An empty result alone could also mean a time-out. The 5 s receive limit against the 3 s
        // bound shows that the listener closed the connection itself.
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(client.untilClosed(5s), "") << port;
        EXPECT_LT(Clock::now() - start, 3s) << port;
    }
    LoopbackClient client(hls);
    client.send("GET /hls/12.ts?id=3 HTTP/1.1\r\nAuthorization: Basic " + base64Encode(kUser + ":" + kPassword) +
                "\r\n\r\n");
    EXPECT_EQ(client.untilClosed(10s), "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n12.ts3\n");

    // Flags are swapped while the listeners keep running, so this checks that the HLS flag is
    // looked at for new connections and not just at start.
    setFlags(true, false);
    LoopbackClient refused(hls);
    ASSERT_TRUE(refused.connected());
    EXPECT_EQ(refused.untilClosed(5s), "");
}

TEST_F(StreamListeners, CurlGetsThe401ThenTheFileWithBasic) {
    setFlags(false, true);
    Listeners listeners;
    const int hls = Listeners::port(listeners.hls, 10s);
    ASSERT_GT(hls, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(hls) + "/index.m3u8?id=2";
    // The body is thrown away and curl prints the status code alone. The second call prints the
    // body: the name "index.m3u8", then the digit 2 from the id.
    EXPECT_EQ(Pel::runProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", url}),
              "401");
    EXPECT_EQ(Pel::runProgram({"curl", "-s", "--max-time", "10", "-u", kUser + ":" + kPassword, url}),
              "index.m3u82\n");
}

// The starter feeding the hub camera buffer at real pace, running no server of its own.
FirmwareStarterOptions feedOptions() {
    FirmwareStarterOptions options;
    options.user = kUser;
    options.password = kPassword;
    options.media = rtspSample("stream-listeners-sample", 8000);
    return options;
}

// The 554 listener with Digest in front of the hub camera buffer, which the starter feeds (it runs
// no RTSP server of its own here).
TEST_F(StreamListeners, FfprobeAndRtspsrcReadTheStreamThrough554WithDigest) {
    // Declared before the listeners and so destroyed after them: the feed lasts until the listener
    // threads have been joined.
    FirmwareStarter feed(feedOptions());
    setFlags(true, false);
    Listeners listeners;
    const int port = Listeners::port(listeners.rtsp, 10s);
    ASSERT_GT(port, 0);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    std::string out, err;
    ASSERT_EQ(streamtest::runProgram("ffprobe", {"-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                                 "stream=codec_name", "-of", "csv=p=0",
                                                 "rtsp://" + kUser + ":" + kPassword + "@127.0.0.1:" +
                                                     std::to_string(port) + "/live"},
                                     &out, &err),
              0)
        << err;
    EXPECT_EQ(out, "h264\naac\n") << err;
    const std::string gst = std::string(VELQON_SOURCE_DIR) + "/tests/core/firmware/rtsp/server/gst_client.py";
    // Emptied so that a failure message shows the output of the second program alone.
    out.clear();
    err.clear();
    ASSERT_EQ(streamtest::runProgram("/usr/bin/python3", {gst, url, kUser, kPassword, "3"}, &out, &err), 0)
        << out << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("video=([0-9]+) audio=([0-9]+)"))) << out;
    // The pattern needs both counts to be printed, but a minimum is asked of the video count only.
    EXPECT_GE(std::stoi(m[1]), 25);
}

// A stop ends the connections its workers still serve, by shutting their sockets down: a playing
// RTSP client (its stream has no end) and a silent HLS one (held until its receive time-out).
TEST_F(StreamListeners, AStopEndsTheConnectionsStillServed) {
    FirmwareStarter feed(feedOptions());
    setFlags(true, true);
    // Held by pointer so that the stop can be triggered and timed by reset() while both clients
    // still exist.
    auto listeners = std::make_unique<Listeners>();
    const int rtsp = Listeners::port(listeners->rtsp, 10s), hls = Listeners::port(listeners->hls, 10s);
    ASSERT_GT(rtsp, 0);
    ASSERT_GT(hls, 0);
    LoopbackClient playing(rtsp);
    playing.send("PLAY rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\nAuthorization: Basic " +
                 base64Encode(kUser + ":" + kPassword) + "\r\n\r\n");
    // The status line without its line end is exactly 15 characters. Waiting for it makes sure
    // that the stream is being served before the stop.
    ASSERT_EQ(playing.read(15, 10s), "RTSP/1.0 200 OK");
    LoopbackClient silent(hls);
    ASSERT_TRUE(silent.connected());
    // The blank line that ends the headers is left out, so the worker keeps waiting for the rest
    // of the request.
    silent.send("GET /index.m3u8?id=0 HTTP/1.1\r\n");
    const Clock::time_point begin = Clock::now();
    listeners.reset();
    EXPECT_LT(Clock::now() - begin, 4s);  // the receive time-out here is 5 s
    EXPECT_EQ(playing.untilClosed(5s).find("<open>"), std::string::npos);
    EXPECT_EQ(silent.untilClosed(5s), "");
}

// ffmpeg copies 6 s of the hub camera buffer through the 8088 listener and the firmware's HLS
// front: Basic after the 401, then a stamped token; no warnings, no line with the password.
TEST_F(StreamListeners, FfmpegCopiesTheLiveStreamThrough8088ByBasicAndByToken) {
    FirmwareStarter feed(feedOptions());
    setFlags(false, true);
    fwcmd::Hlstask::setFileSource(nullptr);
    Listeners listeners;
    const int port = Listeners::port(listeners.hls, 10s);
    ASSERT_GT(port, 0);
    const int64_t now = static_cast<int64_t>(SystemClock::current().now().tv_sec);
    // The token is the time in seconds, a dash, and the MD5 of that same time followed by the
    // password. For 1700000000 it starts with "1700000000-" and hashes "1700000000pa55word". Both
    // halves use one reading of the clock, since a second reading could differ.
    const std::string token = std::to_string(now) + "-" + md5(std::to_string(now) + kPassword);
    const std::string base = "127.0.0.1:" + std::to_string(port) + "/index.m3u8?id=0";
    ScratchDir dir;
    testing::internal::CaptureStdout();
    // The base has no scheme, so that credentials can be put in front of the host. It already
    // carries a query, so the token is joined with "&".
    for (const std::string& url : {"http://" + kUser + ":" + kPassword + "@" + base, "http://" + base + "&token=" + token}) {
        const std::string file = (dir.path() / "out.ts").string();
        // Both rounds write the same file, and ffmpeg with -nostdin refuses to overwrite an
        // existing one.
        std::filesystem::remove(file);
        std::string out, err;
        EXPECT_EQ(streamtest::runProgram("ffmpeg", {"-nostdin", "-v", "warning", "-i", url, "-t", "6", "-c", "copy", file},
                                         &out, &err),
                  0)
            << err;
        EXPECT_EQ(err, "") << url;
        out.clear();
        ASSERT_EQ(streamtest::runProgram("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                     "csv=p=0", file},
                                         &out, &err),
                  0)
            << err;
        // Copying without re-encoding cuts at packet boundaries, so a second less than the 6 s
        // asked for is accepted.
        EXPECT_GE(std::stod(out), 5.0) << url;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find(kPassword), std::string::npos) << printed;
    // The Listeners destructor does not touch the HLS server, so the test that put it to work
    // stops it.
    HlsServer::getInstance()->stopWork();
}

// The npm ONVIF clients against the real listener, in a namespace of the test's own with a wired
// "eth0" at 192.0.2.10 (the address the answers name).
bool insideEth0Netns() {
    // Both ends of the veth pair are brought up because a veth link has carrier only when its peer
    // is up too. Callers return at once when this gives false.
    return insideOwnNetnsWith(
        "ip link set lo up && ip link add eth0 type veth peer name vqpeer0 && ip addr add 192.0.2.10/24 dev eth0 && "
        "ip link set eth0 up && ip link set vqpeer0 up && " +
        shellWaitLinksUp({"eth0"}));
}

std::string node(const std::string& script, const std::vector<std::string>& args) {
    // NODE_PATH lets the scripts load their packages from the cache directory. The arguments are
    // added to the list one by one, so they need no shell quoting.
    std::vector<std::string> command = {"env", "NODE_PATH=/var/cache/velqon-onvif-clients/node_modules", "node",
                                        std::string(VELQON_SOURCE_DIR) + "/tests/core/firmware/onvif/server/" + script};
    command.insert(command.end(), args.begin(), args.end());
    return Pel::runProgram(command);
}

TEST_F(StreamListeners, NpmOnvifClientsThroughTheListener) {
    if (!insideEth0Netns()) return;
    setFlags(true, false);
    Listeners listeners("192.0.2.10");
    const int port = Listeners::port(listeners.onvif, 10s);
    ASSERT_GT(port, 0);
    // The stream address names port 554 although the RTSP listener here sits on a free port: the
    // text of the ONVIF answers is compared, and the stream is not opened.
    EXPECT_EQ(node("onvif_cam.js", {"192.0.2.10", std::to_string(port), kUser, kPassword}),
              "manufacturer zorodozave\nprofiles Profile_token1\nsources 1\nstream rtsp://192.0.2.10:554/live\n"
              "snapshot http://192.0.2.10:18080/onvif/snapshot.jpeg\n");
    EXPECT_EQ(node("node_onvif_device.js",
                   {"http://192.0.2.10:" + std::to_string(port) + "/onvif/zorodozave", kUser, kPassword}),
              "stream rtsp://192.0.2.10:554/live\n");
    const std::string refused = node("node_onvif_device.js",
                                     {"http://192.0.2.10:" + std::to_string(port) + "/onvif/zorodozave", kUser, "wrong"});
    // rfind with position 0 matches at the very start or not at all, so this means "begins with
    // error".
    EXPECT_EQ(refused.rfind("error", 0), 0u) << refused;
}

// ---- the multicast callback ----


std::string discoveryEnvelope(const std::string& name) {
    // The name becomes an empty element in the discovery namespace, so one helper makes Probe,
    // Hello and Bye. The fixed message id lets the test see that an answer refers to this request.
    return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Header>"
           "<w:MessageID>uuid:callback-1</w:MessageID></e:Header><e:Body><d:" +
           name + "/></e:Body></e:Envelope>";
}

// A UDP socket on 127.0.0.1 standing in for a prober.
class Prober {
public:
    // Binding to port 0 makes the kernel pick one, and getsockname reads it back. The port has to
    // be known before anything is sent, because some tests pass it straight to the callback as the
    // sender's.
    Prober() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t length = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
    }
    ~Prober() { close(m_fd); }
    unsigned short port() const { return m_port; }
    // Sends from the bound socket, so an answer to the sender comes back to where receive()
    // listens.
    void sendTo(unsigned short port, const std::string& data) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram within `wait` and the port it came from; "" when none came.
    std::string receive(std::chrono::milliseconds wait, unsigned short* from = nullptr) {
        timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[16384];
        sockaddr_in source{};
        socklen_t length = sizeof source;
        const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &length);
        // A time-out, an error and an empty datagram all return "", and `from` is then left
        // unchanged.
        if (n <= 0) return "";
        if (from) *from = ntohs(source.sin_port);
        return std::string(buffer, static_cast<size_t>(n));
    }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

TEST(MulticastCallback, AnswersAProbeToItsSenderAndNothingElse) {
    if (!insideDiscoveryNetns()) return;
    // There is no fixture here, so the test sets the signed-in step itself and puts it back in its
    // last line.
    AccountData::getInstance()->setLoginStep(12);
    fwcmd::setMulticastSettings({"239.255.255.250", 3702});
    Prober prober;
    // No server: the answer is dropped.
    ASSERT_EQ(fwcmd::m_multicastServer.load(), nullptr);
    fwcmd::recvPelMulticastServer("127.0.0.1", prober.port(), discoveryEnvelope("Probe"));
    EXPECT_EQ(prober.receive(300ms), "");

    ASSERT_TRUE(fwcmd::startMulticastServer());
    // A second start while the server exists must report false and leave the running one in place.
    EXPECT_FALSE(fwcmd::startMulticastServer());
    Pel::PelMulticastServer* server = fwcmd::m_multicastServer.load();
    ASSERT_NE(server, nullptr);
    // The socket is not necessarily open when the start returns, so it is polled for up to 10 s; a
    // probe sent earlier could be lost.
    const Clock::time_point deadline = Clock::now() + 10s;
    while (!server->socketOpen() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(server->socketOpen());

    fwcmd::recvPelMulticastServer("127.0.0.1", prober.port(), discoveryEnvelope("Hello"));
    EXPECT_EQ(prober.receive(300ms), "");
    // Through the server's own socket: the datagram in, the callback, the answer back.
    prober.sendTo(3702, discoveryEnvelope("Bye"));
    EXPECT_EQ(prober.receive(300ms), "");
    prober.sendTo(3702, discoveryEnvelope("Probe"));
    unsigned short from = 0;
    const std::string answer = prober.receive(5s, &from);
    EXPECT_NE(answer.find("ProbeMatches"), std::string::npos) << answer;
    EXPECT_NE(answer.find("uuid:callback-1"), std::string::npos) << answer;
    // The source port shows that the answer left through the server's own socket and not through a
    // fresh one.
    EXPECT_EQ(from, 3702);

    // After the stop the shared pointer variable is null, and the local `server` must not be used
    // any more. The probe that follows is dropped just as it was before the start.
    fwcmd::stopMulticastServer();
    EXPECT_EQ(fwcmd::m_multicastServer.load(), nullptr);
    fwcmd::recvPelMulticastServer("127.0.0.1", prober.port(), discoveryEnvelope("Probe"));
    EXPECT_EQ(prober.receive(300ms), "");
    AccountData::getInstance()->setLoginStep(-1);
}

// onvif-util, from the far end of the pair, finds the camera by its probe and asks the 8080
// listener for its name.
TEST(MulticastCallback, OnvifUtilFindsTheCameraAndReachesTheListener) {
    if (!insideDiscoveryNetns()) return;
    // Sends multicast out through the test link. The "ok" is printed only if the route command
    // succeeded, so comparing the output checks its result too.
    ASSERT_EQ(Pel::runProgram({"sh", "-c", "ip route replace 224.0.0.0/4 dev velqon0 && echo ok"}), "ok\n");
    AccountData::getInstance()->setLoginStep(12);
    setFlags(true, false);
    // The current settings are copied and one field is changed, so the others keep their values;
    // the defaults are put back at the end.
    Pel::PelOnvifServer::Settings onvifSettings = Pel::PelOnvifServer::settings();
    onvifSettings.wiredInterface = "velqon0";
    Pel::PelOnvifServer::setSettings(onvifSettings);
    fwcmd::setMulticastSettings({"239.255.255.250", 3702});
    Onviftask::setSettings({200});
    Listeners listeners("10.77.0.1");
    const int port = Listeners::port(listeners.onvif, 10s);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(fwcmd::startMulticastServer());
    const Clock::time_point deadline = Clock::now() + 10s;
    while (!fwcmd::m_multicastServer.load()->socketOpen() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    testing::internal::CaptureStdout();
    // The tool runs in the peer namespace, so its probe has to cross the link. `timeout` ends it
    // after 60 s if it hangs.
    const std::string listed = Pel::runProgram(
        {VELQON_SOURCE_DIR "/tests/core/firmware/onvif/discovery/in-peer-netns.sh", "timeout", "60", "onvif-util", "-a"});
    const std::string traces = testing::internal::GetCapturedStdout();
    EXPECT_NE(listed.find("Found 1 cameras\n10.77.0.1"), std::string::npos) << listed;
    // Its first request after the probe is answered by the listener.
    EXPECT_NE(traces.find("operation GetSystemDateAndTime\n"), std::string::npos) << traces;
    EXPECT_NE(traces.find("status 200\n"), std::string::npos) << traces;
    fwcmd::stopMulticastServer();
    Pel::PelOnvifServer::setSettings({});
    setFlags(false, false);
    AccountData::getInstance()->setLoginStep(-1);
}

}  // namespace
