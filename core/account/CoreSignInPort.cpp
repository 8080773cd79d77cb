/*
 * Forwards the sign-in code's calls to two places: connection state, timeouts and frames go to the
 * process's cloud link, while camera, peer id and Z-Wave questions go to the session passed at
 * construction. A LAN reply touches both, being recorded in the session and then sent by the link.
 * The calls that belong to neither have empty or fixed answers here, for a deriving port to
 * override.
 */
#include "core/account/CoreSignInPort.h"

#include "core/account/AccountData.h"
#include "core/account/CameraData.h"
#include "core/account/ZWaveController.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Log.h"

namespace {
// Fetched again for each call, so this port holds no link pointer of its own.
LinuxNetMgr* link() { return AccountData::cloudLink(); }
}  // namespace

int32_t CoreSignInPort::getConnectState() { return link()->GetConnectState(); }
uint32_t CoreSignInPort::getCurrentPort() { return link()->getCurrentPort(); }
std::string CoreSignInPort::getCurrentHost() { return link()->getCurrentHost(); }
void CoreSignInPort::setCurrentHost(const std::string& host) { link()->setCurrentHost(host); }
void CoreSignInPort::setCurrentPort(uint32_t port) { link()->setCurrentPort(port); }
void CoreSignInPort::setIsDisConnect(bool value) { link()->setIsDisConnect(value); }
std::string CoreSignInPort::getHostIP() { return link()->getHostIP(); }

bool CoreSignInPort::sendFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode,
                               uint32_t destAddrId, bool final) {
    return link()->sendFrame(cmd, type, std::move(payload), encryptMode, destAddrId, final);
}

void CoreSignInPort::setHeartBeatTimeout(int32_t seconds) { link()->setHeartBeatTimeout(seconds); }
void CoreSignInPort::setSocketTimeout(int32_t seconds) { link()->setSocketTimeout(seconds); }
void CoreSignInPort::setHeartBeatResTimeout(int32_t seconds) { link()->setHeartBeatResTimeout(seconds); }
void CoreSignInPort::setHeartBeatTryCount(int32_t count) { link()->setHeartBeatTryCount(count); }
void CoreSignInPort::openVideoConnect() { link()->openVideoConnect(); }

void CoreSignInPort::sendErrorInfoToServer(const std::string& /*json*/) {
    log("error report dropped: no report queue yet");
}

void CoreSignInPort::accountLoginResult(int32_t /*status*/, const std::string& /*message*/) {}

void CoreSignInPort::sendLoginInfo() {}

// False tells the caller that no controller was created by this call.
bool CoreSignInPort::createHubControllerOnce() { return false; }

// The camera pushes its settings through the session's sign-in port, so this call can lead back
// into sendFrame before it returns.
void CoreSignInPort::saveBydefaultInfo() { m_account.getCameraData()->saveBydefaultInfo(); }

void CoreSignInPort::queueLanReply(uint8_t cmd, const std::string& json, const std::string& remoteIp) {
    // Stored in the session before sending, whichever branch below is taken.
    m_account.setSendUDPData(cmd, json);
    // An empty address selects the overload without a destination, leaving the choice of receiver
    // to the link.
    if (remoteIp.empty()) {
        link()->sendUDPFrame(cmd, 2, 253, json);
    } else {
        link()->sendUDPFrame(cmd, 2, 253, json, remoteIp);
    }
}

std::vector<std::string> CoreSignInPort::getVideoSizes() { return m_account.getCameraData()->getCameraVideoSizes(); }
uint32_t CoreSignInPort::getPeerId() { return m_account.getPeerId(); }

bool CoreSignInPort::zwaveReady() {
    // The local shared_ptr keeps the controller alive until the call ends, even if the session
    // lets go of it meanwhile. No controller counts as not ready.
    const std::shared_ptr<ZWaveController> zwave = m_account.zwaveController();
    return zwave && zwave->nodesReady();
}

std::string CoreSignInPort::zwaveNodesInfo() {
    const std::shared_ptr<ZWaveController> zwave = m_account.zwaveController();
    // Without a controller the result is the text of an empty JSON object, so the caller still
    // gets something it can parse.
    return jsonToString(zwave ? zwave->getNodesInfo() : MYJson::Value(MYJson::objectValue));
}
