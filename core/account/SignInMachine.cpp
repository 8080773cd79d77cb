/*
 * Takes the hub from registration through login to the signed-in state, one request at a time, by
 * a step number kept in the account. The tick sends the request of the current step and moves to a
 * waiting step; the matching reply handler then picks the next step, so a wrong step stalls or
 * repeats the sequence. Tick and reply handlers share the step, the countdown and the refresh
 * states under one recursive mutex, which lets them call each other's helpers while holding it. A
 * change of server writes the new address to the port first and only then asks for the disconnect.
 * The camera key travels as a checksummed text, sealed for either the hub or the user.
 */
#include "core/account/SignInMachine.h"

#include <cstdlib>
#include <utility>

#include "core/account/AccountData.h"
#include "core/account/LoginStep.h"
#include "core/account/GlobalLock.h"
#include "core/account/LoginSettings.h"
#include "core/account/SignInPort.h"
#include "core/account/ZWaveController.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/UserDefault.h"
#include "core/security/AesCipher.h"
#include "core/foundation/Md5.h"
#include "core/security/RsaCipher.h"

// Payloads of the sign-in carry passwords, tokens and keys: nothing here logs a payload.

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

// Goes out with result 0 for a refused server info request and for the failures of the email
// login, so the user sees the same text whatever the cause.
constexpr char kLinkFailed[] = "Link account failed, please check your account details";
// A key text is 64 characters: the 32 hex digits of a 16-byte camera key, then the 32 hex digits
// of the MD5 of those digits.
constexpr size_t kKeyTextBytes = 64;
constexpr size_t kKeyHexBytes = 32;

// Every request of the sign-in goes to the server.
constexpr uint32_t kServer = FRAME_DEST_SERVER;
// Registration and address info go out plain, because their replies are what bring the server's
// RSA key. Requests with credentials or tokens use RSA, and those after the login use AES with the
// session key set in the kLogin step.
constexpr int32_t kPlain = FRAME_ENCRYPT_NONE;
constexpr int32_t kAes = FRAME_ENCRYPT_AES;
constexpr int32_t kRsa = FRAME_ENCRYPT_RSA;

// The file is read anew on each call, so a replaced key file takes effect with the next request.
std::string hubPublicKey() { return KZBUtils::readStringAsFile(hubPublicKeyPath()); }

// The camera key text of a key given as 32 hex digits (the digits and their MD5), sealed
// under the hub's public key for the escrow; empty when it cannot be sealed.
std::string sealKeyText(const std::string& hex) {
    // The MD5 is taken over the hex digits and not over the raw key bytes; isIntactKeyText checks
    // it the same way, so both must change together.
    return EncodeRSAData(hubPublicKey(), hex + md5(hex), kRsaBlockBytes);
}

// A key text is intact when its second half is exactly the MD5 of its first.
bool isIntactKeyText(const std::string& text) {
    // The size test comes first because substr throws when its start lies past the end. A text
    // longer than 64 characters passes if its first 64 are intact, so a caller that needs an exact
    // length checks it itself.
    return text.size() >= kKeyTextBytes && md5(text.substr(0, kKeyHexBytes)) == text.substr(kKeyHexBytes, kKeyHexBytes);
}

// "a.b.c" as three decimal numbers; anything without exactly three parts is (0, 0, 0).
struct Version {
    // Versions compare as numbers, part by part: "1.02.3" and "1.2.3" both become (1, 2, 3) and
    // are equal.
    int a = 0, b = 0, c = 0;
    bool operator==(const Version&) const = default;
};
// atoi reads leading digits and gives 0 for a part without them, so "1.x.3" becomes (1, 0, 3).
Version parseVersion(const std::string& text) {
    const std::vector<std::string> parts = KZBUtils::split(text, ".");
    if (parts.size() != 3) return {};
    return {std::atoi(parts[0].c_str()), std::atoi(parts[1].c_str()), std::atoi(parts[2].c_str())};
}

void sleepMillis(uint32_t millis) { SystemClock::current().sleepMicros(millis * 1000); }
}  // namespace

// Account and port are kept by reference and by address and are not owned: both must outlive the
// machine, or, for the port, last until setPort puts another in its place.
SignInMachine::SignInMachine(AccountData& account, SignInPort& port) : m_account(account), m_pPort(&port) {}

void SignInMachine::setPort(SignInPort& port) { m_pPort.store(&port); }

// ---- The tick ----

void SignInMachine::updateLoginStepTimeout(float elapsed) {
    // The decision is made under the lock but carried out after it is released, so the error
    // report of switchToRegister is not sent while this method holds the mutex.
    bool fire = false;
    {
        Lock lock(m_mutex);
        // Expiry takes two ticks: with 0.05 s left and a tick of 0.1 s, this branch leaves -0.05,
        // and the next tick finds a negative value that is not kTimeoutIdle and fires.
        if (m_fLoginStepTimeout >= 0) {
            m_fLoginStepTimeout -= elapsed;
        } else if (m_fLoginStepTimeout != kTimeoutIdle) {
            // Going idle before the switch makes one expiry fire once; otherwise the negative
            // value would fire again on the next tick.
            m_fLoginStepTimeout = kTimeoutIdle;
            fire = true;
        }
    }
    if (fire) switchToRegister();
}

// Runs on each tick with the link up. Registration comes before everything else: while the address
// id is 0, no sign-in step is looked at.
void SignInMachine::updateConnected(float elapsed) {
    Lock lock(m_mutex);
    // Both flags rise on the first connected tick. m_bFirstConnect then stays set, so later
    // reconnects do not raise m_bSendFirstConnectService again after the relogin reply has used it
    // up.
    if (!m_bFirstConnect) {
        m_bFirstConnect = true;
        m_bSendFirstConnectService = true;
    }
    if (m_account.getAddrId() == 0) {
        registerTick(elapsed);
        return;
    }
    const int32_t registerPort = UserDefault::getInstance()->getIntegerForKey("RegisterserverPort");
    const int32_t step = m_account.getLoginStep();
    // On the registration server's port only the steps from 0 to kAddrInfo may stand. A step left
    // over from an app server session is put back to kStart, so that the server info is asked for
    // first.
    if (port().getCurrentPort() == static_cast<uint32_t>(registerPort) && (step < 0 || step > LoginSteps::kAddrInfo)) {
        m_account.setLoginStep(LoginSteps::kStart);
    }
    stepTick();
}

// Keeps one registration request outstanding. When the reply is later than kRegisterRetry, this
// tick only clears the sent flag, and the following tick sends the new request.
void SignInMachine::registerTick(float elapsed) {
    if (lockedRead(m_account.m_bIsRegisterSent)) {
        m_fRegisterSentTime += elapsed;
        if (m_fRegisterSentTime > kRegisterRetry) removeListener();
        return;
    }
    // The flag is set before the send and whatever its result, so a failed send is also repeated
    // only after the retry time and not on each tick.
    lockedWrite(m_account.m_bIsRegisterSent, true);
    m_fRegisterSentTime = 0;
    MYJson::Value extra(MYJson::objectValue);
    extra["deviceName"] = "RuderoVod";
    extra["deviceModel"] = "RuderoVod";
    extra["deviceSystemName"] = "Zorodozave-box";
    extra["deviceSystemVersion"] = m_account.getFirmwareVersion();
    MYJson::Value request(MYJson::objectValue);
    request["publicKey"] = hubPublicKey();
    request["type"] = "androidtv";
    request["name"] = "RuderoVod";
    request["uuid"] = m_account.getSerialNumber();
    // The extra data is nested as JSON text inside a string member, not as an object.
    request["extra"] = jsonToString(extra);
    sendRequest(FRAME_CMD_GET_ADDR_ID, jsonToString(request), kPlain);
}

// Needs m_mutex held by the caller. A step advances to its waiting step only when the port took
// the frame, so a failed send is repeated on the next tick. Waiting, idle and signed-in steps fall
// to the default and send nothing.
void SignInMachine::stepTick() {
    const bool lanProvisioned = lockedRead(m_account.m_bUDPAddDevice);
    const bool isLogin = m_account.getIsLogin();
    UserDefault* store = UserDefault::getInstance();
    switch (m_account.getLoginStep()) {
    case LoginSteps::kStart: {
        // A hub provisioned over the LAN already has the app server's address, so it skips the
        // server info request and reconnects straight to that server, where address info is the
        // first thing asked.
        if (lanProvisioned) {
            m_account.setLoginStep(LoginSteps::kAddrInfo);
            port().setCurrentHost(lockedRead(m_account.m_strAppServerIp));
            port().setCurrentPort(static_cast<uint32_t>(lockedRead(m_account.m_iAppServerPort)));
            port().setIsDisConnect(true);
            return;
        }
        MYJson::Value request(MYJson::objectValue);
        request["publicKey"] = hubPublicKey();
        if (isLogin) {
            request["userId"] = store->getIntegerForKey("UserId");
            request["token"] = store->getStringForKey("Token");
        } else {
            const std::string email = m_account.getEmail();
            const std::string password = m_account.getPassword();
            // Without credentials the step stays at kStart and nothing is sent; the tick looks
            // again each time until accountLogin has supplied them.
            if (email.empty() || password.empty()) return;
            request["email"] = email;
            request["password"] = password;
        }
        if (sendRequest(FRAME_CMD_GET_SERVER_INFO, jsonToString(request), kRsa)) {
            m_account.setLoginStep(LoginSteps::kServerInfoWait);
            // The countdown is armed only for the server info and address info requests. When it
            // runs out, updateLoginStepTimeout returns the link to the registration server.
            m_fLoginStepTimeout = kStepTimeout;
        }
        return;
    }
    case LoginSteps::kAddrInfo: {
        MYJson::Value request(MYJson::objectValue);
        request["addrId"] = 0;
        request["version_0"] = m_account.getFirmwareVersion();
        if (sendRequest(FRAME_CMD_GET_ADDR_INFO, jsonToString(request), kPlain)) {
            m_account.setLoginStep(LoginSteps::kAddrInfoWait);
            m_fLoginStepTimeout = kStepTimeout;
        }
        return;
    }
    case LoginSteps::kLogin: {
        MYJson::Value request(MYJson::objectValue);
        request["publicKey"] = hubPublicKey();
        request["mode"] = 3;
        // There are three ways to log in: with the device token after LAN provisioning, with the
        // stored user id and token after an earlier sign-in, and with email and password
        // otherwise. The first two are relogins; only the last changes the command.
        uint8_t cmd = FRAME_CMD_USER_RELOGIN;
        std::string sessionKey;
        if (lanProvisioned) {
            request["userId"] = m_account.getUserId();
            request["deviceId"] = m_account.getDeviceId();
            request["serialNumber"] = m_account.getSerialNumber();
            request["token"] = m_account.getDeviceToken();
            // The session key is the token itself, turned from hex into bytes; the stored-token
            // branch below does the same.
            sessionKey = KZBUtils::HexStringtoString(m_account.getDeviceToken());
        } else if (isLogin) {
            const std::string token = store->getStringForKey("Token");
            request["userId"] = store->getIntegerForKey("UserId");
            request["token"] = token;
            sessionKey = KZBUtils::HexStringtoString(token);
        } else {
            const std::string email = m_account.getEmail();
            const std::string password = m_account.getPassword();
            if (email.empty() || password.empty()) return;
            // A first login has no token yet, so a fresh random key serves as the session key and
            // goes out as hex in the token member, under RSA. If the send fails, the next tick
            // makes another key and sets it again.
            sessionKey = KZBUtils::getRandKey();
            cmd = FRAME_CMD_USER_LOGIN;
            request["token"] = KZBUtils::aToHexString(sessionKey);
            request["email"] = email;
            request["password"] = password;
            request["timezone"] = "UTC";
        }
        request["autoCreateDefaultHub"] = false;
        request["autoCreateDefaultHubCamera"] = false;
        request["socket_version"] = 2;
        // The session key changes before the request leaves, so the reply is read with it.
        m_account.setAESKey(sessionKey);
        if (sendRequest(cmd, jsonToString(request), kRsa)) m_account.setLoginStep(LoginSteps::kLoginWait);
        return;
    }
    case LoginSteps::kHubInfo: {
        const std::string request = hubInfoRequest();
        if (sendRequest(FRAME_CMD_HUB_INFO, request, kRsa)) m_account.setLoginStep(LoginSteps::kHubInfoWait);
        return;
    }
    default:
        return;
    }
}

// Builds the hub and camera description sent after the login. cameraInfo and hubInfo are JSON
// objects, but the parameters member inside each is JSON text in a string, so it is serialized
// separately before being put in.
std::string SignInMachine::hubInfoRequest() {
    const MYJson::Value device = jsonFromString(m_account.getDeviceInfo());
    // The device text is used once: a second request carries null for what it gave.
    m_account.setDeviceInfo("");
    const std::vector<std::string> sizes = port().getVideoSizes();

    MYJson::Value parameters(MYJson::objectValue);
    for (const char* key : {"is_live", "has_audio", "video_save_local", "motion_sensitivity", "sound_sensitivity",
                            "motion_detect", "sound_detect", "non_rtsp", "alarm_mode", "recording", "sensor_type"}) {
        parameters[key] = JsonRead::member(device, key);
    }
    parameters["notification"] = 1;
    parameters["firmware"] = m_account.getFirmwareVersion();
    parameters["serial_number"] = m_account.getSerialNumber();
    parameters["IsOvertrunCamera"] = false;
    parameters["peerId"] = port().getPeerId();
    parameters["telnet"] = false;
    parameters["is_hls"] = true;
    MYJson::Value sizeList(MYJson::arrayValue);
    for (const std::string& size : sizes) sizeList.append(size);
    parameters["cameraVideoSizes"] = sizeList;
    // Without sizes the first size is the empty text rather than a guess.
    parameters["video_size"] = sizes.empty() ? std::string() : sizes.front();
    parameters["video_quality"] = 0;
    // The device text wins over the defaults: frame rate 9 and bit rate 4 are used only when it
    // has no such member.
    parameters["video_framerate"] =
        JsonRead::hasMember(device, "video_framerate") ? JsonRead::member(device, "video_framerate") : MYJson::Value(9);
    parameters["video_bitrate"] =
        JsonRead::hasMember(device, "video_bitrate") ? JsonRead::member(device, "video_bitrate") : MYJson::Value(4);
    // The level goes along only when a bandwidth is given; a device text with a level alone sends
    // neither.
    if (JsonRead::hasMember(device, "video_bandwidth")) {
        parameters["video_bandwidth"] = JsonRead::member(device, "video_bandwidth");
        parameters["video_level"] = JsonRead::member(device, "video_level");
    }

    MYJson::Value camera(MYJson::objectValue);
    camera["name"] = JsonRead::member(device, "name");
    camera["username"] = "didavuroz";
    camera["password"] = getRandomPassword();
    camera["ip_address"] = port().getHostIP();
    camera["mac_address"] = "";
    camera["rtsp_port"] = 554;
    camera["http_port"] = 8088;
    camera["parameters"] = jsonToString(parameters);

    MYJson::Value hubParameters(MYJson::objectValue);
    hubParameters["serial_number"] = m_account.getSerialNumber();
    MYJson::Value hub(MYJson::objectValue);
    hub["name"] = JsonRead::readString(device, "devicename");
    hub["type"] = 2;
    hub["parameters"] = jsonToString(hubParameters);

    MYJson::Value request(MYJson::objectValue);
    request["cameraInfo"] = camera;
    request["hubInfo"] = hub;
    return jsonToString(request);
}

// Lists in a state other than failed or asked are left alone, so a list goes quiet once
// setRefreshState takes it out of those two. A failed list is asked once per failure, because
// refreshRequest moves it back to asked.
void SignInMachine::updateRefreshStates(float elapsed) {
    Lock lock(m_mutex);
    for (int list = 0; list < kRefreshListCount; ++list) {
        // A failed answer asks again at once; a missing one after the retry time.
        if (m_iRefreshState[list] == kRefreshFailed) {
            refreshRequest(static_cast<RefreshList>(list));
        } else if (m_iRefreshState[list] == kRefreshAsked) {
            m_fRefreshTime[list] += elapsed;
            if (m_fRefreshTime[list] > kRefreshRetry) refreshRequest(static_cast<RefreshList>(list));
        }
    }
}

// The login wait has no countdown, so a login request lost with the link would wait forever. With
// no token yet, the step goes back: to kLogin if the hub was signed in before, so the stored token
// is used again, otherwise to kStart.
void SignInMachine::updateLinkDown() {
    Lock lock(m_mutex);
    if (m_account.getToken().empty() && m_account.getLoginStep() == LoginSteps::kLoginWait) {
        m_account.setLoginStep(m_account.getIsLogin() ? LoginSteps::kLogin : LoginSteps::kStart);
    }
}

// One pass of the sign-in work. The countdown runs whether or not the link is up, so a request can
// also time out while disconnected; the steps and refreshes need a connect state of 1.
void SignInMachine::tick(float elapsed, const std::function<void()>& dispatch) {
    updateLoginStepTimeout(elapsed);
    if (port().getConnectState() == 1) {
        updateConnected(elapsed);
        // The dispatch runs before the refresh check, so a refresh state it changes is seen in the
        // same tick and an answer just handled does not cause another request. An empty function
        // is skipped.
        if (dispatch) dispatch();
        if (m_account.getIsEnabled()) {
            updateRefreshStates(elapsed);
            if (m_account.getLoginStep() == LoginSteps::kSignedIn) port().updateEvents(elapsed);
        }
    } else {
        updateLinkDown();
    }
}

// Returns the port's result for the frame, not the server's answer. The step methods rely on it to
// decide whether to start waiting.
bool SignInMachine::sendRequest(uint8_t cmd, const std::string& payload, int32_t encryptMode) {
    return port().sendFrame(cmd, FRAME_CMD_REQ, payload, encryptMode, kServer, true);
}

// ---- Operations ----

void SignInMachine::switchToRegister() {
    // The state changes under the lock and the report follows outside it, so keep the two parts
    // separate.
    switchToRegisterLocked();
    sendSwitchReport();
}

// Returns the link to the stored registration server. Clearing the token lets updateLinkDown
// recover a login wait, while the login flag is kept, so kStart can still use the stored user id
// and token.
void SignInMachine::switchToRegisterLocked() {
    Lock lock(m_mutex);
    m_account.setToken("");
    UserDefault* store = UserDefault::getInstance();
    port().setCurrentHost(store->getStringForKey("RegisterserverDomain"));
    port().setCurrentPort(static_cast<uint32_t>(store->getIntegerForKey("RegisterserverPort")));
    port().setIsDisConnect(true);
    m_account.setLoginStep(LoginSteps::kStart);
}

void SignInMachine::sendSwitchReport() {
    port().sendErrorInfoToServer(jsonToString(m_account.errorReport("switchToRegister")));
}

// Called both when the registration reply arrives and when it is overdue. With the flag down,
// registerTick sends again if the address id is still 0.
void SignInMachine::removeListener(float /*unused*/) { lockedWrite(m_account.m_bIsRegisterSent, false); }

// Tells whoever asked for a firmware update whether it took effect. With target "1.4.2", a hub
// running "1.4.2" answers status 1 and one still running "1.4.1" answers 0. Nothing happens unless
// the stored update flag is set.
void SignInMachine::checkVersion() {
    Lock lock(m_mutex);
    UserDefault* store = UserDefault::getInstance();
    if (!store->getBoolForKey("update_firmware")) return;
    const bool current =
        parseVersion(m_account.getFirmwareVersion()) == parseVersion(store->getStringForKey("update_version_number"));
    MYJson::Value answer(MYJson::objectValue);
    answer["command"] = 2;
    answer["status"] = current ? 1 : 0;
    if (current) port().saveBydefaultInfo();
    // The answer goes to the stored id of the requester, not to the server as the sign-in requests
    // do.
    const uint32_t requester = static_cast<uint32_t>(store->getIntegerForKey("update_firmware_src"));
    // The flag is cleared only once the answer has been sent, so a failed send leaves it for the
    // next relogin.
    if (port().sendFrame(FRAME_CMD_WEBRTC_SIGNAL, FRAME_CMD_RES, jsonToString(answer), kPlain, requester, true)) {
        store->setBoolForKey("update_firmware", false);
        store->flush();
    }
}

bool SignInMachine::hasEscrowableKey() {
    // A process that never received the key holds none: the key of an empty text is no key.
    if (!m_account.getCameraKey().empty()) return true;
    log("AuthKey Error: no camera key to escrow");
    return false;
}

// Escrows the camera key the process already holds. True means the request was sent; the server's
// verdict comes later to onAuthKeySaveReply, which only logs a refusal.
bool SignInMachine::authkeySave() {
    Lock lock(m_mutex);
    if (!Pel::checkIsFileExsit(hubPublicKeyPath())) {
        log("publice key Error");
        return false;
    }
    if (!hasEscrowableKey()) return false;
    const std::string sealed = sealKeyText(KZBUtils::aToHexString(m_account.getCameraKey()));
    if (sealed.empty()) {
        log("AuthKey Error,deviceKey empty");
        return false;
    }
    return sendEscrow(sealed, m_account.getUserId());
}

// Starts a link by email and password. It only stores the credentials and points the link at the
// registration server; the tick then sends the requests. An account id of 1 or more means the hub
// is linked already, and the call changes nothing.
void SignInMachine::accountLogin(const std::string& email, const std::string& password, const std::string& authCode) {
    Lock lock(m_mutex);
    if (m_account.getAccountId() >= 1) return;
    m_account.setEmail(email);
    m_account.setPassword(password);
    lockedWrite(m_account.m_strAuthCode, authCode);
    UserDefault* store = UserDefault::getInstance();
    store->setStringForKey("RegisterserverIp", REGISTER_SERVERR_IP);
    store->setStringForKey("RegisterserverDomain", REGISTER_SERVERR_DOMAIN);
    store->setIntegerForKey("RegisterserverPort", static_cast<uint16_t>(REGISTER_SERVERR_PORT));
    port().setCurrentHost(REGISTER_SERVERR_DOMAIN);
    port().setCurrentPort(static_cast<uint16_t>(REGISTER_SERVERR_PORT));
    port().setIsDisConnect(true);
    store->flush();
    m_account.setRegisterServerIp(REGISTER_SERVERR_IP);
    // hubInfoRequest later reads this text and takes the hub's name from devicename.
    MYJson::Value device(MYJson::objectValue);
    device["devicename"] = "VavezirareRiv";
    m_account.setDeviceInfo(jsonToString(device));
    m_account.setUDPRemoteIp("");
    m_account.setLoginStep(LoginSteps::kStart);
    // With the flag off, kStart and kLogin use the email and password instead of a stored token.
    // The mutex is held throughout, so the tick cannot act on the new step before this is set.
    m_account.setIsLogin(false);
}

// ---- Replies of the sign-in steps ----

void SignInMachine::onGetAddrIdReply(const std::string& payload) {
    // A non-zero address id ends the registration phase: updateConnected then moves on to the
    // steps.
    Lock lock(m_mutex);
    const MYJson::Value reply = jsonFromString(payload);
    if (JsonRead::readInt(reply, "status") == 1) {
        m_account.setAddrId(JsonRead::readUInt(reply, "addrId"));
        // The registration server's key: the app server's reply (0x03) never replaces it.
        const std::string registerKey = JsonRead::readString(reply, "publicKey");
        m_account.setRegisterServerRSAKey(registerKey);
        // The same key also serves as the current server key until the app server's address info
        // brings its own.
        m_account.setServerRSAKey(registerKey);
        m_account.saveSRCData();
    }
    // Done for a refusal as well, so the next tick registers again without waiting for the retry
    // time.
    removeListener();
}

// Answers the kStart request with the address of the app server. On success the address info is
// asked for after the reconnect; on refusal the user is told and the sequence returns to kStart.
void SignInMachine::onGetServerInfoReply(const std::string& payload) {
    Lock lock(m_mutex);
    // The countdown stops before the status is looked at, since a refusal is an answer too and
    // must not also fire the timeout.
    m_fLoginStepTimeout = kTimeoutIdle;
    const MYJson::Value reply = jsonFromString(payload);
    if (JsonRead::readInt(reply, "status") == 1 && JsonRead::hasMember(reply, "serverInfo")) {
        const MYJson::Value& info = JsonRead::member(reply, "serverInfo");
        const std::string host = JsonRead::readString(info, "server_ip");
        const uint16_t appPort = static_cast<uint16_t>(JsonRead::readInt(info, "server_port"));
        m_account.setLoginStep(LoginSteps::kAddrInfo);
        moveToAppServer(host, appPort);
        return;
    }
    m_account.setLoginStep(LoginSteps::kStart);
    port().accountLoginResult(0, kLinkFailed);
}

void SignInMachine::onGetAddrInfoReply(const std::string& payload) {
    Lock lock(m_mutex);
    m_fLoginStepTimeout = kTimeoutIdle;
    const MYJson::Value reply = jsonFromString(payload);
    if (JsonRead::readInt(reply, "status") != 1) {
        // The tick repeats the request at once; there is no pause between refusals.
        m_account.setLoginStep(LoginSteps::kAddrInfo);
        return;
    }
    m_account.setServerRSAKey(JsonRead::readString(JsonRead::member(reply, "info"), "public_key"));
    UserDefault* store = UserDefault::getInstance();
    if (JsonRead::hasMember(reply, "web_protocol")) {
        store->setStringForKey("webAPIAddr", JsonRead::readString(reply, "web_protocol") + "://" +
                                                 JsonRead::readString(reply, "web_domain"));
    }
    store->setStringForKey("ServerRSAKey", m_account.getServerRSAKey());
    store->flush();
    // Set last, because the login request is sent under RSA and the app server's key has to be in
    // place by then.
    m_account.setLoginStep(LoginSteps::kLogin);
}

// Completes the sign-in after an email login or LAN provisioning, both of which pass through
// kHubInfo. An ordinary relogin reaches kSignedIn without it.
void SignInMachine::onHubInfoReply(const std::string& payload) {
    Lock lock(m_mutex);
    const MYJson::Value reply = jsonFromString(payload);
    if (JsonRead::readInt(reply, "status") != 1) {
        // The token login after the reconnect can still take the hub in.
        port().setIsDisConnect(true);
        return;
    }
    restartCameraWithBeep();
    MYJson::Value plan(MYJson::objectValue);
    plan["DID"] = m_account.getSerialNumber();
    // Sent directly and not through refreshRequest, so it leaves the refresh state and timer of
    // the plan list as they were.
    sendRequest(FRAME_CMD_PAYMENT_GET_BINDED_PLAN, jsonToString(plan), kAes);
    // The member is only tested for being an object; the whole reply is stored as the camera data,
    // and likewise as the hub info below.
    if (JsonRead::member(reply, "cameraInfo").isObject()) m_account.setCameraData(jsonToString(reply));
    if (JsonRead::member(reply, "hubInfo").isObject()) m_account.setHubInfo(jsonToString(reply));
    sendZwaveNodes();
    lockedWrite(m_account.m_bUDPAddDevice, false);
    m_account.setLoginStep(LoginSteps::kSignedIn);
    m_account.setIsLogin(true);
    // Comes after the camera data is stored, because it reads the camera info to decide whether
    // the camera runs.
    startHubServices();
    const std::string remote = m_account.getUDPRemoteIp();
    // A remote address is set when the link was asked for over the LAN. It is cleared after the
    // answer is queued, so the answer goes out once.
    if (!remote.empty()) {
        MYJson::Value answer(MYJson::objectValue);
        answer["status"] = 1;
        port().queueLanReply(1, jsonToString(answer), remote);
        m_account.setUDPRemoteIp("");
    }
}

// Takes no lock because it touches no state of the machine: a refused escrow does not undo the
// login.
void SignInMachine::onAuthKeySaveReply(const std::string& payload) {
    const MYJson::Value reply = jsonFromString(payload);
    // The reply's own text stays out of the log, like every payload of the key escrow.
    if (JsonRead::readInt(reply, "status") != 1) log("auth key save refused");
}

// ---- The login replies ----

void SignInMachine::onUserLoginReply(const std::string& payload) {
    // The reply carries the camera key in one of two forms: authInfo holds one sealed under this
    // hub's RSA key, userInfo one sealed under the user's auth code. The login counts as
    // successful only when the key has been recovered and its checksum holds.
    Lock lock(m_mutex);
    const MYJson::Value reply = jsonFromString(payload);
    auto fail = [this] { port().accountLoginResult(0, kLinkFailed); };
    if (JsonRead::readInt(reply, "status") != 1) {
        m_account.setLoginStep(LoginSteps::kIdle);
        fail();
        return;
    }
    const MYJson::Value& authInfo = JsonRead::member(reply, "authInfo");
    if (authInfo.isNull()) {
        // The key in the user form, sealed under the auth code.
        const MYJson::Value& userInfo = JsonRead::member(reply, "userInfo");
        const std::string userForm = JsonRead::readString(userInfo, "auth_key");
        if (userForm.empty()) {
            // Without a key the login fails for both roles, but a user who is not an admin is also
            // logged out on the server.
            if (JsonRead::readString(userInfo, "role") != "admin") {
                port().sendFrame(FRAME_CMD_USER_LOGOUT, FRAME_CMD_REQ, "{}", kPlain, kServer, true);
            }
            fail();
            return;
        }
        const std::string authCode = lockedRead(m_account.m_strAuthCode);
        // The AES key is the MD5 text of the auth code the user typed. A wrong code shows up as a
        // text of the wrong length or with a failing checksum, which the next test turns into a
        // failed login.
        const std::string keyText = DecodeAES(md5(authCode), KZBUtils::HexStringtoString(userForm), true);
        if (keyText.size() != kKeyTextBytes || !isIntactKeyText(keyText)) {
            fail();
            return;
        }
        const std::string hex = keyText.substr(0, kKeyHexBytes);
        m_account.setCameraKey(KZBUtils::HexStringtoString(hex));
        const std::string sealed = sealKeyText(hex);
        if (sealed.empty()) {
            fail();
            return;
        }
        // The recovered key is escrowed again in the hub form, so a later relogin can open it with
        // the private key and without the auth code. The user id comes from the reply because
        // saveLoginInfo has not run yet.
        sendEscrow(sealed, JsonRead::readInt(reply, "userId"));
    } else {
        // The hub form this hub escrowed before.
        const std::string opened = DecodeRSAData(KZBUtils::readStringAsFile(hubPrivateKeyPath()),
                                                 KZBUtils::HexStringtoString(JsonRead::readString(authInfo, "auth_key")),
                                                 kRsaBlockBytes);
        if (opened.size() < kKeyTextBytes) {
            fail();
            return;
        }
        // A text that is too short leaves the account alone, but one of full length with a failing
        // checksum resets the account data.
        if (!isIntactKeyText(opened)) {
            m_account.resetAccountData();
            fail();
            return;
        }
        m_account.setCameraKey(KZBUtils::HexStringtoString(opened.substr(0, kKeyHexBytes)));
    }
    saveLoginInfo(payload);
    port().sendLoginInfo();
    port().accountLoginResult(1, "OK");
    // Email, password and auth code have served their purpose and are wiped from the account; they
    // stay there on the failure paths above.
    m_account.setEmail("");
    m_account.setPassword("");
    lockedWrite(m_account.m_strAuthCode, std::string());
    m_account.setLoginStep(LoginSteps::kHubInfo);
}

// Opens a key sealed under this hub's public key. Each failure calls fail once with its cause and
// returns false; keyText is written only on success and holds exactly 64 characters.
bool SignInMachine::openHubForm(const std::string& authKeyHex, const std::function<void(const std::string&)>& fail,
                                std::string& keyText) {
    // In the order of the checks: no sealed key given, nothing decrypted with the private key,
    // fewer than 64 characters, checksum mismatch.
    static const char* const errors[] = {"Auth Code Error: userKey error", "Auth Code Error: privateKey.pem error",
                                         "Auth Code Error: length error", "Auth Code Error: md5 error"};
    if (authKeyHex.empty()) {
        fail(errors[0]);
        return false;
    }
    const std::string opened = DecodeRSAData(KZBUtils::readStringAsFile(hubPrivateKeyPath()),
                                             KZBUtils::HexStringtoString(authKeyHex), kRsaBlockBytes);
    if (opened.empty()) {
        fail(errors[1]);
        return false;
    }
    if (opened.size() < kKeyTextBytes) {
        fail(errors[2]);
        return false;
    }
    if (!isIntactKeyText(opened)) {
        fail(errors[3]);
        return false;
    }
    keyText = opened.substr(0, kKeyTextBytes);
    return true;
}

// Handles the token login, which ends in one of three ways: a refusal, a LAN-provisioned hub that
// still has to send its hub info, or an ordinary relogin that signs in here. The provisioning flag
// is read once at the top, so the whole reply is judged by the same value.
void SignInMachine::onUserReloginReply(const std::string& payload) {
    Lock lock(m_mutex);
    const MYJson::Value reply = jsonFromString(payload);
    const bool lanProvisioned = lockedRead(m_account.m_bUDPAddDevice);
    const MYJson::Value& authInfo = JsonRead::member(reply, "authInfo");
    const std::string authKey = JsonRead::readString(authInfo, "auth_key");

    if (JsonRead::readInt(reply, "status") != 1) {
        if (lanProvisioned) {
            port().setIsDisConnect(true);
            return;
        }
        // A refusal that names a server is a redirect: the login is repeated there, going straight
        // to kLogin without asking for address info again.
        if (JsonRead::hasMember(reply, "server_ip")) {
            const std::string host = JsonRead::readString(reply, "server_ip");
            const uint16_t appPort = static_cast<uint16_t>(JsonRead::readInt(reply, "server_port"));
            m_account.setLoginStep(LoginSteps::kLogin);
            moveToAppServer(host, appPort);
            return;
        }
        // Only this code drops the account and its login flag, after which a new accountLogin is
        // needed. Other refusals leave the account data as it is.
        if (JsonRead::readInt(reply, "code") == 102) {
            m_account.resetAccountData();
            m_account.setLoginStep(LoginSteps::kIdle);
            m_account.setIsLogin(false);
        }
        return;
    }

    if (lanProvisioned) {
        m_account.setLoginStep(LoginSteps::kHubInfo);
        checkVersion();
        saveLoginInfo(payload);
        port().sendLoginInfo();
        std::string keyText;
        // When the server's copy cannot be opened, the hub logs the cause and escrows the key it
        // holds, replacing that copy.
        auto logAndEscrow = [this](const std::string& error) {
            log("%s", error.c_str());
            authkeySave();
        };
        if (authInfo.isNull()) {
            authkeySave();
        } else {
            // An intact key is accepted as it is; the hub keeps its own.
            openHubForm(authKey, logAndEscrow, keyText);
        }
        return;
    }

    const MYJson::Value& modeInfo = JsonRead::member(reply, "modeInfo");
    // Checked before anything is saved, so a reply without a hub object leaves the stored login
    // data untouched.
    if (!JsonRead::member(modeInfo, "hubInfo").isObject()) {
        sendSignInError("modeInfo error");
        sleepMillis(1000);
        return;
    }
    sendZwaveNodes();
    saveLoginInfo(payload);
    port().sendLoginInfo();
    // No authInfo means the server has no key from this hub, so the hub's own key is sealed and
    // sent. Otherwise the server's copy is opened and becomes the camera key.
    if (authInfo.isNull()) {
        if (!Pel::checkIsFileExsit(hubPublicKeyPath())) {
            sendSignInError("publice key Error");
            return;
        }
        if (!hasEscrowableKey()) {
            // The cloud's copy would be replaced by a key nothing was enciphered with.
            sendSignInError("AuthKey Error: no camera key, link the hub again");
            return;
        }
        const std::string sealed = sealKeyText(KZBUtils::aToHexString(m_account.getCameraKey()));
        if (sealed.empty()) {
            log("AuthKey Error,deviceKey empty");
            return;
        }
        startHubServices();
        sendEscrow(sealed, JsonRead::readInt(reply, "userId"));
    } else {
        std::string keyText;
        if (!openHubForm(authKey, [this](const std::string& error) { sendSignInError(error); }, keyText)) {
            return;
        }
        const std::string key = KZBUtils::HexStringtoString(keyText.substr(0, kKeyHexBytes));
        // The escrowed key wins over the one in memory and is written only when they differ. This
        // settles the key before the hub services start.
        if (key != m_account.getCameraKey()) m_account.setCameraKey(key);
        startHubServices();
    }
    if (m_bSendFirstConnectService) {
        if (m_account.getFirstRun()) restartCameraWithBeep();
        m_bSendFirstConnectService = false;
        // Not an error: the report channel also carries this one-time notice, here with the
        // first-run flag added.
        sendSignInError("FirstConnectService", true);
    }
    m_account.setLoginStep(LoginSteps::kSignedIn);
    m_account.setIsLogin(true);
    sleepMillis(10);
    checkVersion();
}

// Used for the server info reply and for a relogin redirect; both set the step beforehand. The
// address is also stored, and an empty host leaves the stored one unchanged too.
void SignInMachine::moveToAppServer(const std::string& host, uint16_t appPort) {
    // An empty address would leave the link with no host: it would never connect again.
    if (host.empty()) {
        log("server_ip empty or missing: the link keeps its address");
    } else {
        port().setCurrentHost(host);
    }
    port().setCurrentPort(appPort);
    port().setIsDisConnect(true);
    UserDefault* store = UserDefault::getInstance();
    if (!host.empty()) store->setStringForKey("AppserverIp", host);
    store->setIntegerForKey("AppserverPort", appPort);
    store->flush();
}

void SignInMachine::restartCameraWithBeep() {
    port().stopQRCodeScanner();
    port().stopCamera();
    port().startCamera();
    port().playAudioRepeat("beep.aac", 3, 7.0f);
}

// The sealed key is arbitrary bytes, which JSON text cannot carry, so it is sent as hex. The
// request is AES encrypted and therefore needs the session key set at login.
bool SignInMachine::sendEscrow(const std::string& sealed, int32_t userId) {
    MYJson::Value escrow(MYJson::objectValue);
    escrow["deviceKey"] = KZBUtils::aToHexString(sealed);
    escrow["userId"] = userId;
    return sendRequest(FRAME_CMD_AUTH_KEY_SAVE, jsonToString(escrow), kAes);
}

void SignInMachine::sendZwaveNodes() {
    if (!port().zwaveReady()) return;
    const ZWaveEventMessage nodeList{ZWaveReport::kNodeList, jsonFromString(port().zwaveNodesInfo())};
    sendRequest(FRAME_CMD_ZWAVE_EVENT, nodeList.toString(), kAes);
}

// The camera ends up running only if the camera info says it is live; the parameters are set
// between stop and start. After a hub info reply this also stops a camera that
// restartCameraWithBeep has just started.
void SignInMachine::startHubServices() {
    m_account.keepRecordingKeys();
    port().createHubControllerOnce();
    if (m_account.getCameraInfo().bIsLive) {
        port().stopCamera();
        m_account.setCameraParameters();
        port().startCamera();
    } else {
        port().stopCamera();
    }
    m_account.setIsSendUDP(false);
}

// The report is wrapped in an array even though there is only one. Without withFirstRun the extra
// object stays empty.
void SignInMachine::sendSignInError(const std::string& errorType, bool withFirstRun) {
    MYJson::Value extra(MYJson::objectValue);
    if (withFirstRun) extra["FirstRun"] = m_account.getFirstRun();
    MYJson::Value reports(MYJson::arrayValue);
    reports.append(m_account.errorReport(errorType, extra));
    sendRequest(FRAME_CMD_ANALYTICS_REPORT, jsonToString(reports), kAes);
}

// ---- Refresh requests ----

void SignInMachine::refreshRequest(RefreshList list) {
    // Indexed by RefreshList, so the order must follow that enumeration: schedules, camera list,
    // pay list, bound plan, storage keys. A new list needs its command at the same position.
    static constexpr uint8_t kCommands[kRefreshListCount] = {FRAME_CMD_SCHEDULE_LIST, FRAME_CMD_CAMERA_LIST,
                                                            FRAME_CMD_STORAGE_PLAN_LIST,
                                                            FRAME_CMD_PAYMENT_GET_BINDED_PLAN, FRAME_CMD_STORAGE_KEYS};
    Lock lock(m_mutex);
    // State and timer are set whatever the send returns, so a request that failed to leave is
    // repeated after kRefreshRetry like one that got no answer.
    m_iRefreshState[list] = kRefreshAsked;
    m_fRefreshTime[list] = 0;
    std::string payload = "{}";
    if (list == kBindedPlan) {
        MYJson::Value plan(MYJson::objectValue);
        plan["DID"] = m_account.getSerialNumber();
        payload = jsonToString(plan);
    }
    sendRequest(kCommands[list], payload, kAes);
}

// This and the four methods below send at once, even if the same list is already being waited for,
// and restart its retry time.
void SignInMachine::updateScheduleData() { refreshRequest(kSchedules); }
void SignInMachine::updateCameraListData() { refreshRequest(kCameraList); }
void SignInMachine::updatePayList() { refreshRequest(kPayList); }
void SignInMachine::updateBindedplan() { refreshRequest(kBindedPlan); }
void SignInMachine::updateIAM_GET_KEY() { refreshRequest(kStorageKeys); }

// Applies the settings in a login reply and then asks for the five lists that depend on the login.
// If the settings are not applied, no list is asked for and no video connection is opened, and the
// caller is not told.
void SignInMachine::saveLoginInfo(const std::string& text) {
    Lock lock(m_mutex);
    if (!LoginSettings::apply(text, m_account, port())) return;
    updateScheduleData();
    updatePayList();
    updateBindedplan();
    updateIAM_GET_KEY();
    updateCameraListData();
    port().openVideoConnect();
}

// ---- State ----

float SignInMachine::loginStepTimeout() {
    // Reads kTimeoutIdle when no request is being timed.
    Lock lock(m_mutex);
    return m_fLoginStepTimeout;
}

// The flag lives in the account and is read through lockedRead, as registerTick does, and not
// under m_mutex.
bool SignInMachine::isRegisterSent() { return lockedRead(m_account.m_bIsRegisterSent); }

bool SignInMachine::firstConnect() {
    Lock lock(m_mutex);
    return m_bFirstConnect;
}

// True from the first connected tick until a relogin has sent its FirstConnectService report.
bool SignInMachine::sendFirstConnectService() {
    Lock lock(m_mutex);
    return m_bSendFirstConnectService;
}

int32_t SignInMachine::refreshState(RefreshList list) {
    Lock lock(m_mutex);
    return m_iRefreshState[list];
}

// Lets a reply settle its list. Setting kRefreshFailed makes the next updateRefreshStates ask
// again; the timer is not touched here.
void SignInMachine::setRefreshState(RefreshList list, int32_t state) {
    Lock lock(m_mutex);
    m_iRefreshState[list] = state;
}

// Seconds counted since the last request for the list; it advances only while the state is
// kRefreshAsked.
float SignInMachine::refreshTime(RefreshList list) {
    Lock lock(m_mutex);
    return m_fRefreshTime[list];
}
