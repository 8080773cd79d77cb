/*
 * Hands JSON messages to a ServiceCenter as the application would and checks what comes out:
 * answers to the application, frames for the cloud, saved settings, camera network calls and an
 * HTTP post. The fixture records answers in received and cloud frames in sent, both in order. A
 * test opens the gate with ready(), which itself sends READY, so many tests clear received before
 * the message they are about. Payloads travel as JSON text inside the JSON message, so they are
 * parsed a second time before their members are compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/camera/OnvifService.h"
#include "app/shell/ServiceCenter.h"
#include "core/account/HubData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/UserDefault.h"
#include "tests/app/shell/ServiceCenterFixture.h"
#include "net/bridge/Discovery.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/support/FixtureServer.h"

namespace {

TEST_F(ServiceCenterTest, IsReadyBeforeReadyIsDroppedAfterItIsAnsweredAndTheGateStaysOpen) {
    center.onMessage(message("IS_READY"));
    EXPECT_TRUE(received.empty()) << "nothing is answered before the core is ready";
    EXPECT_FALSE(center.isReady());

    center.ready();
    center.onMessage(message("IS_READY"));
    // One READY comes from ready() itself and one answers the second IS_READY; the message sent
    // before ready() left no answer to be delivered later.
    EXPECT_EQ(receivedTypes(), (std::vector<std::string>{"READY", "READY"}));
    EXPECT_EQ(received.back(), "{\"type\":\"READY\"}\n") << "READY carries no payload";
    EXPECT_TRUE(center.isReady());
}

TEST_F(ServiceCenterTest, ReadyOpensTheGateBeforeTheApplicationHearsIt) {
    // The application answers READY from inside the call, as the application object does.
    center.setMessageListener([this](const std::string& m) {
        received.push_back(m);
        // This calls back into the center while ready() is still running. Had the gate opened only
        // after the listener was told, the request would be dropped and LOGIN_INFO would be
        // missing. Replying to READY alone keeps the nested LOGIN_INFO from setting off another
        // request.
        if (jsonFromString(m)["type"].asString() == "READY") center.onMessage(message("GET_LOGIN_INFO"));
    });
    center.ready();
    EXPECT_EQ(receivedTypes(), (std::vector<std::string>{"READY", "LOGIN_INFO"}));
}

TEST_F(ServiceCenterTest, TypesAreComparedExactly) {
    center.ready();
    received.clear();
    // Near misses: other letter case, a space after or before the word, and one letter too many.
    for (const char* type : {"is_ready", "Is_Ready", "IS_READY ", " IS_READY", "GET_CAMERA_LISTS"})
        center.onMessage(message(type));
    // A type that is a number is passed over like an unknown word, without an answer or a cloud
    // frame.
    MYJson::Value numeric(MYJson::objectValue);
    numeric["type"] = 1;
    center.onMessage(jsonToString(numeric));
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(sent.empty());
}

TEST_F(ServiceCenterTest, HostileTextsAreIgnored) {
    center.ready();
    received.clear();
    // Covers text that is no JSON, roots that are not objects, a type that is missing, null or an
    // object, and a message cut off before its closing brace.
    for (const char* text : {"", "not json", "[\"IS_READY\"]", "{\"payload\":{}}", "null", "42",
                             "{\"type\":null}", "{\"type\":{\"a\":1}}", "{\"type\":\"IS_READY\""})
        EXPECT_NO_THROW(center.onMessage(text)) << text;
    EXPECT_TRUE(received.empty());
}

TEST_F(ServiceCenterTest, GetCameraListOnAnUnlinkedHubAnswersFromTheStoreWithoutAskingTheCloud) {
    center.ready();
    received.clear();
    center.onMessage(message("GET_CAMERA_LIST"));
    ASSERT_EQ(receivedTypes(), (std::vector<std::string>{"CAMERA_LIST"}));
    const MYJson::Value m = jsonFromString(received[0]);
    EXPECT_EQ(m["payload"].asString(), "[]\n") << "an empty list is still an array, as a JSON text";
    EXPECT_TRUE(sent.empty()) << "no cloud request while no account is linked";
}

TEST_F(ServiceCenterTest, GetCameraListOnALinkedHubAnswersAtOnceAndAsksTheCloud) {
    MYJson::Value camera(MYJson::objectValue);
    camera["id"] = 31;
    camera["name"] = "Porch";
    camera["ip_address"] = "192.168.1.31";
    camera["rtsp_port"] = 554;
    // The value is a string that happens to hold JSON; the answer must return it as a string and
    // not unfold it into an object.
    camera["parameters"] = "{\"uuid\":\"urn:a\"}";
    // One of the hub's cameras: the hub's id and type 2.
    camera["type"] = 2;
    camera["hub_id"] = AccountData::getInstance()->getHubData()->getHubInfo2().iHubId;
    // Put straight into the store, so the answer can be checked without any reply from the cloud.
    AccountData::getInstance()->updateCameraData(camera);
    // Having an account id makes the hub count as linked, which is what adds the cloud request.
    // The fixture's TearDown puts the former id back.
    setAccountId("17");
    center.ready();
    received.clear();

    center.onMessage(message("GET_CAMERA_LIST"));
    ASSERT_EQ(receivedTypes(), (std::vector<std::string>{"CAMERA_LIST"}));
    const MYJson::Value list = payloadOf(received[0]);
    ASSERT_TRUE(list.isArray());
    bool found = false;
    for (const MYJson::Value& record : list) {
        // The record is looked up by its id, so the test does not depend on its place in the list.
        if (record["id"].asUInt() != 31) continue;
        found = true;
        EXPECT_EQ(record["name"].asString(), "Porch");
        EXPECT_EQ(record["ip_address"].asString(), "192.168.1.31");
        EXPECT_EQ(record["rtsp_port"].asInt(), 554);
        EXPECT_TRUE(record["parameters"].isString()) << "the camera's parameters stay a JSON text";
        for (const char* key : {"username", "password", "addr_id", "type", "mac_address", "http_port",
                                "date_created", "date_updated", "hub_id"})
            EXPECT_TRUE(record.isMember(key)) << key;
    }
    EXPECT_TRUE(found);
    // Exactly one frame, a request to the server. The link runs no threads, so no cloud reply can
    // have shaped the list checked above.
    ASSERT_EQ(sentCommands(), (std::vector<uint8_t>{FRAME_CMD_CAMERA_LIST}));
    EXPECT_EQ(sent[0].type, FRAME_CMD_REQ);
    EXPECT_EQ(sent[0].dest, FRAME_DEST_SERVER);
    // The account session belongs to the whole process, so the camera would otherwise turn up in
    // later tests, one of which expects an empty list.
    AccountData::getInstance()->removeCameraData(31);
}

TEST_F(ServiceCenterTest, LoginInfoBeforeTheHubRecordCarriesZerosAndEmptyTexts) {
    // Called directly and without ready(): the login info goes out although the gate has not been
    // opened.
    center.sendLoginInfo();
    ASSERT_EQ(receivedTypes(), (std::vector<std::string>{"LOGIN_INFO"}));
    const MYJson::Value m = jsonFromString(received[0]);
    ASSERT_TRUE(m["payload"].isString());
    EXPECT_EQ(m["payload"].asString().back(), '\n') << "the payload is written with its closing newline";
    const MYJson::Value info = payloadOf(received[0]);
    for (const char* key : {"account_id", "user_id", "hub_id", "hub_type", "src_id"})
        EXPECT_EQ(info[key].asInt64(), 0) << key;
    for (const char* key : {"hub_name", "parameters", "timezone"}) EXPECT_EQ(info[key].asString(), "") << key;
    EXPECT_FALSE(info["is_siren"].asBool());
    // Only the member's presence is checked, not its value.
    EXPECT_TRUE(info.isMember("hub_uuid"));
}

TEST_F(ServiceCenterTest, LinkAccountResultIsAJsonTextPayload) {
    center.accountLoginResult(0, "Link account failed, please check your account details");
    // at() throws when nothing was received, so a missing answer fails the test instead of reading
    // past the end.
    const MYJson::Value result = payloadOf(received.at(0));
    EXPECT_EQ(result["status"].asInt(), 0);
    EXPECT_EQ(result["message"].asString(), "Link account failed, please check your account details");
}

TEST_F(ServiceCenterTest, BoxNetworkSetupStoresATextAndNothingElse) {
    center.ready();
    // The payload is a string containing JSON. It is stored character for character, both in the
    // live settings and in the file on disk.
    center.onMessage(message("BOX_NETWORK_SETUP", "{\"ssid\":\"home\"}"));
    EXPECT_EQ(store()->getStringForKey("box_network"), "{\"ssid\":\"home\"}");
    EXPECT_EQ(savedStore()["box_network"].asString(), "{\"ssid\":\"home\"}") << "the settings file is saved";

    // The same kind of content as a real object is refused, and the refusal leaves the earlier
    // value in place.
    MYJson::Value object(MYJson::objectValue);
    object["ssid"] = "other";
    center.onMessage(message("BOX_NETWORK_SETUP", object));
    EXPECT_EQ(store()->getStringForKey("box_network"), "{\"ssid\":\"home\"}") << "an object is no set-up text";
}

TEST_F(ServiceCenterTest, BoxIpAddressIsReadBesideTheType) {
    center.ready();
    // The address stands beside the type and not inside a payload, so the message is written out
    // by hand instead of with message().
    EXPECT_NO_THROW(center.onMessage("{\"type\":\"BOX_IP_ADDRESS\",\"ip_address\":\"192.168.1.9\"}\n"));
    EXPECT_NO_THROW(center.onMessage("{\"type\":\"BOX_IP_ADDRESS\",\"ip_address\":[1]}\n"));
    // The one message is the READY from ready(), as received is not cleared here; neither address
    // message is answered or sent on.
    EXPECT_TRUE(received.size() == 1 && sent.empty());
}

TEST_F(ServiceCenterTest, OnvifRequestsReachTheNetworkLayerWithTheirMembers) {
    Discovery::getInstance();  // binds the real exports first
    FakeNetworkLayer network;
    // Starts discovery on the recorder (the real loop would probe the machine's networks).
    OnvifService::getInstance();
    // Starting the service may already have made calls, so the record is emptied to let the
    // indexes below begin with the test's own requests.
    FakeNetworkLayer::calls().clear();
    // The fake returns this text as the handle of a subscription; the later stop must pass the
    // same text back, which calls[2] checks.
    FakeNetworkLayer::returnedText() = "handle-1";
    center.ready();
    MYJson::Value query(MYJson::objectValue);
    query["uuid"] = "urn:uuid:7";
    query["ip"] = "192.168.1.7";
    query["port"] = 8000;
    query["username"] = "admin";
    query["password"] = "pw";
    center.onMessage(message("ONVIF_GET_STREAMS", query));
    // Added after the first request: the subscription passes the id along with the port, giving
    // {7, 8000}, while the stream request passes {8000}.
    query["id"] = 7;
    center.onMessage(message("ONVIF_START_PULLEVENTS", query));
    center.onMessage(message("ONVIF_STOP_PULLEVENTS", query));
    // A second stop for the same camera finds no subscription left and must not reach the network
    // layer, so four calls are recorded for five messages.
    center.onMessage(message("ONVIF_STOP_PULLEVENTS", query));
    query["port"] = "a text";  // read as 0 (asks port 80), never thrown
    center.onMessage(message("ONVIF_GET_STREAMS", query));

    const std::vector<ExportCall>& calls = FakeNetworkLayer::calls();
    ASSERT_EQ(FakeNetworkLayer::names(),
              (std::vector<std::string>{"GetCameraStreams", "StartPullEvents", "StopPullEvents", "GetCameraStreams"}))
        << "a subscription is stopped once";
    EXPECT_EQ(calls[0].numbers, std::vector<int>{8000});
    EXPECT_EQ(calls[1].numbers, (std::vector<int>{7, 8000}));
    EXPECT_EQ(calls[2].text, "handle-1");
    EXPECT_EQ(calls[3].numbers, std::vector<int>{80});
}

// ---- ACCOUNT_GUIDE against a member service on loopback ----

class AccountGuide : public ServiceCenterTest {
protected:
    // The file holds one JSON text per line, one for each request. If it does not exist the loop
    // never runs and the result is empty.
    std::vector<MYJson::Value> recorded() const {
        std::vector<MYJson::Value> lines;
        std::ifstream in(m_record);
        for (std::string line; std::getline(in, line);) lines.push_back(jsonFromString(line));
        return lines;
    }
    // Built from the scratch directory inherited from the fixture, which is constructed before
    // this member.
    std::string m_record = (m_scratch.path() / "guide-requests.jsonl").string();
};

TEST_F(AccountGuide, PostsThePayloadWithTheHubsSerialNumberAsUuid) {
    FixtureServer member({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/app/shell/guide_server.py", m_record});
    // The port is known only once the server runs, and the origin must be set before the message
    // arrives. TearDown clears it again.
    ServiceCenter::setMemberServiceOrigin("http://127.0.0.1:" + std::to_string(member.port()));
    setSerial("H05-serial-of-this-hub");
    center.ready();
    MYJson::Value guide(MYJson::objectValue);
    guide["email"] = "owner@example.com";
    guide["uuid"] = "given-by-the-page";
    guide["lang"] = 3;
    center.onMessage(message("ACCOUNT_GUIDE", guide));

    // Read straight after onMessage without waiting, so this relies on the post being finished
    // when that call returns.
    const std::vector<MYJson::Value> lines = recorded();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["path"].asString(), "/member/send_app_guide.php");
    // The body was recorded as text inside the line's own JSON, so it takes a second parse to
    // reach its members.
    const MYJson::Value body = jsonFromString(lines[0]["body"].asString());
    EXPECT_EQ(body["uuid"].asString(), "H05-serial-of-this-hub") << "the sender's uuid is replaced";
    EXPECT_EQ(body["email"].asString(), "owner@example.com");
    EXPECT_EQ(body["lang"].asInt(), 3);
    EXPECT_EQ(receivedTypes(), (std::vector<std::string>{"READY"})) << "nothing is answered";
}

TEST_F(AccountGuide, WithoutAMemberServiceNothingIsPosted) {
    // The server runs but its origin is never handed to the ServiceCenter. The record file would
    // appear with the first request, so its absence shows that nothing was posted.
    FixtureServer member({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/app/shell/guide_server.py", m_record});
    center.ready();
    center.onMessage(message("ACCOUNT_GUIDE", MYJson::Value(MYJson::objectValue)));
    EXPECT_FALSE(std::filesystem::exists(m_record));
}

}  // namespace
