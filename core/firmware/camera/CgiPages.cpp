// The task's CGI pages: the dispatcher and its handlers (one class, split from Task.cpp by topic).
#include <cstdio>
#include <iostream>
#include <string>

#include "core/account/AccountData.h"
#include "core/account/DeviceShell.h"
#include "core/account/SignInPort.h"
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

constexpr char kSuccess[] = "Success\n";
constexpr char kChipCommand[] = "cat /proc/pmu/chipver | cut -c 1-4";
constexpr char kSensorCommand[] = "cat /tmp/sensor_id";
constexpr char kSerialCommand[] = "cat /mnt/mtd/service/DevManager/serial_number";
constexpr char kFactoryScript[] = "/mnt/mtd/DevManager/factory_default.sh";

std::string shellOutput(const char* command) { return DeviceShell::current().output(command); }

std::string success() { return chunkForm(kSuccess); }

// The value of the request's "Authorization:" header line, or empty.
std::string authorizationOf(const char* raw) {
    const std::string request(raw);
    static constexpr char kName[] = "\r\nAuthorization: ";
    const size_t at = request.find(kName);
    if (at == std::string::npos) return {};
    const size_t from = at + sizeof kName - 1;
    const size_t end = request.find("\r\n", from);
    return request.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

bool task::testAccessAllowed(const char* raw) {
    AccountData* account = AccountData::getInstance();
    if (!account->getIsLogin()) return true;  // the factory state the pages are for
    const strTag_Camera_Info camera = account->getCameraInfo();
    if (camera.strUserName.empty() || camera.strPassword.empty()) return false;
    return checkBasicAuthorization(authorizationOf(raw), camera.strUserName, camera.strPassword);
}

void task::handleInfoConnect(HeaderInfo header, const char* raw) {
    if (m_handlers.infoConnect) {
        m_handlers.infoConnect(*this, std::move(header), raw);
        return;
    }
    if (raw == nullptr) return;
    NetWorkData* network = NetWorkData::getInstance();
    const int row = cgi::matchRow(header, network->m_iEnable.load() != 0);
    if (row == 0) return;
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
        case 8: answer = cmdSysReset(); break;
        case 9: answer = cmdSysReboot(); break;
        case 10: answer = cmdIR_CUT_ON(); break;
        case 11: answer = cmdIR_CUT_OFF(); break;
        case 12: answer = cmdPIR_Alarm_ON(); break;
        case 13: answer = cmdPIR_Alarm_OFF(); break;
        case 23:
            // The homing sweep writes its own answer; not built yet, so its bare answer.
            responseMessage(success().c_str());
            return;
        case 24: answer = success(); break;  // one pan-tilt step: no motors on this board yet
        default: break;  // rows of handlers not built yet: an empty answer
    }
    // An empty text still closes the chunked body, so the client sees a complete answer.
    responseMessage(answer.empty() ? "0\r\n\r\n" : answer.c_str());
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
    AccountData::getInstance()->signInPort().stopQRCodeScanner();
    CameraController* camera = CameraController::getInstance();
    camera->stop();
    camera->start();
    return success();
}

std::string task::cmdSetSerialSuccess() {
    NetWorkData::getInstance()->m_bLedBlink = true;
    return success();
}

std::string task::cmdSysReset() {
    AccountData::getInstance()->resetAccountData();
    DeviceShell::current().run(kFactoryScript);
    return success();
}

std::string task::cmdSysReboot() {
    (void)shellOutput("reboot");
    return success();
}

std::string task::cmdIR_CUT_ON() { return success(); }
std::string task::cmdIR_CUT_OFF() { return success(); }
std::string task::cmdPIR_Alarm_ON() { return success(); }
std::string task::cmdPIR_Alarm_OFF() { return success(); }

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
    const std::string mainic = cgi::withoutLineBreaks(shellOutput(kChipCommand));
    const std::string sensor = cgi::withoutLineBreaks(shellOutput(kSensorCommand));
    // The built-in version has no line break: the whole text is the version.
    const std::string version = cgi::versionLine(CAMERA_VERSION != nullptr ? CAMERA_VERSION : "");
    const std::string serial = cgi::withoutLineBreaks(shellOutput(kSerialCommand));
    const int enable = NetWorkData::getInstance()->m_iEnable.load();
    const std::string body = "var ip=" + ip + "\nvar mask=" + mask + "\nvar gateway=" + gateway +
                             "\nvar dns1=" + dns + "\nvar macAddr=" + mac + "\nvar mainic=" + mainic +
                             "\nvar senserchip=" + sensor + "\nvar enable=" + std::to_string(enable) +
                             "\nvar version=" + version + "\nvar serial=" + serial + ";\n";
    return chunkForm(cgi::bounded(body, kDeviceInfoBody));
}

std::string task::cmdGetChipInfo() {
    std::string mainic, sensor;
    if (!cgi::withoutFirstLineBreak(shellOutput(kChipCommand), mainic)) return {};
    if (!cgi::withoutFirstLineBreak(shellOutput(kSensorCommand), sensor)) return {};
    return chunkForm(cgi::bounded("var mainic=" + mainic + ";\nvar sensorchip=" + sensor + ";\n", kStatusBody));
}

std::string task::cmdGetSerial() {
    return chunkForm(cgi::bounded("var serial=" + shellOutput(kSerialCommand) + "\n", kStatusBody));
}

}  // namespace fwcmd
