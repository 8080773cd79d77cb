// The hub record: what a LOGIN_INFO payload does to it, and the one record made when
// threads race on the first call.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/base/Hub.h"
#include "app/base/JSONObject.h"
#include "tests/support/RacedFirstCall.h"

namespace {

// Wraps a JSON text as the payload object that setLoginInfo takes.
JSONObject loginInfo(const char* text) { return JSONObject(String(text)); }

// The payload that links a record; its account_id is not zero, which the tests below show to be
// the condition for acceptance.
constexpr const char* kLinked =
    R"({"account_id":7,"user_id":3,"hub_uuid":"HUB-SERIAL","hub_name":"Home","hub_id":12,"hub_type":2,)"
    R"("parameters":"{}","src_id":99,"is_siren":true,"timezone":"Europe/Berlin"})";

TEST(HubRecord, NewRecordIsUnlinked) {
    const Hub hub;
    EXPECT_FALSE(hub.isLinked);
    EXPECT_EQ(hub.accountId, 0);
    EXPECT_EQ(hub.hubId.load(), 0);
    EXPECT_TRUE(hub.name.isEmpty());
    EXPECT_TRUE(hub.uuid.isEmpty());
    EXPECT_TRUE(hub.timezone.isEmpty());
}

TEST(HubLoginInfo, AccountSevenHubTwelveLinksTheRecord) {
    Hub hub;
    EXPECT_TRUE(hub.setLoginInfo(loginInfo(kLinked)));
    EXPECT_TRUE(hub.isLinked);
    EXPECT_EQ(hub.accountId, 7);
    EXPECT_EQ(hub.hubId.load(), 12);
    EXPECT_EQ(hub.name.str(), "Home");
    EXPECT_EQ(hub.hubType, 2);
    EXPECT_EQ(hub.uuid.str(), "HUB-SERIAL");
    EXPECT_TRUE(hub.isSiren);
    EXPECT_EQ(hub.timezone.str(), "Europe/Berlin");
}

TEST(HubLoginInfo, AccountZeroOrMissingLeavesTheRecord) {
    for (const char* payload : {R"({"account_id":0,"hub_id":12,"hub_name":"Other"})", R"({"hub_id":12})", "{}",
                                "null", "[7]", R"({"account_id":"7","hub_id":12})"}) {
        SCOPED_TRACE(payload);
        // A fresh record is linked first in each pass, so a refused payload has values it could
        // damage: hub_id 12 and the name "Home" must survive "Other". The text "7" is refused too,
        // since a text reads as the number 0.
        Hub hub;
        ASSERT_TRUE(hub.setLoginInfo(loginInfo(kLinked)));
        EXPECT_FALSE(hub.setLoginInfo(loginInfo(payload)));
        EXPECT_TRUE(hub.isLinked);
        EXPECT_EQ(hub.accountId, 7);
        EXPECT_EQ(hub.hubId.load(), 12);
        EXPECT_EQ(hub.name.str(), "Home");
    }
}

TEST(HubLoginInfo, WrongKindsConvert) {
    Hub hub;
    EXPECT_TRUE(hub.setLoginInfo(loginInfo(R"({"account_id":7.9,"hub_id":"12","hub_name":42,"is_siren":1})")));
    // 7.9 is cut to 7, which is not zero, so the payload is accepted.
    EXPECT_EQ(hub.accountId, 7);
    // The text "12" reads as 0, and this does not stop the record from being linked.
    EXPECT_EQ(hub.hubId.load(), 0);
    EXPECT_EQ(hub.name.str(), "42");
    EXPECT_TRUE(hub.isSiren);
}

// Run in a fresh process of its own, where the record does not exist yet.
TEST(HubRecord, FirstCallRacedByEightThreadsMakesOneRecord) {
    // The threadsafe style runs the test program again for the child, so no earlier test has made
    // the record in that process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child turns the helper's answer into its exit code, so the parent sees 0 just when the
    // threads shared one object.
    EXPECT_EXIT(std::exit(racedFirstCallsShareOneObject(&Hub::getInstance) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
