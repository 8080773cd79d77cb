#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/account/AccountData.h"
#include "core/firmware/camera/DeviceRegistration.h"
#include "core/foundation/UserDefault.h"
#include "tests/support/DeviceRegistrationFake.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScriptedDeviceShell.h"

namespace {

const std::string kLine = "          inet addr:192.168.1.20  Bcast:192.168.1.255  Mask:255.255.255.0";
constexpr int kRetryMs = 300;

// The registration thread against the HTTPS stand-in, its authority the only one trusted.
class RegistrationOverHttps : public ::testing::Test {
protected:
    void SetUp() override {
        m_shell.script("ifconfig wlan0 | grep \"inet\"", {kLine});
        m_settings->setStringForKey(DeviceRegistration::kUrlKey, m_fake.url());
        m_settings->setStringForKey("httpsCaFile", m_fake.caFile());
        m_settings->setIntegerForKey(DeviceRegistration::kRetryMsKey, kRetryMs);
        AccountData::getInstance()->setSerialNumber("XYZ123");
    }
    void TearDown() override {
        m_settings->setStringForKey(DeviceRegistration::kUrlKey, "");
        m_settings->setStringForKey("httpsCaFile", "");
        m_settings->setIntegerForKey(DeviceRegistration::kRetryMsKey, 0);
        AccountData::getInstance()->setSerialNumber("");
    }

    UserDefault* m_settings = UserDefault::getInstance();
    DeviceRegistrationFake m_fake;
    ScriptedDeviceShell m_shell;
};

TEST_F(RegistrationOverHttps, PostsTheJsonAgainAfterThePauseUntilTheStatusIsTheIntegerOne) {
    // One answer per attempt: the text "1", a body that is not JSON, a dropped connection, the
    // boolean true and finally the integer 1. A lenient conversion would accept "1" or true and
    // end the loop with fewer than five requests.
    m_fake.script(R"([{"body": {"status": "1"}}, {"raw": "not json"}, "drop", {"body": {"status": true}},
                      {"body": {"status": 1}}])");
    bRun119 = true;
    const auto start = std::chrono::steady_clock::now();
    std::thread thread([] { ProcessProc9(nullptr); });
    const bool ended = eventually([] { return !bRun119; }, 60);
    bRun119 = false;  // a loop that never ends is stopped, so the test fails rather than hangs
    thread.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(ended);
    const std::vector<MYJson::Value> requests = m_fake.requests();
    ASSERT_EQ(requests.size(), 5u);  // nothing more after status 1
    for (const MYJson::Value& request : requests) {
        EXPECT_EQ(request["content_type"].asString(), "application/json");
        EXPECT_EQ(request["body"]["local_ip"].asString(), "192.168.1.20");
        EXPECT_EQ(request["body"]["serial_number"].asString(), "XYZ123");
        EXPECT_EQ(request["body"]["model"].asString(), "XYZ");
    }
    // Five requests have four pauses between them, so at least 4 * 300 = 1200 ms must pass.
    EXPECT_GE(elapsed, std::chrono::milliseconds(4 * kRetryMs));  // the pause after each refusal
}

TEST_F(RegistrationOverHttps, AServerTheTrustedAuthorityDidNotSignGetsNoRequest) {
    const std::string body = DeviceRegistration::body("XYZ123", "1.0", "192.168.1.20");
    const DeviceRegistration::Attempt trusted = DeviceRegistration::httpsPost(m_fake.url(), body);
    EXPECT_EQ(trusted.answer, std::optional<std::string>(R"({"status": 1})"));
    EXPECT_FALSE(trusted.unresolved);
    TestCertificates other;
    m_settings->setStringForKey("httpsCaFile", other.caFile());
    // Same address and body as the accepted post, with just the trusted certificate file changed,
    // so the missing answer comes from the certificate check. The request count below stays at 1.
    const DeviceRegistration::Attempt refused = DeviceRegistration::httpsPost(m_fake.url(), body);
    EXPECT_EQ(refused.answer, std::nullopt);
    EXPECT_FALSE(refused.unresolved);
    EXPECT_EQ(m_fake.requests().size(), 1u);
}

}  // namespace
