// The ONVIF device server: GetProfiles with a fresh token per request through onSocketData and
// through a plain accept loop (OnvifTestServer) on 127.0.0.1, 1, 4 and 16 threads (answers per second);
// GetServices beside GetProfiles for the cost of the largest answer. Targets: 4 clients reach at
// least 3 times the answers of one, both ways; a GetServices answer costs at most 1.5 times a
// GetProfiles one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "core/account/AccountData.h"
#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/Base64.h"
#include "bench/RatioReport.h"
#include "core/security/PasswordDigest.h"
#include "tests/support/OnvifTestServer.h"

namespace {

using Pel::PelOnvifServer;

// Shared by all benchmark threads. The atomic increment gives each request its own number, so
// sixteen threads at once still never build the same nonce.
std::atomic<uint64_t> g_nonce{0};

// A whole request for the operation with a token no request used before.
std::string freshRequest(const std::string& operation) {
    // The base64 text itself, not the bytes it encodes, goes both into the digest and into the
    // Nonce element. The created string is likewise used twice, so both are made once and kept.
    const std::string nonce = base64Encode("bench-nonce-" + std::to_string(g_nonce++));
    const std::string created = PasswordDigest::rfc3339(std::chrono::system_clock::now());
    // The user name and the password given to the digest must stay equal to those server() stores
    // in the camera info.
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Header>"
        "<Security><UsernameToken><Username>admin</Username><Password>" +
        PelOnvifServer::getPasswordDigest("secret", nonce, created) + "</Password><Nonce>" + nonce +
        "</Nonce><Created>" + created + "</Created></UsernameToken></Security></s:Header><s:Body><" + operation +
        "/></s:Body></s:Envelope>";
    // The length is taken from the finished body, as the digest and the operation name change its
    // size.
    return "POST /onvif/zorodozave HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

PelOnvifServer* server() {
    // The static initialiser runs once even when many threads arrive together, and the others wait
    // until the credentials are stored. The camera info is read, changed in two fields and written
    // back, so its other fields keep their values.
    static PelOnvifServer* made = [] {
        strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
        camera.strUserName = "admin";
        camera.strPassword = "secret";
        AccountData::getInstance()->setCameraInfo(camera);
        return PelOnvifServer::getInstance();
    }();
    return made;
}

void answerThroughOnSocketData(benchmark::State& state, const std::string& operation) {
    PelOnvifServer* onvif = server();
    for (auto _ : state) {
        // Empty for each request, so nothing left from one call reaches the next. Building the
        // request is timed too, alike for both operations.
        std::string pending;
        const std::string answer = onvif->onSocketData(pending, freshRequest(operation));
        if (answer.compare(0, 15, "HTTP/1.1 200 OK") != 0) state.SkipWithError("not answered");
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetProfilesOnSocketData(benchmark::State& state) { answerThroughOnSocketData(state, "GetProfiles"); }
void BM_GetServicesOnSocketData(benchmark::State& state) { answerThroughOnSocketData(state, "GetServices"); }
// UseRealTime bases the rate on wall time and puts "/real_time" into the benchmark's name, which
// main relies on.
BENCHMARK(BM_GetProfilesOnSocketData)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_GetServicesOnSocketData)->Threads(1)->Threads(4)->UseRealTime();

void BM_GetProfilesThroughTheStarter(benchmark::State& state) {
    server();
    // One starter serves all the benchmark's threads. It is given port 0, so the actual port is
    // read back below.
    static OnvifTestServer starter("127.0.0.1", 0, 16);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(starter.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto _ : state) {
        const std::string request = freshRequest("GetProfiles");
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::string answer;
        // A refused connection or a short send leaves the answer empty, which the check below
        // reports as not answered. MSG_NOSIGNAL makes a closed peer an error return instead of a
        // SIGPIPE that ends the program.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char chunk[8192];
            // An answer may come in several pieces, so reading goes on until the server closes the
            // connection or recv fails.
            for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
        }
        close(fd);
        if (answer.compare(0, 15, "HTTP/1.1 200 OK") != 0) state.SkipWithError("not answered");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetProfilesThroughTheStarter)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    using benchratio::counterRatio;
    // These must match the registered function names and their suffixes exactly; the thread count
    // is appended below.
    const std::string socketData = "BM_GetProfilesOnSocketData/real_time/threads:";
    const std::string starter = "BM_GetProfilesThroughTheStarter/real_time/threads:";
    // The first two ratios are lower limits, the last an upper one. Cost is the inverse of rate,
    // so GetProfiles stands first there: 3000 answers per second against 2000 for GetServices
    // gives 1.5, just at the limit.
    return benchratio::runWithRatios(
        argc, argv,
        {{"onSocketData answers, 4 threads / 1 thread", "", "", 3.0, false,
          counterRatio(socketData + "4", socketData + "1", "items_per_second")},
         {"starter answers, 4 clients / 1 client", "", "", 3.0, false,
          counterRatio(starter + "4", starter + "1", "items_per_second")},
         {"GetServices cost / GetProfiles cost (1 thread)", "", "", 1.5, true,
          counterRatio("BM_GetProfilesOnSocketData/real_time/threads:1", "BM_GetServicesOnSocketData/real_time/threads:1",
                       "items_per_second")}});
}
