// The CGI pages' row table and the device-information answers from a scripted board.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <thread>

#include <string>
#include <vector>

#include "core/firmware/camera/CgiRows.h"
#include "core/firmware/camera/Task.h"
#include "core/foundation/Globals.h"
#include "core/foundation/NetWorkData.h"
#include "core/firmware/camera/BoardControl.h"
#include "tests/support/ScriptedDeviceShell.h"
#include "tests/support/SimulatedBoard.h"

namespace {

using fwcmd::HeaderInfo;

// The " HTTP/1.1" tail matters: the parser leaves the whole record empty for an HTTP/1.0 line, and
// then no row could match.
HeaderInfo request(const std::string& line) {
    HeaderInfo header;
    fwcmd::task::headerAnalysis(line + " HTTP/1.1\r\n\r\n", &header);
    return header;
}

// ---- the rows ----

struct RowCase {
    // Becomes the suffix of the generated test name, so it has to be unique in the list and made
    // of letters, digits or underscores, as GoogleTest requires.
    const char* name;
    const char* line;
    // 0 means that no row matches. Rows 1 to 4, the factory page, come out the same in both
    // columns, while rows 5 to 28 fall to 0 outside test mode.
    int testModeRow;  // the row with test pages served
    int factoryRow;   // the row outside test mode
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the struct's raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class CgiRow : public ::testing::TestWithParam<RowCase> {};

// The same line is matched twice, with test pages served and without, so a row that leaks out of
// test mode shows up in the second check.
TEST_P(CgiRow, PicksItsRowByExactPathAndWord) {
    EXPECT_EQ(fwcmd::cgi::matchRow(request(GetParam().line), true), GetParam().testModeRow);
    EXPECT_EQ(fwcmd::cgi::matchRow(request(GetParam().line), false), GetParam().factoryRow);
}

// The cases fix the matching rules: parameter order is free (TestModeOn puts enable first), path
// and word are case-sensitive, and setteststatus needs enable to be 0 or 1. The ptz page takes row
// 24 for a missing act as well as for one other than home, whereas irctrl has no such fallback and
// "on" gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cgi, CgiRow,
    ::testing::Values(
        RowCase{"GetTestStatus", "GET /de-ded/factory_param.cgi?cmd=getteststatus", 1, 1},
        RowCase{"TestModeOff", "GET /de-ded/factory_param.cgi?cmd=setteststatus&enable=0", 2, 2},
        RowCase{"TestModeOn", "GET /de-ded/factory_param.cgi?enable=1&cmd=setteststatus", 3, 3},
        RowCase{"EnableMissing", "GET /de-ded/factory_param.cgi?cmd=setteststatus", 0, 0},
        RowCase{"EnableTwo", "GET /de-ded/factory_param.cgi?cmd=setteststatus&enable=2", 0, 0},
        RowCase{"DeviceInfo", "POST /de-ded/factory_param.cgi?cmd=getdeviceinfo", 4, 4},
        RowCase{"ChipInfo", "GET /de-ded/device.cgi?cmd=getchipinfo", 5, 0},
        RowCase{"Serial", "GET /de-ded/device.cgi?cmd=getSerial", 6, 0},
        RowCase{"UpperCaseWord", "GET /de-ded/device.cgi?cmd=GETSERIAL", 0, 0},
        RowCase{"UpperCasePath", "GET /de-ded/Device.cgi?cmd=getSerial", 0, 0},
        RowCase{"TrailingSlash", "GET /de-ded/device.cgi/?cmd=getSerial", 0, 0},
        RowCase{"SetSerial", "GET /de-ded/device.cgi?cmd=setSerial", 7, 0},
        RowCase{"SysReset", "GET /de-ded/device.cgi?cmd=sysreset", 8, 0},
        RowCase{"SysReboot", "GET /de-ded/device.cgi?cmd=sysreboot", 9, 0},
        RowCase{"IrCutOn", "GET /de-ded/device.cgi?cmd=IR_CUT_ON", 10, 0},
        RowCase{"IrCutOff", "GET /de-ded/device.cgi?cmd=IR_CUT_OFF", 11, 0},
        RowCase{"PirOn", "GET /de-ded/device.cgi?cmd=PIR_Alarm_ON", 12, 0},
        RowCase{"PirOff", "GET /de-ded/device.cgi?cmd=PIR_Alarm_OFF", 13, 0},
        RowCase{"FirmwareRead", "GET /de-ded/device.cgi?cmd=firmwareRead", 14, 0},
        RowCase{"FirmwareUpdate", "GET /de-ded/device.cgi?cmd=firmwareUpdate", 15, 0},
        RowCase{"OpenLan", "GET /de-ded/device.cgi?cmd=openLAN", 16, 0},
        RowCase{"LanInfo", "GET /de-ded/device.cgi?cmd=getLANInfo", 17, 0},
        RowCase{"OpenWifi", "GET /de-ded/device.cgi?cmd=openWIFI", 18, 0},
        RowCase{"WifiInfo", "GET /de-ded/device.cgi?cmd=getWIFIInfo", 19, 0},
        RowCase{"OpenAp", "GET /de-ded/device.cgi?cmd=openAP", 20, 0},
        RowCase{"RtspPort", "GET /de-ded/net.cgi?cmd=getrtspport", 21, 0},
        RowCase{"DevStatus", "GET /de-ded/status.cgi?cmd=getdevstatus", 22, 0},
        RowCase{"PtzHome", "GET /de-ded/ptz.cgi?act=home", 23, 0},
        RowCase{"PtzOther", "GET /de-ded/ptz.cgi?act=left", 24, 0},
        RowCase{"PtzWithoutAct", "GET /de-ded/ptz.cgi", 24, 0},
        RowCase{"InfraredAuto", "GET /de-ded/irctrl.cgi?infraredstatus=auto", 25, 0},
        RowCase{"InfraredClose", "GET /de-ded/irctrl.cgi?infraredstatus=close", 26, 0},
        RowCase{"InfraredOn", "GET /de-ded/irctrl.cgi?infraredstatus=on", 0, 0},
        RowCase{"WifiSearch", "GET /de-ded/wifi.cgi?cmd=getsearchwifi", 27, 0},
        RowCase{"VideoStop", "GET /de-ded/video.cgi?cmd=stop", 28, 0},
        RowCase{"EmptyWord", "GET /de-ded/video.cgi?cmd=", 0, 0},
        RowCase{"UnknownPage", "GET /de-ded/other.cgi?cmd=stop", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Row 3, which switches test mode on, also matches outside test mode, so the match alone does not
// hold it back; needsTestAccess has to. Switching test mode off (row 2) stays open.
TEST(CgiRowAccess, OnlyReadingTheFactoryPageNeedsNoTestAccess) {
    for (int row : {1, 2, 4}) EXPECT_FALSE(fwcmd::cgi::needsTestAccess(row)) << row;
    for (int row : {3, 5, 20, 28}) EXPECT_TRUE(fwcmd::cgi::needsTestAccess(row)) << row;
}

// ---- the cuts ----

TEST(CgiCuts, CutToAnEarlierEndRunsToTheEnd) {
    // The second number is the start and the third the end, which is not included: characters 2
    // and 3 give "cd".
    EXPECT_EQ(fwcmd::cgi::cut("abcdef", 2, 4), "cd");
    // An end before the start does not give an empty text: from 4 to 1 yields everything from
    // index 4 on.
    EXPECT_EQ(fwcmd::cgi::cut("abcdef", 4, 1), "ef");
    // Start 7 lies beyond the three characters, where std::string::substr would throw; the result
    // has to be empty instead.
    EXPECT_EQ(fwcmd::cgi::cut("abc", 7, 9), "");
    std::string ip, mask;
    // A line break before "Mask:": the mask runs to the end.
    ASSERT_TRUE(fwcmd::cgi::cutInet("inet addr:1.2.3.4 Bcast:x\n Mask:255.0.0.0", ip, mask));
    EXPECT_EQ(ip, "1.2.3.4");
    // The line break is at index 25 and the mask's value starts at 32, so the end lies before the
    // start, the same case as cut("abcdef", 4, 1).
    EXPECT_EQ(mask, "255.0.0.0");
}

// The text ends before its first line break. DeviceInfo's VersionIsCutAtItsLineBreak shows the
// same cut inside a whole answer.
TEST(CgiCuts, VersionWithoutALineBreakIsTheWholeText) {
    EXPECT_EQ(fwcmd::cgi::versionLine("1.0.27"), "1.0.27");
    EXPECT_EQ(fwcmd::cgi::versionLine("1.0.27\nbuild"), "1.0.27");
    EXPECT_EQ(fwcmd::cgi::versionLine(""), "");
}

// ---- the device-information answers from a scripted board ----

const char kRunning[] = "ifconfig eth0 | grep \"RUNNING\"";
// These texts are compared character for character with the commands the handlers ran, so a change
// of spacing or quoting in a handler has to be repeated here.
const char kEthInet[] = "ifconfig eth0 | grep \"inet\"";
// The ra0 commands replace their eth0 counterparts when the wired interface is not reported as
// running. SetUp scripts no output for them.
const char kRaInet[] = "ifconfig ra0 | grep \"inet\"";
const char kRoute[] = "ip route | grep \"default\"";
const char kResolv[] = "cat /etc/resolv.conf | grep \"nameserver\"";
const char kEthHw[] = "ifconfig eth0 | grep \"HWaddr\"";
const char kRaHw[] = "ifconfig ra0 | grep \"HWaddr\"";
const char kChip[] = "cat /proc/pmu/chipver | cut -c 1-4";
const char kSensor[] = "cat /tmp/sensor_id";
const char kSerial[] = "cat /mnt/mtd/service/DevManager/serial_number";

class DeviceInfo : public ::testing::Test {
protected:
    // Scripts a complete set of outputs for a running wired interface. Each test then scripts
    // again just the command it wants to change, and the later output takes the place of the
    // earlier one.
    void SetUp() override {
        // The instance is shared by the whole process, and its value shows up in the answer as
        // "var enable=0", so it is set before each test.
        NetWorkData::getInstance()->m_iEnable = 0;
        board.script(kRunning, {"          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"});
        board.script(kEthInet, {"          inet addr:192.0.2.10  Bcast:192.0.2.255  Mask:255.255.255.0\n"});
        board.script(kRoute, {"default via 192.0.2.1 dev eth0\n"});
        board.script(kResolv, {"nameserver 192.0.2.53\nnameserver 192.0.2.54\n"});
        board.script(kEthHw, {"eth0      Link encap:Ethernet  HWaddr 00:11:22:33:44:55  \n"});
        board.script(kChip, {"3518\n"});
        // Left without a line break on purpose for the tests: cmdGetdeviceinfo accepts that, while
        // cmdGetChipInfo answers empty.
        board.script(kSensor, {"imx307"});
        board.script(kSerial, {"ABC\n"});
    }
    // Takes the text out of a one-chunk answer and checks the framing on the way. The answer must
    // not be empty, because size() - 7 would wrap round and substr would throw; tests that expect
    // "" compare it directly.
    static std::string body(const std::string& chunked) {
        // size line, body, line end, closing chunk
        const size_t line = chunked.find("\r\n");
        EXPECT_EQ(chunked.substr(chunked.size() - 7), "\r\n0\r\n\r\n");
        // For the serial answer "10\r\n" plus 16 bytes plus the 7 closing bytes, the size is 27
        // and line is 2, so 27 - 7 - 2 - 2 = 16 bytes are taken.
        const std::string text = chunked.substr(line + 2, chunked.size() - 7 - line - 2);
        // The size line is hexadecimal, hence base 16: "10" stands for 16 bytes.
        EXPECT_EQ(std::stoul(chunked.substr(0, line), nullptr, 16), text.size());
        return text;
    }
    ScriptedDeviceShell board;
    // No socket is needed, since the handlers called in this fixture return their answer as a
    // string.
    fwcmd::task connection{-1};
};

TEST_F(DeviceInfo, CutsTheOlderLayoutsValues) {
    // The cuts do not trim: the gateway keeps the blank after it and the MAC address the blanks on
    // both sides. Of the two name servers only the first is reported.
    EXPECT_EQ(body(connection.cmdGetdeviceinfo()),
              "var ip=192.0.2.10\nvar mask=255.255.255.0\nvar gateway=192.0.2.1 \nvar dns1=192.0.2.53\n"
              "var macAddr= 00:11:22:33:44:55  \nvar mainic=3518\nvar senserchip=imx307\nvar enable=0\n"
              "var version=1.0.27\nvar serial=ABC;\n");
    // The order counts as well as the set: the RUNNING line comes first because it decides which
    // interface the address commands ask.
    EXPECT_EQ(board.commands(), (std::vector<std::string>{kRunning, kEthInet, kRoute, kResolv, kEthHw, kChip,
                                                          kSensor, kSerial}));
}

TEST_F(DeviceInfo, WiredNotRunningTakesTheWifiLines) {
    // Empty output from the RUNNING query is what selects ra0; the route and name server commands
    // stay the same.
    board.script(kRunning, {""});
    board.script(kRaInet, {"inet addr:10.0.0.5 Bcast:10.0.0.255 Mask:255.255.255.0\n"});
    board.script(kRaHw, {"ra0 HWaddr aa:bb\n"});
    const std::string text = body(connection.cmdGetdeviceinfo());
    EXPECT_NE(text.find("var ip=10.0.0.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("var macAddr= aa:bb\n"), std::string::npos) << text;
    const std::vector<std::string> ran = board.commands();
    // Positions 1 and 4 are where the wired run has its inet and HWaddr commands, so the switch
    // changes the interface but not the order.
    EXPECT_EQ(ran[1], kRaInet);
    EXPECT_EQ(ran[4], kRaHw);
}

// This ifconfig layout has no "addr:" or "Mask:" to cut at. The handler gives up on the whole
// answer at that point, so the route and later commands are not run.
TEST_F(DeviceInfo, NewerLayoutAnswersEmptyAndRunsNothingLater) {
    board.script(kEthInet, {"        inet 192.0.2.10  netmask 255.255.255.0  broadcast 192.0.2.255\n"});
    EXPECT_EQ(connection.cmdGetdeviceinfo(), "");
    EXPECT_EQ(board.commands(), (std::vector<std::string>{kRunning, kEthInet}));
}

TEST_F(DeviceInfo, MissingRouteStopsBeforeTheNameServer) {
    board.script(kRoute, {"10.0.0.0/8 dev eth0\n"});
    EXPECT_EQ(connection.cmdGetdeviceinfo(), "");
    // The three are the RUNNING, inet and route commands; a route output without a default line
    // ends the work there.
    EXPECT_EQ(board.commands().size(), 3u);
}

// The two handlers have different bounds, 1023 and 127 bytes of text. Because body() compares the
// size line with the text, this also shows that the chunk length is that of the cut text, not of
// the 5000 bytes.
TEST_F(DeviceInfo, LongOutputIsCutToTheBodyBuffer) {
    board.script(kSerial, {std::string(5000, 'x')});
    EXPECT_EQ(body(connection.cmdGetdeviceinfo()).size(), 1023u);
    EXPECT_EQ(body(connection.cmdGetSerial()).size(), 127u);
}

TEST_F(DeviceInfo, ChipInfoNeedsALineBreakInEachOutput) {
    EXPECT_EQ(connection.cmdGetChipInfo(), "") << "the sensor id has no line break";
    // One line break is taken off the end and the other stays in the value, which is why the
    // expected text has "imx307", a line break and then the semicolon.
    board.script(kSensor, {"imx307\n\n"});
    EXPECT_EQ(body(connection.cmdGetChipInfo()), "var mainic=3518;\nvar sensorchip=imx307\n;\n");
}

TEST_F(DeviceInfo, SerialKeepsItsOwnLineBreak) {
    // "var serial=" is 11 bytes, "ABC" and its own line break make 15, and the handler's line
    // break makes 16, written as hexadecimal 10. With empty output 12 bytes remain, written as c.
    EXPECT_EQ(connection.cmdGetSerial(), "10\r\nvar serial=ABC\n\n\r\n0\r\n\r\n");
    board.script(kSerial, {""});
    EXPECT_EQ(connection.cmdGetSerial(), "c\r\nvar serial=\n\r\n0\r\n\r\n");
}

TEST_F(DeviceInfo, VersionIsCutAtItsLineBreak) {
    const char* built = CAMERA_VERSION;
    // The version is a global, so the built value is put back before the last check and later
    // tests see it unchanged.
    CAMERA_VERSION = "2.1\nrest";
    const std::string text = body(connection.cmdGetdeviceinfo());
    CAMERA_VERSION = built;
    EXPECT_NE(text.find("var version=2.1\nvar serial=ABC;\n"), std::string::npos) << text;
}

// ---- the scan list's bound ----

TEST(CgiScanList, FitsUnchangedOrIsCutAfterItsLastWholeLine) {
    // Each quoted name with its line break takes 4 bytes. A bound of 8 therefore fits both, and a
    // bound of 7 drops the second name whole instead of splitting it.
    EXPECT_EQ(fwcmd::cgi::scanList("\"a\"\n\"b\"\n", 8), "\"a\"\n\"b\"\n");
    EXPECT_EQ(fwcmd::cgi::scanList("\"a\"\n\"b\"\n", 7), "\"a\"\n");
    EXPECT_EQ(fwcmd::cgi::scanList("\"abcdefgh\"\n", 4), "\"abc") << "no whole line: cut at the bound";
    EXPECT_EQ(fwcmd::cgi::scanList("", 4), "");
}

// ---- pan-tilt handlers called directly on a simulated board ----

class PanTiltDirect : public ::testing::Test {
protected:
    // Sets the globals the motor code reads and shortens the homing legs, so that a sweep on the
    // simulated board ends soon.
    void SetUp() override {
        HW_VER1 = 1;
        setHomingLegCap(25);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // The task takes over fds[0] and closes it when destroyed, so TearDown closes only the
        // client end.
        connection = std::make_unique<fwcmd::task>(fds[0]);
    }
    // Cap and revision are globals that outlive the fixture, and PanTiltRevision may have set
    // revision 0; without this they would carry over into other tests.
    void TearDown() override {
        setHomingLegCap(kDefaultHomingLegCap);
        HW_VER1 = 1;
        close(fds[1]);
    }
    // The bytes waiting at the client end, left in place.
    std::string waiting() {
        char buffer[512];
        // MSG_PEEK keeps the bytes for a later look, and MSG_DONTWAIT makes an empty socket return
        // -1 at once instead of blocking; that case becomes an empty string.
        const ssize_t n = recv(fds[1], buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    int steps() { return pins.steps(SimulatedBoard::A) + pins.steps(SimulatedBoard::B); }

    int fds[2] = {-1, -1};
    std::unique_ptr<fwcmd::task> connection;
    ScriptedDeviceShell shell;
    SimulatedBoard pins;
};

TEST_F(PanTiltDirect, HomeWritesTheWholeAnswerBeforeTheFirstCoilMoves) {
    std::string atFirstSleep;
    // Starts at -1 so that the check for 0 below also fails if the callback did not run at all.
    int stepsAtFirstSleep = -1;
    // Takes a snapshot of the socket and the step counts while the handler is still working.
    // Looking after the call could not tell whether the answer or the movement came first.
    pins.at(0.0, [&] {
        atFirstSleep = waiting();
        stepsAtFirstSleep = steps();
    });
    connection->cmdPtzCtrlScan();
    EXPECT_EQ(stepsAtFirstSleep, 0) << "one phase set moves no coil yet";
    // A shorter text would make substr(149) throw. The first 149 bytes are the fixed HTTP head,
    // and the chunk follows it.
    ASSERT_GE(atFirstSleep.size(), 149u);
    EXPECT_EQ(atFirstSleep.substr(149), "8\r\nSuccess\n\r\n0\r\n\r\n");
    EXPECT_GT(steps(), 0) << "then the sweep ran on this thread";
    EXPECT_LE(pins.now(), 60.0) << "capped legs bound the sweep";
}

struct RevisionRow {
    const char* name;
    int revision;
};
void PrintTo(const RevisionRow& r, std::ostream* os) { *os << r.name; }

// PanTiltDirect already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class PanTiltRevision : public PanTiltDirect, public ::testing::WithParamInterface<RevisionRow> {
protected:
    void SetUp() override {
        // Has to run first, because the base sets HW_VER1 to 1 and would overwrite the revision
        // under test.
        PanTiltDirect::SetUp();
        HW_VER1 = GetParam().revision;
    }
};

TEST_P(PanTiltRevision, EachDirectionMovesOneStepOfOneMotor) {
    for (const char* act : {"up", "down", "left", "right"}) {
        // The counts add up over the loop, so each direction is measured against a snapshot taken
        // just before it.
        const int a = pins.steps(SimulatedBoard::A), b = pins.steps(SimulatedBoard::B);
        EXPECT_EQ(connection->cmdPtzCtrl(act), fwcmd::chunkForm("Success\n"));
        const int movedA = pins.steps(SimulatedBoard::A) - a, movedB = pins.steps(SimulatedBoard::B) - b;
        // The unequal comparison of two truth values is an exclusive or: it fails when both motors
        // moved and when neither did.
        EXPECT_TRUE((movedA > 0) != (movedB > 0)) << act << ": " << movedA << " " << movedB;
    }
}

TEST_P(PanTiltRevision, HomeSweepsAfterItsAnswer) {
    connection->cmdPtzCtrlScan();
    // Read after the sweep has ended, so it shows the content of the answer; the order is checked
    // in HomeWritesTheWholeAnswerBeforeTheFirstCoilMoves.
    EXPECT_EQ(waiting().substr(149), "8\r\nSuccess\n\r\n0\r\n\r\n");
    EXPECT_GT(steps(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cgi, PanTiltRevision,
                         ::testing::Values(RevisionRow{"RevisionZero", 0}, RevisionRow{"RevisionOne", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// An unknown value still gets the Success answer, so the answer cannot tell whether it was obeyed.
// The step count and the shell's command list show that nothing happened, even for "up;reboot".
TEST_F(PanTiltDirect, ActValuesAreMatchedExactly) {
    for (const char* act : {"UP", "Left", "home", "stop", "", "up;reboot", "up "}) {
        EXPECT_EQ(connection->cmdPtzCtrl(act), fwcmd::chunkForm("Success\n")) << act;
    }
    EXPECT_EQ(steps(), 0);
    EXPECT_TRUE(shell.commands().empty());
    // A counter-check: an exact word does move a motor on the same connection, so the zero above
    // is not due to a dead set-up.
    connection->cmdPtzCtrl("right");
    EXPECT_GT(pins.steps(SimulatedBoard::B), 0);
}

// Close clears the flag and drives the output to 1; auto sets the flag and drives it to 0. Close
// comes first, so auto has to change both.
TEST_F(PanTiltDirect, InfraredAutoAndCloseSetTheFilterAndItsFlag) {
    EXPECT_EQ(connection->cmdSetInfraredStop(), fwcmd::chunkForm("Success\n"));
    EXPECT_FALSE(IRCUT_EN_flag);
    EXPECT_EQ(pins.output(0, 31), 1);
    EXPECT_EQ(connection->cmdSetInfraredAuto(), fwcmd::chunkForm("Success\n"));
    EXPECT_TRUE(IRCUT_EN_flag);
    EXPECT_EQ(pins.output(0, 31), 0);
    IRCUT_DIS();
}

// One thread drives left and right, the other up and down, on the same simulated board. A write
// that put back an outdated copy of the neighbouring bits could disturb the filter output, which
// IRCUT_EN left at 0.
TEST_F(PanTiltDirect, TwoWorkersMovingBothMotorsKeepEveryOtherBit) {
    IRCUT_EN();
    fwcmd::task second{-1};
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) second.cmdPtzCtrl(i % 2 ? "left" : "right");
    });
    for (int i = 0; i < 20; ++i) connection->cmdPtzCtrl(i % 2 ? "up" : "down");
    // Joined before the board is read, and before second, which the thread uses by reference, goes
    // out of scope.
    other.join();
    EXPECT_EQ(pins.output(0, 31), 0) << "the filter line kept its level";
    EXPECT_GT(pins.steps(SimulatedBoard::A), 0);
    EXPECT_GT(pins.steps(SimulatedBoard::B), 0);
    IRCUT_DIS();
}

}  // namespace
