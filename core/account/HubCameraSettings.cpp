/*
 * Turns a camera record's settings text into calls on the virtual setters, in a fixed order:
 * audio, detection sensitivities, video, flip and AI threshold. Video takes one of two paths,
 * chosen by "video_bandwidth". In both, the size is selected before the frame rate and bit rate.
 */
#include "core/account/HubCameraSettings.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"

namespace {

constexpr int kAutomaticMaxHeight = 720;

}  // namespace

int HubCameraSettings::sizeNumber(const std::string& text) {
    int value = 0;
    // from_chars skips no leading spaces and stops at the first non-digit, so "720p" gives 720,
    // while " 720" or a number too large for int gives 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? value : 0;
}

void HubCameraSettings::applyParameters(const std::string& parameters) {
    keepParameters(parameters);
    using namespace JsonRead;
    const MYJson::Value settings = jsonFromString(parameters);
    if (readInt(settings, "is_live") == 1) {
        if (readInt(settings, "has_audio") == 1)
            turnOnCameraAudio();
        else
            turnOffCameraAudio();
    }
    setAudioDetectionSensitivity(readInt(settings, "sound_sensitivity"));
    setVideoDetectionSensitivity(readInt(settings, "motion_sensitivity"));
    if (readInt(settings, "video_bandwidth") == 0) {
        // Automatic: the first of the camera's sizes no taller than 720 lines.
        const MYJson::Value& sizes = member(settings, "cameraVideoSizes");
        if (sizes.isArray()) {
            for (MYJson::ArrayIndex i = 0; i < sizes.size(); ++i) {
                const std::string size = readString(index(sizes, i));
                const std::vector<std::string> parts = KZBUtils::split(size, ":");
                // With "1920:1080", "1280:720" and "640:360" the first is skipped at 1080 and
                // "1280:720" is taken. If no entry fits, the size in force stays.
                if (parts.size() != 2 || sizeNumber(parts[1]) > kAutomaticMaxHeight) continue;
                selectResolution(size, 0);
                break;
            }
        }
        selectFrameRate(10);
        // A level other than 0, 1 or 2 leaves the bit rate as it was.
        switch (readInt(settings, "video_level")) {
            case 0: selectBitRate(128); break;
            case 1: selectBitRate(384); break;
            case 2: selectBitRate(1024); break;
            default: break;
        }
    } else {
        const std::string size = readString(settings, "video_size");
        if (hasMember(settings, "video_size")) selectResolution(size, readInt(settings, "video_quality"));
        if (hasMember(settings, "video_bitrate")) {
            // "video_bitrate" is an index into the rates for this size, not a rate. With four
            // rates, 2 picks the third, while -1 or 4 falls back to the first; an empty list
            // selects nothing.
            const std::vector<int32_t> ladder = KZBUtils::getBitRateInt(size);
            const int i = readInt(settings, "video_bitrate");
            if (!ladder.empty())
                selectBitRate(i >= 0 && static_cast<size_t>(i) < ladder.size() ? ladder[static_cast<size_t>(i)]
                                                                              : ladder.front());
        }
        if (hasMember(settings, "video_framerate")) selectFrameRate(readInt(settings, "video_framerate"));
    }
    if (hasMember(settings, "IsOvertrunCamera")) setVFlip(readBool(settings, "IsOvertrunCamera"));
    if (hasMember(settings, "ai_threshold")) setAIThreshold(readInt(settings, "ai_threshold"));
}
