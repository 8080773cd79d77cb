// The wired-wireless switch on a scripted board: the first pass only records, a pulled cable
// brings up the wireless network only with "wifi_setting" on (up to 30 address checks), and a
// cable plugged back frees the interface for the loaded module before udhcpc on eth0.
#include "core/firmware/camera/NetworkSwitch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/foundation/UserDefault.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScriptedCameraTools.h"
#include "tests/support/ScriptedDeviceShell.h"

namespace {

constexpr const char* kCarrierFile = "/sys/class/net/eth0/carrier";
constexpr const char* kCarrier = "cat /sys/class/net/eth0/carrier";
constexpr const char* kAddress = "ifconfig ra0 | grep \"inet\"";

// Runs the switch against scripted commands: the carrier text stands for the cable, and the
// address rule decides at which check ra0 answers. Both rules read the fixture's members when a
// command runs, so a test can change the cable between two passes.
class Switch : public ::testing::Test {
protected:
    void SetUp() override {
        shell.file(kCarrierFile, "1\n");
        ScriptedDeviceShell::Rule carrierRule;
        carrierRule.answer = [this] { return m_carrier; };
        shell.rule(kCarrier, carrierRule);
        ScriptedDeviceShell::Rule address;
        // The counter comes first in the condition so that it goes up at every check, whatever the
        // limit. With `addressAtCheck(3)` the first two checks get an empty answer and the third
        // one the address; with 0 the second half of the condition keeps the answer empty for
        // good.
        address.answer = [this] { return ++m_checks >= m_addressAt && m_addressAt > 0 ? std::string("inet addr:10.1.1.5\n") : ""; };
        shell.rule(kAddress, address);
        wifiSetting(0);
    }
    // The setting lives in a process-wide store, so it is put back to 0 before and after each test
    // to keep one test from switching wifi on for the next.
    void TearDown() override { wifiSetting(0); }

    static void wifiSetting(int value) {
        UserDefault::getInstance()->setIntegerForKey(NetworkSwitch::kWifiSettingKey, value);
    }
    void cable(bool in) { m_carrier = in ? "1\n" : "0\n"; }
    // ra0 shows an address at the n-th check (never for 0).
    void addressAtCheck(int n) { m_addressAt = n; }

    // The commands of the passes from here on, without the carrier probes.
    std::vector<std::string> run(int passes) {
        // Remembering the length of the log first leaves out the commands of earlier passes. The
        // carrier probes are dropped as well, so an empty result means that the passes changed
        // nothing on the device.
        const size_t from = shell.calls().size();
        for (int i = 0; i < passes; ++i) networkSwitch.pass();
        std::vector<std::string> out;
        const auto calls = shell.calls();
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].what != kCarrier && calls[i].what != std::string("test ") + kCarrierFile)
                out.push_back(calls[i].what);
        return out;
    }
    double seconds() const {
        const timeval t = clock.now();
        return t.tv_sec + t.tv_usec / 1e6;
    }

    FakeClock clock;
    ScriptedDeviceShell shell;
    // Takes `shell` by name, so it has to be declared after it: members are built in the order of
    // their declaration.
    ScriptedCameraTools tools{shell};
    NetworkSwitch networkSwitch;
    std::string m_carrier = "1\n";
    int m_addressAt = 0;
    int m_checks = 0;
};

TEST_F(Switch, TheFirstPassOnlyRecordsTheWiredState) {
    EXPECT_TRUE(run(3).empty());
    EXPECT_TRUE(networkSwitch.wired());
    EXPECT_FALSE(networkSwitch.wireless());
}

// Even with wifi on and the cable out, the first pass starts nothing, because there is no earlier
// state from which the cable could have changed.
TEST_F(Switch, TheFirstPassOnlyRecordsTheWirelessState) {
    wifiSetting(1);
    cable(false);
    EXPECT_TRUE(run(2).empty());
    EXPECT_TRUE(networkSwitch.wireless());
}

// The new state is recorded although no command runs, so the pulled cable counts as handled and
// the second pass has no change to act on.
TEST_F(Switch, APulledCableWithWifiOffRunsNothingButIsRecorded) {
    run(1);
    cable(false);
    EXPECT_TRUE(run(2).empty());
    EXPECT_TRUE(networkSwitch.wireless());
    EXPECT_FALSE(networkSwitch.wired());
}

TEST_F(Switch, APulledCableWithWifiOnBringsUpTheWirelessNetwork) {
    wifiSetting(1);
    addressAtCheck(3);
    run(1);
    cable(false);
    const double start = seconds();
    networkSwitch.pass();
    // eth0 goes down first, and the wireless side is taken down before it is brought up. eth0
    // comes back up only once the address checks are over.
    const std::vector<std::string> expected{"ifconfig eth0 down", "/mnt/mtd/DevManager/wifi_down.sh",
                                            "/mnt/mtd/DevManager/wifi_up.sh", kAddress, kAddress, kAddress,
                                            "ifconfig eth0 up"};
    const auto calls = shell.calls();
    std::vector<std::string> got;
    std::vector<double> at;
    for (const auto& c : calls)
        if (c.at >= start && c.what != kCarrier && c.what != std::string("test ") + kCarrierFile) {
            got.push_back(c.what);
            at.push_back(c.at - start);
        }
    ASSERT_EQ(got, expected);
    // The first check comes 2 s after the start and the others follow every 2 s, so the third,
    // successful one is at 6 s. eth0 is up at 8 s, and the pass returns after another 2 s, at 10
    // s.
    EXPECT_NEAR(at[3], 2.0, 1e-3);
    EXPECT_NEAR(at[5], 6.0, 1e-3);
    EXPECT_NEAR(at[6], 8.0, 1e-3) << "eth0 up 2 s after the address";
    EXPECT_NEAR(seconds() - start, 10.0, 1e-3);
    EXPECT_TRUE(networkSwitch.wireless());
    EXPECT_TRUE(run(2).empty()) << "no change, nothing runs";
}

TEST_F(Switch, NoAddressAfter30ChecksTakesTheWirelessNetworkDown) {
    wifiSetting(1);
    run(1);
    cable(false);
    const auto got = run(1);
    // Three commands to bring the network up, 30 checks, then `wifi_down.sh` and eth0 up make 35,
    // so the checks take up indexes 3 to 32.
    ASSERT_EQ(got.size(), 3u + 30u + 2u);
    for (size_t i = 3; i < 33; ++i) EXPECT_EQ(got[i], kAddress);
    EXPECT_EQ(got[33], "/mnt/mtd/DevManager/wifi_down.sh");
    EXPECT_EQ(got[34], "ifconfig eth0 up");
    // The recorded state follows the cable and not the outcome: it says wireless even though the
    // wireless network has just been taken down again.
    EXPECT_TRUE(networkSwitch.wireless());
}

struct PlugCase {
    const char* name;
    ScriptedCameraTools::Module module;
    std::vector<std::string> commands;
};
void PrintTo(const PlugCase& c, std::ostream* os) { *os << c.name; }

class PlugBack : public Switch, public ::testing::WithParamInterface<PlugCase> {};

TEST_P(PlugBack, FreesTheInterfaceForTheLoadedModuleThenAsksForAnAddress) {
    // The first pass must see the cable out, or plugging it in would be the first state recorded
    // and no command would run.
    cable(false);
    run(1);
    tools.module(GetParam().module, true);
    cable(true);
    EXPECT_EQ(run(1), GetParam().commands);
    EXPECT_TRUE(networkSwitch.wired());
    EXPECT_FALSE(networkSwitch.wireless());
    EXPECT_TRUE(run(1).empty());
}

const char* const kAp = "lsmod | grep \"mt7601Uap\"";
const char* const kSta = "lsmod | grep \"mt7601Usta\"";
// The access point module is asked for first, and the station module only when that one is not
// loaded, so the first case has a single `lsmod`. With neither loaded nothing is taken down, but
// `udhcpc` still runs.
INSTANTIATE_TEST_SUITE_P(
    NetworkSwitch, PlugBack,
    ::testing::Values(PlugCase{"AccessPointModule", ScriptedCameraTools::Module::AccessPoint,
                               {kAp, "/mnt/mtd/DevManager/AP_down.sh", "udhcpc -i eth0"}},
                      PlugCase{"StationModule", ScriptedCameraTools::Module::Station,
                               {kAp, kSta, "/mnt/mtd/DevManager/wifi_down.sh", "udhcpc -i eth0"}},
                      PlugCase{"NoModule", ScriptedCameraTools::Module::None, {kAp, kSta, "udhcpc -i eth0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// When the file is missing, the test for it is the only command: the carrier is not read, no state
// is recorded, and the pass just takes its 2 s.
TEST_F(Switch, WithoutACarrierFileAPassOnlySleeps) {
    shell.file(kCarrierFile, std::nullopt);
    const double start = seconds();
    EXPECT_TRUE(run(1).empty());
    EXPECT_EQ(shell.commands(), std::vector<std::string>{std::string("test ") + kCarrierFile});
    EXPECT_NEAR(seconds() - start, 2.0, 1e-3);
    EXPECT_FALSE(networkSwitch.wired());
}

}  // namespace
