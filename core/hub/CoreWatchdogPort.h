#pragma once

#include <string>

#include "core/hub/Watchdog.h"

class AccountData;
class LinuxNetMgr;

// The watchdog's port in the running hub: the heart-beats of the account session and of
// the cloud link through their locked accessors, the account's properties, the settings
// store, the web API's error report (Tools_UploadFiles) and the process exit.
class CoreWatchdogPort : public WatchdogPort {
public:
    // `account` (and `link`, when given) must outlive the port. Without a link the port
    // asks the session's link (AccountData::cloudLink) at each call.
    explicit CoreWatchdogPort(AccountData& account, LinuxNetMgr* link = nullptr);

    int64_t mainLoopBeat() override;
    void stampMainLoop() override;
    int64_t updateThreadBeat() override;
    void stampUpdateThread() override;
    int64_t recvThreadBeat() override;
    void stampRecvThread() override;
    int32_t accountId() override;
    uint32_t hubCameraId() override;
    // Reads "Mode", "UserId", "AppserverIp" and "Token" afresh at each call.
    bool hasSignedInSettings() override;
    // {"addr_id", "error_type", "info": {"camera_id", "SerialNumber"}} of the account,
    // posted with Tools_UploadFiles::sendErrorInfoToServer; true when it answered "OK".
    bool report(const std::string& errorType) override;
    // Flushes standard output and ends the process with _exit(0). Static destructors do
    // not run: the other threads are still using the singletons they would destroy.
    void endProcess() override;

private:
    LinuxNetMgr& link();

    AccountData& m_account;
    LinuxNetMgr* m_link;
};
