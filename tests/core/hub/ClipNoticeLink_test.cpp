// Local storage's view of the cloud link in the running hub: clip notices go out only on a
// link that is connected and signed in (a notice sent before the relogin's answer is
// dropped by the server, yet marked sent).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/account/AccountData.h"
#include "core/account/LoginStep.h"
#include "core/hub/CoreLocalRecordingPort.h"
#include "tests/core/account/SessionFixture.h"

namespace {

struct LinkCase {
    const char* name;
    bool connected;
    int32_t step;
    bool up;
    friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }
};

class ClipNoticeLink : public SessionTest, public testing::WithParamInterface<LinkCase> {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        m_step = AccountData::getInstance()->getLoginStep();
    }
    void TearDown() override {
        AccountData::getInstance()->setLoginStep(m_step);
        SessionTest::TearDown();
    }
    int32_t m_step = 0;
};

TEST_P(ClipNoticeLink, IsUpOnlyConnectedAndSignedIn) {
    const LinkCase& c = GetParam();
    if (c.connected) connectLink();
    AccountData::getInstance()->setLoginStep(c.step);
    CoreLocalRecordingPort port(link.get());
    EXPECT_EQ(port.linkUp(), c.up);
}

INSTANTIATE_TEST_SUITE_P(Table, ClipNoticeLink,
                         testing::Values(LinkCase{"SignedIn", true, LoginSteps::kSignedIn, true},
                                         LinkCase{"ConnectedReloginUnanswered", true, LoginSteps::kLoginWait, false},
                                         LinkCase{"ConnectedRestoredSession", true, LoginSteps::kLogin, false},
                                         LinkCase{"ConnectedAfterAReset", true, LoginSteps::kIdle, false},
                                         LinkCase{"SignedInButDisconnected", false, LoginSteps::kSignedIn, false}),
                         [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}  // namespace
