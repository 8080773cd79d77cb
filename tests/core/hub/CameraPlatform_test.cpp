// The camera board's hooks on the desktop: plain state, constant answers, the factory
// reset, and the cloud's camera PTZ request reaching the rotate hooks.
#include "core/hub/CameraPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/account/AccountData.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"

namespace {

// The hooks' globals as a test found them, put back afterwards.
class PlatformState : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        m_led = LED_State_Blue;
        m_script = factoryDefaultScript();
        set_turn_x_en(7);
        set_turn_y_en(7);
    }
    void TearDown() override {
        LED_State_Blue = m_led;
        setFactoryDefaultScript(m_script);
        set_turn_x_en(0);
        set_turn_y_en(0);
        AccountOnDisk::TearDown();
    }

private:
    bool m_led = false;
    std::string m_script;
};

TEST_F(PlatformState, ConstantAnswers) {
    EXPECT_EQ(get_flag_WTD_reboot(), 0);
    EXPECT_EQ(get_motion_turn(), 0);
    EXPECT_EQ(startVideo(1920, 1080, 10, 1024, 3), 1);
    EXPECT_EQ(updateVideoBitRate(1920, 1080, 10, 1024, 3), 1);
    EXPECT_EQ(updateVideoBitRate2(1920, 1080, 10, 1024, 3, 20), 1);
    EXPECT_EQ(startAudio(), 1);
    EXPECT_EQ(startPlayAudio(), 1);
    EXPECT_EQ(startPlayPCMAudio(), 0);
}

TEST_F(PlatformState, WatchdogFlagIsBitNine) {
    const uint32_t saved = WTD_Reboot;
    WTD_Reboot = 0x1FFu;
    EXPECT_EQ(get_flag_WTD_reboot(), 0);
    WTD_Reboot = 0x200u;
    EXPECT_EQ(get_flag_WTD_reboot(), 1);
    WTD_Reboot = saved;
}

int64_t micros(const FakeClock& clock) {
    const timeval t = clock.now();
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

// A count of 0 or less neither toggles nor sleeps; an even count leaves the LED as found
// after count x delay on the clock.
TEST_F(PlatformState, BlinkTogglesAndSleepsThroughTheClock) {
    FakeClock clock;
    for (bool found : {false, true}) {
        LED_State_Blue = found;
        const int64_t before = micros(clock);
        EXPECT_EQ(LED_BLINK_Blue(0, 120), 0);
        EXPECT_EQ(LED_BLINK_Blue(-3, 120), 0);
        EXPECT_EQ(micros(clock), before);
        EXPECT_EQ(LED_State_Blue, found);
        EXPECT_EQ(LED_BLINK_Blue(6, 120), 6);
        EXPECT_EQ(LED_State_Blue, found);
        EXPECT_EQ(micros(clock) - before, 720000);
        EXPECT_EQ(LED_BLINK_Blue(1, 0), 1);
        EXPECT_EQ(LED_State_Blue, !found);
    }
    LED_ON_Blue();
    LED_OFF_Blue();
    EXPECT_FALSE(LED_State_Blue);
    EXPECT_EQ(delayms(-1), -1);
    EXPECT_EQ(delayms(5), 0);
}

// Each rotate hook clears both turn flags (no motion-turn mode on the desktop) and
// touches nothing else; which camera and direction reach them the session decides.
TEST_F(PlatformState, RotateHooksOnlyClearTheTurnFlags) {
    for (void (*hook)() : {Rotate_Up, Rotate_Down, Rotate_Left, Rotate_Right}) {
        set_turn_x_en(7);
        set_turn_y_en(7);
        const bool led = LED_State_Blue;
        hook();
        EXPECT_EQ(get_turn_x_en(), 0);
        EXPECT_EQ(get_turn_y_en(), 0);
        EXPECT_EQ(LED_State_Blue, led);
    }
    Motor0_Stop();
    Motor1_Stop();
    EXPECT_EQ(get_turn_x_en(), 0);
}

// The reset happens first and whatever the script does: a missing one is harmless; a
// present one (its path holding a space) runs once.
TEST_F(PlatformState, FactoryDefaultResetsThenRunsTheScript) {
    const std::string marker = m_writable + "ran";
    const std::string script = m_writable + "factory default.sh";
    for (bool present : {false, true}) {
        if (present) {
            std::ofstream(script) << "#!/bin/sh\necho x >> '" << marker << "'\n";
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        setFactoryDefaultScript(script);
        AccountData::getInstance()->setToken("secret-token");
        store()->setStringForKey("token", "secret-token");
        Factory_Default();
        EXPECT_EQ(AccountData::getInstance()->getToken(), "");
        EXPECT_EQ(store()->getStringForKey("token"), "");
        EXPECT_EQ(std::filesystem::exists(marker), present);
    }
    std::ifstream in(marker);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "x\n");
}

}  // namespace
