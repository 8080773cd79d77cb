// The watcher's rules on the node records, the events it queues and the controller's own
// record of the running controller command, fed notifications as the library's threads
// hand them over. No driver runs here: the library's queries answer their defaults, but the
// parts of a value id (instance, class, index) still come out of the id.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/zwave/Pelwave.h"
#include "core/zwave/stack/ZWaveStack.h"

namespace {

// The top bit is set, so the id does not fit a signed 32-bit integer; the tests read it back with
// asUInt.
constexpr uint32_t kHome = 0xC0FFEE01;

// The library's 64-bit value id: genre, class, instance and type in the low word, the index
// in the high one.
uint64_t valueId(uint8_t node, uint8_t classId, uint8_t instance, uint16_t index, int type = 0, int genre = 1) {
    // The node sits from bit 24, the genre from 22, the class from 14, the instance from 4 and the
    // type in the lowest four bits. valueId(5, 37, 1, 0) gives 0x05000000 | 0x400000 | 0x94000 |
    // 0x10 = 0x05494010.
    uint64_t low = (uint64_t{node} << 24) | (uint64_t(genre) << 22) | (uint64_t{classId} << 14) |
                   (uint64_t{instance} << 4) | uint64_t(type);
    // The index takes the top 16 bits. The home id has no place in a value id, which is why the
    // records keep the two together as a key.
    return (uint64_t{index} << 48) | low;
}

VelqonZWaveNote note(int type, uint8_t node = 0, uint64_t value = 0) {
    // Zeroed first, so that a field a test does not set reads as 0 and not as whatever was in
    // memory.
    VelqonZWaveNote n{};
    n.type = type;
    n.homeId = kHome;
    n.nodeId = node;
    n.valueId = value;
    return n;
}

// A controller-command notification; the library names the command it is about, or none.
VelqonZWaveNote command(uint8_t state, uint8_t error = 0, uint8_t about = 0) {
    // For type 28 the general fields carry other things: the state travels in event and the error
    // in notification. An about of 0 means that no command is named.
    VelqonZWaveNote n = note(28);
    n.event = state;
    n.notification = error;
    n.command = about;
    return n;
}

// Hands over all queued events and leaves the queue empty. Tests also call it just to discard the
// events of their setup, so that the next drain shows only what the step under test queued.
std::vector<EventInfo> drain(Pel::Pelwave& zwave) {
    std::vector<EventInfo> events;
    zwave.update([&](EventInfo e) { events.push_back(std::move(e)); });
    return events;
}

std::vector<int> types(const std::vector<EventInfo>& events) {
    std::vector<int> out;
    for (const EventInfo& e : events) out.push_back(e.type);
    return out;
}

struct Watched : ::testing::Test {
    // A fresh watcher for each test, with no records, no queued events and no running command.
    Pel::Pelwave zwave{"/dev/ttyACM0", "/nonexistent/"};
    void feed(std::initializer_list<VelqonZWaveNote> notes) {
        for (const VelqonZWaveNote& n : notes) zwave.notify(n);
    }
};

// ---- Records ----

TEST_F(Watched, ValuesJoinAndLeaveTheirNodeInOrder) {
    const uint64_t level = valueId(5, 37, 1, 0), power = valueId(5, 50, 1, 2), version = valueId(5, 134, 1, 0);
    // Of these, the value for node 9 finds no record and is ignored, and so is the removal of a
    // value of class 99 that was never added. Neither may create a record or disturb node 5.
    feed({note(6, 5), note(0, 5, level), note(0, 5, power), note(0, 5, version), note(0, 9, level),
          note(1, 5, power), note(1, 5, valueId(5, 99, 1, 0))});
    auto nodes = zwave.nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].m_homeId, kHome);
    EXPECT_EQ(nodes[0].m_nodeId, 5);
    // Taking out the middle one of three values must keep the order of the others.
    EXPECT_EQ(nodes[0].m_values, (std::vector<Pel::ValueKey>{{kHome, level}, {kHome, version}}));
    // Another network's value of the same id is another value.
    VelqonZWaveNote foreign = note(1, 5, level);
    foreign.homeId = 0x1234;
    zwave.notify(foreign);
    EXPECT_EQ(zwave.nodes()[0].m_values.size(), 2u);
}

TEST_F(Watched, NodeListIsNullWithoutRecordsAndKeyedByNodeId) {
    // Three ways of saying there is nothing: the list is null, a single node's JSON is an empty
    // object, and the typed lookup is an empty optional. Callers have to test for the right one.
    EXPECT_TRUE(zwave.getNodesInfo().isNull());
    EXPECT_EQ(zwave.getNodeInfo(5), MYJson::Value(MYJson::objectValue));
    EXPECT_FALSE(zwave.getNodeInfoFromNodeId(5).has_value());
    feed({note(6, 1), note(6, 5)});
    MYJson::Value list = zwave.getNodesInfo();
    // Node ids become string keys in the JSON object.
    EXPECT_EQ(list.getMemberNames(), (std::vector<std::string>{"1", "5"}));
    EXPECT_EQ(list["5"]["nodeId"].asInt(), 5);
    EXPECT_EQ(list["5"]["homeId"].asUInt(), kHome);
    EXPECT_FALSE(list["5"]["isPolled"].asBool());
    // A node without values has null here, not an empty object.
    EXPECT_TRUE(list["5"]["classes"].isNull());
}

TEST_F(Watched, ClassesNestInstanceClassAndIndexALaterValueReplacingAnEarlierOne) {
    // The first two differ only in their type, 0 and 1, so they are two values of the record but
    // share the place 1/37/0 in the nested JSON. The later one must win there.
    const uint64_t first = valueId(5, 37, 1, 0, 0), again = valueId(5, 37, 1, 0, 1), other = valueId(5, 49, 2, 1, 2);
    // 257 is 0x101: cut to eight bits it would become 1 and overwrite the value at index 1.
    const uint64_t code = valueId(5, 99, 1, 1, 7), count = valueId(5, 99, 1, 257, 6);
    feed({note(6, 5), note(0, 5, first), note(0, 5, other), note(0, 5, again), note(0, 5, code), note(0, 5, count)});
    MYJson::Value classes = zwave.getNodeInfo(5)["classes"];
    ASSERT_TRUE(classes.isObject());
    // An index past 255 keeps its own key.
    EXPECT_EQ(classes["1"]["99"]["1"]["type"].asInt(), 7);
    EXPECT_EQ(classes["1"]["99"]["257"]["type"].asInt(), 6);
    EXPECT_EQ(classes.getMemberNames(), (std::vector<std::string>{"1", "2"}));
    // Type 1 is the later value's. It was added after the one for instance 2, so replacing does
    // not depend on the two coming one after the other.
    EXPECT_EQ(classes["1"]["37"]["0"]["type"].asInt(), 1);
    EXPECT_EQ(classes["2"]["49"]["1"]["classId"].asInt(), 49);
    EXPECT_EQ(classes["2"]["49"]["1"]["instance"].asInt(), 2);
    EXPECT_EQ(classes["2"]["49"]["1"]["index"].asInt(), 1);
    EXPECT_EQ(classes["2"]["49"]["1"]["nodeId"].asInt(), 5);
    EXPECT_EQ(classes["2"]["49"]["1"]["homeId"].asUInt(), kHome);
}

TEST_F(Watched, ADuplicateNodeIdMakesASecondRecordThatLookupsPassOver) {
    // Polling is switched on between the two additions, so only the first record is polled, and
    // isPolled tells which of the two a lookup returned.
    feed({note(6, 5), note(12, 5), note(6, 5)});
    EXPECT_EQ(zwave.nodes().size(), 2u);
    EXPECT_TRUE(zwave.getNodeInfo(5)["isPolled"].asBool());  // the first record
    EXPECT_TRUE(zwave.getNodeInfoFromNodeId(5)->m_polled);
    // In the list the later record stays under the key.
    EXPECT_FALSE(zwave.getNodesInfo()["5"]["isPolled"].asBool());
    // Both node-added events carry the first record.
    auto events = drain(zwave);
    ASSERT_EQ(types(events), (std::vector<int>{6, 6}));
    EXPECT_TRUE(events[1].data["isPolled"].asBool());
}

TEST_F(Watched, RemovalQueuesTheRecordAsItWasThenTheNodeIsGone) {
    feed({note(6, 5), note(0, 5, valueId(5, 37, 1, 0)), note(12, 5)});
    // Clears the node-added event, so that the removal's event stands alone below.
    drain(zwave);
    feed({note(7, 5)});
    auto events = drain(zwave);
    ASSERT_EQ(types(events), std::vector<int>{7});
    EXPECT_EQ(events[0].data["nodeId"].asInt(), 5);
    // The payload has to be built before the record is erased; afterwards neither the polled flag
    // nor the values could be looked up.
    EXPECT_TRUE(events[0].data["isPolled"].asBool());
    EXPECT_TRUE(events[0].data["classes"]["1"]["37"].isMember("0"));
    EXPECT_EQ(zwave.getNodeInfo(5), MYJson::Value(MYJson::objectValue));
    EXPECT_TRUE(zwave.getNodesInfo().isNull());
}

TEST_F(Watched, RemovalMatchesHomeIdAndNodeIdAndWithoutARecordStillQueues) {
    VelqonZWaveNote otherHome = note(6, 5);
    otherHome.homeId = 0x1234;
    // The other network's node comes first in the records, so a removal that compared only the
    // node id would take that one out instead.
    feed({otherHome, note(6, 5), note(7, 5)});
    auto nodes = zwave.nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].m_homeId, 0x1234u);
    drain(zwave);
    feed({note(7, 9)});
    auto events = drain(zwave);
    ASSERT_EQ(types(events), std::vector<int>{7});
    // The event is still queued when nothing was removed, but its payload is an empty object, so a
    // consumer cannot rely on finding nodeId in it.
    EXPECT_EQ(events[0].data, MYJson::Value(MYJson::objectValue));
}

TEST_F(Watched, PollingChangesIsPolledOnlyAndSendsNothing) {
    feed({note(6, 5)});
    drain(zwave);
    feed({note(12, 5)});
    EXPECT_TRUE(zwave.getNodeInfo(5)["isPolled"].asBool());
    // Type 12 switches polling on and type 11 off. The second one here is for node 9, which has no
    // record, and must leave node 5 unpolled.
    feed({note(11, 5), note(12, 9)});
    EXPECT_FALSE(zwave.getNodeInfo(5)["isPolled"].asBool());
    EXPECT_TRUE(drain(zwave).empty());
}

// Every notification type's event, with and without a record for its node.
struct EventCase {
    const char* name;
    int type;
    // The types expected in the queue, in order; an empty list means the notification sends
    // nothing to the consumer.
    std::vector<int> queued;
    // Set where the payload is the node's own JSON, whose content then depends on whether there is
    // a record.
    bool payloadIsNode;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class WatcherEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(WatcherEvents, QueueWhatTheTypeCalledFor) {
    for (bool withRecord : {true, false}) {
        // A new watcher for each half, so that the record from the first run cannot be found in
        // the second.
        Pel::Pelwave zwave("/dev/ttyACM0", "/nonexistent/");
        if (withRecord) zwave.notify(note(6, 5));
        drain(zwave);
        // Every type gets a value id, also those that are not about a value; they must not react
        // to it.
        zwave.notify(note(GetParam().type, 5, valueId(5, 37, 1, 0)));
        auto events = drain(zwave);
        ASSERT_EQ(types(events), GetParam().queued) << "with record " << withRecord;
        if (GetParam().payloadIsNode) {
            // Without a record the payload is still an object, just an empty one, so nodeId is
            // there exactly when the record is.
            EXPECT_EQ(events[0].data.isMember("nodeId"), withRecord);
            EXPECT_TRUE(events[0].data.isObject());
        }
    }
}

// In this table only 19 and 22 to 25 queue an event. Types 2, 6, 7, 11, 12 and 28 have tests of
// their own. The naming case stays silent because with no driver there is no manufacturer to
// report. The library's 30 is a user alert, although the watcher's own name table calls that
// number Type_NodeManufacturer, so it must not be passed on as one.
INSTANTIATE_TEST_SUITE_P(
    Table, WatcherEvents,
    ::testing::Values(EventCase{"ValueAdded", 0, {}, false}, EventCase{"ValueRemoved", 1, {}, false},
                      EventCase{"ValueRefreshed", 3, {}, false}, EventCase{"Group", 4, {}, false},
                      EventCase{"NodeNew", 5, {}, false}, EventCase{"ProtocolInfo", 8, {}, false},
                      EventCase{"NodeNamingWithoutManufacturer", 9, {}, false},
                      EventCase{"NodeEvent", 10, {}, false}, EventCase{"DriverReady", 18, {}, false},
                      EventCase{"DriverFailed", 19, {19}, false}, EventCase{"DriverReset", 20, {}, false},
                      EventCase{"EssentialQueries", 21, {}, false},
                      EventCase{"NodeQueriesComplete", 22, {22}, true}, EventCase{"AwakeNodesQueried", 23, {23}, false},
                      EventCase{"AllNodesQueriedSomeDead", 24, {24}, false},
                      EventCase{"AllNodesQueried", 25, {25}, false}, EventCase{"Notification", 26, {}, false},
                      EventCase{"DriverRemoved", 27, {}, false}, EventCase{"NodeReset", 29, {}, false},
                      EventCase{"LibrarysUserAlertsAreNotTheManufacturer", 30, {}, false},
                      EventCase{"ManufacturerDbReady", 31, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Watched, ValueChangeOfANodeWithoutARecordIsQueuedWithTheValueRecord) {
    // Node 9 was never added. A value change is built from the value id itself, so it does not
    // need the node's record.
    feed({note(2, 9, valueId(9, 49, 1, 1, 2))});
    auto events = drain(zwave);
    ASSERT_EQ(types(events), std::vector<int>{2});
    EXPECT_EQ(events[0].data["nodeId"].asInt(), 9);
    EXPECT_EQ(events[0].data["classId"].asInt(), 49);
    // This is the value's type from the low bits of the id. The notification type is 2 as well,
    // but that is a coincidence.
    EXPECT_EQ(events[0].data["type"].asInt(), 2);
}

TEST_F(Watched, DriverReadyTakesTheHomeIdAndAResetDropsTheOldRecords) {
    feed({note(18), note(6, 1), note(6, 5), note(6, 7)});
    EXPECT_EQ(zwave.homeId(), kHome);
    // Begun so that the last check can show that a command does not survive the change of network.
    zwave.beginControllerCommand(1);
    // A reset of the controller: the library removes the driver and starts a new network.
    VelqonZWaveNote ready = note(18), stick = note(6, 1);
    ready.homeId = stick.homeId = 0xD00D0001;
    // Type 27 reports the driver gone and type 18 the new one ready under another home id. Node 1
    // exists in both networks, so a leftover old record would show up as a second one.
    feed({note(27), ready, stick});
    EXPECT_EQ(zwave.homeId(), 0xD00D0001u);
    auto nodes = zwave.nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].m_homeId, 0xD00D0001u);
    EXPECT_EQ(zwave.getNodesInfo().getMemberNames(), std::vector<std::string>{"1"});
    EXPECT_EQ(zwave.runningControllerCommand(), 0);
}

// ---- The running controller command ----

struct CommandCase {
    const char* name;
    // The command the controller has noted as running before the notification comes; 0 is none.
    int begun;
    uint8_t state;
    uint8_t error;
    // The command the event must report. It differs from begun only where the library names
    // another one.
    int inRecord;
    const char* stateName;
    const char* errorName;
    // Equal to begun when the notification leaves the command running, and 0 when it ends it.
    int runningAfter;
    uint8_t about = 0;  // the command the library names in the notification
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class ControllerCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ControllerCommand, RecordCarriesTheRunningCommandWhichEndsWithTheCommand) {
    const CommandCase& c = GetParam();
    Pel::Pelwave zwave("/dev/ttyACM0", "/nonexistent/");
    zwave.beginControllerCommand(c.begun);
    EXPECT_EQ(zwave.runningControllerCommand(), c.begun);
    zwave.notify(command(c.state, c.error, c.about));
    auto events = drain(zwave);
    ASSERT_EQ(types(events), std::vector<int>{28});
    const MYJson::Value& record = events[0].data;
    // The library's notification need not name a command, so the number in the event comes from
    // the watcher's own note of what is running.
    EXPECT_EQ(record["command"].asInt(), c.inRecord);
    EXPECT_EQ(record["commandName"].asString(), Pel::Pelwave::getControllerCommandName(c.inRecord));
    // The keys are checked just as the watcher spells them; consumers of the event read the same
    // names.
    EXPECT_EQ(record["commandStata"].asInt(), c.state);
    EXPECT_EQ(record["commandStataName"].asString(), c.stateName);
    EXPECT_EQ(record["commandError"].asInt(), c.error);
    EXPECT_EQ(record["commandErrorName"].asString(), c.errorName);
    // Exactly the six fields checked above, so an added field fails here and has to be tested too.
    EXPECT_EQ(record.size(), 6u);
    EXPECT_EQ(zwave.runningControllerCommand(), c.runningAfter);
}

// States 2, 3, 7, 8, 9 and 10 end the running command; 1, 4, 5, 6 and the unknown 11 leave it. A
// named command matters only while a different one runs: with 4 running and an error that names 1,
// the event reports 1 and 4 goes on. With none running, a named command is not taken over and the
// event reports 0. An unknown error gets the text of the unknown state.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerCommand,
    ::testing::Values(
        CommandCase{"NoneRunning", 0, 6, 0, 0, "ControllerState_InProgress", "ControllerError_None", 0},
        CommandCase{"Starting", 1, 1, 0, 1, "ControllerState_Starting", "ControllerError_None", 1},
        CommandCase{"Waiting", 1, 4, 0, 1, "ControllerState_Waiting", "ControllerError_None", 1},
        CommandCase{"Sleeping", 6, 5, 0, 6, "ControllerStControllerState_Sleepingate_Starting",
                    "ControllerError_None", 6},
        CommandCase{"InProgress", 4, 6, 0, 4, "ControllerState_InProgress", "ControllerError_None", 4},
        CommandCase{"Cancel", 1, 2, 0, 1, "ControllerState_Cancel", "ControllerError_None", 0},
        CommandCase{"Error", 4, 3, 9, 4, "ControllerState_Error", "ControllerError_Busy", 0},
        CommandCase{"Completed", 1, 7, 0, 1, "ControllerState_Completed", "ControllerError_None", 0},
        CommandCase{"Failed", 5, 8, 10, 5, "ControllerState_Failed", "ControllerError_Failed", 0},
        CommandCase{"NodeOk", 6, 9, 0, 6, "ControllerState_NodeOK", "ControllerError_None", 0},
        CommandCase{"NodeFailed", 6, 10, 0, 6, "ControllerState_NodeFailed", "ControllerError_None", 0},
        CommandCase{"NetworkUpdateIsRecordedToo", 9, 7, 0, 9, "ControllerState_Completed", "ControllerError_None", 0},
        CommandCase{"UnknownStateAndError", 1, 11, 13, 1, "ControllerState_Unknow", "ControllerState_Unknow", 1},
        CommandCase{"EndNamedByTheLibrary", 4, 7, 0, 4, "ControllerState_Completed", "ControllerError_None", 0, 4},
        // An add round's stop failing once a removal has begun: the add's own end.
        CommandCase{"LateEndOfAnEarlierCommandLeavesTheRunningOne", 4, 3, 10, 1, "ControllerState_Error",
                    "ControllerError_Failed", 4, 1},
        CommandCase{"NamedWhileNoneRuns", 0, 7, 0, 0, "ControllerState_Completed", "ControllerError_None", 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerCommandRecord, WithdrawnByBeginningNoneAndEndedByADriverFailure) {
    Pel::Pelwave zwave("/dev/ttyACM0", "/nonexistent/");
    zwave.beginControllerCommand(4);
    // Beginning command 0 is how a caller takes a command back that it had announced, without any
    // notification from the library.
    zwave.beginControllerCommand(0);
    EXPECT_EQ(zwave.runningControllerCommand(), 0);
    zwave.beginControllerCommand(1);
    // After a driver failure no end of the command can be expected from the library, so the
    // failure itself has to clear it.
    zwave.notify(note(19));
    EXPECT_EQ(zwave.runningControllerCommand(), 0);
    EXPECT_TRUE(zwave.getDriverFailed());
}

TEST(ControllerCommandRecord, ANodeAddedInAnAddRoundIsMarkedAddingUntilItsQueriesComplete) {
    Pel::Pelwave zwave("/dev/ttyACM0", "/nonexistent/");
    // Node 1 comes before the round begins and serves as the contrast: its event must not be
    // marked as adding.
    zwave.notify(note(6, 1));
    zwave.beginControllerCommand(1);
    zwave.notify(command(6));
    // Node 2 arrives while command 1 is running, and that is what marks it.
    zwave.notify(note(6, 2));
    // The add round goes on until the library reports the cancel that the node-added asked for.
    EXPECT_EQ(zwave.runningControllerCommand(), 1);
    auto events = drain(zwave);
    ASSERT_EQ(types(events), (std::vector<int>{6, 28, 6}));
    EXPECT_FALSE(events[0].data["isAddingNode"].asBool());
    EXPECT_TRUE(events[2].data["isAddingNode"].asBool());
    // State 2 is the cancel; it ends the round and queues one more type 28 event, the first of the
    // two expected below.
    zwave.notify(command(2));
    EXPECT_EQ(zwave.runningControllerCommand(), 0);
    zwave.notify(note(22, 2));
    events = drain(zwave);
    ASSERT_EQ(types(events), (std::vector<int>{28, 22}));
    // The event for the completed queries already carries the cleared mark, so a consumer sees the
    // node as finished from this event on.
    EXPECT_FALSE(events[1].data["isAddingNode"].asBool());
}

// ---- Name tables ----

using NameFunction = std::string (*)(int);

struct NameCase {
    const char* name;
    // Holding the function in the case lets one test body cover all five tables.
    NameFunction table;
    int number;
    const char* text;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// The first three tables take a uint8_t, and these wrappers give all five the same int signature.
// Numbers for those three must stay within 0 to 255, as the cast would wrap others around.
std::string commandName(int n) { return Pel::Pelwave::getControllerCommandName(static_cast<uint8_t>(n)); }
std::string stateName(int n) { return Pel::Pelwave::getControllerCommandState(static_cast<uint8_t>(n)); }
std::string errorName(int n) { return Pel::Pelwave::getControllerCommandError(static_cast<uint8_t>(n)); }
// The value and notification tables take an int, so negative numbers can be tried on them as well.
std::string valueTypeName(int n) { return Pel::Pelwave::getValueTyepName(n); }
std::string notificationName(int n) { return Pel::Pelwave::getNotificationTypeName(n); }

class NameTables : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTables, GiveTheTextOrTheDefault) { EXPECT_EQ(GetParam().table(GetParam().number), GetParam().text); }

// For each table the cases include the last known number and the first one past it: 16 and 17 for
// commands, 10 and 11 for states, 12 and 13 for errors, 9 and 10 for value types, 30 and 31 for
// notifications. The texts are compared exactly as the tables spell them, odd ones included, so
// correcting a spelling there means changing it here.
INSTANTIATE_TEST_SUITE_P(
    Table, NameTables,
    ::testing::Values(
        NameCase{"CommandNone", commandName, 0, "ControllerCommand_None"},
        NameCase{"CommandAddDevice", commandName, 1, "ControllerCommand_AddDevice"},
        NameCase{"CommandRemoveDevice", commandName, 4, "ControllerCommand_RemoveDevice"},
        NameCase{"CommandNetworkUpdate", commandName, 9, "ControllerCommand_RequestNetworkUpdate"},
        NameCase{"CommandDeleteButton", commandName, 16, "ControllerCommand_DeleteButton"},
        NameCase{"CommandDefault", commandName, 17, "ControllerCommand_Unknow"},
        NameCase{"CommandDefaultHigh", commandName, 255, "ControllerCommand_Unknow"},
        NameCase{"StateNormal", stateName, 0, "ControllerState_Normal"},
        NameCase{"StateSleepingGarbled", stateName, 5, "ControllerStControllerState_Sleepingate_Starting"},
        NameCase{"StateNodeFailed", stateName, 10, "ControllerState_NodeFailed"},
        NameCase{"StateDefault", stateName, 11, "ControllerState_Unknow"},
        NameCase{"ErrorNone", errorName, 0, "ControllerError_None"},
        NameCase{"ErrorBusy", errorName, 9, "ControllerError_Busy"},
        NameCase{"ErrorOverflow", errorName, 12, "ControllerError_Overflow"},
        NameCase{"ErrorDefaultIsTheStateDefault", errorName, 13, "ControllerState_Unknow"},
        NameCase{"ValueBool", valueTypeName, 0, "ValueType_Bool"},
        NameCase{"ValueDecimal", valueTypeName, 2, "ValueType_Decimal"},
        NameCase{"ValueRaw", valueTypeName, 9, "ValueType_Raw"},
        NameCase{"ValueBitSetIsUnknown", valueTypeName, 10, "ValueType_Unknow"},
        NameCase{"ValueNegative", valueTypeName, -1, "ValueType_Unknow"},
        NameCase{"NotificationValueAdded", notificationName, 0, "Type_ValueAdded"},
        NameCase{"NotificationNodeNaming", notificationName, 9, "Type_NodeNaming"},
        NameCase{"NotificationButtonOff", notificationName, 17, "Type_ButtonOff"},
        NameCase{"NotificationEssential", notificationName, 21, "Type_EssentialNodeQueriesComplete"},
        NameCase{"NotificationDriverRemoved", notificationName, 27, "Type_DriverRemoved"},
        NameCase{"NotificationManufacturer", notificationName, 30, "Type_NodeManufacturer"},
        NameCase{"NotificationDefault", notificationName, 31, "NotificationType_Unknow"},
        NameCase{"NotificationNegative", notificationName, -1, "NotificationType_Unknow"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Readers racing the watcher ----

// The core thread lists the nodes while a library thread adds and removes nodes and values:
// the readers see whole records (the thread sanitizer watches the rest).
TEST(PelwaveRecords, ReadersRacingTheWatcherSeeWholeRecords) {
    Pel::Pelwave zwave("/dev/ttyACM0", "/nonexistent/");
    // Stands in for the library's thread; the test's own thread plays the core and only reads.
    std::thread watcher([&] {
        for (int round = 0; round < 200; ++round) {
            // Goes round the ids 2 to 6, so the same ids come and go while the reader is listing
            // them.
            uint8_t node = static_cast<uint8_t>(2 + round % 5);
            zwave.notify(note(6, node));
            // Four values with the indexes 0 to 3, then the removal below takes the node out with
            // all of them. No id is ever recorded twice at a time.
            for (uint16_t i = 0; i < 4; ++i) zwave.notify(note(0, node, valueId(node, 37, 1, i)));
            zwave.notify(note(12, node));
            zwave.notify(note(7, node));
        }
    });
    for (int i = 0; i < 200; ++i) {
        MYJson::Value list = zwave.getNodesInfo();
        // The key and the nodeId inside are made from the same record, so a difference would mean
        // the reader saw one record half changed into another.
        for (const std::string& key : list.getMemberNames()) EXPECT_EQ(list[key]["nodeId"].asString(), key);
        // A reader may catch a node with any number of its values from 0 to 4, but never more,
        // since they leave with the node.
        for (const Pel::NodeInfo& node : zwave.nodes()) EXPECT_LE(node.m_values.size(), 4u);
        // The result depends on timing and is not checked; the call is here to run the single
        // lookup against the writer too.
        zwave.getNodeInfo(3);
    }
    // The final counts hold only once the writer has finished, so the join has to come first.
    watcher.join();
    EXPECT_TRUE(zwave.nodes().empty());
    // Each of the 200 rounds queues one event for the added node and one for the removed node;
    // values and polling queue none. Nothing drains the queue here, so all 400 are still in it.
    EXPECT_EQ(zwave.queuedEvents(), 400u);
}

}  // namespace
