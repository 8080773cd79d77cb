/*
 * Checks the 276-byte record a board answers a search with, and the rules for the password in it.
 * The record tests script the output of shell commands and compare the result field by field at
 * fixed offsets. The password tests work on real settings in a temporary folder, because a
 * password once made has to outlive the object that made it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/firmware/transport/LinuxUDP2.h"
#include "core/foundation/FileOps.h"
#include "core/foundation/UserDefault.h"
#include "tests/support/ScriptedDeviceShell.h"

namespace {

// The scripted answers are tied to these exact command texts, so a change to a command in
// searchAnswer has to be made here too.
const char* const kInet = "ifconfig ra0 | grep \"inet\" | cut -c 21-35";
const char* const kMask = "ifconfig ra0 | grep \"Mask\" | cut -c 64-79";
const char* const kRoute = "ip route | grep \"default\" | cut -c 13-26";
const char* const kDns = "cat /etc/resolv.conf | grep \"nameserver\" | cut -c 12-27";
const char* const kHw = "ifconfig ra0 | grep \"HWaddr\" | cut -c 39-55";

std::string at(const std::string& record, std::size_t offset, std::size_t width) {
    return record.substr(offset, width);
}
// The expected form of a text field: cut to the width, then padded with zero bytes. A text that
// fills the width has no terminating zero.
std::string zeroFilled(const std::string& text, std::size_t width) {
    std::string field = text.substr(0, width);
    field.resize(width, '\0');
    return field;
}

TEST(SearchAnswer, HoldsTheBoardsNetworkTheCommandPortAndTheLogin) {
    ScriptedDeviceShell shell;
    shell.script(kInet, {"192.168.1.20\n  \n"});
    shell.script(kMask, {"255.255.255.0\n"});
    shell.script(kRoute, {"192.168.1.1\n"});
    shell.script(kDns, {"192.168.1.1\n"});
    shell.script(kHw, {"00:11:22:33:44:55\n"});
    const std::string record = LinuxUDP2::searchAnswer(shell, "907381", 18080);
    // An assert rather than an expect, since substr throws when an offset lies past the end of a
    // shorter record.
    ASSERT_EQ(record.size(), 276u);
    EXPECT_EQ(at(record, 0, 4), "\x59\x48\x01\x08");
    // Removing one line break from the scripted output leaves 15 characters, including the second
    // break, so a single zero byte fills the field.
    EXPECT_EQ(at(record, 4, 16), zeroFilled("192.168.1.20  \n", 16));  // first line break only
    EXPECT_EQ(at(record, 20, 16), zeroFilled("255.255.255.0\n", 16));
    EXPECT_EQ(at(record, 36, 16), zeroFilled("192.168.1.1\n", 16));
    EXPECT_EQ(at(record, 52, 16), zeroFilled("192.168.1.1\n", 16));
    EXPECT_EQ(at(record, 68, 16), zeroFilled("000.000.000.000", 16));
    // The field takes the first six characters of the address text, not six binary bytes.
    EXPECT_EQ(at(record, 84, 6), "00:11:");
    // Port 18080 is 0x46A0, stored low byte first.
    EXPECT_EQ(at(record, 90, 2), "\xA0\x46");
    EXPECT_EQ(at(record, 92, 32), zeroFilled("11111", 32));
    EXPECT_EQ(at(record, 172, 16), zeroFilled("44444", 16));
    EXPECT_EQ(at(record, 188, 32), zeroFilled("didavuroz", 32));
    EXPECT_EQ(at(record, 220, 32), zeroFilled("907381", 32));
    // The explicit length keeps the zero bytes. The literal is split because \0 followed directly
    // by the digit 0 would be read as one octal escape.
    EXPECT_EQ(at(record, 252, 4), std::string("\0X\0" "0", 4));
    EXPECT_EQ(at(record, 256, 20), zeroFilled("55555", 20));
}

TEST(SearchAnswer, NoInterfaceLeavesTheAddressFieldsZeroAndALongTextIsCut) {
    ScriptedDeviceShell shell;
    shell.script(kRoute, {std::string(40, '7')});
    const std::string record = LinuxUDP2::searchAnswer(shell, std::string(40, 'p'), 18080);
    ASSERT_EQ(record.size(), 276u);
    // Covers two 16-byte fields at once, those at 4 and 20, whose commands have no scripted
    // output.
    EXPECT_EQ(at(record, 4, 32), std::string(32, '\0'));
    EXPECT_EQ(at(record, 36, 16), std::string(16, '7'));  // cut, no terminating zero
    EXPECT_EQ(at(record, 52, 16), std::string(16, '\0'));
    EXPECT_EQ(at(record, 84, 6), std::string(6, '\0'));
    EXPECT_EQ(at(record, 220, 32), std::string(32, 'p'));
    EXPECT_EQ(at(LinuxUDP2::searchAnswer(shell, "", 18080), 220, 32), std::string(32, '\0'));
}

class SearchPassword : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char folder[] = "/tmp/searchpw-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_dir = std::string(folder) + "/";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string m_dir;
};

TEST_F(SearchPassword, IsRandomKeptInTheSettingsAndAnOwnersOneStays) {
    UserDefault first(m_dir, FileOps::system());
    ASSERT_TRUE(first.load());
    const std::string made = LinuxUDP2::searchPassword(first);
    EXPECT_EQ(made.size(), 12u);
    EXPECT_NE(made, "907381");

    // A second object loaded from the same folder shows that the password was written to the
    // settings and not just kept in memory.
    UserDefault again(m_dir, FileOps::system());
    ASSERT_TRUE(again.load());
    EXPECT_EQ(LinuxUDP2::searchPassword(again), made);

    // A separate folder has no password yet, so a different result rules out a fixed value shared
    // by all boards.
    char other[] = "/tmp/searchpw-XXXXXX";
    ASSERT_NE(::mkdtemp(other), nullptr);
    UserDefault elsewhere(std::string(other) + "/", FileOps::system());
    ASSERT_TRUE(elsewhere.load());
    EXPECT_NE(LinuxUDP2::searchPassword(elsewhere), made);
    std::filesystem::remove_all(other);

    again.setStringForKey(LinuxUDP2::kPasswordKey, "owners-choice");
    EXPECT_EQ(LinuxUDP2::searchPassword(again), "owners-choice");
}

TEST_F(SearchPassword, TheAnswerCarriesNoneUnlessTheSettingOrTheCallerAsks) {
    UserDefault settings(m_dir, FileOps::system());
    ASSERT_TRUE(settings.load());
    // With carryPassword left unset the stored setting decides; a value assigned to it, true or
    // false, wins over the setting, as the last two checks show.
    LinuxUDP2::Options options;
    EXPECT_EQ(LinuxUDP2::answerPassword(settings, options), "");
    EXPECT_EQ(settings.getStringForKey(LinuxUDP2::kPasswordKey), "");  // none made for nothing
    settings.setBoolForKey(LinuxUDP2::kCarryPasswordKey, true);
    // Now that a password is wanted, the call makes one and stores it, so the answer and the
    // settings agree.
    const std::string carried = LinuxUDP2::answerPassword(settings, options);
    EXPECT_EQ(carried.size(), 12u);
    EXPECT_EQ(carried, settings.getStringForKey(LinuxUDP2::kPasswordKey));
    // A password given by the caller goes ahead of the stored one.
    options.password = "given";
    EXPECT_EQ(LinuxUDP2::answerPassword(settings, options), "given");
    options.carryPassword = false;  // the caller's choice over the setting
    EXPECT_EQ(LinuxUDP2::answerPassword(settings, options), "");
    settings.setBoolForKey(LinuxUDP2::kCarryPasswordKey, false);
    options.carryPassword = true;
    EXPECT_EQ(LinuxUDP2::answerPassword(settings, options), "given");
}

}  // namespace
