#include "core/account/ZWaveCommands.h"

#include <memory>
#include <utility>

#include "core/account/AccountData.h"
#include "core/account/LoginStep.h"
#include "core/account/ZWaveController.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"

namespace ZWaveCommands {
namespace {

// The request as the answer starts from: a payload that is no JSON object answers as {}.
MYJson::Value parseRequest(const std::string& payload) {
    MYJson::Value request = jsonFromString(payload);
    if (!request.isObject()) request = MYJson::Value(MYJson::objectValue);
    return request;
}

// A member passed to the controller, as text; a missing one is added as null, so the
// answer shows what was looked up.
std::string lookUp(MYJson::Value& request, const char* key) {
    if (!JsonRead::hasMember(request, key)) request[key] = MYJson::Value(MYJson::nullValue);
    return JsonRead::readString(request, key);
}

// Link slots the reports leave to the session's other frames (answers, the sign-in, beats).
constexpr size_t kLinkReserve = 8;

bool sendReport(const ZWaveEventMessage& message) {
    return AccountData::cloudLink()->sendFrame(FRAME_CMD_ZWAVE_EVENT, FRAME_CMD_REQ, message.toString(),
                                               FRAME_ENCRYPT_AES, FRAME_DEST_SERVER, true);
}

// Runs `operation` on the session's controller, when there is one, and answers the sender.
template <typename Operation>
void handle(AccountData& account, const NetworkRecData& frame, Operation operation) {
    MYJson::Value request = parseRequest(frame.payload);
    bool done = false;
    // Held until the answer is made: a driver failure meanwhile does not free it under us.
    if (const std::shared_ptr<ZWaveController> zwave = account.zwaveController()) {
        done = operation(*zwave, request);
    }
    request["status"] = done ? 1 : 0;
    if (!done) request["message"] = "Operation fail";
    AccountData::cloudLink()->sendFrame(frame.cmd, FRAME_CMD_RES, jsonToString(request), FRAME_ENCRYPT_AES,
                                        frame.srcId, true);
}

}  // namespace

void onAddNode(AccountData& account, const NetworkRecData& frame) {
    handle(account, frame, [](ZWaveController& zwave, MYJson::Value&) { return zwave.addNode(); });
}

void onRemoveNode(AccountData& account, const NetworkRecData& frame) {
    handle(account, frame, [](ZWaveController& zwave, MYJson::Value&) { return zwave.removeNode(); });
}

void onCancelCommand(AccountData& account, const NetworkRecData& frame) {
    handle(account, frame, [](ZWaveController& zwave, MYJson::Value&) { return zwave.cancelControllerCommand(); });
}

void onHasNodeFailed(AccountData& account, const NetworkRecData& frame) {
    handle(account, frame, [](ZWaveController& zwave, MYJson::Value& request) {
        return zwave.hasNodeFailed(lookUp(request, "nodeId"));
    });
}

void onRemoveFailedNode(AccountData& account, const NetworkRecData& frame) {
    handle(account, frame, [](ZWaveController& zwave, MYJson::Value& request) {
        return zwave.removeFailedNode(lookUp(request, "nodeId"));
    });
}

void onNetworkUpdate(AccountData& account, const NetworkRecData& frame) {
    handle(account, frame, [](ZWaveController& zwave, MYJson::Value&) { return zwave.requestNetworkUpdate(); });
}

void onSetConfigParam(AccountData& account, const NetworkRecData& frame) {
    handle(account, frame, [](ZWaveController& zwave, MYJson::Value& request) {
        const std::string nodeId = lookUp(request, "nodeId");
        const std::string param = lookUp(request, "param");
        const std::string value = lookUp(request, "value");
        const std::string size = lookUp(request, "size");
        return zwave.setConfigParam(nodeId, param, value, size);
    });
}

void onReset(AccountData& account, const NetworkRecData& frame) {
    handle(account, frame, [](ZWaveController& zwave, MYJson::Value&) {
        zwave.removeOtherNode();
        return zwave.reset();
    });
}

void onSetValue(AccountData& account, const NetworkRecData& frame) {
    handle(account, frame, [](ZWaveController& zwave, MYJson::Value& request) {
        const std::string classId = lookUp(request, "classId");
        const std::string index = lookUp(request, "index");
        const std::string nodeId = lookUp(request, "nodeId");
        const std::string instance = lookUp(request, "instance");
        const std::string value = lookUp(request, "value");
        // A multilevel switch's level: OpenZWave reads it back after each change and compares.
        if (classId == "38" && index == "0" && !zwave.getChangeVerified(nodeId, instance, classId, index)) {
            zwave.setChangeVerified(nodeId, instance, classId, index);
        }
        return zwave.setValue(nodeId, instance, classId, index, value);
    });
}

void onRefreshValue(AccountData& account, const NetworkRecData& frame) {
    handle(account, frame, [](ZWaveController& zwave, MYJson::Value& request) {
        const std::string nodeId = lookUp(request, "nodeId");
        const std::string instance = lookUp(request, "instance");
        const std::string classId = lookUp(request, "classId");
        const std::string index = lookUp(request, "index");
        return zwave.refreshValue(nodeId, instance, classId, index);
    });
}

void onGetNodes(AccountData& account, const NetworkRecData& frame) {
    handle(account, frame, [](ZWaveController& zwave, MYJson::Value& request) {
        // The answer's own node list goes with it, ahead of the waiting reports.
        if (zwave.nodesReady()) sendReport(ZWaveEventMessage{ZWaveReport::kNodeList, zwave.getNodesInfo()});
        if (JsonRead::hasMember(request, "nodeId")) return zwave.refreshNodeValue(JsonRead::readString(request, "nodeId"));
        return zwave.refreshAllValue();
    });
}

void onEvent(AccountData& account, EventInfo event) {
    using namespace ZWaveNotification;
    const std::shared_ptr<ZWaveController> zwave = account.zwaveController();
    if (!zwave) return;
    ZWaveReportQueue& reports = account.zwaveReports();
    const auto report = [&reports](int type, MYJson::Value data) { reports.add(type, std::move(data)); };
    switch (event.type) {
        case kAwakeNodesQueried:
        case kAllNodesQueriedSomeDead:
        case kAllNodesQueried:
            // Before sign-in the sign-in replies send the node list instead.
            if (account.getLoginStep() == LoginSteps::kSignedIn) report(ZWaveReport::kNodeList, zwave->getNodesInfo());
            break;
        case kDriverFailed:
            // Only the session's reference goes: the update running now, and any handler
            // still using the controller, keep it until they are done.
            account.setZwaveController(nullptr);
            break;
        case kValueChanged:
            report(ZWaveReport::kValueChanged, std::move(event.data));
            break;
        case kControllerCommand: {
            // Inclusion, exclusion and the failed-node commands; not the network updates etc.
            const int32_t command = JsonRead::readInt(event.data, "command");
            if (command == 1 || command == 4 || command == 5 || command == 6) {
                report(ZWaveReport::kControllerCommand, std::move(event.data));
            }
            break;
        }
        case kNodeAdded: report(ZWaveReport::kNodeAdded, std::move(event.data)); break;
        case kNodeRemoved: report(ZWaveReport::kNodeRemoved, std::move(event.data)); break;
        case kNodeQueriesComplete: report(ZWaveReport::kNodeQueriesComplete, std::move(event.data)); break;
        case kNodeManufacturer: report(ZWaveReport::kNodeManufacturer, std::move(event.data)); break;
        default: break;
    }
}

void sendReports(AccountData& account) {
    ZWaveReportQueue& reports = account.zwaveReports();
    LinuxNetMgr* link = AccountData::cloudLink();
    if (reports.size() == 0 || !link) return;
    // Before the sign-in the link has no session for them: they wait.
    if (account.getLoginStep() != LoginSteps::kSignedIn || link->GetConnectState() != 1) return;
    const size_t room = link->sendQueueRoom();
    if (room <= kLinkReserve) return;
    size_t refused = 0;
    reports.handOn(room - kLinkReserve, [&](const ZWaveEventMessage& message) { refused += !sendReport(message); });
    // The link said why (its own log line); one line here for the reports it lost.
    if (refused > 0) log("Z-Wave reports: the cloud link refused %zu", refused);
}

}  // namespace ZWaveCommands
