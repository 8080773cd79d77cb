// The Z-Wave commands of the cloud service and the session's Z-Wave reports, against a
// scripted controller: what each command asks of the controller and answers, which frames
// are dropped, which events become reports, and a driver failure while the controller is in
// use.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/account/LoginStep.h"
#include "core/account/ZWaveController.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/support/ScriptedPelwave.h"

namespace {

// Drives the session from two ends and checks the frames it sends. Commands enter through
// dispatch, run against the controller set by install() and leave an answer in sent; events enter
// the controller's own queue and turn into reports only when account.update1 runs a tick. Two
// tables hold the plain cases as data, one of commands and one of events, while the tests written
// out by hand cover order, waiting for the sign-in and the controller's lifetime. A test has to
// script the controller's answers and flags before it dispatches, and call install() before a
// command or tick can reach the controller.
MYJson::Value json(const std::string& text) { return jsonFromString(text); }

// The session of SessionTest with a scripted controller, and readings of what it sent.
class ZWaveTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // A new controller for each test, so recorded calls, queued events and scripted answers do
        // not carry over from one test to the next.
        zwave = std::make_shared<ScriptedPelwave>();
        // The node list behind the node-list reports; kNodes and the literal text in the command
        // test have to match it.
        zwave->nodes(json(R"({"5":{"nodeId":5,"name":"porch"}})"));
    }
    void TearDown() override {
        // Takes the controller out of the session while the fixture is still whole, before the
        // base class tears it down.
        account.setZwaveController(nullptr);
        SessionTest::TearDown();
    }
    // Kept apart from SetUp because some tests need a session without a controller, and others
    // script or queue things first.
    void install() { account.setZwaveController(zwave); }
    // Queues events as OpenZWave's threads would, then runs one 0.5 s tick. The reports go
    // to a connected link only: the first tick connects it.
    void tick(const std::vector<EventInfo>& events) {
        // Connects only when needed, so a test may call tick repeatedly; its later ticks reuse the
        // link.
        if (link->GetConnectState() != 1) connectLink();
        for (const EventInfo& e : events) zwave->queueEvent(e);
        account.update1(0.5f);
    }
    // Picks the Z-Wave reports out of sent, which also holds command answers. It reads without
    // clearing, so a later call returns the earlier reports again; a report sent twice therefore
    // shows up as an extra entry.
    std::vector<SentFrame> reports() const {
        std::vector<SentFrame> out;
        for (const SentFrame& f : sent)
            if (f.cmd == FRAME_CMD_ZWAVE_EVENT) out.push_back(f);
        return out;
    }

    // One of the owners of the controller, the session being another once install() has run. The
    // lifetime tests reset this one to see who still holds it.
    std::shared_ptr<ScriptedPelwave> zwave;
};

EventInfo event(int type, const std::string& data) { return EventInfo{type, json(data)}; }

// ---- Commands ----

struct CommandCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    std::string name;
    uint8_t cmd;
    std::string payload;
    // When false the session is left without a controller, while the scripted one stands by to
    // show that nothing was called.
    bool controller = true;
    // Keyed by the bare operation name, without arguments. An operation not listed here succeeds,
    // which is why the accepted cases leave the map empty.
    std::map<std::string, bool> answers;  // the controller's, by operation
    // First whether the nodes have been queried, second whether the driver has failed.
    std::pair<bool, bool> flags{false, false};
    // Each entry is the operation and its arguments joined by single spaces. A missing argument is
    // empty text but keeps its space, so "hasNodeFailed " with the trailing space means no node id
    // was given.
    std::vector<std::string> calls;       // the operations called, in order
    std::string answer;                   // the answer's JSON
    bool nodeList = false;                // a node-list report goes out before the answer
};

// GoogleTest finds this by argument type and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class ZWaveCommand : public ZWaveTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ZWaveCommand, CallsTheControllerAndAnswersTheSenderWithAes) {
    const CommandCase& c = GetParam();
    // Scripted before the dispatch, because the handler asks the controller and answers within
    // that call.
    for (const auto& [operation, result] : c.answers) zwave->answer(operation, result);
    zwave->flags(c.flags.first, c.flags.second);
    if (c.controller) install();

    dispatch(c.cmd, FRAME_CMD_REQ, c.payload);

    std::vector<std::string> calls = zwave->calls();
    // Reading the node list is a lookup, not a command to the network, so it is left out of the
    // comparison; the nodeList flag checks its effect instead.
    std::erase(calls, "getNodesInfo");
    // Compares the whole list, so an extra call, a missing one or a changed order fails the case.
    EXPECT_EQ(calls, c.calls);
    ASSERT_EQ(sent.size(), c.nodeList ? 2u : 1u);
    if (c.nodeList) {
        // Compared as exact text: members in alphabetical order and a closing newline. The answer
        // below is compared as parsed JSON, where member order does not matter but 5 and "5" still
        // differ.
        EXPECT_TRUE(isServerRequest(sent[0], FRAME_CMD_ZWAVE_EVENT,
                                    R"({"data":{"5":{"name":"porch","nodeId":5}},"type":1})" "\n"));
    }
    const SentFrame& answer = sent.back();
    EXPECT_EQ(answer.cmd, c.cmd);
    EXPECT_EQ(answer.type, FRAME_CMD_RES);
    EXPECT_EQ(answer.mode, FRAME_ENCRYPT_AES);
    EXPECT_EQ(answer.dest, kCloudSender);
    EXPECT_EQ(answer.json(), json(c.answer)) << answer.payload;
}

// A fragment without braces, so that a case can put the echoed members in front. With
// {"requestId":"r-7", before it and } after it, it gives {"requestId":"r-7","message":"Operation
// fail","status":0}.
const char* const kFail = R"("message":"Operation fail","status":0)";

std::vector<CommandCase> commandCases() {
    std::vector<CommandCase> cases;
    // Without a controller every command echoes the sender's own members and fails,
    // looking nothing up.
    const std::vector<std::pair<const char*, uint8_t>> codes = {
        {"AddNode", FRAME_CMD_ZWAVE_ADD_NODE},         {"RemoveNode", FRAME_CMD_ZWAVE_REMOVE_NODE},
        {"CancelCommand", FRAME_CMD_ZWAVE_CANCEL_COMMAND}, {"HasNodeFailed", FRAME_CMD_ZWAVE_HAS_NODE_FAILED},
        {"RemoveFailedNode", FRAME_CMD_ZWAVE_REMOVE_FAILED_NODE}, {"NetworkUpdate", FRAME_CMD_ZWAVE_NETWORK_UPDATE},
        {"SetConfigParam", FRAME_CMD_ZWAVE_SET_CONFIG_PARAM}, {"Reset", FRAME_CMD_ZWAVE_RESET},
        {"SetValue", FRAME_CMD_ZWAVE_SET_VALUE},       {"RefreshValue", FRAME_CMD_ZWAVE_REFRESH_VALUE},
        {"GetNodes", FRAME_CMD_ZWAVE_GET_NODES}};
    for (const auto& [name, cmd] : codes) {
        CommandCase c;
        c.name = std::string("NoController_") + name;
        c.cmd = cmd;
        c.payload = R"({"requestId":"r-7"})";
        c.controller = false;
        // The same answer is expected for all the codes: without a controller, absent members such
        // as nodeId are not filled in as null, unlike in the cases with a controller below.
        c.answer = std::string(R"({"requestId":"r-7",)") + kFail + "}";
        cases.push_back(c);
    }
    // The initializers below are positional: name, code, payload, controller, answers, flags,
    // calls, answer. A field inserted in the middle of CommandCase would shift them.
    auto add = [&](CommandCase c) { cases.push_back(std::move(c)); };
    add({"AddNode_Accepted", FRAME_CMD_ZWAVE_ADD_NODE, "{}", true, {}, {}, {"addNode"}, R"({"status":1})"});
    add({"AddNode_WhileAnInclusionRuns", FRAME_CMD_ZWAVE_ADD_NODE, R"({"requestId":"r-8"})", true,
         {{"addNode", false}}, {}, {"addNode"}, std::string(R"({"requestId":"r-8",)") + kFail + "}"});
    add({"RemoveNode_Accepted", FRAME_CMD_ZWAVE_REMOVE_NODE, "{}", true, {}, {}, {"removeNode"}, R"({"status":1})"});
    add({"CancelCommand_Accepted", FRAME_CMD_ZWAVE_CANCEL_COMMAND, "{}", true, {}, {}, {"cancelControllerCommand"},
         R"({"status":1})"});
    add({"HasNodeFailed_NumberNodeId", FRAME_CMD_ZWAVE_HAS_NODE_FAILED, R"({"nodeId":5})", true, {}, {},
         {"hasNodeFailed 5"}, R"({"nodeId":5,"status":1})"});
    add({"HasNodeFailed_NoNodeIdIsRefusedAndAnsweredNull", FRAME_CMD_ZWAVE_HAS_NODE_FAILED, "{}", true,
         {{"hasNodeFailed", false}}, {}, {"hasNodeFailed "}, std::string(R"({"nodeId":null,)") + kFail + "}"});
    // A node id sent as text goes to the controller as the same word a number would, and comes
    // back in the answer still as text.
    add({"RemoveFailedNode_TextNodeId", FRAME_CMD_ZWAVE_REMOVE_FAILED_NODE, R"({"nodeId":"7"})", true, {}, {},
         {"removeFailedNode 7"}, R"({"nodeId":"7","status":1})"});
    // The node id is echoed but does not reach the controller: the expected call has no argument.
    add({"NetworkUpdate_IsAlwaysTheNetworkUpdate", FRAME_CMD_ZWAVE_NETWORK_UPDATE, R"({"nodeId":5})", true, {}, {},
         {"requestNetworkUpdate"}, R"({"nodeId":5,"status":1})"});
    add({"NetworkUpdate_WhileACommandRuns", FRAME_CMD_ZWAVE_NETWORK_UPDATE, "{}", true,
         {{"requestNetworkUpdate", false}}, {}, {"requestNetworkUpdate"}, std::string("{") + kFail + "}"});
    add({"SetConfigParam_MembersAsTextMissingAsNull", FRAME_CMD_ZWAVE_SET_CONFIG_PARAM,
         R"({"nodeId":5,"param":3,"value":true})", true, {}, {}, {"setConfigParam 5 3 true "},
         R"({"nodeId":5,"param":3,"value":true,"size":null,"status":1})"});
    // A payload that is not JSON counts as a request with no members: four empty arguments leave
    // four spaces after the operation, and four nulls go into the answer.
    add({"SetConfigParam_NotJson", FRAME_CMD_ZWAVE_SET_CONFIG_PARAM, "nodeId=5", true, {{"setConfigParam", false}},
         {}, {"setConfigParam    "},
         std::string(R"({"nodeId":null,"param":null,"value":null,"size":null,)") + kFail + "}"});
    // The order matters here: removeOtherNode has to be recorded before reset.
    add({"Reset_DropsOtherNetworksFirst", FRAME_CMD_ZWAVE_RESET, "{}", true, {}, {}, {"removeOtherNode", "reset"},
         R"({"status":1})"});
    // Class 38 is asked first whether changes are verified; the scripted false leads to
    // setChangeVerified, and only then is the value set. The class is recognised as text here and
    // as a number in the next case.
    add({"SetValue_LevelTextTurnsChangeVerificationOn", FRAME_CMD_ZWAVE_SET_VALUE,
         R"({"nodeId":"5","instance":"1","classId":"38","index":"0","value":"99"})", true,
         {{"getChangeVerified", false}}, {},
         {"getChangeVerified 5 1 38 0", "setChangeVerified 5 1 38 0", "setValue 5 1 38 0 99"},
         R"({"nodeId":"5","instance":"1","classId":"38","index":"0","value":"99","status":1})"});
    add({"SetValue_LevelNumbersTurnChangeVerificationOn", FRAME_CMD_ZWAVE_SET_VALUE,
         R"({"nodeId":5,"instance":1,"classId":38,"index":0,"value":99})", true, {{"getChangeVerified", false}}, {},
         {"getChangeVerified 5 1 38 0", "setChangeVerified 5 1 38 0", "setValue 5 1 38 0 99"},
         R"({"nodeId":5,"instance":1,"classId":38,"index":0,"value":99,"status":1})"});
    // No answer is scripted, so getChangeVerified says true and setChangeVerified is skipped.
    add({"SetValue_LevelAlreadyVerified", FRAME_CMD_ZWAVE_SET_VALUE,
         R"({"nodeId":5,"instance":1,"classId":38,"index":0,"value":0})", true, {}, {},
         {"getChangeVerified 5 1 38 0", "setValue 5 1 38 0 0"},
         R"({"nodeId":5,"instance":1,"classId":38,"index":0,"value":0,"status":1})"});
    add({"SetValue_OtherClassSetsOnly", FRAME_CMD_ZWAVE_SET_VALUE,
         R"({"nodeId":5,"instance":1,"classId":37,"index":0,"value":true})", true, {}, {}, {"setValue 5 1 37 0 true"},
         R"({"nodeId":5,"instance":1,"classId":37,"index":0,"value":true,"status":1})"});
    // Class 38 again, but without node, instance and index the verification step is skipped and
    // only setValue is called. Its arguments are empty, empty, 38, empty, empty, hence three
    // spaces before 38 and two after it.
    add({"SetValue_MissingMembersAsNull", FRAME_CMD_ZWAVE_SET_VALUE, R"({"classId":38})", true, {}, {},
         {"setValue   38  "}, R"({"nodeId":null,"instance":null,"classId":38,"index":null,"value":null,"status":1})"});
    add({"RefreshValue", FRAME_CMD_ZWAVE_REFRESH_VALUE, R"({"nodeId":5,"instance":2,"classId":49,"index":1})", true,
         {}, {}, {"refreshValue 5 2 49 1"}, R"({"nodeId":5,"instance":2,"classId":49,"index":1,"status":1})"});
    // A node id selects refreshNodeValue for that node; without one the cases below expect
    // refreshAllValue.
    add({"GetNodes_NodeBeforeTheNodesAreQueried", FRAME_CMD_ZWAVE_GET_NODES, R"({"nodeId":5})", true, {}, {},
         {"refreshNodeValue 5"}, R"({"nodeId":5,"status":1})"});
    {
        CommandCase c{"GetNodes_AllOnceQueriedSendsTheListFirst", FRAME_CMD_ZWAVE_GET_NODES, "{}", true, {},
                      {true, false}, {"refreshAllValue"}, R"({"status":1})"};
        c.nodeList = true;
        add(c);
    }
    // The nodes count as queried here too, so it is the driver failure alone that holds the list
    // back; the refresh is still called and answered with status 1.
    add({"GetNodes_DriverFailedSendsNoList", FRAME_CMD_ZWAVE_GET_NODES, "{}", true, {}, {true, true},
         {"refreshAllValue"}, R"({"status":1})"});
    // The 5 inside the array is not taken for a node id: all values are refreshed and nothing is
    // echoed.
    add({"GetNodes_ArrayPayloadAsEmptyRequest", FRAME_CMD_ZWAVE_GET_NODES, "[5]", true, {}, {}, {"refreshAllValue"},
         R"({"status":1})"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ZWaveCommand, ::testing::ValuesIn(commandCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ZWaveTest, AnswersAndFramesNoHandlerTakesAreDroppedWithoutCallingTheController) {
    install();
    // Sends the codes from the first to the last command as answers, with a payload that would do
    // as a request, so the frame type is what gets them dropped.
    for (uint8_t cmd = FRAME_CMD_ZWAVE_ADD_NODE; cmd <= FRAME_CMD_ZWAVE_GET_NODES; ++cmd) {
        dispatch(cmd, FRAME_CMD_RES, R"({"nodeId":5})");
    }
    for (uint8_t cmd : {0x95, 0x96, 0x99, 0x9E, 0x9F, 0xA0, 0xA1}) dispatch(cmd, FRAME_CMD_REQ, R"({"nodeId":5})");
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(zwave->calls().empty());
}

// ---- Reports ----

struct EventCase {
    std::string name;
    int type;
    std::string data;
    // The rows with 12 are signed in; 10 and 11 are steps before that.
    int32_t loginStep;
    int report;  // the report's "type"; 0 for none
    // Needed for the node-list events, whose own data is null while the report carries the
    // controller's list.
    std::string reportData;  // the report's "data" when it is not the event's
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class ZWaveReportTable : public ZWaveTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(ZWaveReportTable, EachEventBecomesItsReportAtTheNextTick) {
    const EventCase& c = GetParam();
    account.setLoginStep(c.loginStep);
    install();
    tick({event(c.type, c.data)});
    const std::vector<SentFrame> out = reports();
    if (c.report == 0) {
        // The streamed text is evaluated only when the check fails, so out[0] is not read from an
        // empty vector.
        EXPECT_TRUE(out.empty()) << out[0].payload;
        return;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, FRAME_CMD_REQ);
    EXPECT_EQ(out[0].mode, FRAME_ENCRYPT_AES);
    EXPECT_EQ(out[0].dest, FRAME_DEST_SERVER);
    MYJson::Value expected(MYJson::objectValue);
    expected["type"] = c.report;
    expected["data"] = json(c.reportData.empty() ? c.data : c.reportData);
    EXPECT_EQ(out[0].json(), expected) << out[0].payload;
}

const char* const kValue = R"({"nodeId":5,"classId":38,"index":0,"value":42})";
const char* const kNode = R"({"nodeId":6,"name":"door"})";
const char* const kNodes = R"({"5":{"name":"porch","nodeId":5}})";

// For example, command(4) gives {"command":4,"commandStata":7}. The number decides whether a
// report is made, and the whole object is then passed on as the report's data.
std::string command(int n) { return R"({"command":)" + std::to_string(n) + R"(,"commandStata":7})"; }

// Columns are name, event type, event data, sign-in step, report type and report data. Value
// changes (2) become report 2, commands 1, 4, 5 and 6 (event 28) report 3, and events 6, 7, 22 and
// 30 reports 4 to 7. Events 23, 24 and 25 all become report 1 with the node list, while 18 and 21
// give none.
INSTANTIATE_TEST_SUITE_P(
    Table, ZWaveReportTable,
    ::testing::Values(EventCase{"ValueChanged", 2, kValue, 12, 2, ""},
                      EventCase{"ValueChangedBeforeSignInWaits", 2, kValue, 10, 0, ""},
                      EventCase{"AddDeviceCommand", 28, command(1), 12, 3, ""},
                      EventCase{"RemoveDeviceCommand", 28, command(4), 12, 3, ""},
                      EventCase{"RemoveFailedNodeCommand", 28, command(5), 12, 3, ""},
                      EventCase{"HasNodeFailedCommand", 28, command(6), 12, 3, ""},
                      EventCase{"NetworkUpdateCommandIsNotReported", 28, command(9), 12, 0, ""},
                      EventCase{"CommandWithoutNumberIsNotReported", 28, R"({"command":"x"})", 12, 0, ""},
                      EventCase{"NodeAdded", 6, kNode, 12, 4, ""},
                      EventCase{"NodeRemoved", 7, kNode, 12, 5, ""},
                      EventCase{"NodeQueriesComplete", 22, kNode, 12, 6, ""},
                      EventCase{"NodeManufacturer", 30, kNode, 12, 7, ""},
                      EventCase{"AwakeNodesQueriedSignedIn", 23, "null", 12, 1, kNodes},
                      EventCase{"AllNodesQueriedSomeDeadSignedIn", 24, "null", 12, 1, kNodes},
                      EventCase{"AllNodesQueriedSignedIn", 25, "null", 12, 1, kNodes},
                      EventCase{"AllNodesQueriedBeforeSignIn", 25, "null", 11, 0, ""},
                      EventCase{"NodeNaming", 21, kNode, 12, 0, ""},
                      EventCase{"DriverReady", 18, "null", 12, 0, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(ZWaveTest, EventsOfOneTickAreReportedInQueueOrderAndNotAgain) {
    account.setLoginStep(LoginSteps::kSignedIn);
    install();
    tick({event(6, kNode), event(2, kValue), event(30, kNode)});
    // A second tick with nothing queued: reports left behind by the first would be sent again here
    // and lengthen the list.
    tick({});
    std::vector<int> types;
    for (const SentFrame& f : reports()) types.push_back(f.json()["type"].asInt());
    EXPECT_EQ(types, (std::vector<int>{4, 2, 7}));
}

// Reports made before the sign-in wait for it, never touching the link meanwhile (a link
// without a session refuses them), and go at the first tick signed in; a newer value of the
// same value replaces the waiting one, other reports and other values keep their order.
TEST_F(ZWaveTest, ReportsBeforeTheSignInWaitForItAndANewerValueReplacesTheWaitingOne) {
    // The last step before the sign-in, to test the boundary itself.
    account.setLoginStep(LoginSteps::kSignedIn - 1);
    install();
    const char* const kOther = R"({"nodeId":5,"classId":37,"index":0,"value":true})";
    const char* const kNewer = R"({"nodeId":5,"classId":38,"index":0,"value":43})";
    tick({event(2, kValue), event(6, kNode), event(2, kOther)});
    // kNewer has the node, class and index of kValue, so the 42 goes and the 43 is queued at the
    // end. Left waiting are the node report, class 37 and then 43: three, since the node-list
    // event adds none.
    tick({event(2, kNewer), event(25, "null")});
    EXPECT_TRUE(sent.empty()) << sent[0].payload;
    EXPECT_EQ(account.zwaveReports().size(), 3u) << "the newer value took the older one's place";

    account.setLoginStep(LoginSteps::kSignedIn);
    tick({});
    std::vector<MYJson::Value> out;
    for (const SentFrame& f : reports()) out.push_back(f.json());
    ASSERT_EQ(out.size(), 3u) << "the node list before the sign-in is the sign-in's to send";
    EXPECT_EQ(out[0]["type"].asInt(), 4);
    EXPECT_EQ(out[1]["data"], json(kOther));
    EXPECT_EQ(out[2]["data"], json(kNewer));
    EXPECT_EQ(account.zwaveReports().size(), 0u);
}

// A driver failure ends the controller: the value change behind it in the same batch is
// dropped, the session holds no controller, the controller is freed once the tick is done,
// and from then on every command fails without reaching it.
TEST_F(ZWaveTest, DriverFailureDropsTheControllerAndTheRestOfTheBatch) {
    account.setLoginStep(LoginSteps::kSignedIn);
    install();
    // A weak reference observes the controller without keeping it alive, so expired() tells
    // whether the last owner has let go.
    std::weak_ptr<ScriptedPelwave> watch = zwave;
    // The failure is queued ahead of the value change, so the change is still in the batch when
    // the controller is dropped.
    zwave->queueEvent(event(19, "null"));
    zwave->queueEvent(event(2, kValue));
    zwave.reset();  // the session's reference is the only one left

    account.update1(0.5f);

    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(account.zwaveController(), nullptr);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(port->zwaveReady());
    dispatch(FRAME_CMD_ZWAVE_ADD_NODE, FRAME_CMD_REQ, "{}");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), json(std::string("{") + kFail + "}"));
}

// A link thread hands over the frames queued at a disconnect while the core thread's tick
// meets a driver failure: the handler's controller stays alive until its answer is made,
// and is freed by the handler when it lets go. Clean under AddressSanitizer.
TEST_F(ZWaveTest, DriverFailureWhileALinkThreadUsesTheController) {
    account.setLoginStep(LoginSteps::kSignedIn);
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    // Runs inside the controller's call on the calling thread and holds it there until the test
    // sets release. Calls other than setValue pass straight through.
    zwave->onCall = [&](const std::string& call) {
        if (call.rfind("setValue", 0) != 0) return;
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    install();
    std::weak_ptr<ScriptedPelwave> watch = zwave;
    zwave->queueEvent(event(19, "null"));
    zwave->queueEvent(event(2, kValue));

    std::thread linkThread([this] {
        // Class 37 avoids the change verification of class 38, so setValue is the call in which
        // this thread stops.
        dispatch(FRAME_CMD_ZWAVE_SET_VALUE, FRAME_CMD_REQ, R"({"nodeId":5,"instance":1,"classId":37,"index":0})");
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits on the flag and not just the signal, so it does not hang if the link thread got
        // there first. After this the handler is known to hold its controller.
        changed.wait(lock, [&] { return inside; });
    }
    // Leaves the session and the handler as owners; the tick then removes the session's reference,
    // and only the handler's remains.
    zwave.reset();
    account.update1(0.5f);
    EXPECT_EQ(account.zwaveController(), nullptr);
    // The checks up to the join are EXPECT, which carry on after a failure. Returning early would
    // destroy a thread that is still joinable, and that ends the process.
    EXPECT_FALSE(watch.expired()) << "freed while the handler used it";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    // After the join the handler has finished, so sent can be read without a lock; the thread also
    // has to end before the mutex and flags it uses go out of scope.
    linkThread.join();

    EXPECT_TRUE(watch.expired());
    ASSERT_EQ(sent.size(), 1u) << "the answer only, no report";
    EXPECT_EQ(sent[0].cmd, FRAME_CMD_ZWAVE_SET_VALUE);
    EXPECT_EQ(sent[0].json()["status"].asInt(), 1);
}

// ---- The sign-in's node list ----

TEST_F(ZWaveTest, TheSignInReadsTheNodeListFromTheController) {
    EXPECT_FALSE(port->zwaveReady()) << "no controller";
    // Without a controller the list is an empty object, not empty text, so it still parses as
    // JSON.
    EXPECT_EQ(port->zwaveNodesInfo(), "{}\n");
    install();
    EXPECT_FALSE(port->zwaveReady()) << "nodes not queried yet";
    // No tick runs in this test: queueing the event is enough to change what zwaveReady reports,
    // and event 19 below reverses it in the same way.
    zwave->queueEvent(event(25, "null"));
    EXPECT_TRUE(port->zwaveReady());
    EXPECT_EQ(json(port->zwaveNodesInfo()), json(kNodes));
    zwave->queueEvent(event(19, "null"));
    EXPECT_FALSE(port->zwaveReady()) << "driver failed";
}

}  // namespace
