// Packet scripts into the cloud clip cache: every 6 bytes are one packet (flags, stream ms
// step, size), fed in continuous or motion mode with the link up, so clips are handed over.
// The cache must stay inside its buffers and its index whatever the stream does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonText.h"
#include "core/upload/LocalStorageB2Cache.h"

namespace {

constexpr uint32_t kCamera = 4321;

void setPlan(bool continuous) {
    MYJson::Value space(MYJson::objectValue);
    space["id"] = 9;
    space["camera_id"] = kCamera;
    space["plan"] = continuous ? "fuzz_const" : "fuzz_motion";
    AccountData::getInstance()->updateStorageSpaceData(space);
}

// A cloud link connected to a loopback listener that never reads: hand-overs go ahead.
void connectLink() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    LinuxNetMgr::Options options;
    options.host = "127.0.0.1";
    options.port = ntohs(address.sin_port);
    options.startThreads = false;
    static LinuxNetMgr link(std::move(options));
    AccountData::setCloudLink(&link);
    link.NetProcess();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        AccountData* account = AccountData::getInstance();
        account->setServerKey("fuzz-server-key!");
        MYJson::Value catalogue(MYJson::objectValue);
        catalogue["status"] = 1;
        for (const char* id : {"fuzz_const", "fuzz_motion"}) {
            MYJson::Value plan(MYJson::objectValue);
            plan["plan_id"] = id;
            plan["plan_period"] = 24;
            catalogue["list"].append(plan);
        }
        account->updatePlanInfo(jsonToString(catalogue));
        connectLink();
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    static LocalStorageB2Cache* cache = [] {
        auto* made = new LocalStorageB2Cache();
        made->init(kCamera);
        return made;
    }();
    setPlan(data[0] & 1);
    t_VideoHeader header;
    prepareVideoHeader(header);
    cache->start(header, std::string(data[0] >> 1, 'x'));
    static std::string packet(LocalStorageB2Cache::kClipBufferBytes + 0x10000, 'p');
    uint32_t ms = 1;
    for (size_t at = 1; at + 6 <= size; at += 6) {
        const uint8_t flags = data[at];
        ms += (uint32_t(data[at + 1]) << 8 | data[at + 2]) * ((flags & 8) ? 100 : 1);
        // Sizes up to about 2.5 MiB, in steps that reach the limits.
        const uint32_t packetSize = (uint32_t(data[at + 3]) << 16 | uint32_t(data[at + 4]) << 8 | data[at + 5]) %
                                    (LocalStorageB2Cache::kClipBufferBytes + 0x10000);
        uint8_t motion = (flags >> 1) & 1;
        if (flags & 0x40) setPlan(flags & 0x20);
        if (flags & 0x80) cache->start(header, "");
        cache->appendCacheFile(kCamera, flags & 1, (flags & 1) ? ms : 0, packet.substr(0, packetSize), motion);
        const LocalStorageB2Cache::State state = cache->state();
        if (state.packetsSize > LocalStorageB2Cache::kClipBufferBytes || state.indexLength >= OFFSET_BLOCK ||
            state.upload.size() > LocalStorageB2Cache::kUploadSlotBytes)
            std::abort();
        if ((flags & 0x10) && state.uploadStatus == 1) cache->setUploadStatus(0);
    }
    cache->pause();
    return 0;
}
