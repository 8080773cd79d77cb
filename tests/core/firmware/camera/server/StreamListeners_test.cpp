// The ONVIF and HLS connection tasks over socket pairs, and the ONVIF, HLS and RTSP listeners
// in this process on 127.0.0.1 (the npm ONVIF clients in a namespace of the test's own).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/account/AccountData.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/Hlstask.h"
#include "core/firmware/camera/Onviftask.h"
#include "core/firmware/camera/StreamListeners.h"
#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/PelFile.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/OwnNetns.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fwcmd::Onviftask;

const std::string kUser = "admin";
const std::string kPassword = "pa55word";

std::string envelope(const std::string& body, const std::string& header = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<s:Header>" + header + "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}
std::string post(const std::string& body) {
    return "POST /onvif/zorodozave HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
std::string status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// One end of a socket pair served by a task on a thread of its own.
template <class Task>
class Served {
public:
    Served() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        m_client = ends[0];
        m_thread = std::thread([fd = ends[1], this] {
            Task connection(fd);
            connection.doit();
            m_ended = Clock::now();
            m_done = true;
        });
    }
    ~Served() {
        ::shutdown(m_client, SHUT_RDWR);
        m_thread.join();
        ::close(m_client);
    }
    void closeWriting() { ::shutdown(m_client, SHUT_WR); }
    void send(const std::string& bytes) { ::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the task closes, at most `wait`; when `answeredAt` is given, the time the
    // first bytes came.
    std::string untilClosed(std::chrono::milliseconds wait, Clock::time_point* answeredAt = nullptr) {
        timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        setsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string all;
        char chunk[4096];
        for (ssize_t n; (n = recv(m_client, chunk, sizeof chunk, 0)) > 0;) {
            if (all.empty() && answeredAt) *answeredAt = Clock::now();
            all.append(chunk, static_cast<size_t>(n));
        }
        return all;
    }
    bool done() const { return m_done.load(); }
    Clock::time_point ended() const { return m_ended; }

private:
    int m_client = -1;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    Clock::time_point m_ended;
};

class OnviftaskConnection : public testing::Test {
protected:
    void SetUp() override { Pel::PelOnvifServer::getInstance(); }
    void TearDown() override { Onviftask::setSettings({}); }
    static void shortPause() { Onviftask::setSettings({200}); }
};

TEST_F(OnviftaskConnection, ARequestInTwoReadsIsAnsweredAndClosedThreeSecondsLater) {
    const std::string request = post(envelope("<GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>"));
    Served<Onviftask> served;
    served.send(request.substr(0, 60));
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

TEST_F(OnviftaskConnection, InterleavedPartialRequestsGetTheirOwnAnswers) {
    shortPause();
    const std::string a = post(envelope("<GetSystemDateAndTime xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>"));
    const std::string b = post(envelope("<GetCapabilities xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>"));
    Served<Onviftask> first, second;
    first.send(a.substr(0, 80));
    second.send(b.substr(0, 90));
    std::this_thread::sleep_for(50ms);
    first.send(a.substr(80));
    second.send(b.substr(90));
    const std::string answerA = first.untilClosed(10s), answerB = second.untilClosed(10s);
    EXPECT_NE(answerA.find("GetSystemDateAndTimeResponse"), std::string::npos) << answerA;
    EXPECT_EQ(answerA.find("GetCapabilitiesResponse"), std::string::npos);
    EXPECT_NE(answerB.find("GetCapabilitiesResponse"), std::string::npos) << answerB;
    EXPECT_EQ(answerB.find("GetSystemDateAndTimeResponse"), std::string::npos);
}

TEST_F(OnviftaskConnection, AClientClosingSilentlyIsClosedAfterThePauseWithNothingWritten) {
    shortPause();
    Served<Onviftask> served;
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
    auto ended = std::async(std::launch::async, [fd] {
        Onviftask connection(fd);
        connection.doit();
    });
    EXPECT_EQ(ended.wait_for(10s), std::future_status::ready);
}

TEST_F(OnviftaskConnection, TracesNameTheOperationAndCountsButNoSecret) {
    shortPause();
    const std::string nonce = "bm9uY2Utc2VjcmV0LXZhbHVl";
    const std::string digest = "c2VjcmV0LWRpZ2VzdC12YWx1ZQ==";
    const std::string header =
        "<Security><UsernameToken><Username>admin</Username><Password>" + digest + "</Password><Nonce>" + nonce +
        "</Nonce><Created>2020-01-01T00:00:00Z</Created></UsernameToken></Security>";
    const std::string request = post(envelope("<trt:GetProfiles xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"/>", header));
    testing::internal::CaptureStdout();
    {
        Served<Onviftask> served;
        served.send(request);
        EXPECT_EQ(status(served.untilClosed(10s)), "HTTP/1.1 400 Bad Request");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("operation GetProfiles"), std::string::npos) << out;
    EXPECT_NE(out.find("status 400"), std::string::npos) << out;
    EXPECT_NE(out.find("read " + std::to_string(request.size()) + " bytes"), std::string::npos) << out;
    EXPECT_EQ(out.find(nonce), std::string::npos) << out;
    EXPECT_EQ(out.find(digest), std::string::npos) << out;
    EXPECT_EQ(out.find("Envelope"), std::string::npos) << out;
}

}  // namespace
