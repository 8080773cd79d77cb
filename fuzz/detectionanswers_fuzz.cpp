// What the detection code reads from outside: a camera's parameters text from the cloud,
// a classifier or detector answer, and the Lambda answer's headers. None may throw or read
// past its text; the settings keep their defaults rule, the best entry beats its start.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/detection/AIService.h"
#include "app/detection/FaceKeepLiveClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const AIService::Settings settings = AIService::Settings::fromParameters(text);
    if (text.empty() && !(settings.anySound() && settings.motionDetect)) std::abort();
    std::string label;
    double score = 0;
    bool person = false;
    if (AIService::bestEntry(text, 0.5, label, score, &person) && !(score > 0.5)) std::abort();
    if (!label.empty()) (void)AIService::soundGroup(label);
    (void)AIService::objectReportable(label, settings);
    const std::string log = FaceKeepLiveClient::logResult(text);
    if (log.size() > text.size()) std::abort();
    return 0;
}
