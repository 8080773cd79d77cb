#include "core/account/AccountData.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/account/CameraData.h"
#include "core/account/GlobalLock.h"
#include "core/account/HubData.h"
#include "core/account/SignInPort.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"
#include "core/foundation/SGTime.h"
#include "core/foundation/Scheduler.h"
#include "core/foundation/ScopedLock.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/UserDefault.h"
#include "core/security/Md5.h"

namespace fs = std::filesystem;

namespace {
AccountData* g_account = nullptr;

// The sign-in's neighbours until the core installs its own: a link that never connects,
// so the sign-in waits.
class UnconnectedSignInPort final : public SignInPort {
public:
    int32_t getConnectState() override { return 0; }
    uint32_t getCurrentPort() override { return 0; }
    void setCurrentHost(const std::string&) override {}
    void setCurrentPort(uint32_t) override {}
    void setIsDisConnect(bool) override {}
    std::string getHostIP() override { return {}; }
    bool sendFrame(uint8_t, uint8_t, std::string, int32_t, uint32_t, bool) override { return false; }
    void setHeartBeatTimeout(int32_t) override {}
    void setSocketTimeout(int32_t) override {}
    void setHeartBeatResTimeout(int32_t) override {}
    void setHeartBeatTryCount(int32_t) override {}
    void sendErrorInfoToServer(const std::string&) override {}
    void accountLoginResult(int32_t, const std::string&) override {}
    void sendLoginInfo() override {}
    bool createHubControllerOnce() override { return false; }
};

SignInPort* unconnectedSignInPort() {
    static UnconnectedSignInPort port;
    return &port;
}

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

// One copy out of, or one store into, a member guarded by `lock`.
template <typename T>
T readUnder(LinuxLock& lock, const T& member) {
    ScopedLock hold(&lock);
    return member;
}

template <typename T>
void writeUnder(LinuxLock& lock, T& member, T value) {
    ScopedLock hold(&lock);
    std::swap(member, value);
}

// Exactly `length` bytes from `data`; none from a null pointer.
std::string bytesOf(const char* data, uint32_t length) { return data ? std::string(data, length) : std::string(); }

std::string textOf(const char* global) { return global ? global : ""; }

// Removes the regular files directly in `folder`; sub-folders, links and files that
// cannot be removed stay.
void removeRegularFiles(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (const fs::directory_entry& entry : entries) {
        std::error_code ignored;
        if (entry.symlink_status(ignored).type() == fs::file_type::regular) fs::remove(entry.path(), ignored);
    }
}
}  // namespace

AccountData* AccountData::getInstance() {
    if (!g_account) {
        g_account = new AccountData();
        g_account->init();
    }
    return g_account;
}

AccountData::AccountData() : m_pSignIn(std::make_unique<SignInMachine>(*this, *unconnectedSignInPort())) {}

AccountData::~AccountData() = default;

bool AccountData::init() {
    loadData();
    Scheduler* scheduler = Scheduler::getInstance();
    scheduler->schedule(&AccountData::updateV, this, 0.1f, Scheduler::kRepeatForever, 0.0f, false,
                        "updateData");
    scheduler->schedule(&AccountData::updateTime1, this, 0.5f, Scheduler::kRepeatForever, 0.0f,
                        false, "updateTime1");
    return true;
}

#define VELQON_DEFINE_PROPERTY(Type, Name, member, initial)                              \
    Type AccountData::get##Name() { return lockedRead(member); }                         \
    void AccountData::set##Name(PropertyArg<Type> value) { lockedWrite(member, value); }
VELQON_ACCOUNT_PROPERTIES(VELQON_DEFINE_PROPERTY)
#undef VELQON_DEFINE_PROPERTY

std::string AccountData::defaultSessionKey() { return VELQON_DEFAULT_SESSION_KEY; }

std::string AccountData::defaultCameraPassword() { return VELQON_DEFAULT_CAMERA_PASSWORD; }

// ---- The hub's camera and hub records ----

namespace {
// The object in `owner`, constructed and initialised by the first caller; racing callers
// wait for it.
template <typename T>
T* createOnce(std::once_flag& once, std::unique_ptr<T>& owner) {
    std::call_once(once, [&owner] {
        auto object = std::make_unique<T>();
        object->init();
        owner = std::move(object);
    });
    return owner.get();
}
}  // namespace

CameraData* AccountData::getCameraData() { return createOnce(m_cameraDataOnce, m_pCameraData); }

HubData* AccountData::getHubData() { return createOnce(m_hubDataOnce, m_pHubData); }

strTag_Camera_Info AccountData::getCameraInfo() { return getCameraData()->getCameraInfo(); }

void AccountData::setCameraInfo(const strTag_Camera_Info& info) { getCameraData()->setCameraInfo(info); }

void AccountData::setHubInfo(const std::string& text) { getHubData()->setHubInfo(text); }

std::string AccountData::getHubInfo() { return getHubData()->getHubInfo(); }

std::string AccountData::getCameraInfoPassword() {
    std::string password = getCameraInfo().strPassword;
    return password.empty() ? defaultCameraPassword() : password;
}

void AccountData::setIsInitStorage(bool value) { writeUnder(m_lockIsInitStorage, m_bIsInitStorage, value); }

bool AccountData::getIsInitStorage() { return readUnder(m_lockIsInitStorage, m_bIsInitStorage); }

// ---- Persistence and reset ----

void AccountData::loadData() {
    UserDefault* store = UserDefault::getInstance();

    const std::string serial = textOf(CAMERA_SERIAL_NUMBER);
    setSerialNumber(serial);
    const std::string model = serial.substr(0, serial.find('-'));
    setDeviceModel(model);
    if (model == "V83" || model == "Z46") m_bSkipZwaveAndChime = true;
    setFirmwareVersion(textOf(CAMERA_VERSION));

    setAddrId(static_cast<uint32_t>(store->getIntegerForKey("SRC")));
    setServerRSAKey(store->getStringForKey("ServerRSAKey"));
    setUuid(store->getStringForKey("uuid"));
    const std::string appServerIp = store->getStringForKey("AppserverIp");
    const int32_t appServerPort = store->getIntegerForKey("AppserverPort");
    lockedWrite(m_strAppServerIp, appServerIp);
    lockedWrite(m_iAppServerPort, appServerPort);
    setRegisterServerIp(store->getStringForKey("RegisterserverIp"));
    if (store->getIntegerForKey("RegisterserverPort") == 0) {
        store->setIntegerForKey("RegisterserverPort", kDefaultRegisterServerPort);
        store->flush();
    }

    const int32_t mode = store->getIntegerForKey("Mode");
    const int32_t userId = store->getIntegerForKey("UserId");
    const std::string token = store->getStringForKey("Token");
    if (mode == 0 || userId == 0 || token.empty() || appServerIp.empty() || appServerPort == 0) return;
    {
        GlobalLock lock;
        SERVERIP = appServerIp;
        SERVERPORT = static_cast<uint16_t>(appServerPort);
    }
    setIsLogin(true);
    setLoginStep(kRestoredSessionLoginStep);
    setIsSendUDP(false);
}

void AccountData::saveSRCData() {
    UserDefault* store = UserDefault::getInstance();
    store->setIntegerForKey("SRC", static_cast<int32_t>(getAddrId()));
    store->setStringForKey("ServerRSAKey", getServerRSAKey());
    store->flush();
}

void AccountData::resetAccountData() {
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
    const std::string boxNetwork = store->getStringForKey("box_network");
    store->clean();
    if (!boxNetwork.empty()) store->setStringForKey("box_network", boxNetwork);
    const std::string uuid = getUuid();
    if (!uuid.empty()) store->setStringForKey("uuid", uuid);
    store->flush();

    if (const auto& hook = cloudLinkResetHook()) hook();

    removeRegularFiles(fs::path(FileUtils::getInstance()->getSDCardPath()) / "storage");
}

void AccountData::setCloudLinkResetHook(std::function<void()> hook) { cloudLinkResetHook() = std::move(hook); }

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

bool AccountData::parseAccountInfo(const std::string& text) {
    const MYJson::Value root = jsonFromString(text);
    if (JsonRead::readString(root, "status") != "success") return false;
    return JsonRead::member(root, "result").isObject();
}

void AccountData::getUserAuthority() {}

// ---- Snapshots and upload status ----

// The buffers are copied outside the locks; under them the copy is only swapped in.
void AccountData::setSnapshotData(const char* data, uint32_t length) {
    writeUnder(m_lockSnapshotData, m_strSnapshotData, bytesOf(data, length));
}

std::string AccountData::getSnapshotData() { return readUnder(m_lockSnapshotData, m_strSnapshotData); }

void AccountData::setMotionSnapshotData(const char* data, uint32_t length) {
    writeUnder(m_lockMotionSnapshot, m_strMotionSnapshotData, bytesOf(data, length));
}

std::string AccountData::getMotionSnapshotData() { return readUnder(m_lockMotionSnapshot, m_strMotionSnapshotData); }

void AccountData::setCurUploadStatus(int8_t state) {
    // The name is made before the lock: reading the camera record takes cc_global_mutex,
    // and no other lock is held under this one.
    std::string name;
    if (state == 1) {
        const int64_t now = SystemClock::current().now().tv_sec;
        const uint32_t cameraId = getCameraInfo().iCameraId;
        name = md5(KZBUtils::ultoa(cameraId) + "_" + getStringByInt(static_cast<long long>(now))) + ".jpg";
    }
    ScopedLock lock(&m_lockMotionSnapshot);
    m_cCurUploadStatus = state;
    if (state == 1) m_strCurUploadFileName.swap(name);
}

int8_t AccountData::getCurUploadStatus() { return readUnder(m_lockMotionSnapshot, m_cCurUploadStatus); }

std::string AccountData::getCurUploadFileName() { return readUnder(m_lockMotionSnapshot, m_strCurUploadFileName); }

void AccountData::setNeedRestartRTSP(bool value) { writeUnder(m_lockNeedRestartRTSP, m_bNeedRestartRTSP, value); }

bool AccountData::getNeedRestartRTSP() { return readUnder(m_lockNeedRestartRTSP, m_bNeedRestartRTSP); }

// ---- Sign-in ----

void AccountData::setSignInPort(SignInPort* port) { m_pSignIn->setPort(port ? *port : *unconnectedSignInPort()); }

void AccountData::setCurMode(int32_t mode) {
    lockedWrite(m_iCurMode, mode);
    UserDefault::getInstance()->setIntegerForKey("Mode", mode);
}

void AccountData::setRecordingType(RecordingType type) { writeUnder(m_lockRecordingType, m_eRecordingType, type); }

RecordingType AccountData::getRecordingType() { return readUnder(m_lockRecordingType, m_eRecordingType); }

// Readers on other threads get a copy, so the rebuild never changes a list under them.
void AccountData::setPlanList(std::vector<strTag_Plan_Info> plans) { writeUnder(m_lockPlanList, m_vPlanList, std::move(plans)); }

std::vector<strTag_Plan_Info> AccountData::getPlanList() { return readUnder(m_lockPlanList, m_vPlanList); }

void AccountData::setCameraData(const std::string& text) { getCameraData()->setCameraInfo(text); }

void AccountData::updateV(float /*elapsed*/) {}

void AccountData::updateTime1(float /*elapsed*/) {}

std::string getRandomPassword() {
    return PelText::randomText(10, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}
