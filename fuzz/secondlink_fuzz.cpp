// Received bytes of the second server link, cut where the first bytes say, through
// onSocketData: no crash, audio pieces of at most 2048 bytes, at most one frame held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/firmware/transport/LinuxNetConnect.h"

namespace {

// The fixed answers keep the session the same for every input; only the two audio callbacks check
// what the link hands over.
class QuietSession : public SecondLinkSession {
public:
    std::string token() override { return "t"; }
    std::string socketId() override { return "s"; }
    int64_t userId() override { return 1; }
    std::string aesKey() override { return "0123456789abcdef"; }
    std::string serverRsaKey() override { return {}; }
    uint32_t addrId() override { return 1; }
    bool isAlarm() override { return false; }
    std::string serialNumber() override { return "s"; }
    uint32_t cameraId() override { return 1; }
    void setAudioStatus(int status) override {
        if (status != 1 && status != 2) std::abort();
    }
    void pushAudio(std::string_view bytes) override {
        if (bytes.empty() || bytes.size() > LinuxNetConnect::kAudioPiece) std::abort();
    }
    void reportError(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Holds no state, so all inputs can share it, and it outlives each link that is given its
    // pointer.
    static QuietSession session;
    LinuxNetConnect::Options options;
    options.session = &session;
    // Built anew for each input, so a frame left half received by one input cannot change how the
    // next one is read.
    LinuxNetConnect link(options);
    // Stays within 1 to 64, as a zero cut would never shorten the rest and the loop would not end;
    // a first byte of 130 gives 1 + 2 = 3, so seven bytes arrive as 3, 3 and 1.
    const size_t cut = 1 + data[0] % 64;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty()) {
        const size_t piece = std::min(rest.size(), cut);
        link.onSocketData(rest.substr(0, piece));
        rest.remove_prefix(piece);
        // Checked after each piece, since a later piece could drain an excess before the end.
        if (link.pendingBytes() > LinuxNetConnect::kMaxBody + kFrameOverheadBytes) std::abort();
    }
    return 0;
}
