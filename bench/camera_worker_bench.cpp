// A snapshot worker's cycle on a 1080p JPEG (greyscale decode at the automatic scale, the
// comparison with the picture over 2 s older) beside OpenCV doing the same on the same
// bytes; and the CPU of 16 workers taking a picture every 100 ms on the real clock.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/base/Hub.h"
#include "app/camera/CameraList.h"
#include "app/camera/SnapshotWorker.h"
#include "bench/CameraFrame.h"
#include "bench/RatioReport.h"
#include "tests/support/FakeClock.h"

namespace {

const std::vector<unsigned char>& frame() { return benchframe::jpeg(); }

// Hands the worker the frame once per token and says when the cycle asked for the next.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    long tokens = 0;
    long served = 0;
    bool stop = false;

    CameraPort port(bool gated) {
        CameraPort port;
        port.getSnapshotData = [this, gated](int, const std::string&, const std::string&, const std::string&, bool,
                                             std::vector<char>** buffer, char** data, int* kind, int*, int*,
                                             uint64_t*) {
            if (gated) {
                std::unique_lock<std::mutex> lock(mutex);
                ++served;
                changed.notify_all();
                changed.wait(lock, [this] { return stop || tokens > 0; });
                if (stop) return 0;
                --tokens;
            }
            if (!*buffer) *buffer = new std::vector<char>(frame().begin(), frame().end());
            *data = (*buffer)->data();
            *kind = 0;
            return static_cast<int>((*buffer)->size());
        };
        port.lastSeenCamera = [](int) { return int64_t{0}; };
        port.cameraOnline = [](int, int64_t) {};
        port.cameraOffline = [](int, int64_t) {};
        port.newFrame = [](int, const char*, int, bool) {};
        return port;
    }
    void runOne() {
        std::unique_lock<std::mutex> lock(mutex);
        const long next = served + 1;
        ++tokens;
        changed.notify_all();
        changed.wait(lock, [&] { return served >= next; });
    }
    void finish() {
        std::lock_guard<std::mutex> guard(mutex);
        stop = true;
        changed.notify_all();
    }
};

std::shared_ptr<Camera> listedCamera(CameraList& list, int id) {
    Camera camera;
    camera.id = id;
    camera.eventMode = Camera::kEventModeImage;  // no subscription asked for
    camera.ip_address = "127.0.0." + std::to_string(id);
    list.addCamera(camera);
    for (const auto& c : list.getCameras())
        if (c->id == id) return c;
    return nullptr;
}

void BM_WorkerCycle1080p(benchmark::State& state) {
    FakeClock clock;  // the pauses pass at once; each is 100 ms on the clock
    Hub hub;
    CameraList list(hub);
    Gate gate;
    auto worker = std::make_unique<SnapshotWorker>(listedCamera(list, 1), list, gate.port(true), true);
    for (int i = 0; i < 25; ++i) gate.runOne();  // past 2 s of pictures: every cycle compares
    for (auto _ : state) gate.runOne();
    gate.finish();
    worker.reset();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkerCycle1080p)->MeasureProcessCPUTime()->UseRealTime();

void BM_OpenCvCycle1080p(benchmark::State& state) {
    const cv::Mat bytes(1, static_cast<int>(frame().size()), CV_8UC1, const_cast<unsigned char*>(frame().data()));
    cv::Mat older = cv::imdecode(bytes, cv::IMREAD_REDUCED_GRAYSCALE_2);
    for (auto _ : state) {
        cv::Mat newer = cv::imdecode(bytes, cv::IMREAD_REDUCED_GRAYSCALE_2);
        cv::Mat difference;
        cv::absdiff(older, newer, difference);
        cv::threshold(difference, difference, 60, 255, cv::THRESH_BINARY);
        benchmark::DoNotOptimize(static_cast<size_t>(cv::countNonZero(difference)) > newer.total() / 100);
        older = newer;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCvCycle1080p)->MeasureProcessCPUTime()->UseRealTime();

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// 16 cameras, a 1080p JPEG every 100 ms each, on the real clock: the share of one core used.
void BM_SixteenWorkersAt100ms(benchmark::State& state) {
    for (auto _ : state) {
        Hub hub;
        CameraList list(hub);
        Gate gate;
        std::vector<std::unique_ptr<SnapshotWorker>> workers;
        const double before = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int id = 1; id <= 16; ++id)
            workers.push_back(std::make_unique<SnapshotWorker>(listedCamera(list, id), list, gate.port(false), true));
        std::this_thread::sleep_for(std::chrono::seconds(5));
        workers.clear();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_percent_of_one_core"] = 100.0 * (cpuSeconds() - before) / wall;
    }
}
BENCHMARK(BM_SixteenWorkersAt100ms)->Iterations(1)->Repetitions(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    frame();
    return benchratio::runWithRatios(argc, argv,
                                     {{"snapshot worker cycle 1080p vs OpenCV decode+absdiff+threshold",
                                       "BM_WorkerCycle1080p/process_time/real_time",
                                       "BM_OpenCvCycle1080p/process_time/real_time", 1 / 1.2}});
}
