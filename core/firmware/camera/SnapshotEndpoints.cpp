// The task's snapshot and MJPEG endpoints (one class, split from Task.cpp by topic).
#include <openssl/crypto.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/MjpegRequest.h"
#include "core/firmware/camera/RequestGathering.h"
#include "core/firmware/camera/SnapshotRequest.h"
#include "core/firmware/camera/Task.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Md5.h"
#include "core/foundation/SystemClock.h"
#include "core/security/AesCipher.h"

namespace fwcmd {

namespace {

// Ends right after "Content-Length: " because the size, the blank line and the picture are
// appended for each answer.
constexpr char kPictureHead[] =
    "HTTP/1.1 200 OK\r\nServer: Ravelinx/v1.0.0\r\nContent-Type: image/jpeg\r\nConnection: close\r\n"
    "Content-Length: ";
constexpr char kNoPicture[] =
    "HTTP/1.1 404 Not Found\r\nAccess-Control-Allow-Origin: *\r\nServer: Ravelinx/v1.0.0\r\n"
    "Content-Type: text/html\r\nConnection: Close\r\n\r\n";

constexpr char kStreamHead[] =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: LocalServer\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate, pre-check=0, post-check=0, max-age=0\r\n"
    "Pragma: no-cache\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n";
// The - 1 leaves out the terminating null, which must not be sent; streamMjpeg uses the same
// expression as its send length.
static_assert(sizeof kStreamHead - 1 == 228);

constexpr char kRefusalPage[] =
    "<html><title>Tinyhttpd Error</title>"
    "<body>\r\n"
    " 401\r\n"
    "<p>401 - Unauthorized :Access is denied due to invalid credentials."
    "<hr><h3>You do not have permission to view this directory or page using the credentials that you "
    "supplied.<h3></body>";
static_assert(sizeof kRefusalPage - 1 == 234);

constexpr int kPartPauseMs = 1000;
constexpr int kStopCheckMs = 100;  // how soon a stream sees the server stop during its pause

// A camera without a login would admit anyone with empty credentials, or with a token any
// client can compute from the seconds alone.
bool hasLogin(const strTag_Camera_Info& camera) {
    return !camera.strUserName.empty() && !camera.strPassword.empty();
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Equal ignoring case, the time taken not depending on where the texts differ.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    const std::string x = lowered(a), y = lowered(b);
    // The sizes must match first, since CRYPTO_memcmp reads the same number of bytes from both
    // texts.
    return x.size() == y.size() && CRYPTO_memcmp(x.data(), y.data(), x.size()) == 0;
}

}  // namespace

// Returns true once `answer` holds something to send, a refusal included, and false while more
// bytes are needed. An installed handler replaces all of this and signals the same by leaving
// `answer` empty or filling it.
bool task::handleSnapshotConnect(const std::string& request, std::string& answer) {
    answer.clear();
    if (m_handlers.snapshotConnect) {
        m_handlers.snapshotConnect(*this, request, answer);
        return !answer.empty();
    }
    // The text collects across calls and is parsed from its start each time, so a caller must pass
    // only the newly read bytes.
    recvBuffer += request;
    const SnapshotRequest parsed = SnapshotRequest::parse(recvBuffer);
    // Malformed text is treated like an incomplete one: no answer is built, and the gathering goes
    // on until its limit, its deadline or the peer's close ends it.
    if (parsed.state != SnapshotRequest::State::Complete) return false;
    // Bytes after this request stay in recvBuffer.
    recvBuffer.erase(0, parsed.consumed);

    AccountData* account = AccountData::getInstance();
    const strTag_Camera_Info camera = account->getCameraInfo();
    // Either proof is enough, the Basic header or the query's token, but hasLogin comes first so
    // that neither is even tried against an empty user name or password.
    const bool admitted = hasLogin(camera) &&
                          (checkBasicAuthorization(parsed.authorization, camera.strUserName, camera.strPassword) ||
                           checkStampedToken(parsed.token, camera.strPassword));
    if (!admitted) {
        answer = unauthorizedAnswer();
        return true;
    }
    const std::string picture = account->getSnapshotData();
    if (picture.empty()) {
        answer = kNoPicture;
        return true;
    }
    answer.reserve(sizeof kPictureHead + 24 + picture.size());
    // The length counts the raw picture bytes. The picture is added as a std::string, so zero
    // bytes inside the JPEG do not cut it short.
    answer = kPictureHead + KZBUtils::ultoa(picture.size()) + "\r\n\r\n";
    answer += picture;
    return true;
}

// `first` is what doit has already read; the lambda feeds it and each later piece to
// handleSnapshotConnect. With any ending other than Answered the caller must not send `answer`.
bool task::gatherSnapshot(const std::string& first, std::string& answer) {
    return gatherRequest(connfd.get(), first, kReceiveBytes - 1, kGatherBytes, [&](const std::string& piece) {
               return handleSnapshotConnect(piece, answer);
           }) == GatherEnd::Answered;
}

void task::handleMulplayConnect(const char* raw) {
    if (m_handlers.mulplayConnect) {
        m_handlers.mulplayConnect(*this, raw);
        return;
    }
    if (raw == nullptr) return;
    const MjpegRequest request = MjpegRequest::parse(raw);
    if (!request.isGet()) {
        if (request.postBody) response_post(request.path.c_str(), request.postBody->c_str());
        return;
    }
    if (strcasecmp(request.path.c_str(), "/video.mjpeg") != 0) return;
    const strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
    // Both compared, so the time taken does not tell which one differed.
    const bool userMatches = sameIgnoringCase(request.user, camera.strUserName);
    // The client gives the MD5 text of the password, not the password, and its letter case does
    // not matter.
    const bool digestMatches = sameIgnoringCase(request.digest, md5(camera.strPassword));
    if (!hasLogin(camera) || request.cut || !userMatches || !digestMatches) {
        response_plain(*this, kRefusalPage, 401);
        return;
    }
    streamMjpeg();
}

// Gives sends the same time-out as receives. A viewer that stops reading fills the socket's
// buffer, the blocked send then fails after this wait, and sendWhole's false ends the stream
// instead of holding the worker.
void task::limitSendWait() {
    const std::chrono::milliseconds wait = receiveTimeout(connfd.get());
    timeval sendWait{};
    sendWait.tv_sec = static_cast<time_t>(wait.count() / 1000);
    // The remainder below a second becomes microseconds: 1500 ms gives tv_sec 1 and tv_usec
    // 500000.
    sendWait.tv_usec = static_cast<suseconds_t>(wait.count() % 1000 * 1000);
    setsockopt(connfd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendWait, sizeof sendWait);
}

// Runs on the connection's worker until a part cannot be sent, there is no picture, or bRun113 is
// cleared. Key and picture are fetched anew for each part, so a change of either shows in the next
// one.
void task::streamMjpeg() {
    // A gone viewer shows at the first part, so the head's write is not looked at.
    ::send(connfd.get(), kStreamHead, sizeof kStreamHead - 1, MSG_NOSIGNAL);
    limitSendWait();

    AccountData* account = AccountData::getInstance();
    for (;;) {
        unsigned char iv[kAesBlockBytes] = {};
        const std::string key = account->getCameraKey();
        const std::string picture = account->getSnapshotData();
        const std::string sealed = picture.empty() ? std::string() : EncodeCBCAES(key, picture, iv);
        // The plain size travels beside the sealed data because CBC works in whole blocks, so the
        // decrypted text can be longer than the picture and the reader needs to know where to cut
        // it.
        if (!response_file(*this, sealed, picture.size())) return;
        // The pause is taken as ten sleeps of 100 ms with the flag read before each, so a stop is
        // noticed within about one step rather than after the full second.
        for (int waited = 0; waited < kPartPauseMs; waited += kStopCheckMs) {
            if (!bRun113.load()) return;
            SystemClock::current().sleepMicros(static_cast<uint32_t>(std::min(kStopCheckMs, kPartPauseMs - waited)) *
                                               1000u);
        }
        if (!bRun113.load()) return;
    }
}

// Sends one multipart part, its boundary line first. False tells streamMjpeg to end the stream,
// either because a write failed or because there was no picture.
bool response_file(task& connection, const std::string& sealed, uint64_t plainLength) {
    char head[512];
    const int length = std::snprintf(head, sizeof head,
                                     "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Encode: true\r\n"
                                     "Content-DeLength: %" PRIu64 "\r\nContent-Length: %zu\r\n\r\n",
                                     plainLength, sealed.size());
    // snprintf returns the length it wanted to write, so a value of 512 or more means the head was
    // cut and must not be sent.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof head) return false;
    if (!sendWhole(connection.connfd.get(), head, static_cast<size_t>(length))) return false;
    if (sealed.empty()) return false;  // nothing to show: the stream ends after the head
    return sendWhole(connection.connfd.get(), sealed.data(), sealed.size());
}

}  // namespace fwcmd
