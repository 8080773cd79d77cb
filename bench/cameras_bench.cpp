// What a recorded camera costs the real velqon-hub program: 1, 8 and 32 cameras of the RTSP
// camera stand-in (each at a loopback address of its own, as the camera registry needs), 720p
// at 15 fps, 3 Mbit/s H.264 with a key frame a second, a still picture with light noise (no
// motion), recorded locally by the hub with its snapshot workers running as they do for a
// user; beside them, in the same run, as many `ffmpeg -rtsp_transport tcp -i URL -c copy -f
// segment -segment_format mpegts` recorders of the same cameras. Each side's CPU comes from
// /proc/<pid>/stat (ended threads included) over the window. Target: the hub at most 2 times the
// copy recorders' CPU per camera at every count. Printed beside: the hub's split between its
// stream-client threads ("cam-<id>-rtsp"), its snapshot workers ("cam-<id>-snap") and the
// rest, and the pictures its workers compared per camera per second (the same at every count:
// no worker starved by the process-wide JPEG lock). Fails when a camera's clips or a recorder's
// segments were not written. In a network namespace of its own (the test cloud service takes
// the deployment's fixed registration port).
//
// Options: --seconds S (the window, at least 30), --cameras 1,8,32.

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/InNetns.h"
#include "bench/ProcessUsage.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTarget = 2.0;
// The pictures compared per camera at the largest count against the smallest.
constexpr double kComparedTarget = 0.9;
constexpr int kFirstCameraId = 9101;
constexpr double kSettleSeconds = 5;
constexpr double kStartSeconds = 120;
const char* const kComparedLine = "motion image changed: ";

// The served file, made once in a tmpfs folder that lives as long as the program: long enough
// for every session of the largest count to play through its start and the window. Without
// scene cuts: the noise would make every picture one, and every frame a key frame.
struct ServedFile {
    explicit ServedFile(int seconds) {
        std::string pattern = "/dev/shm/velqon-bench-cameras-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no tmpfs folder");
        folder = pattern;
        file = folder + "/camera.mkv";
        std::string err;
        if (streamtest::runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=size=1280x720:rate=15",
                                              "-vf", "noise=alls=6:allf=t", "-t", std::to_string(seconds), "-c:v",
                                              "libx264", "-preset", "veryfast", "-b:v", "3M", "-maxrate", "3M",
                                              "-bufsize", "3M", "-g", "15", "-sc_threshold", "0", "-bf", "0", "-pix_fmt", "yuv420p", "-threads",
                                              "4", file},
                                   nullptr, &err) != 0 ||
            !fs::exists(file))
            throw std::runtime_error("ffmpeg made no camera file: " + err);
    }
    ~ServedFile() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string folder, file;
};

// One `ffmpeg -c copy -f segment` recorder of a camera, its output in `folder`; ended with
// SIGINT (ffmpeg closes its segment) and reaped when it goes.
class CopyRecorder {
public:
    CopyRecorder(const std::string& url, const std::string& folder) : m_folder(folder) {
        fs::create_directories(folder);
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", url,
                                       "-c", "copy", "-f", "segment", "-segment_format", "mpegts", "-segment_time",
                                       "10", folder + "/seg-%03d.ts"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder + "/stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawnp(&m_pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start ffmpeg");
    }
    ~CopyRecorder() {
        kill(m_pid, SIGINT);
        for (int i = 0; i < 50 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) usleep(100000);
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }
    bool running() const { return waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // Bytes of its segments written so far.
    uintmax_t written() const {
        uintmax_t bytes = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(m_folder, error))
            if (entry.path().extension() == ".ts") bytes += entry.file_size(error);
        return bytes;
    }

private:
    std::string m_folder;
    pid_t m_pid = -1;
};

// Bytes of camera `id`'s clips in the hub's store (its open cache file and its kept clips).
uintmax_t clipBytes(const fs::path& storage, int id) {
    uintmax_t bytes = 0;
    const std::string prefix = std::to_string(id) + "_";
    for (const char* folder : {"cache", "storage"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(storage / folder, error))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) bytes += entry.file_size(error);
    }
    return bytes;
}

size_t countOf(const std::string& text, const std::string& what, size_t from = 0) {
    size_t n = 0;
    for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

struct Row {
    int cameras = 0;
    double seconds = 0;
    double hub = 0, copy = 0;  // % of a core per camera
    double streamClients = 0, snapshotWorkers = 0, rest = 0;
    double compared = 0;  // pictures compared per camera per second
    bool ok = false;
};

// The account's cameras, each at the address and port of its stand-in, recorded locally.
Json::Value accountCameras(const std::vector<std::unique_ptr<RtspCamera>>& cameras) {
    Json::Value all(Json::arrayValue);
    for (size_t i = 0; i < cameras.size(); ++i) {
        const std::string url = cameras[i]->url();  // rtsp://127.0.0.x:<port>/cam
        const std::string host = url.substr(7, url.rfind(':') - 7);
        const size_t portAt = url.rfind(':');
        const int port = std::stoi(url.substr(portAt + 1, url.find('/', portAt) - portAt - 1));
        Json::Value parameters;
        parameters["cameraHubId"] = 2;
        parameters["video_save_local"] = 1;
        parameters["video_protocol"] = "rtsp";
        parameters["video_url"] = "/cam";
        Json::Value camera = accountCamera(kFirstCameraId + static_cast<int>(i), "camera-" + std::to_string(i), port,
                                           parameters, cameraaccount::kHubId);
        camera["ip_address"] = host;
        all.append(camera);
    }
    return all;
}

Row runRow(int count, double window, const ServedFile& served) {
    Row row;
    row.cameras = count;
    std::vector<std::unique_ptr<RtspCamera>> cameras;
    for (int i = 0; i < count; ++i)
        cameras.push_back(std::make_unique<RtspCamera>(std::vector<std::string>{
            "--file", served.file, "--address", "127.0.0." + std::to_string(10 + i)}));
    TestCloudServer server(registrationServiceOptions());
    if (!server.start()) {
        std::fprintf(stderr, "test cloud service: %s\n", server.error().c_str());
        return row;
    }
    if (!setAccountWithCamera(server, accountCameras(cameras), cameraaccount::kServerKeyHex,
                              cameraaccount::kCameraKeyHex) ||
        !setB2SignIn(server, cameraaccount::kServerKeyHex)) {
        std::fprintf(stderr, "the test service took no account\n");
        return row;
    }
    HubCopy hub;
    std::unique_ptr<HubProcess> run;
    // Its standard output by lines: the comparisons' lines are counted at the window's edges.
    cameraaccount::startLinkedHub(hub, closedLoopbackPort(), run, {"stdbuf", "-oL"});
    if (!run || ::testing::Test::HasFatalFailure()) {
        std::fprintf(stderr, "the hub did not start or sign in\n%s\n", run ? run->err().c_str() : "");
        return row;
    }
    const fs::path storage = hub.dir().path() / "hub-files" / "local_storage";
    auto allRecording = [&] {
        for (int i = 0; i < count; ++i)
            if (clipBytes(storage, kFirstCameraId + i) == 0) return false;
        return true;
    };
    if (!run->read(kStartSeconds, allRecording)) {
        std::fprintf(stderr, "%d cameras: not every camera was recorded within %.0f s\n", count, kStartSeconds);
        return row;
    }
    std::vector<std::unique_ptr<CopyRecorder>> copies;
    for (int i = 0; i < count; ++i)
        copies.push_back(std::make_unique<CopyRecorder>(cameras[i]->url(), served.folder + "/copy-" +
                                                                                std::to_string(count) + "-" +
                                                                                std::to_string(i)));
    auto allCopying = [&] {
        return std::all_of(copies.begin(), copies.end(), [](const auto& copy) { return copy->written() > 0; });
    };
    if (!run->read(kStartSeconds, allCopying)) {
        std::fprintf(stderr, "%d cameras: not every copy recorder wrote within %.0f s\n", count, kStartSeconds);
        return row;
    }
    run->read(kSettleSeconds);

    std::vector<uintmax_t> clipsBefore, copiesBefore;
    for (int i = 0; i < count; ++i) {
        clipsBefore.push_back(clipBytes(storage, kFirstCameraId + i));
        copiesBefore.push_back(copies[i]->written());
    }
    const double hubBefore = procusage::processCpuSeconds(run->pid());
    std::vector<double> copyBefore;
    for (const auto& copy : copies) copyBefore.push_back(procusage::processCpuSeconds(copy->pid()));
    const procusage::Usage threadsBefore = procusage::usageOf(run->pid());
    const size_t outBefore = run->out().size();
    const auto began = Clock::now();
    run->read(window);
    const procusage::Usage threadsAfter = procusage::usageOf(run->pid());
    const double hubCpu = procusage::processCpuSeconds(run->pid()) - hubBefore;
    double copyCpu = 0;
    for (size_t i = 0; i < copies.size(); ++i) copyCpu += procusage::processCpuSeconds(copies[i]->pid()) - copyBefore[i];
    row.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const size_t compared = countOf(run->out(), kComparedLine, outBefore);

    uint64_t streamNs = 0, snapNs = 0;
    auto endsWith = [](const std::string& name, const std::string& end) {
        return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    for (const auto& [tid, now] : threadsAfter.perThread) {
        const uint64_t ns = procusage::cpuNsSince(threadsBefore, tid, now);
        if (now.name.rfind("cam-", 0) == 0 && endsWith(now.name, "-rtsp")) streamNs += ns;
        if (now.name.rfind("cam-", 0) == 0 && endsWith(now.name, "-snap")) snapNs += ns;
    }
    const double perCamera = 100.0 / row.seconds / count;
    row.hub = hubCpu * perCamera;
    row.copy = copyCpu * perCamera;
    row.streamClients = static_cast<double>(streamNs) / 1e9 * perCamera;
    row.snapshotWorkers = static_cast<double>(snapNs) / 1e9 * perCamera;
    row.rest = row.hub - row.streamClients - row.snapshotWorkers;
    row.compared = static_cast<double>(compared) / row.seconds / count;

    // Both sides must have done their whole job through the window.
    row.ok = true;
    for (int i = 0; i < count; ++i) {
        if (clipBytes(storage, kFirstCameraId + i) <= clipsBefore[i]) {
            std::fprintf(stderr, "%d cameras: camera %d's clips did not grow in the window\n", count, kFirstCameraId + i);
            row.ok = false;
        }
        if (!copies[i]->running() || copies[i]->written() <= copiesBefore[i]) {
            std::fprintf(stderr, "%d cameras: copy recorder %d stopped writing in the window\n", count, i);
            row.ok = false;
        }
    }
    return row;
}

std::vector<int> cameraCounts(const std::string& list) {
    std::vector<int> counts;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) counts.push_back(std::stoi(item));
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    if (!runInNetns(argc, argv)) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    double window = 30;
    std::vector<int> counts{1, 8, 32};
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--seconds") window = std::max(30.0, std::atof(argv[++i]));
        if (option == "--cameras") counts = cameraCounts(argv[++i]);
    }
    const int most = *std::max_element(counts.begin(), counts.end());
    // Every session plays the file from its start: it outlasts the largest count's start-up.
    const ServedFile served(static_cast<int>(window + kStartSeconds + 2 * kSettleSeconds + most));

    std::vector<Row> rows;
    bool failed = false;
    for (int count : counts) {
        rows.push_back(runRow(count, window, served));
        const Row& row = rows.back();
        failed = failed || !row.ok;
        if (!row.ok) {
            std::printf("%2d cameras: no figure (see above)\n", count);
            continue;
        }
        std::printf(
            "%2d cameras, %.0f s: hub %.2f %% of a core per camera (stream clients %.2f, snapshot workers %.2f, "
            "rest %.2f), ffmpeg copy %.2f; ratio %.2f  target <= %.2f  %s; pictures compared %.2f per camera per s\n",
            count, row.seconds, row.hub, row.streamClients, row.snapshotWorkers, row.rest, row.copy,
            row.copy > 0 ? row.hub / row.copy : 0, kTarget, row.copy > 0 && row.hub <= kTarget * row.copy ? "meets" : "misses",
            row.compared);
        std::fflush(stdout);
    }
    // The pictures compared per camera at the largest count against the smallest.
    const auto fewest = std::min_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.cameras < b.cameras; });
    const auto largest = std::max_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.cameras < b.cameras; });
    if (fewest != largest && fewest->ok && largest->ok && fewest->compared > 0) {
        const double share = largest->compared / fewest->compared;
        std::printf("pictures compared per camera, %d cameras against %d: %.2f  target >= %.2f  %s\n",
                    largest->cameras, fewest->cameras, share, kComparedTarget,
                    share >= kComparedTarget ? "meets" : "misses");
    }
    return failed ? 1 : 0;
}
