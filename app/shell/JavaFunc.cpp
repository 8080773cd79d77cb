/*
 * Carries calls from the core to the application's sound and object engines, the cloud link and
 * the JPEG codec, turning results into JSON text or JPEG bytes. Detection and resizing share one
 * decoding step, so both work on the same reduced RGB pixels. The engines are fetched from Velqon
 * on each call, and a missing one gives an empty array rather than an error.
 */
#include "app/shell/JavaFunc.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/base/JSONArray.h"
#include "app/base/JSONObject.h"
#include "app/detection/TensorFlowAudioEngine.h"
#include "app/detection/TensorFlowEngine.h"
#include "app/shell/Velqon.h"
#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JpegUtils.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"
#include "core/foundation/UserDefault.h"

namespace {

// The codec's buffers are released with free, so the default delete of unique_ptr would not match
// them.
struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

// A JPEG decoded to red, green, blue rows with the reduction by height. `rgb` may share the
// decoder's buffer, which `decoded` then holds.
struct RgbPicture {
    // Declared before `rgb` so that it is destroyed after it: a matrix laid over this buffer
    // neither owns nor frees it.
    std::unique_ptr<unsigned char, FreeDeleter> decoded;
    cv::Mat rgb;
};

// On false, `picture` is left untouched and must not be read.
bool decodeRgb(const void* jpeg, size_t length, RgbPicture& picture) {
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    int width = 0, height = 0;
    // Scale -1: reduced by the picture's height.
    if (!JPGDecode(static_cast<const unsigned char*>(jpeg), length, &raw, &size, &width, &height, false, -1, 1))
        return false;
    // Ownership is taken before the OpenCV calls, so the buffer is freed even if one of them
    // throws.
    picture.decoded.reset(raw);
    // The byte count tells the two layouts apart: 640 x 480 gives 921,600 bytes in colour and
    // 307,200 in greyscale.
    if (size == static_cast<unsigned long>(width) * height * 3) {
        picture.rgb = cv::Mat(height, width, CV_8UC3, raw);
    } else {
        // A greyscale JPEG decodes to one byte a pixel; read as three it would run past the end.
        cv::cvtColor(cv::Mat(height, width, CV_8UC1, raw), picture.rgb, cv::COLOR_GRAY2RGB);
    }
    return true;
}

}  // namespace

void JavaFunc::Java_google_analytics(int event) {
    UserDefault* store = UserDefault::getInstance();
    MYJson::Value info(MYJson::objectValue);
    info["src_id"] = store->getIntegerForKey("SRC");
    info["user_id"] = store->getIntegerForKey("UserId");
    info["event_id"] = event;
    info["hub_uuid"] = store->getStringForKey("uuid");
    MYJson::Value report(MYJson::objectValue);
    report["camera_id"] = 0;
    report["camera_activity"] = "analytics";
    report["info"] = info;
    MYJson::Value reports(MYJson::arrayValue);
    // The report travels inside an array even though there is just one.
    reports.append(report);
    AccountData::cloudLink()->sendFrame(FRAME_CMD_ANALYTICS_REPORT, FRAME_CMD_REQ, jsonToString(reports),
                                        FRAME_ENCRYPT_AES, FRAME_DEST_SERVER, true);
}

std::string JavaFunc::Java_detect(float* samples, size_t count) {
    TensorFlowAudioEngine* classifier = Velqon::getInstance()->getSoundDetector();
    if (!classifier) {
        log("Java_detect: no sound classifier");
        return soundResultsJson({});
    }
    return soundResultsJson(classifier->infer(samples, count));
}

std::string JavaFunc::soundResultsJson(const std::vector<SoundResult>& results) {
    constexpr size_t kMostResults = 3;
    JSONArray list;
    // Nothing is sorted here: the best three come out only because the classifier's list is taken
    // in its own order, best first.
    for (size_t i = 0; i < results.size() && i < kMostResults; ++i) {
        JSONObject item;
        item.put("label", String(results[i].label));
        item.put("score", results[i].score);
        item.put("index", static_cast<int>(i));
        list.put(item);
    }
    return jsonToString(list.value());
}

std::string JavaFunc::Java_infer(void* jpeg, unsigned long length) {
    // Made before the checks so that each early return still yields a valid empty array.
    MYJson::Value list(MYJson::arrayValue);
    TensorFlowEngine* detector = Velqon::getInstance()->getObjectDetector();
    if (!detector) {
        log("Java_infer: no object detector");
        return jsonToString(list);
    }
    RgbPicture picture;
    if (!decodeRgb(jpeg, length, picture)) return jsonToString(list);

    // The boxes refer to the reduced picture: a 1080-row JPEG is decoded to 540 rows, so a y0 of
    // 270 lies at row 540 of the original.
    for (const DetectionResult& r : detector->infer(picture.rgb)) {
        MYJson::Value item(MYJson::objectValue);
        item["label"] = r.label;
        item["score"] = r.score;
        item["x0"] = r.x0;
        item["y0"] = r.y0;
        item["x1"] = r.x1;
        item["y1"] = r.y1;
        list.append(item);
    }
    return jsonToString(list);
}

void JavaFunc::resizedSize(int decodedWidth, int decodedHeight, int& width, int& height) {
    // A 1280 x 720 picture asked for at width 640 and height 0 gets 720 x 640 / 1280 = 360. The
    // division needs a decoded width above zero.
    if (height == 0 && decodedWidth > 0)
        height = static_cast<int>(std::lround(static_cast<double>(decodedHeight) * width / decodedWidth));
    // Never enlarged: this overrides the height asked too.
    if (decodedWidth < width) {
        // A 320 x 240 picture asked for at 640 x 0 first gets height 480, then falls back to 320 x
        // 240 here. At equal widths the requested height stands.
        width = decodedWidth;
        height = decodedHeight;
    }
}

std::string JavaFunc::Java_resizeJpegImage(const void* jpeg, size_t length, int width, int height) {
    RgbPicture picture;
    if (!decodeRgb(jpeg, length, picture)) return {};
    resizedSize(picture.rgb.cols, picture.rgb.rows, width, height);
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    // A kept ratio can also end here: 1000 x 2 at width 100 gives a height of 0.2, rounded to 0.
    if (width <= 0 || height <= 0) {
        // Refused with the encoder's own log line.
        imageDataToJPGResize(picture.rgb.ptr<unsigned char>(), picture.rgb.cols, picture.rgb.rows, false, width,
                             height, &raw, &size);
        return {};
    }
    // OpenCV's area resampling, as the encoder's own box filter costs a third more.
    cv::Mat scaled;
    if (width != picture.rgb.cols || height != picture.rgb.rows)
        cv::resize(picture.rgb, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    else
        scaled = picture.rgb;
    // The encoder receives a pointer and a size but no row stride, so the rows must lie back to
    // back.
    if (!scaled.isContinuous()) scaled = scaled.clone();
    if (!imageDataToJPG(scaled.ptr<unsigned char>(), scaled.cols, scaled.rows, false, &raw, &size)) return {};
    // Frees the encoder's buffer on return, after the string has copied its bytes.
    std::unique_ptr<unsigned char, FreeDeleter> encoded(raw);
    return std::string(reinterpret_cast<const char*>(raw), size);
}
