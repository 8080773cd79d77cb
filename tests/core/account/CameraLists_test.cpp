#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/account/HubData.h"
#include "tests/core/account/SessionFixture.h"

namespace {

using Ids = std::vector<uint32_t>;

constexpr int32_t kHubId = 6;

// A camera object as the cloud sends it: of this hub (hub_id 6, type 2) unless told.
MYJson::Value camera(uint32_t id, const std::string& name = "", int32_t hubId = kHubId, int32_t type = 2) {
    MYJson::Value object(MYJson::objectValue);
    object["id"] = id;
    object["name"] = name;
    object["hub_id"] = hubId;
    object["type"] = type;
    object["username"] = "admin";
    object["password"] = "secret";
    object["ip_address"] = "10.0.0." + std::to_string(id);
    object["mac_address"] = "00:11:22:33:44:" + std::to_string(id);
    object["rtsp_port"] = 554;
    object["parameters"] = R"({"videoAddress":"/live","cameraIP":"10.0.0.)" + std::to_string(id) + R"("})";
    return object;
}

// The payload of a camera-list answer holding `cameras`.
std::string listAnswer(const std::vector<MYJson::Value>& cameras) {
    MYJson::Value reply(MYJson::objectValue);
    reply["status"] = 1;
    reply["list"] = MYJson::Value(MYJson::arrayValue);
    for (const MYJson::Value& c : cameras) reply["list"].append(c);
    return jsonToString(reply);
}

std::string event(const std::string& kind, const MYJson::Value& info) {
    MYJson::Value broadcast(MYJson::objectValue);
    broadcast["type"] = kind;
    broadcast["info"] = info;
    return jsonToString(broadcast);
}

Ids idsOf(const AccountLists::CameraList& list) {
    Ids ids;
    for (const strTag_Camera_Info& c : list) ids.push_back(c.iCameraId);
    return ids;
}

std::vector<std::string> namesOf(const AccountLists::CameraList& list) {
    std::vector<std::string> names;
    for (const strTag_Camera_Info& c : list) names.push_back(c.strName);
    return names;
}

}  // namespace

// An account whose hub record has id 6, with a recording hub controller.
class CameraLists : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        hub = installHub();
        setHubId(kHubId);
    }
    void setHubId(int32_t id) {
        account.setHubInfo(R"({"hubInfo":{"id":)" + std::to_string(id) + R"(,"name":"Hall","addr_id":900}})");
    }
    // The camera-list answer and the camera events, as the cloud sends them.
    void answer(const std::vector<MYJson::Value>& cameras) { dispatch(FRAME_CMD_CAMERA_LIST, 1, listAnswer(cameras)); }
    void add(const MYJson::Value& c) { dispatch(FRAME_CMD_EVENT_BROADCAST, 0, event("camera add", c)); }
    void edit(const MYJson::Value& c) { dispatch(FRAME_CMD_EVENT_BROADCAST, 0, event("camera edit", c)); }
    void remove(uint32_t id) {
        MYJson::Value info(MYJson::objectValue);
        info["id"] = id;
        dispatch(FRAME_CMD_EVENT_BROADCAST, 0, event("camera remove", info));
    }
    Ids hubCameras() { return idsOf(account.getCameraList()); }
    Ids otherCameras() { return idsOf(account.getOtherCameraList()); }

    RecordingHub* hub = nullptr;
};

// ---- The camera-list answer ----

struct ListAnswerCase {
    const char* name;
    std::string payload;
    Ids hub;
    Ids other;
    bool reported;  // the application was sent the camera list
};

void PrintTo(const ListAnswerCase& c, std::ostream* os) { *os << c.name; }

class ListAnswers : public CameraLists, public ::testing::WithParamInterface<ListAnswerCase> {};

// Before each case the lists hold hub camera 1 and other camera 2.
TEST_P(ListAnswers, AnswerReplacesBothListsOrLeavesThemWhole) {
    const ListAnswerCase& c = GetParam();
    answer({camera(1), camera(2, "", 7)});
    appMessages.clear();
    EXPECT_NO_THROW(dispatch(FRAME_CMD_CAMERA_LIST, 1, c.payload));
    EXPECT_EQ(hubCameras(), c.hub);
    EXPECT_EQ(otherCameras(), c.other);
    ASSERT_EQ(appMessages.size(), c.reported ? 1u : 0u);
    if (c.reported) {
        EXPECT_EQ(jsonFromString(appMessages[0])["type"].asString(), "CAMERA_LIST");
    }
    EXPECT_TRUE(hub->cameraStops.empty()) << "a list answer stops no camera";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListAnswers,
    ::testing::Values(
        ListAnswerCase{"NewList_ReplacesBoth", listAnswer({camera(3), camera(4, "", 7), camera(5)}), {3, 5}, {4}, true},
        ListAnswerCase{"EmptyArray_EmptiesBoth", R"({"status":1,"list":[]})", {}, {}, true},
        ListAnswerCase{"ListMissing_KeepsBoth", R"({"status":1})", {1}, {2}, true},
        ListAnswerCase{"ListAnObject_KeepsBoth", R"({"status":1,"list":{"id":3}})", {1}, {2}, true},
        ListAnswerCase{"ListANumber_KeepsBoth", R"({"status":1,"list":5})", {1}, {2}, true},
        ListAnswerCase{"ListAText_KeepsBoth", R"({"status":1,"list":"[]"})", {1}, {2}, true},
        ListAnswerCase{"StatusNotOne_Ignored", R"({"status":0,"list":[]})", {1}, {2}, false},
        ListAnswerCase{"StatusAsText_Ignored", R"({"status":"1","list":[]})", {1}, {2}, false},
        ListAnswerCase{"BareArray_Ignored", "[]", {1}, {2}, false},
        ListAnswerCase{"BareNumber_Ignored", "5", {1}, {2}, false},
        ListAnswerCase{"NotJson_Ignored", R"({"status":1,"list":[)", {1}, {2}, false},
        ListAnswerCase{"IdAsText_ReadsAsZero", R"({"status":1,"list":[{"id":"7","hub_id":6,"type":2}]})", {0}, {},
                       true},
        ListAnswerCase{"IdNegative_ReadsAsZero", R"({"status":1,"list":[{"id":-1,"hub_id":6,"type":2}]})", {0}, {},
                       true},
        ListAnswerCase{"ElementsNotObjects_AreEmptyOtherCameras", R"({"status":1,"list":[5,"x",null,[3]]})", {},
                       {0, 0, 0, 0}, true},
        ListAnswerCase{"HubIdAsText_IsAnOtherCamera", R"({"status":1,"list":[{"id":4,"hub_id":"6","type":2}]})", {},
                       {4}, true}),
    [](const ::testing::TestParamInfo<ListAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(CameraLists, OneAnswerReceivedTwiceKeepsEachCameraOnce) {
    const std::vector<MYJson::Value> cameras = {camera(1), camera(2, "", 7), camera(3)};
    answer(cameras);
    answer(cameras);
    EXPECT_EQ(hubCameras(), (Ids{1, 3}));
    EXPECT_EQ(otherCameras(), (Ids{2}));
}

TEST_F(CameraLists, DuplicateIdsAreKeptInAnswerOrderAndTheFirstIsReturned) {
    answer({camera(1, "first"), camera(2), camera(1, "second")});
    EXPECT_EQ(namesOf(account.getCameraList()), (std::vector<std::string>{"first", "", "second"}));
    EXPECT_EQ(account.getCameraInfoByID(1).strName, "first");

    edit(camera(1, "edited"));
    EXPECT_EQ(namesOf(account.getCameraList()), (std::vector<std::string>{"edited", "", "second"}));
    remove(1);
    EXPECT_EQ(namesOf(account.getCameraList()), (std::vector<std::string>{"", "second"}));
}

TEST_F(CameraLists, AListRecordHoldsEveryMemberButTheSwitches) {
    MYJson::Value object = camera(41, "Porch");
    object["camera_handler_id"] = 7;
    object["http_port"] = 80;
    object["date_created"] = "2026-01-02";
    object["date_updated"] = "2026-03-04";
    object["addr_id"] = 900;
    object["parameters"] = R"({"is_live":1,"motion_detect":1,"sound_detect":1,"is_rtsp":true,"is_hls":true})";
    answer({object});
    const strTag_Camera_Info listed = account.getCameraInfoByID(41);
    EXPECT_EQ(listed.iCameraHandlerId, 7);
    EXPECT_EQ(listed.iType, 2);
    EXPECT_EQ(listed.strName, "Porch");
    EXPECT_EQ(listed.strUserName, "admin");
    EXPECT_EQ(listed.strPassword, "secret");
    EXPECT_EQ(listed.strMacAddress, "00:11:22:33:44:41");
    EXPECT_EQ(listed.strIpAddress, "10.0.0.41");
    EXPECT_EQ(listed.iHttpPort, 80);
    EXPECT_EQ(listed.iRtspPort, 554);
    EXPECT_EQ(listed.strParameters, object["parameters"].asString());
    EXPECT_EQ(listed.strDateCreated, "2026-01-02");
    EXPECT_EQ(listed.strDateUpdated, "2026-03-04");
    EXPECT_EQ(listed.iAddrId, 900);
    EXPECT_EQ(listed.iHubId, kHubId);
    EXPECT_FALSE(listed.bIsLive || listed.bIsMotionDetect || listed.bIsSoundDetect || listed.bIsRtsp || listed.bIsHls);
}

// ---- Which list a camera belongs to ----

struct ClassCase {
    const char* name;
    int32_t hubRecordId;
    std::string extra;  // members over camera 9's
    bool hubCamera;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class Classification : public CameraLists, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(Classification, HubIdAndTypeTwoMakeAHubCameraInAnswersAndEvents) {
    const ClassCase& c = GetParam();
    setHubId(c.hubRecordId);
    MYJson::Value object = camera(9);
    const MYJson::Value extra = jsonFromString(c.extra);
    for (const std::string& key : extra.getMemberNames()) {
        if (extra[key].isNull()) {
            object.removeMember(key);
        } else {
            object[key] = extra[key];
        }
    }
    const Ids inHub = c.hubCamera ? Ids{9} : Ids{};
    const Ids inOther = c.hubCamera ? Ids{} : Ids{9};

    answer({object});
    EXPECT_EQ(hubCameras(), inHub);
    EXPECT_EQ(otherCameras(), inOther);

    answer({});
    add(object);
    EXPECT_EQ(hubCameras(), inHub);
    EXPECT_EQ(otherCameras(), inOther);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Classification,
    ::testing::Values(ClassCase{"ThisHubTypeTwo", kHubId, "{}", true},
                      ClassCase{"ThisHubTypeOne", kHubId, R"({"type":1})", false},
                      ClassCase{"AnotherHubTypeTwo", kHubId, R"({"hub_id":7})", false},
                      ClassCase{"NoHubIdWhileTheHubHasOne", kHubId, R"({"hub_id":null})", false},
                      ClassCase{"NoHubIdBeforeTheHubRecord", 0, R"({"hub_id":null})", true},
                      ClassCase{"NoType", kHubId, R"({"type":null})", false},
                      ClassCase{"HubIdAsText", kHubId, R"({"hub_id":"6"})", false},
                      ClassCase{"TypeAsText", kHubId, R"({"type":"2"})", false},
                      ClassCase{"TypeAsRealNumber", kHubId, R"({"type":2.5})", true}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

TEST_F(CameraLists, TheHubRecordIsReadAtTheMomentOfEachChange) {
    add(camera(1));
    setHubId(7);
    add(camera(2));  // hub_id 6 is no longer this hub's
    add(camera(3, "", 7));
    EXPECT_EQ(hubCameras(), (Ids{1, 3}));
    EXPECT_EQ(otherCameras(), (Ids{2}));
}

// ---- Camera events ----

TEST_F(CameraLists, AnEditReplacesInPlaceAndEmptiesTheMacAndAnAddAppends) {
    answer({camera(1, "one"), camera(2, "two"), camera(3, "three")});
    ASSERT_EQ(account.getCameraInfoByID(2).strMacAddress, "00:11:22:33:44:2");

    edit(camera(2, "TWO"));
    add(camera(4, "four"));
    EXPECT_EQ(namesOf(account.getCameraList()), (std::vector<std::string>{"one", "TWO", "three", "four"}));
    EXPECT_EQ(account.getCameraInfoByID(2).strMacAddress, "");
    EXPECT_EQ(account.getCameraInfoByID(4).strMacAddress, "");
    EXPECT_EQ(account.getCameraInfoByID(1).strMacAddress, "00:11:22:33:44:1");
}

TEST_F(CameraLists, AReclassifiedCameraLeavesItsStaleCopyUntilTheNextAnswer) {
    answer({camera(1), camera(2, "old", 7)});
    edit(camera(2, "moved"));
    EXPECT_EQ(hubCameras(), (Ids{1, 2}));
    EXPECT_EQ(otherCameras(), (Ids{2}));
    EXPECT_EQ(account.getOtherCameraList()[0].strName, "old");
    EXPECT_EQ(account.getCameraInfoByID(2).strName, "moved");

    answer({camera(1), camera(2, "moved")});
    EXPECT_EQ(hubCameras(), (Ids{1, 2}));
    EXPECT_TRUE(otherCameras().empty());
}

TEST_F(CameraLists, AnIdOnlyTheOtherListHoldsGivesTheDefaultRecord) {
    answer({camera(1), camera(2, "other", 7)});
    EXPECT_EQ(account.getCameraInfoByID(2), strTag_Camera_Info{});
    EXPECT_EQ(account.getCameraInfoByID(99), strTag_Camera_Info{});
    EXPECT_EQ(account.getCameraInfoByID(1).iCameraId, 1u);
}

// ---- Stops asked of the hub controller ----

struct RemoveCase {
    const char* name;
    uint32_t id;
    Ids hub;    // left in the hub's list
    Ids other;  // left in the other list
    std::vector<CameraStopCall> stops;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class Removals : public CameraLists, public ::testing::WithParamInterface<RemoveCase> {};

// The lists hold hub cameras 1 and 3 and other cameras 2 and 3 (3 moved between answers).
TEST_P(Removals, RecordingStopFirstOutsideTheLockThenTheClientsUnderIt) {
    const RemoveCase& c = GetParam();
    answer({camera(1), camera(2, "", 7), camera(3, "", 7)});
    add(camera(3));
    ASSERT_EQ(hubCameras(), (Ids{1, 3}));
    ASSERT_EQ(otherCameras(), (Ids{2, 3}));
    hub->cameraStops.clear();

    remove(c.id);
    EXPECT_EQ(hubCameras(), c.hub);
    EXPECT_EQ(otherCameras(), c.other);
    EXPECT_EQ(hub->cameraStops, c.stops);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Removals,
    ::testing::Values(
        RemoveCase{"HubCamera", 1, {3}, {2, 3}, {{"recording", 1, false}, {"clients", 1, true}}},
        RemoveCase{"OtherCamera_NoClientStop", 2, {1, 3}, {3}, {{"recording", 2, false}}},
        RemoveCase{"InBothLists_GoneFromBoth", 3, {1}, {2}, {{"recording", 3, false}, {"clients", 3, true}}},
        RemoveCase{"UnknownId_StillAsksTheRecordingStop", 8, {1, 3}, {2, 3}, {{"recording", 8, false}}}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

struct EditCase {
    const char* name;
    std::string member;
    std::string value;  // JSON text of the new value
    bool stops;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditStops : public CameraLists, public ::testing::WithParamInterface<EditCase> {};

// A replaced hub camera's clients restart only when what its stream is pulled from changed.
TEST_P(EditStops, OnlyAChangedStreamSourceStopsTheClients) {
    const EditCase& c = GetParam();
    answer({camera(1), camera(2, "", 7)});
    hub->cameraStops.clear();

    MYJson::Value hubCamera = camera(1);
    hubCamera[c.member] = jsonFromString(c.value);
    edit(hubCamera);
    const std::vector<CameraStopCall> want =
        c.stops ? std::vector<CameraStopCall>{{"clients", 1, true}} : std::vector<CameraStopCall>{};
    EXPECT_EQ(hub->cameraStops, want);

    // An other camera has no clients to stop, whatever changed.
    MYJson::Value otherCamera = camera(2, "", 7);
    otherCamera[c.member] = jsonFromString(c.value);
    edit(otherCamera);
    EXPECT_EQ(hub->cameraStops, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditStops,
    ::testing::Values(EditCase{"NothingChanged", "name", R"("")", false},
                      EditCase{"Name", "name", R"("Porch")", false},
                      EditCase{"MacAddress", "mac_address", R"("ff:ff")", false},
                      EditCase{"HttpPort", "http_port", "8080", false},
                      EditCase{"UserName", "username", R"("root")", true},
                      EditCase{"Password", "password", R"("changed")", true},
                      EditCase{"IpAddress", "ip_address", R"("10.0.0.99")", true},
                      EditCase{"RtspPort", "rtsp_port", "8554", true},
                      EditCase{"VideoAddress", "parameters", R"("{\"videoAddress\":\"/sub\",\"cameraIP\":\"10.0.0.1\"}")",
                               true},
                      EditCase{"OtherSetting", "parameters",
                               R"("{\"videoAddress\":\"/live\",\"cameraIP\":\"10.0.0.1\",\"alarm_mode\":1}")", false},
                      EditCase{"SettingsNoLongerParse", "parameters", R"("videoAddress=/live")", true}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST_F(CameraLists, AnAddOfANewHubCameraStopsNothing) {
    add(camera(5));
    EXPECT_TRUE(hub->cameraStops.empty());
}

TEST(CameraListsWithoutController, ChangesStillApplyAndNoStopIsAsked) {
    FreshAccount account;  // its port has no hub controller
    account.setHubInfo(R"({"hubInfo":{"id":6}})");
    MYJson::Value list(MYJson::arrayValue);
    list.append(camera(1));
    account.setCameraList(list);
    MYJson::Value changed = camera(1);
    changed["password"] = "new";
    account.updateCameraData(changed);
    EXPECT_EQ(account.getCameraInfoByID(1).strPassword, "new");
    account.removeCameraData(1);
    EXPECT_TRUE(account.getCameraList().empty());
}

// ---- The camera address lookup ----

struct IpCase {
    const char* name;
    std::vector<std::string> parameters;  // of hub cameras 1, 2, ...
    std::string ip;
    bool found;
};

void PrintTo(const IpCase& c, std::ostream* os) { *os << c.name; }

class CameraByIp : public CameraLists, public ::testing::WithParamInterface<IpCase> {};

TEST_P(CameraByIp, HubCamerasSettingsAreComparedAsJsonTexts) {
    const IpCase& c = GetParam();
    std::vector<MYJson::Value> cameras;
    for (size_t i = 0; i < c.parameters.size(); ++i) {
        cameras.push_back(camera(static_cast<uint32_t>(i + 1)));
        cameras.back()["parameters"] = c.parameters[i];
    }
    MYJson::Value other = camera(50, "", 7);
    other["parameters"] = R"({"cameraIP":"10.0.0.50"})";
    cameras.push_back(other);
    answer(cameras);
    EXPECT_EQ(account.checkCameraByIP(c.ip), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraByIp,
    ::testing::Values(IpCase{"Equal", {R"({"cameraIP":"10.0.0.1"})"}, "10.0.0.1", true},
                      IpCase{"UnparsableSkipped_LaterOneFound", {"cameraIP=10.0.0.1", R"({"cameraIP":"10.0.0.1"})"},
                             "10.0.0.1", true},
                      IpCase{"UnparsableOnly", {"cameraIP=10.0.0.1"}, "10.0.0.1", false},
                      IpCase{"Missing", {R"({"videoAddress":"/"})"}, "", false},
                      IpCase{"NumberNeverEqualsText", {R"({"cameraIP":10})"}, "10", false},
                      IpCase{"OtherCamerasNotSearched", {R"({"cameraIP":"10.0.0.1"})"}, "10.0.0.50", false},
                      IpCase{"NoHubCameras", {}, "10.0.0.1", false}),
    [](const ::testing::TestParamInfo<IpCase>& info) { return std::string(info.param.name); });

// ---- Hostile payloads through every path ----

enum class Path { ListAnswer, CameraEvent, HubInfo, HubUpdate };

struct HostileCase {
    const char* name;
    Path path;
    std::string payload;
    Ids hub;
    Ids other;
    int32_t hubId;
    std::string hubName;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileCameraPayloads : public CameraLists, public ::testing::WithParamInterface<HostileCase> {};

// Before each case: hub camera 1, other camera 2, hub record 6 "Hall".
TEST_P(HostileCameraPayloads, EachShapeHasADefinedResultAndThrowsNothing) {
    const HostileCase& c = GetParam();
    answer({camera(1), camera(2, "", 7)});
    switch (c.path) {
        case Path::ListAnswer: EXPECT_NO_THROW(dispatch(FRAME_CMD_CAMERA_LIST, 1, c.payload)); break;
        case Path::CameraEvent: EXPECT_NO_THROW(dispatch(FRAME_CMD_EVENT_BROADCAST, 0, c.payload)); break;
        case Path::HubInfo: EXPECT_NO_THROW(account.setHubInfo(c.payload)); break;
        case Path::HubUpdate: EXPECT_NO_THROW(dispatch(FRAME_CMD_HUB_INFO_UPDATE, 0, c.payload)); break;
    }
    EXPECT_EQ(hubCameras(), c.hub);
    EXPECT_EQ(otherCameras(), c.other);
    const strTag_Hub_Info record = account.getHubData()->getHubInfo2();
    EXPECT_EQ(record.iHubId, c.hubId);
    EXPECT_EQ(record.strName, c.hubName);
    EXPECT_EQ(record.uAddrId, 900u);
}

const char kParametersObject[] =
    R"({"id":3,"hub_id":6,"type":2,"parameters":{"cameraIP":"10.0.0.3","videoAddress":"/x"}})";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileCameraPayloads,
    ::testing::Values(
        HostileCase{"List_BareArray", Path::ListAnswer, "[]", {1}, {2}, 6, "Hall"},
        HostileCase{"List_BareNumber", Path::ListAnswer, "5", {1}, {2}, 6, "Hall"},
        HostileCase{"List_WithoutStatus", Path::ListAnswer, R"({"list":[{"id":"7"}]})", {1}, {2}, 6, "Hall"},
        HostileCase{"List_IdAsText", Path::ListAnswer, R"({"status":1,"list":[{"id":"7"}]})", {}, {0}, 6, "Hall"},
        HostileCase{"List_IdNegative", Path::ListAnswer, R"({"status":1,"list":[{"id":-1,"hub_id":6,"type":2}]})",
                    {0}, {}, 6, "Hall"},
        HostileCase{"List_ParametersObject", Path::ListAnswer, std::string(R"({"status":1,"list":[)") +
                    kParametersObject + "]}", {3}, {}, 6, "Hall"},
        HostileCase{"Event_InfoArray", Path::CameraEvent, R"({"type":"camera add","info":[]})", {1}, {2, 0}, 6,
                    "Hall"},
        HostileCase{"Event_InfoNumber", Path::CameraEvent, R"({"type":"camera edit","info":5})", {1}, {2, 0}, 6,
                    "Hall"},
        HostileCase{"Event_WholeListAsInfo", Path::CameraEvent,
                    R"({"type":"camera add","info":{"list":[{"id":"7"}]}})", {1}, {2, 0}, 6, "Hall"},
        HostileCase{"Event_IdAsText", Path::CameraEvent, R"({"type":"camera add","info":{"id":"1","hub_id":6,"type":2}})",
                    {1, 0}, {2}, 6, "Hall"},
        HostileCase{"Event_IdNegative", Path::CameraEvent,
                    R"({"type":"camera edit","info":{"id":-1,"hub_id":6,"type":2}})", {1, 0}, {2}, 6, "Hall"},
        HostileCase{"Event_ParametersObject", Path::CameraEvent,
                    std::string(R"({"type":"camera add","info":)") + kParametersObject + "}", {1, 3}, {2}, 6, "Hall"},
        HostileCase{"Event_RemoveInfoArray", Path::CameraEvent, R"({"type":"camera remove","info":[1]})", {1}, {2}, 6,
                    "Hall"},
        HostileCase{"Event_RemoveIdNegative", Path::CameraEvent, R"({"type":"camera remove","info":{"id":-1}})", {1},
                    {2}, 6, "Hall"},
        HostileCase{"Event_RemoveIdAsText", Path::CameraEvent, R"({"type":"camera remove","info":{"id":"1"}})", {1},
                    {2}, 6, "Hall"},
        HostileCase{"HubInfo_BareArray", Path::HubInfo, "[]", {1}, {2}, 6, "Hall"},
        HostileCase{"HubInfo_BareNumber", Path::HubInfo, "5", {1}, {2}, 6, "Hall"},
        HostileCase{"HubInfo_HubObjectAnArray", Path::HubInfo, R"({"hubInfo":[{"id":7,"name":"x"}]})", {1}, {2}, 6,
                    "Hall"},
        HostileCase{"HubInfo_IdNegative", Path::HubInfo, R"({"hubInfo":{"id":-1,"name":"Neg","addr_id":900}})", {1},
                    {2}, -1, "Neg"},
        HostileCase{"HubInfo_ParametersObject", Path::HubInfo,
                    R"({"hubInfo":{"id":6,"name":"Hall","addr_id":900,"parameters":{"siren":0}}})", {1}, {2}, 6,
                    "Hall"},
        HostileCase{"HubUpdate_BareArray", Path::HubUpdate, "[]", {1}, {2}, 6, ""},
        HostileCase{"HubUpdate_BareNumber", Path::HubUpdate, "5", {1}, {2}, 6, ""},
        HostileCase{"HubUpdate_IdIgnored", Path::HubUpdate, R"({"id":-1,"name":"Shed"})", {1}, {2}, 6, "Shed"},
        HostileCase{"HubUpdate_ParametersObject", Path::HubUpdate, R"({"name":"Shed","parameters":{"siren":0}})", {1},
                    {2}, 6, "Shed"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(CameraLists, ParametersOfAnotherTypeAreNeitherAnAddressNorASettingsText) {
    answer({jsonFromString(kParametersObject)});
    EXPECT_EQ(account.getCameraInfoByID(3).strParameters, "Object");
    EXPECT_FALSE(account.checkCameraByIP("10.0.0.3"));
}

// ---- Threads ----

// Readers on other threads copy the lists and the hub record while the core thread
// replaces and edits them: every copy is one whole answer (the thread sanitizer watches
// the rest), and the stops are asked on the core thread under the lock.
TEST_F(CameraLists, ReadersCopyWholeListsWhileTheCoreThreadReplacesThem) {
    const std::vector<MYJson::Value> answers[2] = {{camera(1, "a"), camera(2, "a"), camera(3, "a", 7)},
                                                   {camera(1, "b"), camera(2, "b"), camera(3, "b", 7)}};
    MYJson::Value lists[2];
    for (int i = 0; i < 2; ++i) {
        lists[i] = MYJson::Value(MYJson::arrayValue);
        for (const MYJson::Value& c : answers[i]) lists[i].append(c);
    }
    account.setCameraList(lists[0]);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const AccountLists::CameraList own = account.getCameraList();
                const AccountLists::CameraList other = account.getOtherCameraList();
                if (own.size() != 2 || other.size() != 1) ++torn;
                if (own.size() == 2 && own[0].strName != own[1].strName) ++torn;
                account.getCameraInfoByID(2);
                account.checkCameraByIP("10.0.0.1");
                const strTag_Hub_Info record = account.getHubData()->getHubInfo2();
                if (record.strName != "Hall" && record.strName != "Shed") ++torn;
                if (record.iHubId != kHubId) ++torn;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        account.setCameraList(lists[i % 2]);
        MYJson::Value edited = answers[i % 2][1];
        edited["password"] = "p" + std::to_string(i);
        account.updateCameraData(edited);
        account.getHubData()->setHubInfo3(i % 2 ? R"({"name":"Shed"})" : R"({"name":"Hall"})");
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
    ASSERT_FALSE(hub->cameraStops.empty());
    for (const CameraStopCall& stop : hub->cameraStops) EXPECT_TRUE(stop.underCameraLock);
}
