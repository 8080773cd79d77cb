/*
 * Turns hub JSON texts into one record that several threads read. The setters that take JSON parse
 * their text before they take m_lock and copy the values in under it, so readers do not wait for
 * the parser. Whole hub objects share one path and a change notice has its own; both end in the
 * same siren step, which relies on the caller holding the lock.
 */
#include "core/account/HubData.h"

#include "core/foundation/JsonRead.h"
#include "core/foundation/ScopedLock.h"

bool HubData::init() { return true; }

void HubData::setHubInfo(const std::string& text) { applyHubObject(text, "hubInfo"); }

void HubData::setHubInfo2(const std::string& text) { applyHubObject(text, "info"); }

void HubData::applyHubObject(const std::string& text, const char* key) {
    using namespace JsonRead;
    const MYJson::Value root = jsonFromString(text);
    const MYJson::Value& hub = member(root, key);
    // A hub "object" of another type would wipe the hub id the camera lists classify by.
    const bool apply = hub.isObject();
    const std::string hubText = apply ? jsonToString(hub) : std::string();
    // The settings are JSON text inside a string member, so they need a second parse:
    // "parameters":"{\"siren\":1}" gives an object whose siren is 1.
    const MYJson::Value parameters = jsonFromString(readString(hub, "parameters"));

    ScopedLock lock(&m_lock);
    m_strHubInfo.clear();
    if (!apply) return;
    m_strHubName = readString(hub, "name");
    m_stHub_Info.strName = m_strHubName;
    m_stHub_Info.strParameters = readString(hub, "parameters");
    m_stHub_Info.iHubId = readInt(hub, "id");
    m_stHub_Info.uAddrId = readUInt(hub, "addr_id");
    m_stHub_Info.iType = readInt(hub, "type");
    m_stHub_Info.iAccountId = readInt(hub, "account_id");
    m_strHubInfo = hubText;
    applySiren(parameters);
}

void HubData::setHubInfo3(const std::string& text) {
    using namespace JsonRead;
    const MYJson::Value change = jsonFromString(text);
    const std::string changeText = change.isObject() ? jsonToString(change) : std::string();
    const MYJson::Value parameters = jsonFromString(readString(change, "parameters"));

    // Unlike applyHubObject there is no early return: a text without an object empties the name as
    // well, while the ids stay.
    ScopedLock lock(&m_lock);
    m_strHubName = readString(change, "name");
    m_stHub_Info.strName = m_strHubName;
    m_stHub_Info.strParameters = readString(change, "parameters");
    m_strHubInfo = changeText;
    applySiren(parameters);
}

void HubData::applySiren(const MYJson::Value& parameters) {
    // A siren of 1 gives true, 0 or 2 gives false; without the key the old setting stands and is
    // copied into the record again.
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

std::string HubData::getHubName() {
    ScopedLock lock(&m_lock);
    return m_strHubName;
}

void HubData::setHubName(const std::string& name) {
    ScopedLock lock(&m_lock);
    m_strHubName = name;
    m_stHub_Info.strName = m_strHubName;
}

bool HubData::getSirenStatus() {
    ScopedLock lock(&m_lock);
    return m_bSirenStatus;
}

void HubData::setSirenStatus(bool siren) {
    ScopedLock lock(&m_lock);
    m_bSirenStatus = siren;
    m_stHub_Info.bSiren = m_bSirenStatus;
}
