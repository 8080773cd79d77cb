#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/account/CameraInfo.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/LinuxLock.h"

// One schedule of a camera: recording or arming between two times on the masked days.
struct strTag_Schedule_Info {
    int32_t iAccountId = 0;
    int32_t iId = 0;
    uint32_t uCameraId = 0;
    std::string strFrom;
    std::string strTo;
    std::string strName;
    int32_t iScheduleMask = 0;
};

// The storage plan of one camera. iId is -1 in the record given for a camera without one.
struct strTag_Storage_Space {
    int32_t iId = -1;
    int32_t iAccountId = 0;
    uint32_t uCameraId = 0;
    int32_t iActive = 0;
    std::string strPlan;
    std::string strBillingStarted;
    std::string strBillingExpired;
    int32_t iGroupId = 0;
    std::string strProductId;
    std::string strSubscriptionId;
};

// One plan the account may buy.
struct strTag_Plan_Info {
    std::string strPlanId;
    std::string strPlanName;
    std::string strBillingCircle;
    int32_t iPlanPeriod = 0;
    float fPrice = 0;
    float fAmount = 0;
    std::string strCurrency;
};

// The account's lists: its cameras, their schedules, their storage plans and the plans on
// sale. Each list has its own lock, held for one change or one copy, so any thread may
// call; records come in as JSON values of any shape and are read leniently.
class AccountLists {
public:
    AccountLists() = default;
    AccountLists(const AccountLists&) = delete;
    AccountLists& operator=(const AccountLists&) = delete;

    // Adds the camera, or replaces the one with the same "id".
    void updateCamera(const MYJson::Value& record);
    // Removes the camera with that id; false when there is none.
    bool removeCamera(uint32_t cameraId);
    std::vector<strTag_Camera_Info> getCameras();

    // Adds the schedule, or replaces the one with the same "id".
    void updateSchedule(const MYJson::Value& record);
    // Removes the schedule with that id; an unknown id changes nothing.
    void removeSchedule(int32_t scheduleId);
    std::vector<strTag_Schedule_Info> getSchedules();
    // Whether the camera is inside its recording time at `weekday` (0 Monday ... 6 Sunday)
    // and `minuteOfDay`: true when it has no schedule at all or one of its schedules has
    // that day's bit and a "from"-"to" window (HHMM, both bounds inclusive, no wrap over
    // midnight) holding the minute.
    bool isInSchedule(uint32_t cameraId, int weekday, int minuteOfDay);

    // Adds the storage plan, or replaces the one with the same "id"; gives the record kept.
    strTag_Storage_Space updateStorageSpace(const MYJson::Value& record);
    // A copy of the camera's storage plan; iId -1 when it has none.
    strTag_Storage_Space getStorageSpaceByCameraId(uint32_t cameraId);
    std::vector<strTag_Storage_Space> getStorageSpaces();

    // The plans on sale; the sign-in reply replaces them whole.
    std::vector<strTag_Plan_Info> getPlanInfos();
    void setPlanInfos(std::vector<strTag_Plan_Info> plans);

    // One record from a cloud JSON object (members as the cloud names them; cameras
    // through CameraRecord::fromJson).
    static strTag_Schedule_Info scheduleFromJson(const MYJson::Value& record);
    static strTag_Storage_Space storageSpaceFromJson(const MYJson::Value& record);

private:
    LinuxLock m_lockCameras;
    std::vector<strTag_Camera_Info> m_cameras;
    LinuxLock m_lockSchedules;
    std::vector<strTag_Schedule_Info> m_schedules;
    LinuxLock m_lockStorageSpaces;
    std::vector<strTag_Storage_Space> m_storageSpaces;
    LinuxLock m_lockPlanInfos;
    std::vector<strTag_Plan_Info> m_planInfos;
};
