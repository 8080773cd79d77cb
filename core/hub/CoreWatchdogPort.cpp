/*
 * Gives the watchdog its view of the running hub: heart-beats are read and stamped on the account
 * for the main loop and on the cloud link for its two threads. The same port tells whether stored
 * settings amount to a signed-in hub, posts an error report and ends the process.
 */
#include "core/hub/CoreWatchdogPort.h"

#include <unistd.h>

#include <cstdio>

#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"
#include "core/storage/LocalStorage.h"
#include "core/upload/Tools_UploadFiles.h"

CoreWatchdogPort::CoreWatchdogPort(AccountData& account, LinuxNetMgr* link) : m_account(account), m_link(link) {}

LinuxNetMgr& CoreWatchdogPort::link() { return m_link ? *m_link : *AccountData::cloudLink(); }

int64_t CoreWatchdogPort::mainLoopBeat() { return m_account.getLastUpdateTime(); }

void CoreWatchdogPort::stampMainLoop() { m_account.setLastUpdateTime(); }

int64_t CoreWatchdogPort::updateThreadBeat() { return link().getUpdateThreadTime(); }

void CoreWatchdogPort::stampUpdateThread() { link().setUpdateThreadTime(); }

int64_t CoreWatchdogPort::recvThreadBeat() { return link().getRecvThreadTime(); }

void CoreWatchdogPort::stampRecvThread() { link().setRecvThreadTime(); }

int32_t CoreWatchdogPort::accountId() { return m_account.getAccountId(); }

uint32_t CoreWatchdogPort::hubCameraId() { return m_account.getCameraInfo().iCameraId; }

bool CoreWatchdogPort::hasSignedInSettings() {
    UserDefault* store = UserDefault::getInstance();
    // One missing value is enough for false: Mode 1 and UserId 7 with an empty Token still count
    // as not signed in.
    return store->getIntegerForKey("Mode") != 0 && store->getIntegerForKey("UserId") != 0 &&
           !store->getStringForKey("AppserverIp").empty() && !store->getStringForKey("Token").empty();
}

bool CoreWatchdogPort::report(const std::string& errorType) {
    const std::string body = jsonToString(m_account.errorReport(errorType));
    return Tools_UploadFiles::sendErrorInfoToServer(body) == "OK";
}

void CoreWatchdogPort::endProcess() {
    // The parent starts the hub again at once: the clips being recorded are kept.
    LocalStorage::getInstance()->finishAllForExit();
    // _exit does not flush stdio buffers, so log lines still waiting there would be lost.
    std::fflush(stdout);
    _exit(0);
}
