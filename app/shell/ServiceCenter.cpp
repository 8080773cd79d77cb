#include "app/shell/ServiceCenter.h"

#include <utility>

#include "app/shell/ServiceMessage.h"
#include "core/account/AccountData.h"
#include "core/account/HubData.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"

ServiceCenter* ServiceCenter::getInstance() {
    static ServiceCenter* instance = new ServiceCenter();
    return instance;
}

void ServiceCenter::setMessageListener(Listener listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_listener = std::move(listener);
}

void ServiceCenter::sendMessage(const std::string& message) {
    Listener listener;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        listener = m_listener;
    }
    // Not under the mutex: the application may send or re-install from its receiver.
    if (listener) listener(message);
}

void ServiceCenter::accountLoginResult(int status, const std::string& message) {
    MYJson::Value result(MYJson::objectValue);
    result["status"] = status;
    result["message"] = message;
    sendMessage(ServiceMessage::make("LINK_ACCOUNT", jsonToCompactText(result)));
}

void ServiceCenter::sendLoginInfo() {
    AccountData* account = AccountData::getInstance();
    const strTag_Hub_Info hub = account->getHubData()->getHubInfo2();
    MYJson::Value info(MYJson::objectValue);
    info["account_id"] = account->getAccountId();
    info["user_id"] = UserDefault::getInstance()->getIntegerForKey("UserId");
    info["hub_uuid"] = account->getUuid();
    info["hub_name"] = hub.strName;
    info["hub_id"] = hub.iHubId;
    info["hub_type"] = hub.iType;
    info["parameters"] = hub.strParameters;
    info["src_id"] = hub.uAddrId;
    info["is_siren"] = hub.bSiren;
    info["timezone"] = account->getTimezone();
    sendMessage(ServiceMessage::make("LOGIN_INFO", jsonToCompactText(info)));
}
