// A 2.3 MB clip stored through S3FileUpload_main, beside `curl -T` sending the same bytes
// with the same signed headers, both to the S3 stand-in (tests/support/sigv4_standin.py,
// which checks each signature with botocore) over HTTPS on loopback; wall-clock rates.
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReport.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/AwsSigV4.h"
#include "core/upload/S3Upload.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SigV4StandIn.h"

// Times uploads by the in-process S3 code and by a spawned curl process against one local HTTPS
// server. Both benchmarks take the clip, its copy on disk and the server from a shared fixture
// that lives until the process exits. Each reports its rate as the MBps counter, and main divides
// one median by the other.
extern char** environ;

namespace {

const std::string kAccess = "AKIDBENCH";
const std::string kSecret = "bench-secret";
const std::string kHost = "clips.s3.us-east-1.velqon.test";
constexpr size_t kClipBytes = 2300 * 1024;

struct Rig {
    ScratchDir scratch;
    std::string writable = scratch.path().string() + "/";
    std::string clip;
    std::string clipFile;
    std::unique_ptr<SigV4StandIn> standIn;

    Rig() {
        SYSTEM_WRITABLE_PATH = writable.data();
        clip.resize(kClipBytes);
        // A varied pattern that is the same on each run: byte 0 is 0, and byte 1 is 2654435761 >>
        // 13 = 324027, whose low eight bits are 187.
        for (size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<char>((i * 2654435761u) >> 13);
        clipFile = scratch.write("clip.fm", clip);
        standIn = std::make_unique<SigV4StandIn>("s3", "DNS:*.s3.us-east-1.velqon.test", kAccess, kSecret);
        UserDefault::getInstance()->setStringForKey("s3DomainSuffix", "velqon.test");
        standIn->configure(UserDefault::getInstance(), {""});
    }
};

// Built on the first call, which both benchmarks make ahead of their timed loop, so filling the
// clip and starting the server are not measured.
Rig& rig() {
    static Rig instance;
    return instance;
}

void BM_S3FileUploadMain(benchmark::State& state) {
    Rig& r = rig();
    for (auto _ : state) {
        const std::string etag =
            S3FileUpload_main(kSecret, "4h/77/bench.fm", r.clip.data(), r.clip.size(), "clips", "us-east-1", kAccess);
        if (etag.size() != 32) state.SkipWithError("upload failed");
    }
    state.counters["MBps"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kClipBytes) / 1e6, benchmark::Counter::kIsRate);
}

// The same request by the curl tool: the headers S3FileUpload_main sends, signed the same.
void BM_CurlUpload(benchmark::State& state) {
    Rig& r = rig();
    const std::string payloadHash = AwsSigV4::StringToHexString(AwsSigV4::Sha256(r.clip));
    for (auto _ : state) {
        // Taken anew for each upload and used in both the signature and the X-Amz-Date header,
        // because the signature covers the date and the two must match.
        const std::string date = AwsSigV4::DateTime();
        std::vector<AwsSigV4::KeyValue_t> signedHeaders = {
            {"content-length", std::to_string(kClipBytes)},    {"content-type", "application/octet-stream"},
            {"host", kHost},                                   {"x-amz-acl", "public-read"},
            {"x-amz-content-sha256", payloadHash},             {"X-Amz-Date", date},
            {"x-amz-storage-class", "REDUCED_REDUNDANCY"}};
        // The payload's hash is already a header; Signature hashes the payload it is given,
        // so the canonical request is rebuilt from the same values S3Upload uses.
        const std::string authorization =
            AwsSigV4::Signature(kAccess, kSecret, "us-east-1", "s3", "PUT", "/4h/77/bench.fm", "", signedHeaders, r.clip);
        const std::string port = std::to_string(r.standIn->port());
        std::vector<std::string> argv = {"curl", "-sS", "-o", "/dev/null", "-T", r.clipFile, "--cacert",
                                         r.standIn->caFile(), "--connect-to", "::127.0.0.1:" + port,
                                         "-H", "Content-Type: application/octet-stream", "-H", "x-amz-acl: public-read",
                                         "-H", "Authorization: " + authorization, "-H", "X-Amz-Date:" + date,
                                         "-H", "x-amz-storage-class:REDUCED_REDUNDANCY",
                                         "-H", "x-amz-content-sha256:" + payloadHash,
                                         "https://" + kHost + "/4h/77/bench.fm"};
        std::vector<char*> args;
        // These pointers lead into argv's strings, so argv must not change between here and the
        // spawn.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        int status = 1;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
            status != 0)
            state.SkipWithError("curl failed");
    }
    state.counters["MBps"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kClipBytes) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

// Wall time is needed because curl works in a child process, whose CPU time this process's clock
// leaves out. The iteration count and the real-time setting become part of the names main looks
// up.
BENCHMARK(BM_S3FileUploadMain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

int main(int argc, char** argv) {
    using benchratio::Ratio;
    const std::string project = "BM_S3FileUploadMain/iterations:20/real_time#MBps";
    const std::string reference = "BM_CurlUpload/iterations:20/real_time#MBps";
    return benchratio::runWithRatios(
        argc, argv,
        {Ratio{"S3 upload of a 2.3 MB clip, against curl -T", project, reference, 0.9, false,
               [project, reference](const benchratio::Recorder& r) {
                   // Higher is better: 45 MB/s against curl's 50 gives 0.9. A zero reference
                   // yields 0 instead of a division by zero.
                   const double theirs = r.median(reference);
                   return theirs > 0 ? r.median(project) / theirs : 0;
               }}});
}
