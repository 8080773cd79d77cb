// The task's CGI pages: the dispatcher and its handlers (one class, split from Task.cpp by topic).
#include <cstdio>
#include <iostream>
#include <string>

#include "core/account/AccountData.h"
#include "core/account/DeviceShell.h"
#include "core/account/SignInPort.h"
#include "core/firmware/camera/BoardControl.h"
#include "core/firmware/camera/BoardHooks.h"
#include "core/firmware/camera/CgiRows.h"
#include "core/firmware/camera/Task.h"
#include "core/foundation/Globals.h"
#include "core/foundation/NetWorkData.h"
#include "core/stream/CameraController.h"

namespace fwcmd {

namespace {

// Body buffers of the answers, less their terminators.
constexpr size_t kStatusBody = 127;
constexpr size_t kDeviceInfoBody = 1023;
// Bodies taken from command output (scan lines carry neighbours' network names) are bounded.
constexpr size_t kOutputBody = 4095;
constexpr int kRtspPort = 554;

constexpr char kSuccess[] = "Success\n";
constexpr char kChipCommand[] = "cat /proc/pmu/chipver | cut -c 1-4";
constexpr char kSensorCommand[] = "cat /tmp/sensor_id";
constexpr char kSerialCommand[] = "cat /mnt/mtd/service/DevManager/serial_number";
// A fixed path of its own: setFactoryDefaultScript changes what Factory_Default runs, not what
// cmdSysReset runs.
constexpr char kFactoryScript[] = "/mnt/mtd/DevManager/factory_default.sh";

std::string shellOutput(const char* command) { return DeviceShell::current().output(command); }

std::string success() { return chunkForm(kSuccess); }

// The value of the request's "Authorization:" header line, or empty.
std::string authorizationOf(const char* raw) {
    const std::string request(raw);
    // The leading line break ties the match to the start of a line. The name must match in case
    // and be followed by one space, otherwise the result is empty.
    static constexpr char kName[] = "\r\nAuthorization: ";
    const size_t at = request.find(kName);
    if (at == std::string::npos) return {};
    // sizeof counts the terminator, so one is taken off to land on the first character of the
    // value.
    const size_t from = at + sizeof kName - 1;
    const size_t end = request.find("\r\n", from);
    return request.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

// Before sign-in the pages are open. Afterwards the request must carry the camera's own user name
// and password, and when either is unset the answer is no, so blank credentials are never
// compared.
bool task::testAccessAllowed(const char* raw) {
    AccountData* account = AccountData::getInstance();
    if (!account->getIsLogin()) return true;  // the factory state the pages are for
    const strTag_Camera_Info camera = account->getCameraInfo();
    if (camera.strUserName.empty() || camera.strPassword.empty()) return false;
    return checkBasicAuthorization(authorizationOf(raw), camera.strUserName, camera.strPassword);
}

// Takes a request from match to answer: cgi::matchRow picks a row, the row's handler returns text
// already in chunked form, and one responseMessage call at the end sends it. An installed
// infoConnect handler replaces all of this. A null request, an unmatched one and a refused one
// return without an answer from here.
void task::handleInfoConnect(HeaderInfo header, const char* raw) {
    if (m_handlers.infoConnect) {
        m_handlers.infoConnect(*this, std::move(header), raw);
        return;
    }
    if (raw == nullptr) return;
    NetWorkData* network = NetWorkData::getInstance();
    // The enable flag takes part in the match, so cmdSetUserStatus and cmdSetTestStatus influence
    // how later requests are matched. The row numbers must stay in step with the cases below.
    const int row = cgi::matchRow(header, network->m_iEnable.load() != 0);
    if (row == 0) return;
    // Checked before the switch, so a refused request triggers none of the handlers' side effects.
    if (cgi::needsTestAccess(row) && !testAccessAllowed(raw)) return;

    std::string answer;
    switch (row) {
        case 1: answer = cmdGetTestStatus(); break;
        case 2: answer = cmdSetUserStatus(); break;
        case 3: answer = cmdSetTestStatus(); break;
        case 4: answer = cmdGetdeviceinfo(); break;
        case 5: answer = cmdGetChipInfo(); break;
        case 6: answer = cmdGetSerial(); break;
        case 7: answer = cmdSetSerialSuccess(); break;
        // Returns instead of breaking, since the shared responseMessage below would send a second
        // answer.
        case 8: answer = cmdSysReset(); break;
        case 9: answer = cmdSysReboot(); break;
        case 10: answer = cmdIR_CUT_ON(); break;
        case 11: answer = cmdIR_CUT_OFF(); break;
        case 12: answer = cmdPIR_Alarm_ON(); break;
        case 13: answer = cmdPIR_Alarm_OFF(); break;
        case 14: answer = cmdFirmwareRead(); break;
        case 15: answer = cmdFirmwareUpdate(); break;
        case 16: answer = cmdOpenLAN(); break;
        case 17: answer = cmdGetLANInfo(); break;
        case 18: answer = cmdOpenWIFI(); break;
        case 19: answer = cmdGetWIFIInfo(); break;
        case 20: answer = cmdOpenAP(); break;
        case 21: answer = cmdGetRTSPPort(); break;
        case 22: answer = cmdGetDevStatus(); break;
        case 23: cmdPtzCtrlScan(); return;  // writes its own answer
        case 24: answer = cmdPtzCtrl(cgi::param(header, "act")); break;
        case 25: answer = cmdSetInfraredAuto(); break;
        case 26: answer = cmdSetInfraredStop(); break;
        case 27: answer = cmdGetSearchWIFI(); break;
        case 28: answer = cmdStopVideo(); break;
        default: break;
    }
    // An empty text still closes the chunked body, so the client sees a complete answer.
    responseMessage(answer.empty() ? chunkForm("").c_str() : answer.c_str());
    // Raised only after the answer has been handed over, and whether cmdOpenAP reported Success or
    // Failed.
    if (row == 20) network->m_bAPDownRequest = true;
}

std::string task::cmdGetTestStatus() {
    char body[kStatusBody + 1];
    std::snprintf(body, sizeof body, "var enable=%d;\n", static_cast<int>(NetWorkData::getInstance()->m_iEnable.load()));
    return chunkForm(body);
}

std::string task::cmdSetUserStatus() {
    NetWorkData::getInstance()->m_iEnable = 0;
    return success();
}

std::string task::cmdSetTestStatus() {
    NetWorkData::getInstance()->m_iEnable = 1;
    // The telnet daemon is a board tool this build does not start: the switch is logged only.
    std::cerr << "telnetd_ON: telnet daemon not started" << std::endl;
    // The scanner is stopped before the camera is restarted, and all of it happens before the
    // answer goes out.
    AccountData::getInstance()->signInPort().stopQRCodeScanner();
    CameraController* camera = CameraController::getInstance();
    camera->stop();
    camera->start();
    return success();
}

// Only raises the blink flag; the serial number is neither read nor written here.
std::string task::cmdSetSerialSuccess() {
    NetWorkData::getInstance()->m_bLedBlink = true;
    return success();
}

// The account is cleared before the script starts. Success is answered whatever the script does,
// and only after both calls have returned.
std::string task::cmdSysReset() {
    AccountData::getInstance()->resetAccountData();
    DeviceShell::current().run(kFactoryScript);
    return success();
}

std::string task::cmdSysReboot() {
    (void)shellOutput("reboot");
    // Sent only once the reboot command has returned, so a client must be ready to get no answer.
    return success();
}

// These four only acknowledge the request; the IRCUT calls are made by cmdSetInfraredAuto and
// cmdSetInfraredStop.
std::string task::cmdIR_CUT_ON() { return success(); }
std::string task::cmdIR_CUT_OFF() { return success(); }
std::string task::cmdPIR_Alarm_ON() { return success(); }
std::string task::cmdPIR_Alarm_OFF() { return success(); }

std::string task::cmdOpenLAN() { return success(); }
std::string task::cmdGetLANInfo() { return success(); }
std::string task::cmdOpenWIFI() { return success(); }
std::string task::cmdGetWIFIInfo() { return success(); }
std::string task::cmdStopVideo() { return success(); }

std::string task::cmdOpenAP() {
    // Empty output means the access-point module is not loaded. Only then do the scripts run, so
    // repeating the request with the module loaded does not restart the network.
    if (shellOutput("lsmod | grep \"mt7601Uap\"").empty()) {
        (void)shellOutput("/mnt/mtd/DevManager/wifi_down.sh");
        (void)shellOutput("/mnt/mtd/DevManager/AP_up.sh");
    }
    // Success is judged by ra0 showing up in ifconfig, not by how the scripts ended.
    return chunkForm(cgi::filled(shellOutput("ifconfig | grep \"ra0\"")) ? "Success\n" : "Failed\n");
}

std::string task::cmdGetSearchWIFI() {
    // The reverse switch to cmdOpenAP: without the station module, the access point is taken down,
    // the module loaded and its wlan0 renamed to ra0, the name the commands below rely on.
    if (shellOutput("lsmod | grep \"mt7601Usta\"").empty()) {
        (void)shellOutput("/mnt/mtd/DevManager/AP_down.sh");
        (void)shellOutput("/sbin/insmod /lib/modules/mt7601Usta_v2.ko");
        (void)shellOutput("ip link set dev wlan0 name ra0");
    }
    (void)shellOutput("ifconfig ra0 up");
    // Looked up after ra0 is brought up and before the scan. The scan runs in either case, but its
    // list is dropped when ra0 is absent.
    const std::string check = shellOutput("ifconfig | grep \"ra0\"");
    const std::string list = shellOutput("/gm/bin/iwlist ra0 scanning | grep \"ESSID\" | cut -c 28-");
    if (!cgi::filled(check)) return chunkForm("Failed\n");
    return chunkForm(cgi::scanList(list, kOutputBody));
}

std::string task::cmdGetRTSPPort() {
    char body[kStatusBody + 1];
    std::snprintf(body, sizeof body, "var rtspport=%d;\n", kRtspPort);
    return chunkForm(body);
}

// Three answers are possible: the df line of a mounted card, "haveSDCard" for a card device that
// is not mounted, and "noneSDCard" when /dev has no mmcblk0.
std::string task::cmdGetDevStatus() {
    static constexpr char kMounted[] = "df -h | grep \"/mnt/mmc\"";
    std::string mounted = shellOutput(kMounted);
    if (cgi::filled(mounted)) return chunkForm(cgi::bounded(mounted, kOutputBody));
    if (!cgi::filled(shellOutput("ls /dev |  grep \"mmcblk0\""))) return chunkForm("noneSDCard");
    // Asked again because the card may have been mounted since the first look; "haveSDCard" is
    // given only if it is still unmounted.
    mounted = shellOutput(kMounted);
    return chunkForm(cgi::filled(mounted) ? cgi::bounded(mounted, kOutputBody) : std::string("haveSDCard"));
}

// The move is finished before the answer is sent, unlike the sweep in cmdPtzCtrlScan.
std::string task::cmdPtzCtrl(const std::string& act) {
    if (act == "up") Rotate_Up();
    else if (act == "down") Rotate_Down();
    else if (act == "left") Rotate_Left();
    else if (act == "right") Rotate_Right();
    return success();  // "stop" and every other value: nothing to do
}

void task::cmdPtzCtrlScan() {
    // Answered first so that the client does not wait for the sweep.
    responseMessage(success().c_str());
    // The sweep is capped per leg, so the worker is held at most one capped sweep.
    Motor_Inital();
}

std::string task::cmdSetInfraredAuto() {
    IRCUT_EN();
    return success();
}

std::string task::cmdSetInfraredStop() {
    IRCUT_DIS();
    return success();
}

// Describes eth0 when it is RUNNING, otherwise ra0. The address, gateway, name server and hardware
// address must all be found: if one is missing, the empty return makes handleInfoConnect send an
// empty chunked body instead of a partial page.
std::string task::cmdGetdeviceinfo() {
    const bool wired = !shellOutput("ifconfig eth0 | grep \"RUNNING\"").empty();
    const std::string inet = shellOutput(wired ? "ifconfig eth0 | grep \"inet\"" : "ifconfig ra0 | grep \"inet\"");
    std::string ip, mask, gateway, dns, mac;
    if (!cgi::cutInet(inet, ip, mask)) return {};
    if (!cgi::cutGateway(shellOutput("ip route | grep \"default\""), gateway)) return {};
    if (!cgi::cutNameServer(shellOutput("cat /etc/resolv.conf | grep \"nameserver\""), dns)) return {};
    if (!cgi::cutHardwareAddress(
            shellOutput(wired ? "ifconfig eth0 | grep \"HWaddr\"" : "ifconfig ra0 | grep \"HWaddr\""), mac))
        return {};
    // The chip, sensor and serial texts have no failure path, so unlike the addresses above they
    // cannot empty the page.
    const std::string mainic = cgi::withoutLineBreaks(shellOutput(kChipCommand));
    const std::string sensor = cgi::withoutLineBreaks(shellOutput(kSensorCommand));
    // The built-in version has no line break: the whole text is the version.
    const std::string version = cgi::versionLine(CAMERA_VERSION != nullptr ? CAMERA_VERSION : "");
    const std::string serial = cgi::withoutLineBreaks(shellOutput(kSerialCommand));
    const int enable = NetWorkData::getInstance()->m_iEnable.load();
    // Only the last line ends in a semicolon; the others are separated by line breaks alone.
    const std::string body = "var ip=" + ip + "\nvar mask=" + mask + "\nvar gateway=" + gateway +
                             "\nvar dns1=" + dns + "\nvar macAddr=" + mac + "\nvar mainic=" + mainic +
                             "\nvar senserchip=" + sensor + "\nvar enable=" + std::to_string(enable) +
                             "\nvar version=" + version + "\nvar serial=" + serial + ";\n";
    return chunkForm(cgi::bounded(body, kDeviceInfoBody));
}

// Stricter than cmdGetdeviceinfo about the same two commands: if either text cannot be cut, the
// whole page is empty.
std::string task::cmdGetChipInfo() {
    std::string mainic, sensor;
    if (!cgi::withoutFirstLineBreak(shellOutput(kChipCommand), mainic)) return {};
    if (!cgi::withoutFirstLineBreak(shellOutput(kSensorCommand), sensor)) return {};
    return chunkForm(cgi::bounded("var mainic=" + mainic + ";\nvar sensorchip=" + sensor + ";\n", kStatusBody));
}

std::string task::cmdGetSerial() {
    // The command's output goes in as it came, with any line break of its own ahead of the one
    // added here.
    return chunkForm(cgi::bounded("var serial=" + shellOutput(kSerialCommand) + "\n", kStatusBody));
}

}  // namespace fwcmd
