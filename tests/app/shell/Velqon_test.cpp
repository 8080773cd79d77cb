/*
 * Drives the application object through its public calls and compares what it leaves behind: the
 * ordered steps of a start, the hub record, the camera list, the events given to a listener and
 * the requests sent to the core. Input arrives as JSON text with a type and a payload through
 * on_service_message, and the fixture's recorded state shows the result. Start-up, the Z-Wave port
 * and its watcher come first, then the messages, including malformed ones. The last two parts swap
 * the recorders for real pieces: a service centre answering the start-up requests, and the default
 * ports loading model files from disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/base/Global.h"
#include "app/base/Hub.h"
#include "app/camera/CameraList.h"
#include "app/shell/ServiceCenter.h"
#include "app/shell/Velqon.h"
#include "app/detection/BuiltinModels.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "tests/support/ScratchDir.h"
#include "tests/app/shell/ServiceCenterFixture.h"
#include "tests/app/shell/VelqonFixture.h"

namespace {

// The whole list is compared, so a missing, extra or swapped step fails. The root "/data/rec"
// becomes "/data/rec/hub-files/", and that folder has to be made before the core is started on it.
TEST_F(VelqonTest, StartRunsItsStepsInOrder) {
    velqon().start("/data/rec", "127.0.0.1:8099", "/dev/ttyACM0");
    EXPECT_EQ(steps, (std::vector<std::string>{"makeDir /data/rec/hub-files/", "startCore /data/rec/hub-files/",
                                               "loadModels", "sleep 500", "isLoggedIn", "delegate", "cameraEngine",
                                               "startupThread", "openZWavePort /dev/ttyACM0", "startZwave"}));
    EXPECT_EQ(velqon().getFilesPath(), String("/data/rec/hub-files/"));
    EXPECT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_NOT_LINKED);
}

// The login answer flips to false after start, yet the status stays linked: it was taken during
// start and kept. A status that asked again on each call would fail the last line.
TEST_F(VelqonTest, StartTakesTheLinkedStateOnce) {
    loggedIn = true;
    EXPECT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_UNKNOWN) << "before start";
    velqon().start("/r", "127.0.0.1:8099", "");
    loggedIn = false;
    EXPECT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_LINKED);
}

// Start takes the reset counter, 3 here, as its baseline. A later value of 4 differs from it, and
// that difference unlinks the hub.
TEST_F(VelqonTest, AnAccountResetInTheCoreUnlinksTheHub) {
    accountResets = 3;  // resets before this start do not count
    loggedIn = true;
    velqon().start("/r", "127.0.0.1:8099", "");
    MYJson::Value info(MYJson::objectValue);
    info["account_id"] = 12;
    info["hub_id"] = 40;
    velqon().on_service_message(message("LOGIN_INFO", info));
    EXPECT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_LINKED);
    accountResets = 4;
    // This call does the work: it notices the counter and clears the hub record, so the checks on
    // the record have to come after it.
    EXPECT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_NOT_LINKED);
    EXPECT_FALSE(hub.isLinked);
    EXPECT_EQ(hub.accountId, 0);
    // The counter is still 4 and loggedIn is still true, so a second call must neither undo the
    // unlinking nor fall back on the login answer.
    EXPECT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_NOT_LINKED) << "and stays so";
}

struct ZwaveCase {
    const char* name;
    const char* port;
    // What the attempt to open reports: 1 for opened, 0 for failed. It is 1 for the two rows
    // without a usable port, so their empty step lists come from the port name and not from a
    // failed open.
    int opens;
    std::vector<std::string> zwaveSteps;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would show the raw bytes of the case.
void PrintTo(const ZwaveCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because VelqonTest is also the fixture of the
// plain TEST_F cases.
class ZwaveStart : public VelqonTest, public ::testing::WithParamInterface<ZwaveCase> {};

TEST_P(ZwaveStart, OpensOnlyANamedPortAndStartsOnlyWhenItOpened) {
    zwaveOpens = GetParam().opens;
    velqon().start("/r", "127.0.0.1:8099", GetParam().port);
    std::vector<std::string> zwave;
    // Keeps the steps holding a capital Z, which both "openZWavePort ..." and "startZwave" do.
    // Other steps of a start on "/r" have none; a new step or root path with that letter would
    // slip into the comparison.
    for (const std::string& s : steps)
        if (s.find("Z") != std::string::npos) zwave.push_back(s);
    EXPECT_EQ(zwave, GetParam().zwaveSteps);
}

// The lambda turns the row's name into the test's name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ZwaveStart,
    ::testing::Values(ZwaveCase{"Empty", "", 1, {}}, ZwaveCase{"NullText", "null", 1, {}},
                      ZwaveCase{"Opens", "/dev/ttyUSB0", 1, {"openZWavePort /dev/ttyUSB0", "startZwave"}},
                      ZwaveCase{"DoesNotOpen", "/dev/ttyUSB0", 0, {"openZWavePort /dev/ttyUSB0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The port's watcher, one pass after each 5 s wait: nothing while the port is open; a port
// not open (failed at start, the stick pulled) opened again, and the library started on it.
struct WatchCase {
    const char* name;
    // The state the port is in when the pass begins, set after start has already run.
    bool portOpen;
    int opens;
    // Steps of the watcher's pass alone, as those of start are cleared first.
    std::vector<std::string> steps;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class ZwaveWatch : public VelqonTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(ZwaveWatch, OpensAPortThatIsNotOpenAndStartsTheLibraryOnceItOpens) {
    // Start itself fails to open the port, and the watcher must exist all the same: it is what
    // brings the port up later.
    zwaveOpens = 0;
    velqon().start("/r", "127.0.0.1:8099", "/dev/ttyUSB0");
    ASSERT_EQ(threads.size(), 1u) << "the watcher";
    // Start has already recorded an "openZWavePort" of its own; left in, it would look like an
    // attempt by the watcher.
    steps.clear();
    zwavePortOpen = GetParam().portOpen;
    zwaveOpens = GetParam().opens;
    // The pass is called directly on the test's thread, so its steps are complete when the call
    // returns.
    velqon().watchZWavePort("/dev/ttyUSB0");
    EXPECT_EQ(steps, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZwaveWatch,
    ::testing::Values(WatchCase{"PortOpen", true, 1, {}},
                      WatchCase{"PortGoneAndBack", false, 1, {"openZWavePort /dev/ttyUSB0", "startZwave"}},
                      WatchCase{"PortStillGone", false, 0, {"openZWavePort /dev/ttyUSB0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The wait between its passes: the setting "zwavePortRetryMs" shortens it, never to a busy
// loop and never past the 5 s.
TEST_F(VelqonTest, TheWatchersWaitIsTheSettingWithinItsBounds) {
    // A setting below 100 falls back to the full 5000 and is not raised to the lower bound: 99
    // gives 5000, while 100 is taken as it is. At the other end 60000 is cut to 5000.
    for (const auto& [setting, ms] : std::vector<std::pair<int, int>>{
             {0, 5000}, {-3, 5000}, {99, 5000}, {100, 100}, {700, 700}, {60000, 5000}})
        EXPECT_EQ(Velqon::zwaveRetryMs(setting), ms) << setting;
}

// The text "null" counts as no port name, so not even the watcher is started, unlike a named port
// that fails to open.
TEST_F(VelqonTest, NoWatcherWithoutAZWavePort) {
    velqon().start("/r", "127.0.0.1:8099", "null");
    EXPECT_TRUE(threads.empty());
}

TEST_F(VelqonTest, StartRegistersWithTheRegistryAndAnnouncesTheCamerasAlreadyListed) {
    Camera camera;
    camera.id = 5;
    camera.ip_address = "192.168.1.5";
    ASSERT_TRUE(cameras.addCamera(camera));
    velqon().start("/r", "127.0.0.1:8099", "");
    // Drops whatever was announced during start, so that what follows belongs to camera 6. A
    // listener registered twice would then give {6, 6}.
    listener.added.clear();
    Camera later;
    later.id = 6;
    later.ip_address = "192.168.1.6";
    ASSERT_TRUE(cameras.addCamera(later));
    EXPECT_EQ(listener.added, std::vector<int>{6}) << "registered once";
}

// The second READY must send nothing, or the list would hold four requests. The messages end in a
// newline and carry no payload, and both have to be accepted.
TEST_F(VelqonTest, TwoReadyMessagesSendTheTwoRequestsOnce) {
    velqon().on_service_message("{\"type\":\"READY\"}\n");
    velqon().on_service_message("{\"type\":\"READY\"}\n");
    EXPECT_EQ(toCore, (std::vector<std::string>{"GET_CAMERA_LIST", "GET_LOGIN_INFO"}));
    EXPECT_TRUE(Global::isServiceReady);
}

// A record with account 0 is ignored as a whole: not even its name reaches the hub. Start is not
// called here, so the linked status at the end comes from the record and not from a login answer.
TEST_F(VelqonTest, LoginInfoFillsTheHubRecordUnlessItsAccountIsZero) {
    MYJson::Value info(MYJson::objectValue);
    info["account_id"] = 0;
    info["hub_name"] = "Ignored";
    velqon().on_service_message(message("LOGIN_INFO", info));
    EXPECT_FALSE(hub.isLinked);
    EXPECT_EQ(hub.name, String(""));
    info["account_id"] = 12;
    info["hub_id"] = 40;
    velqon().on_service_message(message("LOGIN_INFO", info));
    EXPECT_EQ(hub.accountId, 12);
    EXPECT_EQ(hub.hubId.load(), 40);
    EXPECT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_LINKED) << "a record with an account raises it";
}

// Camera 21 is matched by its id although its address differs, and takes the new name and address
// in its old place. The bare 7 is skipped without spoiling the entries before it.
TEST_F(VelqonTest, CameraListUpdatesAListedIdAndAddsANewCamera) {
    Camera known;
    known.id = 21;
    known.ip_address = "192.168.1.21";
    ASSERT_TRUE(cameras.addCamera(known));
    MYJson::Value list(MYJson::arrayValue);
    list.append(cloudCamera(21, "192.168.1.121", "Renamed"));
    list.append(cloudCamera(22, "192.168.1.22", "New"));
    list.append(7);  // no camera record
    velqon().on_service_message(message("CAMERA_LIST", list));
    const auto now = listed();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0]->id, 21);
    EXPECT_EQ(now[0]->name, String("Renamed"));
    EXPECT_EQ(now[0]->ip_address, String("192.168.1.121"));
    EXPECT_EQ(now[1]->id, 22);
}

// Two channels of one recorder: one address, one MAC address, two account ids, two cameras.
TEST_F(VelqonTest, CameraListKeepsTwoAccountCamerasOnOneAddressApart) {
    MYJson::Value list(MYJson::arrayValue);
    for (int id : {31, 32}) {
        MYJson::Value camera = cloudCamera(id, "127.0.0.1", id == 31 ? "Channel 1" : "Channel 2");
        camera["mac_address"] = "4419B60A1B2C";
        list.append(camera);
    }
    velqon().on_service_message(message("CAMERA_LIST", list));
    // The repeat shows that each entry finds its own camera again by id. Matching by address or
    // MAC address would let channel 2 overwrite channel 1, and matching nothing would leave four
    // cameras.
    velqon().on_service_message(message("CAMERA_LIST", list));
    const auto now = listed();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0]->id, 31);
    EXPECT_EQ(now[0]->name, String("Channel 1"));
    EXPECT_EQ(now[1]->id, 32);
    EXPECT_EQ(now[1]->name, String("Channel 2"));
}

// An empty list is no order to delete; in these tests a camera leaves through the "camera remove"
// broadcast.
TEST_F(VelqonTest, CameraListWithoutACameraKeepsItListed) {
    Camera known;
    known.id = 21;
    known.ip_address = "192.168.1.21";
    ASSERT_TRUE(cameras.addCamera(known));
    velqon().on_service_message(message("CAMERA_LIST", MYJson::Value(MYJson::arrayValue)));
    EXPECT_EQ(listed().size(), 1u);
}

// The listed camera is given nothing but an address, so the address is what ties the report to it.
TEST_F(VelqonTest, OnvifDiscoveryForAListedAddressUpdatesIt) {
    Camera known;
    known.ip_address = "192.168.1.50";
    ASSERT_TRUE(cameras.addCamera(known));
    MYJson::Value report(MYJson::objectValue);
    report["urn"] = "urn:uuid:cam-50";
    report["brand"] = "Acme";
    report["model"] = "C2";
    report["ip"] = "192.168.1.50";
    report["port"] = 8000;
    velqon().on_service_message(message("ONVIF_DISCOVERY", report));
    ASSERT_EQ(listed().size(), 1u);

    // The same report with a new urn and address, while brand, model and port stay, must count as
    // another camera.
    report["urn"] = "urn:uuid:cam-51";
    report["ip"] = "192.168.1.51";
    velqon().on_service_message(message("ONVIF_DISCOVERY", report));
    EXPECT_EQ(listed().size(), 2u) << "an unknown address is added";
}

// The first report adds the camera; the second has the same MAC address and a new IP address, so
// the entry moves from .60 to .61 and no second one appears.
TEST_F(VelqonTest, BrandDiscoveryForAListedMacUpdatesIt) {
    MYJson::Value report(MYJson::objectValue);
    report["brand"] = "velqon";
    report["mac"] = "aa:bb:cc:00:11:22";
    report["ip"] = "192.168.1.60";
    report["port"] = 80;
    velqon().on_service_message(message("ONVIF_BRAND_DISCOVERY", report));
    report["ip"] = "192.168.1.61";
    velqon().on_service_message(message("ONVIF_BRAND_DISCOVERY", report));
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(listed()[0]->ip_address, String("192.168.1.61"));
}

TEST_F(VelqonTest, HubAddTakesTheHubOnceAndRaisesTheStatus) {
    velqon().start("/r", "127.0.0.1:8099", "");
    ASSERT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_NOT_LINKED);
    velqon().on_service_message(broadcast("hub add", hubInfo(300, "Home")));
    EXPECT_EQ(hub.hubId.load(), 300);
    EXPECT_EQ(hub.hubType, 5);
    EXPECT_EQ(hub.accountId, 88);
    EXPECT_EQ(hub.name, String("Home"));
    EXPECT_EQ(hub.uuid, String("H05-sn"));
    EXPECT_TRUE(hub.isLinked);
    EXPECT_TRUE(Global::hasAccount);
    EXPECT_EQ(velqon().getHubStatus(), Velqon::HUB_STATUS_LINKED);

    // The hub's id is already 300, so the record for 301 is dropped whole, its name included.
    velqon().on_service_message(broadcast("hub add", hubInfo(301, "Other")));
    EXPECT_EQ(hub.hubId.load(), 300) << "a hub add with an id already set changes nothing";
    EXPECT_EQ(hub.name, String("Home"));
}

// What an edit does depends on the id held: with none it takes the hub, with another id (999
// against 300) it is ignored, and with the same id it changes the name and leaves account 88 in
// place.
TEST_F(VelqonTest, HubEditRenamesOnlyThisHub) {
    velqon().on_service_message(broadcast("hub edit", hubInfo(300, "Home")));
    EXPECT_EQ(hub.hubId.load(), 300) << "a first hub edit takes the hub like a hub add";
    velqon().on_service_message(broadcast("hub edit", hubInfo(999, "Other hub")));
    EXPECT_EQ(hub.name, String("Home"));
    velqon().on_service_message(broadcast("hub edit", hubInfo(300, "Cellar")));
    EXPECT_EQ(hub.name, String("Cellar"));
    EXPECT_EQ(hub.accountId, 88);
}

TEST_F(VelqonTest, CameraBroadcastsGoToTheRegistryUnderTheirTypes) {
    velqon().on_service_message(broadcast("camera add", cloudCamera(70, "192.168.1.70")));
    // The remove record has an empty address, so the camera must be found by something other than
    // its address.
    velqon().on_service_message(broadcast("camera remove", cloudCamera(70, "")));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"CAMERA_ADD", "CAMERA_REMOVE"}));
    EXPECT_TRUE(listed().empty());
}

TEST_F(VelqonTest, OnvifEventsAndLinkResultsReachTheListenersUnderTheirOwnType) {
    MYJson::Value event(MYJson::objectValue);
    event["id"] = 4;
    event["http_code"] = 500;
    // The four types go out in the order in which the listener must receive them, and the payload
    // has to arrive intact: the first one still holds http_code 500.
    for (const char* type : {"ONVIF_CAMERA_EVENT_FAILED", "ONVIF_CAMERA_EVENT", "ONVIF_CAMERA_STREAMS", "LINK_ACCOUNT"})
        velqon().on_service_message(message(type, event));
    EXPECT_EQ(listener.events, (std::vector<std::string>{"ONVIF_CAMERA_EVENT_FAILED", "ONVIF_CAMERA_EVENT",
                                                          "ONVIF_CAMERA_STREAMS", "LINK_ACCOUNT"}));
    EXPECT_EQ(jsonFromString(listener.payloads[0])["http_code"].asInt(), 500);
}

TEST_F(VelqonTest, HostileMessagesChangeNothingAndThrowNothing) {
    // A payload is itself a JSON text inside a string, hence the double escaping. The CAMERA_LIST
    // whose payload is a bare array is therefore refused, although the same array as text would
    // list a camera.
    const std::vector<std::string> texts = {
        "", "not json", "[\"READY\"]", "{\"payload\":\"{}\"}", "{\"type\":7,\"payload\":\"[]\"}",
        // payloads that are not a JSON text, or not of the kind the type carries
        "{\"type\":\"CAMERA_LIST\",\"payload\":[{\"id\":5,\"ip_address\":\"10.0.0.5\"}]}",
        "{\"type\":\"CAMERA_LIST\",\"payload\":\"{\\\"id\\\":5}\"}",
        "{\"type\":\"CAMERA_LIST\",\"payload\":\"[1,\\\"x\\\",null,[2]]\"}",
        "{\"type\":\"ONVIF_DISCOVERY\",\"payload\":{\"ip\":\"10.0.0.9\"}}",
        "{\"type\":\"ONVIF_DISCOVERY\",\"payload\":\"not json\"}",
        "{\"type\":\"ONVIF_BRAND_DISCOVERY\",\"payload\":\"[]\"}",
        "{\"type\":\"LOGIN_INFO\",\"payload\":{\"account_id\":9}}",
        "{\"type\":\"LOGIN_INFO\",\"payload\":\"{\\\"account_id\\\":\\\"nine\\\"}\"}",
        "{\"type\":\"EVENT_BROADCAST\",\"payload\":\"{\\\"type\\\":\\\"hub add\\\",\\\"info\\\":[1]}\"}",
        "{\"type\":\"EVENT_BROADCAST\",\"payload\":\"{\\\"type\\\":\\\"camera add\\\",\\\"info\\\":\\\"x\\\"}\"}",
        "{\"type\":\"EVENT_BROADCAST\",\"payload\":\"{\\\"type\\\":[],\\\"info\\\":{\\\"id\\\":3}}\"}",
        "{\"type\":\"EVENT_BROADCAST\",\"payload\":\"{\\\"type\\\":\\\"hub add\\\",\\\"info\\\":{\\\"id\\\":\\\"x\\\"}}\"}",
        "{\"type\":\"ONVIF_CAMERA_EVENT\",\"payload\":7}",
        "{\"type\":\"ONVIF_CAMERA_STREAMS\",\"payload\":null}",
        "{\"type\":\"READY\",\"payload\":5}",
        "{\"type\":\"SECURITY_STATUS_BROADCAST\",\"payload\":\"{\\\"armed\\\":1}\"}"};
    // One object takes all the texts in turn, so damage done by any of them shows in the checks
    // below. The streamed text tells which message threw.
    for (const std::string& text : texts) EXPECT_NO_THROW(velqon().on_service_message(text)) << text;
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(hub.hubId.load(), 0);
    EXPECT_EQ(hub.accountId, 0);
    EXPECT_FALSE(hub.isLinked);
    EXPECT_FALSE(Global::hasAccount);
    // The READY with payload 5 still counts, since that type needs no payload; it accounts for
    // both requests.
    EXPECT_EQ(toCore, (std::vector<std::string>{"GET_CAMERA_LIST", "GET_LOGIN_INFO"})) << "the one READY";
}

// ---- Application and core together ----

class StartUpExchange : public ServiceCenterTest {
protected:
    void SetUp() override {
        ServiceCenterTest::SetUp();
        // The flag is global and a READY handled in another test can leave it true. The exchange
        // clears it and keeps the old value in one step for TearDown.
        m_savedReady = Global::isServiceReady.exchange(false);
    }
    void TearDown() override {
        Global::isServiceReady = m_savedReady;
        ServiceCenterTest::TearDown();
    }
    bool m_savedReady = false;
};

// Nothing here waits, so the exchange must run nested inside ready(): the listener hands READY to
// the application, whose requests go straight back into the centre, which answers through the same
// listener.
TEST_F(StartUpExchange, ReadyCameraListAndLoginInfoReachTheApplicationBeforeReadyReturns) {
    Hub hub;
    CameraList cameras(hub);
    // Only the ports needed for handling messages are filled in, as start is not called. The
    // object gets pointers to the hub and the camera list, which are declared before it and so
    // outlive it.
    Velqon::Ports ports;
    ports.sendToCore = [this](const String& m) { center.onMessage(m.str()); };
    ports.cameras = &cameras;
    ports.hub = &hub;
    Velqon velqon(ports);
    center.setMessageListener([&](const std::string& m) {
        // Recorded before it is handed on, because handling READY brings in the other two
        // messages. Recorded afterwards, READY would come last in the list.
        received.push_back(m);
        velqon.on_service_message(m);
    });
    center.ready();
    EXPECT_EQ(receivedTypes(), (std::vector<std::string>{"READY", "CAMERA_LIST", "LOGIN_INFO"}));
}

}  // namespace

namespace {

// The hub's own ports load the detectors' model files from the folder and names the settings
// store holds (the store the core has loaded from its writable folder).
TEST(VelqonModels, HubPortsReadTheFilesTheSettingsName) {
    if (BuiltinModels::embedded()) GTEST_SKIP() << "this build carries its models";
    ScratchDir dir;
    // The path pointer set below refers to this string's own buffer, so the string must stay
    // unchanged and alive until the saved pointer is put back.
    std::string writable = dir.path().string() + "/";
    char* const savedWritable = SYSTEM_WRITABLE_PATH;
    // Drops the store that exists now, so that the getInstance below makes a new one under the
    // scratch folder.
    UserDefault::destroy();
    SYSTEM_WRITABLE_PATH = writable.data();
    // The length is given because the text holds zero bytes; without it the string would end after
    // its first byte. It is 4 leading bytes, 4 for "TFL3" and 5 for the word, 13 in all.
    const std::string image = std::string("\x1c\0\0\0TFL3image", 13), sound = std::string("\x1c\0\0\0TFL3sound", 13);
    std::filesystem::create_directory(dir.path() / "models");
    dir.write("models/person.tflite", image);
    dir.write("models/person.txt", "person\ncar\n");
    dir.write("models/noise.tflite", sound);
    dir.write("models/noise.txt", "Speech\n");
    UserDefault* store = UserDefault::getInstance();
    // Folder and file names are stored apart and the folder has no trailing slash, so the loader
    // has to join them.
    store->setStringForKey(ModelFiles::kFolderKey, (dir.path() / "models").string());
    store->setStringForKey(ModelFiles::kImageModelKey, "person.tflite");
    store->setStringForKey(ModelFiles::kImageLabelKey, "person.txt");
    store->setStringForKey(ModelFiles::kAudioModelKey, "noise.tflite");
    store->setStringForKey(ModelFiles::kAudioLabelKey, "noise.txt");

    // Takes the default port and not a recording one, so the files are really read into the four
    // globals compared below.
    Velqon::defaultPorts().loadModels();
    EXPECT_EQ(image_model, image);
    EXPECT_EQ(image_label, "person\ncar\n");
    EXPECT_EQ(audio_model, sound);
    EXPECT_EQ(audio_label, "Speech\n");

    // The model texts are globals, so empty values are assigned to keep this test's bytes from
    // reaching a later one.
    BuiltinModels::assign({}, {}, {}, {});
    // The store goes before the old path returns, so a later getInstance does not meet the one
    // filled with scratch settings.
    UserDefault::destroy();
    SYSTEM_WRITABLE_PATH = savedWritable;
}

}  // namespace
