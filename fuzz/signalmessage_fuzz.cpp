// Signalling texts from senders chosen by the input, read and dispatched by a peer manager of
// the fuzzer's own whose peers are stand-ins (none is made): the reader never throws, and the
// registry never holds more sessions than its caps, whatever the senders send.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/peers/PeerConn.h"
#include "app/peers/PeerManager.h"
#include "app/peers/SignalMessage.h"
#include "fuzz/PeerStandIns.h"

using fuzzpeers::require;

// Lines of the input are messages; the first byte of each picks its sender: a page socket
// (1 to 3), or a cloud sender id (4 to 7), or the session's own data channel (0, on the first
// registered session).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    PeerManager::Ports ports = fuzzpeers::standIns();
    ports.maxSessions = 6;
    ports.maxPerSender = 2;
    PeerManager manager(ports);
    size_t at = 0;
    while (at < input.size()) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        const uint8_t who = static_cast<uint8_t>(line[0]) % 8;
        const std::string text = line.substr(1);
        (void)SignalMessage::read(text);
        if (who == 0) {
            const auto keys = manager.keys();
            if (!keys.empty())
                if (auto session = manager.session(keys.front())) manager.onSessionSignal(*session, text);
        } else if (who <= 3) {
            manager.onWebRTCEvent(text, who, 0);
        } else {
            manager.onWebRTCEvent(text, 0, who);
        }
        require(manager.keys().size() <= 7);  // the caps and the one stand-by
    }
    manager.endPageSessions(1);
    return 0;
}
