// The local page's commands, their later results and their time-outs, through the
// application object's websocket slot and a recorder of the replies the web server sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/CameraStreamTest.h"
#include "app/shell/CameraStreamTests.h"
#include "net/bridge/DiscoveryDelegate.h"
#include "net/bridge/WebSocket.h"
#include "tests/app/shell/VelqonFixture.h"
#include "tests/net/bridge/FakeNetworkLayer.h"

namespace {

// One message the web server was asked to send to a page. `result` stays text: several actions put
// a JSON document in it, which a test parses a second time with jsonFromString.
struct Reply {
    unsigned long long socketId;
    std::string action, error, result;
};

// Stream tests that note what they were started with.
class RecordingStreamTests : public CameraStreamTests {
public:
    // Noting the input sends no reply, so after one of these runs the page's slot is still taken;
    // a test that needs the final answer installs the hub's own stream tests instead.
    void runManualTest(Velqon&, ManualCameraTestInput input) override { manual.push_back(input); }
    void runOnvifTest(Velqon&, MYJson::Value cameraData) override { onvif.push_back(cameraData); }
    std::vector<ManualCameraTestInput> manual;
    std::vector<MYJson::Value> onvif;
};

// Plays the part of local pages. A command enters through deliver(), the work it would start waits
// in `threads` until runThreads(), events from the core enter through onvifStreams() and
// linkEvent(), and the answers are read back with replies(). The application object is built at
// the first velqon() call, so a subclass can still change its ports by overriding ports().
class VelqonPage : public VelqonTest {
protected:
    void SetUp() override {
        VelqonTest::SetUp();
        WebSocket::getInstance();  // binds the exports before the recorder replaces them
        // The recorder sits in an optional because it must be constructed here, after the
        // singleton exists, and not together with the fixture's members.
        m_layer.emplace();
        setCameraStreamTests(streamTests);
    }
    void TearDown() override {
        // The installed stream tests and the known sockets are shared by the whole process, so
        // both are undone here. A page left behind would receive the broadcasts of the next test,
        // and a test such as CameraChangesReachOnlyThePagesHeardFrom counts on starting with none.
        // The sockets go while the recorder is still in place.
        setCameraStreamTests(nullptr);
        for (unsigned long long id : m_pages) WebSocket::getInstance()->removeSocket(id);
        m_layer.reset();
        VelqonTest::TearDown();
    }

    // One message from page `id`.
    void deliver(unsigned long long id, const std::string& text) {
        // Noted before the call, so TearDown removes the page even if the message is one the
        // application object ignores.
        m_pages.insert(id);
        velqon().onWebSocketData(id, text.data(), static_cast<int>(text.size()));
    }
    void command(unsigned long long id, const std::string& action, MYJson::Value args = MYJson::Value()) {
        // `args` is a copy, so a test can send the same object several times with a few members
        // changed. An omitted argument arrives as null and becomes an empty object, which leaves a
        // message of just "command" and "action".
        if (!args.isObject()) args = MYJson::Value(MYJson::objectValue);
        args["command"] = 0;
        args["action"] = action;
        deliver(id, jsonToString(args));
    }
    // The replies sent since the last call.
    std::vector<Reply> replies() {
        // Each reply must be command 0 and end in a newline; both are checked here so that no test
        // has to repeat it. Calls to other exports are skipped, and the clear at the end drops
        // them too.
        std::vector<Reply> out;
        for (const ExportCall& call : FakeNetworkLayer::calls()) {
            if (call.name != "SendWebSocketData") continue;
            const MYJson::Value r = jsonFromString(call.text);
            EXPECT_EQ(r["command"].asInt(), 0);
            EXPECT_EQ(call.text.back(), '\n');
            out.push_back({call.socketId, r["action"].asString(), r["error"].asString(), r["result"].asString()});
        }
        FakeNetworkLayer::calls().clear();
        return out;
    }
    // The only reply since the last call.
    Reply onlyReply() {
        const std::vector<Reply> all = replies();
        EXPECT_EQ(all.size(), 1u);
        // A missing reply has already failed the line above; the empty Reply lets the test go on
        // to its other checks without reading past the end of the vector.
        return all.empty() ? Reply{} : all[0];
    }
    // Runs the waiting jobs, and those they arm, until none waits.
    void runThreads() {
        // The batch is swapped out first because a job may push its successor into `threads` while
        // it runs, which would invalidate an iteration over that vector. An add-camera time-out,
        // whose every look arms the next, thus takes one pass per look.
        while (!threads.empty()) {
            std::vector<std::function<void()>> jobs;
            jobs.swap(threads);
            for (auto& job : jobs) job();
        }
    }
    // Plays the core's answer to a stream query. The camera data travels as text inside the
    // payload: an object is written as JSON, while a string value is passed on as it is, which is
    // how a test sends text that does not parse.
    void onvifStreams(const std::string& ip, int status, const MYJson::Value& data) {
        JSONObject payload;
        payload.put("uuid", String("uuid"));
        payload.put("ip", String(ip));
        payload.put("status_code", status);
        payload.put("camera_data", String(data.isString() ? data.asString() : jsonToCompactText(data)));
        velqon().onCameraEvent("ONVIF_CAMERA_STREAMS", payload);
    }
    static MYJson::Value linkArgs(const std::string& user, const std::string& password, const std::string& code) {
        MYJson::Value a(MYJson::objectValue);
        a["username"] = user;
        a["password"] = password;
        a["authCode"] = code;
        return a;
    }
    // Builds the page's shape of an addition: a ready-made core message, type and payload, nested
    // under "cameraData". `type` can be changed to see whether the page's own choice gets through.
    static MYJson::Value addArgs(const std::string& ip, int port, const std::string& name,
                                 const std::string& type = "ONVIF_ADD_CAMERA") {
        MYJson::Value payload(MYJson::objectValue);
        payload["ip"] = ip;
        payload["port"] = port;
        payload["name"] = name;
        MYJson::Value data(MYJson::objectValue);
        data["type"] = type;
        data["payload"] = payload;
        MYJson::Value a(MYJson::objectValue);
        a["cameraData"] = data;
        return a;
    }
    static MYJson::Value streamArgs(const std::string& ip) {
        MYJson::Value a(MYJson::objectValue);
        a["ipAddress"] = ip;
        a["port"] = 80;
        a["username"] = "admin";
        a["password"] = "pw";
        return a;
    }
    // Puts a camera straight into the registry, as if it were known already. Id 0 stands for a
    // camera that has no cloud id yet. Listeners hear of it, so with the application object
    // registered this also causes a broadcast to the pages.
    void listCamera(int id, const std::string& ip, int httpPort) {
        Camera camera;
        camera.id = id;
        camera.ip_address = ip;
        camera.http_port = httpPort;
        ASSERT_TRUE(cameras.addCamera(camera));
    }
    // Plays the core's result of a sign-in: status 1 is success, and with status 0 the text is the
    // reason the page gets to see.
    void linkEvent(int status, const std::string& text) {
        JSONObject payload;
        payload.put("status", status);
        payload.put("message", String(text));
        velqon().onCameraEvent("LINK_ACCOUNT", payload);
    }

    // Shared with the installed global, so the records can still be read after a test has
    // installed something else or nothing.
    std::shared_ptr<RecordingStreamTests> streamTests = std::make_shared<RecordingStreamTests>();

private:
    std::optional<FakeNetworkLayer> m_layer;
    std::set<unsigned long long> m_pages;
};

// ---- Hub status and information ----

TEST_F(VelqonPage, HubStatusOfAFreshHubHasItsFourMembers) {
    velqon().start("/r", "127.0.0.1:8099", "");
    command(7, "getHubStatus");
    const Reply r = onlyReply();
    EXPECT_EQ(r.socketId, 7u);
    EXPECT_EQ(r.action, "getHubStatusCallback");
    EXPECT_EQ(r.error, "");
    const MYJson::Value status = jsonFromString(r.result);
    // The whole list of names is compared, so a member added or dropped fails the test as surely
    // as a wrong value would.
    EXPECT_EQ(status.getMemberNames(), (std::vector<std::string>{"account_id", "hub_id", "hub_name", "hub_status"}));
    EXPECT_EQ(status["hub_status"].asInt(), 0);
    EXPECT_EQ(status["hub_id"].asInt(), 0);
}

TEST_F(VelqonPage, HubInfoListsEveryCameraWithItsOnlineState) {
    command(7, "getHubInfo");
    Reply r = onlyReply();
    EXPECT_EQ(r.action, "getHubInfoCallback");
    MYJson::Value info = jsonFromString(r.result);
    ASSERT_TRUE(info["cameras"].isArray());
    EXPECT_EQ(info["cameras"].size(), 0u);

    hub.name = "Home";
    listCamera(9, "10.0.0.9", 8000);
    // getCameras() hands out shared pointers, so this changes the listed camera itself. It is done
    // while camera 9 is the only one, so front() can be no other.
    cameras.getCameras().front()->online = 1;
    listCamera(0, "10.0.0.10", 80);
    // Drops whatever was recorded up to here, so that onlyReply() below counts just the answer to
    // the second query.
    replies();
    command(7, "getHubInfo");
    info = jsonFromString(onlyReply().result);
    ASSERT_EQ(info["cameras"].size(), 2u);
    const MYJson::Value& first = info["cameras"][0];
    EXPECT_EQ(first["id"].asString(), "9_10.0.0.9");
    EXPECT_EQ(first["camera_id"].asInt(), 9);
    EXPECT_EQ(first["port"].asInt(), 8000);
    EXPECT_EQ(first["hub_name"].asString(), "Home");
    EXPECT_EQ(first["is_online"].asInt(), 1);
    EXPECT_EQ(info["cameras"][1]["id"].asString(), "0_10.0.0.10");
    EXPECT_EQ(info["cameras"][1]["is_online"].asInt(), 0) << "not yet known";
    EXPECT_EQ(info["hub_name"].asString(), "Home");
}

// ---- Account link ----

TEST_F(VelqonPage, LinkAccountOnALinkedHubAnswersOKAndAsksTheCoreNothing) {
    // The arguments are all empty on purpose: the answer is still "OK", so the check for an
    // existing link comes before the checks of the arguments. The fixture's TearDown puts the
    // global flag back.
    Global::hasAccount = true;
    command(7, "linkAccount", linkArgs("", "", ""));
    const Reply r = onlyReply();
    EXPECT_EQ(r.action, "linkAccountCallback");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.result, "OK");
    EXPECT_TRUE(toCore.empty());
    EXPECT_TRUE(threads.empty());
    EXPECT_EQ(velqon().getLinkAccountSocketId(), 0u);
}

struct LinkRefusal {
    const char* name;
    const char *username, *password, *authCode;
    const char* error;
};

// GoogleTest finds this overload by the argument's type and prints the row's name; without it a
// failing case would show the bytes of the struct, which are mostly pointers.
void PrintTo(const LinkRefusal& c, std::ostream* os) { *os << c.name; }

class LinkAccountRefusal : public VelqonPage, public ::testing::WithParamInterface<LinkRefusal> {};

// The arguments are checked in the order user name, password, auth code, and the first empty one
// decides the text. A refusal takes no slot and asks the core nothing, so the page can send a
// corrected command at once.
TEST_P(LinkAccountRefusal, AnswersTheFirstMissingArgumentOnly) {
    velqon().start("/r", "127.0.0.1:8099", "");
    command(7, "linkAccount", linkArgs(GetParam().username, GetParam().password, GetParam().authCode));
    const Reply r = onlyReply();
    EXPECT_EQ(r.error, GetParam().error);
    EXPECT_EQ(r.result, "NO");
    EXPECT_TRUE(toCore.empty());
    EXPECT_EQ(velqon().getLinkAccountSocketId(), 0u);
}

// "AllEmpty" is the row that fixes the order: three arguments are missing and the user name is the
// one named. The lambda turns the row's name into the test's name, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkAccountRefusal,
    ::testing::Values(LinkRefusal{"AllEmpty", "", "", "", "Email or Username cannot be empty!"},
                      LinkRefusal{"NoPassword", "me", "", "c", "Password cannot be empty!"},
                      LinkRefusal{"NoAuthCode", "me", "pw", "", "Auth code cannot be empty!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VelqonPage, LinkAccountSuccessIsAnsweredOnceAndTheTimeOutStaysSilent) {
    velqon().start("/r", "127.0.0.1:8099", "");
    command(7, "linkAccount", linkArgs("me@home", "pw", "1234"));
    EXPECT_TRUE(replies().empty());
    ASSERT_EQ(coreMessages.size(), 1u);
    const MYJson::Value sent = jsonFromString(coreMessages[0]);
    EXPECT_EQ(sent["type"].asString(), "LINK_ACCOUNT");
    EXPECT_EQ(sent["payload"]["username"].asString(), "me@home");
    EXPECT_EQ(sent["payload"]["authCode"].asString(), "1234");
    // The command has armed its time-out, which stays queued while the result comes in first.
    ASSERT_EQ(threads.size(), 1u);

    linkEvent(1, "");
    const Reply r = onlyReply();
    EXPECT_EQ(r.socketId, 7u);
    EXPECT_EQ(r.result, "OK");
    EXPECT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_JUST_LINKED);

    // start() and the command have left steps of their own; clearing them lets the next check show
    // that the late time-out does nothing but its 45-second wait.
    steps.clear();
    runThreads();
    EXPECT_EQ(steps, std::vector<std::string>{"sleep 45000"});
    EXPECT_TRUE(replies().empty());
}

TEST_F(VelqonPage, LinkAccountFailureCarriesTheCoreMessage_EvenAnEmptyOne) {
    velqon().start("/r", "127.0.0.1:8099", "");
    // The second round also shows that a failure frees the slot: were the first sign-in still
    // pending, the page would get the "try again later" text instead of the empty one. An empty
    // reason is passed on as it is, with "NO" in the result to mark the failure.
    for (const std::string text : {"Wrong auth code", ""}) {
        command(7, "linkAccount", linkArgs("me", "pw", "1"));
        linkEvent(0, text);
        const Reply r = onlyReply();
        EXPECT_EQ(r.error, text);
        EXPECT_EQ(r.result, "NO");
    }
    EXPECT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_NOT_LINKED);
}

TEST_F(VelqonPage, LinkAccountTimeOutAnswersAndALaterResultChangesNothing) {
    velqon().start("/r", "127.0.0.1:8099", "");
    command(7, "linkAccount", linkArgs("me", "pw", "1"));
    // Here the wait ends before any result has come, so the time-out gives the answer and the
    // sign-in is over.
    runThreads();
    const Reply r = onlyReply();
    EXPECT_EQ(r.action, "linkAccountCallback");
    EXPECT_EQ(r.error, "Link account failed, please try again later!");
    EXPECT_EQ(r.result, "NO");

    // A success that arrives after the time-out finds no sign-in waiting. It must not change the
    // status either, since the page has been told that linking failed.
    linkEvent(1, "");
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_NOT_LINKED);
}

// A sign-in under way is not restarted: a second page is told to try later at once, and the
// first keeps its slot, its time-out and its answer.
TEST_F(VelqonPage, LinkAccountWhileOneIsPendingIsToldToTryLater) {
    velqon().start("/r", "127.0.0.1:8099", "");
    command(7, "linkAccount", linkArgs("me", "pw", "1"));
    command(8, "linkAccount", linkArgs("other", "pw2", "2"));
    // onlyReply() also proves that page 7 got nothing at this point: the refusal goes to the page
    // that came second, in the words used for a time-out.
    const Reply busy = onlyReply();
    EXPECT_EQ(busy.socketId, 8u);
    EXPECT_EQ(busy.action, "linkAccountCallback");
    EXPECT_EQ(busy.error, "Link account failed, please try again later!");
    EXPECT_EQ(busy.result, "NO");
    EXPECT_EQ(toCore, std::vector<std::string>{"LINK_ACCOUNT"});
    EXPECT_EQ(threads.size(), 1u) << "one time-out";

    linkEvent(1, "");
    const Reply r = onlyReply();
    EXPECT_EQ(r.socketId, 7u);
    EXPECT_EQ(r.result, "OK");
}

// ---- Camera addition ----

struct AddPortCase {
    // One row of the port table. `listedPort` counts only when `listed` is true, and `sentPort` is
    // what the core must receive although the page sends 81 each time.
    const char* name;
    bool listed;  // a camera is listed at the page's address
    int listedPort;
    int sentPort;
};

void PrintTo(const AddPortCase& c, std::ostream* os) { *os << c.name; }

class AddCameraPort : public VelqonPage, public ::testing::WithParamInterface<AddPortCase> {};

TEST_P(AddCameraPort, TakesThePortOfTheCameraListedAtTheAddress) {
    if (GetParam().listed) listCamera(1, "10.0.0.5", GetParam().listedPort);
    // A decoy whose address begins with the one being added. A lookup that ignored the address, or
    // compared only the beginning of it, would send 9999.
    listCamera(50, "10.0.0.50", 9999);
    command(7, "addCamera", addArgs("10.0.0.5", 81, "Porch"));
    ASSERT_EQ(coreMessages.size(), 1u);
    const MYJson::Value sent = jsonFromString(coreMessages[0]);
    EXPECT_EQ(sent["type"].asString(), "ONVIF_ADD_CAMERA");
    EXPECT_EQ(sent["payload"]["port"].asInt(), GetParam().sentPort);
    EXPECT_EQ(sent["payload"]["name"].asString(), "Porch");
    EXPECT_EQ(velqon().getPendingCameraIp(), String("10.0.0.5"));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_TRUE(replies().empty());
}

// The page's 81 gives way to the listed camera's port: 8000 stays 8000, and a listed port of 0
// becomes 80. Only when no camera is listed at the address does 81 reach the core.
INSTANTIATE_TEST_SUITE_P(Table, AddCameraPort,
                         ::testing::Values(AddPortCase{"Listed8000", true, 8000, 8000},
                                           AddPortCase{"ListedPort0", true, 0, 80},
                                           AddPortCase{"NotListed", false, 0, 81}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VelqonPage, AddCameraGoesToTheCoreAsACameraAdditionWhateverTypeThePageSet) {
    // The page supplies the message type, so it could name another core command. The type is set
    // again before sending, and SET_SETTINGS never leaves the hub.
    command(7, "addCamera", addArgs("10.0.0.5", 80, "Porch", "SET_SETTINGS"));
    ASSERT_EQ(toCore, std::vector<std::string>{"ONVIF_ADD_CAMERA"});
}

TEST_F(VelqonPage, AddCameraWithoutANameIsRefusedAndNothingReachesTheCore) {
    command(7, "addCamera", addArgs("10.0.0.5", 80, ""));
    const Reply r = onlyReply();
    EXPECT_EQ(r.action, "addCameraCallback");
    EXPECT_EQ(r.error, "Camera name cannot be empty!");
    // Unlike a refused sign-in, which carries "NO", a refused addition has an empty result; the
    // page tells it by the error alone.
    EXPECT_EQ(r.result, "");
    EXPECT_TRUE(toCore.empty());
    EXPECT_TRUE(threads.empty());
    // The name is checked before any state is taken, so neither the slot nor the pending address
    // is left behind to match a later CAMERA_ADD event.
    EXPECT_EQ(velqon().getAddCameraSocketId(), 0u);
    EXPECT_EQ(velqon().getPendingCameraIp(), String(""));
}

TEST_F(VelqonPage, CameraAddResultAnswersThePendingAddition) {
    command(7, "addCamera", addArgs("10.0.0.5", 80, "Porch"));
    JSONObject info;
    info.put("ip_address", String("10.0.0.6"));
    velqon().onCameraEvent("CAMERA_ADD", info);
    EXPECT_TRUE(replies().empty()) << "another address";
    info.put("ip_address", String("10.0.0.5"));
    velqon().onCameraEvent("CAMERA_ADD", info);
    const Reply r = onlyReply();
    EXPECT_EQ(r.action, "addCameraCallback");
    EXPECT_EQ(r.result, "The camera has been added!");
    EXPECT_EQ(velqon().getPendingCameraIp(), String(""));
}

// The pending address is shared by additions and stream queries. Here it belongs to a stream
// query, whose result is matched against it, so a CAMERA_ADD for the same address must not clear
// it while no addition waits.
TEST_F(VelqonPage, CameraAddWithNoAdditionWaitingKeepsThePendingAddress) {
    command(7, "getONVIFCameraStreams", streamArgs("10.0.0.5"));
    JSONObject info;
    info.put("ip_address", String("10.0.0.5"));
    velqon().onCameraEvent("CAMERA_ADD", info);
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(velqon().getPendingCameraIp(), String("10.0.0.5"));
}

// An add-camera time-out whose sleep runs `before` ahead of the given look (1-based).
class AddCameraTimeOut : public VelqonPage {
protected:
    void lookAt(int look, std::function<void()> before) {
        m_look = look;
        m_before = std::move(before);
    }
    void SetUp() override {
        VelqonPage::SetUp();
        // The armed job calls timeoutWait first and looks at the registry afterwards, so what
        // `m_before` changes is visible to that same look. With `m_look` left at 0 nothing runs,
        // because the count is already 1 at the first look.
        timeoutWait = [this](int ms) {
            steps.push_back("sleep " + std::to_string(ms));
            if (++m_looks == m_look && m_before) m_before();
        };
    }
    void add() {
        command(7, "addCamera", addArgs("10.0.0.5", 80, "Porch"));
        // Drops the ONVIF_ADD_CAMERA message, so that afterwards `toCore` holds only what the
        // looks themselves send.
        toCore.clear();
    }

private:
    int m_looks = 0;
    int m_look = 0;
    std::function<void()> m_before;
};

TEST_F(AddCameraTimeOut, FindsTheCameraAtItsThirdLook) {
    add();
    // The camera turns up during the third wait. Looks one and two find nothing and each ask the
    // core for its list; look three finds it and answers, which makes three waits of 3000 ms but
    // only two GET_CAMERA_LIST messages.
    lookAt(3, [this] { listCamera(12, "10.0.0.5", 80); });
    runThreads();
    EXPECT_EQ(toCore, (std::vector<std::string>{"GET_CAMERA_LIST", "GET_CAMERA_LIST"}));
    EXPECT_EQ(steps, (std::vector<std::string>{"sleep 3000", "sleep 3000", "sleep 3000"}));
    const Reply r = onlyReply();
    EXPECT_EQ(r.action, "addCameraCallback");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.result, "The camera has been added!");
}

TEST_F(AddCameraTimeOut, ACameraListedWithoutACloudIdDoesNotCount) {
    add();
    // Id 0 means that the cloud has not confirmed the camera, so the right address alone is no
    // proof of the addition. All five requests for the list go out before the page is told.
    listCamera(0, "10.0.0.5", 80);
    replies();
    runThreads();
    EXPECT_EQ(toCore, std::vector<std::string>(5, "GET_CAMERA_LIST"));
    const Reply r = onlyReply();
    // The time-out is reported in the result with an empty error, so a page has to read the text
    // to tell it from a success.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.result, "Add camera timeout");
    EXPECT_EQ(velqon().getPendingCameraIp(), String(""));
}

TEST_F(AddCameraTimeOut, StaysSilentAfterTheCameraAddResultAnswered) {
    add();
    // The event comes during the second wait, answers page 7 and ends the addition. The remaining
    // looks still ask for the list, five times in all, but have no page left to answer.
    lookAt(2, [this] {
        JSONObject info;
        info.put("ip_address", String("10.0.0.5"));
        velqon().onCameraEvent("CAMERA_ADD", info);
    });
    runThreads();
    ASSERT_EQ(replies().size(), 1u) << "the result's answer only";
    EXPECT_EQ(toCore.size(), 5u) << "it keeps looking";
}

// ---- Stream queries and checks ----

TEST_F(VelqonPage, StreamQueryGoesToTheCoreWithTheFixedIdAndUuid) {
    command(7, "getONVIFCameraStreams", streamArgs("10.0.0.5"));
    ASSERT_EQ(coreMessages.size(), 1u);
    const MYJson::Value sent = jsonFromString(coreMessages[0]);
    EXPECT_EQ(sent["type"].asString(), "ONVIF_GET_STREAMS");
    // Compared as a JSON value, so the member has to be there and be the number 0; asInt() would
    // also give 0 for a missing one.
    EXPECT_EQ(sent["payload"]["id"], MYJson::Value(0));
    EXPECT_EQ(sent["payload"]["uuid"].asString(), "uuid");
    EXPECT_EQ(sent["payload"]["ip"].asString(), "10.0.0.5");
    EXPECT_EQ(sent["payload"]["port"].asInt(), 80);
    EXPECT_EQ(sent["payload"]["password"].asString(), "pw");
    EXPECT_TRUE(replies().empty());
}

// One row of the failure table: the status and the reason the core reports, and the text the page
// must get for them.
struct StreamFailure {
    const char* name;
    int status;
    const char* reason;
    const char* answer;
};

void PrintTo(const StreamFailure& c, std::ostream* os) { *os << c.name; }

class StreamQueryFailure : public VelqonPage, public ::testing::WithParamInterface<StreamFailure> {};

// The same text is sent twice: as a progress message in the result of "onCameraChecking", then as
// the error of the callback that ends the query. After that the slot, the address and the login
// must all be empty, so that the next query starts clean and no password is kept.
TEST_P(StreamQueryFailure, IsAnsweredTwiceAndClearsTheQuery) {
    command(7, "getONVIFCameraStreams", streamArgs("10.0.0.5"));
    MYJson::Value data(MYJson::objectValue);
    data["FailedReason"] = GetParam().reason;
    onvifStreams("10.0.0.5", GetParam().status, data);
    const std::vector<Reply> r = replies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].action, "onCameraChecking");
    EXPECT_EQ(r[0].error, "");
    EXPECT_EQ(r[0].result, GetParam().answer);
    EXPECT_EQ(r[1].action, "getONVIFCameraStreamsCallback");
    EXPECT_EQ(r[1].error, GetParam().answer);
    EXPECT_EQ(r[1].result, "");
    EXPECT_EQ(velqon().getCameraStreamsSocketId(), 0u);
    EXPECT_EQ(velqon().getPendingCameraIp(), String(""));
    EXPECT_EQ(velqon().getPendingCameraUsername(), String(""));
    EXPECT_EQ(velqon().getPendingCameraPassword(), String(""));
    EXPECT_TRUE(threads.empty());
}

// The camera's own reason is preferred for status 0 and 404, and a 404 without one falls back to a
// fixed text. Status 500 always gets the fixed text, even when a reason came with it.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamQueryFailure,
    ::testing::Values(
        StreamFailure{"NoDevice", -1, "",
                      "Cannot connect to your camera, please make sure it is in the same subnet or ONVIF is enabled!"},
        StreamFailure{"ZeroWithReason", 0, "Timed out", "Timed out"},
        StreamFailure{"Status400", 400, "",
                      "Camera authentication is failed!, please make sure the user has ONVIF permission or login is "
                      "correct!"},
        StreamFailure{"Status401", 401, "",
                      "Camera ONVIF authentication is failed!, please make sure the user has ONVIF permission or "
                      "login is correct!"},
        StreamFailure{"Status404", 404, "", "Camera's ONVIF support may be not enabled!"},
        StreamFailure{"Status404WithReason", 404, "No media service", "No media service"},
        StreamFailure{"Status500IgnoresItsReason", 500, "Internal", "Please check the user permission or login details!"}),
    [](const auto& info) { return std::string(info.param.name); });

// The recording tests never answer, so the query stays pending and accepts all three results in
// turn. The stream list must reach the test under "streams", with the other members kept.
TEST_F(VelqonPage, StreamQuerySuccessStartsTheOnvifTestWithTheStreamsRenamed) {
    command(7, "getONVIFCameraStreams", streamArgs("10.0.0.5"));
    MYJson::Value data(MYJson::objectValue);
    data["Mac"] = "aa:bb";
    data["Streams"] = MYJson::Value(MYJson::arrayValue);
    data["Streams"].append(MYJson::Value(MYJson::objectValue));
    data["Streams"][0]["Token"] = "main";
    onvifStreams("10.0.0.5", 200, data);
    ASSERT_EQ(threads.size(), 1u);
    runThreads();
    MYJson::Value withoutStreams(MYJson::objectValue);
    withoutStreams["Mac"] = "aa:bb";
    onvifStreams("10.0.0.5", 200, withoutStreams);
    runThreads();
    onvifStreams("10.0.0.5", 200, MYJson::Value("not json"));
    runThreads();
    EXPECT_TRUE(replies().empty()) << "the test answers";
    ASSERT_EQ(streamTests->onvif.size(), 3u);
    const MYJson::Value& first = streamTests->onvif[0];
    EXPECT_FALSE(first.isMember("Streams"));
    EXPECT_EQ(first["streams"][0]["Token"].asString(), "main");
    EXPECT_EQ(first["Mac"].asString(), "aa:bb");
    // A result without a stream list, and one whose text is not JSON, both arrive as an empty
    // array, so the stream test can walk the list without checking for it.
    for (int i : {1, 2}) {
        EXPECT_TRUE(streamTests->onvif[i]["streams"].isArray());
        EXPECT_EQ(streamTests->onvif[i]["streams"].size(), 0u);
    }
    EXPECT_EQ(velqon().getCameraStreamsSocketId(), 7u) << "pending until the test answers";
}

TEST_F(VelqonPage, StreamResultForAnotherAddressOrWithNoQueryWaitingSendsNothing) {
    MYJson::Value data(MYJson::objectValue);
    // No query is waiting at this point, so there is no page to answer. The two results further
    // down come while a query waits, but for another address; neither the failure nor the success
    // may touch it.
    onvifStreams("10.0.0.5", -1, data);
    command(7, "getONVIFCameraStreams", streamArgs("10.0.0.5"));
    onvifStreams("10.0.0.6", -1, data);
    onvifStreams("10.0.0.6", 200, data);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(threads.empty());
}

TEST_F(VelqonPage, AStreamQueryWhileOneIsPendingIsToldTheHubIsBusy_ThePendingOneKeepsItsAnswer) {
    command(7, "getONVIFCameraStreams", streamArgs("10.0.0.5"));
    // Fifty other pages ask, then page 7 asks again while its own query is pending. All 51 are
    // refused with two messages each, hence 102 replies, and the core still sees a single query.
    for (unsigned long long page = 8; page < 58; ++page) command(page, "getONVIFCameraStreams", streamArgs("10.0.0.6"));
    command(7, "getONVIFCameraStreams", streamArgs("10.0.0.5"));
    EXPECT_EQ(std::count(toCore.begin(), toCore.end(), "ONVIF_GET_STREAMS"), 1) << "one query at a time";
    std::vector<Reply> r = replies();
    ASSERT_EQ(r.size(), 2u * 51);
    for (size_t i = 0; i < r.size(); i += 2) {
        EXPECT_EQ(r[i].action, "onCameraChecking");
        EXPECT_EQ(r[i + 1].action, "getONVIFCameraStreamsCallback");
        // Replies come in pairs, so i / 2 is the number of the refusal: 0 to 49 belong to pages 8
        // to 57, and number 50 is page 7's second attempt.
        EXPECT_EQ(r[i + 1].socketId, i / 2 < 50 ? 8 + i / 2 : 7u);
        EXPECT_EQ(r[i + 1].error, "The hub is checking another camera, please try again later!");
    }
    onvifStreams("10.0.0.5", 401, MYJson::Value(MYJson::objectValue));
    r = replies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].socketId, 7u);
    // rfind with position 0 can match only at the very beginning, so this tests for a prefix.
    EXPECT_EQ(r[1].error.rfind("Camera ONVIF authentication is failed!", 0), 0u) << r[1].error;
    command(8, "getONVIFCameraStreams", streamArgs("10.0.0.6"));
    EXPECT_EQ(std::count(toCore.begin(), toCore.end(), "ONVIF_GET_STREAMS"), 2) << "the next goes once it is answered";
}

// The refusal can also come from below, as a status in the stream result. The page reads the same
// text as when the application object refuses by itself, but here the pending query ends and its
// slot is freed.
TEST_F(VelqonPage, TheNetworkLayersBusyAnswerEndsThePendingQueryAsBusy) {
    command(7, "getONVIFCameraStreams", streamArgs("10.0.0.5"));
    onvifStreams("10.0.0.5", kCameraStreamsBusy, MYJson::Value("null"));
    const std::vector<Reply> r = replies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].error, "The hub is checking another camera, please try again later!");
    EXPECT_EQ(velqon().getCameraStreamsSocketId(), 0u);
}

// The pending stream query's age on a clock of the test's.
class VelqonStreamsClock : public VelqonPage {
protected:
    Velqon::Ports ports() override {
        Velqon::Ports p = VelqonPage::ports();
        // The port reads `now` at each call, so moving the member forward ages a query that is
        // already pending.
        p.now = [this] { return now; };
        return p;
    }
    std::chrono::steady_clock::time_point now{};
};

// The limit is reached at exactly 120 seconds. At 119 page 8 is refused; one second later its
// query takes over, page 7 gets the two messages of a failed query, and page 8 gets none yet
// because its own has just been sent to the core.
TEST_F(VelqonStreamsClock, AQueryPendingTwoMinutesGivesWay_ItsPageIsToldSo) {
    command(7, "getONVIFCameraStreams", streamArgs("10.0.0.5"));
    now += std::chrono::seconds(119);
    command(8, "getONVIFCameraStreams", streamArgs("10.0.0.6"));
    EXPECT_EQ(replies().back().socketId, 8u) << "busy";
    now += std::chrono::seconds(1);
    command(8, "getONVIFCameraStreams", streamArgs("10.0.0.6"));
    const std::vector<Reply> r = replies();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].socketId, 7u);
    EXPECT_EQ(r[1].error, "The camera check took too long, please try again!");
    EXPECT_EQ(velqon().getCameraStreamsSocketId(), 8u);
    EXPECT_EQ(velqon().getPendingCameraIp(), String("10.0.0.6"));
    EXPECT_EQ(std::count(toCore.begin(), toCore.end(), "ONVIF_GET_STREAMS"), 2);
}

TEST_F(VelqonPage, RtspCheckDefaultsItsPortsAndRunsTheManualTest) {
    MYJson::Value a(MYJson::objectValue);
    a["username"] = "admin";
    a["password"] = "pw";
    a["ip"] = "10.0.0.5";
    // Port 0 stands for a field the user left empty: the stream port becomes 554 and the snapshot
    // port 80. The second half of the test sends 8554 and 8080, which must pass unchanged.
    a["port"] = 0;
    a["path"] = "/main";
    a["subPath"] = "/sub";
    a["snapshotPort"] = 0;
    a["snapshotPath"] = "/snap.jpg";
    command(7, "checkRTSPCameraVideoUrl", a);
    EXPECT_EQ(velqon().getCheckVideoUrlSocketId(), 7u);
    // The first check has to end before the second command, since a check sent while another runs
    // starts no job of its own.
    runThreads();
    ASSERT_EQ(streamTests->manual.size(), 1u);
    const ManualCameraTestInput& in = streamTests->manual[0];
    EXPECT_EQ(in.port, 554);
    EXPECT_EQ(in.snapshotPort, 80);
    EXPECT_EQ(in.ip, String("10.0.0.5"));
    EXPECT_EQ(in.path, String("/main"));
    EXPECT_EQ(in.subPath, String("/sub"));
    EXPECT_EQ(in.snapshotPath, String("/snap.jpg"));
    EXPECT_EQ(in.username, String("admin"));

    a["port"] = 8554;
    a["snapshotPort"] = 8080;
    command(7, "checkRTSPCameraVideoUrl", a);
    runThreads();
    ASSERT_EQ(streamTests->manual.size(), 2u);
    EXPECT_EQ(streamTests->manual[1].port, 8554);
    EXPECT_EQ(streamTests->manual[1].snapshotPort, 8080);

    setCameraStreamTests(nullptr);
    command(7, "checkRTSPCameraVideoUrl", a);
    EXPECT_TRUE(threads.empty()) << "no tests installed: none is started";
}

// Only the newest addition's looks answer; an older one's look that was already due stops.
TEST_F(VelqonPage, ASecondAdditionTakesTheLooksOver) {
    command(7, "addCamera", addArgs("10.0.0.5", 80, "Porch"));
    command(8, "addCamera", addArgs("10.0.0.6", 80, "Gate"));
    // Both additions have a time-out waiting. The one of page 7 stops without a word, and the one
    // of page 8 goes through its looks and reports, so exactly one reply is left.
    runThreads();
    const Reply r = onlyReply();
    EXPECT_EQ(r.socketId, 8u);
    EXPECT_EQ(r.result, "Add camera timeout");
}

TEST_F(VelqonPage, ACheckWhileOneRunsStartsNone_ItsPageTakesTheSlot) {
    MYJson::Value a(MYJson::objectValue);
    a["ip"] = "10.0.0.5";
    a["path"] = "/main";
    command(7, "checkRTSPCameraVideoUrl", a);
    // A hundred impatient pages, 8 to 107, must not start a hundred camera tests. Each takes the
    // slot from the one before, so the last, 107, is the page the single running check will
    // answer.
    for (unsigned long long page = 8; page < 108; ++page) command(page, "checkRTSPCameraVideoUrl", a);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(velqon().getCheckVideoUrlSocketId(), 107u);
    runThreads();
    command(7, "checkRTSPCameraVideoUrl", a);
    EXPECT_EQ(threads.size(), 1u) << "the next check starts once the running one ended";
}

// Without a thread the check is not run, and the next one may start.
class VelqonNoThreads : public VelqonPage {
protected:
    Velqon::Ports ports() override {
        Velqon::Ports p = VelqonPage::ports();
        p.startThread = [this](std::function<void()> job) {
            // The same exception std::thread throws when the system can start no more threads.
            if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            threads.push_back(std::move(job));
        };
        return p;
    }
    bool refuse = true;
};

TEST_F(VelqonNoThreads, ACheckWithoutAThreadIsDropped_TheNextStarts) {
    MYJson::Value a(MYJson::objectValue);
    a["ip"] = "10.0.0.5";
    a["path"] = "/main";
    // Two things are at stake: the exception must not escape into the websocket callback, and the
    // mark of a running check must be taken back, or every later check would be held off as if one
    // still ran.
    EXPECT_NO_THROW(command(7, "checkRTSPCameraVideoUrl", a));
    refuse = false;
    command(7, "checkRTSPCameraVideoUrl", a);
    EXPECT_EQ(threads.size(), 1u);
}

// ---- Broadcasts, signalling and hostile messages ----

TEST_F(VelqonPage, CameraChangesReachOnlyThePagesHeardFrom) {
    // Broadcasts start from the registry, so the application object has to be registered as a
    // listener; the fixture registers only its own recorder.
    cameras.addListener(&velqon());
    listCamera(3, "10.0.0.3", 80);
    EXPECT_TRUE(FakeNetworkLayer::calls().empty()) << "no page has spoken yet";

    hub.name = "Home";
    // An unknown action gets no answer, as onlyReply() confirms below, yet it is enough to make
    // the page known to the web server.
    command(7, "noSuchAction");
    listCamera(4, "10.0.0.4", 80);
    const Reply r = onlyReply();
    EXPECT_EQ(r.socketId, 7u);
    EXPECT_EQ(r.action, "onCameraAdded");
    const MYJson::Value summary = jsonFromString(r.result);
    EXPECT_EQ(summary["id"].asString(), "4_10.0.0.4");
    EXPECT_EQ(summary["hub_name"].asString(), "Home");
    EXPECT_FALSE(summary.isMember("is_online"));

    // The address is empty here, so the camera to remove is found by its id alone.
    velqon().on_service_message(VelqonTest::broadcast("camera remove", cloudCamera(4, "")));
    std::vector<std::string> actions;
    for (const Reply& reply : replies()) actions.push_back(reply.action);
    EXPECT_EQ(actions, std::vector<std::string>{"onCameraRemoved"});
}

// The hub's own wiring: changes within a second of the last send wait for one send on the
// time-outs' worker.
class VelqonHeldBroadcasts : public VelqonPage {
protected:
    Velqon::Ports ports() override {
        Velqon::Ports p = VelqonPage::ports();
        // With this port set, changes close together are held back; the base fixture leaves it
        // unset, and there each change is sent at once. The delay and the job are kept apart so
        // that a test can check the one and run the other.
        p.armBroadcast = [this](int ms, std::function<void()> job) {
            armed.push_back(ms);
            sends.push_back(std::move(job));
        };
        p.now = [this] { return clock; };
        return p;
    }
    std::vector<int> armed;
    std::vector<std::function<void()>> sends;
    // Begins an hour after the clock's epoch, so that a time point still at zero does not look
    // like a send within the last second.
    std::chrono::steady_clock::time_point clock{std::chrono::steady_clock::time_point() + std::chrono::hours(1)};
};

TEST_F(VelqonHeldBroadcasts, CameraChangesWithinASecondReachThePagesInOneSend) {
    command(7, "noSuchAction");
    cameras.addListener(&velqon());
    listCamera(4, "10.0.0.4", 80);
    EXPECT_EQ(onlyReply().action, "onCameraAdded") << "the first change goes at once";

    // 200 ms after the first send, 800 ms of the second remain, and that is the delay asked for.
    // The three changes after camera 5's arrival join the send already armed, so `armed` keeps a
    // single entry.
    clock += std::chrono::milliseconds(200);
    listCamera(5, "10.0.0.5", 80);
    velqon().on_service_message(VelqonTest::broadcast("camera remove", cloudCamera(5, "")));
    listCamera(6, "10.0.0.6", 80);
    velqon().on_service_message(VelqonTest::broadcast("camera remove", cloudCamera(4, "")));
    EXPECT_TRUE(replies().empty());
    ASSERT_EQ(armed, std::vector<int>{800});

    clock += std::chrono::milliseconds(800);
    for (auto& send : sends) send();
    std::vector<std::string> got;
    for (const Reply& reply : replies())
        got.push_back(reply.action + " " + jsonFromString(reply.result)["id"].asString());
    // What is sent is the net change since the last send: camera 6 is new, and camera 4, which the
    // pages were told about, is gone.
    EXPECT_EQ(got, (std::vector<std::string>{"onCameraAdded 6_10.0.0.6", "onCameraRemoved 4_10.0.0.4"}))
        << "camera 5 came and went within the second: the pages never hear of it";
}

TEST_F(VelqonPage, SignallingGoesToThePeerManagerWhole) {
    // The peer manager is handed the text as it came, together with the socket id it must answer
    // to, so nothing may be parsed out or written anew on the way.
    const std::string text = R"({"command":13,"type":"offer","sdp":"v=0"})";
    deliver(9, text);
    EXPECT_EQ(signalling, std::vector<std::string>{"9 " + text});
    EXPECT_TRUE(replies().empty());
}

TEST_F(VelqonPage, HostileMessagesGetNoAnswerButThePageIsKnown) {
    // The groups are: text that is no object, a "command" or "action" of the wrong type, camera
    // data that is missing or not nested as objects, ports that are not numbers, and a login of
    // the wrong type. An empty string in a login gets a refusal; a wrong type gets silence.
    const std::vector<std::string> texts = {
        "[1]", "7", "\"getHubStatus\"", R"({"command":"0","action":"getHubStatus"})",
        R"({"command":"13","type":"offer"})", R"({"command":0.5,"action":"getHubStatus"})",
        R"({"command":0,"action":7})", R"({"command":0,"action":["getHubStatus"]})",
        R"({"command":0,"action":"addCamera","cameraData":"{\"payload\":{\"name\":\"x\"}}"})",
        R"({"command":0,"action":"addCamera","cameraData":{"type":"ONVIF_ADD_CAMERA","payload":"x"}})",
        R"({"command":0,"action":"addCamera"})",
        R"({"command":0,"action":"getONVIFCameraStreams","ipAddress":"10.0.0.5","port":"80"})",
        R"({"command":0,"action":"checkRTSPCameraVideoUrl","ip":"10.0.0.5","port":"554"})",
        R"({"command":0,"action":"checkRTSPCameraVideoUrl","ip":"10.0.0.5","snapshotPort":[80]})",
        R"({"command":0,"action":"linkAccount","username":{"a":1},"password":"p","authCode":"c"})",
        R"({"command":0,"action":"linkAccount","username":7})"};
    // Sent with deliver(), because command() would add a well-formed "command" and "action" and
    // hide most of these cases.
    for (const std::string& text : texts) EXPECT_NO_THROW(deliver(11, text)) << text;
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(toCore.empty());
    EXPECT_TRUE(threads.empty());
    EXPECT_TRUE(signalling.empty());
    // A message to all goes to the sockets that are known. replies() has just cleared the record,
    // so exactly one call, to page 11, shows that the silent page was registered once.
    WebSocket::getInstance()->sendDataToAll("x");
    ASSERT_EQ(FakeNetworkLayer::calls().size(), 1u) << "the page is known";
    EXPECT_EQ(FakeNetworkLayer::calls()[0].socketId, 11u);
}

// ---- The hub's stream tests through the application object ----

// The hub's stream tests over scripted camera calls: a stream address ending in "264" opens
// as H.264, one ending in "265" opens as another codec, any other does not open; a snapshot
// of 100 bytes unless the address ends in "bad".
class VelqonStreamTests : public VelqonPage {
protected:
    void SetUp() override {
        // The base installs the recording tests first; the last line of this method replaces them
        // with the hub's own. The base's TearDown removes whichever is installed.
        VelqonPage::SetUp();
        CameraStreamTest::Ports ports;
        ports.testStream = [this](const std::string& url, int* isH264) {
            tried.push_back(url);
            // The length is checked first because size() - 3 would wrap around for a shorter
            // address and make substr throw.
            const std::string end = url.size() >= 3 ? url.substr(url.size() - 3) : url;
            *isH264 = end == "264";
            // A return of 0 means that the stream opened. The codec is reported separately through
            // isH264, so an address ending in "265" opens and still fails the check.
            return end == "264" || end == "265" ? 0 : 1;
        };
        ports.fetchSnapshot = [](const std::string& url, const std::string&, const std::string&) {
            return url.size() >= 3 && url.substr(url.size() - 3) == "bad" ? 0 : 100;
        };
        setCameraStreamTests(std::make_shared<VelqonCameraStreamTests>(ports));
    }
    // The full addresses opened, in order, with the login in them.
    std::vector<std::string> tried;
};

// The order is snapshot, main stream, sub stream, each announced by a progress message. The
// snapshot gives 100 bytes and "/main264" passes; "/sub265" opens with the wrong codec, so the
// failure follows as progress text and as the callback's error, five replies in all.
TEST_F(VelqonStreamTests, RtspCheckAnswersTheCheckingPageAndEmptiesItsSlot) {
    MYJson::Value a(MYJson::objectValue);
    a["username"] = "admin";
    a["password"] = "pw";
    a["ip"] = "10.0.0.5";
    a["path"] = "/main264";
    a["subPath"] = "/sub265";
    a["snapshotPath"] = "/snap.jpg";
    command(7, "checkRTSPCameraVideoUrl", a);
    replies();
    runThreads();
    const std::string notH264 = "Verify camera sub stream failed! The video encoding is not H264!";
    const std::vector<Reply> got = replies();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].result, "Testing camera snapshot");
    EXPECT_EQ(got[1].result, "Testing camera main stream");
    EXPECT_EQ(got[2].result, "Testing camera sub stream");
    EXPECT_EQ(got[3].action, "onCameraChecking");
    EXPECT_EQ(got[3].result, notH264);
    EXPECT_EQ(got[4].action, "checkRTSPCameraVideoUrlCallback");
    EXPECT_EQ(got[4].error, notH264);
    for (const Reply& r : got) EXPECT_EQ(r.socketId, 7u);
    // The page sent no port, so the addresses also show the default 554.
    EXPECT_EQ(tried, (std::vector<std::string>{"rtsp://admin:pw@10.0.0.5:554/main264", "rtsp://admin:pw@10.0.0.5:554/sub265"}));
    EXPECT_EQ(velqon().getCheckVideoUrlSocketId(), 0u);
}

// A newer check takes the slot: the older test's remaining replies go to the newer page; once
// the slot is empty, nothing is sent at all (a socket id of 0 would reach every page).
TEST_F(VelqonStreamTests, RepliesFollowTheSlot) {
    MYJson::Value a(MYJson::objectValue);
    a["ip"] = "10.0.0.5";
    // Only a main path is given, so the test announces one step and then answers: two replies.
    a["path"] = "/main264";
    command(7, "checkRTSPCameraVideoUrl", a);
    command(8, "checkRTSPCameraVideoUrl", a);
    replies();
    // The job was started by page 7, but the page is looked up when a reply is sent, so both
    // replies go to page 8.
    threads.front()();
    const std::vector<Reply> got = replies();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].socketId, 8u);
    EXPECT_EQ(got[1].socketId, 8u);
    EXPECT_EQ(got[1].action, "checkRTSPCameraVideoUrlCallback");
    EXPECT_EQ(got[1].error, "");
    // Page 8's check took the slot without starting a job, so this is the same job as front(). Run
    // again with the slot already emptied, it must stay silent.
    threads.back()();
    EXPECT_TRUE(replies().empty());
    threads.clear();
}

// Of the three streams "/a265" has the wrong codec and "/c" does not open. Each is announced,
// which makes three progress messages, and the answer then lists only "/b264". One usable stream
// is enough for an answer without an error text.
TEST_F(VelqonStreamTests, OnvifStreamsAreTestedWithThePendingLoginAndAnswered) {
    command(9, "getONVIFCameraStreams", streamArgs("10.0.0.5"));
    MYJson::Value data(MYJson::objectValue);
    data["Mac"] = "00:11:22:33:44:55";
    data["FailedReason"] = "";
    data["Streams"] = MYJson::Value(MYJson::arrayValue);
    for (const char* path : {"/a265", "/b264", "/c"}) {
        MYJson::Value stream(MYJson::objectValue);
        stream["VideoProtocol"] = "rtsp";
        stream["VideoPort"] = 554;
        stream["VideoPath"] = path;
        data["Streams"].append(stream);
    }
    onvifStreams("10.0.0.5", 200, data);
    replies();
    runThreads();
    const std::vector<Reply> got = replies();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].result, "Testing camera: video stream 1");
    EXPECT_EQ(got[2].result, "Testing camera: video stream 3");
    EXPECT_EQ(got[3].socketId, 9u);
    EXPECT_EQ(got[3].action, "getONVIFCameraStreamsCallback");
    const MYJson::Value answer = jsonFromString(got[3].result);
    ASSERT_EQ(answer["streams"].size(), 1u);
    EXPECT_EQ(answer["streams"][0]["VideoPath"], "/b264");
    EXPECT_EQ(answer["Mac"], "00:11:22:33:44:55");
    // The camera's data holds no login, so "admin" and "pw" can only come from the pending query.
    // They must therefore be kept until the test has run, and are cleared once it has answered.
    EXPECT_EQ(tried.front(), "rtsp://admin:pw@10.0.0.5:554/a265");
    EXPECT_EQ(velqon().getCameraStreamsSocketId(), 0u);
    EXPECT_EQ(velqon().getPendingCameraIp(), String(""));
    EXPECT_EQ(velqon().getPendingCameraPassword(), String(""));
}

// ---- The same on real threads (for the thread sanitizer) ----

// The time-outs run on threads of their own at once, each look arming the next from its
// own thread.
class VelqonPageThreads : public VelqonPage {
protected:
    Velqon::Ports ports() override {
        Velqon::Ports p = VelqonPage::ports();
        // Jobs start at once and the wait's length is ignored, so a time-out can overtake the
        // result it waits for. The base's `sleep` is replaced as well, because it writes to
        // `steps` without a lock.
        p.startThread = [this](std::function<void()> job) { launch(std::move(job)); };
        p.armTimeout = [this](Velqon::PageWait, int, std::function<void()> job) { launch(std::move(job)); };
        p.sleep = [](int) { std::this_thread::yield(); };
        return p;
    }
    void launch(std::function<void()> job) {
        // Needed because a look launches the next one from its own thread while the test's thread
        // may be launching or collecting.
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        m_threads.emplace_back(std::move(job));
    }
    // The replies named `action` since the last look.
    int answers(const std::string& action) {
        int n = 0;
        for (const Reply& r : replies()) n += r.action == action;
        return n;
    }
    void joinAll() {
        // The threads are swapped out under the lock and joined without it: a running look takes
        // the same mutex to launch its successor, and would wait forever if it were held here. A
        // joined thread has already launched what it was going to, so an empty round means that
        // the chain has ended.
        for (;;) {
            std::vector<std::thread> started;
            {
                std::lock_guard<std::mutex> lock(m_threadsMutex);
                started.swap(m_threads);
            }
            if (started.empty()) return;
            for (std::thread& t : started) t.join();
        }
    }
    void TearDown() override {
        // Comes first, as running jobs still use the recorder and the application object; a
        // std::thread destroyed before it is joined would also end the process.
        joinAll();
        VelqonPage::TearDown();
    }

private:
    std::mutex m_threadsMutex;
    std::vector<std::thread> m_threads;
};

TEST_F(VelqonPageThreads, AResultRacingItsTimeOutIsAnsweredOnce) {
    velqon().start("/r", "127.0.0.1:8099", "");
    // Which side wins differs from run to run, so the race is repeated, and only the number of
    // answers is checked.
    for (int round = 0; round < 20; ++round) {
        command(7, "linkAccount", linkArgs("me", "pw", "1"));
        // A failed sign-in leaves the hub unlinked, so every round can start a new one; whether
        // the reason or the time-out's text gets through does not matter.
        linkEvent(0, "Wrong auth code");
        joinAll();
        ASSERT_EQ(answers("linkAccountCallback"), 1) << "round " << round;

        command(7, "addCamera", addArgs("10.0.0.5", 80, "Porch"));
        // With the camera listed under a cloud id, both the look and the CAMERA_ADD event below
        // can report success, and just one of them may.
        listCamera(100 + round, "10.0.0.5", 80);
        JSONObject info;
        info.put("ip_address", String("10.0.0.5"));
        velqon().onCameraEvent("CAMERA_ADD", info);
        joinAll();
        ASSERT_EQ(answers("addCameraCallback"), 1) << "round " << round;
        // Takes the camera out again, so that the next round begins with nothing listed at this
        // address and its looks cannot succeed before the new camera is added.
        velqon().on_service_message(VelqonTest::broadcast("camera remove", cloudCamera(100 + round, "")));
        replies();
    }
}

}  // namespace
