// Camera discovery: N responders answering one WS-Discovery probe at once, all inside a
// network namespace (the probe goes out on velqon0, the answers come from velqon1), and the
// handling of one 8 KB ProbeMatch against TinyXML parsing the same reply alone.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "bench/InNetns.h"
#include "bench/RatioReport.h"
#include "net/bridge/DiscoveryDelegate.h"
#include "net/discovery/DiscoveryState.h"
#include "net/discovery/WsDiscoveryProbe.h"

using namespace net::onvif;

namespace {

// A ProbeMatch of about 8 KB (a long scope list) naming 10.77.0.2.
std::string probeMatch(int number) {
    // Scopes are appended until the list reaches 7400 characters, and the envelope around it
    // brings the reply to about 8 KB. Each added scope ends in the list's length so far, which
    // keeps them distinct.
    std::string scopes = "onvif://www.onvif.org/name/HIKVISION onvif://www.onvif.org/hardware/IPC-100";
    while (scopes.size() < 7400) scopes += " onvif://www.onvif.org/location/site/building%20" + std::to_string(scopes.size());
    // The number goes only into the endpoint's urn:uuid, so replies differ in identity but name
    // the same device address.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Body><d:ProbeMatches><d:ProbeMatch>"
           "<a:EndpointReference><a:Address>urn:uuid:" +
           std::to_string(number) +
           "</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>" + scopes +
           "</d:Scopes><d:XAddrs>http://10.77.0.2/onvif/device_service</d:XAddrs></d:ProbeMatch></d:ProbeMatches>"
           "</s:Body></s:Envelope>";
}

class Counting : public DiscoveryDelegate {
public:
    // Only this callback counts. The counter is atomic, so it holds whichever thread reports a
    // camera.
    void onOnvifCameraFound(const char*, const char*, const char*, const char*, int) override { ++found; }
    void onBandCameraFound(const char*, const char*, const char*, int, int) override {}
    void onGetCameraStreams(const char*, const char*, const char*, int) override {}
    void onCameraEvent(int, const char*, const char*, const char*, int) override {}
    std::atomic<int> found{0};
};
// At namespace scope because discovery is given its address in main and keeps it beyond any single
// benchmark.
Counting counting;

// Answers the next probe on velqon1 with `count` replies, each from a socket of its own.
void answerOnce(int count, std::atomic<bool>& listening) {
    int listener = socket(AF_INET, SOCK_DGRAM, 0);
    int yes = 1, no = 0;
    // Lets the port be bound while another socket that also set this option holds it.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(3702);
    bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any);
    // By default Linux hands a socket multicast for groups joined by other sockets on the machine
    // too. Turned off, this one hears only the membership it takes out itself, on velqon1.
    setsockopt(listener, IPPROTO_IP, IP_MULTICAST_ALL, &no, sizeof no);
    ip_mreqn group{};
    inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    inet_pton(AF_INET, "10.77.0.2", &group.imr_address);
    // The interface index decides where the group is joined, so routing does not choose it.
    group.imr_ifindex = static_cast<int>(if_nametoindex("velqon1"));
    setsockopt(listener, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
    std::vector<int> senders;
    std::vector<std::string> replies;
    for (int i = 0; i < count; ++i) {
        int sender = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "10.77.0.2", &local.sin_addr);
        // The port is left at 0, so the kernel gives each sender a port of its own, and the
        // answers come from `count` different sources.
        bind(sender, reinterpret_cast<sockaddr*>(&local), sizeof local);
        senders.push_back(sender);
        // Built before the probe arrives, so the answers leave back to back and not spaced by
        // string building.
        replies.push_back(probeMatch(i));
    }
    // Raised only once the group is joined and the replies are ready: a probe sent earlier would
    // be lost, as UDP does not repeat it.
    listening = true;
    pollfd waiting{listener, POLLIN, 0};
    // The 5 s limit lets this thread end, and the join on it return, even if no probe comes.
    if (poll(&waiting, 1, 5000) == 1) {
        char probe[9000];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        if (recvfrom(listener, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&from), &length) > 0) {
            // The replies go to the address and port the probe was sent from, not to the group.
            for (int i = 0; i < count; ++i)
                sendto(senders[static_cast<size_t>(i)], replies[static_cast<size_t>(i)].data(),
                       replies[static_cast<size_t>(i)].size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }
    for (int sender : senders) close(sender);
    close(listener);
}

void BM_RespondersAtOnce(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // Starts at count and only falls, so duplicate reports cannot push the result above count. If
    // 250 of 256 are found, 6 are missing.
    int least = count;
    for (auto _ : state) {
        std::atomic<bool> listening{false};
        // The flag is passed by reference, since std::thread would otherwise try to copy it. It
        // outlives the thread because the join comes in the same iteration.
        std::thread responder(answerOnce, count, std::ref(listening));
        while (!listening) std::this_thread::yield();
        // Cleared after the responder is ready and before the probe, so the count belongs to this
        // iteration alone.
        counting.found = 0;
        WsDiscoveryProbe::run("velqon0", "10.77.0.1", std::chrono::milliseconds(1000));
        responder.join();
        least = std::min(least, counting.found.load());
    }
    state.counters["reported"] = least;
    state.counters["missing"] = count - least;
}

void BM_HandleProbeMatch(benchmark::State& state) {
    // The same reply as the TinyXML run parses, built outside the timed loop, so the two times
    // differ only by the handling.
    const std::string reply = probeMatch(1);
    for (auto _ : state) benchmark::DoNotOptimize(WsDiscoveryProbe::handleReply(reply, "10.77.0.2"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}

void BM_TinyXmlParseAlone(benchmark::State& state) {
    const std::string reply = probeMatch(1);
    for (auto _ : state) {
        // A new document each time, so its construction and the freeing of its tree are part of
        // the reference.
        TiXmlDocument document;
        document.Parse(reply.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
        benchmark::DoNotOptimize(document.RootElement());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first, because the sockets and the probe need velqon0 and velqon1, which exist in the
    // namespace.
    if (!runInNetns(argc, argv, VELQON_SOURCE_DIR "/tests/net/discovery/netns/in-netns.sh")) return 1;
    // The delegate has to be in place before a benchmark runs, or found cameras would not reach
    // the counter.
    DiscoveryState::start(&counting);
    // A single iteration per size, so each of 16, 64 and 256 responders gets one probe per run.
    benchmark::RegisterBenchmark("BM_RespondersAtOnce", BM_RespondersAtOnce)
        ->Arg(16)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);
    // No arguments or minimum time here, so the name stays plain and matches the one the ratio
    // looks up.
    benchmark::RegisterBenchmark("BM_HandleProbeMatch", BM_HandleProbeMatch)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_TinyXmlParseAlone", BM_TinyXmlParseAlone)->Unit(benchmark::kMicrosecond);
    return benchratio::runWithRatios(
        argc, argv, {{"8 KB ProbeMatch handled / TinyXML parse alone", "BM_HandleProbeMatch", "BM_TinyXmlParseAlone", 0.5}});
}
