/*
 * Checks how HubData turns JSON texts from the cloud into one hub record, and that the record
 * stays in step with the separate getters for the name and the siren. A full hub object enters
 * through setHubInfo under "hubInfo" or through setHubInfo2 under "info", while setHubInfo3 takes
 * a change without a wrapper. The apply cases load kHall first, so a row names only what should
 * differ from it afterwards. The siren cases start from a new HubData with a chosen setting,
 * because the outcome can depend on the value held before.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "core/account/HubData.h"
#include "core/foundation/JsonText.h"

namespace {

// The record a hub object of the cloud gives the hub in these tests.
constexpr char kHall[] =
    R"({"hubInfo":{"id":6,"account_id":9,"type":2,"name":"Hall","addr_id":900,"parameters":"{\"siren\":0}"}})";

// The hub-object text with "parameters" set to `parameters` (absent when empty).
std::string hubWithParameters(const std::string& parameters) {
    MYJson::Value root = jsonFromString(kHall);
    // The settings travel as a text inside the object, so they are stored as a string and not as a
    // parsed value. An empty argument removes the member, which is not the same as sending an
    // empty text.
    if (parameters.empty()) {
        root["hubInfo"].removeMember("parameters");
    } else {
        root["hubInfo"]["parameters"] = parameters;
    }
    return jsonToString(root);
}

// Not for a new HubData: there the siren getter says true while the record says false, so this
// check holds only once a hub object, a change or a setter has been applied.
void expectPairsAgree(HubData& hub) {
    const strTag_Hub_Info record = hub.getHubInfo2();
    EXPECT_EQ(record.strName, hub.getHubName());
    EXPECT_EQ(record.bSiren, hub.getSirenStatus());
}

}  // namespace

TEST(HubRecord, BeforeAnyHubObjectTheRecordIsDefaultWhileTheSirenIsOn) {
    HubData hub;
    EXPECT_TRUE(hub.init());
    const strTag_Hub_Info record = hub.getHubInfo2();
    EXPECT_EQ(record.iHubId, 0);
    EXPECT_EQ(record.iAccountId, 0);
    EXPECT_EQ(record.iType, 0);
    EXPECT_EQ(record.uAddrId, 0u);
    EXPECT_EQ(record.strName, "");
    EXPECT_EQ(record.strParameters, "");
    EXPECT_FALSE(record.bSiren);
    EXPECT_TRUE(hub.getSirenStatus());
    EXPECT_EQ(hub.getHubInfo(), "");
    EXPECT_EQ(hub.getHubName(), "");
}

TEST(HubRecord, AHubObjectFillsEveryMemberAndKeepsItsCompactText) {
    HubData hub;
    hub.setHubInfo(kHall);
    const strTag_Hub_Info record = hub.getHubInfo2();
    EXPECT_EQ(record.iHubId, 6);
    EXPECT_EQ(record.iAccountId, 9);
    EXPECT_EQ(record.iType, 2);
    EXPECT_EQ(record.uAddrId, 900u);
    EXPECT_EQ(record.strName, "Hall");
    EXPECT_EQ(record.strParameters, R"({"siren":0})");
    EXPECT_EQ(hub.getHubInfo(), jsonToString(jsonFromString(kHall)["hubInfo"]));
    EXPECT_EQ(hub.getHubInfo().back(), '\n');
    expectPairsAgree(hub);
}

// The first text holds both members and only "info" is used. kHall then has no "info": the record
// keeps id 7, but the kept text is empty.
TEST(HubRecord, SetHubInfo2ReadsTheMemberInfoOnly) {
    HubData hub;
    hub.setHubInfo2(R"({"hubInfo":{"id":5,"name":"Wrong"},"info":{"id":7,"name":"Shed"}})");
    EXPECT_EQ(hub.getHubInfo2().iHubId, 7);
    EXPECT_EQ(hub.getHubName(), "Shed");
    hub.setHubInfo2(kHall);  // has "hubInfo", not "info"
    EXPECT_EQ(hub.getHubInfo2().iHubId, 7);
    EXPECT_EQ(hub.getHubInfo(), "");
}

// ---- The siren rule ----

struct SirenCase {
    const char* name;
    std::string parameters;  // the hub object's settings text; empty: no "parameters"
    bool before;             // the setting before the hub object
    bool after;
};

void PrintTo(const SirenCase& c, std::ostream* os) { *os << c.name; }

class SirenRule : public ::testing::TestWithParam<SirenCase> {};

TEST_P(SirenRule, SettingsDecideTheSirenAndTheRecordCopiesIt) {
    const SirenCase& c = GetParam();
    HubData hub;
    hub.setSirenStatus(c.before);
    hub.setHubInfo(hubWithParameters(c.parameters));
    EXPECT_EQ(hub.getSirenStatus(), c.after);
    expectPairsAgree(hub);

    // A hub-record change applies the same rule.
    HubData changed;
    changed.setSirenStatus(c.before);
    MYJson::Value change(MYJson::objectValue);
    change["name"] = "Hall";
    if (!c.parameters.empty()) change["parameters"] = c.parameters;
    changed.setHubInfo3(jsonToString(change));
    EXPECT_EQ(changed.getSirenStatus(), c.after);
    expectPairsAgree(changed);
}

// Only the number 1 and true switch the siren on; the other values here, even the text "1", switch
// it off. Where the settings are missing, unreadable or without a siren member, the earlier value
// stays. In the rows that change it, before is the opposite of after, so a call that does nothing
// fails them.
INSTANTIATE_TEST_SUITE_P(
    Cases, SirenRule,
    ::testing::Values(SirenCase{"One_On", R"({"siren":1})", false, true},
                      SirenCase{"Zero_Off", R"({"siren":0})", true, false},
                      SirenCase{"Two_Off", R"({"siren":2})", true, false},
                      SirenCase{"TrueCountsAsOne", R"({"siren":true})", false, true},
                      SirenCase{"TextOne_Off", R"({"siren":"1"})", true, false},
                      SirenCase{"Absent_KeepsOn", R"({"alarm":1})", true, true},
                      SirenCase{"Absent_KeepsOff", R"({"alarm":1})", false, false},
                      SirenCase{"SettingsNotJson_Kept", "siren=0", true, true},
                      SirenCase{"SettingsArray_Kept", R"([{"siren":0}])", true, true},
                      SirenCase{"NoSettings_Kept", "", false, false}),
    [](const ::testing::TestParamInfo<SirenCase>& info) { return std::string(info.param.name); });

// ---- What a text applies ----

// The hub record as a test expects it after a call; members not named stay as kHall set.
struct HubExpect {
    int32_t id = 6;
    uint32_t addrId = 900;
    int32_t type = 2;
    std::string name = "Hall";
    std::string parameters = R"({"siren":0})";
    bool siren = false;
    std::optional<std::string> text;  // the kept JSON text, when the case checks it
};

struct ApplyCase {
    const char* name;
    bool change;  // through setHubInfo3 (else setHubInfo)
    std::string text;
    HubExpect expect;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class HubRecordApply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(HubRecordApply, TextChangesExactlyWhatItShould) {
    const ApplyCase& c = GetParam();
    HubData hub;
    hub.setHubInfo(kHall);
    if (c.change) {
        EXPECT_NO_THROW(hub.setHubInfo3(c.text));
    } else {
        EXPECT_NO_THROW(hub.setHubInfo(c.text));
    }
    const strTag_Hub_Info record = hub.getHubInfo2();
    EXPECT_EQ(record.iHubId, c.expect.id);
    // HubExpect has no account member. The one row that expects id 0 also has an unreadable
    // account_id, so its account is 0; the others keep kHall's 9.
    EXPECT_EQ(record.iAccountId, c.expect.id == 0 ? 0 : 9);
    EXPECT_EQ(record.uAddrId, c.expect.addrId);
    EXPECT_EQ(record.iType, c.expect.type);
    EXPECT_EQ(record.strName, c.expect.name);
    EXPECT_EQ(record.strParameters, c.expect.parameters);
    EXPECT_EQ(hub.getSirenStatus(), c.expect.siren);
    // Without a text the row leaves it unchecked; an empty text demands that the kept text is
    // empty.
    if (c.expect.text) {
        EXPECT_EQ(hub.getHubInfo(), *c.expect.text);
    }
    expectPairsAgree(hub);
}

HubExpect kept(std::optional<std::string> text) {
    HubExpect expect;
    expect.text = std::move(text);
    return expect;
}

// The id, address id and type stay at kHall's 6, 900 and 2, since a change must not touch them.
HubExpect changed(std::string name, std::string parameters, bool siren, std::optional<std::string> text) {
    HubExpect expect;
    expect.name = std::move(name);
    expect.parameters = std::move(parameters);
    expect.siren = siren;
    expect.text = std::move(text);
    return expect;
}

// Unusable text acts differently on the two calls: setHubInfo leaves the record and empties only
// the kept text, while setHubInfo3 empties the name and the settings too. Members of wrong types
// do not throw: id "7", account_id [9] and addr_id -1 give 0, type 2.9 gives 2, and name 5 gives
// "5". Where a text is wanted, an object gives the word Object and an array the word Array.
// Settings read as Object are not JSON, so the siren value inside them has no effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, HubRecordApply,
    ::testing::Values(
        ApplyCase{"WithoutHubInfo_OnlyTheTextEmpties", false, R"({"status":1,"info":{"id":7}})", kept("")},
        ApplyCase{"HubInfoAnArray_OnlyTheTextEmpties", false, R"({"hubInfo":[{"id":7,"name":"x"}]})", kept("")},
        ApplyCase{"HubInfoANumber_OnlyTheTextEmpties", false, R"({"hubInfo":5})", kept("")},
        ApplyCase{"HubInfoNull_OnlyTheTextEmpties", false, R"({"hubInfo":null})", kept("")},
        ApplyCase{"TopLevelArray_OnlyTheTextEmpties", false, "[]", kept("")},
        ApplyCase{"TopLevelNumber_OnlyTheTextEmpties", false, "5", kept("")},
        ApplyCase{"NotJson_OnlyTheTextEmpties", false, "hubInfo=1", kept("")},
        ApplyCase{"MembersOfWrongTypes_ReadLeniently", false,
                  R"({"hubInfo":{"id":"7","account_id":[9],"type":2.9,"name":5,"addr_id":-1,"parameters":{"siren":1}}})",
                  HubExpect{0, 0, 2, "5", "Object", false, std::nullopt}},
        ApplyCase{"Change_WithoutName_EmptiesTheNameKeepsTheIds", true,
                  R"({"id":70,"type":9,"account_id":90,"addr_id":9000,"parameters":"{\"siren\":1}"})",
                  changed("", R"({"siren":1})", true,
                          jsonToString(jsonFromString(
                              R"({"id":70,"type":9,"account_id":90,"addr_id":9000,"parameters":"{\"siren\":1}"})")))},
        ApplyCase{"Change_WithoutParameters_EmptiesThemKeepsTheSiren", true, R"({"name":"Garage"})",
                  changed("Garage", "", false, std::string("{\"name\":\"Garage\"}\n"))},
        ApplyCase{"Change_NotJson_EmptiesNameAndSettings", true, "name=Garage", changed("", "", false, "")},
        ApplyCase{"Change_Array_EmptiesNameAndSettings", true, R"([{"name":"Garage"}])", changed("", "", false, "")},
        ApplyCase{"Change_Number_EmptiesNameAndSettings", true, "5", changed("", "", false, "")},
        ApplyCase{"Change_MembersOfWrongTypes_ReadLeniently", true, R"({"name":["x"],"parameters":{"siren":1}})",
                  changed("Array", "Object", false, std::nullopt)}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.name); });

// kHall leaves the siren off, so switching it on and off again shows the record following in both
// directions. The id 6 shows that the setters do not reset the record.
TEST(HubRecord, NameAndSirenSettersKeepTheRecordInStep) {
    HubData hub;
    hub.setHubInfo(kHall);
    hub.setHubName("Porch");
    hub.setSirenStatus(true);
    EXPECT_EQ(hub.getHubName(), "Porch");
    EXPECT_EQ(hub.getHubInfo2().strName, "Porch");
    EXPECT_TRUE(hub.getHubInfo2().bSiren);
    EXPECT_EQ(hub.getHubInfo2().iHubId, 6);
    hub.setSirenStatus(false);
    expectPairsAgree(hub);
    EXPECT_FALSE(hub.getHubInfo2().bSiren);
}
