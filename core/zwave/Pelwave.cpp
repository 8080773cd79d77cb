#include "core/zwave/Pelwave.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include "core/foundation/Globals.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/SecureRandom.h"
#include "core/foundation/PelFile.h"
#include "core/zwave/ZWaveNumber.h"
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
    if (m_watching) velqon_zwave_remove_driver(m_driverName.c_str(), m_homeId, &Pelwave::onNote, this);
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

Pelwave::KeyChoice Pelwave::chooseNetworkKey(const std::string& setting, const std::string& zwaveFolder) {
    const std::string own = networkKey(setting);
    if (own == setting) return {own, false};
    std::error_code error;
    const bool noNetwork = !std::filesystem::exists(zwaveFolder, error) || std::filesystem::is_empty(zwaveFolder, error);
    if (noNetwork && !error) return {randomNetworkKey(), true};
    return {defaultNetworkKey(), false};
}

std::string Pelwave::randomNetworkKey() {
    uint8_t bytes[16];
    SecureRandom::current().fill(bytes, sizeof bytes);
    std::string key;
    char pair[5];
    for (size_t i = 0; i < sizeof bytes; ++i) {
        std::snprintf(pair, sizeof pair, "0x%02X", bytes[i]);
        if (i) key += ", ";
        key += pair;
    }
    return key;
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
    writeWhenDue();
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
            dropWrites();
            break;
        case ZWaveNotification::kDriverFailed:
            m_command = 0;
            dropWrites();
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
    // The library names the command a notification is about. One of an earlier command while
    // another runs (an add round's stop failing after a removal began) carries its own command
    // and leaves the running one's record alone.
    const int running = m_command;
    const bool earlier = running != 0 && note.command != 0 && note.command != running;
    const int command = earlier ? note.command : running;
    MYJson::Value record(MYJson::objectValue);
    record["command"] = command;
    record["commandName"] = getControllerCommandName(static_cast<uint8_t>(command));
    record["commandStata"] = note.event;
    record["commandStataName"] = getControllerCommandState(note.event);
    record["commandError"] = note.notification;
    record["commandErrorName"] = getControllerCommandError(note.notification);
    queueEvent(EventInfo{note.type, std::move(record)});
    if (earlier) return;
    switch (note.event) {
        case kStateCancel:
        case kStateError:
        case kStateCompleted:
        case kStateFailed:
        case kStateNodeOk:
        case kStateNodeFailed: {
            // Only the command this notification ended: another may have begun meanwhile.
            int ended = running;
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

bool Pelwave::destory() { return velqon_zwave_destroy() == 1; }

bool Pelwave::writeConfig() {
    std::lock_guard<std::mutex> cache(m_cacheLock);
    if (uint32_t home = m_homeId) {
        velqon_zwave_write_config(home);
        ++m_configWrites;
    }
    return true;
}

void Pelwave::askForWrite(bool now) {
    m_writeWanted = true;
    m_writeNow = m_writeNow || now;
}

void Pelwave::dropWrites() {
    // The driver is going (or gone): the library saves its own cache as it removes it, and a
    // write asked of it now would reach a driver being torn down.
    m_writeWanted = false;
    m_writeNow = false;
}

void Pelwave::writeWhenDue() {
    const auto now = std::chrono::steady_clock::now();
    m_lastNote = now;
    if (!m_writeWanted) return;
    // Changes come in bursts (a node's interview adds tens of values): one write a second for
    // all of them, unless the nodes have just been queried.
    if (!m_writeNow && now - m_lastWrite < kWriteInterval) {
        std::lock_guard<std::mutex> guard(m_writeMutex);
        m_writerCalled = true;
        m_writeWake.notify_all();
        return;
    }
    m_writeWanted = false;
    m_writeNow = false;
    m_lastWrite = now;
    if (m_configWritesOn) writeConfig();
}

Pelwave::TrailingWrite Pelwave::takeTrailingWrite() {
    std::lock_guard<std::mutex> handling(m_notificationLock);
    if (!m_writeWanted) return TrailingWrite::none;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastNote < kWriteInterval || now - m_lastWrite < kWriteInterval) return TrailingWrite::notYet;
    m_writeWanted = false;
    m_writeNow = false;
    m_lastWrite = now;
    return TrailingWrite::now;
}

void Pelwave::writerLoop() {
    std::unique_lock<std::mutex> guard(m_writeMutex);
    for (;;) {
        m_writeWake.wait(guard, [&] { return m_writerStop || m_writerCalled; });
        if (m_writerStop) return;
        m_writerCalled = false;
        // The last changes of a burst: written once the library has been quiet for an interval,
        // when its driver thread is not changing what the write reads.
        for (;;) {
            if (m_writeWake.wait_for(guard, kWriteInterval, [&] { return m_writerStop; })) return;
            guard.unlock();
            const TrailingWrite write = takeTrailingWrite();
            if (write == TrailingWrite::now && m_configWritesOn) writeConfig();
            guard.lock();
            if (write != TrailingWrite::notYet) break;
        }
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

// ---- Operations the cloud asks for ----
// A controller whose stack never started does nothing, so it reports no success.

namespace {
// The library's controller commands the operations start.
constexpr int kRemoveDevice = 4, kRemoveFailedNode = 5, kHasNodeFailed = 6, kRequestNetworkUpdate = 9;
constexpr int kTypeBool = 0, kTypeByte = 1, kTypeDecimal = 2, kTypeInt = 3, kTypeList = 4, kTypeShort = 6,
              kTypeString = 7, kTypeButton = 8;

// A node id a controller command may name: a number 1 to 254 (0 and 255 are no node).
std::optional<uint8_t> commandNode(const std::string& text) {
    std::optional<uint8_t> node = ZWaveNumber::byte(text);
    if (!node || *node == 0 || *node == 255) return std::nullopt;
    return node;
}

// The values of a node's record at an instance, command class and index, in record order;
// none when a text is no number 0 to 255 or there is no record.
std::vector<ValueKey> matchingValues(const Pelwave& zwave, const std::string& nodeId, const std::string& instance,
                                     const std::string& classId, const std::string& index) {
    std::optional<uint8_t> node = ZWaveNumber::byte(nodeId), inst = ZWaveNumber::byte(instance),
                           cls = ZWaveNumber::byte(classId), idx = ZWaveNumber::byte(index);
    if (!node || !inst || !cls || !idx) return {};
    std::optional<NodeInfo> record = zwave.getNodeInfoFromNodeId(*node);
    if (!record) return {};
    std::vector<ValueKey> found;
    for (const ValueKey& value : record->m_values) {
        VelqonZWaveValueAddress at = velqon_zwave_value_address(value.homeId, value.id);
        if (at.classId == *cls && at.index == *idx && at.instance == *inst) found.push_back(value);
    }
    return found;
}

bool isListItem(const ValueKey& value, const std::string& label) {
    struct Search {
        const std::string& label;
        bool found = false;
    } search{label};
    velqon_zwave_value_list_items(
        value.homeId, value.id,
        [](const char* item, void* context) {
            auto* s = static_cast<Search*>(context);
            s->found = s->found || s->label == item;
        },
        &search);
    return search.found;
}

// The library call that sets `value` to `text` by the value's type; none when the text
// does not fit the type, or the type is not set from a text (schedule, raw, bit set).
// The set of `text` on the value, true when the library took it; empty when the text does not
// fit the value's type.
std::function<bool()> setterFor(const ValueKey& value, const std::string& text) {
    const uint32_t home = value.homeId;
    const uint64_t id = value.id;
    // A switch or button takes "true" or "false" only: any other text would turn it off.
    const bool on = text == "true";
    const bool onOrOff = on || text == "false";
    switch (velqon_zwave_value_address(home, id).type) {
        case kTypeBool:
            if (onOrOff) return [=] { return velqon_zwave_set_bool(home, id, on) == 1; };
            return nullptr;
        case kTypeByte:
            if (std::optional<uint8_t> number = ZWaveNumber::byte(text))
                return [=] { return velqon_zwave_set_byte(home, id, *number) == 1; };
            return nullptr;
        case kTypeDecimal:
            if (std::optional<float> number = ZWaveNumber::decimalValue(text))
                return [=] { return velqon_zwave_set_decimal(home, id, *number) == 1; };
            return nullptr;
        case kTypeInt:
            if (std::optional<int32_t> number = ZWaveNumber::intValue(text))
                return [=] { return velqon_zwave_set_int(home, id, *number) == 1; };
            return nullptr;
        case kTypeShort:
            if (std::optional<int16_t> number = ZWaveNumber::shortValue(text))
                return [=] { return velqon_zwave_set_short(home, id, *number) == 1; };
            return nullptr;
        case kTypeList:
            if (isListItem(value, text))
                return [=] { return velqon_zwave_select_list_item(home, id, text.c_str()) == 1; };
            return nullptr;
        case kTypeString:
            return [=] { return velqon_zwave_set_string(home, id, text.c_str()) == 1; };
        case kTypeButton:
            if (on) return [=] { return velqon_zwave_press_button(home, id) == 1; };
            if (onOrOff) return [=] { return velqon_zwave_release_button(home, id) == 1; };
            return nullptr;
        default:
            return nullptr;
    }
}
}  // namespace

bool Pelwave::stackStarted() const {
    std::lock_guard<std::mutex> guard(m_startLock);
    return m_watching;
}

bool Pelwave::startControllerCommand(int command, const std::function<int(uint32_t homeId)>& call) {
    if (!stackStarted() || runningControllerCommand() != 0) return false;
    // Recorded before the library is asked: its first notification may come before the call returns.
    beginControllerCommand(command);
    if (call(m_homeId) == 1) return true;
    beginControllerCommand(0);
    return false;
}

bool Pelwave::addNode() {
    return startControllerCommand(kAddDevice, [](uint32_t home) { return velqon_zwave_add_node(home, 1); });
}

bool Pelwave::removeNode() {
    return startControllerCommand(kRemoveDevice, [](uint32_t home) { return velqon_zwave_remove_node(home); });
}

bool Pelwave::cancelControllerCommand() {
    if (!stackStarted()) return false;
    if (runningControllerCommand() == 0) return true;
    if (velqon_zwave_cancel_controller_command(m_homeId) == 1) return true;
    // The library has no command to cancel: the record is stale and would refuse every
    // command from now on.
    beginControllerCommand(0);
    return false;
}

bool Pelwave::hasNodeFailed(const std::string& nodeId) {
    std::optional<uint8_t> node = commandNode(nodeId);
    return node && startControllerCommand(kHasNodeFailed, [&](uint32_t home) {
               return velqon_zwave_has_node_failed(home, *node);
           });
}

bool Pelwave::removeFailedNode(const std::string& nodeId) {
    std::optional<uint8_t> node = commandNode(nodeId);
    return node && startControllerCommand(kRemoveFailedNode, [&](uint32_t home) {
               return velqon_zwave_remove_failed_node(home, *node);
           });
}

bool Pelwave::requestNetworkUpdate() {
    if (!stackStarted() || runningControllerCommand() != 0) return false;
    beginControllerCommand(kRequestNetworkUpdate);
    const uint32_t home = m_homeId;
    int accepted = 0;
    for (const NodeInfo& node : nodes()) accepted += velqon_zwave_request_network_update(home, node.m_nodeId);
    // Nothing started: no notification would end the record.
    if (accepted == 0) beginControllerCommand(0);
    return true;
}

bool Pelwave::setConfigParam(const std::string& nodeId, const std::string& param, const std::string& value,
                             const std::string& size) {
    std::fprintf(stderr, "setConfigParam nodeId:%s param:%s value:%s size:%s\n", nodeId.c_str(), param.c_str(),
                 value.c_str(), size.c_str());
    std::optional<uint8_t> node = commandNode(nodeId);
    std::optional<uint8_t> number = ZWaveNumber::byte(param);
    std::optional<ZWaveNumber::ConfigValue> config = ZWaveNumber::configValue(value, size);
    if (!node || !number || !config || !stackStarted()) return false;
    return velqon_zwave_set_config_param(m_homeId, *node, *number, config->value, config->size) == 1;
}

bool Pelwave::requestAllConfigParams(const std::string& nodeId) {
    std::optional<uint8_t> node = commandNode(nodeId);
    if (!node || !stackStarted()) return false;
    velqon_zwave_request_all_config_params(m_homeId, *node);
    return true;
}

void Pelwave::removeOtherNode() {
    std::lock_guard<std::mutex> guard(m_notificationLock);
    if (!m_nodes.empty()) m_nodes.erase(std::next(m_nodes.begin()), m_nodes.end());
}

bool Pelwave::reset() {
    if (!stackStarted()) return false;
    setFlags(false, false);
    uint32_t home = 0;
    {
        // A coalesced write still due would bring the old network's cache file back: no write
        // runs meanwhile, and none is made (a write needs a home id) until the reset stick
        // reports its new network ready.
        std::lock_guard<std::mutex> cache(m_cacheLock);
        home = m_homeId.exchange(0);
        emptyUserFolder();
    }
    velqon_zwave_reset_controller(home);
    // The library restarts its driver inside the reset, and the old driver saves the old
    // network's cache and scenes on its way out: those go too.
    std::lock_guard<std::mutex> cache(m_cacheLock);
    emptyUserFolder();
    return true;
}

void Pelwave::emptyUserFolder() {
    // File by file; its folders stay.
    const std::string userPath = m_strWritableFolder + "zwave_config/";
    for (const FolderFileItem& file : listDir(userPath, 0, true).listFiles) removeFile(file.strFullPath);
}

bool Pelwave::getChangeVerified(const std::string& nodeId, const std::string& instance, const std::string& classId,
                                const std::string& index) {
    std::vector<ValueKey> values = matchingValues(*this, nodeId, instance, classId, index);
    return !values.empty() && velqon_zwave_get_change_verified(values.front().homeId, values.front().id) == 1;
}

void Pelwave::setChangeVerified(const std::string& nodeId, const std::string& instance, const std::string& classId,
                                const std::string& index) {
    std::vector<ValueKey> values = matchingValues(*this, nodeId, instance, classId, index);
    if (values.empty()) {
        log("Pelwave::setChangeVerified: no value of node %s at instance %s, class %s, index %s", nodeId.c_str(),
            instance.c_str(), classId.c_str(), index.c_str());
    }
    for (const ValueKey& value : values) velqon_zwave_set_change_verified(value.homeId, value.id, 1);
}

bool Pelwave::setValue(const std::string& nodeId, const std::string& instance, const std::string& classId,
                       const std::string& index, const std::string& value) {
    // A door lock's user codes (class 99) are secrets: the trace shows that one was set, not which.
    const bool secret = ZWaveNumber::byte(classId) == std::optional<uint8_t>(99);
    std::fprintf(stderr, "setValue nodeId:%s instance:%s classId:%s index:%s value:%s\n", nodeId.c_str(),
                 instance.c_str(), classId.c_str(), index.c_str(), secret ? "(hidden)" : value.c_str());
    std::vector<std::function<bool()>> setters;
    for (const ValueKey& key : matchingValues(*this, nodeId, instance, classId, index)) {
        std::function<bool()> setter = setterFor(key, value);
        // A text that fits one matching value but not another sets none of them.
        if (!setter) return false;
        setters.push_back(std::move(setter));
    }
    // The library refuses a set it sends nothing for (a read-only value): that is a failure.
    // Its yes tells nothing of the node's answer: the value-changed event does.
    bool taken = !setters.empty();
    for (const std::function<bool()>& set : setters) taken = set() && taken;
    return taken;
}

bool Pelwave::refreshValue(const std::string& nodeId, const std::string& instance, const std::string& classId,
                           const std::string& index) {
    std::vector<ValueKey> values = matchingValues(*this, nodeId, instance, classId, index);
    for (const ValueKey& value : values) velqon_zwave_refresh_value(value.homeId, value.id);
    return !values.empty();
}

bool Pelwave::refreshNodeValue(const std::string& nodeId) {
    std::optional<uint8_t> node = ZWaveNumber::byte(nodeId);
    std::optional<NodeInfo> record = node ? getNodeInfoFromNodeId(*node) : std::nullopt;
    if (!record || record->m_values.empty()) return false;
    for (const ValueKey& value : record->m_values) velqon_zwave_refresh_value(value.homeId, value.id);
    return true;
}

bool Pelwave::refreshAllValue() {
    if (!stackStarted()) return false;
    for (const NodeInfo& node : nodes()) {
        for (const ValueKey& value : node.m_values) velqon_zwave_refresh_value(value.homeId, value.id);
    }
    return true;
}

}  // namespace Pel
