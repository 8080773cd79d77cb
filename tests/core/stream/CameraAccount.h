#pragma once

// A camera's account data for the recorder tests: its storage plan, a schedule, and its
// record among the hub's cameras, in the account singleton. Plans cannot be taken away
// again, so each test uses camera ids of its own; schedules and records are removed.

#include <cstdint>
#include <string>

#include "core/account/AccountData.h"
#include "core/account/HubData.h"
#include "core/foundation/JsonText.h"

namespace streamtest {

class CameraAccount {
public:
    explicit CameraAccount(uint32_t camera) : m_camera(camera) {}
    ~CameraAccount() {
        AccountData::getInstance()->removeScheduleData(scheduleId());
        AccountData::getInstance()->removeCameraData(m_camera);
    }
    CameraAccount(const CameraAccount&) = delete;
    CameraAccount& operator=(const CameraAccount&) = delete;

    void plan() {
        MYJson::Value record(MYJson::objectValue);
        record["id"] = static_cast<int32_t>(m_camera + 5000);
        record["camera_id"] = m_camera;
        AccountData::getInstance()->updateStorageSpaceData(record);
    }
    // The camera's one schedule: every minute of every day, or never.
    void schedule(bool covering) {
        MYJson::Value record(MYJson::objectValue);
        record["id"] = scheduleId();
        record["camera_id"] = m_camera;
        record["from"] = "0000";
        record["to"] = "2359";
        record["schedule_mask"] = covering ? 127 : 0;
        AccountData::getInstance()->updateScheduleData(record);
    }
    // The camera's record as one of the hub's cameras; `parameters` is its settings text.
    void record(const std::string& ip, int rtspPort, const std::string& parameters, const std::string& user = "u",
                const std::string& password = "p") {
        AccountData* account = AccountData::getInstance();
        MYJson::Value camera(MYJson::objectValue);
        camera["id"] = m_camera;
        camera["type"] = 2;
        camera["hub_id"] = account->getHubData()->getHubInfo2().iHubId;
        camera["username"] = user;
        camera["password"] = password;
        camera["ip_address"] = ip;
        camera["rtsp_port"] = rtspPort;
        camera["parameters"] = parameters;
        account->updateCameraData(camera);
    }

private:
    int32_t scheduleId() const { return static_cast<int32_t>(m_camera) + 800000; }
    uint32_t m_camera;
};

}  // namespace streamtest
