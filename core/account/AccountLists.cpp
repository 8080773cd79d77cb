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

void AccountLists::updateCamera(const MYJson::Value& record) {
    strTag_Camera_Info camera = CameraRecord::fromJson(record);
    ScopedLock lock(&m_lockCameras);
    upsert(m_cameras, std::move(camera), &strTag_Camera_Info::iCameraId);
}

bool AccountLists::removeCamera(uint32_t cameraId) {
    ScopedLock lock(&m_lockCameras);
    const auto removed = std::erase_if(m_cameras, [&](const strTag_Camera_Info& c) { return c.iCameraId == cameraId; });
    return removed > 0;
}

std::vector<strTag_Camera_Info> AccountLists::getCameras() { return lockedRead(m_lockCameras, m_cameras); }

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
