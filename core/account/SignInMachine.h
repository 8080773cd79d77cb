#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class AccountData;
class SignInPort;

// The hub's sign-in with the cloud service: registration (an address id), the choice of
// the app server, its key, the login with the account's e-mail or the stored token, the
// hub's announcement, and the periodic refresh of the account lists. Its step is the
// account's LoginStep (12 is signed in); the 0.1 s tick sends what the step calls for and
// each reply handler moves the step on.
//
// Thread safety: the tick and the reply handlers run on the core thread; switchToRegister
// and the reply handlers may also run on a cloud link thread (a disconnect hands its
// queued frames over there). Every entry point holds the machine's own mutex for its work,
// so they never interleave; the error report of switchToRegister is posted after the
// mutex is released. Properties are read and written through the account's locked
// accessors.
class SignInMachine {
public:
    // The account lists kept fresh by the tick, in the order it serves them.
    enum RefreshList { kSchedules, kCameraList, kPayList, kBindedPlan, kStorageKeys, kRefreshListCount };
    // Refresh states: never asked, asked and waiting, answered, answer was a failure.
    enum RefreshState : int32_t { kRefreshIdle = 0, kRefreshAsked = 1, kRefreshAnswered = 2, kRefreshFailed = 3 };

    // The countdown's idle value.
    static constexpr float kTimeoutIdle = -100.0f;
    // Seconds a server-info or address-info request waits for its reply.
    static constexpr float kStepTimeout = 60.0f;
    // Seconds between registration requests while no reply gives an address id.
    static constexpr float kRegisterRetry = 20.0f;
    // Seconds a refresh request waits before it is sent again.
    static constexpr float kRefreshRetry = 15.0f;

    // Both are borrowed and must outlive the machine.
    SignInMachine(AccountData& account, SignInPort& port);
    SignInMachine(const SignInMachine&) = delete;
    // Replaces the neighbours (borrowed likewise); for the core's start-up, before the ticks.
    void setPort(SignInPort& port);
    SignInPort& port() { return *m_pPort.load(); }
    SignInMachine& operator=(const SignInMachine&) = delete;

    // ---- The 0.1 s tick, in its parts (the session tick calls them in this order) ----

    // Every tick: counts a running request countdown down; one found below 0 rests at the
    // idle value and sends the hub back to the registration server.
    void updateLoginStepTimeout(float elapsed);
    // While the link is connected, before the received frames are dispatched: the
    // registration or the request of the current step.
    void updateConnected(float elapsed);
    // While connected and enabled (the caller checks both), after the dispatch: the
    // refresh states. (The session tick then ticks the event state while signed in.)
    void updateRefreshStates(float elapsed);
    // While the link is down: a login that lost its link and its token starts over.
    void updateLinkDown();
    // The whole tick for callers without the session tick: countdown, then, by the link's
    // state, the connected parts around `dispatch` (and, while enabled and signed in, the
    // event state's tick) or the link-down rule.
    void tick(float elapsed, const std::function<void()>& dispatch = {});

    // ---- Operations named by the account session ----

    // Back to the registration server: token cleared, link moved there and dropped, step 0,
    // then an error report "switchToRegister" to the web API (synchronous).
    void switchToRegister();
    // Clears the "registration request is out" flag.
    void removeListener(float unused = 0);
    // Answers a pending firmware-update command once the hub runs the target version.
    void checkVersion();
    // Sends the camera key sealed for this hub (0x1E); false when nothing was sent.
    bool authkeySave();
    // The local page's link-account request: only while no account is linked, keeps the
    // credentials and starts the sign-in at the built-in registration server.
    void accountLogin(const std::string& email, const std::string& password, const std::string& authCode);

    // ---- Reply handlers (type 1), each taking the frame's payload text ----
    void onGetAddrIdReply(const std::string& payload);
    void onGetServerInfoReply(const std::string& payload);
    void onGetAddrInfoReply(const std::string& payload);
    void onUserLoginReply(const std::string& payload);
    void onUserReloginReply(const std::string& payload);
    void onHubInfoReply(const std::string& payload);
    void onAuthKeySaveReply(const std::string& payload);

    // ---- The refresh requests: each marks its list asked (timer 0) and sends ----
    void updateScheduleData();
    void updateCameraListData();
    void updatePayList();
    void updateBindedplan();
    void updateIAM_GET_KEY();
    // The whole login reply's settings (see LoginSettings), then the five refresh
    // requests and the video connection, when the text is a JSON object.
    void saveLoginInfo(const std::string& text);

    // ---- State, for the session and for tests ----
    float loginStepTimeout();
    bool isRegisterSent();
    bool firstConnect();
    bool sendFirstConnectService();
    int32_t refreshState(RefreshList list);
    void setRefreshState(RefreshList list, int32_t state);
    float refreshTime(RefreshList list);

private:
    // Each holds m_mutex for its whole work.
    void registerTick(float elapsed);
    void stepTick();
    bool sendRequest(uint8_t cmd, const std::string& payload, int32_t encryptMode);
    void switchToRegisterLocked();
    void sendSwitchReport();
    void sendSignInError(const std::string& errorType, bool withFirstRun = false);
    void startHubServices();
    // The Z-Wave node list (0x90), when the controller is ready.
    void sendZwaveNodes();
    void refreshRequest(RefreshList list);
    std::string hubInfoRequest();
    // Opens the hub form of the escrowed key; a failure calls `fail` with its reason.
    bool openHubForm(const std::string& authKeyHex, const std::function<void(const std::string&)>& fail,
                     std::string& keyText);
    // Points the link at the app server, drops the connection and keeps the address.
    void moveToAppServer(const std::string& host, uint16_t appPort);
    // The hub's welcome once it is taken in: the camera restarted and three beeps.
    void restartCameraWithBeep();
    // Escrows the sealed camera key for the user (0x1E); false when it was not sent.
    bool sendEscrow(const std::string& sealed, int32_t userId);
    // Whether a camera key is held that may be escrowed; logs when not.
    bool hasEscrowableKey();

    AccountData& m_account;
    std::atomic<SignInPort*> m_pPort;
    std::recursive_mutex m_mutex;

    float m_fLoginStepTimeout = kTimeoutIdle;
    float m_fRegisterSentTime = 0;
    bool m_bFirstConnect = false;
    bool m_bSendFirstConnectService = false;
    int32_t m_iRefreshState[kRefreshListCount] = {};
    float m_fRefreshTime[kRefreshListCount] = {};
};
