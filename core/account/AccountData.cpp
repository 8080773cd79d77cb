/*
 * Holds the state of the one signed-in hub account and drives it from two repeating ticks. At
 * creation it loads the settings store and, if a complete session is found there, restores it
 * along with the last recording plan. The fast tick then moves the sign-in and the cloud link's
 * frames along, and the slower one handles audio, the Z-Wave controller and a LAN answer waiting
 * to be resent. Work that belongs to other parts of the hub goes through a replaceable sign-in
 * port, the lists of cameras, plans and schedules live in a member object, and most fields are
 * read and written as copies under a lock. A LAN request to add the device resets the account,
 * clears the stored settings, writes the new ones and only then starts the sign-in over.
 */
#include "core/account/AccountData.h"

#include <atomic>
#include <cmath>

#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/account/AccountLinkSession.h"
#include "core/account/LoginStep.h"
#include "core/account/CameraData.h"
#include "core/account/FrameDispatcher.h"
#include "core/account/GlobalLock.h"
#include "core/account/HubCameraSettings.h"
#include "core/account/HubData.h"
#include "core/account/CoreSignInPort.h"
#include "core/account/DeviceShell.h"
#include "core/account/SignIn.h"
#include "core/account/ZWaveCommands.h"
#include "core/account/ZWaveController.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Log.h"
#include "core/foundation/NetWorkData.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"
#include "core/foundation/SGTime.h"
#include "core/foundation/Scheduler.h"
#include "core/foundation/ScopedLock.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/UserDefault.h"
#include "core/security/RsaCipher.h"

namespace fs = std::filesystem;

namespace {
// The hook lives in a function-local static, so it exists from its first use, whichever source
// file's globals are constructed first.
std::function<void()>& cloudLinkResetHook() {
    static std::function<void()> hook;
    return hook;
}

// The registration server's port when the store has none.
constexpr int32_t kDefaultRegisterServerPort = 18004;
// The sign-in step from which a restored session signs in again with its token.
constexpr int32_t kRestoredSessionLoginStep = 10;
// What the account reset leaves in the camera key: the key is gone, the text is not empty.
constexpr char kResetCameraKey[] = "11";

// Exactly `length` bytes from `data`; none from a null pointer.
std::string bytesOf(const char* data, uint32_t length) { return data ? std::string(data, length) : std::string(); }

// CAMERA_SERIAL_NUMBER may still be null when it is read, and building a std::string from a null
// pointer is undefined behaviour; null becomes an empty text here.
std::string textOf(const char* global) { return global ? global : ""; }

// Removes the regular files directly in `folder`; sub-folders, links and files that
// cannot be removed stay.
void removeRegularFiles(const fs::path& folder) {
    // The error_code overload makes a missing or unreadable folder a quiet return instead of an
    // exception.
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (const fs::directory_entry& entry : entries) {
        std::error_code ignored;
        // symlink_status looks at the entry itself, where status would follow a link; a link to a
        // regular file is therefore not taken for one and stays.
        if (entry.symlink_status(ignored).type() == fs::file_type::regular) fs::remove(entry.path(), ignored);
    }
}
}  // namespace

// Creation and init() both finish inside the static's initialiser, so no other thread gets the
// object before its data is loaded. For the same reason nothing that init() reaches on this thread
// may call getInstance(): entering the initialiser again is undefined behaviour. The static is a
// plain pointer, so program exit runs no destructor for the account.
AccountData* AccountData::getInstance() {
    // A function-local static: threads racing on the first call wait for one creation.
    static AccountData* const instance = [] {
        auto* created = new AccountData();
        created->init();
        return created;
    }();
    return instance;
}

// The lists' view of this session: the hub camera, the bound plan, the account and the
// cloud link. Each call takes at most cc_global_mutex for one copy, or the link's locks.
class AccountData::ListsHost final : public AccountListsHost {
public:
    explicit ListsHost(AccountData& account) : m_account(account) {}
    void requestPlanInfo() override {
        // The link is looked up at each call and not kept, so one that is installed or overridden
        // later is picked up.
        AccountData::cloudLink()->sendFrame(FRAME_CMD_PLAN_INFO, FRAME_CMD_REQ, "{}", FRAME_ENCRYPT_AES,
                                              FRAME_DEST_SERVER, true);
    }
    uint32_t hubCameraId() override { return m_account.getCameraInfo().iCameraId; }
    bool hubCameraE2eeStorage() override { return m_account.getCameraData()->getE2eeStorage(); }
    void setHubCameraGoogleDrive(bool value) override { m_account.getCameraData()->setIsGoogleDrive(value); }
    strTag_Binded_Plan bindedPlan() override { return m_account.getBindedPlan(); }
    int32_t accountId() override { return m_account.getAccountId(); }

private:
    // A reference is enough, as the account owns this host. It also lets the lists reach the
    // account while getInstance() is still creating it, when going through getInstance() would
    // re-enter the static.
    AccountData& m_account;
};

// Members are built in the order of their declaration in the class, not of this list. The sign-in
// machine needs the core port and the lists need the host pointer, so those two must be declared
// before their users. The objects that receive *this get an account that is still under
// construction: their constructors may keep the reference but must not call through it.
AccountData::AccountData()
    : m_pCoreSignInPort(std::make_unique<CoreSignInPort>(*this)),
      m_pSignIn(std::make_unique<SignInMachine>(*this, *m_pCoreSignInPort)),
      m_pLinkSession(std::make_unique<AccountLinkSession>(*this)),
      m_pListsHost(std::make_unique<ListsHost>(*this)),
      m_lists(m_pListsHost.get()) {}

// Out of line: the owned objects' classes are complete only here.
AccountData::~AccountData() = default;

// The data is loaded before the ticks are scheduled, so the first tick already finds the restored
// session. The callbacks are static and go through getInstance(), so a tick that fires early on
// another thread waits until the creation is done.
bool AccountData::init() {
    loadData();
    Scheduler* scheduler = Scheduler::getInstance();
    scheduler->schedule(&AccountData::updateV, this, 0.1f, Scheduler::kRepeatForever, 0.0f, false,
                        "updateData");
    scheduler->schedule(&AccountData::updateTime1, this, 0.5f, Scheduler::kRepeatForever, 0.0f,
                        false, "updateTime1");
    return true;
}

// Expands the header's property list into one getter and one setter for each entry; the initial
// value is not used in these definitions. Each call takes the lock for a single value, so two
// properties that must change together need a lock held around both calls.
#define VELQON_DEFINE_PROPERTY(Type, Name, member, initial)                              \
    Type AccountData::get##Name() { return lockedRead(member); }                         \
    void AccountData::set##Name(PropertyArg<Type> value) { lockedWrite(member, value); }
VELQON_ACCOUNT_PROPERTIES(VELQON_DEFINE_PROPERTY)
#undef VELQON_DEFINE_PROPERTY

bool AccountData::refreshCameraKey(std::string& key) {
    // The comparison and the copy share one lock, so the key cannot change between them. True
    // means that the caller's copy was replaced, which lets a caller redo work that depends on the
    // key only when it has to.
    GlobalLock lock;
    if (key == m_strCameraKey) return false;
    key.assign(m_strCameraKey);
    return true;
}

std::string AccountData::defaultSessionKey() { return VELQON_DEFAULT_SESSION_KEY; }

std::string AccountData::defaultCameraPassword() { return VELQON_DEFAULT_CAMERA_PASSWORD; }

// ---- The hub's camera and hub records ----

namespace {
// The object in `owner`, constructed and initialised by the first caller; racing callers
// wait for it.
template <typename T, typename... Args>
T* createOnce(std::once_flag& once, std::unique_ptr<T>& owner, Args... args) {
    // The owner is filled only after init() returns. If construction or init() throws, call_once
    // leaves the flag open and the next caller tries again with the owner still empty. An object's
    // init() must not ask for the same object through its getter, because entering call_once again
    // on the same flag from inside it deadlocks.
    std::call_once(once, [&owner, args...] {
        auto object = std::make_unique<T>(args...);
        object->init();
        owner = std::move(object);
    });
    return owner.get();
}
}  // namespace

CameraData* AccountData::getCameraData() { return createOnce(m_cameraDataOnce, m_pCameraData, this); }

HubData* AccountData::getHubData() { return createOnce(m_hubDataOnce, m_pHubData); }

strTag_Camera_Info AccountData::getCameraInfo() { return getCameraData()->getCameraInfo(); }

void AccountData::setCameraInfo(const strTag_Camera_Info& info) { getCameraData()->setCameraInfo(info); }

void AccountData::setHubInfo(const std::string& text) { getHubData()->setHubInfo(text); }

std::string AccountData::getHubInfo() { return getHubData()->getHubInfo(); }

std::string AccountData::getCameraInfoPassword() {
    std::string password = getCameraInfo().strPassword;
    return password.empty() ? defaultCameraPassword() : password;
}

// Where a lock is passed first, it guards that one field or a group of related fields. Nothing but
// these arguments ties the field to its lock, so the reader and the writer must name the same one.
void AccountData::setIsInitStorage(bool value) { lockedWrite(m_lockIsInitStorage, m_bIsInitStorage, value); }

bool AccountData::getIsInitStorage() { return lockedRead(m_lockIsInitStorage, m_bIsInitStorage); }

// ---- Persistence and reset ----

void AccountData::loadData() {
    UserDefault* store = UserDefault::getInstance();

    const std::string serial = textOf(CAMERA_SERIAL_NUMBER);
    setSerialNumber(serial);
    // The model is the part before the first dash: "V83-1234" gives "V83". Without a dash find()
    // returns npos, and substr() then takes the whole serial number as the model.
    const std::string model = serial.substr(0, serial.find('-'));
    setDeviceModel(model);
    // For these two models startZwave() returns at once, so no controller is made.
    if (model == "V83" || model == "Z46") m_bSkipZwaveAndChime = true;
    m_bIsRingModel = isDoorbellModel(model);
    setFirmwareVersion(textOf(CAMERA_VERSION));

    // The store holds signed integers, the address is unsigned. The casts here and in
    // saveSRCData() undo each other: 0xFFFFFFFE is stored as -2 and reads back as 0xFFFFFFFE.
    setAddrId(static_cast<uint32_t>(store->getIntegerForKey("SRC")));
    setServerRSAKey(store->getStringForKey("ServerRSAKey"));
    const std::string registerKey = store->getStringForKey("RegisterServerRSAKey");
    // The server key has to be set before this line, since it stands in for a registration key
    // that the store lacks.
    setRegisterServerRSAKey(registerKey.empty() ? getServerRSAKey() : registerKey);
    setUuid(store->getStringForKey("uuid"));
    const std::string appServerIp = store->getStringForKey("AppserverIp");
    const int32_t appServerPort = store->getIntegerForKey("AppserverPort");
    lockedWrite(m_strAppServerIp, appServerIp);
    lockedWrite(m_iAppServerPort, appServerPort);
    setRegisterServerIp(store->getStringForKey("RegisterserverIp"));
    // A stored 0 counts as no port. The default goes into the store and is flushed, so later
    // readers of the key find 18004 without a fallback of their own.
    if (store->getIntegerForKey("RegisterserverPort") == 0) {
        store->setIntegerForKey("RegisterserverPort", kDefaultRegisterServerPort);
        store->flush();
    }

    const int32_t mode = store->getIntegerForKey("Mode");
    const int32_t userId = store->getIntegerForKey("UserId");
    const std::string token = store->getStringForKey("Token");
    // A session is restored only from a complete set: mode, user, token, and the app server's
    // address and port. If one is missing, the values loaded so far stay but the hub starts signed
    // out, with no login step set here.
    if (mode == 0 || userId == 0 || token.empty() || appServerIp.empty() || appServerPort == 0) return;
    {
        // Address and port change under one lock, so a reader that holds it never pairs the new
        // address with the old port.
        GlobalLock lock;
        SERVERIP = appServerIp;
        SERVERPORT = static_cast<uint16_t>(appServerPort);
    }
    setIsLogin(true);
    setLoginStep(kRestoredSessionLoginStep);
    setIsSendUDP(false);
    m_bRecordingPlanRestored = restoreRecordingPlan();
}

namespace {
// One store entry holds the whole plan as a JSON object: cameraKey, serverKey, recordingType,
// hubId, cameras, schedules and storage. The parts arrive at different times and are written one
// by one; restoreRecordingPlan() reads them together at the next start.
constexpr char kRecordingPlanKey[] = "RecordingPlan";
}  // namespace

void AccountData::keepRecordingPlanPart(const char* part, const MYJson::Value& value) {
    // A reply that lands after a reset keeps nothing of the reset account; the lists' replies
    // come once the login reply named the account, before the sign-in ends.
    if (!getIsLogin() && getAccountId() == 0) return;
    static std::mutex planLock;  // one read-change-write of the stored plan at a time
    std::lock_guard<std::mutex> lock(planLock);
    UserDefault* store = UserDefault::getInstance();
    // A missing or unreadable entry begins again as an empty object. The new part is then kept,
    // and the others come back as their own replies arrive.
    MYJson::Value plan = jsonFromString(store->getStringForKey(kRecordingPlanKey));
    if (!plan.isObject()) plan = MYJson::Value(MYJson::objectValue);
    plan[part] = value;
    store->setStringForKey(kRecordingPlanKey, jsonToString(plan));
    store->flush();
}

// Both keys are stored as hex, so that bytes which are no valid text survive the trip through
// JSON; restoreRecordingPlan() turns them back. The recording type goes along as its number.
void AccountData::keepRecordingKeys() {
    keepRecordingPlanPart("cameraKey", KZBUtils::aToHexString(getCameraKey()));
    keepRecordingPlanPart("serverKey", KZBUtils::aToHexString(getServerKey()));
    keepRecordingPlanPart("recordingType", static_cast<int32_t>(getRecordingType()));
}

// Both required parts are checked before anything is set, so a false result leaves the account's
// keys and lists as they were.
bool AccountData::restoreRecordingPlan() {
    const MYJson::Value plan = jsonFromString(UserDefault::getInstance()->getStringForKey(kRecordingPlanKey));
    const std::string cameraKey = KZBUtils::HexStringtoString(JsonRead::readString(plan, "cameraKey"));
    const MYJson::Value& cameras = JsonRead::member(plan, "cameras");
    // Without the key nothing could be enciphered; without cameras nothing is recorded.
    if (cameraKey.empty() || !cameras.isArray()) return false;
    setCameraKey(cameraKey);
    setServerKey(KZBUtils::HexStringtoString(JsonRead::readString(plan, "serverKey")));
    // Only these three stored numbers are turned into a recording type. A missing or unknown
    // number leaves the current type alone, where a bare cast would produce a value that no branch
    // expects.
    const int32_t type = JsonRead::readInt(plan, "recordingType");
    if (type == static_cast<int32_t>(RecordingType::s3_remote) || type == static_cast<int32_t>(RecordingType::s3_local) ||
        type == static_cast<int32_t>(RecordingType::b2))
        setRecordingType(static_cast<RecordingType>(type));
    // The lists are filled directly and not through setCameraList(), which would write the same
    // plan back to the store. The hub id comes from the plan too, because it must be the one that
    // was saved with these cameras.
    m_lists.setCameraList(cameras, JsonRead::readInt(plan, "hubId"));
    m_lists.setScheduleList(JsonRead::readString(plan, "schedules"));
    m_lists.setStorageSpaceList(JsonRead::readString(plan, "storage"));
    return true;
}

void AccountData::saveSRCData() {
    UserDefault* store = UserDefault::getInstance();
    store->setIntegerForKey("SRC", static_cast<int32_t>(getAddrId()));
    store->setStringForKey("ServerRSAKey", getServerRSAKey());
    store->setStringForKey("RegisterServerRSAKey", getRegisterServerRSAKey());
    store->flush();
}

namespace {
// Goes up by one at each account reset. Code that remembers the count before a long step can
// compare it afterwards and drop a result that belongs to the account before the reset.
std::atomic<uint64_t> g_accountResets{0};
}  // namespace

uint64_t AccountData::resetCount() { return g_accountResets.load(); }

// Works in four steps: the fields in memory, the settings store, the cloud link's hook, then the
// files in the storage folder. The fields are cleared one after another, each under its own short
// lock, so other threads can observe the account between two of them.
void AccountData::resetAccountData() {
    // Counted before the first field is cleared: a thread that already sees a cleared field also
    // sees the new count.
    g_accountResets.fetch_add(1);
    m_bRecordingPlanRestored = false;
    lockedWrite(m_bUDPAddDevice, false);
    setAccountId(0);
    setUserId(-1);
    setAccountSpare1("");
    setAccountSpare2("");
    setDateCreated("");
    setDateUpdated("");
    setAccountName("");
    setEmail("");
    setPassword("");
    setSpareInt1(0);
    setAESKey("");
    lockedWrite(m_bIsRegisterSent, false);
    setAddrId(0);
    setServerRSAKey("");
    setRegisterServerRSAKey("");
    setToken("");
    setIsAlarm(false);
    lockedWrite(m_iCurMode, 0);
    setCameraKey(kResetCameraKey);
    setFtpPassword("");
    setUDPRemoteIp("");
    setIsSendUDP(true);
    setIsLogin(false);
    setSocketId("");
    setRegisterServerIp("");
    setDeviceToken("");
    setLoginStep(0);
    lockedWrite(m_strAppServerIp, std::string());
    lockedWrite(m_iAppServerPort, 0);
    lockedWrite(m_strAuthCode, std::string());

    UserDefault* store = UserDefault::getInstance();
    // These two entries outlive the account, so they are read before clean() empties the store and
    // written back after it. An entry that was empty is not created.
    const std::string boxNetwork = store->getStringForKey("box_network");
    const std::string zwaveKey = store->getStringForKey(kZWaveNetworkKeySetting);
    store->clean();
    if (!boxNetwork.empty()) store->setStringForKey("box_network", boxNetwork);
    if (!zwaveKey.empty()) store->setStringForKey(kZWaveNetworkKeySetting, zwaveKey);
    // The uuid is taken from memory, where this reset leaves it untouched, because the store's own
    // copy has just been removed.
    const std::string uuid = getUuid();
    if (!uuid.empty()) store->setStringForKey("uuid", uuid);
    // The backup would otherwise keep the reset account's token, servers and keys.
    store->saveAsOnlyVersion();

    // Runs after memory and store are cleared, so whatever the hook starts cannot pick up the old
    // account's values. Without a hook the step is skipped.
    if (const auto& hook = cloudLinkResetHook()) hook();

    removeRegularFiles(fs::path(FileUtils::getInstance()->getSDCardPath()) / "storage");
}

// No lock guards the hook, so it has to be set before another thread can start a reset.
void AccountData::setCloudLinkResetHook(std::function<void()> hook) { cloudLinkResetHook() = std::move(hook); }

// Removes the cache folder and the settings file on disk and nothing else; what the store holds in
// memory is cleared by resetAccountData(). A file that does not exist is no error.
void AccountData::removeCacheAndSettings() {
    const fs::path writable = FileUtils::getInstance()->getWritablePath();
    std::error_code ignored;
    fs::remove_all(writable / "cache", ignored);
    fs::remove(writable / UserDefault::kFileName, ignored);
}

int32_t AccountData::getCurMode() { return lockedRead(m_iCurMode); }

bool AccountData::getIsRememberMe() { return UserDefault::getInstance()->getBoolForKey("RememberMe"); }

void AccountData::setIsRememberMe(bool value) {
    UserDefault* store = UserDefault::getInstance();
    store->setBoolForKey("RememberMe", value);
    store->flush();
}

namespace {
// Account 42 and number 3 give "42-3". The dash keeps pairs apart that would otherwise run
// together: account 4 with number 23 gives "4-23".
std::string userAuthCodeKey(int32_t accountId, int32_t number) {
    return KZBUtils::itoa(accountId) + "-" + KZBUtils::itoa(number);
}
}  // namespace

void AccountData::saveUserAuthCode(int32_t number, const std::string& code) {
    UserDefault* store = UserDefault::getInstance();
    store->setStringForKey(userAuthCodeKey(getAccountId(), number).c_str(), code);
    store->flush();
}

std::string AccountData::getUserAuthCode(int32_t number) {
    return UserDefault::getInstance()->getStringForKey(userAuthCodeKey(getAccountId(), number).c_str());
}

// Only checks the reply's shape, a "success" status with an object as its result; it stores
// nothing from it.
bool AccountData::parseAccountInfo(const std::string& text) {
    const MYJson::Value root = jsonFromString(text);
    if (JsonRead::readString(root, "status") != "success") return false;
    return JsonRead::member(root, "result").isObject();
}

void AccountData::getUserAuthority() {}

MYJson::Value AccountData::errorReport(const std::string& errorType, const MYJson::Value& extraInfo) {
    MYJson::Value info(MYJson::objectValue);
    info["camera_id"] = static_cast<MYJson::UInt>(getCameraInfo().iCameraId);
    info["SerialNumber"] = getSerialNumber();
    // The extra fields are copied last, so one named "camera_id" or "SerialNumber" replaces the
    // value set above. Extra info that is not an object is left out.
    if (extraInfo.isObject()) {
        for (const std::string& name : extraInfo.getMemberNames()) info[name] = extraInfo[name];
    }
    MYJson::Value report(MYJson::objectValue);
    report["addr_id"] = static_cast<MYJson::UInt>(getAddrId());
    report["error_type"] = errorType;
    report["info"] = info;
    return report;
}

std::string AccountData::getRegisterServerRSAKey() { return lockedRead(m_strRegisterServerRSAKey); }

void AccountData::setRegisterServerRSAKey(const std::string& pem) { lockedWrite(m_strRegisterServerRSAKey, pem); }

// Returns four raw bytes, lowest byte first, not a printable text: the address 0x01020304 gives
// the bytes 04 03 02 01. An address of 0 gives four zero bytes, so callers must go by the length
// and not by a terminator.
std::string AccountData::getMacAddr() {
    const uint32_t id = getAddrId();
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((id >> (8 * i)) & 0xff);
    return bytes;
}

std::string AccountData::getSoundPath() { return getSound16k() ? "/mnt/mtd/sound/16k/" : "/mnt/mtd/sound/"; }

// ---- Snapshots and upload status ----

// The buffers are copied outside the locks; under them the copy is only swapped in.
void AccountData::setSnapshotData(const char* data, uint32_t length) {
    lockedWrite(m_lockSnapshotData, m_strSnapshotData, bytesOf(data, length));
}

std::string AccountData::getSnapshotData() { return lockedRead(m_lockSnapshotData, m_strSnapshotData); }

void AccountData::setMotionSnapshotData(const char* data, uint32_t length) {
    lockedWrite(m_lockMotionSnapshot, m_strMotionSnapshotData, bytesOf(data, length));
}

std::string AccountData::getMotionSnapshotData() { return lockedRead(m_lockMotionSnapshot, m_strMotionSnapshotData); }

void AccountData::setCurUploadStatus(int8_t state) {
    // The snapshot is stored publicly readable: its name must not be guessable.
    std::string name;
    // Only state 1 starts a new file name. Other states keep the last one, so the name can still
    // be read once the upload has moved on. The name is made before the lock is taken, and the
    // swap under it sets state and name together.
    if (state == 1) name = KZBUtils::getUUID() + ".jpg";
    ScopedLock lock(&m_lockMotionSnapshot);
    m_cCurUploadStatus = state;
    if (state == 1) m_strCurUploadFileName.swap(name);
}

int8_t AccountData::getCurUploadStatus() { return lockedRead(m_lockMotionSnapshot, m_cCurUploadStatus); }

std::string AccountData::getCurUploadFileName() { return lockedRead(m_lockMotionSnapshot, m_strCurUploadFileName); }

void AccountData::setNeedRestartRTSP(bool value) { lockedWrite(m_lockNeedRestartRTSP, m_bNeedRestartRTSP, value); }

bool AccountData::getNeedRestartRTSP() { return lockedRead(m_lockNeedRestartRTSP, m_bNeedRestartRTSP); }

// ---- Sign-in ----

void AccountData::setSignInPort(SignInPort* port) {
    // A null port puts the core's own port back. The port is changed before the waiting flag is
    // examined, and that order closes a race with startZwave(): a start that still saw the core's
    // port has left the flag for the exchange below, and a start that gets the lock later already
    // sees the new port.
    m_pSignIn->setPort(port ? *port : *m_pCoreSignInPort);
    if (!port) return;
    bool startWaiting = false;
    {
        std::lock_guard<std::mutex> start(m_mutexZwaveStart);
        startWaiting = std::exchange(m_bZwaveStartWaiting, false);
    }
    // Called after the lock is released, since startZwave() takes the same mutex and would
    // deadlock on it.
    if (startWaiting) startZwave();
}

HubContral* AccountData::getHubContral() { return signInPort().hubContral(); }

// The stored mode also decides at the next start whether loadData() restores the session: with 0
// it does not.
void AccountData::setCurMode(int32_t mode) {
    lockedWrite(m_iCurMode, mode);
    UserDefault::getInstance()->setIntegerForKey("Mode", mode);
}

void AccountData::setRecordingType(RecordingType type) { lockedWrite(m_lockUploadInfo, m_eRecordingType, type); }

RecordingType AccountData::getRecordingType() { return lockedRead(m_lockUploadInfo, m_eRecordingType); }

void AccountData::setCameraData(const std::string& text) { getCameraData()->setCameraInfo(text); }

// ---- The session's ticks and frame dispatch ----

namespace {
// A tick never sees more than this; a longer stall counts as one ordinary 0.5 s step.
constexpr float kMaxTickSeconds = 3.0f;
constexpr float kStallTickSeconds = 0.5f;
// The access point goes down this long after the firmware asked for it.
constexpr float kAPDownDelaySeconds = 60.0f;
constexpr char kAPDownScript[] = "/mnt/mtd/DevManager/AP_down.sh";
// Counted in whole microseconds, with the remainder carried over. Ticks of 0.1 s reach 100000,
// then 200000, which toggles and leaves 80000; the next four ticks toggle with 60000, 40000, 20000
// and 0 left. That makes five toggles in 0.6 s, an average of 120 ms, although a tick is 100 ms
// long.
constexpr int64_t kLedBlinkMicros = 120000;
// The pending LAN reply is resent this often, and given up after the second figure.
constexpr float kSendUDPRepeatSeconds = 0.3f;
constexpr float kSendUDPGiveUpSeconds = 600.0f;

// A tick of 2.9 s passes unchanged while one of 3.5 s counts as 0.5 s, so a stall or a clock jump
// cannot run the sign-in and resend time-outs down in one step.
float clampTick(float elapsed) { return elapsed > kMaxTickSeconds ? kStallTickSeconds : elapsed; }
}  // namespace

namespace {
std::atomic<LinuxNetMgr*> g_cloudLinkOverride{nullptr};
}  // namespace

// An override set with setCloudLink() comes first, then the process's own link, then the idle one.
// The result is never null, so callers send without a check. Setting a null override brings the
// normal choice back.
LinuxNetMgr* AccountData::cloudLink() {
    if (LinuxNetMgr* link = g_cloudLinkOverride.load()) return link;
    if (LinuxNetMgr* link = LinuxNetMgr::getInstance()) return link;
    // Before the start root installs the process's link, and after it is gone: a link
    // with no address and no threads, so every frame is refused.
    static LinuxNetMgr idle([] {
        LinuxNetMgr::Options options;
        options.startThreads = false;
        return options;
    }());
    return &idle;
}

void AccountData::setCloudLink(LinuxNetMgr* link) { g_cloudLinkOverride.store(link); }

void AccountData::installCloudLinkHooks(LinuxNetMgr* link) { link->setSession(&getInstance()->linkSession()); }

LinkSession& AccountData::linkSession() { return *m_pLinkSession; }

void AccountData::updateV(float elapsed) { getInstance()->update(clampTick(elapsed)); }

void AccountData::updateTime1(float elapsed) { getInstance()->update1(clampTick(elapsed)); }

// The fast tick. The order matters: time-outs are handled before the link, and the link's state
// then selects either the signed-in work or the handling of a lost connection.
void AccountData::update(float elapsed) {
    SignInPort& neighbours = signInPort();
    neighbours.autoStopHls();
    // Stamped before the scanning check below, so the time keeps advancing even while a scan holds
    // up the rest of the tick.
    setLastUpdateTime();

    // During a scan the sign-in, the link's frames and the LED work all wait, unless a Wi-Fi
    // setting is under way.
    if (getIsScanning() && !m_bIsWifiSetting) return;
    bool wifiInfoChanged = false;
    {
        ScopedLock lock(&m_lockWifiInfo);
        // Swapping reads the flag and clears it in one step under the lock. A change that arrives
        // afterwards raises it again and is handled by the next tick. The handler runs once the
        // lock is free.
        std::swap(wifiInfoChanged, m_bWifiInfoChanged);
    }
    if (wifiInfoChanged) scanSuccess(getWifiSSID(), getWifiPassword());

    SignIn::updateLoginStepTimeout(*this, elapsed);
    LinuxNetMgr* link = AccountData::cloudLink();
    if (link->GetConnectState() == 1) {
        SignIn::updateSignInStep(*this, elapsed);
        link->onFrameEvent();
        // Only the refreshes and events depend on the enabled flag. Sign-in steps and incoming
        // frames go on without it.
        if (getIsEnabled()) {
            SignIn::updateRefreshStates(*this, elapsed);
            if (getLoginStep() == LoginSteps::kSignedIn) neighbours.updateEvents(elapsed);
        }
    } else {
        // Frames read before the link dropped are handled here, on the core thread.
        link->onHandedOffFrames();
        if (m_bLEDOff) {
            // Cleared first, so the LED is switched once for each request and not on every tick
            // without a link.
            m_bLEDOff = false;
            neighbours.ledOffBlue();
        }
        SignIn::updateLostLogin(*this, elapsed);
    }

    NetWorkData* network = NetWorkData::getInstance();
    if (network->m_bAPDownRequest) {
        m_fAPDownTime += elapsed;
        if (m_fAPDownTime > kAPDownDelaySeconds) {
            // A board step: the board's shell runs it (the desktop form runs nothing).
            DeviceShell::current().run(kAPDownScript);
            network->m_bAPDownRequest = false;
            // The count starts from zero again, so a later request gets its full delay.
            m_fAPDownTime = 0;
        }
    }
    if (network->m_bLedBlink) {
        // One toggle per tick once 120 ms have passed, never a sleep: the tick keeps its pace.
        m_iLedBlinkMicros += std::llround(static_cast<double>(elapsed) * 1e6);
        if (m_iLedBlinkMicros >= kLedBlinkMicros) {
            neighbours.ledToggleBlue();
            m_iLedBlinkMicros %= kLedBlinkMicros;  // a stall gives one toggle, not a burst
        }
    }
}

// The slower tick. While the account is not enabled nothing here advances, including the clock of
// a pending LAN answer.
void AccountData::update1(float elapsed) {
    if (!getIsEnabled()) return;

    if (m_fSendCameraInfoTime < 0) {
        m_fSendCameraInfoTime = 0;
        const uint32_t cameraId = getCameraInfo().iCameraId;
        if (cameraId != 0) {
            MYJson::Value record(MYJson::objectValue);
            record["cameraId"] = cameraId;
            AccountData::cloudLink()->sendFrame(FRAME_CMD_CAMERA_EDIT, FRAME_CMD_REQ, jsonToString(record),
                                                  FRAME_ENCRYPT_AES, FRAME_DEST_SERVER, true);
        }
    } else if (m_fSendCameraInfoTime > 0) {
        m_fSendCameraInfoTime -= elapsed;
        if (m_fSendCameraInfoTime == 0) m_fSendCameraInfoTime = -1;
    }

    SignInPort& neighbours = signInPort();
    neighbours.updateAudio(elapsed);
    neighbours.updateHubController(elapsed);
    if (m_bPlayBeep) {
        // The request is used up before the sound starts, so one request plays once. A beep-once
        // request takes the single play and is used up too; otherwise the beep is handed to the
        // repeating player.
        m_bPlayBeep = false;
        if (m_bBeepOnce) {
            m_bBeepOnce = false;
            neighbours.playAudioByName("beep.aac", 100000, 0, 200000.0f);
        } else {
            neighbours.playAudioRepeat("beep.aac", 1, 2.0f);
        }
    }
    // A reference of its own: the controller outlives its update even when an event drops it.
    if (std::shared_ptr<ZWaveController> zwave = zwaveController()) {
        zwave->update([this](EventInfo event) { zwaveEventCallback(std::move(event)); });
    }
    ZWaveCommands::sendReports(*this);

    // The reply is copied out and sent after the lock: the link is not called under it.
    uint8_t udpCmd = 0;
    std::string udpReply;
    {
        // Both timers run only while an answer is pending. With ticks of exactly 0.5 s each one
        // passes the 0.3 s mark, so the answer goes out at every tick; the 1200th brings the total
        // to 600 s and drops the answer instead of sending it.
        ScopedLock lock(&m_lockSendUDP);
        if (m_strSendUDPData.empty()) return;
        m_fSendUDPDataTime += elapsed;
        m_fSendUDPDataTotalTime += elapsed;
        if (m_fSendUDPDataTotalTime >= kSendUDPGiveUpSeconds) {
            m_fSendUDPDataTime = 0;
            m_fSendUDPDataTotalTime = 0;
            m_strSendUDPData.clear();
        } else if (m_fSendUDPDataTime > kSendUDPRepeatSeconds) {
            m_fSendUDPDataTime = 0;
            udpCmd = m_uSendUDPCMD;
            udpReply = m_strSendUDPData;
        }
    }
    if (!udpReply.empty()) AccountData::cloudLink()->sendUDPFrame(udpCmd, 2, FRAME_ENCRYPT_NONE, udpReply);
}

void AccountData::onServerFrameEvent(NetworkRecData frame) {
    // Dispatching is serial across threads. The mutex is recursive because a handler may lead back
    // here on the same thread, where a plain mutex would deadlock.
    std::lock_guard<std::recursive_mutex> serial(m_mutexDispatch);
    try {
        FrameDispatcher::dispatch(*this, frame);
    } catch (const std::exception& error) {
        // One bad frame must not stop the core thread's loop.
        log("onServerFrameEvent cmd 0x%02x type %u: %s\n", frame.cmd, frame.type, error.what());
    }
}

void AccountData::startZwave() {
    if (m_bSkipZwaveAndChime) return;
    // Starts run one at a time, so two make one controller; the controller's own lock is
    // not held while the port makes it.
    std::lock_guard<std::mutex> start(m_mutexZwaveStart);
    // Checked under the start lock: a second start that had to wait finds the controller of the
    // first and leaves.
    if (zwaveController()) return;
    SignInPort& port = signInPort();
    // The core's own port makes no controller: a start that comes before the hub has put in
    // its port (the port may open before the core has started) waits for that port.
    if (&port == m_pCoreSignInPort.get()) {
        m_bZwaveStartWaiting = true;
        return;
    }
    setZwaveController(port.createZwaveController());
}

// Hands out a counted reference, so a caller can go on using the controller after
// setZwaveController() has replaced it. The lock covers the copy only, not the use.
std::shared_ptr<ZWaveController> AccountData::zwaveController() { return lockedRead(m_lockPelwave, m_pPelwave); }

void AccountData::setZwaveController(std::shared_ptr<ZWaveController> controller) {
    lockedWrite(m_lockPelwave, m_pPelwave, std::move(controller));
}

void AccountData::zwaveEventCallback(EventInfo event) { ZWaveCommands::onEvent(*this, std::move(event)); }

void AccountData::startCameraController() {
    if (!getSpareFlag1()) setSpareFlag1(true);
    signInPort().startCamera();
}

void AccountData::removeListener(float unused) { m_pSignIn->removeListener(unused); }

void AccountData::peerRegistDone(uint32_t peerId) { m_uPeerId = peerId; }

void AccountData::softReboot() {}

int32_t AccountData::getCurLoginStep() { return getLoginStep(); }

bool AccountData::getIsPaused() { return lockedRead(m_lockIsPaused, m_bIsPaused); }

void AccountData::setIsPaused(bool paused) { lockedWrite(m_lockIsPaused, m_bIsPaused, paused); }

int64_t AccountData::getLastUpdateTime() { return lockedRead(m_lockLastUpdateTime, m_lastUpdateTime); }

void AccountData::setLastUpdateTime() {
    // Whole seconds from the replaceable system clock. As update() stamps it on each tick, a value
    // that stops growing means the fast tick no longer runs.
    const int64_t now = SystemClock::current().now().tv_sec;
    lockedWrite(m_lockLastUpdateTime, m_lastUpdateTime, now);
}

// Replaces the pending answer and restarts both timers, so a new answer gets its full 600 s.
// Command and text change under one lock, so update1() never sends one answer's text with
// another's command. An empty text ends the resending.
void AccountData::setSendUDPData(uint8_t cmd, const std::string& text) {
    ScopedLock lock(&m_lockSendUDP);
    m_uSendUDPCMD = cmd;
    m_strSendUDPData = text;
    m_fSendUDPDataTime = 0;
    m_fSendUDPDataTotalTime = 0;
}

std::string AccountData::getSendUDPData() { return lockedRead(m_lockSendUDP, m_strSendUDPData); }

bool AccountData::getIsScanning() { return lockedRead(m_lockScan, m_bIsScanning); }

void AccountData::setWifiInfoChanged() { lockedWrite(m_lockWifiInfo, m_bWifiInfoChanged, true); }

// ---- LAN provisioning and Wi-Fi set-up ----

std::atomic<bool> AccountData::s_bAddDeviceDone{false};

namespace {
// LAN commands and types.
constexpr uint8_t kLanAddDevice = 1;
constexpr uint8_t kLanSetWifi = 3;
constexpr uint8_t kLanSettingWifi = 4;
constexpr uint8_t kLanRequest = 1;
// The analytics event of a LAN provisioning.
constexpr int32_t kAddDeviceAnalyticsEvent = 1;
// A shorter "serverDomain" is no domain: the link goes to "serverIP".
constexpr size_t kMinServerDomainLength = 3;
constexpr float kScanTimeoutSeconds = 120.0f;

// The payload's JSON object; nothing for an empty text, bad JSON or another kind of value.
std::optional<MYJson::Value> lanRequest(const std::string& payload) {
    // A text such as "[]" is valid JSON but no object, and is refused like a broken one. Callers
    // can therefore look up members without checking the kind of the value.
    MYJson::Value root;
    if (payload.empty() || !jsonParse(payload, root) || !root.isObject()) return std::nullopt;
    return root;
}

// A serial number made here must outlive every reader of CAMERA_SERIAL_NUMBER: kept for
// the life of the process, as the start's own.
char* keptForTheProcess(const std::string& text) {
    // A list never moves its elements as it grows, so the pointers handed out earlier stay valid.
    // In a vector, growth would move the strings and leave those pointers dangling.
    static std::mutex mutex;
    static std::list<std::string> kept;
    std::lock_guard<std::mutex> lock(mutex);
    return kept.emplace_back(text).data();
}

// The answers' common part: the hub's public key and serial number, status 1.
MYJson::Value lanAnswer(const char* text, const std::string& serialNumber) {
    MYJson::Value answer(MYJson::objectValue);
    answer["text"] = text;
    answer["publickey"] = KZBUtils::readStringAsFile(hubPublicKeyPath());
    answer["serial_number"] = serialNumber;
    answer["status"] = 1;
    return answer;
}
}  // namespace

// True is returned only when a request to add the device was carried out here. The Wi-Fi commands
// return false even when they were handled, so false does not mean that the frame was ignored.
bool AccountData::recvUDPData(uint8_t cmd, uint8_t type, uint8_t /*flags*/, const std::string& payload,
                              const std::string& sender) {
    SignInPort& neighbours = signInPort();
    // The hub hears its own broadcasts.
    if (sender == neighbours.getHostIP()) return false;
    const std::optional<MYJson::Value> request = lanRequest(payload);
    if (!request) return false;

    if (cmd == kLanAddDevice) {
        if (type == kLanRequest) {
            // The exchange tests and sets the flag in one step: of several copies of the request
            // only the first gets through, also when two threads receive them. The payload was
            // parsed before this, so a broken request does not use up the turn.
            if (s_bAddDeviceDone.exchange(true)) return false;
            addDevice(*request, payload, sender);
            return true;
        }
        // Any other type of this command counts as the other side's reaction to the pending answer
        // and ends its resending.
        clearPendingLanAnswer(kLanAddDevice, "recvUDPData m_uSendUDPCMD == FRAME_UDP_CMD_ADD_DEVICE");
        return false;
    }
    if (cmd != kLanSetWifi && cmd != kLanSettingWifi) return false;
    // Once the hub is signed in, neither Wi-Fi command has an effect, and a pending Wi-Fi answer
    // is not cleared by one.
    if (getLoginStep() == LoginSteps::kSignedIn) return false;

    if (cmd == kLanSetWifi) {
        if (type != kLanRequest) {
            clearPendingLanAnswer(kLanSetWifi, "recvUDPData m_uSendUDPCMD == FRAME_UDP_CMD_SET_WIFI");
            return false;
        }
        if (!JsonRead::hasMember(*request, "wifissid") || !JsonRead::hasMember(*request, "wifipassword")) return false;
        log("settingWifiSSID start");
        // Built before the lock is taken, because it reads the public key's file.
        const std::string answer = jsonToString(lanAnswer("Setting Wifi", getSerialNumber()));
        {
            // Each setter locks only its own value. This outer lock keeps name and password
            // together, so the SETTING_WIFI branch cannot take the new name with the old password.
            ScopedLock lock(&m_lockUDPWifi);
            setUDPWifiSSID(JsonRead::readString(*request, "wifissid"));
            setUDPWifiPassword(JsonRead::readString(*request, "wifipassword"));
        }
        neighbours.queueLanReply(kLanSettingWifi, answer, sender);
        return false;
    }

    // SETTING_WIFI: applies what SET_WIFI left, once; its answer stays pending.
    std::string ssid;
    std::string password;
    {
        ScopedLock lock(&m_lockUDPWifi);
        ssid = getUDPWifiSSID();
        password = getUDPWifiPassword();
        // A missing name or password counts as nothing left to apply. Taking and clearing the pair
        // under one lock makes a repeated SETTING_WIFI end here.
        if (ssid.empty() || password.empty()) return false;
        setUDPWifiSSID("");
        setUDPWifiPassword("");
    }
    settingWifiSSID(ssid, password);
    return false;
}

// The request comes by value because its "serverDomain" may be filled in below, while the payload
// stays the text as received and is what setDeviceInfo() gets.
void AccountData::addDevice(MYJson::Value request, const std::string& payload, const std::string& sender) {
    SignInPort& neighbours = signInPort();
    neighbours.reportAnalytics(kAddDeviceAnalyticsEvent);
    // The reset and the file removal come before all writes of new settings, as they would wipe
    // them.
    resetAccountData();
    // Removed directly, never through a shell: the writable path may hold spaces.
    removeCacheAndSettings();
    neighbours.stopCamera();
    neighbours.startCamera();

    UserDefault* store = UserDefault::getInstance();
    store->load();
    store->setBoolForKey("isNoFirstRun", true);
    const char* cameraSerial = CAMERA_SERIAL_NUMBER;
    // A hub with a serial number uses it as its uuid. Otherwise an id is made from the device
    // type, a dash and a random UUID, and below it becomes the serial number as well.
    store->setStringForKey("uuid", cameraSerial ? std::string(cameraSerial)
                                                : std::string(HUB_DEVICE_TYPE) + "-" + KZBUtils::getUUID());
    const std::string uuid = store->getStringForKey("uuid");
    setUuid(uuid);
    if (!cameraSerial) {
        CAMERA_SERIAL_NUMBER = keptForTheProcess(uuid);
        setSerialNumber(uuid);
    }
    store->flush();

    // A domain such as "ab", two characters long, is replaced by the server's address; an absent
    // one reads as empty and is replaced too.
    if (JsonRead::readString(request, "serverDomain").size() < kMinServerDomainLength) {
        request["serverDomain"] = JsonRead::readString(request, "serverIP");
    }
    const std::string serverIp = JsonRead::readString(request, "serverIP");
    const std::string serverDomain = JsonRead::readString(request, "serverDomain");
    const int32_t serverPort = JsonRead::readInt(request, "serverPort");
    setDeviceInfo(payload);

    if (getEmail().empty() || getPassword().empty()) {
        // No e-mail sign-in is waiting: the request carries the account.
        lockedWrite(m_bUDPAddDevice, true);
        setUserId(JsonRead::readInt(request, "userId"));
        const std::string appServerIp = JsonRead::readString(request, "appserverIP");
        const int32_t appServerPort = JsonRead::readInt(request, "appserverPort");
        store->setStringForKey("AppserverIp", appServerIp);
        store->setIntegerForKey("AppserverPort", appServerPort);
        lockedWrite(m_strAppServerIp, appServerIp);
        lockedWrite(m_iAppServerPort, appServerPort);
        setDeviceId(JsonRead::readUInt(request, "deviceId"));
        setDeviceToken(JsonRead::readString(request, "token"));
    }
    setCameraKey(KZBUtils::HexStringtoString(JsonRead::readString(request, "camerakey")));
    // For the firmware's own sender the remote address stays empty, as the reset left it.
    if (sender != kFirmwareSender) setUDPRemoteIp(sender);
    setToken("");

    if (neighbours.getCurrentHost() != serverIp || neighbours.getCurrentPort() != static_cast<uint32_t>(serverPort)) {
        store->setStringForKey("RegisterserverIp", serverIp);
        store->setStringForKey("RegisterserverDomain", serverDomain);
        store->setIntegerForKey("RegisterserverPort", serverPort);
        log("FRAME_UDP_CMD_ADD_DEVICE: %s", store->getStringForKey("RegisterserverIp").c_str());
        log("FRAME_UDP_CMD_ADD_DEVICE: %s", store->getStringForKey("RegisterserverDomain").c_str());
        neighbours.setCurrentHost(serverDomain.empty() ? serverIp : serverDomain);
        neighbours.setCurrentPort(static_cast<uint32_t>(serverPort));
        log("recvUDPData change service");
        // Raised after the new host and port are set, so whoever reacts to the disconnect finds
        // the new server and not the old one.
        neighbours.setIsDisConnect(true);
    }
    store->flush();
    setRegisterServerIp(serverIp);
    // The step returns to the start only when server, device token and camera key are in place,
    // because the fast tick acts on the step and may run on another thread.
    setLoginStep(LoginSteps::kStart);
    setIsLogin(false);
}

// The command is compared and the answer cleared under one lock, so a newer answer cannot be
// dropped by mistake. A reaction to command 1 leaves a pending answer of command 3 alone. The log
// line is written after the lock is released.
void AccountData::clearPendingLanAnswer(uint8_t cmd, const char* logLine) {
    {
        ScopedLock lock(&m_lockSendUDP);
        if (m_uSendUDPCMD != cmd) return;
        m_uSendUDPCMD = 0;
        m_strSendUDPData.clear();
    }
    log("%s", logLine);
}

void AccountData::settingWifi(const std::string& ssid, const std::string& password) {
    // update() tests the changed flag under this same lock, so it cannot see the flag raised
    // before both values are stored, even though the flag is set first.
    ScopedLock lock(&m_lockWifiInfo);
    m_bWifiInfoChanged = true;
    setWifiSSID(ssid);
    setWifiPassword(password);
}

void AccountData::scanSuccess(const std::string& ssid, const std::string& password) { settingWifiSSID(ssid, password); }

void AccountData::settingWifiSSID(const std::string& /*ssid*/, const std::string& /*password*/) {}

void AccountData::settingWifiSSID2(const std::string& /*ssid*/, const std::string& /*password*/) {}

int32_t AccountData::setScanData(int width, int height, const char* image) {
    return signInPort().feedQRCodeScanner(width, height, image) ? 1 : -1;
}

// The 120 s time-out is set again on each call, also when scanning is turned off.
void AccountData::setIsScanning(bool scanning) {
    ScopedLock lock(&m_lockScan);
    m_bIsScanning = scanning;
    m_fScanTimeout = kScanTimeoutSeconds;
}

void AccountData::wifiSetSeccess() {
    setIsScanning(false);
    MYJson::Value answer = lanAnswer("Set Wifi Seccess", getSerialNumber());
    answer["association"] = getIsLogin();
    answer["firmware_version"] = getFirmwareVersion();
    log("wifiSetSeccess send FRAME_UDP_CMD_SET_WIFI FRAME_UDP_CMD_RES");
    signInPort().queueLanReply(kLanSetWifi, jsonToString(answer), "");
}

void scanFailed(float /*elapsed*/) { AccountData::getInstance()->setIsScanning(false); }

// ---- The account's lists ----

void AccountData::setCameraList(const std::string& text) {
    setCameraList(JsonRead::member(jsonFromString(text), "list"));
}

void AccountData::setCameraList(const MYJson::Value& list) {
    // The hub id is read once, so the lists and the stored plan get the same one. A reply without
    // an array still reaches the lists but is not kept, and the last stored cameras remain for the
    // next start.
    const int32_t hubId = getHubData()->getHubInfo2().iHubId;
    m_lists.setCameraList(list, hubId);
    if (!list.isArray()) return;
    keepRecordingPlanPart("hubId", hubId);
    keepRecordingPlanPart("cameras", list);
}

void AccountData::updateCameraData(const MYJson::Value& record) {
    // The lists decide whether the change calls for the camera's video client to be stopped, and
    // report it through the callback; the port does the stopping.
    m_lists.updateCamera(record, getHubData()->getHubInfo2().iHubId,
                         [this](uint32_t cameraId) { signInPort().stopVideoClientByCameraId(cameraId); });
}

void AccountData::removeCameraData(uint32_t cameraId) {
    // The recording is stopped first, while the lists still have the camera's record.
    signInPort().stopRecordingByCameraId(cameraId);
    m_lists.removeCamera(cameraId, [this](uint32_t id) { signInPort().stopVideoClientByCameraId(id); });
}

AccountLists::CameraList AccountData::getCameraList() { return m_lists.getCameraList(); }

AccountLists::CameraList AccountData::getOtherCameraList() { return m_lists.getOtherCameraList(); }

strTag_Camera_Info AccountData::getCameraInfoByID(uint32_t cameraId) { return m_lists.getCameraInfoByID(cameraId); }

bool AccountData::checkCameraByIP(const std::string& ip) { return m_lists.checkCameraByIP(ip); }

void AccountData::updateScheduleData(const MYJson::Value& record) { m_lists.updateSchedule(record); }

void AccountData::updateScheduleData() { signIn().updateScheduleData(); }

void AccountData::updateGoogleDriveToken() {
    signInPort().sendFrame(FRAME_CMD_GOOGLE_DRIVE_TOKEN, FRAME_CMD_REQ, "{}", FRAME_ENCRYPT_AES, FRAME_DEST_SERVER,
                           true);
}

void AccountData::removeScheduleData(int32_t scheduleId) { m_lists.removeSchedule(scheduleId); }

void AccountData::setCameraScheduleData(const std::string& text) {
    m_lists.setScheduleList(text);
    keepRecordingPlanPart("schedules", text);
}

strTag_Schedule_Info AccountData::getCameraScheduleData(int32_t scheduleId) { return m_lists.getSchedule(scheduleId); }

bool AccountData::checkIsHaveSchedule(uint32_t cameraId) {
    SGTime now;
    now.init();
    // The schedule is asked by weekday and minute of the day: 13:45 becomes 13 * 60 + 45 = 825.
    return m_lists.isInSchedule(cameraId, now.getWeekDay(), now.getHour() * 60 + now.getMinute());
}

void AccountData::updateStorageSpaceData(const MYJson::Value& record) { m_lists.updateStorageSpace(record); }

void AccountData::setStorageSpaceData(const std::string& text) {
    m_lists.setStorageSpaceList(text);
    keepRecordingPlanPart("storage", text);
}

strTag_Storage_Space AccountData::getStorageSpaceDataByCameraId(uint32_t cameraId) {
    return m_lists.getStorageSpaceByCameraId(cameraId);
}

bool AccountData::checkStorageSpaceByCameraId(uint32_t cameraId) { return m_lists.hasStorageSpaceOfCamera(cameraId); }

strTag_Storage_Space AccountData::getStorageSpaceDataById(int32_t billingId) {
    return m_lists.getStorageSpaceById(billingId);
}

void AccountData::updatePlanInfo(const std::string& text) { m_lists.updatePlanInfo(text); }

strTag_Plan_Info AccountData::getPlanInfoById(const std::string& planId) { return m_lists.getPlanInfoById(planId); }

std::vector<strTag_Plan_Info> AccountData::getPlanInfoList() { return m_lists.getPlanInfos(); }

bool AccountData::checkE2EERecordingType() {
    return BindedPlan::recordsContinuously(BindedPlan::windowNow(getBindedPlan()));
}

// ---- Storage credentials, recording decisions and the hub camera's settings ----

void AccountData::setSecretAccessKey(const std::string& value) { lockedWrite(m_lockUploadInfo, m_strSecretAccessKey, value); }
void AccountData::setAccessKeyId(const std::string& value) { lockedWrite(m_lockUploadInfo, m_strAccessKeyId, value); }
void AccountData::setS3UserName(const std::string& value) { lockedWrite(m_lockUploadInfo, m_strS3UserName, value); }
void AccountData::setS3Region(const std::string& value) { lockedWrite(m_lockUploadInfo, m_strS3Region, value); }
void AccountData::setS3Bucket(const std::string& value) { lockedWrite(m_lockUploadInfo, m_strS3Bucket, value); }
std::string AccountData::getSecretAccessKey() { return lockedRead(m_lockUploadInfo, m_strSecretAccessKey); }
std::string AccountData::getAccessKeyId() { return lockedRead(m_lockUploadInfo, m_strAccessKeyId); }
std::string AccountData::getS3UserName() { return lockedRead(m_lockUploadInfo, m_strS3UserName); }
std::string AccountData::getS3Region() { return lockedRead(m_lockUploadInfo, m_strS3Region); }
std::string AccountData::getS3Bucket() { return lockedRead(m_lockUploadInfo, m_strS3Bucket); }

void AccountData::clearS3UploadInfo() {
    setS3Bucket("");
    setS3Region("");
    setAccessKeyId("");
    setSecretAccessKey("");
    setS3UserName("");
}

namespace {

// The hub camera's "recording_type"; 0 when the settings do not parse or lack it.
int32_t recordingTypeOf(const std::string& parameters) {
    // An absent setting and a stored 0 look the same here, and the callers take both as recording
    // switched off.
    return JsonRead::readInt(jsonFromString(parameters), "recording_type");
}

bool isAlerting(int32_t mode) { return mode == 1 || mode == 3 || mode == 4; }

}  // namespace

// Decides whether a camera records continuously. A listed storage plan settles it for any camera;
// without one only the hub's own camera can still qualify, through the bound plan and end-to-end
// encrypted storage.
bool AccountData::checkCameraRecordingType(uint32_t cameraId) {
    const AccountLists::StoragePlanFlags listed = m_lists.getLastStoragePlanFlags(cameraId);
    const bool isHubCamera = cameraId == getCameraData()->getCameraInfoId();
    if (listed.iBillingId >= 1) {
        // The hub camera's own setting can switch recording off despite its plan. For other
        // cameras the plan alone counts here.
        if (isHubCamera && recordingTypeOf(getCameraInfo().strParameters) == 0) return false;
        return listed.bIsConst;
    }
    if (!isHubCamera) return false;

    CameraData* camera = getCameraData();
    // The switch is due only when encrypted storage is off, a bound plan with a DID exists,
    // nothing is saved locally, the plan list has arrived and the camera has no storage plan,
    // which the lookup reports as billing id -1.
    if (!camera->getE2eeStorage() && !getBindedPlan().DID.empty() && !camera->getVideoSaveLocal() &&
        !getPlanInfoList().empty() && getStorageSpaceDataByCameraId(cameraId).iBillingId == -1) {
        // Stream threads may find it due together: one switches and pushes, the others
        // find the flag set under the same lock.
        std::lock_guard<std::mutex> switching(m_mutexE2eeSwitch);
        camera->switchToE2eeStorage();
    }
    // Asked again after the possible switch, so the new state counts in this same call; a camera
    // that was not switched ends here.
    if (!camera->getE2eeStorage()) return false;
    const BindedPlanNow now = BindedPlan::windowNow(getBindedPlan());
    if (now.window == BindedPlanWindow::None) return false;
    // The switch may have changed the settings: read them again.
    if (recordingTypeOf(getCameraInfo().strParameters) == 0) return false;
    return BindedPlan::isContinuousPlan(now.planId);
}

// Local saving always counts as continuous. Otherwise the hub camera's storage plan decides, and
// only when there is none, billing id -1, does the bound plan's current window.
bool AccountData::checkDefaultRecordingType() {
    if (getCameraData()->getVideoSaveLocal()) return true;
    const strTag_Storage_Space plan = getStorageSpaceDataByCameraId(getCameraInfo().iCameraId);
    if (plan.iBillingId == -1) return checkE2EERecordingType();
    return plan.bIsConst;
}

// True when the camera saves locally anyway, or when it has a storage plan and its recording type
// is 2. Without a storage plan the type is not looked at.
bool AccountData::checkIsLocalSave() {
    if (getCameraData()->getVideoSaveLocal()) return true;
    const strTag_Camera_Info hubCamera = getCameraInfo();
    if (getStorageSpaceDataByCameraId(hubCamera.iCameraId).iBillingId == -1) return false;
    return recordingTypeOf(hubCamera.strParameters) == 2;
}

void AccountData::setCameraParameters() {
    SignInPort& neighbours = signInPort();
    HubCameraSettings* pipeline = neighbours.hubCameraSettings();
    const std::string parameters = getCameraInfo().strParameters;
    neighbours.setMotionDetect(true);
    neighbours.setSoundDetect(true);
    // The port may have no camera pipeline; then only the two detections are switched on and the
    // parameters are not applied.
    if (pipeline) pipeline->applyParameters(parameters);
}

void AccountData::setNightVision(uint8_t value) { lockedWrite(m_lockNightVision, m_cNightVision, value); }

uint8_t AccountData::getNightVision() { return lockedRead(m_lockNightVision, m_cNightVision); }

// Returns 1 only when all conditions hold: a continuous storage plan with a period of at least 24,
// AI motion detection on, and "notification" or "alarm_mode" at 1, 3 or 4. Notification 0 with
// alarm mode 3 gives 1; notification 2 with alarm mode 0 gives 0.
int32_t AccountData::checkCameraFaceType() {
    const strTag_Camera_Info hubCamera = getCameraInfo();
    const strTag_Storage_Space plan = getStorageSpaceDataByCameraId(hubCamera.iCameraId);
    if (plan.iBillingId == -1 || plan.iPlanPeriod < 24 || !plan.bIsConst) return 0;
    if (!getCameraData()->getAiMotionDetect()) return 0;
    const MYJson::Value settings = jsonFromString(hubCamera.strParameters);
    return isAlerting(JsonRead::readInt(settings, "notification")) || isAlerting(JsonRead::readInt(settings, "alarm_mode"))
               ? 1
               : 0;
}

int32_t AccountData::getAlertTypeById(uint32_t cameraId) {
    const strTag_Camera_Info camera = m_lists.getCameraInfoByID(cameraId);
    // The lookup returns a record even for an unknown camera, so the id is compared; a mismatch
    // gives 0, the same result as a camera without an "alarm_mode".
    if (camera.iCameraId != cameraId) return 0;
    return JsonRead::readInt(jsonFromString(camera.strParameters), "alarm_mode");
}

std::string getRandomPassword() {
    return PelText::randomText(10, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}
