/*
 * Keeps an account's cameras, schedules, storage plans and pay plans in memory, each group under
 * its own lock, filled from JSON and handed out as copies. Storage plans depend on pay plans:
 * their period and prefix come from a pay plan lookup, which may ask the host for an empty table.
 * That lookup can run with m_lockStorageSpace held, so m_lockStorageSpace must not be taken while
 * holding m_lockPlanInfo. A storage change also rebuilds a per-camera flag table that readers
 * cache per thread.
 */
#include "core/account/AccountLists.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/account/CameraRecord.h"
#include "core/account/GlobalLock.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/ScopedLock.h"

namespace {

// Replaces the element with the same id as `record`, or appends it.
template <typename T, typename Id>
void upsert(std::vector<T>& list, T record, Id T::*id) {
    // A replaced element keeps its place: updating billing id 10 in the plans 10, 11 leaves 11 the
    // last one.
    auto it = std::find_if(list.begin(), list.end(), [&](const T& kept) { return kept.*id == record.*id; });
    if (it == list.end())
        list.push_back(std::move(record));
    else
        *it = std::move(record);
}

}  // namespace

// The camera lock, with the holding thread noted for holdsCameraLock.
class AccountLists::CameraHold {
public:
    explicit CameraHold(AccountLists& lists) : m_hold(&lists.m_lockCameraInfo), m_lists(lists) {
        m_lists.m_cameraLockHolder.store(std::this_thread::get_id());
    }
    // Cleared before m_hold is destroyed and releases the lock; the other order could wipe the id
    // of the next holder.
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
    // A full list load passes true and keeps the address; a single update passes false and stores
    // it empty.
    if (!withMac) record.strMacAddress.clear();
    return record;
}

// Decides whether an update has to stop a camera's clients. The settings texts are parsed only
// when the plain fields agree, and of them videoAddress alone counts: a new cameraIP there returns
// false.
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
    // Anything but an array keeps both lists; an empty array empties them.
    if (!list.isArray()) return;
    CameraList hubCameras;
    CameraList otherCameras;
    for (const MYJson::Value& camera : list) {
        (isHubCamera(camera, hubId) ? hubCameras : otherCameras).push_back(cameraFromJson(camera, true));
    }
    {
        // Parsing is done by now, so the lock covers just the two swaps. The old records move to
        // the locals and are freed after the hold ends.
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
    // Judged before the assignment below, which overwrites the old values it compares.
    const bool restart = hubCamera && streamSourceChanged(*kept, record);
    *kept = std::move(record);
    // The callback runs with the camera lock held, so holdsCameraLock is true on this thread
    // inside it.
    if (restart && stopClients) stopClients(kept->iCameraId);
}

// Tries both lists, since the caller gives no hub id to choose by. Clients are stopped only for a
// camera from m_listCameraInfo, after its record is gone.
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

// Looks in m_listCameraInfo alone; an id found only in the other list gives a default record, the
// same as an unknown id.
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

// Answers for the calling thread only. The cleared holder is a default thread id, which equals no
// running thread, so a free lock gives false.
bool AccountLists::holdsCameraLock() const { return m_cameraLockHolder.load() == std::this_thread::get_id(); }

// ---- Schedules ----

strTag_Schedule_Info AccountLists::scheduleFromJson(const MYJson::Value& record) {
    using namespace JsonRead;
    strTag_Schedule_Info schedule;
    schedule.iScheduleId = readInt(record, "id");
    schedule.iAccountId = readInt(record, "account_id");
    schedule.uCameraId = readUInt(record, "camera_id");
    schedule.strName = readString(record, "name");
    schedule.strFrom = readString(record, "from");
    schedule.strTo = readString(record, "to");
    // The cloud's mask may carry bits above the week; only the low 16 are kept.
    schedule.usScheduleMask = static_cast<uint16_t>(readInt64(record, "schedule_mask") & 0xFFFF);
    return schedule;
}

void AccountLists::updateSchedule(const MYJson::Value& record) {
    strTag_Schedule_Info schedule = scheduleFromJson(record);
    // The camera id comes from camera_id; cameraId is a second key, read when the first yields 0.
    if (schedule.uCameraId == 0) schedule.uCameraId = JsonRead::readUInt(record, "cameraId");
    ScopedLock lock(&m_lockSchedule);
    auto it = std::find_if(m_listSchedule.begin(), m_listSchedule.end(),
                           [&](const strTag_Schedule_Info& kept) { return kept.iScheduleId == schedule.iScheduleId; });
    if (it == m_listSchedule.end())
        m_listSchedule.push_back(std::move(schedule));
    else
        *it = std::move(schedule);
}

void AccountLists::removeSchedule(int32_t scheduleId) {
    ScopedLock lock(&m_lockSchedule);
    auto it = std::find_if(m_listSchedule.begin(), m_listSchedule.end(),
                           [&](const strTag_Schedule_Info& kept) { return kept.iScheduleId == scheduleId; });
    if (it != m_listSchedule.end()) m_listSchedule.erase(it);
}

// Replaces the schedules only on a reply with status 1 and a data array; other replies keep the
// current ones. An empty array counts as a valid reply and removes them.
void AccountLists::setScheduleList(const std::string& text) {
    const MYJson::Value reply = jsonFromString(text);
    if (!JsonRead::hasMember(reply, "data") || JsonRead::readInt(reply, "status") != 1) return;
    const MYJson::Value& data = JsonRead::member(reply, "data");
    if (!data.isArray()) return;
    std::list<strTag_Schedule_Info> schedules;
    for (const MYJson::Value& element : data) schedules.push_back(scheduleFromJson(element));
    ScopedLock lock(&m_lockSchedule);
    m_listSchedule.swap(schedules);
}

strTag_Schedule_Info AccountLists::getSchedule(int32_t scheduleId) {
    ScopedLock lock(&m_lockSchedule);
    for (const strTag_Schedule_Info& schedule : m_listSchedule) {
        if (schedule.iScheduleId == scheduleId) return schedule;
    }
    strTag_Schedule_Info none;
    none.iScheduleId = -1;
    return none;
}

std::vector<strTag_Schedule_Info> AccountLists::getSchedules() {
    ScopedLock lock(&m_lockSchedule);
    return {m_listSchedule.begin(), m_listSchedule.end()};
}

namespace {

// The minute of the day a schedule's "HHMM" text names, read as atoi reads each pair:
// a text shorter than four characters reads its missing part as 0 and never throws.
int minuteOfDayOf(const std::string& text) {
    const int hour = std::atoi(text.substr(0, 2).c_str());
    // substr throws when its start lies past the end, hence the length test. "0830" gives 8 * 60 +
    // 30 = 510, "123" gives 12 * 60 + 3 = 723, and "7" gives 420.
    const int minute = text.size() > 2 ? std::atoi(text.substr(2, 2).c_str()) : 0;
    return hour * 60 + minute;
}

}  // namespace

// Both ends of the window are included: "0800" to "1800" is 480 to 1080, so minute 1080 still
// matches and 1081 does not. The day goes to bitCheck as weekDay + 1, so weekDay 0 asks for 1.
bool AccountLists::inScheduleWindow(const strTag_Schedule_Info& schedule, int weekDay, int minuteOfDay) {
    uint16_t mask = schedule.usScheduleMask;
    if (!KZBUtils::bitCheck(mask, static_cast<uint16_t>(weekDay + 1))) return false;
    return minuteOfDayOf(schedule.strFrom) <= minuteOfDay && minuteOfDay <= minuteOfDayOf(schedule.strTo);
}

// The camera's first schedule turns the default answer to false; from then on one of its schedules
// has to cover the moment.
bool AccountLists::isInSchedule(uint32_t cameraId, int weekDay, int minuteOfDay) {
    ScopedLock lock(&m_lockSchedule);
    bool result = true;  // a camera without schedules always records
    for (const strTag_Schedule_Info& schedule : m_listSchedule) {
        if (schedule.uCameraId != cameraId) continue;
        result = false;
        if (inScheduleWindow(schedule, weekDay, minuteOfDay)) return true;
    }
    return result;
}

// ---- Storage plans ----

strTag_Storage_Space AccountLists::storageSpaceFromJson(const MYJson::Value& record) {
    using namespace JsonRead;
    strTag_Storage_Space space;
    space.iBillingId = readInt(record, "id");
    space.iAccountId = readInt(record, "account_id");
    space.uCameraId = readUInt(record, "camera_id");
    space.iActive = readInt(record, "active");
    space.strPlan = readString(record, "plan");
    space.strBillingStarted = readString(record, "billing_started");
    space.strBillingExpired = readString(record, "billing_expired");
    space.strGroupId = readString(record, "group_id");
    space.strProductId = readString(record, space.strGroupId.empty() ? "subscription_id" : "product_id");
    derivePlanFields(space);
    return space;
}

// Needs strPlan set. The continuous flag comes from the plan id alone; period and prefix need the
// pay plan and stay as they were when it is unknown.
void AccountLists::derivePlanFields(strTag_Storage_Space& space) {
    space.bIsConst = BindedPlan::isContinuousPlan(space.strPlan);
    const strTag_Plan_Info plan = getPlanInfoById(space.strPlan);
    if (plan.strPlanId.empty()) return;
    space.iPlanPeriod = plan.iPlanPeriod;
    // Whole days by integer division: a period of 168 gives 7 and "7d/", 36 gives 1 and "1d/", and
    // anything below 24 gives "4h/".
    const int32_t days = plan.iPlanPeriod / 24;
    space.strPrefix = days > 0 ? KZBUtils::itoa(days) + "d/" : "4h/";
}

void AccountLists::setHubCameraGoogleDrive(const strTag_Storage_Space& space) {
    if (m_pHost && space.uCameraId == m_pHost->hubCameraId())
        m_pHost->setHubCameraGoogleDrive(space.strPlan == "zorodozave_camera_googledrive");
}

void AccountLists::updateStorageSpace(const MYJson::Value& record) {
    strTag_Storage_Space space = storageSpaceFromJson(record);
    setHubCameraGoogleDrive(space);
    ScopedLock lock(&m_lockStorageSpace);
    upsert(m_vecStorageSpace, std::move(space), &strTag_Storage_Space::iBillingId);
    rebuildPlanFlagsLocked();
}

void AccountLists::setStorageSpaceList(const std::string& text) {
    ScopedLock lock(&m_lockStorageSpace);
    const MYJson::Value reply = jsonFromString(text);
    // Cleared whatever the reply holds: one without a list array leaves no storage plans, where
    // setScheduleList would keep its old ones.
    m_vecStorageSpace.clear();
    const MYJson::Value& list = JsonRead::member(reply, "list");
    if (list.isArray()) {
        for (const MYJson::Value& element : list) {
            strTag_Storage_Space space = storageSpaceFromJson(element);
            setHubCameraGoogleDrive(space);
            m_vecStorageSpace.push_back(std::move(space));
        }
    }
    rebuildPlanFlagsLocked();
}

// Call it with m_lockStorageSpace held, after each change to m_vecStorageSpace. It builds a new
// table instead of editing the old one, which other threads may still be reading without a lock.
void AccountLists::rebuildPlanFlagsLocked() {
    // Shared by the objects of this class, so no two tables carry the same version; the per-thread
    // cache below tells tables apart by version alone. The first number given out is 1, leaving 0
    // for an empty cache.
    static std::atomic<uint64_t> versions{0};
    auto flags = std::make_shared<PlanFlagTable>();
    // The last plan of a camera wins, as getLastStorageSpaceByCameraId reads it.
    for (const strTag_Storage_Space& space : m_vecStorageSpace)
        (*flags)[space.uCameraId] = StoragePlanFlags{space.iBillingId, space.bIsConst};
    std::unique_lock<std::shared_mutex> lock(m_lockPlanFlags);
    m_lastPlanFlags = std::move(flags);
    m_planFlagsVersion.store(++versions, std::memory_order_release);
}

// Takes no lock while the version is unchanged; on a new one the thread fetches the table pointer
// again. A camera with billing ids 10 then 11 yields the flags of 11, and one without plans yields
// default flags.
AccountLists::StoragePlanFlags AccountLists::getLastStoragePlanFlags(uint32_t cameraId) {
    struct Kept {
        uint64_t version = 0;
        std::shared_ptr<const PlanFlagTable> table;
    };
    thread_local Kept kept;
    if (kept.version == 0 || kept.version != m_planFlagsVersion.load(std::memory_order_acquire)) {
        std::shared_lock<std::shared_mutex> lock(m_lockPlanFlags);
        // Relaxed is enough because the shared lock already orders this read after the writer's
        // store. The kept pointer holds a replaced table alive until this thread fetches the next.
        kept = {m_planFlagsVersion.load(std::memory_order_relaxed), m_lastPlanFlags};
    }
    const auto found = kept.table->find(cameraId);
    return found == kept.table->end() ? StoragePlanFlags{} : found->second;
}

namespace {

strTag_Storage_Space noStorageSpace() {
    strTag_Storage_Space none;
    none.iBillingId = -1;
    return none;
}

}  // namespace

// The first plan of the camera wins here, unlike in the flag table: billing ids 10 then 11 return
// 10. Without one, the hub camera may get a record made from its bound plan; other cameras get
// billing id -1.
strTag_Storage_Space AccountLists::getStorageSpaceByCameraId(uint32_t cameraId) {
    ScopedLock lock(&m_lockStorageSpace);
    for (const strTag_Storage_Space& space : m_vecStorageSpace) {
        if (space.uCameraId == cameraId) return space;
    }
    if (!m_pHost || cameraId != m_pHost->hubCameraId() || !m_pHost->hubCameraE2eeStorage()) return noStorageSpace();
    // The hub camera under end-to-end encrypted storage records on its bound plan's window.
    const BindedPlanNow current = BindedPlan::windowNow(m_pHost->bindedPlan());
    if (current.window == BindedPlanWindow::None) return noStorageSpace();
    // Made for this call and not stored, so hasStorageSpaceOfCamera and
    // getLastStorageSpaceByCameraId do not see it. Its billing id 0 sets it apart from the -1 of
    // no plan.
    strTag_Storage_Space space;
    space.iBillingId = 0;
    space.iAccountId = m_pHost->accountId();
    space.uCameraId = cameraId;
    space.iActive = 1;
    space.strPlan = current.planId;
    derivePlanFields(space);
    return space;
}

bool AccountLists::hasStorageSpaceOfCamera(uint32_t cameraId) {
    ScopedLock lock(&m_lockStorageSpace);
    return std::any_of(m_vecStorageSpace.begin(), m_vecStorageSpace.end(),
                       [&](const strTag_Storage_Space& space) { return space.uCameraId == cameraId; });
}

strTag_Storage_Space AccountLists::getStorageSpaceById(int32_t billingId) {
    ScopedLock lock(&m_lockStorageSpace);
    for (const strTag_Storage_Space& space : m_vecStorageSpace) {
        if (space.iBillingId == billingId) return space;
    }
    return noStorageSpace();
}

std::vector<strTag_Storage_Space> AccountLists::getStorageSpaces() {
    return lockedRead(m_lockStorageSpace, m_vecStorageSpace);
}

strTag_Storage_Space AccountLists::getLastStorageSpaceByCameraId(uint32_t cameraId) {
    ScopedLock lock(&m_lockStorageSpace);
    const auto last = std::find_if(m_vecStorageSpace.rbegin(), m_vecStorageSpace.rend(),
                                   [&](const strTag_Storage_Space& space) { return space.uCameraId == cameraId; });
    if (last != m_vecStorageSpace.rend()) return *last;
    strTag_Storage_Space none;
    none.iBillingId = -1;
    return none;
}

// ---- Pay plans ----

strTag_Plan_Info AccountLists::planInfoFromJson(const MYJson::Value& record) {
    using namespace JsonRead;
    strTag_Plan_Info plan;
    plan.strPlanId = readString(record, "plan_id");
    plan.strPlanName = readString(record, "plan_name");
    plan.strBillingCircle = readString(record, "billing_circle");
    plan.iPlanPeriod = readInt(record, "plan_period");
    plan.fPrice = static_cast<float>(readDouble(record, "price"));
    plan.fAmount = static_cast<float>(readDouble(record, "amount"));
    plan.strCurrency = readString(record, "currency");
    return plan;
}

void AccountLists::requestPlanInfoIfEmpty() {
    {
        ScopedLock lock(&m_lockPlanInfo);
        if (!m_vecPlanInfo.empty()) return;
        // Lookups and empty replies would otherwise ask at round-trip speed; a clock set
        // back does not hold the next request up.
        const int64_t now = SystemClock::current().now().tv_sec;
        // With the last request at 100 and the clock set back to 40, the middle test fails and the
        // request goes out.
        if (m_bPlanInfoRequested && now >= m_lastPlanInfoRequest && now - m_lastPlanInfoRequest < kPlanRequestSpacing)
            return;
        m_bPlanInfoRequested = true;
        m_lastPlanInfoRequest = now;
    }
    // Called after m_lockPlanInfo is released, so a reply handled inside this call can take that
    // lock in updatePlanInfo.
    if (m_pHost) m_pHost->requestPlanInfo();
}

void AccountLists::updatePlanInfo(const std::string& text) {
    const MYJson::Value reply = jsonFromString(text);
    const MYJson::Value& list = JsonRead::member(reply, "list");
    if (JsonRead::readInt(reply, "status") == 1 && list.isArray() && !list.empty()) {
        std::vector<strTag_Plan_Info> plans;
        for (const MYJson::Value& element : list) plans.push_back(planInfoFromJson(element));
        setPlanInfos(std::move(plans));
        return;
    }
    // A failed or empty reply keeps the current plans and asks again only if there are none, no
    // faster than the request spacing allows.
    requestPlanInfoIfEmpty();
}

strTag_Plan_Info AccountLists::getPlanInfoById(const std::string& planId) {
    // The search uses what the table holds after this call; an id not in it gives a record with an
    // empty plan id, which derivePlanFields tests.
    requestPlanInfoIfEmpty();
    ScopedLock lock(&m_lockPlanInfo);
    for (const strTag_Plan_Info& plan : m_vecPlanInfo) {
        if (plan.strPlanId == planId) return plan;
    }
    return strTag_Plan_Info{};
}

std::vector<strTag_Plan_Info> AccountLists::getPlanInfos() { return lockedRead(m_lockPlanInfo, m_vecPlanInfo); }

void AccountLists::setPlanInfos(std::vector<strTag_Plan_Info> plans) {
    // An empty vector is accepted and lets the next lookup ask the host again.
    ScopedLock lock(&m_lockPlanInfo);
    m_vecPlanInfo.swap(plans);
}
