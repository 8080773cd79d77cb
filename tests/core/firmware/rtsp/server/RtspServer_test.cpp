// The RTSP server over raw sockets on 127.0.0.1, run by the firmware starter with the hub
// camera buffer fed at real pace from MediaSamples' H.264 and AAC.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/foundation/Base64.h"
#include "core/foundation/KZBUtils.h"
#include "tests/core/firmware/rtsp/server/RtspSample.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace std::chrono_literals;

// The 16000 Hz rate, with the default single channel, is what the DESCRIBE test expects back as
// MPEG4-GENERIC/16000/1, so the two must change together.
std::string sampleFile() { return rtspSample("rtsp-server-sample", 16000); }

// The sample's SPS and PPS without start codes.
std::pair<std::string, std::string> sampleParameterSets() {
    const streamtest::AnnexBSample video = streamtest::splitAnnexB(streamtest::readWholeFile(sampleFile()));
    std::string sps, pps;
    const std::string& c = video.config;
    // Adding to i instead of subtracting from the size keeps an empty or very short config from
    // wrapping around. The bound also leaves at least one byte behind a start code.
    for (size_t i = 0; i + 3 < c.size(); ++i) {
        // The length 3 is needed because the literal begins with zero bytes: built from a plain C
        // string it would be empty and match everywhere.
        if (c.compare(i, 3, std::string("\0\0\x01", 3)) != 0) continue;
        size_t end = c.find(std::string("\0\0\x01", 3), i + 3);
        // The last unit has no start code behind it and runs to the end. Before a four-byte start
        // code the search finds its second zero, so the first one is cut off below. With 00 00 00
        // 01 67 AA 00 00 00 01 68 the first match is at 1, the next at 7, end drops to 6 and the
        // unit is 67 AA.
        if (end == std::string::npos) end = c.size();
        else if (c[end - 1] == '\0') --end;
        // The low five bits of the first byte are the NAL unit type: 0x67 gives 7, the SPS.
        // Whatever is not 7 is stored as the PPS, and a later unit replaces an earlier one of its
        // kind.
        const std::string unit = c.substr(i + 3, end - i - 3);
        ((static_cast<uint8_t>(unit[0]) & 0x1F) == 7 ? sps : pps) = unit;
        // The loop's own increment then lands on end, where the search for the next start code
        // goes on.
        i = end - 1;
    }
    return {sps, pps};
}

// One raw TCP connection to the server.
class RtspClient {
public:
    explicit RtspClient(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A constructor cannot use the ASSERT macros, so a failed connect is only recorded and the
        // later send fails too.
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect";
    }
    ~RtspClient() {
        if (m_fd >= 0) close(m_fd);
    }
    // Closes with a reset instead of an orderly end.
    void reset() {
        // Lingering switched on with a time of zero makes close drop unsent data and send a reset,
        // so the server's read fails instead of returning 0.
        const linger hard{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(m_fd);
        // Keeps the destructor from closing the number a second time, when it may already belong
        // to another descriptor.
        m_fd = -1;
    }

    // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
    // SIGPIPE that kills the test program. The assertion returns from this method only, not from
    // the calling test.
    void send(const std::string& bytes) { ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }

    // One whole answer (head and the body its Content-Length names), or "" when none came
    // within the wait.
    std::string answer(std::chrono::milliseconds wait = 8000ms) {
        // Fixed once, so that bytes arriving in small pieces cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            // The kept bytes are looked at before any read: an earlier read may already have
            // brought this answer, even on a connection closed since.
            const size_t head = m_pending.find("\r\n\r\n");
            if (head != std::string::npos) {
                size_t length = 0;
                // Only the head is searched, so a body holding the same text cannot set the
                // length. The 18 below is the length of the searched text with its line end, and
                // an answer without the field has no body.
                const size_t field = m_pending.substr(0, head).find("\r\nContent-Length: ");
                if (field != std::string::npos) length = std::stoul(m_pending.substr(field + 18));
                if (m_pending.size() >= head + 4 + length) {
                    std::string whole = m_pending.substr(0, head + 4 + length);
                    // Bytes behind this answer stay for the next call, be it a second answer or
                    // the start of the interleaved stream.
                    m_pending.erase(0, whole.size());
                    return whole;
                }
            }
            // A partly received answer is not lost here; it stays in m_pending.
            if (!fill(deadline)) return "";
        }
    }
    // True when the server closed the connection within the wait.
    bool closedWithin(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // What arrives meanwhile is kept, so answer can still return it afterwards.
        while (fill(deadline)) {
        }
        return m_closed;
    }
    // Whatever arrives within the wait (the interleaved stream), taken out.
    std::string stream(std::chrono::milliseconds wait) {
        // Lasts the full wait unless the connection ends sooner, because a quiet moment does not
        // mean the stream is over.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (fill(deadline)) {
        }
        return std::exchange(m_pending, std::string());
    }
    // Returns the oldest answer not yet taken, so earlier answers must have been read for the
    // result to belong to this request.
    std::string request(const std::string& bytes) {
        send(bytes);
        return answer();
    }

private:
    // Waits for and appends a single read. False means the deadline passed, the wait failed or the
    // connection ended; only the last sets m_closed.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond left counts as 0 and ends the wait. A negative time must
        // not reach poll, which would then block without limit.
        if (left.count() <= 0 || m_closed) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[8192];
        const ssize_t got = read(m_fd, chunk, sizeof chunk);
        // Both an orderly end (0) and a read error such as a reset (-1) count as closed.
        if (got <= 0) {
            m_closed = true;
            return false;
        }
        m_pending.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int m_fd = -1;
    // Bytes received but not yet handed out by answer or stream.
    std::string m_pending;
    bool m_closed = false;
};

std::string header(const std::string& answer, const std::string& name) {
    const size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<none>";
    const size_t from = at + 4 + name.size();
    return answer.substr(from, answer.find("\r\n", from) - from);
}

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The fixture's login, admin:pw, as Basic credentials.
const char* const kLogin = "Authorization: Basic YWRtaW46cHc=\r\n";

// Each line passed in `more` or `login` must bring its own line end, since only the blank line
// closing the head is added here.
std::string req(const std::string& method, const std::string& url, const std::string& cseq,
                const std::string& more = "", const std::string& login = kLogin) {
    return method + " " + url + " RTSP/1.0\r\nCSeq: " + cseq + "\r\n" + login + more + "\r\n";
}

// Carries no port although the server's port differs per run: clients connect by port() and the
// server gives this text back in its answers.
const char* const kUrl = "rtsp://127.0.0.1/live";
const char* const kTcp = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";

// Runs a server for each test and takes it down again. The sender installed by start sends
// nothing, so a test that plays reads answers without RTP data in between; tests of the sending
// replace it before PLAY.
class RtspServer : public testing::Test {
protected:
    void SetUp() override { start(); }

    void start(bool media = true, int maxConnections = 3, Rtsptask::Settings settings = fast()) {
        // Settings and sender are static, so they are put in place before the starter exists and
        // no connection can begin with the previous ones.
        Rtsptask::setSettings(settings);
        Rtsptask::setSender([this](Rtsptask& task) {
            ++m_senders;
            while (!task.isClosed()) std::this_thread::sleep_for(10ms);
        });
        FirmwareStarterOptions options;
        // Port 0 lets the system pick a free one, which port() then reports.
        options.rtsp = 0;
        options.user = "admin";
        options.password = "pw";
        options.dir = m_dir.path().string();
        options.maxConnections = maxConnections;
        if (media) options.media = sampleFile();
        m_starter = std::make_unique<FirmwareStarter>(options);
    }
    void TearDown() override {
        // The starter goes first, ending its connections while their sender is still installed.
        // The static sender and settings are then put back, or they would carry over into the next
        // test of this process.
        m_starter.reset();
        Rtsptask::setSender(nullptr);
        Rtsptask::setSettings({});
    }
    static Rtsptask::Settings fast() {
        Rtsptask::Settings s;
        s.lingerMs = 100;
        return s;
    }
    int port() const { return m_starter->rtspPort(); }

    // Declared before the starter and so destroyed after it: the directory and the counter outlive
    // the server that uses them.
    ScratchDir m_dir;
    std::atomic<int> m_senders{0};
    std::unique_ptr<FirmwareStarter> m_starter;
};

// ---- framing ----

struct FramingRow {
    // Also becomes the last part of the test's name, so only letters, digits and underscores will
    // do.
    std::string name;
    std::vector<std::string> writes;  // sent one by one, 200 ms apart
    std::string cseqAnswered;         // the first answer's CSeq, "<none>" when nothing is answered
};
void PrintTo(const FramingRow& row, std::ostream* os) { *os << row.name; }

class RtspServerFraming : public RtspServer, public testing::WithParamInterface<FramingRow> {};

TEST_P(RtspServerFraming, AnswersWholeRequestsOnlyAndKeepsTheConnection) {
    RtspClient client(port());
    for (const std::string& bytes : GetParam().writes) {
        client.send(bytes);
        // Without the pause TCP could deliver two writes in one read, and the split row would no
        // longer test a split.
        std::this_thread::sleep_for(200ms);
    }
    // A row expecting silence has to sit out the whole wait, so it gets the shorter one.
    const std::string first = client.answer(GetParam().cseqAnswered == "<none>" ? 1500ms : 8000ms);
    EXPECT_EQ(header(first, "CSeq"), GetParam().cseqAnswered) << first;
    // Nothing more comes, and the connection still answers.
    EXPECT_EQ(client.answer(300ms), "");
    EXPECT_EQ(header(client.request(req("OPTIONS", kUrl, "77")), "CSeq"), "77");
}

INSTANTIATE_TEST_SUITE_P(
    RtspServer, RtspServerFraming,
    testing::Values(
        FramingRow{"SplitOverTwoWrites", {"OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\n", "\r\n"}, "<none>"},
        FramingRow{"TwoInOneWrite", {req("OPTIONS", kUrl, "1") + req("OPTIONS", kUrl, "2")}, "1"},
        FramingRow{"NoHeaderLine", {"OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\n\r\n"}, "<none>"},
        FramingRow{"DoubleSpace", {"OPTIONS  rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\n\r\n"}, "<none>"},
        FramingRow{"LowerCaseCseqNotFound", {"OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\ncseq: 1\r\n\r\n"}, ""},
        FramingRow{"CseqWithoutBlankIgnored", {"OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq:1\r\n\r\n"}, ""},
        FramingRow{"ValueHoldingColonBlankIgnored", {"OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1: 2\r\n\r\n"}, ""}),
    [](const testing::TestParamInfo<FramingRow>& info) { return info.param.name; });

// ---- responses and methods ----

TEST_F(RtspServer, OptionsListsThePublicMethodsWithoutALength) {
    RtspClient client(port());
    const std::string a = client.request(req("OPTIONS", kUrl, "1"));
    // Compared as a whole, so an added Content-Length or a changed header order fails here.
    EXPECT_EQ(a, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY, OPTIONS\r\nServer: " +
                     std::string(Rtsptask::kServerName) + "\r\n\r\n");
    // Finding the empty CSeq at the very end of the status line shows that it is the first header.
    // This request carries no login either, so OPTIONS is answered without one.
    EXPECT_EQ(client.request("OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nUser-Agent: t\r\n\r\n").find("\r\nCSeq: \r\n"),
              std::string("RTSP/1.0 200 OK").size());
    // Method names are matched with their case.
    EXPECT_EQ(statusLine(client.request(req("options", kUrl, "3"))), "RTSP/1.0 500 Internal Server Error");
}

TEST_F(RtspServer, DescribeGivesTheSdpOfTheBuffersParameterSets) {
    RtspClient client(port());
    // The Accept value has to match exactly: a parameter behind the type is enough for the 500.
    // The connection survives it, as the next request uses it again.
    EXPECT_EQ(statusLine(client.request(req("DESCRIBE", kUrl, "1", "Accept: application/sdp;q=1\r\n"))),
              "RTSP/1.0 500 Internal Server Error");
    const std::string a = client.request(req("DESCRIBE", kUrl, "2", "Accept: application/sdp\r\n"));
    ASSERT_EQ(statusLine(a), "RTSP/1.0 200 OK") << a;
    const size_t head = a.find("\r\n\r\n");
    const std::string body = a.substr(head + 4);
    EXPECT_EQ(header(a, "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(header(a, "Content-Base"), kUrl);
    // Header names in byte order, Content-Length last.
    std::vector<std::string> names;
    // The status line holds no colon followed by a blank, so it drops out and only header names
    // remain.
    for (const std::string& line : KZBUtils::split(a.substr(0, head), "\r\n"))
        if (line.find(": ") != std::string::npos) names.push_back(line.substr(0, line.find(": ")));
    EXPECT_EQ(names, (std::vector<std::string>{"CSeq", "Content-Base", "Content-Type", "Date", "Expires", "Server",
                                               "x-Accept-Dynamic-Rate", "x-Accept-Retransmit", "Content-Length"}));
    // Taken straight from the sample file, so the SDP is checked against a source that did not
    // pass through the server.
    const auto [sps, pps] = sampleParameterSets();
    ASSERT_FALSE(sps.empty());
    std::vector<std::string> lines = KZBUtils::split(body, "\r\n");
    ASSERT_EQ(lines.size(), 17u);  // the last line end leaves an empty piece
    EXPECT_EQ(lines[1], "o=- 1 1 IN IP4 127.0.0.1");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end() - 1),
              (std::vector<std::string>{
                  "m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=control:trackID=0",
                  "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=" + base64Encode(sps) + "," +
                      base64Encode(pps) + "; profile-level-id=640028",
                  // The sample's own audio (ADTS, 16 kHz mono), not the fixed 8 kHz.
                  "m=audio 0 RTP/AVP 97", "b=AS:16", "a=control:trackID=1", "a=rtpmap:97 MPEG4-GENERIC/16000/1",
                  "a=fmtp:97 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
                  "indexdeltalength=3;config=1408"}));
}

TEST_F(RtspServer, SetupEchoesTheTransportWithTheTracksSsrc) {
    RtspClient client(port());
    const std::string video = client.request(req("SETUP", std::string(kUrl) + "/trackID=0", "1", kTcp));
    ASSERT_EQ(statusLine(video), "RTSP/1.0 200 OK") << video;
    std::smatch m;
    // Needs a name of its own, because the match results point into this string and are read again
    // further down.
    const std::string transport = header(video, "Transport");
    ASSERT_TRUE(std::regex_match(transport, m, std::regex("RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=([0-9a-f]{8})")))
        << transport;
    const std::string session = header(video, "Session");
    EXPECT_TRUE(std::regex_match(session, std::regex("[0-9]{19}")));
    EXPECT_NE(header(video, "Date"), "<none>");
    EXPECT_NE(header(video, "Expires"), "<none>");

    // trackID=10 is taken as the audio track: it is accepted, gets an SSRC of its own, and PLAY
    // lists it as trackID=1.
    const std::string audio = client.request(req("SETUP", std::string(kUrl) + "/trackID=10", "2", kTcp));
    EXPECT_EQ(header(audio, "Session"), session);
    // Both answers echo the same Transport text, so the video header's length also fits here: 49
    // characters less 8 starts at the eight SSRC digits. A missing header is shorter than that,
    // and substr then throws.
    const std::string audioSsrc = header(audio, "Transport").substr(transport.size() - 8);
    EXPECT_NE(audioSsrc, m[1].str());

    // UDP transport, no transport and a path without a track ID are refused in turn. The PLAY
    // below shows that these refusals leave the session and its two tracks as they were.
    EXPECT_EQ(statusLine(client.request(req("SETUP", std::string(kUrl) + "/trackID=0", "3",
                                            "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n"))),
              "RTSP/1.0 461 Unsupported transport");
    EXPECT_EQ(statusLine(client.request(req("SETUP", std::string(kUrl) + "/trackID=0", "4"))),
              "RTSP/1.0 461 Unsupported transport");
    EXPECT_EQ(statusLine(client.request(req("SETUP", std::string(kUrl) + "/track1", "5", kTcp))),
              "RTSP/1.0 404 Not Found");

    const std::string play = client.request(req("PLAY", kUrl, "6", "Session: " + session + "\r\n"));
    EXPECT_EQ(header(play, "Session"), session);
    EXPECT_EQ(header(play, "RTP-Info"), "url=rtsp://127.0.0.1/live/trackID=0;seq=0;rtptime=0;"
                                        "url=rtsp://127.0.0.1/live/trackID=1;seq=0;rtptime=0;");
}

TEST_F(RtspServer, PlayTwiceAnswersTwiceAndStartsOneSender) {
    RtspClient client(port());
    const std::string first = client.request(req("PLAY", kUrl, "1"));
    EXPECT_EQ(statusLine(first), "RTSP/1.0 200 OK");
    // The header is present but empty, unlike Range, which is missing altogether.
    EXPECT_EQ(header(first, "RTP-Info"), "");  // before any SETUP
    EXPECT_EQ(header(first, "Range"), "<none>");
    EXPECT_EQ(statusLine(client.request(req("PLAY", kUrl, "2"))), "RTSP/1.0 200 OK");
    // Gives a wrongly started second sender time to be counted. The first one is still in its
    // loop, so the count cannot come from a restart.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_senders.load(), 1);
}

TEST_F(RtspServer, TeardownClosesAfterItsAnswer) {
    RtspClient client(port());
    // Playing first means that the teardown also has a running sender to end.
    client.request(req("PLAY", kUrl, "1"));
    const std::string a = client.request(req("TEARDOWN", kUrl, "2"));
    EXPECT_EQ(statusLine(a), "RTSP/1.0 200 OK");
    EXPECT_EQ(header(a, "Connection"), "Close");
    EXPECT_EQ(header(a, "Session"), "<none>");
    EXPECT_TRUE(client.closedWithin(3000ms));
}

// ---- bounds and faults ----

TEST_F(RtspServer, PeerThatLeavesEndsItsConnection) {
    {
        RtspClient client(port());
        client.request(req("OPTIONS", kUrl, "1"));
    }
    // The slot is free again: the bound of three lets three more in at once.
    std::vector<std::unique_ptr<RtspClient>> clients;
    // The vector keeps the earlier clients open, so each answer needs a place of its own.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RtspClient>(port()));
        EXPECT_EQ(header(clients.back()->request(req("OPTIONS", kUrl, std::to_string(i))), "CSeq"), std::to_string(i));
    }
}

class RtspServerBounds : public RtspServer {
protected:
    // Starts nothing, because each test calls start with its own bounds and settings. That call
    // must come before port(), which reads the starter.
    void SetUp() override {}
};

TEST_F(RtspServerBounds, ConnectionsBeyondTheBoundWait) {
    start(true, 1);
    auto first = std::make_unique<RtspClient>(port());
    EXPECT_NE(first->request(req("OPTIONS", kUrl, "1")), "");
    RtspClient second(port());
    // The system completes the connection and holds the request although the server has not taken
    // it up yet, so connecting and sending both succeed.
    second.send(req("OPTIONS", kUrl, "2"));
    EXPECT_EQ(second.answer(700ms), "");
    // This resets the pointer, destroying the client with an orderly close. The waiting request is
    // then answered without being sent again.
    first.reset();
    EXPECT_EQ(header(second.answer(), "CSeq"), "2");
}

TEST_F(RtspServerBounds, NoSpsClosesUnansweredAfterTheTries) {
    // Comes before a start without media, so that no parameter sets fed by an earlier test can be
    // found.
    CameraServer::Destory();
    Rtsptask::Settings settings = fast();
    settings.attachTries = 5;
    start(false, 3, settings);
    RtspClient client(port());
    const auto begin = std::chrono::steady_clock::now();
    client.send(req("OPTIONS", kUrl, "1"));
    EXPECT_TRUE(client.closedWithin(5000ms));
    // The lower bound shows that the server kept trying for a while instead of closing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 450ms);
    // The connection is known to be closed, so this only looks through the bytes already received.
    EXPECT_EQ(client.answer(10ms), "");
}

TEST_F(RtspServerBounds, SilenceEndsAConnectionThatHasNotPlayed) {
    Rtsptask::Settings settings = fast();
    settings.receiveTimeoutSeconds = 1;
    start(true, 3, settings);
    RtspClient idle(port());
    EXPECT_NE(idle.request(req("OPTIONS", kUrl, "1")), "");
    RtspClient playing(port());
    EXPECT_NE(playing.request(req("PLAY", kUrl, "1")), "");
    EXPECT_TRUE(idle.closedWithin(2500ms));
    // The extra 300 ms carry the playing connection past its own second of silence, which it must
    // survive.
    EXPECT_FALSE(playing.closedWithin(300ms));
    EXPECT_EQ(header(playing.request(req("OPTIONS", kUrl, "2")), "CSeq"), "2");
}

TEST_F(RtspServerBounds, FailedReadEndsTheConnection) {
    start(true, 1);
    auto first = std::make_unique<RtspClient>(port());
    EXPECT_NE(first->request(req("OPTIONS", kUrl, "1")), "");
    // Calls the client's own reset, not the pointer's, so the server sees a failing read instead
    // of an orderly end.
    first->reset();
    // The one place is free once the reset connection has ended.
    RtspClient second(port());
    EXPECT_EQ(header(second.request(req("OPTIONS", kUrl, "2")), "CSeq"), "2");
}

// A client that stops reading holds a write, and with it the write lock, at most the send
// time-out; the write then fails and the sender ends.
TEST_F(RtspServerBounds, ClientThatStopsReadingHoldsAWriteAtMostTheSendTimeout) {
    Rtsptask::Settings settings = fast();
    settings.sendTimeoutSeconds = 1;
    start(true, 3, settings);
    std::atomic<int> written{-1};
    std::atomic<long> heldMs{0};
    Rtsptask::setSender([&](Rtsptask& task) {
        const auto begin = std::chrono::steady_clock::now();
        // 32 << 20 is 33,554,432 bytes. The client reads nothing after the PLAY answer, so the
        // buffers fill up and the write blocks.
        const bool whole = task.writeMessage(std::string(32 << 20, 'x'));  // far beyond the socket buffers
        // Stored before `written`, which the test waits for, so the time is final once the loop
        // below ends.
        heldMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
        written = whole ? 1 : 0;
    });
    RtspClient client(port());
    client.request(req("PLAY", kUrl, "1"));
    for (int i = 0; i < 400 && written < 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(written.load(), 0);
    // Brackets the one-second time-out, with room below for timer rounding and above for a busy
    // machine.
    EXPECT_GE(heldMs.load(), 900);
    EXPECT_LT(heldMs.load(), 2500);
}

// The end shuts the socket down, joins the sender, and only then closes the descriptor: a
// late sender write fails instead of reaching whatever reuses the number.
TEST_F(RtspServerBounds, SenderIsJoinedBeforeTheSocketCloses) {
    start(true, 3);
    std::atomic<int> lateWrite{-1};
    std::atomic<bool> descriptorOpen{false};
    std::atomic<bool> senderEnded{false};
    Rtsptask::setSender([&](Rtsptask& task) {
        while (!task.isClosed()) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(400ms);  // beyond the linger wait
        // fcntl fails on a closed descriptor, so any other result shows that the number is still
        // open while the sender runs.
        descriptorOpen = fcntl(task.getConn(), F_GETFD) != -1;
        lateWrite = task.writeMessage("late") ? 1 : 0;
        // Set last, so that the two results above are final when the test sees it.
        senderEnded = true;
    });
    RtspClient client(port());
    // PLAY starts the sender and TEARDOWN begins the end that has to wait for it.
    client.request(req("PLAY", kUrl, "1"));
    client.request(req("TEARDOWN", kUrl, "2"));
    EXPECT_TRUE(client.closedWithin(3000ms));
    EXPECT_EQ(client.answer(10ms), "");  // the late write never arrives
    for (int i = 0; i < 300 && !senderEnded; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(senderEnded.load());
    EXPECT_TRUE(descriptorOpen.load());
    EXPECT_EQ(lateWrite.load(), 0);
}

// ---- the RTP sender ----

struct SenderRow {
    std::string name;
    bool audioSetup;
    // The interleaved channels expected in the stream, compared as a whole set, so an unexpected
    // channel fails as well.
    std::set<int> channels;
};
void PrintTo(const SenderRow& row, std::ostream* os) { *os << row.name; }

class RtspServerSender : public RtspServer, public testing::WithParamInterface<SenderRow> {};

// Video always goes out, audio only once its track was set up; key frames send their slice
// alone (the parameter sets travel in the SDP).
TEST_P(RtspServerSender, SendsTheTracksSetUpInWholePackets) {
    // Brings back the server's own sender in place of the fixture's silent one, and has to come
    // before PLAY.
    Rtsptask::setSender(nullptr);
    RtspClient client(port());
    const std::string url = kUrl;
    ASSERT_EQ(statusLine(client.request(req("SETUP", url + "/trackID=0", "1", kTcp))), "RTSP/1.0 200 OK");
    if (GetParam().audioSetup) {
        ASSERT_EQ(statusLine(client.request(
                      req("SETUP", url + "/trackID=1", "2", "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"))),
                  "RTSP/1.0 200 OK");
    }
    ASSERT_EQ(statusLine(client.request(req("PLAY", kUrl, "3"))), "RTSP/1.0 200 OK");
    // Begins exactly at a packet, because answer took only the PLAY answer and left any stream
    // bytes read along with it.
    const std::string bytes = client.stream(1500ms);
    std::set<int> channels;
    std::set<int> videoTypes;
    size_t pos = 0;
    // 4 bytes of framing and 12 of RTP header must be there before a packet is looked at. The last
    // one may be cut off by the end of the wait.
    while (pos + 16 <= bytes.size()) {
        // Each packet has to start where the length of the one before it ended, so a write mixed
        // into another shows up here.
        ASSERT_EQ(bytes[pos], '$') << "at " << pos;
        const int channel = static_cast<uint8_t>(bytes[pos + 1]);
        // Big-endian and without the 4 framing bytes: 05 78 gives 5 * 256 + 120 = 1400, and the
        // next packet starts 1404 further on.
        const size_t length = static_cast<uint8_t>(bytes[pos + 2]) << 8 | static_cast<uint8_t>(bytes[pos + 3]);
        channels.insert(channel);
        if (channel == 0) {
            const int type = static_cast<uint8_t>(bytes[pos + 16]) & 0x1F;
            // Type 28 is a fragment (FU-A), whose real type is in the byte behind it: 7C 85 gives
            // 28 and then 5, a key frame slice.
            videoTypes.insert(type == 28 ? static_cast<uint8_t>(bytes[pos + 17]) & 0x1F : type);
        }
        pos += 4 + length;
    }
    EXPECT_EQ(channels, GetParam().channels);
    EXPECT_EQ(videoTypes.count(7) + videoTypes.count(8), 0u);
    // A key frame must have been seen, or the missing parameter sets above would prove nothing.
    EXPECT_EQ(videoTypes.count(5), 1u);
}

INSTANTIATE_TEST_SUITE_P(RtspServer, RtspServerSender,
                         testing::Values(SenderRow{"NoAudioSetupVideoOnly", false, {0}},
                                         SenderRow{"BothTracks", true, {0, 2}}),
                         [](const testing::TestParamInfo<SenderRow>& info) { return info.param.name; });

TEST_F(RtspServer, StoppingTheStarterEndsOpenConnections) {
    RtspClient client(port());
    EXPECT_NE(client.request(req("PLAY", kUrl, "1")), "");
    // Ends the server while a client is still playing. TearDown then finds an empty pointer, which
    // it may reset again.
    m_starter.reset();
    EXPECT_TRUE(client.closedWithin(2000ms));
}

// ---- the program ----

TEST(FirmwareStarterProgram, PrintsItsPortsAndServesUntilSigterm) {
    ScratchDir dir;
    FixtureServer program({std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--address",
                           "127.0.0.1", "--rtsp", "0", "--user", "admin", "--password", "pw", "--media",
                           sampleFile(), "--dir", dir.path().string()});
    std::smatch m;
    const std::string ready = program.ready();
    // The whole line has to match, so no port but the RTSP one may be printed. With --rtsp 0 this
    // line is the only source of the port number.
    ASSERT_TRUE(std::regex_match(ready, m, std::regex("rtsp=([0-9]+)"))) << ready;
    RtspClient client(std::stoi(m[1]));
    EXPECT_EQ(statusLine(client.request(req("DESCRIBE", kUrl, "1", "Accept: application/sdp\r\n"))),
              "RTSP/1.0 200 OK");
}

// Every refusal ends the program with an error before any READY line.
TEST(FirmwareStarterProgram, RefusesServersNotBuiltBadPortsAndBadMedia) {
    const std::string program = std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter";
    // The constructor itself throws, so no ready() call is needed. The rows cover a server that is
    // not available, a port above 65535, an address of five parts and a media file that does not
    // exist.
    EXPECT_THROW(FixtureServer({program, "--rtsp", "0", "--onvif", "-1"}), std::runtime_error);
    EXPECT_THROW(FixtureServer({program, "--rtsp", "70000"}), std::runtime_error);
    EXPECT_THROW(FixtureServer({program, "--address", "10.0.0.1.5", "--rtsp", "0", "--media", sampleFile()}),
                 std::runtime_error);
    EXPECT_THROW(FixtureServer({program, "--rtsp", "0", "--media", "/nonexistent/in.h264"}), std::runtime_error);
}

}  // namespace
