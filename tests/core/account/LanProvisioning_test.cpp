/*
 * Runs ADD_DEVICE, Set Wifi and their acknowledgements through recvUDPData and checks what the
 * session changes, sends, stores and logs. A recording port and a session that merely notes Wi-Fi
 * credentials stand in for the neighbours, so each effect can be read back as a call, a reply or a
 * stored setting. The edge cases are rows of one table, each run against a fresh fixture; tests
 * that need threads, folders or log capture stand alone. ADD_DEVICE is accepted once per open
 * latch, and that latch is shared by the process, so the fixture's account opens and restores it
 * around each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/account/LoginStep.h"
#include "core/account/SupportClassId.h"
#include "core/foundation/KZBUtils.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/core/account/SignInFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// The default sender of every frame these tests send; a row that needs another origin passes it to
// send() or addDevice() explicitly.
constexpr char kPhone[] = "192.168.1.50";
constexpr char kHubAddress[] = "127.0.0.1";  // RecordingPort::getHostIP
constexpr char kServerIp[] = "10.0.0.5";
constexpr int32_t kServerPort = 18004;
constexpr char kToken[] = "tok-secret-77";
// 32 hex digits, so the session should hold 16 bytes; cameraKeyBytes() makes that conversion for
// the comparisons.
constexpr char kCameraKeyHex[] = "00112233445566778899aabbccddeeff";
constexpr uint32_t kDeviceId = 4000000001u;  // above the int32 range
constexpr char kWifiPassword[] = "wifi-secret-9";
constexpr char kPublicKey[] = "-----BEGIN PUBLIC KEY-----\nTESTKEY\n-----END PUBLIC KEY-----\n";
constexpr char kSerial[] = "V10-0001-LAN";

// The session's neighbours during LAN provisioning: the recording port, plus the LAN
// answers (filed with the session as the hub's port files them), the analytics events
// and a hook run when the camera pipeline is stopped.
class LanPort : public RecordingPort {
public:
    // One answer as handed to the port: the command, its JSON text and the address it is meant
    // for, which is empty when no phone's address is known.
    struct LanReply {
        uint8_t cmd;
        std::string json;
        std::string remote;
    };

    // Keeps a reference to the account while the account is given a raw pointer to the port, so
    // the account must be built first and both must live until the test has finished with them.
    explicit LanPort(AccountData& account) : m_account(account) {}

    // Does two things on purpose: filing with the session makes getSendUDPData() return the
    // pending answer and lets an acknowledgement clear it, while the recorded copy keeps the
    // command and address, which getSendUDPData() does not give back.
    void queueLanReply(uint8_t cmd, const std::string& json, const std::string& remote) override {
        m_account.setSendUDPData(cmd, json);
        lanReplies.push_back({cmd, json, remote});
    }
    void reportAnalytics(int32_t event) override { calls.push_back("analytics " + KZBUtils::itoa(event)); }
    // The call is recorded before the hook runs, and the hook runs inside the provisioning itself.
    // A test can therefore look at, or change, a half-finished ADD_DEVICE at a known point without
    // a second thread.
    void stopCamera() override {
        RecordingPort::stopCamera();
        if (onStopCamera) onStopCamera();
    }

    std::vector<LanReply> lanReplies;
    std::function<void()> onStopCamera;

private:
    AccountData& m_account;
};

// A session that records the Wi-Fi credentials it is asked to apply. The process's
// ADD_DEVICE latch is open while it lives and put back afterwards.
class LanAccount final : public AccountData {
public:
    // exchange(false) opens the latch and returns its earlier value in one step, so the destructor
    // can put back exactly what was there. Without this, the first test to provision would make
    // every later ADD_DEVICE in the process a no-op.
    LanAccount() : m_savedLatch(s_bAddDeviceDone.exchange(false)) {}
    ~LanAccount() { s_bAddDeviceDone = m_savedLatch; }

    // Does not call the base method, so no real Wi-Fi setting is touched; the size of the list
    // tells how often credentials were applied.
    void settingWifiSSID(const std::string& ssid, const std::string& password) override {
        applied.emplace_back(ssid, password);
    }
    std::vector<std::pair<std::string, std::string>> applied;

private:
    bool m_savedLatch;
};

}  // namespace

// A fresh session on a writable folder whose path holds a space, with a serial number,
// the hub's public key file and a link that uses another server than the requests name.
class LanProvisioning : public AccountOnDisk {
public:
    // For the table's rows.
    using AccountOnDisk::savedStore;
    using AccountOnDisk::setSerial;
    using AccountOnDisk::store;

    void SetUp() override {
        AccountOnDisk::SetUp();
        setSerial(kSerial);
        writeFile("Key/publiceKey.pem", kPublicKey);
        account = std::make_unique<LanAccount>();
        port = std::make_unique<LanPort>(*account);
        account->setSignInPort(port.get());
        account->loadData();
        port->currentHost = "10.9.9.9";
        port->currentPort = 18000;
    }
    // The account goes first because it holds a raw pointer to the port; its destructor also
    // restores the latch. The base fixture comes last, after both objects are gone.
    void TearDown() override {
        account.reset();
        port.reset();
        AccountOnDisk::TearDown();
    }

    // An ADD_DEVICE request carrying every key.
    static MYJson::Value addDeviceRequest() {
        // Built afresh on each call, so a row may alter its copy, for example blank serverDomain,
        // without affecting another row.
        MYJson::Value request(MYJson::objectValue);
        request["serverIP"] = kServerIp;
        request["serverDomain"] = "reg.example.test";
        request["serverPort"] = kServerPort;
        request["userId"] = 77;
        request["appserverIP"] = "10.0.0.6";
        request["appserverPort"] = 18010;
        request["deviceId"] = kDeviceId;
        request["token"] = kToken;
        request["camerakey"] = kCameraKeyHex;
        return request;
    }
    static std::string wifiRequest(const std::string& ssid = "home") {
        MYJson::Value request(MYJson::objectValue);
        request["wifissid"] = ssid;
        request["wifipassword"] = kWifiPassword;
        return jsonToString(request);
    }

    // Type 1 is a request and type 2 an acknowledgement throughout these tests; the commands used
    // are 1 for ADD_DEVICE, 3 for Set Wifi and 4 for Setting Wifi.
    void send(uint8_t cmd, uint8_t type, const std::string& payload, const std::string& sender = kPhone) {
        account->recvUDPData(cmd, type, 0, payload, sender);
    }
    void addDevice(const MYJson::Value& request = addDeviceRequest(), const std::string& sender = kPhone) {
        send(1, 1, jsonToString(request), sender);
    }
    // Nothing of an ADD_DEVICE happened, and the next one is still taken.
    void expectUntouchedAndStillOpen() {
        EXPECT_EQ(account->getLoginStep(), LoginSteps::kIdle);
        EXPECT_TRUE(port->calls.empty());
        EXPECT_EQ(account->getDeviceInfo(), "");
        // A dropped frame must not use up the latch, which can be shown only by sending a good
        // request and seeing the step move to kStart. This provisions the session, so the helper
        // has to be the last thing a row calls.
        addDevice();
        EXPECT_EQ(account->getLoginStep(), LoginSteps::kStart);
    }
    // The camera key the requests carry, as bytes.
    static std::string cameraKeyBytes() { return KZBUtils::HexStringtoString(kCameraKeyHex); }

    std::unique_ptr<LanAccount> account;
    std::unique_ptr<LanPort> port;
};

// ---- The edge cases, one row each ----

struct LanCase {
    const char* name;
    // Receives the fixture from outside the class, which is why the fixture's helpers and members
    // are public.
    std::function<void(LanProvisioning&)> run;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
    // instead of the raw bytes of the struct.
    friend void PrintTo(const LanCase& c, std::ostream* os) { *os << c.name; }
};

class LanEdgeCase : public LanProvisioning, public ::testing::WithParamInterface<LanCase> {};

// The body is the row itself. An ASSERT in a row returns from its lambda, which is enough to end
// the test because nothing follows the call here.
TEST_P(LanEdgeCase, Holds) { GetParam().run(*this); }

namespace {

// A "serverDomain" row: where the link goes, and what is stored as the registration server.
LanCase domainCase(const char* name, const char* domain, const char* linkHost) {
    // Captures the pointers, not copies of the text, so callers must pass strings that outlive the
    // table; the literals and constants used below do.
    return {name, [domain, linkHost](LanProvisioning& t) {
                MYJson::Value request = LanProvisioning::addDeviceRequest();
                request["serverDomain"] = domain;
                t.addDevice(request);
                EXPECT_EQ(t.port->currentHost, linkHost);
                EXPECT_EQ(t.port->currentPort, static_cast<uint32_t>(kServerPort));
                EXPECT_EQ(t.port->disconnects, 1);
                const MYJson::Value saved = t.savedStore();
                EXPECT_EQ(saved["RegisterserverIp"].asString(), kServerIp);
                EXPECT_EQ(saved["RegisterserverDomain"].asString(), linkHost);
                EXPECT_EQ(saved["RegisterserverPort"].asInt(), kServerPort);
                EXPECT_EQ(t.account->getRegisterServerIp(), kServerIp);
            }};
}

const LanCase kLanCases[] = {
    {"HubsOwnAddressIsIgnored",
     [](LanProvisioning& t) {
         // The hub hears its own broadcasts, so the sender equals the port's getHostIP() here; the
         // request itself is valid, which leaves the address as the sole reason to drop it.
         t.addDevice(LanProvisioning::addDeviceRequest(), kHubAddress);
         t.expectUntouchedAndStillOpen();
     }},
    {"EmptyPayloadIsDropped",
     [](LanProvisioning& t) {
         t.send(1, 1, "");
         t.expectUntouchedAndStillOpen();
     }},
    {"PayloadThatIsNotJsonIsDropped",
     [](LanProvisioning& t) {
         t.send(1, 1, R"({"serverIP": "10.0.0.5", )");
         t.expectUntouchedAndStillOpen();
     }},
    {"PayloadThatIsNotAnObjectIsDropped",
     [](LanProvisioning& t) {
         t.send(1, 1, R"(["serverIP"])");
         t.expectUntouchedAndStillOpen();
     }},
    {"OtherCommandsAreIgnored",
     [](LanProvisioning& t) {
         // Both payloads would have an effect under their proper commands, 1 and 3, so it is the
         // command number that keeps them from acting.
         t.send(2, 1, jsonToString(LanProvisioning::addDeviceRequest()));
         t.send(5, 1, LanProvisioning::wifiRequest());
         t.expectUntouchedAndStillOpen();
     }},
    {"SecondAddDeviceIsIgnored",
     [](LanProvisioning& t) {
         t.addDevice();
         MYJson::Value second = LanProvisioning::addDeviceRequest();
         second["deviceId"] = 5;
         second["serverIP"] = "10.0.0.99";
         second["serverDomain"] = "";
         t.account->setLoginStep(LoginSteps::kAddrInfo);
         t.addDevice(second);
         EXPECT_EQ(t.account->getDeviceId(), kDeviceId);
         EXPECT_EQ(t.account->getLoginStep(), LoginSteps::kAddrInfo);
         EXPECT_EQ(t.port->count("analytics 1"), 1u);
         EXPECT_EQ(t.port->count("stopCamera"), 1u);
         EXPECT_EQ(t.port->currentHost, "reg.example.test");
     }},
    {"AnalyticsResetCameraRestartThenServerChangeInThatOrder",
     [](LanProvisioning& t) {
         t.account->setAccountId(9);
         // Starts at -1 so that a hook that was not called cannot pass for an account id that had
         // been reset to 0 by the time of the camera restart.
         int32_t accountIdAtRestart = -1;
         t.port->onStopCamera = [&] { accountIdAtRestart = t.account->getAccountId(); };
         t.addDevice();
         EXPECT_EQ(t.port->calls,
                   (std::vector<std::string>{"analytics 1", "stopCamera", "startCamera", "disconnect"}));
         EXPECT_EQ(accountIdAtRestart, 0);
     }},
    domainCase("EmptyServerDomainSendsTheLinkToServerIp", "", kServerIp),
    domainCase("OneCharacterServerDomainSendsTheLinkToServerIp", "r", kServerIp),
    domainCase("TwoCharacterServerDomainSendsTheLinkToServerIp", "re", kServerIp),
    domainCase("ThreeCharacterServerDomainIsTheLinksHost", "reg", "reg"),
    {"ServerInUseKeepsTheConnectionButStillResetsAndRestartsTheSignIn",
     [](LanProvisioning& t) {
         // The link already matches serverIP and serverPort although serverDomain names another
         // host. No disconnect follows, so the comparison is made with the address, and the domain
         // is left unstored; the account id, login flag and step are reset all the same.
         t.port->currentHost = kServerIp;
         t.port->currentPort = kServerPort;
         t.account->setAccountId(9);
         t.account->setLoginStep(LoginSteps::kSignedIn);
         t.account->setIsLogin(true);
         t.addDevice();
         EXPECT_EQ(t.port->disconnects, 0);
         EXPECT_EQ(t.port->currentHost, kServerIp);
         EXPECT_EQ(t.account->getAccountId(), 0);
         EXPECT_EQ(t.account->getLoginStep(), LoginSteps::kStart);
         EXPECT_FALSE(t.account->getIsLogin());
         EXPECT_EQ(t.account->getRegisterServerIp(), kServerIp);
         EXPECT_EQ(t.savedStore()["RegisterserverDomain"].asString(), "");
     }},
    {"SameHostOnAnotherPortChangesTheServer",
     [](LanProvisioning& t) {
         t.port->currentHost = kServerIp;
         t.port->currentPort = kServerPort + 1;
         t.addDevice();
         EXPECT_EQ(t.port->disconnects, 1);
         EXPECT_EQ(t.port->currentPort, static_cast<uint32_t>(kServerPort));
     }},
    {"WithoutPendingEmailTheRequestCarriesTheAccount",
     [](LanProvisioning& t) {
         t.addDevice();
         EXPECT_TRUE(t.account->getUDPAddDevice());
         EXPECT_EQ(t.account->getUserId(), 77);
         // 4000000001 exceeds 2147483647, so the id comes back intact only if it is read and kept
         // as unsigned.
         EXPECT_EQ(t.account->getDeviceId(), kDeviceId);
         EXPECT_EQ(t.account->getDeviceToken(), kToken);
         EXPECT_EQ(t.account->getCameraKey(), LanProvisioning::cameraKeyBytes());
         const MYJson::Value saved = t.savedStore();
         EXPECT_EQ(saved["AppserverIp"].asString(), "10.0.0.6");
         EXPECT_EQ(saved["AppserverPort"].asInt(), 18010);
     }},
    {"PendingEmailKeepsUserDeviceIdTokenAndAppServer",
     [](LanProvisioning& t) {
         // Gives the device id a value that differs from the request's, so that keeping it can be
         // told from taking the new one.
         t.account->setDeviceId(9);
         // The application's e-mail sign-in lands while the provisioning runs.
         t.port->onStopCamera = [&] {
             t.account->setEmail("owner@example.test");
             t.account->setPassword("pw");
         };
         t.addDevice();
         EXPECT_FALSE(t.account->getUDPAddDevice());
         EXPECT_EQ(t.account->getUserId(), -1);
         EXPECT_EQ(t.account->getDeviceId(), 9u);
         EXPECT_EQ(t.account->getDeviceToken(), "");
         EXPECT_EQ(t.savedStore()["AppserverIp"].asString(), "");
         // The camera key, the server move and the step are taken from the request even with an
         // e-mail pending; the user id, device id, token and app server are held back.
         EXPECT_EQ(t.account->getCameraKey(), LanProvisioning::cameraKeyBytes());
         EXPECT_EQ(t.port->currentHost, "reg.example.test");
         EXPECT_EQ(t.account->getLoginStep(), LoginSteps::kStart);
     }},
    {"StoredTokenIsDroppedAndTheRequestIsTheDeviceInfo",
     [](LanProvisioning& t) {
         t.account->setToken("old-token");
         const std::string payload = jsonToString(LanProvisioning::addDeviceRequest());
         t.send(1, 1, payload);
         EXPECT_EQ(t.account->getToken(), "");
         // The device info is the payload text byte for byte, not a re-serialised form, so the
         // same string is sent and compared.
         EXPECT_EQ(t.account->getDeviceInfo(), payload);
     }},
    {"PhonesAddressIsKeptForTheAnswer",
     [](LanProvisioning& t) {
         t.addDevice();
         EXPECT_EQ(t.account->getUDPRemoteIp(), kPhone);
     }},
    {"FirmwareCommandServerLeavesNoAddress",
     [](LanProvisioning& t) {
         // The command server's sender name is not an address to reply to, so none is kept, yet
         // the request is carried out like one from a phone.
         t.addDevice(LanProvisioning::addDeviceRequest(), AccountData::kFirmwareSender);
         EXPECT_EQ(t.account->getUDPRemoteIp(), "");
         EXPECT_EQ(t.account->getLoginStep(), LoginSteps::kStart);
     }},
    {"SettingsFileSavedByAddDevice",
     [](LanProvisioning& t) {
         // Written straight to the store, so these stand for settings of an earlier run.
         // box_network must survive the removal and rewriting of the settings file, while Token
         // must be absent afterwards, not just empty.
         t.store()->setStringForKey("box_network", "wlan0");
         t.store()->setStringForKey("Token", "old-token");
         t.store()->flush();
         t.addDevice();
         const MYJson::Value saved = t.savedStore();
         EXPECT_TRUE(saved["isNoFirstRun"].asBool());
         EXPECT_EQ(saved["uuid"].asString(), kSerial);
         EXPECT_EQ(saved["box_network"].asString(), "wlan0");
         EXPECT_EQ(saved["AppserverIp"].asString(), "10.0.0.6");
         EXPECT_EQ(saved["RegisterserverIp"].asString(), kServerIp);
         EXPECT_FALSE(saved.isMember("Token"));
         EXPECT_TRUE(t.store()->verifies());
         EXPECT_EQ(t.account->getUuid(), kSerial);
     }},
    {"WithoutASerialNumberOneIsMadeAndKept",
     [](LanProvisioning& t) {
         t.setSerial(nullptr);
         t.addDevice();
         const std::string uuid = t.savedStore()["uuid"].asString();
         const std::string prefix = std::string(HUB_DEVICE_TYPE) + "-";
         EXPECT_EQ(uuid.rfind(prefix, 0), 0u) << uuid;
         // A UUID in text form has 36 characters, 32 hex digits and 4 hyphens, after the device
         // type and its hyphen.
         EXPECT_EQ(uuid.size(), prefix.size() + 36);
         // An ASSERT, because the next line builds a std::string from the pointer and that is
         // undefined for null.
         ASSERT_NE(CAMERA_SERIAL_NUMBER, nullptr);
         EXPECT_EQ(std::string(CAMERA_SERIAL_NUMBER), uuid);
         // The generated number has to be the same in the settings file, the global and both
         // getters, or the hub would present different identities.
         EXPECT_EQ(t.account->getSerialNumber(), uuid);
         EXPECT_EQ(t.account->getUuid(), uuid);
     }},
    {"SetWifiWithOnlyTheSsidChangesAndSendsNothing",
     [](LanProvisioning& t) {
         // Without wifipassword the request is incomplete, so neither the SSID is stored nor an
         // answer filed.
         t.send(3, 1, R"({"wifissid":"home"})");
         EXPECT_EQ(t.account->getUDPWifiSSID(), "");
         EXPECT_TRUE(t.port->lanReplies.empty());
         EXPECT_EQ(t.account->getSendUDPData(), "");
     }},
    {"SetWifiAnswersTheSenderAndSettingWifiAppliesItOnce",
     [](LanProvisioning& t) {
         // Set Wifi, command 3, only stores the credentials and answers as command 4; the Setting
         // Wifi request that follows is what applies them and clears both fields.
         t.send(3, 1, LanProvisioning::wifiRequest());
         ASSERT_EQ(t.port->lanReplies.size(), 1u);
         const LanPort::LanReply& reply = t.port->lanReplies[0];
         EXPECT_EQ(reply.cmd, 4);
         EXPECT_EQ(reply.remote, kPhone);
         const MYJson::Value answer = jsonFromString(reply.json);
         EXPECT_EQ(answer["text"].asString(), "Setting Wifi");
         EXPECT_EQ(answer["publickey"].asString(), kPublicKey);
         EXPECT_EQ(answer["serial_number"].asString(), kSerial);
         EXPECT_EQ(answer["status"].asInt(), 1);
         EXPECT_EQ(t.account->getUDPWifiSSID(), "home");
         EXPECT_EQ(t.account->getUDPWifiPassword(), kWifiPassword);

         t.send(4, 1, "{}");
         ASSERT_EQ(t.account->applied.size(), 1u);
         EXPECT_EQ(t.account->applied[0], std::make_pair(std::string("home"), std::string(kWifiPassword)));
         EXPECT_EQ(t.account->getUDPWifiSSID(), "");
         EXPECT_EQ(t.account->getUDPWifiPassword(), "");
         EXPECT_EQ(t.account->getSendUDPData(), reply.json);  // still repeated

         // The acknowledgement shares command 4 with the request above, so the type alone keeps it
         // from applying anything again.
         t.send(4, 2, "{}");
         EXPECT_EQ(t.account->applied.size(), 1u);
     }},
    {"SignedInIgnoresSetWifiAndSettingWifi",
     [](LanProvisioning& t) {
         t.account->setLoginStep(LoginSteps::kSignedIn);
         // The credentials are put in by hand so that both frames have something to act on: Set
         // Wifi would overwrite "left" with "home", and Setting Wifi would apply it.
         t.account->setUDPWifiSSID("left");
         t.account->setUDPWifiPassword("over");
         t.send(3, 1, LanProvisioning::wifiRequest());
         t.send(4, 1, "{}");
         EXPECT_TRUE(t.port->lanReplies.empty());
         EXPECT_TRUE(t.account->applied.empty());
         EXPECT_EQ(t.account->getUDPWifiSSID(), "left");
     }},
    {"AcknowledgementsOfOtherCommandsLeaveTheSetWifiAnswerPending",
     [](LanProvisioning& t) {
         t.send(3, 1, LanProvisioning::wifiRequest());
         const std::string pending = t.account->getSendUDPData();
         ASSERT_NE(pending, "");
         // The pending answer was filed under command 4, so acknowledgements for 1 and 3 do not
         // match it and the phone must keep getting it.
         t.send(1, 2, "{}");
         EXPECT_EQ(t.account->getSendUDPData(), pending);
         t.send(3, 2, "{}");
         EXPECT_EQ(t.account->getSendUDPData(), pending);
     }},
    {"AcknowledgementOfTheAddDeviceAnswerEndsItsRepeats",
     [](LanProvisioning& t) {
         // Files the answer under command 1 directly, so the acknowledgement for 1 matches and
         // empties the pending data.
         t.account->setSendUDPData(1, "{\"status\":1}\n");
         t.send(1, 2, "{}");
         EXPECT_EQ(t.account->getSendUDPData(), "");
     }},
    {"WifiDoneAnswersTheLanUntilAcknowledged",
     [](LanProvisioning& t) {
         t.account->setIsScanning(true);
         t.account->setFirmwareVersion("1.0.27");
         t.account->wifiSetSeccess();
         EXPECT_FALSE(t.account->getIsScanning());
         ASSERT_EQ(t.port->lanReplies.size(), 1u);
         const LanPort::LanReply& reply = t.port->lanReplies[0];
         EXPECT_EQ(reply.cmd, 3);
         // No phone has sent anything in this row, so there is no address to direct the answer to.
         EXPECT_EQ(reply.remote, "");
         const MYJson::Value answer = jsonFromString(reply.json);
         EXPECT_EQ(answer["text"].asString(), "Set Wifi Seccess");
         EXPECT_EQ(answer["publickey"].asString(), kPublicKey);
         EXPECT_EQ(answer["serial_number"].asString(), kSerial);
         EXPECT_EQ(answer["status"].asInt(), 1);
         // A missing member would also read as false through asBool(), so the type is checked
         // first to prove the key was sent.
         EXPECT_TRUE(answer["association"].isBool());
         EXPECT_FALSE(answer["association"].asBool());
         EXPECT_EQ(answer["firmware_version"].asString(), "1.0.27");
         EXPECT_EQ(t.account->getSendUDPData(), reply.json);
         // This answer is filed under command 3, unlike the answer to Set Wifi, so the
         // acknowledgement for 3 ends it.
         t.send(3, 2, "{}");
         EXPECT_EQ(t.account->getSendUDPData(), "");
     }},
    {"ScanDataWithoutAScannerIsRefused",
     [](LanProvisioning& t) {
         const std::string image(16, 'y');
         EXPECT_EQ(t.account->setScanData(4, 4, image.data()), -1);
     }},
    {"SupportClassIdsOfAnArray",
     [](LanProvisioning&) {
         EXPECT_EQ(genSupportClassId(R"([{"instance":1,"classId":37,"index":0}])"),
                   (std::vector<SupportClassId>{{1, 37, 0}}));
         // Fields are taken one by one: instance 257 keeps its low 8 bits and becomes 1, the text
         // "x" gives class id 0, and members left out of the second entry give 0. A bad field does
         // not drop its entry.
         EXPECT_EQ(genSupportClassId(R"([{"instance":257,"classId":"x","index":2},{"classId":38}])"),
                   (std::vector<SupportClassId>{{1, 0, 2}, {0, 38, 0}}));
     }},
    {"SupportClassIdsOfAnObjectOrOfBadJsonAreNone",
     [](LanProvisioning&) {
         EXPECT_TRUE(genSupportClassId(R"({"instance":1,"classId":37,"index":0})").empty());
         EXPECT_TRUE(genSupportClassId(R"([{"instance":1)").empty());
         EXPECT_TRUE(genSupportClassId("").empty());
     }},
};

}  // namespace

// Each row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Frames, LanEdgeCase, ::testing::ValuesIn(kLanCases),
                         [](const ::testing::TestParamInfo<LanCase>& info) { return std::string(info.param.name); });

// ---- The folder, the logs, the threads ----

// A shell line on the unquoted path would have removed the folder named by the part
// before the space ("writable") and "folder/cache" beside the process.
TEST_F(LanProvisioning, AddDeviceRemovesExactlyTheCacheAndSettingsOfAFolderWithASpace) {
    store()->setStringForKey("marker", "before");
    store()->flush();
    writeFile("cache/clip.bin");
    writeFile("cache/sub/deep.bin");
    writeFile("cachex");
    writeFile("keep.txt");
    // The decoy folder is named like the part of the path before the space, next to the real one;
    // its file must still exist at the end.
    const std::filesystem::path beforeTheSpace = m_scratch.path() / "writable";
    std::filesystem::create_directories(beforeTheSpace / "cache");
    std::ofstream(beforeTheSpace / "cache" / "a") << "x";

    bool cacheGone = false;
    bool settingsGone = false;
    // Looks at the folder during the provisioning, since the settings file is written again before
    // addDevice() returns and its removal could not be seen afterwards.
    port->onStopCamera = [&] {
        cacheGone = !exists("cache");
        settingsGone = !exists(UserDefault::kFileName);
    };
    addDevice();

    EXPECT_TRUE(cacheGone);
    EXPECT_TRUE(settingsGone);
    EXPECT_FALSE(exists("cache"));
    EXPECT_TRUE(exists(UserDefault::kFileName));  // saved again by the provisioning
    EXPECT_FALSE(savedStore().isMember("marker"));
    // Names that resemble the removed ones, such as cachex and userdefault.cfg.chk, guard against
    // a removal by prefix or pattern.
    for (const char* kept : {"cachex", "keep.txt", "Key/publiceKey.pem", "userdefault.cfg.chk"}) {
        EXPECT_TRUE(exists(kept)) << kept;
    }
    EXPECT_TRUE(std::filesystem::exists(beforeTheSpace / "cache" / "a"));
}

TEST_F(LanProvisioning, TokenCameraKeyAndWifiPasswordNeverReachALogLine) {
    LogCapture log;
    addDevice();
    account->setLoginStep(LoginSteps::kAddrInfo);
    send(3, 1, wifiRequest());
    send(4, 1, "{}");
    const std::vector<std::string> lines = log.lines();
    // These counts prove that the provisioning and Wi-Fi paths did run and log; without them an
    // empty log would satisfy the search below.
    EXPECT_EQ(log.count("recvUDPData change service"), 1);
    EXPECT_EQ(log.count("settingWifiSSID start"), 1);
    const std::string keyBytes = cameraKeyBytes();
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        EXPECT_EQ(line.find(kCameraKeyHex), std::string::npos) << line;
        // The key is searched for in both forms, since logging the decoded bytes would slip past a
        // search for the hex text.
        EXPECT_EQ(line.find(keyBytes), std::string::npos) << line;
        EXPECT_EQ(line.find(kWifiPassword), std::string::npos) << line;
    }
}

TEST_F(LanProvisioning, RacingAddDeviceRequestsTakeEffectOnce) {
    MYJson::Value other = addDeviceRequest();
    other["deviceId"] = 5;
    // Either request may win, so the test checks only that one of them took effect and says
    // nothing about the device id. Both threads are joined before the port's records are read.
    std::thread first([&] { addDevice(); });
    std::thread second([&] { addDevice(other); });
    first.join();
    second.join();
    EXPECT_EQ(port->count("analytics 1"), 1u);
    EXPECT_EQ(port->count("startCamera"), 1u);
}

// The firmware command server's credentials wait for the 0.1 s tick, which applies them
// once, and not while a scan holds the tick.
TEST_F(LanProvisioning, WifiFromTheCommandServerIsAppliedByTheNextTickOnce) {
    account->settingWifi("cafe", kWifiPassword);
    EXPECT_EQ(account->getWifiSSID(), "cafe");
    EXPECT_EQ(account->getWifiPassword(), kWifiPassword);
    // With a scan on, the tick passes over the credentials but must not lose them: the first tick
    // after the scan applies them, and the second finds nothing left to do.
    account->setIsScanning(true);
    account->update(0.1f);
    EXPECT_TRUE(account->applied.empty());
    account->setIsScanning(false);
    account->update(0.1f);
    account->update(0.1f);
    ASSERT_EQ(account->applied.size(), 1u);
    EXPECT_EQ(account->applied[0], std::make_pair(std::string("cafe"), std::string(kWifiPassword)));
}

TEST_F(LanProvisioning, ScanFailedEndsTheSessionsScan) {
    // The result is read from the process-wide session, not from the fixture's account, because
    // that is the one scanFailed works on.
    AccountData* session = AccountData::getInstance();
    session->setIsScanning(true);
    scanFailed(0.5f);
    EXPECT_FALSE(session->getIsScanning());
}

// ---- Through the running hub's port ----

TEST_F(SessionTest, ScanDataReachesTheScannerOnlyWhileOneRunsAndOnlyWithASaneSize) {
    // 16 bytes, exactly one per pixel of the 4 by 4 image that is accepted.
    const std::string image(16, 'y');
    EXPECT_EQ(account.setScanData(4, 4, image.data()), -1);
    port->startQRCodeScanner();
    EXPECT_EQ(account.setScanData(4, 4, image.data()), 1);
    EXPECT_EQ(account.setScanData(0, 4, image.data()), -1);
    // The product of -4 and -4 is 16, the same as the valid size, so each side has to be checked
    // by itself.
    EXPECT_EQ(account.setScanData(-4, -4, image.data()), -1);
    // 65536 times 65536 is 2 to the 32nd power, which becomes 0 in 32 bits, so a check made on a
    // wrapped product would miss it.
    EXPECT_EQ(account.setScanData(65536, 65536, image.data()), -1);
    port->stopQRCodeScanner();
    EXPECT_EQ(account.setScanData(4, 4, image.data()), -1);
}

TEST_F(SessionTest, AnalyticsEventReachesTheCloudAsAUsageReport) {
    port->reportAnalytics(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, FRAME_CMD_ANALYTICS_REPORT);
    // The report is a JSON array with the event inside its first element, hence the index before
    // "info".
    EXPECT_EQ(sent[0].json()[0]["info"]["event_id"].asInt(), 1);
}

TEST_F(SessionTest, ALanReplyIsFiledForTheTickToRepeat) {
    port->queueLanReply(4, "{\"status\":1}\n", kPhone);
    EXPECT_EQ(account.getSendUDPData(), "{\"status\":1}\n");
    // One answer is pending at a time: the later one replaces the first even though its command
    // differs.
    port->queueLanReply(3, "{\"text\":\"x\"}\n", "");
    EXPECT_EQ(account.getSendUDPData(), "{\"text\":\"x\"}\n");
}
