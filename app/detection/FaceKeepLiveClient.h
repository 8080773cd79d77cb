#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/upload/AwsSigV4.h"

#include "core/foundation/CurlEasy.h"
#include "core/hub/DetectionRequest.h"
#include "core/hub/DetectionWorker.h"
#include "core/stream/StreamThread.h"

class AccountData;
class HubContral;

// The detection function's helpers.
namespace AwsLambda {
// The compact JSON text of a null value; the picture is not read (nothing calls it).
std::string pictureToBody(std::string& picture);
}  // namespace AwsLambda

// A cloud-detection worker: its thread asks its controller for a detection request
// (HubContral::getRequest) and, when none waits (id 0), sleeps until the controller signals
// a new one or a stop (HubContral::waitForDetectionSignal), so an idle hub does not spin. Any other goes to
// the detection call, whose answer text (empty when the call failed) goes back to the
// controller with HubContral::removeRequest, once per request. The hub controller owns
// two, made through FaceKeepLiveClientFactory.
class FaceKeepLiveClient final : public DetectionWorker {
public:
    // The call of the cloud detection function for one request: its answer text, empty
    // when nothing came back. Runs on the worker thread, both workers' at once.
    using DetectionCall = std::function<std::string(const DetectionRequest&)>;

    // Starts the worker thread on `hub`, which must outlive the client. Without `call` each
    // request goes to the detection function on AWS Lambda (getPartData) on this client's
    // one reused handle.
    explicit FaceKeepLiveClient(HubContral& hub, DetectionCall call = {});
    // Clears the run flag, wakes the worker and waits for it (at most the detection call in
    // flight), so the controller may go right after.
    ~FaceKeepLiveClient() override;
    FaceKeepLiveClient(const FaceKeepLiveClient&) = delete;
    FaceKeepLiveClient& operator=(const FaceKeepLiveClient&) = delete;

    // The body of the detection call for `request`, as compact JSON text: "callback_id",
    // "mtime", "account_id" (decimal text), "camera_id" (the hub camera's), "detect",
    // "action", "ai_threshold", "base91jpg", "auth_code", "recording_plan". Any thread.
    static std::string requestBody(const DetectionRequest& request, AccountData& account);

    // Invokes the detection function for one request on this client's handle ("None" log
    // type, 20 s to connect and 40 s in all unless the setting "lambdaDetectTimeoutSeconds"
    // lowers the total) and hands the answer to the controller with removeRequest, an empty
    // one after a failed transfer. The function name and `unused` are ignored. Returns
    // libcurl's code. Worker thread.
    int getPartData(const std::string& accessKeyId, const std::string& secretKey, const std::string& region,
                    const std::string& functionName, const std::string& host, const std::string& protocol,
                    const std::string& uri, const std::string& body, const std::string& authCode,
                    const std::string& qualifier, uint64_t requestId, const std::string& unused = {});
    // Appends size x count bytes to the std::string `user` points to.
    static size_t responseCallback(void* data, size_t size, size_t count, void* user);
    static void pushbackHeader(std::vector<AwsSigV4::KeyValue_t>& headers, const std::string& key,
                               const std::string& value);
    // The text after "X-Amz-Log-Result: " up to its line end, Base64-decoded; "" without one.
    static std::string logResult(const std::string& headers);
    // Stops the worker and waits for it (a transfer in flight ends first); the handle goes
    // after. A second call does nothing. Any thread but the worker.
    void stopRequest();
    void update(float) {}

    // How many times the worker has asked for a request. Any thread.
    uint64_t polls() const { return m_polls.load(); }
    // How many requests the worker has answered. Any thread.
    uint64_t answered() const { return m_answered.load(); }

private:
    void getData();

    HubContral& m_hub;
    const DetectionCall m_call;
    CurlEasy m_http;  // for the detection calls; may be null when libcurl cannot make one
    std::atomic<uint64_t> m_polls{0};
    std::atomic<uint64_t> m_answered{0};
    StreamThread m_worker;  // last: joined before the members above go
};

// Makes FaceKeepLiveClient workers; the start root installs it with
// HubContral::setDetectionWorkerFactory.
class FaceKeepLiveClientFactory final : public DetectionWorkerFactory {
public:
    // Workers with `call` as their detection call (none: the default).
    explicit FaceKeepLiveClientFactory(FaceKeepLiveClient::DetectionCall call = {}) : m_call(std::move(call)) {}
    std::unique_ptr<DetectionWorker> makeWorker(HubContral& hub) override;

private:
    const FaceKeepLiveClient::DetectionCall m_call;
};
