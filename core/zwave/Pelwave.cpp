#include "core/zwave/Pelwave.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <utility>

#include "core/foundation/Globals.h"
#include "core/foundation/KZBUtils.h"
#include "core/zwave/ZWaveSerialPort.h"
#include "core/zwave/stack/ZWaveStack.h"

namespace Pel {

namespace {
// The library's notification types the watcher acts on besides the session's ones.
constexpr int kValueAdded = 0;
constexpr int kValueRemoved = 1;
constexpr int kNodeNaming = 9;
constexpr int kPollingDisabled = 11;
constexpr int kPollingEnabled = 12;
constexpr int kDriverReady = 18;
constexpr int kDriverReset = 20;
constexpr int kDriverRemoved = 27;
// Controller states that end a command.
constexpr uint8_t kStateCancel = 2, kStateError = 3, kStateCompleted = 7, kStateFailed = 8, kStateNodeOk = 9,
                  kStateNodeFailed = 10;
constexpr int kAddDevice = 1;
// The cache file is rewritten at most this often.
constexpr auto kWriteInterval = std::chrono::seconds(1);

// Takes a text the stack module made.
std::string takeText(char* text) {
    std::string copy = text ? std::string(text) : std::string();
    velqon_zwave_free(text);
    return copy;
}

std::string nodeText(uint32_t homeId, uint8_t nodeId, int which) {
    return takeText(velqon_zwave_node_text(homeId, nodeId, which));
}

std::string valueText(const ValueKey& value, int which) {
    return takeText(velqon_zwave_value_text(value.homeId, value.id, which));
}

std::string tableName(const char* const* table, size_t size, int number, const char* fallback) {
    return number >= 0 && static_cast<size_t>(number) < size ? table[number] : fallback;
}
}  // namespace

Pelwave::Pelwave(std::string portName, std::string writableFolder)
    : m_strPortName(std::move(portName)), m_strWritableFolder(std::move(writableFolder)) {}

Pelwave::~Pelwave() {
    stopWriter();
    std::lock_guard<std::mutex> guard(m_startLock);
    // The driver's threads end and the watcher goes before the members do.
    if (m_watching) velqon_zwave_remove_driver(m_driverName.c_str(), &Pelwave::onNote, this);
    if (m_pump) m_pump->Close();
}

std::string Pelwave::defaultNetworkKey() { return VELQON_ZWAVE_NETWORK_KEY; }

std::string Pelwave::networkKey(const std::string& setting) {
    // The library reads sixteen pairs and takes anything else as zeros: a key it would
    // misread is no key of the hub's.
    constexpr size_t kPairs = 16, kPair = 4, kSeparator = 2;
    bool good = setting.size() == kPairs * kPair + (kPairs - 1) * kSeparator;
    for (size_t i = 0; good && i < kPairs; ++i) {
        const size_t at = i * (kPair + kSeparator);
        good = setting[at] == '0' && (setting[at + 1] == 'x' || setting[at + 1] == 'X') &&
               std::isxdigit(static_cast<unsigned char>(setting[at + 2])) &&
               std::isxdigit(static_cast<unsigned char>(setting[at + 3])) &&
               (i + 1 == kPairs || (setting[at + 4] == ',' && setting[at + 5] == ' '));
    }
    return good ? setting : defaultNetworkKey();
}

std::string Pelwave::configFolder() {
    std::error_code error;
    if (SYSTEM_LIB_PATH) {
        std::string own = std::string(SYSTEM_LIB_PATH) + "config";
        if (std::filesystem::exists(own + "/manufacturer_specific.xml", error)) return own + "/";
    }
    return VELQON_ZWAVE_SYSTEM_CONFIG;
}

std::string Pelwave::driverName() const {
    std::lock_guard<std::mutex> guard(m_startLock);
    return m_driverName;
}

bool Pelwave::start(const std::string& networkKey) {
    std::lock_guard<std::mutex> guard(m_startLock);
    if (m_pump) return false;
    // Without the stick's port (no network layer behind the core) there is nothing to drive, and
    // the library is not started at all.
    if (!ZWaveSerialPort::installed().readBytes) return false;
    m_pump = std::make_unique<SerialPump>();
    // The library reports no driver failure when the stick is gone (its terminal stays): the
    // pump's closed port does, so the session lets the controller go.
    m_pump->onPortClosed([this] {
        VelqonZWaveNote failed{};
        failed.type = ZWaveNotification::kDriverFailed;
        failed.homeId = m_homeId;
        notify(failed);
    });
    if (!m_pump->Open()) return false;
    m_driverName = m_pump->deviceName();
    std::string userPath = m_strWritableFolder + "zwave_config/";
    std::error_code error;
    std::filesystem::create_directories(userPath, error);
    if (!velqon_zwave_setup(configFolder().c_str(), userPath.c_str(), networkKey.c_str())) return false;
    m_writer = std::thread([this] { writerLoop(); });
    m_watching = true;
    return velqon_zwave_add_driver(m_driverName.c_str(), &Pelwave::onNote, this) == 1;
}

void Pelwave::onNote(const VelqonZWaveNote* note, void* context) { static_cast<Pelwave*>(context)->notify(*note); }

void Pelwave::notify(const VelqonZWaveNote& note) {
    std::lock_guard<std::mutex> handling(m_notificationLock);
    handleNote(note);
}

void Pelwave::handleNote(const VelqonZWaveNote& note) {
    NodeInfo* node = findNode(note.nodeId);
    switch (note.type) {
        case kValueAdded:
            if (node) node->m_values.push_back(ValueKey{note.homeId, note.valueId});
            askForWrite(false);
            break;
        case kValueRemoved:
            if (node) {
                auto found = std::find(node->m_values.begin(), node->m_values.end(), ValueKey{note.homeId, note.valueId});
                if (found != node->m_values.end()) node->m_values.erase(found);
            }
            askForWrite(false);
            break;
        case ZWaveNotification::kValueChanged:
            queueEvent(EventInfo{note.type, getJsonFromValueID(ValueKey{note.homeId, note.valueId})});
            break;
        case ZWaveNotification::kNodeAdded: {
            NodeInfo added;
            added.m_homeId = note.homeId;
            added.m_nodeId = note.nodeId;
            added.m_adding = m_command == kAddDevice;
            m_nodes.push_back(std::move(added));
            queueEvent(EventInfo{note.type, nodeRecordLocked(note.nodeId)});
            // One node per add round: the joining node ends the add command.
            velqon_zwave_cancel_controller_command(note.homeId);
            askForWrite(false);
            break;
        }
        case ZWaveNotification::kNodeRemoved: {
            queueEvent(EventInfo{note.type, nodeRecordLocked(note.nodeId)});
            auto found = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const NodeInfo& n) {
                return n.m_homeId == note.homeId && n.m_nodeId == note.nodeId;
            });
            if (found != m_nodes.end()) m_nodes.erase(found);
            askForWrite(false);
            break;
        }
        case kNodeNaming:
            namingNote(note);
            break;
        case kPollingDisabled:
        case kPollingEnabled:
            if (node) node->m_polled = note.type == kPollingEnabled;
            break;
        case kDriverReady:
            m_homeId = note.homeId;
            break;
        case kDriverReset:
        case kDriverRemoved:
            // The library names no removed node after a reset of the controller: its records
            // go here, and the command it ran with them.
            m_nodes.clear();
            m_command = 0;
            break;
        case ZWaveNotification::kDriverFailed:
            m_command = 0;
            queueEvent(EventInfo{note.type, MYJson::Value()});
            break;
        case ZWaveNotification::kNodeQueriesComplete:
            if (node) node->m_adding = false;
            queueEvent(EventInfo{note.type, nodeRecordLocked(note.nodeId)});
            break;
        case ZWaveNotification::kAwakeNodesQueried:
        case ZWaveNotification::kAllNodesQueriedSomeDead:
        case ZWaveNotification::kAllNodesQueried:
            queueEvent(EventInfo{note.type, MYJson::Value()});
            askForWrite(true);
            break;
        case ZWaveNotification::kControllerCommand:
            controllerCommandNote(note);
            break;
        default:
            // The library's own type 30 (user alerts) among them: the manufacturer's event is
            // queued at the node's naming.
            break;
    }
}

void Pelwave::controllerCommandNote(const VelqonZWaveNote& note) {
    const int command = m_command;
    MYJson::Value record(MYJson::objectValue);
    record["command"] = command;
    record["commandName"] = getControllerCommandName(static_cast<uint8_t>(command));
    record["commandStata"] = note.event;
    record["commandStataName"] = getControllerCommandState(note.event);
    record["commandError"] = note.notification;
    record["commandErrorName"] = getControllerCommandError(note.notification);
    queueEvent(EventInfo{note.type, std::move(record)});
    switch (note.event) {
        case kStateCancel:
        case kStateError:
        case kStateCompleted:
        case kStateFailed:
        case kStateNodeOk:
        case kStateNodeFailed: {
            // Only the command this notification ended: another may have begun meanwhile.
            int ended = command;
            m_command.compare_exchange_strong(ended, 0);
            break;
        }
        default:
            break;
    }
}

void Pelwave::namingNote(const VelqonZWaveNote& note) {
    NodeInfo* node = findNode(note.nodeId);
    if (!node || node->m_manufacturerKnown) return;
    // The library names a node again when its manufacturer report arrives; before that
    // the node has no manufacturer id.
    std::string manufacturer = nodeText(note.homeId, note.nodeId, VELQON_ZWAVE_NODE_MANUFACTURER_ID);
    if (manufacturer.empty() || manufacturer == "0x0000") return;
    node->m_manufacturerKnown = true;
    queueEvent(EventInfo{ZWaveNotification::kNodeManufacturer, nodeRecordLocked(note.nodeId)});
}

NodeInfo* Pelwave::findNode(uint8_t nodeId) {
    for (NodeInfo& node : m_nodes) {
        if (node.m_nodeId == nodeId) return &node;
    }
    return nullptr;
}

MYJson::Value Pelwave::nodeRecordLocked(uint8_t nodeId) {
    NodeInfo* node = findNode(nodeId);
    return node ? getJsonFromNodeInfo(*node) : MYJson::Value(MYJson::objectValue);
}

void Pelwave::queueEvent(EventInfo event) {
    switch (event.type) {
        case ZWaveNotification::kDriverFailed:
            setFlags(true, true);
            break;
        case ZWaveNotification::kAwakeNodesQueried:
        case ZWaveNotification::kAllNodesQueriedSomeDead:
        case ZWaveNotification::kAllNodesQueried:
            setFlags(true, false);
            break;
        default:
            break;
    }
    std::lock_guard<std::mutex> lock(m_mutexEvents);
    m_events.push_back(std::move(event));
}

size_t Pelwave::queuedEvents() const {
    std::lock_guard<std::mutex> lock(m_mutexEvents);
    return m_events.size();
}

void Pelwave::update(const EventSink& sink) {
    std::deque<EventInfo> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutexEvents);
        batch.swap(m_events);
    }
    // The sink may let go of this controller: from here on only the local batch is used.
    for (EventInfo& event : batch) sink(std::move(event));
}

void Pelwave::setFlags(bool nodesQueried, bool driverFailed) {
    m_bNodesQueried = nodesQueried;
    m_bDriverFailed = driverFailed;
}

std::vector<NodeInfo> Pelwave::nodes() const {
    std::lock_guard<std::mutex> guard(m_notificationLock);
    return std::vector<NodeInfo>(m_nodes.begin(), m_nodes.end());
}

std::optional<NodeInfo> Pelwave::getNodeInfoFromNodeId(uint8_t nodeId) const {
    std::lock_guard<std::mutex> guard(m_notificationLock);
    for (const NodeInfo& node : m_nodes) {
        if (node.m_nodeId == nodeId) return node;
    }
    return std::nullopt;
}

MYJson::Value Pelwave::getNodeInfo(uint8_t nodeId) {
    std::optional<NodeInfo> node = getNodeInfoFromNodeId(nodeId);
    return node ? getJsonFromNodeInfo(*node) : MYJson::Value(MYJson::objectValue);
}

MYJson::Value Pelwave::getNodesInfo() {
    MYJson::Value list;
    for (const NodeInfo& node : nodes()) list[KZBUtils::uint8toa(node.m_nodeId)] = getJsonFromNodeInfo(node);
    return list;
}

MYJson::Value Pelwave::getJsonFromNodeInfo(const NodeInfo& node) {
    const uint32_t home = node.m_homeId;
    const uint8_t id = node.m_nodeId;
    VelqonZWaveNodeFacts facts{};
    velqon_zwave_node_facts(home, id, &facts);
    MYJson::Value record(MYJson::objectValue);
    record["homeId"] = home;
    record["nodeId"] = id;
    record["isPolled"] = node.m_polled;
    record["isListeningDevice"] = facts.listening != 0;
    record["isFrequentListeningDevice"] = facts.frequentListening != 0;
    record["isBeamingDevice"] = facts.beaming != 0;
    record["isRoutingDevice"] = facts.routing != 0;
    record["isSecurityDevice"] = facts.security != 0;
    record["isInfoReceived"] = facts.infoReceived != 0;
    record["isAwake"] = facts.awake != 0;
    record["isFailed"] = facts.failed != 0;
    record["basic"] = facts.basic;
    record["generic"] = facts.generic;
    record["specific"] = facts.specific;
    record["version"] = facts.version;
    record["security"] = facts.securityFlags;
    record["maxBaudRate"] = facts.maxBaudRate;
    record["name"] = nodeText(home, id, VELQON_ZWAVE_NODE_NAME);
    record["location"] = nodeText(home, id, VELQON_ZWAVE_NODE_LOCATION);
    record["type"] = nodeText(home, id, VELQON_ZWAVE_NODE_TYPE);
    record["manufacturerId"] = nodeText(home, id, VELQON_ZWAVE_NODE_MANUFACTURER_ID);
    record["manufacturerName"] = nodeText(home, id, VELQON_ZWAVE_NODE_MANUFACTURER_NAME);
    record["productId"] = nodeText(home, id, VELQON_ZWAVE_NODE_PRODUCT_ID);
    record["productType"] = nodeText(home, id, VELQON_ZWAVE_NODE_PRODUCT_TYPE);
    record["productName"] = nodeText(home, id, VELQON_ZWAVE_NODE_PRODUCT_NAME);
    record["queryStage"] = nodeText(home, id, VELQON_ZWAVE_NODE_QUERY_STAGE);
    record["isController"] = facts.controller != 0;
    record["isAddingNode"] = node.m_adding;
    record["deviceType"] = facts.deviceType;
    record["deviceTypeName"] = nodeText(home, id, VELQON_ZWAVE_NODE_DEVICE_TYPE_NAME);
    record["role"] = facts.role;
    record["roleName"] = nodeText(home, id, VELQON_ZWAVE_NODE_ROLE_NAME);
    record["nodeType"] = facts.plusType;
    record["nodeTypeName"] = nodeText(home, id, VELQON_ZWAVE_NODE_PLUS_TYPE_NAME);
    MYJson::Value classes;  // null without values
    for (const ValueKey& value : node.m_values) {
        MYJson::Value json = getJsonFromValueID(value);
        // The library's value indexes go past 255 (a user-code count is 257): the index key is
        // the whole number, or such a value would take the place of index 1.
        classes[KZBUtils::uint8toa(static_cast<uint8_t>(json["instance"].asInt()))]
               [KZBUtils::uint8toa(static_cast<uint8_t>(json["classId"].asInt()))]
               [KZBUtils::itoa(json["index"].asInt())] = json;
    }
    record["classes"] = classes;
    return record;
}

MYJson::Value Pelwave::getJsonFromValueID(const ValueKey& value) {
    VelqonZWaveValueFacts facts{};
    velqon_zwave_value_facts(value.homeId, value.id, &facts);
    MYJson::Value record(MYJson::objectValue);
    record["homeId"] = value.homeId;
    record["nodeId"] = facts.nodeId;
    record["genre"] = facts.genre;
    record["classId"] = facts.classId;
    record["instance"] = facts.instance;
    record["index"] = facts.index;
    record["type"] = facts.type;
    record["label"] = valueText(value, VELQON_ZWAVE_VALUE_LABEL);
    record["units"] = valueText(value, VELQON_ZWAVE_VALUE_UNITS);
    record["min"] = facts.min;
    record["max"] = facts.max;
    record["readOnly"] = facts.readOnly != 0;
    // The library's is-set flag under this key, as the cloud has always read it.
    record["writeOnly"] = facts.isSet != 0;
    record["isPolled"] = facts.polled != 0;
    record["isChangeVerified"] = facts.changeVerified != 0;
    switch (facts.type) {
        case 0: {
            int on = 0;
            velqon_zwave_value_bool(value.homeId, value.id, &on);
            record["value"] = on != 0;
            break;
        }
        case 1: {
            uint8_t byte = 0;
            velqon_zwave_value_byte(value.homeId, value.id, &byte);
            record["value"] = byte;
            break;
        }
        case 2: {
            float number = 0;
            velqon_zwave_value_float(value.homeId, value.id, &number);
            record["value"] = static_cast<double>(number);
            break;
        }
        case 3: {
            int32_t number = 0;
            velqon_zwave_value_int(value.homeId, value.id, &number);
            record["value"] = number;
            break;
        }
        case 4: {
            int32_t selected = 0;
            velqon_zwave_value_list_index(value.homeId, value.id, &selected);
            record["value"] = valueText(value, VELQON_ZWAVE_VALUE_LIST_SELECTION);
            record["valueIndex"] = KZBUtils::itoa(selected);
            MYJson::Value items;
            velqon_zwave_value_list_items(
                value.homeId, value.id,
                [](const char* item, void* context) { static_cast<MYJson::Value*>(context)->append(item); }, &items);
            record["items"] = items;  // null without items
            break;
        }
        case 5:
        case 8:
            record["value"] = MYJson::Value();
            break;
        case 6: {
            int16_t number = 0;
            velqon_zwave_value_short(value.homeId, value.id, &number);
            record["value"] = number;
            break;
        }
        case 7:
            record["value"] = valueText(value, VELQON_ZWAVE_VALUE_AS_STRING);
            break;
        case 9: {
            uint8_t* bytes = nullptr;
            uint32_t length = 0;
            velqon_zwave_value_raw(value.homeId, value.id, &bytes, &length);
            const char* text = reinterpret_cast<const char*>(bytes);
            record["value"] = length ? MYJson::Value(text, text + length) : MYJson::Value("");
            velqon_zwave_free(bytes);
            break;
        }
        default:
            break;  // a type the cloud does not know: no value
    }
    return record;
}

std::string Pelwave::getControllerCommandName(uint8_t command) {
    static const char* const kNames[] = {
        "ControllerCommand_None",
        "ControllerCommand_AddDevice",
        "ControllerCommand_CreateNewPrimary",
        "ControllerCommand_ReceiveConfiguration",
        "ControllerCommand_RemoveDevice",
        "ControllerCommand_RemoveFailedNode",
        "ControllerCommand_HasNodeFailed",
        "ControllerCommand_ReplaceFailedNode",
        "ControllerCommand_TransferPrimaryRole",
        "ControllerCommand_RequestNetworkUpdate",
        "ControllerCommand_RequestNodeNeighborUpdate",
        "ControllerCommand_AssignReturnRoute",
        "ControllerCommand_DeleteAllReturnRoutes",
        "ControllerCommand_SendNodeInformation",
        "ControllerCommand_ReplicationSend",
        "ControllerCommand_CreateButton",
        "ControllerCommand_DeleteButton",
    };
    return tableName(kNames, std::size(kNames), command, "ControllerCommand_Unknow");
}

std::string Pelwave::getControllerCommandState(uint8_t state) {
    // State 5's text is garbled as the cloud knows it.
    static const char* const kNames[] = {
        "ControllerState_Normal",    "ControllerState_Starting",
        "ControllerState_Cancel",    "ControllerState_Error",
        "ControllerState_Waiting",   "ControllerStControllerState_Sleepingate_Starting",
        "ControllerState_InProgress", "ControllerState_Completed",
        "ControllerState_Failed",    "ControllerState_NodeOK",
        "ControllerState_NodeFailed",
    };
    return tableName(kNames, std::size(kNames), state, "ControllerState_Unknow");
}

std::string Pelwave::getControllerCommandError(uint8_t error) {
    static const char* const kNames[] = {
        "ControllerError_None",     "ControllerError_ButtonNotFound", "ControllerError_NodeNotFound",
        "ControllerError_NotBridge", "ControllerError_NotSUC",        "ControllerError_NotSecondary",
        "ControllerError_NotPrimary", "ControllerError_IsPrimary",    "ControllerError_NotFound",
        "ControllerError_Busy",     "ControllerError_Failed",         "ControllerError_Disabled",
        "ControllerError_Overflow",
    };
    // The default is the state table's, as the cloud knows it.
    return tableName(kNames, std::size(kNames), error, "ControllerState_Unknow");
}

std::string Pelwave::getValueTyepName(int type) {
    static const char* const kNames[] = {
        "ValueType_Bool", "ValueType_Byte",     "ValueType_Decimal", "ValueType_Int",    "ValueType_List",
        "ValueType_Schedule", "ValueType_Short", "ValueType_String", "ValueType_Button", "ValueType_Raw",
    };
    return tableName(kNames, std::size(kNames), type, "ValueType_Unknow");
}

std::string Pelwave::getNotificationTypeName(int type) {
    static const char* const kNames[] = {
        "Type_ValueAdded",
        "Type_ValueRemoved",
        "Type_ValueChanged",
        "Type_ValueRefreshed",
        "Type_Group",
        "Type_NodeNew",
        "Type_NodeAdded",
        "Type_NodeRemoved",
        "Type_NodeProtocolInfo",
        "Type_NodeNaming",
        "Type_NodeEvent",
        "Type_PollingDisabled",
        "Type_PollingEnabled",
        "Type_SceneEvent",
        "Type_CreateButton",
        "Type_DeleteButton",
        "Type_ButtonOn",
        "Type_ButtonOff",
        "Type_DriverReady",
        "Type_DriverFailed",
        "Type_DriverReset",
        "Type_EssentialNodeQueriesComplete",
        "Type_NodeQueriesComplete",
        "Type_AwakeNodesQueried",
        "Type_AllNodesQueriedSomeDead",
        "Type_AllNodesQueried",
        "Type_Notification",
        "Type_DriverRemoved",
        "Type_ControllerCommand",
        "Type_NodeReset",
        "Type_NodeManufacturer",
    };
    return tableName(kNames, std::size(kNames), type, "NotificationType_Unknow");
}

void Pelwave::beginControllerCommand(int command) { m_command = command; }

bool Pelwave::writeConfig() {
    if (uint32_t home = m_homeId) {
        velqon_zwave_write_config(home);
        ++m_configWrites;
    }
    return true;
}

void Pelwave::askForWrite(bool now) {
    std::lock_guard<std::mutex> guard(m_writeMutex);
    m_writeWanted = true;
    m_writeNow = m_writeNow || now;
    m_writeWake.notify_all();
}

void Pelwave::writerLoop() {
    std::unique_lock<std::mutex> guard(m_writeMutex);
    auto last = std::chrono::steady_clock::now() - kWriteInterval;
    for (;;) {
        m_writeWake.wait(guard, [&] { return m_writerStop || m_writeWanted; });
        if (m_writerStop) return;
        // Changes come in bursts (a node's interview adds tens of values): one write a second
        // for all of them, unless the nodes have just been queried.
        m_writeWake.wait_until(guard, last + kWriteInterval, [&] { return m_writerStop || m_writeNow; });
        if (m_writerStop) return;
        m_writeWanted = false;
        m_writeNow = false;
        guard.unlock();
        if (m_configWritesOn) writeConfig();
        last = std::chrono::steady_clock::now();
        guard.lock();
    }
}

void Pelwave::stopWriter() {
    {
        std::lock_guard<std::mutex> guard(m_writeMutex);
        m_writerStop = true;
        m_writeWake.notify_all();
    }
    std::lock_guard<std::mutex> guard(m_startLock);
    if (m_writer.joinable()) m_writer.join();
}

// Without a Z-Wave stack nothing is done, so nothing reports success.
bool Pelwave::addNode() { return false; }
bool Pelwave::removeNode() { return false; }
bool Pelwave::cancelControllerCommand() { return false; }
bool Pelwave::hasNodeFailed(const std::string& /*nodeId*/) { return false; }
bool Pelwave::removeFailedNode(const std::string& /*nodeId*/) { return false; }
bool Pelwave::requestNetworkUpdate() { return false; }
bool Pelwave::setConfigParam(const std::string& /*nodeId*/, const std::string& /*param*/,
                             const std::string& /*value*/, const std::string& /*size*/) {
    return false;
}
void Pelwave::removeOtherNode() {}
bool Pelwave::reset() { return false; }
bool Pelwave::getChangeVerified(const std::string& /*nodeId*/, const std::string& /*instance*/,
                                const std::string& /*classId*/, const std::string& /*index*/) {
    return false;
}
void Pelwave::setChangeVerified(const std::string& /*nodeId*/, const std::string& /*instance*/,
                                const std::string& /*classId*/, const std::string& /*index*/) {}
bool Pelwave::setValue(const std::string& /*nodeId*/, const std::string& /*instance*/, const std::string& /*classId*/,
                       const std::string& /*index*/, const std::string& /*value*/) {
    return false;
}
bool Pelwave::refreshValue(const std::string& /*nodeId*/, const std::string& /*instance*/,
                           const std::string& /*classId*/, const std::string& /*index*/) {
    return false;
}
bool Pelwave::refreshNodeValue(const std::string& /*nodeId*/) { return false; }
bool Pelwave::refreshAllValue() { return false; }

}  // namespace Pel
