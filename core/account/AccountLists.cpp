#include "core/account/AccountLists.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/account/CameraRecord.h"
#include "core/account/GlobalLock.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/ScopedLock.h"

namespace {

// Replaces the element with the same id as `record`, or appends it.
template <typename T, typename Id>
void upsert(std::vector<T>& list, T record, Id T::*id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& kept) { return kept.*id == record.*id; });
    if (it == list.end())
        list.push_back(std::move(record));
    else
        *it = std::move(record);
}

}  // namespace

strTag_Schedule_Info AccountLists::scheduleFromJson(const MYJson::Value& record) {
    using namespace JsonRead;
    strTag_Schedule_Info schedule;
    schedule.iAccountId = readInt(record, "account_id");
    schedule.iId = readInt(record, "id");
    schedule.uCameraId = readUInt(record, "camera_id");
    schedule.strFrom = readString(record, "from");
    schedule.strTo = readString(record, "to");
    schedule.strName = readString(record, "name");
    schedule.iScheduleMask = readInt(record, "schedule_mask");
    return schedule;
}

strTag_Storage_Space AccountLists::storageSpaceFromJson(const MYJson::Value& record) {
    using namespace JsonRead;
    strTag_Storage_Space space;
    space.iId = readInt(record, "id");
    space.iAccountId = readInt(record, "account_id");
    space.uCameraId = readUInt(record, "camera_id");
    space.iActive = readInt(record, "active");
    space.strPlan = readString(record, "plan");
    space.strBillingStarted = readString(record, "billing_started");
    space.strBillingExpired = readString(record, "billing_expired");
    space.iGroupId = readInt(record, "group_id");
    space.strProductId = readString(record, "product_id");
    space.strSubscriptionId = readString(record, "subscription_id");
    return space;
}

// The camera lock, with the holding thread noted for holdsCameraLock.
class AccountLists::CameraHold {
public:
    explicit CameraHold(AccountLists& lists) : m_hold(&lists.m_lockCameraInfo), m_lists(lists) {
        m_lists.m_cameraLockHolder.store(std::this_thread::get_id());
    }
    ~CameraHold() { m_lists.m_cameraLockHolder.store(std::thread::id()); }
    CameraHold(const CameraHold&) = delete;
    CameraHold& operator=(const CameraHold&) = delete;

private:
    ScopedLock m_hold;
    AccountLists& m_lists;
};

bool AccountLists::isHubCamera(const MYJson::Value& camera, int32_t hubId) {
    return JsonRead::readInt(camera, "hub_id") == hubId && JsonRead::readInt(camera, "type") == 2;
}

strTag_Camera_Info AccountLists::cameraFromJson(const MYJson::Value& camera, bool withMac) {
    strTag_Camera_Info record = CameraRecord::fromJson(camera);
    record.bIsLive = false;
    if (!withMac) record.strMacAddress.clear();
    return record;
}

bool AccountLists::streamSourceChanged(const strTag_Camera_Info& kept, const strTag_Camera_Info& replacement) {
    if (kept.strUserName != replacement.strUserName || kept.strPassword != replacement.strPassword ||
        kept.strIpAddress != replacement.strIpAddress || kept.iRtspPort != replacement.iRtspPort)
        return true;
    // Compared as JSON values: a settings text that does not parse has no address.
    const MYJson::Value keptSettings = jsonFromString(kept.strParameters);
    const MYJson::Value newSettings = jsonFromString(replacement.strParameters);
    return JsonRead::member(keptSettings, "videoAddress") != JsonRead::member(newSettings, "videoAddress");
}

void AccountLists::setCameraList(const MYJson::Value& list, int32_t hubId) {
    if (!list.isArray()) return;
    CameraList hubCameras;
    CameraList otherCameras;
    for (const MYJson::Value& camera : list) {
        (isHubCamera(camera, hubId) ? hubCameras : otherCameras).push_back(cameraFromJson(camera, true));
    }
    {
        CameraHold hold(*this);
        m_listCameraInfo.swap(hubCameras);
        m_listOtherCameraInfo.swap(otherCameras);
    }
}

void AccountLists::updateCamera(const MYJson::Value& camera, int32_t hubId, const CameraStop& stopClients) {
    const bool hubCamera = isHubCamera(camera, hubId);
    strTag_Camera_Info record = cameraFromJson(camera, false);
    CameraHold hold(*this);
    CameraList& list = hubCamera ? m_listCameraInfo : m_listOtherCameraInfo;
    auto kept = std::find_if(list.begin(), list.end(),
                             [&](const strTag_Camera_Info& c) { return c.iCameraId == record.iCameraId; });
    if (kept == list.end()) {
        list.push_back(std::move(record));
        return;
    }
    const bool restart = hubCamera && streamSourceChanged(*kept, record);
    *kept = std::move(record);
    if (restart && stopClients) stopClients(kept->iCameraId);
}

bool AccountLists::removeCamera(uint32_t cameraId, const CameraStop& stopClients) {
    const auto sameId = [&](const strTag_Camera_Info& c) { return c.iCameraId == cameraId; };
    CameraHold hold(*this);
    bool removed = false;
    auto other = std::find_if(m_listOtherCameraInfo.begin(), m_listOtherCameraInfo.end(), sameId);
    if (other != m_listOtherCameraInfo.end()) {
        m_listOtherCameraInfo.erase(other);
        removed = true;
    }
    auto own = std::find_if(m_listCameraInfo.begin(), m_listCameraInfo.end(), sameId);
    if (own != m_listCameraInfo.end()) {
        m_listCameraInfo.erase(own);
        removed = true;
        if (stopClients) stopClients(cameraId);
    }
    return removed;
}

AccountLists::CameraList AccountLists::getCameraList() {
    CameraHold hold(*this);
    return m_listCameraInfo;
}

AccountLists::CameraList AccountLists::getOtherCameraList() {
    CameraHold hold(*this);
    return m_listOtherCameraInfo;
}

strTag_Camera_Info AccountLists::getCameraInfoByID(uint32_t cameraId) {
    CameraHold hold(*this);
    for (const strTag_Camera_Info& camera : m_listCameraInfo) {
        if (camera.iCameraId == cameraId) return camera;
    }
    return strTag_Camera_Info{};
}

bool AccountLists::checkCameraByIP(const std::string& ip) {
    CameraHold hold(*this);
    for (const strTag_Camera_Info& camera : m_listCameraInfo) {
        const MYJson::Value settings = jsonFromString(camera.strParameters);
        // A number or a missing member never equals a text.
        const MYJson::Value& address = JsonRead::member(settings, "cameraIP");
        if (address.isString() && address.asString() == ip) return true;
    }
    return false;
}

bool AccountLists::holdsCameraLock() const { return m_cameraLockHolder.load() == std::this_thread::get_id(); }

void AccountLists::updateSchedule(const MYJson::Value& record) {
    strTag_Schedule_Info schedule = scheduleFromJson(record);
    ScopedLock lock(&m_lockSchedules);
    upsert(m_schedules, std::move(schedule), &strTag_Schedule_Info::iId);
}

void AccountLists::removeSchedule(int32_t scheduleId) {
    ScopedLock lock(&m_lockSchedules);
    std::erase_if(m_schedules, [&](const strTag_Schedule_Info& s) { return s.iId == scheduleId; });
}

std::vector<strTag_Schedule_Info> AccountLists::getSchedules() { return lockedRead(m_lockSchedules, m_schedules); }

namespace {
// Minutes of the day of an "HHMM" text, each half read as atoi reads it.
int minuteOfText(const std::string& text) {
    const int hour = std::atoi(text.substr(0, 2).c_str());
    const int minute = text.size() > 2 ? std::atoi(text.substr(2, 2).c_str()) : 0;
    return hour * 60 + minute;
}
}  // namespace

bool AccountLists::isInSchedule(uint32_t cameraId, int weekday, int minuteOfDay) {
    ScopedLock lock(&m_lockSchedules);
    bool inside = true;
    for (const strTag_Schedule_Info& schedule : m_schedules) {
        if (schedule.uCameraId != cameraId) continue;
        inside = false;
        if (weekday < 0 || weekday > 15 || (schedule.iScheduleMask & (1 << weekday)) == 0) continue;
        if (minuteOfText(schedule.strFrom) <= minuteOfDay && minuteOfDay <= minuteOfText(schedule.strTo)) return true;
    }
    return inside;
}

strTag_Storage_Space AccountLists::updateStorageSpace(const MYJson::Value& record) {
    strTag_Storage_Space space = storageSpaceFromJson(record);
    ScopedLock lock(&m_lockStorageSpaces);
    upsert(m_storageSpaces, space, &strTag_Storage_Space::iId);
    return space;
}

strTag_Storage_Space AccountLists::getStorageSpaceByCameraId(uint32_t cameraId) {
    ScopedLock lock(&m_lockStorageSpaces);
    for (const strTag_Storage_Space& space : m_storageSpaces) {
        if (space.uCameraId == cameraId) return space;
    }
    return strTag_Storage_Space{};
}

std::vector<strTag_Storage_Space> AccountLists::getStorageSpaces() {
    return lockedRead(m_lockStorageSpaces, m_storageSpaces);
}

std::vector<strTag_Plan_Info> AccountLists::getPlanInfos() { return lockedRead(m_lockPlanInfos, m_planInfos); }

void AccountLists::setPlanInfos(std::vector<strTag_Plan_Info> plans) {
    ScopedLock lock(&m_lockPlanInfos);
    m_planInfos.swap(plans);
}
