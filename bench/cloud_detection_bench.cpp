// 100 detection calls of a cloud-detection worker (FaceKeepLiveClient::getPartData: body
// signed, posted on the client's reused handle, answer handed to the controller) beside
// libcurl posting the same body 100 times on one reused handle with headers signed once,
// both to the Lambda stand-in (tests/support/sigv4_standin.py) over HTTPS on loopback.
// Also prints the CPU two idle workers use over 10 s.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/detection/FaceKeepLiveClient.h"
#include "bench/RatioReport.h"
#include "core/account/AccountData.h"
#include "core/account/LoginStep.h"
#include "core/foundation/CurlEasy.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/HubContral.h"
#include "core/upload/AwsLambdaRequest.h"
#include "core/upload/HttpsSetup.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SigV4StandIn.h"

namespace {

const std::string kHost = "detect.lambda.us-east-1.velqon.test";
const std::string kAccess = "AKIDBENCH";
const std::string kSecret = "bench-secret";
const std::string kUri = "/2015-03-31/functions/detect/invocations";
constexpr int kCalls = 100;

class BenchAccount final : public AccountData {};

// Member order matters: the hub is built on the account and is destroyed before it, and the
// scratch folder, declared first, goes last. The writable path is a member so that its characters
// live as long as the Rig.
struct Rig {
    ScratchDir scratch;
    std::string writable = scratch.path().string() + "/";
    std::unique_ptr<SigV4StandIn> standIn;
    BenchAccount account;
    std::unique_ptr<HubContral> hub;
    std::string body;

    Rig() {
        SYSTEM_WRITABLE_PATH = writable.data();
        standIn = std::make_unique<SigV4StandIn>("lambda", "DNS:" + kHost, kAccess, kSecret);
        standIn->configure(UserDefault::getInstance(), {kHost});
        UserDefault::getInstance()->setStringForKey("uploadDnsServers", "");
        account.setLoginStep(LoginSteps::kSignedIn);
        hub = std::make_unique<HubContral>(account, nullptr);
        DetectionRequest request;
        request.requestId = 1;
        request.picture = std::string(30000, 'j');  // a small snapshot's size
        body = FaceKeepLiveClient::requestBody(request, account);
    }
};

Rig& rig() {
    static Rig instance;
    return instance;
}

// Sends standard output to the null device while alive (each call prints its report).
struct QuietStdout {
    int saved = -1;
    QuietStdout() {
        // Flushes first, or text already buffered for the real output would end up in the null
        // device.
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        // The reports still in the stdio buffer must be flushed while descriptor 1 is the null
        // device; after the dup2 they would reach the real output.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void BM_WorkerCalls(benchmark::State& state) {
    Rig& r = rig();
    FaceKeepLiveClient client(*r.hub);
    QuietStdout quiet;
    for (auto _ : state) {
        // One client serves the whole run, so connection set-up is not paid on every call. A
        // result other than 0 marks the run as failed, but the batch still goes on to its end.
        for (int i = 0; i < kCalls; ++i)
            if (client.getPartData(kAccess, kSecret, "us-east-1", "detect", kHost, "https", kUri, r.body, "a", "",
                                   static_cast<uint64_t>(1000 + i)) != 0)
                state.SkipWithError("call failed");
    }
    // kIsRate divides the count by the elapsed time, which is wall-clock time under UseRealTime:
    // 300 calls in 0.6 s give 500.
    state.counters["calls"] = benchmark::Counter(static_cast<double>(state.iterations() * kCalls),
                                                 benchmark::Counter::kIsRate);
}

// libcurl takes a returned count other than size * count as a write error and fails the transfer,
// so the helper's result is passed on unchanged.
size_t keep(char* data, size_t size, size_t count, void* text) { return appendToCurlText(data, size, count, text); }

void BM_CurlPosts(benchmark::State& state) {
    Rig& r = rig();
    AwsLambdaRequest form;
    form.accessKeyId = kAccess;
    form.secretKey = kSecret;
    form.region = "us-east-1";
    form.host = kHost;
    form.uri = kUri;
    form.payload = r.body;
    CurlHeaders lines;
    // Signing happens here, outside the timed loop, so the reference pays for the transfers alone.
    // The signature covers this payload, so the body must not change afterwards.
    for (const AwsSigV4::KeyValue_t& h : form.headers(AwsSigV4::DateTime())) HttpsSetup::appendLine(lines, h.key + ": " + h.value);
    CurlEasy handle = makeCurlEasy();
    // Held in a variable through the loop because libcurl does not copy the lists it is given; the
    // same goes for `lines`.
    const CurlHeaders connectTo = HttpsSetup::apply(handle.get());
    const std::string url = form.url();
    std::string answer;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, lines.get());
    // libcurl keeps just the pointer, which stays good because the body belongs to the static Rig.
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &answer);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            // Without this the answers of all the posts would pile up in one string.
            answer.clear();
            if (curl_easy_perform(handle.get()) != CURLE_OK) state.SkipWithError("post failed");
        }
    }
    state.counters["calls"] = benchmark::Counter(static_cast<double>(state.iterations() * kCalls),
                                                 benchmark::Counter::kIsRate);
}

double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    // Adds user and system time of the whole process, ended threads included but child processes
    // not. Seconds and microseconds are summed apart, so no carry is needed: 1 s and 1,300,000 us
    // give 2.3.
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

void idleWorkersCpu() {
    Rig& r = rig();
    FaceKeepLiveClient first(*r.hub);
    FaceKeepLiveClient second(*r.hub);
    // Lets the workers' start-up pass before the first reading, so that the difference covers idle
    // time alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::fprintf(stderr, "two idle cloud-detection workers: %.4f s CPU over 10 s\n", cpuSeconds() - before);
}

}  // namespace

// The fixed iteration count and UseRealTime both become part of the benchmark's reported name, so
// a change here must be repeated in the strings in main.
BENCHMARK(BM_WorkerCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlPosts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    idleWorkersCpu();
    using benchratio::Ratio;
    const std::string project = "BM_WorkerCalls/iterations:3/real_time#calls";
    const std::string reference = "BM_CurlPosts/iterations:3/real_time#calls";
    // Wall-clock call rates: the target is at most 1.1 times libcurl's time.
    return benchratio::runWithRatios(
        argc, argv,
        {Ratio{"100 cloud detection calls, against libcurl on one handle", project, reference, 1.0 / 1.1, false,
               [project, reference](const benchratio::Recorder& r) {
                   // Divides call rates, so higher is better: 450 against 500 gives 0.9, just
                   // under the 0.909 that 1.1 times the time allows. A missing reference rate
                   // gives 0 instead of a division by zero.
                   const double theirs = r.median(reference);
                   return theirs > 0 ? r.median(project) / theirs : 0;
               }}});
}
