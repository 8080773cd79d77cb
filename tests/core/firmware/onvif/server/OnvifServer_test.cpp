// The firmware starter's ONVIF listener (8080, the firmware's own) on 127.0.0.1: framing over a
// real socket, one answer then the close 3 s later, the bounds, curl, and the project's own ONVIF
// client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/PelFile.h"
#include "core/security/PasswordDigest.h"
#include "net/discovery/CameraStreamQuery.h"
#include "net/discovery/OnvifDevice.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/core/firmware/onvif/OnvifAnswerCheck.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/OwnNetns.h"

namespace {

using namespace std::chrono_literals;
using Pel::PelOnvifServer;

// The user and password a starter is given and the ones the tests log in with are these same two
// constants, so a change here reaches both sides at once.
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "pa55word";

// The body goes in as raw markup, unescaped, so callers pass well-formed elements.
// AReplayedRequestIsRefused searches for the literal "<s:Body>" to place its header, so that tag
// has to keep this exact spelling.
std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// Content-Length is counted from the finished body. Anything spliced into an envelope must
// therefore be in place before this call, or the server would read too few bytes.
std::string post(const std::string& body) {
    return "POST /onvif/zorodozave HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends the pieces (a pause between them), ends its writing when `leave`, and reads until the
// server closes, each read waiting at most 10 s; `closedAfter` gets the time from the first
// answer byte (or the last piece sent) to the close.
std::string exchange(int port, const std::vector<std::string>& pieces, bool leave = false,
                     std::chrono::milliseconds* closedAfter = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        ADD_FAILURE() << "connect";
        return "";
    }
    // The limit applies to each recv, not to the whole exchange. A recv that times out returns -1
    // and ends the read loop just as a close does, so the returned text alone cannot tell the two
    // apart; closedAfter can, since it then comes to about 10 s.
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Without the pause, TCP could deliver several pieces in one read and the split would go
        // untested. The first piece goes out at once, so a single-piece exchange has no delay.
        if (i) std::this_thread::sleep_for(50ms);
        ::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
    }
    // Shuts the sending half alone: the server sees the end of the input while this side can still
    // read an answer and notice the close.
    if (leave) ::shutdown(fd, SHUT_WR);
    // This start time stands if no byte comes back; otherwise the first chunk replaces it below.
    auto from = std::chrono::steady_clock::now();
    std::string read;
    char chunk[4096];
    // recv gives 0 when the server closes and -1 on an error or timeout; both end the loop, and
    // what was read so far is kept.
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        if (read.empty()) from = std::chrono::steady_clock::now();
        read.append(chunk, static_cast<size_t>(n));
    }
    if (closedAfter)
        *closedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
    close(fd);
    return read;
}

// With no line end in the answer, find gives npos and the whole text is returned. An empty answer
// gives "", which matches none of the expected status lines.
std::string status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The starter in this process on 127.0.0.1.
class OnvifServer : public testing::Test {
protected:
    // Port 0 is a request for a free port; SetUp reads the real one back through onvifPort(), so
    // the tests do not depend on a fixed port being available.
    static FirmwareStarterOptions options() {
        FirmwareStarterOptions o;
        o.onvif = 0;
        o.user = kUser;
        o.password = kPassword;
        return o;
    }
    // gtest builds a new fixture object for each test, so each one gets a starter of its own and
    // reads its port afresh.
    void SetUp() override {
        m_starter = std::make_unique<FirmwareStarter>(options());
        m_port = m_starter->onvifPort();
    }
    void TearDown() override {
        m_starter.reset();
    }
    std::unique_ptr<FirmwareStarter> m_starter;
    int m_port = 0;
};

TEST_F(OnvifServer, AnswersARequestSplitOverWritesThenCloses) {
    const std::string request = post(envelope("<GetSystemDateAndTime/>"));
    const size_t head = request.find("\r\n\r\n");
    std::chrono::milliseconds closedAfter{};
    // The cuts fall at awkward places. The first 20 bytes end inside the path; the second piece
    // has head - 18 bytes and so ends at head + 2, halfway through the blank line's "\r\n\r\n";
    // the third holds the other "\r\n" and 28 bytes of body; the last is the rest.
    const std::string answer =
        exchange(m_port, {request.substr(0, 20), request.substr(20, head - 18), request.substr(head + 2, 30),
                          request.substr(head + 32)}, false, &closedAfter);
    // The request carries no credentials although the starter has a user and password: the date
    // and time are answered without a login.
    EXPECT_EQ(status(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("GetSystemDateAndTimeResponse"), std::string::npos);
    // One answer, then the server closes, after its 3 s pause: exchange read to the end.
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos);
    // The bound sits 100 ms under the 3 s pause because the clock starts when the answer reaches
    // this side, slightly after the server sent it.
    EXPECT_GE(closedAfter, 2900ms);
}

TEST_F(OnvifServer, RefusesOversizeAndBadLengthsAndClosesSilentPeers) {
    // Just the head is sent, and the writing side stays open. The refusal has to come from the
    // declared 70000 alone, without waiting for a body.
    EXPECT_EQ(status(exchange(m_port, {"POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n"})),
              "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(status(exchange(m_port, {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"})), "HTTP/1.1 400 Bad Request");
    // post() declares the correct length, so the framing is accepted and the 400 comes from the
    // XML step, with a SOAP fault in its body.
    const std::string notXml = exchange(m_port, {post("<<not xml")});
    EXPECT_EQ(status(notXml), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(notXml.find("SOAP-ENV:Sender"), std::string::npos);
    // A peer that sends half a head and leaves gets nothing, and the close after the pause.
    std::chrono::milliseconds closedAfter{};
    EXPECT_EQ(exchange(m_port, {"POST / HTTP/1.1\r\nConte"}, true, &closedAfter).size(), 0u);
    EXPECT_GE(closedAfter, 2900ms);
    // If the server did not close, recv would give up after 10 s and the answer would be empty all
    // the same. A bound below 10 s is what shows a real close.
    EXPECT_LT(closedAfter, 9s);
}

TEST_F(OnvifServer, ConnectionsAtOnceEachGetTheirOwnAnswer) {
    const std::vector<std::string> operations = {"GetDeviceInformation", "GetCapabilities", "GetSystemDateAndTime",
                                                 "GetDeviceInformation", "GetCapabilities", "GetSystemDateAndTime"};
    // Sized before the threads start: each thread writes its own element and the vector does not
    // reallocate, so no lock is needed. The elements are read after every join.
    std::vector<std::string> answers(operations.size());
    std::vector<std::thread> clients;
    for (size_t i = 0; i < operations.size(); ++i)
        clients.emplace_back([&, i] {
            // Byte 60 falls inside the Content-Type line, so every connection sits with half a
            // head during the 50 ms pause and the six requests overlap.
            const std::string request = post(envelope("<" + operations[i] + "/>"));
            answers[i] = exchange(m_port, {request.substr(0, 60), request.substr(60)});
        });
    for (std::thread& t : clients) t.join();
    for (size_t i = 0; i < operations.size(); ++i)
        EXPECT_NE(answers[i].find(operations[i] + "Response"), std::string::npos) << i;
}

TEST_F(OnvifServer, CurlPostsAndGetsTheDeviceInformation) {
    ScratchDir dir;
    const std::string file = dir.path() / "request.xml";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before curl opens it.
    std::ofstream(file) << envelope("<GetDeviceInformation xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>");
    // -w adds a newline and the status code after the body. The path differs from the one post()
    // uses, and the request is answered there too.
    const std::string out = Pel::runProgram({"curl", "-s", "-m", "5", "-w", "\n%{http_code}", "-H",
                                             "Content-Type: application/soap+xml", "--data-binary", "@" + file,
                                             "http://127.0.0.1:" + std::to_string(m_port) + "/onvif/device_service"});
    EXPECT_NE(out.find("<tds:Manufacturer>zorodozave</tds:Manufacturer>"), std::string::npos) << out;
    // The body may hold newlines of its own, so the last one is taken: output ending in "\n200"
    // gives "200".
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), "200");
}

// In a namespace of the test's own, the starter on the wired interface's 192.0.2.10: the
// answers' addresses lead the client back to it.
std::unique_ptr<FirmwareStarter> starterOnTheWiredAddress() {
    // Changes the network of the current namespace, so the caller enters its own first. A null
    // result means the address could not be set up.
    if (!withLocalAddress()) return nullptr;
    FirmwareStarterOptions o;
    o.address = "192.0.2.10";
    o.onvif = 0;
    o.user = kUser;
    o.password = kPassword;
    return std::make_unique<FirmwareStarter>(o);
}

// When insideOwnNetns() is false the test ends with no check made, before any address is touched.
TEST(OnvifServerClient, TheProjectsOwnClientGetsTheProfileAndStreamAddress) {
    if (!insideOwnNetns()) return;
    std::unique_ptr<FirmwareStarter> starter = starterOnTheWiredAddress();
    ASSERT_TRUE(starter);
    const int port = starter->onvifPort();
    std::string error;
    const std::optional<net::onvif::OnvifDevice> device =
        net::onvif::OnvifDevice::createWithAuth("192.0.2.10:" + std::to_string(port), kUser, kPassword, &error, 5000ms);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(device->endpoint("media"), "http://192.0.2.10:" + std::to_string(port) + "/onvif/zorodozave");

    // A separate login from the one above: the query takes the address and credentials itself and
    // does not use `device`.
    const net::onvif::CameraStreamQuery::Result result =
        net::onvif::CameraStreamQuery::run("192.0.2.10", port, kUser, kPassword, 5000ms);
    EXPECT_EQ(result.code, 200);
    ASSERT_TRUE(result.data);
    // Stops the test unless there is exactly one stream, because the next line indexes element 0.
    ASSERT_EQ(result.data->Streams.size(), 1u) << result.data->toJson();
    const net::onvif::CameraStream& stream = result.data->Streams[0];
    EXPECT_EQ(stream.Token, "Profile_token1");
    EXPECT_EQ(stream.VideoProtocol, "rtsp");
    EXPECT_EQ(stream.VideoPort, 554);
    EXPECT_EQ(stream.VideoPath, "/live");
    EXPECT_EQ(stream.SnapshotProtocol, "http");
    EXPECT_EQ(stream.SnapshotPort, 18080);
    EXPECT_EQ(stream.SnapshotPath, "/onvif/snapshot.jpeg");

    const net::onvif::CameraStreamQuery::Result refused =
        net::onvif::CameraStreamQuery::run("192.0.2.10", port, kUser, "wrong", 5000ms);
    EXPECT_NE(refused.code, 200);
    // Accepts either form of refusal, no data at all or data with an empty stream list, as long as
    // no stream is given out.
    EXPECT_FALSE(refused.data && !refused.data->Streams.empty());
    // The settings are static and shared by the whole process, so they are emptied for the tests
    // that run after this one.
    PelOnvifServer::setSettings({});
}

TEST_F(OnvifServer, AReplayedRequestIsRefused) {
    const std::string nonce = "cmVwbGF5ZWQtbm9uY2UtMDE=";
    // Taken once and kept: the digest is computed over this same text, so the Created element must
    // repeat it exactly or the login would fail.
    const std::string created = PasswordDigest::rfc3339(std::chrono::system_clock::now());
    const std::string header =
        "<s:Header><wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-wssecurity-secext-1.0.xsd\" xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
        "oasis-200401-wss-wssecurity-utility-1.0.xsd\"><wsse:UsernameToken><wsse:Username>" + std::string(kUser) +
        "</wsse:Username><wsse:Password>" + PelOnvifServer::getPasswordDigest(kPassword, nonce, created) +
        "</wsse:Password><wsse:Nonce>" + nonce + "</wsse:Nonce><wsu:Created>" + created +
        "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
    std::string request = envelope("<GetProfiles/>");
    // Replacing zero characters inserts the header in front of the body, the order SOAP requires.
    request.replace(request.find("<s:Body>"), 0, header);
    const std::string first = exchange(m_port, {post(request)});
    EXPECT_EQ(status(first), "HTTP/1.1 200 OK");
    EXPECT_NE(first.find("GetProfilesResponse"), std::string::npos);
    // The bytes are the same as in the accepted request, so a wrong password or digest cannot
    // explain the refusal; what differs is that the nonce was already used.
    const std::string again = exchange(m_port, {post(request)});
    EXPECT_EQ(status(again), "HTTP/1.1 400 Bad Request");
    EXPECT_NE(again.find("ter:NotAuthorized"), std::string::npos);
}

// In a namespace of the test's own: the starter program on a wired "eth0" with 192.0.2.10 (the
// interface its answers' addresses name); returns the program and its ONVIF port.
std::unique_ptr<FixtureServer> starterProgramOnEth0(int& port) {
    // Each step is chained with &&, so "ok" is printed only if all of them succeeded. Both veth
    // ends are brought up because eth0 has no carrier while its peer is down. It creates an
    // interface, so callers enter their own namespace first.
    const bool made = Pel::runProgram({"sh", "-c",
                                       "ip link add eth0 type veth peer name vqpeer0 && "
                                       "ip addr add 192.0.2.10/24 dev eth0 && ip link set eth0 up && "
                                       "ip link set vqpeer0 up >/dev/null 2>&1 && " +
                                           shellWaitLinksUp({"eth0"}) + " && echo ok"}) == "ok\n";
    if (!made) return nullptr;
    auto program = std::make_unique<FixtureServer>(std::vector<std::string>{
        std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--address", "192.0.2.10", "--onvif", "0",
        "--user", kUser, "--password", kPassword});
    std::smatch m;
    const std::string ready = program->ready();
    // The whole ready line must match. On a mismatch the program is destroyed with the pointer and
    // `port` keeps the caller's value.
    if (!std::regex_match(ready, m, std::regex("onvif=([0-9]+)"))) return nullptr;
    port = std::stoi(m[1]);
    return program;
}

// The npm client runs with the libraries that scripts/setup installs.
std::string npmOnvifCam(int port, const std::string& password) {
    return Pel::runProgram({"env", "NODE_PATH=/var/cache/velqon-onvif-clients/node_modules", "node",
                            std::string(VELQON_SOURCE_DIR) + "/tests/core/firmware/onvif/server/onvif_cam.js",
                            "192.0.2.10", std::to_string(port), kUser, password});
}

TEST(OnvifServerNpmClient, ReadsInformationProfilesSourcesAndAddressesAndFailsWithAWrongPassword) {
    if (!insideOwnNetns()) return;
    int port = 0;
    std::unique_ptr<FixtureServer> program = starterProgramOnEth0(port);
    ASSERT_TRUE(program);
    // The full output is compared, so an extra profile or source would fail too. The stream and
    // snapshot addresses carry ports 554 and 18080, not the ONVIF port.
    EXPECT_EQ(npmOnvifCam(port, kPassword),
              "manufacturer zorodozave\nprofiles Profile_token1\nsources 1\nstream rtsp://192.0.2.10:554/live\n"
              "snapshot http://192.0.2.10:18080/onvif/snapshot.jpeg\n");
    const std::string refused = npmOnvifCam(port, "wrong");
    EXPECT_NE(refused.find("error"), std::string::npos) << refused;
    EXPECT_NE(refused.find("NotAuthorized"), std::string::npos) << refused;
}

TEST(OnvifServerNpmClient, NodeOnvifInitGivesTheStreamAddressAndFailsWithAWrongPassword) {
    if (!insideOwnNetns()) return;
    int port = 0;
    std::unique_ptr<FixtureServer> program = starterProgramOnEth0(port);
    ASSERT_TRUE(program);
    // `port` is captured by value, so the lambda has to come after starterProgramOnEth0 filled it
    // in; made earlier, it would hold 0.
    const auto device = [port](const std::string& password) {
        return Pel::runProgram({"env", "NODE_PATH=/var/cache/velqon-onvif-clients/node_modules", "node",
                                std::string(VELQON_SOURCE_DIR) + "/tests/core/firmware/onvif/server/node_onvif_device.js",
                                "http://192.0.2.10:" + std::to_string(port) + "/onvif/zorodozave", kUser, password});
    };
    EXPECT_EQ(device(kPassword), "stream rtsp://192.0.2.10:554/live\n");
    const std::string refused = device("wrong");
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with "error".
    EXPECT_EQ(refused.rfind("error", 0), 0u) << refused;
}

// The program prints its ONVIF port and answers there.
TEST(FirmwareStarterOnvif, PrintsItsPortAndAnswers) {
    FixtureServer program({std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--onvif", "0",
                           "--user", kUser, "--password", kPassword});
    std::smatch m;
    const std::string ready = program.ready();
    ASSERT_TRUE(std::regex_match(ready, m, std::regex("onvif=([0-9]+)"))) << ready;
    const std::string answer = exchange(std::stoi(m[1]), {post(envelope("<GetCapabilities/>"))});
    EXPECT_EQ(status(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("GetCapabilitiesResponse"), std::string::npos);
}

}  // namespace
