#include "core/account/HubData.h"

#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/ScopedLock.h"

bool HubData::init() { return true; }

void HubData::setHubInfo(const std::string& text) {
    const MYJson::Value root = jsonFromString(text);
    ScopedLock lock(&m_lock);
    m_strHubInfo.clear();
    if (!JsonRead::hasMember(root, "hubInfo")) return;
    const MYJson::Value& hub = JsonRead::member(root, "hubInfo");
    m_strHubName = JsonRead::readString(hub, "name");
    m_stHub_Info.strName = m_strHubName;
    m_stHub_Info.strParameters = JsonRead::readString(hub, "parameters");
    m_stHub_Info.iHubId = JsonRead::readInt(hub, "id");
    m_stHub_Info.uAddrId = JsonRead::readUInt(hub, "addr_id");
    m_stHub_Info.iType = JsonRead::readInt(hub, "type");
    m_stHub_Info.iAccountId = JsonRead::readInt(hub, "account_id");
    m_strHubInfo = jsonToString(hub);
    const MYJson::Value parameters = jsonFromString(m_stHub_Info.strParameters);
    if (JsonRead::hasMember(parameters, "siren")) m_bSirenStatus = JsonRead::readInt(parameters, "siren") == 1;
    m_stHub_Info.bSiren = m_bSirenStatus;
}

void HubData::setHubInfo3(const std::string& text) {
    const MYJson::Value hub = jsonFromString(text);
    const MYJson::Value parameters = jsonFromString(JsonRead::readString(hub, "parameters"));
    ScopedLock lock(&m_lock);
    if (JsonRead::hasMember(hub, "name")) {
        m_strHubName = JsonRead::readString(hub, "name");
        m_stHub_Info.strName = m_strHubName;
    }
    if (JsonRead::hasMember(parameters, "siren")) m_bSirenStatus = JsonRead::readInt(parameters, "siren") == 1;
    m_stHub_Info.bSiren = m_bSirenStatus;
}

std::string HubData::getHubInfo() {
    ScopedLock lock(&m_lock);
    return m_strHubInfo;
}

strTag_Hub_Info HubData::getHubInfo2() {
    ScopedLock lock(&m_lock);
    return m_stHub_Info;
}

bool HubData::getSirenStatus() {
    ScopedLock lock(&m_lock);
    return m_bSirenStatus;
}
