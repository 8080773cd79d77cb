// Frames a viewer sends on its data channel, made whole from the input so the fuzzer reaches
// the reader's commands past the splitter (and, in the other mode, the input's bytes as they
// come), read for a cloud viewer's session or a page's: nothing throws, and what is handed on
// stays within the body limit.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/peers/DataChannelReader.h"
#include "app/peers/PeerConn.h"
#include "app/peers/PeerManager.h"
#include "core/cloudlink/HubFrame.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Md5.h"
#include "fuzz/PeerStandIns.h"

namespace {

const std::string kKey = "0123456789abcdef";
const std::string kAuthKey = "00112233445566778899aabbccddeeff";

using fuzzpeers::require;

DataChannelReader::Ports readerPorts(size_t& handedOn) {
    DataChannelReader::Ports ports;
    ports.cameraKey = [] { return kKey; };
    ports.authKey = [] { return kAuthKey; };
    ports.isArmed = [] { return false; };
    ports.linked = [] { return true; };
    ports.pushFrame = [&handedOn](NetworkRecData frame) {
        require(frame.payload.size() <= DataChannelReader::kMaxCommandBody || frame.cmd == 0x50);
        return ++handedOn % 5 != 0;  // now and then the queue is full
    };
    ports.setTalkStatus = [](int) {};
    ports.pushTalkAudio = [](std::string_view) {};
    ports.usageEvent = [](int) {};
    ports.report = [](const std::string&) {};
    return ports;
}

}  // namespace

// Byte 0: bit 0 a page's session, bit 1 raw bytes instead of frames. Frames: each is a
// command byte, a type byte, a 16-bit payload length and the payload (cut at the input's
// end); "@token" in a payload becomes the access token.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool page = (data[0] & 1) != 0;
    const bool raw = (data[0] & 2) != 0;
    PeerManager manager(fuzzpeers::standIns());
    const std::string ask = R"({"command":13,"action":"ASK_ANSWER","src":"V","dest":"","addr_id":4294967295,)"
                            R"("desc":"o","camera_id":3})";
    manager.onWebRTCEvent(ask, page ? 9 : 0, page ? 0 : 5);
    std::shared_ptr<PeerConn> session = manager.session("V");
    require(session != nullptr);
    size_t handedOn = 0;
    DataChannelReader reader(manager, readerPorts(handedOn));
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (raw) {
        reader.read(*session, input);
        return 0;
    }
    const std::string token = md5(KZBUtils::HexStringtoString(kAuthKey));
    std::string stream;
    uint32_t seq = 1;
    for (size_t at = 0; at + 4 <= input.size();) {
        HubFrame frame;
        frame.seq = seq++;
        frame.srcId = 5;
        frame.dstId = 77;
        frame.cmd = static_cast<uint8_t>(input[at]);
        frame.type = static_cast<uint8_t>(input[at + 1]) & 1;
        const size_t length = (static_cast<uint8_t>(input[at + 2]) << 8) | static_cast<uint8_t>(input[at + 3]);
        at += 4;
        frame.payload = input.substr(at, length);
        at += frame.payload.size();
        for (size_t found; (found = frame.payload.find("@token")) != std::string::npos;)
            frame.payload.replace(found, 6, token);
        stream += frame.encode(253, FrameKeys{kKey, {}});
    }
    reader.read(*session, stream);
    return 0;
}
