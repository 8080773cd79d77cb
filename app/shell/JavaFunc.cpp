#include "app/shell/JavaFunc.h"

#include <cstdlib>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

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
    reports.append(report);
    AccountData::cloudLink()->sendFrame(FRAME_CMD_ANALYTICS_REPORT, FRAME_CMD_REQ, jsonToString(reports),
                                        FRAME_ENCRYPT_AES, FRAME_DEST_SERVER, true);
}

std::string JavaFunc::Java_infer(void* jpeg, unsigned long length) {
    MYJson::Value list(MYJson::arrayValue);
    TensorFlowEngine* detector = Velqon::getInstance()->getObjectDetector();
    if (!detector) {
        log("Java_infer: no object detector");
        return jsonToCompactText(list);
    }

    unsigned char* raw = nullptr;
    unsigned long size = 0;
    int width = 0, height = 0;
    // Scale -1: reduced by the picture's height.
    if (!JPGDecode(static_cast<const unsigned char*>(jpeg), length, &raw, &size, &width, &height, false, -1, 1))
        return jsonToCompactText(list);
    std::unique_ptr<unsigned char, FreeDeleter> pixels(raw);

    cv::Mat rgb;
    if (size == static_cast<unsigned long>(width) * height * 3) {
        rgb = cv::Mat(height, width, CV_8UC3, pixels.get());
    } else {
        // A greyscale JPEG decodes to one byte a pixel; read as three it would run past the end.
        cv::cvtColor(cv::Mat(height, width, CV_8UC1, pixels.get()), rgb, cv::COLOR_GRAY2RGB);
    }

    for (const DetectionResult& r : detector->infer(rgb)) {
        MYJson::Value item(MYJson::objectValue);
        item["label"] = r.label;
        item["score"] = r.score;
        item["x0"] = r.x0;
        item["y0"] = r.y0;
        item["x1"] = r.x1;
        item["y1"] = r.y1;
        list.append(item);
    }
    return jsonToCompactText(list);
}
