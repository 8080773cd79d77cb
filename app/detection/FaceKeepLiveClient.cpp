/*
 * Turns queued detection requests into answers on a worker thread that starts with the object.
 * Each pass takes one request from the hub controller, gets its answer from the injected call or
 * from a Lambda invocation with a JSON body, and hands the text back under the request's id. The
 * curl handle is used by the worker alone, so stopping has to end the thread before the handle is
 * released.
 */
#include "app/detection/FaceKeepLiveClient.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/account/AccountData.h"
#include "core/foundation/BasE91.h"
#include "core/foundation/Base64.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/HubContral.h"
#include "core/stream/CameraController.h"
#include "core/upload/AwsLambdaRequest.h"

namespace {
// An idle worker sleeps on the controller's signal; this only bounds a wait nothing woke.
constexpr std::chrono::milliseconds kIdleWait{1000};
constexpr long kConnectSeconds = 20;
constexpr long kTotalSeconds = 40;
constexpr const char* kDashLine = "-------------------------------------------------------------------\n";
}  // namespace

std::string AwsLambda::pictureToBody(std::string&) { return jsonToString(MYJson::Value()); }

FaceKeepLiveClient::FaceKeepLiveClient(HubContral& hub, DetectionCall call)
    : m_hub(hub), m_call(std::move(call)), m_http(makeCurlEasy()) {
    // The thread may enter getData before this constructor returns, so it starts in the body, once
    // the hub reference, the call and the handle are set.
    m_worker.start([this] { getData(); });
}

FaceKeepLiveClient::~FaceKeepLiveClient() { stopRequest(); }

void FaceKeepLiveClient::stopRequest() {
    // The flag is cleared before the signal: in the other order the worker could wake, find itself
    // still running and sleep for up to kIdleWait again.
    m_worker.stop();
    m_hub.signalDetectionWorkers();
    // The worker ends its pass (a transfer in flight finishes or times out) before the
    // handle it uses goes.
    m_worker.join();
    m_http.reset();
}

void FaceKeepLiveClient::getData() {
    // The flag is tested only between passes, so a request already taken is still answered after a
    // stop.
    while (m_worker.isRunning()) {
        // Read before asking, so a request queued in between ends the wait at once.
        const uint64_t seen = m_hub.detectionSignal();
        const DetectionRequest request = m_hub.getRequest();
        // Empty polls count too, so this runs ahead of m_answered on an idle hub.
        m_polls.fetch_add(1);
        if (request.requestId == 0) {
            m_hub.waitForDetectionSignal(seen, kIdleWait);
            continue;
        }
        if (m_call) {
            // Every request handed out is answered, a failed call too, or it would stay queued.
            m_hub.removeRequest(request.requestId, m_call(request));
        } else {
            // The body is built now, from the account's current settings and not those at queueing
            // time. getPartData calls removeRequest itself, so this branch must not.
            getPartData(request.accessKeyId, request.secretKey, request.region, request.functionName, request.host,
                        request.protocol, request.uri, requestBody(request, m_hub.account()), request.authCode,
                        request.qualifier, request.requestId);
        }
        m_answered.fetch_add(1);
    }
}

std::string FaceKeepLiveClient::requestBody(const DetectionRequest& request, AccountData& account) {
    MYJson::Value body(MYJson::objectValue);
    body["callback_id"] = static_cast<MYJson::UInt64>(request.requestId);
    body["mtime"] = static_cast<MYJson::UInt>(SystemClock::current().now().tv_sec);
    body["account_id"] = KZBUtils::itoa(account.getAccountId());
    // Read once, so that "camera_id" and "recording_plan" describe the same camera even if the
    // account changes meanwhile.
    const uint32_t cameraId = account.getCameraInfo().iCameraId;
    body["camera_id"] = cameraId;
    // Face type 2 alone selects "face"; every other value gives "object".
    body["detect"] = account.checkCameraFaceType() == 2 ? "face" : "object";
    body["action"] = "detect";
    body["ai_threshold"] = CameraController::getInstance()->getAIThreshold();
    body["base91jpg"] = request.picture.empty() ? std::string() : base91Encode(request.picture);
    body["auth_code"] = request.authCode;
    body["recording_plan"] = account.getStorageSpaceDataByCameraId(cameraId).strPlan;
    return jsonToString(body);
}

size_t FaceKeepLiveClient::responseCallback(void* data, size_t size, size_t count, void* user) {
    // libcurl aborts a transfer when its write callback returns anything but size x count, so the
    // helper's result is passed on unchanged.
    return appendToCurlText(static_cast<char*>(data), size, count, user);
}

void FaceKeepLiveClient::pushbackHeader(std::vector<AwsSigV4::KeyValue_t>& headers, const std::string& key,
                                        const std::string& value) {
    headers.push_back({key, value});
}

// For "X-Amz-Log-Result: SGk=" ended by CR LF at offset 0, start is 18 and the line feed is at 23;
// dropping the carriage return makes end 22, and the four characters decode to "Hi".
std::string FaceKeepLiveClient::logResult(const std::string& headers) {
    static const std::string kName = "X-Amz-Log-Result: ";
    const size_t at = headers.find(kName);
    if (at == std::string::npos) return {};
    const size_t start = at + kName.size();
    size_t end = headers.find('\n', start);
    // A header cut off before its line end gives nothing instead of a partial decode.
    if (end == std::string::npos) return {};
    // HTTP ends the line with a carriage return, which no Base64 text holds.
    if (end > start && headers[end - 1] == '\r') --end;
    return base64Decode(headers.substr(start, end - start));
}

int FaceKeepLiveClient::getPartData(const std::string& accessKeyId, const std::string& secretKey,
                                    const std::string& region, const std::string&, const std::string& host,
                                    const std::string& protocol, const std::string& uri, const std::string& body,
                                    const std::string& authCode, const std::string& qualifier, uint64_t requestId,
                                    const std::string&) {
    (void)authCode;  // it travels in the body
    AwsLambdaRequest call;
    call.accessKeyId = accessKeyId;
    call.secretKey = secretKey;
    call.region = region;
    call.host = host;
    call.scheme = protocol;
    call.uri = uri;
    call.payload = body;
    call.qualifier = qualifier;
    call.logType = "None";
    call.connectSeconds = kConnectSeconds;
    call.totalSeconds = kTotalSeconds;
    // Tests lower the whole-transfer time-out; it never grows past the default.
    const int lowered = UserDefault::getInstance()->getIntegerForKey("lambdaDetectTimeoutSeconds");
    // A setting of 10 gives 10 s in all, and the next line cuts the connect limit from 20 to 10;
    // 30 leaves connecting at 20; 0 or 60 keeps the 40 s default.
    if (lowered > 0 && lowered < kTotalSeconds) call.totalSeconds = lowered;
    if (call.connectSeconds > call.totalSeconds) call.connectSeconds = call.totalSeconds;

    std::string answer;
    std::string headers;
    // This code stands when there is no handle, so the request is still removed with an empty
    // answer and the caller sees a failure.
    CURLcode code = CURLE_FAILED_INIT;
    if (m_http) code = call.invoke(m_http.get(), answer, headers);
    // Bytes received before a transfer broke off are dropped, so the controller never gets half an
    // answer.
    if (code != CURLE_OK) answer.clear();
    const std::string logged = logResult(headers);
    if (!logged.empty()) {
        std::printf("%s%s\n%s", kDashLine, logged.c_str(), kDashLine);
        std::fflush(stdout);
    }
    m_hub.removeRequest(requestId, answer);
    return static_cast<int>(code);
}

std::unique_ptr<DetectionWorker> FaceKeepLiveClientFactory::makeWorker(HubContral& hub) {
    // Each worker holds its own copy of the call, but whatever the copies point to is shared
    // between threads.
    return std::make_unique<FaceKeepLiveClient>(hub, m_call);
}
