/*
 * Hands the cloud link's questions and events on to AccountData, which holds the state; nothing
 * else is kept here between calls. Keys, address id and login step are read anew at each call, so
 * a change in the account shows at the next one. A lost link is judged here, since it can send an
 * unfinished sign-in back to registration.
 */
#include "core/account/AccountLinkSession.h"

#include "core/account/AccountData.h"
#include "core/account/LoginStep.h"
#include "core/account/SignInPort.h"
#include "core/foundation/Globals.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"

std::string AccountLinkSession::sessionKey() { return m_account.getAESKey(); }

std::string AccountLinkSession::serverPublicKey(LinkRole role) {
    return role == LinkRole::Registration ? m_account.getRegisterServerRSAKey() : m_account.getServerRSAKey();
}

uint32_t AccountLinkSession::addrId() { return m_account.getAddrId(); }

bool AccountLinkSession::eventsAllowed() { return m_account.getLoginStep() == LoginSteps::kSignedIn; }

std::string AccountLinkSession::reloginPayload() {
    // An empty string, not an empty JSON object, is the answer while the account has no token.
    if (m_account.getToken().empty()) return {};
    MYJson::Value body(MYJson::objectValue);
    body["publicKey"] = KZBUtils::readStringAsFile(WRITABLEPATH + "Key/publiceKey.pem");
    body["userId"] = m_account.getUserId();
    body["mode"] = m_account.getCurMode();
    body["token"] = KZBUtils::aToHexString(m_account.getAESKey());
    body["autoCreateDefaultHub"] = false;
    body["autoCreateDefaultHubCamera"] = false;
    body["socket_version"] = 2;
    return jsonToString(body);
}

void AccountLinkSession::onFrame(NetworkRecData frame) { m_account.onServerFrameEvent(std::move(frame)); }

void AccountLinkSession::onLinkLost() {
    m_account.setSocketId("");
    const int32_t step = m_account.getLoginStep();
    // A sign-in still waiting at one of these two steps starts over from registration; at other
    // steps clearing the socket id is enough.
    if (step == LoginSteps::kServerInfoWait || step == LoginSteps::kAddrInfoWait) {
        m_account.switchToRegister();
        log("#CNCK# LinuxNetMgr::Disconnect force switchToRegister");
    }
}

void AccountLinkSession::switchToRegister() { m_account.switchToRegister(); }

void AccountLinkSession::report(const std::string& errorType, const MYJson::Value& extra) {
    m_account.signInPort().sendErrorInfoToServer(jsonToString(m_account.errorReport(errorType, extra)));
}
