#include "app/shell/SnapshotFetch.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <strings.h>

#include "app/shell/CoreEntry.h"
#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/CurlEasy.h"
#include "core/foundation/JpegUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelText.h"
#include "core/hub/HubContral.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/PeerSender.h"

namespace {

constexpr uint8_t kSnapshotFrameTag = 0x04;
constexpr long kTimeoutMs = 2000, kConnectTimeoutMs = 1000;
constexpr long kNewCameraTimeoutMs = 4000, kNewCameraConnectTimeoutMs = 2000;

// One snapshot address. The flags are the tables' (under Tables::mutex); the handle is used
// only under its own lock, for the whole transfer.
struct Address {
    bool httpWorks = false;
    int fallbackCount = 0;
    std::mutex handleLock;
    CurlEasy handle;
};

// The three tables, one entry per address ever fetched; never pruned, so an entry's address
// stays valid for the life of the process.
struct Tables {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Address>> addresses;
    // Cameras whose Basic-only sign-in was refused and logged (one line per camera).
    std::set<int> basicRefused;

    static Tables& instance() {
        static Tables* const tables = new Tables();  // outlives every snapshot worker
        return *tables;
    }
    Address& entry(const std::string& url) {
        std::lock_guard<std::mutex> lock(mutex);
        std::unique_ptr<Address>& slot = addresses[url];
        if (!slot) slot = std::make_unique<Address>();
        return *slot;
    }
};

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

std::shared_ptr<EncryptVideoClient> streamClient(int cameraId) {
    if (cameraId <= 0) return nullptr;
    HubContral* hub = AccountData::getInstance()->getHubContral();
    return hub ? hub->getVideoClient(static_cast<uint32_t>(cameraId)) : nullptr;
}

void sendToSnapshotViewers(int cameraId, const std::string& jpeg) {
    if (PeerSender* viewers = PeerSender::current())
        viewers->sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, FRAME_CMD_REQ, snapshotFramePayload(cameraId, jpeg),
                           PeerSender::kServerAddrId, FRAME_ENCRYPT_NONE, nullptr);
}

bool isJpeg(const std::vector<char>& body) {
    return body.size() >= 3 && static_cast<uint8_t>(body[0]) == 0xFF && static_cast<uint8_t>(body[1]) == 0xD8;
}

bool isHttps(const std::string& url) { return url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0; }

// A camera that asked for Basic only over plain HTTP got no login: said once per camera.
void noteBasicRefused(CURL* curl, int cameraId) {
    long status = 0;
    long offered = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_HTTPAUTH_AVAIL, &offered);
    if (status != 401 || !(offered & CURLAUTH_BASIC) || (offered & CURLAUTH_DIGEST)) return;
    Tables& tables = Tables::instance();
    {
        std::lock_guard<std::mutex> lock(tables.mutex);
        if (!tables.basicRefused.insert(cameraId).second) return;
    }
    log("camera %d asks for its login as Basic over plain HTTP; it is not sent (use HTTPS or allow Basic for "
        "this camera)",
        cameraId);
}

// The HTTP fetch into `buffer`; true when the transfer completed.
bool fetchOverHttp(Address& address, int cameraId, const std::string& url, const std::string& user,
                   const std::string& password, bool allowBasic, std::vector<char>& buffer) {
    std::lock_guard<std::mutex> lock(address.handleLock);
    if (!address.handle) address.handle = makeCurlEasy();
    CURL* curl = address.handle.get();
    buffer.clear();
    if (!curl) return false;
    // An empty user leaves the credentials an earlier call set on the handle.
    if (!user.empty()) curl_easy_setopt(curl, CURLOPT_USERPWD, (user + ":" + password).c_str());
    // Basic would hand the login in the clear to whoever answers at the address.
    const bool basicSafe = allowBasic || isHttps(url);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, basicSafe ? CURLAUTH_ANY : CURLAUTH_DIGEST);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A snapshot address comes from a camera record: it may name a camera, never a local file
    // or another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, snapShotDataReceiver);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kSnapshotMaxBytes));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, cameraId == 0 ? kNewCameraTimeoutMs : kTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, cameraId == 0 ? kNewCameraConnectTimeoutMs : kConnectTimeoutMs);
    // Cameras serve HTTPS with certificates of their own making.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 0L);
    const CURLcode result = curl_easy_perform(curl);
    // The buffer is the caller's: the handle must not keep pointing at it.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (result != CURLE_OK) log("snapshot fetch of camera %d failed: %s", cameraId, curl_easy_strerror(result));
    if (result == CURLE_OK && !basicSafe && !user.empty()) noteBasicRefused(curl, cameraId);
    return result == CURLE_OK;
}

// The JPEG this thread last made from a stream client's picture, by the picture's number: a
// snapshot worker asks ten times a second and the picture changes once a second, so an
// unchanged picture is neither copied nor encoded again.
struct MadeJpeg {
    uint64_t number = 0;
    std::string jpeg;
};

// The stream client's picture as the snapshot (`afterHttpFailed`: counted as a fallback).
int fromStreamClient(EncryptVideoClient& client, Address& address, int cameraId, bool afterHttpFailed,
                     std::vector<char>& buffer, char** data, int* mode, int* width, int* height,
                     uint64_t* pictureNumber) {
    buffer.clear();
    const EncryptVideoClient::SnapshotPicture picture = client.requestSnapshotPicture();
    *data = buffer.data();
    *mode = kSnapshotModeStreamClient;
    if (!picture.rgba || picture.rgba->empty()) return 0;
    *width = picture.width;
    *height = picture.height;

    thread_local MadeJpeg made;
    if (made.number != picture.number) {
        made.number = 0;
        int jpegWidth = picture.width, jpegHeight = picture.height;
        streamSnapshotSize(jpegWidth, jpegHeight);
        unsigned char* raw = nullptr;
        unsigned long length = 0;
        if (!imageDataToJPGResize(reinterpret_cast<const unsigned char*>(picture.rgba->data()), picture.width,
                                  picture.height, true, jpegWidth, jpegHeight, &raw, &length))
            return 0;
        std::unique_ptr<unsigned char, FreeDeleter> jpeg(raw);
        made.jpeg.assign(reinterpret_cast<const char*>(raw), length);
        made.number = picture.number;
    }
    bool send = false;
    {
        std::lock_guard<std::mutex> lock(Tables::instance().mutex);
        if (afterHttpFailed) ++address.fallbackCount;
        send = !address.httpWorks;
    }
    buffer.assign(made.jpeg.begin(), made.jpeg.end());
    if (send) sendToSnapshotViewers(cameraId, made.jpeg);
    *data = buffer.data();
    *mode = kSnapshotModeFromStream;
    if (pictureNumber) *pictureNumber = picture.number;
    return static_cast<int>(buffer.size());
}

}  // namespace

void streamSnapshotSize(int& width, int& height) {
    if (height <= kSnapshotStreamMaxHeight) return;
    width = static_cast<int>((int64_t(width) * kSnapshotStreamMaxHeight * 2 + height) / (int64_t(height) * 2));
    height = kSnapshotStreamMaxHeight;
}

std::string snapshotFramePayload(int cameraId, const std::string& jpeg) {
    std::string payload(1, static_cast<char>(kSnapshotFrameTag));
    payload += uint32ToNetworkString(static_cast<uint32_t>(cameraId));
    payload += jpeg;
    return payload;
}

SnapshotAddressState snapshotAddressState(const std::string& url) {
    Tables& tables = Tables::instance();
    SnapshotAddressState state;
    Address* address = nullptr;
    {
        std::lock_guard<std::mutex> lock(tables.mutex);
        auto it = tables.addresses.find(url);
        if (it == tables.addresses.end()) return state;
        address = it->second.get();
        state.known = true;
        state.httpWorks = address->httpWorks;
        state.fallbackCount = address->fallbackCount;
    }
    std::lock_guard<std::mutex> lock(address->handleLock);
    state.hasHandle = address->handle != nullptr;
    return state;
}

extern "C" int JNA_get_snapshot_data(int cameraId, const char* url, const char* user, const char* password,
                                     std::vector<char>** buffer, char** data, int* mode, int* width, int* height) {
    return fetchCameraSnapshot(cameraId, url, user, password, false, buffer, data, mode, width, height, nullptr);
}

int fetchCameraSnapshot(int cameraId, const char* url, const char* user, const char* password, bool allowBasic,
                        std::vector<char>** buffer, char** data, int* mode, int* width, int* height,
                        uint64_t* pictureNumber) {
    if (pictureNumber) *pictureNumber = 0;
    if (!buffer || !data || !mode || !width || !height) return 0;
    // The caller owns the buffer from here and frees it with delete (or JNA_free).
    if (!*buffer) *buffer = std::make_unique<std::vector<char>>().release();
    std::vector<char>& out = **buffer;
    const std::string address = url ? url : "";

    Tables& tables = Tables::instance();
    Address& entry = tables.entry(address);
    {
        std::lock_guard<std::mutex> lock(tables.mutex);
        if (!entry.httpWorks && entry.fallbackCount > kSnapshotFallbacksBeforeStreamFirst)
            *mode = kSnapshotModeStreamClient;
    }

    if (*mode == kSnapshotModeStreamClient) {
        if (std::shared_ptr<EncryptVideoClient> client = streamClient(cameraId))
            return fromStreamClient(*client, entry, cameraId, false, out, data, mode, width, height, pictureNumber);
    }

    if (fetchOverHttp(entry, cameraId, address, user ? user : "", password ? password : "", allowBasic, out) &&
        isJpeg(out)) {
        *mode = kSnapshotModeHttp;
        if (cameraId > 0) {
            std::lock_guard<std::mutex> lock(tables.mutex);
            entry.httpWorks = true;
        }
        const std::string jpeg =
            Java_resize_jpeg_image(out.data(), static_cast<int>(out.size()), kSnapshotHttpWidth, 0);
        out.assign(jpeg.begin(), jpeg.end());
        *data = out.data();
        // A JPEG that could not be re-encoded is no snapshot: the viewers get nothing either.
        if (cameraId > 0 && !jpeg.empty()) sendToSnapshotViewers(cameraId, jpeg);
        return static_cast<int>(out.size());
    }

    if (std::shared_ptr<EncryptVideoClient> client = streamClient(cameraId))
        return fromStreamClient(*client, entry, cameraId, true, out, data, mode, width, height, pictureNumber);
    // No snapshot: the buffer holds nothing (not the camera's error page).
    out.clear();
    return 0;
}

extern "C" size_t snapShotDataReceiver(char* bytes, size_t size, size_t count, std::vector<char>* buffer) {
    const size_t length = size * count;
    if (!buffer || length == 0) return length;
    if (length > kSnapshotMaxBytes - std::min(buffer->size(), kSnapshotMaxBytes)) return 0;
    buffer->insert(buffer->end(), bytes, bytes + length);
    return length;
}

extern "C" void JNA_free(std::vector<char>* buffer) { std::unique_ptr<std::vector<char>> owned(buffer); }
