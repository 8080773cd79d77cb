#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/account/BindedPlan.h"
#include "core/account/CameraInfo.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/LinuxLock.h"

// ---- Schedules ----

// One weekly recording schedule of a camera: a daily window from strFrom to strTo ("HHMM",
// hour in the first two characters, minute in the next two) on the weekdays of
// usScheduleMask (bit 0 Monday ... bit 6 Sunday; bits 7-15 ignored). A plain value.
struct strTag_Schedule_Info {
    int32_t iScheduleId = 0;  // "id": the key of the list
    int32_t iAccountId = 0;
    uint32_t uCameraId = 0;
    std::string strName;
    std::string strFrom;
    std::string strTo;
    uint16_t usScheduleMask = 0;  // the low 16 bits of "schedule_mask"
};

// ---- Storage plans ----

// The storage plan of one camera. In a lookup result iBillingId -1 means the camera has no
// plan (read nothing else then) and 0 a plan made from the bound plan. bIsConst,
// strPrefix and iPlanPeriod are derived when the plan is stored. A plain value.
struct strTag_Storage_Space {
    int32_t iBillingId = 0;  // "id"
    int32_t iAccountId = 0;
    uint32_t uCameraId = 0;
    std::string strPlan;  // also the id of its pay plan
    std::string strBillingStarted;
    std::string strBillingExpired;
    std::string strProductId;  // "product_id" with a group, else "subscription_id"
    std::string strGroupId;
    int32_t iActive = 0;
    bool bIsConst = false;    // strPlan holds "_const": continuous recording
    std::string strPrefix;    // object-name prefix of its clips: "4h/" or "<days>d/"; "" without a pay plan
    int32_t iPlanPeriod = 0;  // hours its clips are kept; 0 without a pay plan
};

// ---- Pay plans ----

// One pay plan of the cloud's catalogue. An empty strPlanId in a lookup result means no
// plan matched. A plain value.
struct strTag_Plan_Info {
    std::string strPlanName;
    std::string strPlanId;
    std::string strBillingCircle;
    int32_t iPlanPeriod = 0;  // hours
    float fPrice = 0;
    float fAmount = 0;
    std::string strCurrency;
};

// What the storage plans and the catalogue need of the session around the lists. The
// account session implements it; its calls come from any thread that stores or looks up
// a plan, possibly under the storage plans' lock (so none may call back into the lists).
class AccountListsHost {
public:
    virtual ~AccountListsHost() = default;
    // Hands one pay-plan request (0x87) to the cloud link; its fate is not looked at.
    virtual void requestPlanInfo() = 0;
    // iCameraId of the hub camera's record (0 until the cloud gives one).
    virtual uint32_t hubCameraId() = 0;
    // Whether the hub camera keeps its recordings under end-to-end encrypted storage.
    virtual bool hubCameraE2eeStorage() = 0;
    // Sets the hub camera's Google Drive flag.
    virtual void setHubCameraGoogleDrive(bool value) = 0;
    // A copy of the account's bound plan.
    virtual strTag_Binded_Plan bindedPlan() = 0;
    // The signed-in account's id.
    virtual int32_t accountId() = 0;
};

// The account's lists: its cameras, their schedules, their storage plans and the cloud's
// catalogue of pay plans. Each list has its own lock, so any thread may call; lookups
// answer with copies. Records come in as JSON values of any shape and are read leniently.
// Lock order: m_lockStorageSpace before m_lockPlanInfo, and before what the host takes
// (cc_global_mutex, the cloud link's locks); m_lockPlanInfo is never held while the host
// is called.
class AccountLists {
public:
    // `host`: the session the storage plans and the catalogue ask (borrowed, it outlives
    // the lists); without one no request is sent, the hub camera is camera 0 and has no
    // end-to-end encrypted storage.
    explicit AccountLists(AccountListsHost* host = nullptr) : m_pHost(host) {}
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

    // ---- Schedules (under m_lockSchedule, held for each whole operation) ----

    // Adds the schedule of a single update, or overwrites the first with the same "id" in
    // place; "cameraId" stands in for a "camera_id" of 0.
    void updateSchedule(const MYJson::Value& record);
    // Removes the first schedule with that id; an unknown id changes nothing.
    void removeSchedule(int32_t scheduleId);
    // Replaces the whole list from a list reply's text, but only when it has "data",
    // its "status" is 1 and its "data" is an array (tested in that order); otherwise the
    // list stays. Elements are read without the "cameraId" fallback, duplicates kept.
    void setScheduleList(const std::string& text);
    // A copy of the first schedule with that id; iScheduleId -1 and empty texts when none.
    strTag_Schedule_Info getSchedule(int32_t scheduleId);
    std::vector<strTag_Schedule_Info> getSchedules();
    // Whether the camera is inside its recording time at weekday `weekDay` (0 Monday ... 6
    // Sunday) and minute `minuteOfDay` of the local day: true without any schedule of the
    // camera, else whether one of its schedules holds then (inScheduleWindow).
    bool isInSchedule(uint32_t cameraId, int weekDay, int minuteOfDay);
    // Whether `schedule` holds on weekday `weekDay` (0 Monday ... 6 Sunday) at minute
    // `minuteOfDay` (hour * 60 + minute): its day bit is set and from <= now <= to, both
    // bounds inclusive, no wrap over midnight. "from" and "to" are read as atoi reads
    // their first two characters (hour) and the next two (minute); missing ones read 0.
    static bool inScheduleWindow(const strTag_Schedule_Info& schedule, int weekDay, int minuteOfDay);

    // ---- Storage plans (under m_lockStorageSpace) ----

    // Adds the plan of a "billing edit", or overwrites the first with the same "id" in
    // place. Reading it (pay-plan lookup, the hub camera's Google Drive flag) happens
    // before the lock is taken.
    void updateStorageSpace(const MYJson::Value& record);
    // Replaces the whole list from a list reply's text ("list", an array of plans; the
    // status is the caller's test). A text that does not parse, or whose "list" is missing
    // or not an array, empties the list. Held under the lock throughout.
    void setStorageSpaceList(const std::string& text);
    // A copy of the camera's first plan. Without one, for the hub camera under end-to-end
    // encrypted storage, a plan made from the bound plan's window at the process clock's
    // second (iBillingId 0, iActive 1); otherwise iBillingId -1.
    strTag_Storage_Space getStorageSpaceByCameraId(uint32_t cameraId);
    // Whether the list holds a plan of that camera (no bound-plan record).
    bool hasStorageSpaceOfCamera(uint32_t cameraId);
    // A copy of the first plan with that id; iBillingId -1 when none.
    strTag_Storage_Space getStorageSpaceById(int32_t billingId);
    // A copy of the whole list, in list order.
    std::vector<strTag_Storage_Space> getStorageSpaces();
    // A copy of the camera's LAST plan in list order (the recording decision counts the
    // last); iBillingId -1 when none. No bound-plan record; only the walk is locked.
    strTag_Storage_Space getLastStorageSpaceByCameraId(uint32_t cameraId);
    // What the recording decision reads of that last plan, without a copy of the record or
    // the list's lock: stream threads ask for every packet, many cameras at once.
    struct StoragePlanFlags {
        int32_t iBillingId = -1;  // -1: the camera has no plan
        bool bIsConst = false;
    };
    StoragePlanFlags getLastStoragePlanFlags(uint32_t cameraId);

    // ---- Pay plans (under m_lockPlanInfo, taken after m_lockStorageSpace) ----

    // Replaces the catalogue from a pay-plan reply's text when its "status" is 1 and its
    // "list" a non-empty array; otherwise keeps it and, while it is empty, asks for it.
    void updatePlanInfo(const std::string& text);
    // A copy of the first pay plan whose id is exactly `planId`; a default record (empty
    // strPlanId) when none. Asks for the catalogue while it is empty.
    strTag_Plan_Info getPlanInfoById(const std::string& planId);
    // A copy of the catalogue.
    std::vector<strTag_Plan_Info> getPlanInfos();
    // Replaces the catalogue whole (the login reply's "planList"); asks for nothing.
    void setPlanInfos(std::vector<strTag_Plan_Info> plans);
    // While the catalogue is empty the pay-plan request goes out at most once per this
    // many seconds of the process clock, however many lookups and empty replies there are.
    static constexpr int64_t kPlanRequestSpacing = 15;

    // One record from a cloud JSON object (members as the cloud names them; cameras
    // through cameraFromJson). A value that is not an object gives the default.
    static strTag_Schedule_Info scheduleFromJson(const MYJson::Value& record);
    static strTag_Plan_Info planInfoFromJson(const MYJson::Value& record);
    // The plan's own members, then its derived ones (which may ask for the catalogue).
    strTag_Storage_Space storageSpaceFromJson(const MYJson::Value& record);
    // The continuous flag, pay plan period and prefix of a plan named `plan` (strPlan).
    void derivePlanFields(strTag_Storage_Space& space);

private:
    class CameraHold;

    LinuxLock m_lockCameraInfo;  // both camera lists
    CameraList m_listCameraInfo;
    CameraList m_listOtherCameraInfo;
    std::atomic<std::thread::id> m_cameraLockHolder{};
    // Schedules.
    LinuxLock m_lockSchedule;
    std::list<strTag_Schedule_Info> m_listSchedule;
    // Storage plans.
    void setHubCameraGoogleDrive(const strTag_Storage_Space& space);
    LinuxLock m_lockStorageSpace;
    std::vector<strTag_Storage_Space> m_vecStorageSpace;
    // Each camera's last plan's flags, made again whenever the list changes (under
    // m_lockStorageSpace, then this lock) with a version no table of any list had before.
    // A reader keeps the table it last read (per thread) while the version stands, so the
    // stream threads share no lock or counter they would all write.
    using PlanFlagTable = std::unordered_map<uint32_t, StoragePlanFlags>;
    void rebuildPlanFlagsLocked();
    std::shared_mutex m_lockPlanFlags;
    std::shared_ptr<const PlanFlagTable> m_lastPlanFlags = std::make_shared<const PlanFlagTable>();
    std::atomic<uint64_t> m_planFlagsVersion{0};
    // Pay plans, and when the request last went out while the catalogue was empty.
    void requestPlanInfoIfEmpty();
    LinuxLock m_lockPlanInfo;
    std::vector<strTag_Plan_Info> m_vecPlanInfo;
    bool m_bPlanInfoRequested = false;
    int64_t m_lastPlanInfoRequest = 0;

    AccountListsHost* m_pHost;
};
