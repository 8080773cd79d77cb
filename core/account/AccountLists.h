#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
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
// sale. Each kind has its own lock, held for one change or one copy, so any thread may
// call; records come in as JSON values of any shape and are read leniently.
class AccountLists {
public:
    AccountLists() = default;
    AccountLists(const AccountLists&) = delete;
    AccountLists& operator=(const AccountLists&) = delete;

    // ---- The account's cameras ----
    // Two lists under one lock, m_lockCameraInfo: the hub's cameras (those the cloud
    // attaches to this hub: "hub_id" equal to the hub record's id and "type" 2) and the
    // account's other cameras. Searched from the front; readers get copies. Ids are unique
    // only as far as the cloud keeps them: a list answer with one id twice keeps both, and
    // the updates, removals and lookups act on the first.

    using CameraList = std::vector<strTag_Camera_Info>;
    // A hub-controller stop of one camera's stream clients, called while the camera lock
    // is held: it must not call back into these lists.
    using CameraStop = std::function<void(uint32_t cameraId)>;

    // Whether the camera object is one of the hub's cameras, for the hub id `hubId`.
    static bool isHubCamera(const MYJson::Value& camera, int32_t hubId);
    // A list record read from a camera object: the cloud's members ("mac_address" only
    // when `withMac`); the five switches stay off, they belong to the hub's own camera.
    static strTag_Camera_Info cameraFromJson(const MYJson::Value& camera, bool withMac);
    // Whether a hub camera's stream clients must be restarted for `replacement`: its login,
    // address, RTSP port or the "videoAddress" of its settings differ from `kept`'s.
    static bool streamSourceChanged(const strTag_Camera_Info& kept, const strTag_Camera_Info& replacement);

    // Replaces both lists with the cameras of the array `list`, in its order, each
    // classified with `hubId`. A `list` that is not an array changes nothing.
    void setCameraList(const MYJson::Value& list, int32_t hubId);
    // Adds the camera object (without its "mac_address") to the end of the list its
    // classification selects, or replaces in place the first record of that list with its
    // id; the other list is not searched. A replaced hub camera whose stream source changed
    // (streamSourceChanged) is stopped through `stopClients`, under the lock.
    void updateCamera(const MYJson::Value& camera, int32_t hubId, const CameraStop& stopClients);
    // Removes the first record with that id from the other cameras, then from the hub's
    // cameras; a removed hub camera is stopped through `stopClients`, under the lock. True
    // when a record was removed.
    bool removeCamera(uint32_t cameraId, const CameraStop& stopClients);
    // Copies of the lists, in list order.
    CameraList getCameraList();
    CameraList getOtherCameraList();
    // A copy of the first hub camera with that id; the default record (iCameraId 0) when
    // the hub's list has none. The other cameras are not searched.
    strTag_Camera_Info getCameraInfoByID(uint32_t cameraId);
    // Whether a hub camera's settings text holds a "cameraIP" text equal to `ip`; records
    // whose settings do not parse are passed over.
    bool checkCameraByIP(const std::string& ip);
    // Whether the calling thread holds the camera lock now (tests: stops under the lock).
    bool holdsCameraLock() const;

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
    // through cameraFromJson).
    static strTag_Schedule_Info scheduleFromJson(const MYJson::Value& record);
    static strTag_Storage_Space storageSpaceFromJson(const MYJson::Value& record);

private:
    class CameraHold;

    LinuxLock m_lockCameraInfo;  // both camera lists
    CameraList m_listCameraInfo;
    CameraList m_listOtherCameraInfo;
    std::atomic<std::thread::id> m_cameraLockHolder{};
    LinuxLock m_lockSchedules;
    std::vector<strTag_Schedule_Info> m_schedules;
    LinuxLock m_lockStorageSpaces;
    std::vector<strTag_Storage_Space> m_storageSpaces;
    LinuxLock m_lockPlanInfos;
    std::vector<strTag_Plan_Info> m_planInfos;
};
