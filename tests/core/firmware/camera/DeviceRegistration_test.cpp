/*
 * Checks how a device registers itself: picking the network interface, cutting the IPv4 address
 * out of ifconfig text, building the JSON body, judging the answer and repeating until one is
 * accepted. The small steps are called directly with texts, the loop through
 * DeviceRegistration::run with its shell, status, sleep and post replaced by scripted ones. The
 * loop tests run on the calling thread and wait no real time, since sleep just records or ignores
 * its milliseconds. Scripted statuses and answers are used up from the front, so their order is
 * the order of the loop's calls.
 */
#include "core/firmware/camera/DeviceRegistration.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/foundation/JsonText.h"
#include "tests/support/ScriptedDeviceShell.h"

namespace {

// The path and the cat command are scripted apart: the first makes the file exist, the second
// supplies the text read from it.
const char* const kCarrierFile = "/sys/class/net/eth0/carrier";
const char* const kCarrier = "cat /sys/class/net/eth0/carrier";
const char* const kWired = "ifconfig eth0 | grep \"inet\"";
const char* const kWireless = "ifconfig wlan0 | grep \"inet\"";
// The two blanks before Bcast are part of the sample, and the expected address comes out without
// them.
const std::string kLine = "          inet addr:192.168.1.20  Bcast:192.168.1.255  Mask:255.255.255.0";

struct CutRow {
    const char* name;
    std::string text;
    // nullopt means that no address could be cut, which differs from an empty address.
    std::optional<std::string> address;
};
// GoogleTest finds this overload through the argument's type and prints the row's name in a
// failure instead of its raw bytes.
void PrintTo(const CutRow& r, std::ostream* os) { *os << r.name; }
class RegistrationCut : public ::testing::TestWithParam<CutRow> {};
TEST_P(RegistrationCut, TakesTheTextBetweenTheMarkers) {
    EXPECT_EQ(DeviceRegistration::cutAddress(GetParam().text), GetParam().address);
}
// Both markers are needed, in order, with text between them. In BcastAtFive "addr:" fills
// positions 0 to 4 and Bcast starts at 5, so nothing lies between and the result is nullopt, not
// an empty string.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegistrationCut,
    ::testing::Values(CutRow{"Usual", kLine, "192.168.1.20"}, CutRow{"NoAddr", "inet 10.0.0.1 Bcast:x", std::nullopt},
                      CutRow{"NoBcast", "inet addr:10.0.0.1", std::nullopt},
                      CutRow{"BcastAtFive", "addr:Bcast:1", std::nullopt},
                      CutRow{"BcastBeforeAddr", "Bcast:1.2.3.4 addr:5.6.7.8", std::nullopt}, CutRow{"Empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<CutRow>& info) { return std::string(info.param.name); });

struct AnswerRow {
    const char* name;
    std::string answer;
    bool registered;
};
void PrintTo(const AnswerRow& r, std::ostream* os) { *os << r.name; }
class RegistrationAnswer : public ::testing::TestWithParam<AnswerRow> {};
TEST_P(RegistrationAnswer, OnlyTheIntegerOneCounts) {
    EXPECT_EQ(DeviceRegistration::registered(GetParam().answer), GetParam().registered);
}
// The value's JSON type counts as well as its value: the text "1" and the boolean true are refused
// although both could be converted to 1. A text that is not JSON gives false too.
INSTANTIATE_TEST_SUITE_P(Rows, RegistrationAnswer,
                         ::testing::Values(AnswerRow{"One", R"({"status":1})", true},
                                           AnswerRow{"Text", R"({"status":"1"})", false},
                                           AnswerRow{"True", R"({"status":true})", false},
                                           AnswerRow{"Two", R"({"status":2})", false},
                                           AnswerRow{"Missing", R"({"ok":1})", false},
                                           AnswerRow{"NotJson", "<html>", false}),
                         [](const ::testing::TestParamInfo<AnswerRow>& info) { return std::string(info.param.name); });

// Each call after the file exists uses up one carrier answer: "1" picks eth0, "0" picks wlan0, and
// "x" picks neither, so the caller's previous text "old" comes back unchanged. The wireless text
// is scripted once but expected twice, so the last scripted answer must keep being served.
TEST(RegistrationCarrier, ChoosesTheInterfaceByTheCarrier) {
    ScriptedDeviceShell shell;
    shell.script(kWired, {"wired"});
    shell.script(kWireless, {"wireless"});
    EXPECT_EQ(DeviceRegistration::addressText(shell, "old"), "wireless");  // no carrier file
    shell.file(kCarrierFile, "1\n");
    shell.script(kCarrier, {"1\n", "0\n", "x\n"});
    EXPECT_EQ(DeviceRegistration::addressText(shell, "old"), "wired");
    EXPECT_EQ(DeviceRegistration::addressText(shell, "old"), "wireless");
    EXPECT_EQ(DeviceRegistration::addressText(shell, "old"), "old");
}

// The model is the first three characters of the serial number, so "ABCDEF" gives "ABC"; a serial
// shorter than three is taken whole.
TEST(RegistrationBody, ATwoCharacterSerialGivesATwoCharacterModel) {
    const MYJson::Value body = jsonFromString(DeviceRegistration::body("AB", "1.2", "10.0.0.2"));
    EXPECT_EQ(body["model"].asString(), "AB");
    EXPECT_EQ(body["serial_number"].asString(), "AB");
    EXPECT_EQ(body["version"].asString(), "1.2");
    EXPECT_EQ(body["local_ip"].asString(), "10.0.0.2");
    EXPECT_EQ(jsonFromString(DeviceRegistration::body("ABCDEF", "", ""))["model"].asString(), "ABC");
}

// The two 1000 ms waits come before the first post: one for the AP status, one for the wireless
// text without markers. The two 2000 ms waits follow the refused text "1" and the failed transfer.
// The third answer ends the loop with no further wait.
TEST(RegistrationLoop, WaitsInAccessPointModeRetriesEveryTwoSecondsAndEndsAtStatusOne) {
    ScriptedDeviceShell shell;
    shell.script(kWireless, {"no markers", kLine});
    // The account data is one shared instance, so the serial set here is cleared again at the end
    // of the test, or later tests would see it.
    AccountData::getInstance()->setSerialNumber("XYZ123");
    std::vector<std::string> statuses = {"AP", "", "", "", "", ""};
    std::vector<std::string> answers = {R"({"status":"1"})", "", R"({"status":1})"};
    std::vector<int> sleeps;
    std::vector<std::string> bodies;
    DeviceRegistration::Options options;
    options.shell = &shell;
    // front() on an empty vector is undefined, so the list must hold at least as many statuses as
    // the loop asks for.
    options.networkStatus = [&] {
        const std::string s = statuses.front();
        statuses.erase(statuses.begin());
        return s;
    };
    options.sleep = [&](int ms) { sleeps.push_back(ms); };
    options.post = [&](const std::string& body) -> std::optional<std::string> {
        bodies.push_back(body);
        const std::string answer = answers.front();
        answers.erase(answers.begin());
        if (answer.empty()) return std::nullopt;  // a failed transfer
        return answer;
    };
    std::atomic<bool> running{true};
    DeviceRegistration::run(options, running);
    // The loop clears the flag itself once registered; nothing in the test does.
    EXPECT_FALSE(running);
    EXPECT_EQ(sleeps, (std::vector<int>{1000, 1000, 2000, 2000}));
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(jsonFromString(bodies[0])["local_ip"].asString(), "192.168.1.20");
    EXPECT_EQ(jsonFromString(bodies[0])["model"].asString(), "XYZ");
    AccountData::getInstance()->setSerialNumber("");
}

// Both rounds make the same three posts and differ only in the first attempt's flag. The re-read
// is expected as the last event, after the accepted post, and not directly after the failed
// look-up.
TEST(RegistrationLoop, AFailedLookUpReReadsTheResolverOnceAfterTheLoop) {
    ScriptedDeviceShell shell;
    shell.script(kWireless, {kLine});
    for (const bool failedLookUp : {true, false}) {
        // The last attempt gives just its answer and leaves the look-up flag at its default.
        std::vector<DeviceRegistration::Attempt> attempts = {{std::nullopt, failedLookUp},
                                                             {std::nullopt, false},
                                                             {std::string(R"({"status":1})")}};
        std::vector<std::string> events;
        DeviceRegistration::Options options;
        options.shell = &shell;
        options.networkStatus = [] { return std::string(); };
        options.sleep = [](int) {};
        // Returns a whole Attempt, where the test above returned an optional answer; the same
        // option accepts both.
        options.post = [&](const std::string&) {
            events.push_back("post");
            const DeviceRegistration::Attempt attempt = attempts.front();
            attempts.erase(attempts.begin());
            return attempt;
        };
        options.reReadResolver = [&] { events.push_back("re-read"); };
        std::atomic<bool> running{true};
        DeviceRegistration::run(options, running);
        std::vector<std::string> expected = {"post", "post", "post"};
        if (failedLookUp) expected.push_back("re-read");
        EXPECT_EQ(events, expected);
    }
}

}  // namespace
