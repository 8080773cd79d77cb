#pragma once

#include <cstdint>
#include <string>

#include "core/foundation/JsonText.h"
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
// (AccountData::getHubData) for the life of the process. Written on the core thread and
// read from the application's threads too, so every operation holds the object's own lock
// for its whole work (a leaf lock: nothing is called under it); any thread may call.
// The hub name and the record's strName, and the siren setting and the record's bSiren,
// always change together. Texts are read leniently (JsonRead); nothing throws.
class HubData {
public:
    HubData() = default;
    virtual ~HubData() = default;
    HubData(const HubData&) = delete;
    HubData& operator=(const HubData&) = delete;

    // Changes nothing; returns true.
    virtual bool init();

    // Applies the hub object in the member "hubInfo" of the JSON text: name, settings
    // text, ids, type and address id, and the siren setting from "siren" in the settings
    // text (kept when the settings do not parse or lack it). The kept JSON text is emptied
    // first and becomes the hub object's; a text without a "hubInfo" object (missing, or
    // of another JSON type) changes nothing else.
    void setHubInfo(const std::string& text);
    // The same with the member "info".
    void setHubInfo2(const std::string& text);
    // Applies a hub-record change (the JSON text of the changed hub object): name and
    // settings text from its "name" and "parameters" (a missing one empties them), the
    // siren setting as in setHubInfo; ids, type and address id are kept. The kept JSON
    // text becomes the change's (empty when the text holds no object).
    void setHubInfo3(const std::string& text);
    // The compact JSON text of the hub object last applied (ends with a line feed); empty
    // before any.
    std::string getHubInfo();
    // A copy of the record; the default record (siren false) before any hub object.
    strTag_Hub_Info getHubInfo2();
    // The hub's name; empty before any hub object.
    std::string getHubName();
    // Sets the hub's name and the record's together.
    void setHubName(const std::string& name);
    // The siren setting; true until a hub object's settings say otherwise.
    bool getSirenStatus();
    // Sets the siren setting and the record's together.
    void setSirenStatus(bool siren);

private:
    // setHubInfo and setHubInfo2 with the member holding the hub object.
    void applyHubObject(const std::string& text, const char* key);
    // Sets the siren setting from the settings' "siren" when they hold one (1 is on, any
    // other value off), and copies it into the record. Under m_lock.
    void applySiren(const MYJson::Value& parameters);

    LinuxLock m_lock;
    std::string m_strHubInfo;
    std::string m_strHubName;
    bool m_bSirenStatus = true;
    strTag_Hub_Info m_stHub_Info;
};
