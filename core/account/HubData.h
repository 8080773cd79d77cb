#pragma once

#include <cstdint>
#include <string>

#include "core/foundation/LinuxLock.h"

// The cloud service's record of this hub. A plain value: copies are whole.
struct strTag_Hub_Info {
    int32_t iHubId = 0;
    int32_t iAccountId = 0;
    int32_t iType = 0;
    std::string strName;
    std::string strParameters;
    uint32_t uAddrId = 0;
    bool bSiren = false;
};

// The hub's copy of its cloud record. One object, owned by the account session
// (AccountData::getHubData) for the life of the process. Every operation holds the
// object's own lock for its whole work, so any thread may call it.
class HubData {
public:
    HubData() = default;
    virtual ~HubData() = default;
    HubData(const HubData&) = delete;
    HubData& operator=(const HubData&) = delete;

    // Changes nothing; returns true.
    virtual bool init();

    // Applies the member "hubInfo" of the JSON text: name, settings text, ids and type,
    // and the siren setting from "siren" in the settings text (kept when the settings do
    // not parse or lack it). A text without "hubInfo" only empties the kept JSON text.
    void setHubInfo(const std::string& text);
    // Applies a hub-record update (JSON text of the hub object): its "name", and the siren
    // setting from "siren" in its "parameters" text (kept when they lack it).
    void setHubInfo3(const std::string& text);
    // The compact JSON text of the hub object last applied; empty before any.
    std::string getHubInfo();
    // A copy of the record.
    strTag_Hub_Info getHubInfo2();
    // The siren setting; true until a hub object says otherwise.
    bool getSirenStatus();

private:
    LinuxLock m_lock;
    std::string m_strHubInfo;
    std::string m_strHubName;
    bool m_bSirenStatus = true;
    strTag_Hub_Info m_stHub_Info;
};
