// The CGI pages through the command server, with curl and raw sockets on 127.0.0.1 against the
// in-process starter and a scripted board.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/Task.h"
#include "core/foundation/NetWorkData.h"
#include "core/stream/CameraController.h"
#include "core/firmware/camera/BoardControl.h"
#include "tests/support/ScriptedCameraTools.h"
#include "tests/support/ScriptedDeviceShell.h"
#include "tests/support/SimulatedBoard.h"
#include "tests/support/Eventually.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/core/firmware/camera/server/CommandServerFixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The exit status stays -1 when curl could not be started or was ended by a signal, so it cannot
// be mistaken for one of curl's own codes.
struct Fetched {
    int exit = -1;
    std::string body;  // decoded
};

// curl's exit status and decoded body; `extra` goes before the URL (fixed texts only).
Fetched fetch(const std::string& url, const std::string& extra = "") {
    // The single quotes keep the shell from treating the & in a query as a command separator.
    // `extra` is unquoted so that "-u admin:wrong" splits into two arguments.
    const std::string command = "curl -s --max-time 5 " + extra + " '" + url + "'";
    Fetched out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.body.append(chunk, got);
    const int status = pclose(pipe);
    out.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

class CgiServer : public ::testing::Test {
protected:
    // Runs once for each test suite, derived fixtures included, so the tests of one suite share a
    // server and TearDownTestSuite deletes it before the next suite starts its own.
    static void SetUpTestSuite() {
        starter = startQuickCommandServer();
    }
    static void TearDownTestSuite() { delete starter; }
    // The server outlives the single test and these flags live in process-wide singletons, so they
    // are reset both before and after each test; otherwise test mode or a login would leak into
    // the next one.
    void SetUp() override {
        NetWorkData* network = NetWorkData::getInstance();
        network->m_iEnable = 0;
        network->m_bLedBlink = false;
        network->m_bAPDownRequest = false;
        AccountData::getInstance()->setIsLogin(false);
    }
    void TearDown() override {
        NetWorkData::getInstance()->m_iEnable = 0;
        NetWorkData::getInstance()->m_bLedBlink = false;
        NetWorkData::getInstance()->m_bAPDownRequest = false;
        AccountData::getInstance()->setIsLogin(false);
    }
    static std::string url(const std::string& pathAndQuery) {
        // The server binds to any free port, so the real number has to be asked from the running
        // starter.
        return "http://127.0.0.1:" + std::to_string(starter->commandPort()) + pathAndQuery;
    }
    static Fetched get(const std::string& pathAndQuery) { return fetch(url(pathAndQuery)); }
    // Goes through the page instead of writing m_iEnable directly, so the tests start from the
    // state a real client would produce, with the page's side effects included.
    static void testModeOn() { ASSERT_EQ(get("/de-ded/factory_param.cgi?cmd=setteststatus&enable=1").exit, 0); }

    // Created anew for each test, so scripted replies and the list of recorded commands start
    // empty although the server keeps running.
    ScriptedDeviceShell board;
    static FirmwareStarter* starter;
};
FirmwareStarter* CgiServer::starter = nullptr;

const char kTestStatus[] = "/de-ded/factory_param.cgi?cmd=getteststatus";
const char kSerialPage[] = "/de-ded/device.cgi?cmd=getSerial";

TEST_F(CgiServer, TestModeGatesEveryPageButTheFactoryPage) {
    const std::string answer =
        rawAnswer(starter->commandPort(), std::string("GET ") + kTestStatus + " HTTP/1.1\r\n\r\n");
    EXPECT_NE(answer.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << answer;
    // The raw socket shows the chunk framing that curl would strip. The size is hexadecimal: "var
    // enable=0;" and its newline make 14 bytes, hence "e", and the zero-size chunk ends the body.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "e\r\nvar enable=0;\n\r\n0\r\n\r\n");
    // 52 is curl's code for a server that closed the connection without sending anything, so it
    // tells silence apart from an answer with an empty body, which exits with 0.
    EXPECT_EQ(get(kSerialPage).exit, 52) << "silent outside test mode";

    board.script("cat /mnt/mtd/service/DevManager/serial_number", {"ABC\n"});
    Fetched on = get("/de-ded/factory_param.cgi?cmd=setteststatus&enable=1");
    EXPECT_EQ(on.exit, 0);
    EXPECT_EQ(on.body, "Success\n");
    EXPECT_EQ(get(kTestStatus).body, "var enable=1;\n");
    // Two newlines: the scripted file content keeps its own, and the page's line ending follows
    // it.
    EXPECT_EQ(get(kSerialPage).body, "var serial=ABC\n\n");

    EXPECT_EQ(get("/de-ded/factory_param.cgi?cmd=setteststatus&enable=0").body, "Success\n");
    EXPECT_EQ(get(kSerialPage).exit, 52);
    EXPECT_EQ(get(kTestStatus).body, "var enable=0;\n");
}

class CgiSilent : public CgiServer, public ::testing::WithParamInterface<const char*> {};

// Test mode is on first, so the silence comes from the request itself and not from the gate. The
// flag must still be 1 afterwards, which shows that a missing or out-of-range `enable` is not read
// as 0.
TEST_P(CgiSilent, AnswersNothingAndChangesNothing) {
    testModeOn();
    const Fetched got = get(GetParam());
    EXPECT_EQ(got.exit, 52) << "an empty reply";
    EXPECT_EQ(NetWorkData::getInstance()->m_iEnable.load(), 1);
}

// The rows cover a command and a page name in the wrong case, a slash after the page name, a
// missing value, a value other than 0 or 1, and an unknown infrared word. Matching is therefore
// exact.
INSTANTIATE_TEST_SUITE_P(Cgi, CgiSilent,
                         ::testing::Values("/de-ded/device.cgi?cmd=GETSERIAL", "/de-ded/Device.cgi?cmd=getSerial",
                                           "/de-ded/device.cgi/?cmd=getSerial",
                                           "/de-ded/factory_param.cgi?cmd=setteststatus",
                                           "/de-ded/factory_param.cgi?cmd=setteststatus&enable=2",
                                           "/de-ded/irctrl.cgi?infraredstatus=on"));

TEST_F(CgiServer, PanTiltAnswersWithOrWithoutAct) {
    testModeOn();
    EXPECT_EQ(get("/de-ded/ptz.cgi").body, "Success\n");
    const std::string home = rawAnswer(starter->commandPort(), "GET /de-ded/ptz.cgi?act=home HTTP/1.1\r\n\r\n");
    // One chunk of 8 bytes, "Success" and its newline, then the end. A second answer written by
    // the home branch would show up here as another chunk.
    EXPECT_EQ(home.substr(home.find("\r\n\r\n") + 4), "8\r\nSuccess\n\r\n0\r\n\r\n") << "one answer only";
}

TEST_F(CgiServer, TestModeOnRestartsThePipelineAndRunsNoShellCommand) {
    testModeOn();
    EXPECT_TRUE(CameraController::getInstance()->isRunning());
    EXPECT_TRUE(board.commands().empty()) << "the telnet switch is logged, not run";
}

TEST_F(CgiServer, StatusCommandsReachOnlyTheBoardShell) {
    testModeOn();
    // The counter is process-wide and other tests may have raised it, so the test compares against
    // its value beforehand instead of against a fixed number.
    const uint64_t resets = AccountData::resetCount();
    EXPECT_EQ(get("/de-ded/device.cgi?cmd=sysreboot").body, "Success\n");
    EXPECT_EQ(get("/de-ded/device.cgi?cmd=sysreset").body, "Success\n");
    EXPECT_EQ(AccountData::resetCount(), resets + 1);
    // The whole list is compared, so the reset must run its script without adding a reboot of its
    // own. The acknowledgement pages are requested after this check and are judged by their
    // answers alone.
    EXPECT_EQ(board.commands(), (std::vector<std::string>{"reboot", "/mnt/mtd/DevManager/factory_default.sh"}));
    for (const char* ack : {"IR_CUT_ON", "IR_CUT_OFF", "PIR_Alarm_ON", "PIR_Alarm_OFF"})
        EXPECT_EQ(get(std::string("/de-ded/device.cgi?cmd=") + ack).body, "Success\n") << ack;
}

TEST_F(CgiServer, SetSerialBlinksAndOpenApTakesTheAccessPointDownAfterItsAnswer) {
    testModeOn();
    EXPECT_EQ(get("/de-ded/device.cgi?cmd=setSerial").body, "Success\n");
    EXPECT_TRUE(NetWorkData::getInstance()->m_bLedBlink);
    const Fetched ap = get("/de-ded/device.cgi?cmd=openAP");
    EXPECT_EQ(ap.exit, 0);
    EXPECT_EQ(ap.body, "Failed\n") << "an unscripted board lists no ra0";
    // Set just after the answer is written, which curl may see first.
    EXPECT_TRUE(eventually([] { return NetWorkData::getInstance()->m_bAPDownRequest.load(); }, 2.0));
}

TEST_F(CgiServer, EmptyAnswersCloseTheirChunkedBody) {
    // The newer ifconfig layout (an unscripted board gives empty output): no device information.
    const std::string answer =
        rawAnswer(starter->commandPort(), "GET /de-ded/factory_param.cgi?cmd=getdeviceinfo HTTP/1.1\r\n\r\n");
    // An answer without content still has to send the zero-size chunk. Without it curl would
    // report a cut-off transfer, its code 18, instead of success.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "0\r\n\r\n");
    EXPECT_EQ(get("/de-ded/factory_param.cgi?cmd=getdeviceinfo").exit, 0) << "not 18";
}

TEST_F(CgiServer, LinkedHubServesTestPagesOnlyWithTheCamerasBasicLogin) {
    strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
    // The account is a process-wide singleton and TearDown resets just the login flag, so the
    // earlier camera data is kept here and put back at the end of the test.
    const strTag_Camera_Info kept = camera;
    camera.strUserName = "admin";
    camera.strPassword = "pw-117";
    AccountData::getInstance()->setCameraInfo(camera);
    AccountData::getInstance()->setIsLogin(true);

    const std::string on = "/de-ded/factory_param.cgi?cmd=setteststatus&enable=1";
    EXPECT_EQ(get(on).exit, 52);
    EXPECT_EQ(fetch(url(on), "-u admin:wrong").exit, 52);
    // Neither the request without a login nor the one with a wrong password may have switched test
    // mode on, even though both got the same silence as any refused page.
    EXPECT_EQ(NetWorkData::getInstance()->m_iEnable.load(), 0);
    EXPECT_EQ(get(kTestStatus).body, "var enable=0;\n") << "reading the state stays open";
    EXPECT_EQ(fetch(url(on), "-u admin:pw-117").body, "Success\n");
    EXPECT_EQ(get("/de-ded/device.cgi?cmd=IR_CUT_ON").exit, 52) << "test pages too";
    EXPECT_EQ(fetch(url("/de-ded/device.cgi?cmd=IR_CUT_ON"), "-u admin:pw-117").body, "Success\n");

    AccountData::getInstance()->setCameraInfo(kept);
}

// ---- Wi-Fi mode and scan, storage card, RTSP port and acknowledgements ----

class CgiTools : public CgiServer {
protected:
    // The order matters: the base SetUp clears m_iEnable, so test mode has to be switched on after
    // it.
    void SetUp() override {
        CgiServer::SetUp();
        testModeOn();
    }
    // The page's decoded body; curl must see a complete chunked answer.
    std::string body(const std::string& pathAndQuery) {
        const Fetched f = get(pathAndQuery);
        EXPECT_EQ(f.exit, 0) << pathAndQuery;
        return f.body;
    }
    // Scripts its replies on the base class's board. As a member of the derived class it is built
    // after that board and destroyed before it.
    ScriptedCameraTools tools{board};
};

using Commands = std::vector<std::string>;
// The tests compare these texts with the recorded commands character by character and in order, so
// a changed space or pipe in the firmware's command needs the same change here.
const char kLsmodAp[] = "lsmod | grep \"mt7601Uap\"";
const char kLsmodSta[] = "lsmod | grep \"mt7601Usta\"";
const char kRa0Listed[] = "ifconfig | grep \"ra0\"";
const char kScan[] = "/gm/bin/iwlist ra0 scanning | grep \"ESSID\" | cut -c 28-";
const char kOpenAp[] = "/de-ded/device.cgi?cmd=openAP";
const char kSearch[] = "/de-ded/wifi.cgi?cmd=getsearchwifi";

TEST_F(CgiTools, OpenApWithItsModuleLoadedRunsNoScript) {
    tools.module(ScriptedCameraTools::Module::AccessPoint, true);
    EXPECT_EQ(body(kOpenAp), "Success\n");
    // With the access point module already loaded, the page goes from the module check straight to
    // looking for ra0; no script touches the running interface.
    EXPECT_EQ(board.commands(), (Commands{kLsmodAp, kRa0Listed}));
}

TEST_F(CgiTools, OpenApFromStationRunsTheScriptsAndChecksRa0) {
    tools.module(ScriptedCameraTools::Module::Station, true);
    EXPECT_EQ(body(kOpenAp), "Success\n");
    EXPECT_EQ(board.commands(), (Commands{kLsmodAp, "/mnt/mtd/DevManager/wifi_down.sh",
                                          "/mnt/mtd/DevManager/AP_up.sh", kRa0Listed}));
    EXPECT_EQ(tools.loaded(), ScriptedCameraTools::Module::AccessPoint);
    // No module is loaded and the interface does not come up, so the scripts run but ra0 is not
    // listed. The answer follows that listing, not the fact that the scripts were run.
    tools.module(ScriptedCameraTools::Module::None, false);
    tools.interfaceWorks(false);
    EXPECT_EQ(body(kOpenAp), "Failed\n");
}

TEST_F(CgiTools, SearchInStationModeRunsOnlyTheLastThreeAndPassesTheLinesOn) {
    tools.module(ScriptedCameraTools::Module::Station, true);
    // Names as neighbours set them: quotes, blanks, shell characters, all passed on unchanged.
    tools.networks({"\"Home Net\"", "\"$(reboot);`x`\"", "\"\""});
    // Each scan line gets one newline and no other change. The empty name still yields a line of
    // two quotes, and the text that looks like a shell command appears in the answer but in none
    // of the recorded commands.
    EXPECT_EQ(body(kSearch), "\"Home Net\"\n\"$(reboot);`x`\"\n\"\"\n");
    EXPECT_EQ(board.commands(), (Commands{kLsmodSta, "ifconfig ra0 up", kRa0Listed, kScan}));
}

TEST_F(CgiTools, SearchFromAccessPointModeSwitchesToStationFirstInOrder) {
    tools.module(ScriptedCameraTools::Module::AccessPoint, true);
    tools.networks({"\"cafe\""});
    EXPECT_EQ(body(kSearch), "\"cafe\"\n");
    // The station module brings the interface up as wlan0, so the rename has to come before
    // "ifconfig ra0 up" and the scan, which both address it as ra0. In station mode the three
    // commands after the module check are skipped.
    EXPECT_EQ(board.commands(),
              (Commands{kLsmodSta, "/mnt/mtd/DevManager/AP_down.sh", "/sbin/insmod /lib/modules/mt7601Usta_v2.ko",
                        "ip link set dev wlan0 name ra0", "ifconfig ra0 up", kRa0Listed, kScan}));
    EXPECT_EQ(tools.loaded(), ScriptedCameraTools::Module::Station);
}

TEST_F(CgiTools, SearchAnswersFailedWhenRa0IsNotUp) {
    tools.interfaceWorks(false);
    // A network is scripted on purpose: "Failed" must then come from the missing interface and
    // cannot be confused with a scan that found nothing.
    tools.networks({"\"cafe\""});
    EXPECT_EQ(body(kSearch), "Failed\n");
}

TEST_F(CgiTools, AnEmptyScanIsTheClosingChunkAlone) {
    tools.module(ScriptedCameraTools::Module::Station, true);
    const std::string answer = rawAnswer(starter->commandPort(), std::string("GET ") + kSearch + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "0\r\n\r\n") << "no stray bytes after the end";
    EXPECT_EQ(body(kSearch), "");
}

// One state of the storage card with the exact text the status page must give for it; `name`
// becomes the last part of the test's name.
struct CardRow {
    const char* name;
    ScriptedCameraTools::Card card;
    std::string body;
};

// GoogleTest finds this by argument lookup and prints the row's name in its messages; without it,
// it would fall back to dumping the struct's bytes.
void PrintTo(const CardRow& r, std::ostream* os) { *os << r.name; }

class CgiCard : public CgiTools, public ::testing::WithParamInterface<CardRow> {};

TEST_P(CgiCard, DevStatusDescribesTheCard) {
    tools.card(GetParam().card);
    EXPECT_EQ(body("/de-ded/status.cgi?cmd=getdevstatus"), GetParam().body);
}

// The last row is mounted only when the page looks a second time, yet expects the same mount line
// as the first. A page that gave up after one probe would fail it.
INSTANTIATE_TEST_SUITE_P(Cgi, CgiCard,
                         ::testing::Values(CardRow{"Mounted", ScriptedCameraTools::Card::Mounted, ScriptedCameraTools::kMountLine},
                                           CardRow{"PresentNotMounted", ScriptedCameraTools::Card::Present, "haveSDCard"},
                                           CardRow{"NoDevice", ScriptedCameraTools::Card::Absent, "noneSDCard"},
                                           CardRow{"MountedAtTheSecondProbe",
                                                   ScriptedCameraTools::Card::MountedAtSecondProbe,
                                                   ScriptedCameraTools::kMountLine}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CgiTools, RtspPortAndAcknowledgementsRunNoCommand) {
    EXPECT_EQ(body("/de-ded/net.cgi?cmd=getrtspport"), "var rtspport=554;\n");
    for (const char* ack : {"/de-ded/device.cgi?cmd=openLAN", "/de-ded/device.cgi?cmd=getLANInfo",
                            "/de-ded/device.cgi?cmd=openWIFI", "/de-ded/device.cgi?cmd=getWIFIInfo",
                            "/de-ded/video.cgi?cmd=stop"})
        EXPECT_EQ(body(ack), "Success\n") << ack;
    EXPECT_TRUE(board.commands().empty());
}

// ---- pan-tilt and infrared filter on the simulated board ----

// The board's revision as the firmware starts (1); revision 0 is driven by the direct tests,
// since a worker reading a revision the test thread just wrote would be a race of the test's own.
class CgiPanTilt : public CgiTools {
protected:
    // Adds both step counters, so a move in any direction changes the sum and the caller need not
    // know which counter it belongs to.
    int steps() { return pins.steps(SimulatedBoard::A) + pins.steps(SimulatedBoard::B); }
    SimulatedBoard pins;
};

TEST_F(CgiPanTilt, EachDirectionMovesOneStepAndOtherWordsNothing) {
    for (const char* act : {"up", "down", "left", "right"}) {
        const int before = steps();
        EXPECT_EQ(body(std::string("/de-ded/ptz.cgi?act=") + act), "Success\n");
        EXPECT_GT(steps(), before) << act;
    }
    const int before = steps();
    // Near misses of valid words: wrong case, a valid word with a character added, an unknown word
    // and an empty value. They are still answered with "Success", so only the unchanged step count
    // shows that they were ignored.
    for (const char* act : {"?act=UP", "?act=home2", "?act=stop", "?act="})
        EXPECT_EQ(body(std::string("/de-ded/ptz.cgi") + act), "Success\n") << act;
    EXPECT_EQ(steps(), before);
    EXPECT_TRUE(board.commands().empty()) << "act values reach no command";
}

TEST_F(CgiPanTilt, HomeAnswersWholeThenSweepsBeforeTheClose) {
    // A small cap keeps the sweep short enough for the 3 s that rawAnswer reads and the 5 s wait
    // below. It applies to the whole process, so it is set back at the end.
    setHomingLegCap(25);
    // A raw client reads on to the close, which comes only after the sweep.
    const std::string raw = rawAnswer(starter->commandPort(), "GET /de-ded/ptz.cgi?act=home HTTP/1.1\r\n\r\n");
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "8\r\nSuccess\n\r\n0\r\n\r\n");
    EXPECT_GT(steps(), 0);
    // curl ends at the closing chunk, while the sweep goes on: wait until the motors rest, so
    // no sweep outlives the test's board.
    const Fetched home = get("/de-ded/ptz.cgi?act=home");
    EXPECT_EQ(home.exit, 0);
    EXPECT_EQ(home.body, "Success\n");
    // `last` starts at -1, a count that cannot occur, so the first sample never counts as rest.
    // Samples of 40, 44, 44, 44, 44, 44, 44 give `still` 0, 0, 1, 2, 3, 4, 5: five repeats in a
    // row are needed, and any new step starts the count again.
    int last = -1, still = 0;
    EXPECT_TRUE(eventually([&] {
        const int now = steps();
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 5;  // 100 ms without a step
    }, 5.0));
    // Twice the 100 ms the server pauses before closing, which gives the worker time to finish
    // with the connection before the cap changes and the board is destroyed.
    std::this_thread::sleep_for(200ms);
    setHomingLegCap(kDefaultHomingLegCap);
}

TEST_F(CgiPanTilt, InfraredAutoAndCloseSwitchTheFilter) {
    // The filter line's level (the flag beside it is checked by the direct test, on one thread).
    EXPECT_EQ(body("/de-ded/irctrl.cgi?infraredstatus=close"), "Success\n");
    EXPECT_EQ(pins.output(0, 31), 1);
    EXPECT_EQ(body("/de-ded/irctrl.cgi?infraredstatus=auto"), "Success\n");
    EXPECT_EQ(pins.output(0, 31), 0);
    // Uses get() because body() also demands exit status 0, which a request left without an answer
    // does not give.
    EXPECT_EQ(get("/de-ded/irctrl.cgi?infraredstatus=AUTO").body, "") << "no row: nothing answered";
    EXPECT_EQ(pins.output(0, 31), 0);
}

TEST_F(CgiPanTilt, TwoConnectionsMovingAtOnceKeepTheOtherBits) {
    // Puts the filter line at a known 0 before the moves. If two workers changed shared output
    // bits from stale copies, one could undo the other's write, and this level is checked
    // afterwards for such damage.
    EXPECT_EQ(body("/de-ded/irctrl.cgi?infraredstatus=auto"), "Success\n");  // a bit no motor line touches
    std::thread other([&] {
        for (int i = 0; i < 4; ++i) (void)get("/de-ded/ptz.cgi?act=left");
    });
    for (int i = 0; i < 4; ++i) (void)get("/de-ded/ptz.cgi?act=up");
    // Both clients must be done before the levels and counters are read. The two directions drive
    // different counters, so each being above 0 shows that neither connection's moves were lost
    // altogether.
    other.join();
    EXPECT_EQ(pins.output(0, 31), 0);
    EXPECT_GT(pins.steps(SimulatedBoard::A), 0);
    EXPECT_GT(pins.steps(SimulatedBoard::B), 0);
}

}  // namespace
