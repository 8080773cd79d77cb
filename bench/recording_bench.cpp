// The account's recording decision, checkCameraRecordingType, which the cloud clip cache
// asks for every packet it stores: for the hub camera and for another camera, with 1, 10
// and 100 storage plans and a 1.5 KB hub-camera settings text, on one and on eight
// threads. Beside it, one jsonFromString of the same settings text in the same run: the
// target is at most twice that parse per call (speed ratio at least 0.5), and eight threads
// together at least as many calls per second as one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/RatioReport.h"
#include "core/account/AccountData.h"
#include "core/account/CameraData.h"
#include "core/foundation/JsonText.h"

namespace {

constexpr uint32_t kHubCamera = 44;
constexpr uint32_t kOtherCamera = 45;

class BenchAccount final : public AccountData {};

BenchAccount& account() {
    static BenchAccount* instance = new BenchAccount;  // lives as long as the process
    return *instance;
}

// About 1.5 KB of settings as the cloud sends them, "recording_type" 1.
std::string settingsText() {
    MYJson::Value settings(MYJson::objectValue);
    settings["recording_type"] = 1;
    settings["is_live"] = 1;
    settings["has_audio"] = 1;
    settings["video_bandwidth"] = 0;
    MYJson::Value sizes(MYJson::arrayValue);
    for (const char* size : {"1920:1080", "1280:720", "640:360"}) sizes.append(size);
    settings["cameraVideoSizes"] = sizes;
    for (int i = 0; jsonToString(settings).size() < 1500; ++i)
        settings["setting_" + std::to_string(i)] = "value of setting number " + std::to_string(i);
    return jsonToString(settings);
}

const std::string& parameters() {
    static const std::string text = settingsText();
    return text;
}

// `plans` storage plans: one continuous plan of each camera, the rest of other ids.
void prepare(int64_t plans) {
    AccountData& a = account();
    a.updatePlanInfo(R"({"status":1,"list":[{"plan_id":"week_const_hd","plan_period":168}]})");
    MYJson::Value edit(MYJson::objectValue);
    edit["id"] = kHubCamera;
    edit["parameters"] = parameters();
    a.getCameraData()->setCameraData(jsonToString(edit));
    MYJson::Value reply(MYJson::objectValue);
    reply["status"] = 1;
    MYJson::Value list(MYJson::arrayValue);
    for (int64_t i = 0; i < plans; ++i) {
        MYJson::Value plan(MYJson::objectValue);
        plan["id"] = static_cast<int>(i + 1);
        plan["camera_id"] = i == 0 ? kHubCamera : i == 1 ? kOtherCamera : static_cast<uint32_t>(1000 + i);
        plan["plan"] = "week_const_hd";
        plan["active"] = 1;
        list.append(plan);
    }
    if (plans == 1) list[0]["camera_id"] = kHubCamera;
    reply["list"] = list;
    a.setStorageSpaceData(jsonToString(reply));
}

void setUp(const benchmark::State& state) { prepare(state.range(0)); }

void BM_RecordingTypeHubCamera(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(account().checkCameraRecordingType(kHubCamera));
    state.SetItemsProcessed(state.iterations());
}

void BM_RecordingTypeOtherCamera(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(account().checkCameraRecordingType(kOtherCamera));
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseSettingsText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(jsonFromString(parameters()));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ParseSettingsText)->Setup(setUp)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_RecordingTypeHubCamera)->Setup(setUp)->Arg(1)->Arg(10)->Arg(100)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_RecordingTypeOtherCamera)->Setup(setUp)->Arg(1)->Arg(10)->Arg(100)->Threads(1)->Threads(8)->UseRealTime();

int main(int argc, char** argv) {
    const std::string parse = "BM_ParseSettingsText/1/real_time/threads:1";
    std::vector<benchratio::Ratio> ratios;
    for (const char* camera : {"HubCamera", "OtherCamera"})
        for (const char* plans : {"1", "10", "100"}) {
            const std::string run = std::string("BM_RecordingType") + camera + "/" + plans + "/real_time/threads:";
            const std::string what = std::string(camera) + ", " + plans + " plans";
            // Calls a second, all threads together.
            ratios.push_back({"one call / settings parse, " + what, "", "", 0.5, false,
                              benchratio::counterRatio(run + "1", parse, "items_per_second")});
            ratios.push_back({"8 threads / 1 thread, " + what, "", "", 1.0, false,
                              benchratio::counterRatio(run + "8", run + "1", "items_per_second")});
        }
    return benchratio::runWithRatios(argc, argv, ratios);
}
