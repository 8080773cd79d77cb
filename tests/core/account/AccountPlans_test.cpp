// The cloud's pay-plan catalogue (its replies, lookups and the paced 0x87 request) and the
// cameras' storage plans (their derived fields, the hub camera's Google Drive flag and the
// plan made from the bound plan), with the frames handed to a thread-less cloud link.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

#include "core/account/CameraData.h"
#include "core/foundation/JsonText.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/support/FakeClock.h"

namespace {

// The id and name are pasted in without JSON escaping, so callers must keep quotes and backslashes
// out of them.
std::string payPlan(const std::string& id, int period, const std::string& name = "n") {
    return R"({"plan_id":")" + id + R"(","plan_name":")" + name + R"(","billing_circle":"month","plan_period":)" +
           std::to_string(period) + R"(,"price":4.99,"amount":1.5,"currency":"USD"})";
}

// A comma goes before each plan but the first, and no plans at all give "list":[], which is how
// the cases build an empty reply. Status 0 stands for a refused one.
std::string planReply(const std::vector<std::string>& plans, int status = 1) {
    std::string list;
    for (const std::string& plan : plans) list += (list.empty() ? "" : ",") + plan;
    return R"({"status":)" + std::to_string(status) + R"(,"list":[)" + list + "]}";
}

// The id becomes the record's billing id, the number by which later edits find the record to
// replace. The account, the active flag and the dates are fixed.
std::string storagePlan(int id, uint32_t camera, const std::string& plan) {
    return R"({"id":)" + std::to_string(id) + R"(,"account_id":9,"camera_id":)" + std::to_string(camera) +
           R"(,"plan":")" + plan + R"(","active":1,"billing_started":"2024-01-01","billing_expired":"2024-02-01"})";
}

std::string storageList(const std::vector<std::string>& plans) {
    std::string list;
    for (const std::string& plan : plans) list += (list.empty() ? "" : ",") + plan;
    return R"({"status":1,"list":[)" + list + "]}";
}

class PlansTest : public SessionTest {
protected:
    // Counts over the whole test, since the list of sent frames is not cleared here; a later call
    // therefore includes the earlier requests. Each counted frame is also checked for its empty
    // object body.
    int planRequests() const {
        int count = 0;
        for (const SentFrame& frame : sent) {
            if (frame.cmd != FRAME_CMD_PLAN_INFO) continue;
            EXPECT_TRUE(isServerRequest(frame, FRAME_CMD_PLAN_INFO, "{}"));
            ++count;
        }
        return count;
    }
    // The catalogue of retention periods the storage plans below look up.
    void haveCatalogue() {
        // The ids carry their periods so the cases below read easily. Once this is in place,
        // lookups find a filled catalogue and send no request, even for an id that is not in it.
        account.updatePlanInfo(planReply({payPlan("p23", 23), payPlan("p24", 24), payPlan("p47", 47),
                                          payPlan("p168", 168), payPlan("p720", 720), payPlan("p0", 0),
                                          payPlan("pneg", -5), payPlan("week_const_hd", 168),
                                          payPlan("week_CONST_hd", 168), payPlan("zorodozave_camera_googledrive", 720)}));
        // A failed ASSERT returns from this helper alone, not from the test that called it.
        ASSERT_EQ(account.getPlanInfoList().size(), 10u);
    }
    FakeClock clock{1714572309, 0};
};

// ---- Pay plans ----

TEST_F(PlansTest, LookupMatchesTheExactIdAndTheFirstOfDuplicates) {
    account.updatePlanInfo(planReply({payPlan("week_hd", 168, "first"), payPlan("week_hd", 24, "second")}));
    EXPECT_EQ(account.getPlanInfoById("week_hd").strPlanName, "first");
    EXPECT_EQ(account.getPlanInfoById("week_hd").iPlanPeriod, 168);
    // These rule out case folding, trimming and prefix matching. A miss gives a record with empty
    // texts and period 0, so callers have to recognise it by its empty id.
    for (const char* other : {"WEEK_HD", "week_hd ", "week_h", ""}) {
        const strTag_Plan_Info none = account.getPlanInfoById(other);
        EXPECT_EQ(none.strPlanId, "") << other;
        EXPECT_EQ(none.iPlanPeriod, 0) << other;
        EXPECT_EQ(none.strPlanName, "") << other;
    }
    EXPECT_EQ(planRequests(), 0);
}

TEST_F(PlansTest, AReplyReplacesTheWholeCatalogueInOrderWithEveryMember) {
    account.updatePlanInfo(planReply({payPlan("a", 1), payPlan("b", 2), payPlan("c", 3)}));
    // The second reply shares no id with the first, so two entries in the order y, x show that
    // nothing is merged or sorted.
    account.updatePlanInfo(planReply({payPlan("y", 720, "Year"), payPlan("x", 24)}));
    const auto plans = account.getPlanInfoList();
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].strPlanId, "y");
    EXPECT_EQ(plans[0].strPlanName, "Year");
    EXPECT_EQ(plans[0].strBillingCircle, "month");
    EXPECT_EQ(plans[0].iPlanPeriod, 720);
    // The price is held as a float, so it is compared with 4.99f; the double 4.99 is a slightly
    // different number and would not be equal.
    EXPECT_EQ(plans[0].fPrice, 4.99f);
    EXPECT_EQ(plans[0].fAmount, 1.5f);
    EXPECT_EQ(plans[0].strCurrency, "USD");
    EXPECT_EQ(plans[1].strPlanId, "x");
}

TEST_F(PlansTest, WrongTypesReadAsDefaults) {
    // A list element that is not an object still takes a place, with default members. Numbers turn
    // into text, so the id 7 reads as "7", but text does not turn into numbers: the period "720"
    // reads as 0. A fractional period is cut, 1.9 to 1.
    account.updatePlanInfo(
        R"({"status":1,"list":[5,{"plan_id":7,"plan_period":"720","price":"4.99"},{"plan_id":"z","plan_period":1.9}]})");
    const auto plans = account.getPlanInfoList();
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[0].strPlanId, "");
    EXPECT_EQ(plans[1].strPlanId, "7");
    EXPECT_EQ(plans[1].iPlanPeriod, 0);
    EXPECT_EQ(plans[1].fPrice, 0.0f);
    EXPECT_EQ(plans[2].iPlanPeriod, 1);
}

TEST_F(PlansTest, TheLoginReplyFillsTheSameCatalogueWithoutARequest) {
    account.saveLoginInfo(R"({"planList":[)" + payPlan("p720", 720) + "]}");
    EXPECT_EQ(account.getPlanInfoById("p720").iPlanPeriod, 720);
    // An empty plan list at login clears the catalogue, whereas an empty reply to updatePlanInfo
    // leaves a filled one as it was.
    account.saveLoginInfo(R"({"planList":[]})");
    // Reading the whole list does not ask the cloud for the catalogue, even when it is empty; a
    // lookup by id does.
    EXPECT_TRUE(account.getPlanInfoList().empty());
    EXPECT_EQ(planRequests(), 0);
}

// What each edge case hands to the cloud link, with the request paced to one per 15 s
// while the catalogue is empty.
struct RequestCase {
    const char* name;
    // True starts the case with the single plan "a", which has to be there unchanged at the end.
    bool catalogueFilled;
    std::function<void(AccountData&)> act;
    // The total handed to the link by the end of the case, with the clock standing still
    // throughout.
    int requests;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class PlanRequests : public PlansTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(PlanRequests, CountHandedToTheLink) {
    const RequestCase& c = GetParam();
    if (c.catalogueFilled) account.updatePlanInfo(planReply({payPlan("a", 24)}));
    const std::vector<strTag_Plan_Info> before = account.getPlanInfoList();
    c.act(account);
    EXPECT_EQ(planRequests(), c.requests);
    // A reply that is empty or refused must not damage a filled catalogue: plan "a" has to remain,
    // and plan "b" from the status 0 reply must not appear.
    if (c.catalogueFilled) {
        ASSERT_EQ(account.getPlanInfoList().size(), 1u);
        EXPECT_EQ(account.getPlanInfoList()[0].strPlanId, "a");
    }
}

// No time passes between the two replies, so the second falls inside the 15 second pause and adds
// no request.
void replyTwice(AccountData& a, const std::string& text) {
    a.updatePlanInfo(text);
    a.updatePlanInfo(text);
}

// A filled catalogue gives 0 requests whatever happens. An empty one gives exactly 1, however many
// lookups or useless replies follow at the same instant. The login reply is the exception: it
// leaves the catalogue empty without asking for it.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, PlanRequests,
    ::testing::Values(
        RequestCase{"EmptyListWhileFilled", true, [](AccountData& a) { a.updatePlanInfo(planReply({})); }, 0},
        RequestCase{"EmptyListWhileEmpty", false, [](AccountData& a) { a.updatePlanInfo(planReply({})); }, 1},
        RequestCase{"StatusZeroWhileFilled", true,
                    [](AccountData& a) { a.updatePlanInfo(planReply({payPlan("b", 1)}, 0)); }, 0},
        RequestCase{"StatusZeroWhileEmpty", false,
                    [](AccountData& a) { a.updatePlanInfo(planReply({payPlan("b", 1)}, 0)); }, 1},
        RequestCase{"NotJsonWhileEmpty", false, [](AccountData& a) { a.updatePlanInfo("{\"status\":1,"); }, 1},
        RequestCase{"ListNotAnArrayWhileEmpty", false,
                    [](AccountData& a) { a.updatePlanInfo(R"({"status":1,"list":{"plan_id":"b"}})"); }, 1},
        RequestCase{"EmptyRepliesInARowWhileEmpty", false, [](AccountData& a) { replyTwice(a, planReply({})); }, 1},
        RequestCase{"LookupWhileFilled", true, [](AccountData& a) { a.getPlanInfoById("zz"); }, 0},
        RequestCase{"LookupsWhileEmpty", false,
                    [](AccountData& a) {
                        // Two lookups and an empty reply each have reason to ask, but they share
                        // one pause, so one request goes out.
                        EXPECT_EQ(a.getPlanInfoById("a").strPlanId, "");
                        a.getPlanInfoById("a");
                        a.updatePlanInfo(planReply({}));
                    },
                    1},
        RequestCase{"LoginWithEmptyPlanList", false, [](AccountData& a) { a.saveLoginInfo(R"({"planList":[]})"); },
                    0},
        RequestCase{"StorageListOfThreePlansWhileEmpty", false,
                    [](AccountData& a) {
                        // Storing a plan looks up its pay plan, so three plans mean three lookups
                        // in an empty catalogue, and still one request.
                        a.setStorageSpaceData(
                            storageList({storagePlan(1, 5, "a"), storagePlan(2, 6, "b"), storagePlan(3, 7, "c")}));
                    },
                    1},
        RequestCase{"CameraLookupsWhileEmpty", false,
                    [](AccountData& a) {
                        a.updateStorageSpaceData(jsonFromString(storagePlan(1, 5, "a")));
                        a.updateStorageSpaceData(jsonFromString(storagePlan(2, 6, "b")));
                    },
                    1}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST_F(PlansTest, WhileEmptyTheRequestRepeatsEveryFifteenSeconds) {
    account.getPlanInfoById("a");
    // At 14.9 s both a lookup and a refused reply are held back; the further 0.1 s reaches 15 s
    // exactly, and that is already enough for the second request.
    clock.advance(14.9);
    account.getPlanInfoById("a");
    account.updatePlanInfo(planReply({}, 0));
    EXPECT_EQ(planRequests(), 1);
    clock.advance(0.1);
    account.updatePlanInfo(planReply({}, 0));
    EXPECT_EQ(planRequests(), 2);
    clock.advance(-60);  // a clock set back does not hold the request up
    account.getPlanInfoById("a");
    EXPECT_EQ(planRequests(), 3);
    account.updatePlanInfo(planReply({payPlan("a", 24)}));
    // A full minute rules out the pause as the reason for silence, so the unchanged count can only
    // come from the catalogue being filled.
    clock.advance(60);
    account.getPlanInfoById("a");
    account.updatePlanInfo(planReply({}));
    EXPECT_EQ(planRequests(), 3) << "a filled catalogue is never asked for";
}

// ---- Storage plans: derived fields ----

struct DerivedCase {
    // The expected fields come from two sources: isConst from the plan's own name, prefix and
    // period from the pay plan found under that name.
    const char* name;
    const char* plan;
    bool isConst;
    const char* prefix;
    int32_t period;
};

void PrintTo(const DerivedCase& c, std::ostream* os) { *os << c.name; }

class StoragePlanFields : public PlansTest, public ::testing::WithParamInterface<DerivedCase> {};

TEST_P(StoragePlanFields, DerivedFromTheNameAndItsPayPlanByBothWriters) {
    const DerivedCase& c = GetParam();
    haveCatalogue();
    // The list has to be stored first, because it replaces all storage plans; done after the edit,
    // it would remove the plan of camera 6.
    account.setStorageSpaceData(storageList({storagePlan(1, 5, c.plan)}));
    account.updateStorageSpaceData(jsonFromString(storagePlan(2, 6, c.plan)));
    for (uint32_t camera : {5u, 6u}) {
        const strTag_Storage_Space space = account.getStorageSpaceDataByCameraId(camera);
        EXPECT_EQ(space.strPlan, c.plan);
        EXPECT_EQ(space.bIsConst, c.isConst) << camera;
        EXPECT_EQ(space.strPrefix, c.prefix) << camera;
        EXPECT_EQ(space.iPlanPeriod, c.period) << camera;
    }
}

// The period in hours picks the prefix: below 24 gives "4h/", so 0 and -5 land there too, 24 and
// 47 give "1d/", 168 gives "7d/" and 720 gives "30d/". A plan without a pay plan also has period 0
// but an empty prefix, so the two must be told apart by the prefix. The search for "const" in the
// name is case-sensitive and needs no pay plan.
INSTANTIATE_TEST_SUITE_P(
    Plans, StoragePlanFields,
    ::testing::Values(DerivedCase{"Const", "week_const_hd", true, "7d/", 168},
                      DerivedCase{"ConstUpperCase", "week_CONST_hd", false, "7d/", 168},
                      DerivedCase{"Hours23", "p23", false, "4h/", 23}, DerivedCase{"Hours24", "p24", false, "1d/", 24},
                      DerivedCase{"Hours47", "p47", false, "1d/", 47},
                      DerivedCase{"Hours168", "p168", false, "7d/", 168},
                      DerivedCase{"Hours720", "p720", false, "30d/", 720}, DerivedCase{"Zero", "p0", false, "4h/", 0},
                      DerivedCase{"Negative", "pneg", false, "4h/", -5},
                      DerivedCase{"UnknownPayPlan", "nothing_const", true, "", 0},
                      DerivedCase{"EmptyName", "", false, "", 0}),
    [](const ::testing::TestParamInfo<DerivedCase>& info) { return std::string(info.param.name); });

// Derived once: a plan stored before the catalogue keeps no prefix until stored again.
TEST_F(PlansTest, FieldsAreDerivedWhenThePlanIsStored) {
    account.updateStorageSpaceData(jsonFromString(storagePlan(1, 5, "p720")));
    haveCatalogue();
    EXPECT_EQ(account.getStorageSpaceDataByCameraId(5).strPrefix, "");
    // The same billing id replaces the earlier record, and this time the lookup finds 720 hours,
    // so the prefix becomes "30d/".
    account.updateStorageSpaceData(jsonFromString(storagePlan(1, 5, "p720")));
    EXPECT_EQ(account.getStorageSpaceDataByCameraId(5).strPrefix, "30d/");
}

struct ProductCase {
    const char* name;
    // Pasted in just before the closing brace, so a non-empty value has to begin with a comma.
    const char* extra;
    const char* productId;
    const char* groupId;
};

void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.name; }

class StoragePlanProduct : public PlansTest, public ::testing::WithParamInterface<ProductCase> {};

// With a group id the record keeps product_id, here "P"; without one, or with an empty one, its
// product id is taken from subscription_id, here "S".
TEST_P(StoragePlanProduct, ProductIdFollowsTheGroup) {
    account.updateStorageSpaceData(
        jsonFromString(std::string(R"({"id":1,"camera_id":5,"product_id":"P","subscription_id":"S")") +
                       GetParam().extra + "}"));
    const strTag_Storage_Space space = account.getStorageSpaceDataByCameraId(5);
    EXPECT_EQ(space.strProductId, GetParam().productId);
    EXPECT_EQ(space.strGroupId, GetParam().groupId);
}

// The number 4 is read as the text "4" and so counts as a group.
INSTANTIATE_TEST_SUITE_P(Groups, StoragePlanProduct,
                         ::testing::Values(ProductCase{"WithGroup", R"(,"group_id":"g1")", "P", "g1"},
                                           ProductCase{"EmptyGroup", R"(,"group_id":"")", "S", ""},
                                           ProductCase{"NoGroup", "", "S", ""},
                                           ProductCase{"NumericGroup", R"(,"group_id":4)", "P", "4"}),
                         [](const ::testing::TestParamInfo<ProductCase>& info) { return std::string(info.param.name); });

// ---- Storage plans: the list ----

TEST_F(PlansTest, BillingEditsReplaceInPlaceOrAppendAndLookupsTakeTheFirst) {
    haveCatalogue();
    account.setStorageSpaceData(storageList({storagePlan(1, 5, "p24"), storagePlan(2, 5, "p720")}));
    EXPECT_EQ(account.getStorageSpaceDataByCameraId(5).iBillingId, 1);
    // Records are matched by billing id and not by camera: id 1 keeps its first place while its
    // camera and prefix change. Camera 5 is then left with id 2, ahead of the newly added id 3.
    account.updateStorageSpaceData(jsonFromString(storagePlan(1, 8, "p168")));  // moves to camera 8
    account.updateStorageSpaceData(jsonFromString(storagePlan(3, 5, "p23")));
    const auto spaces = account.getLists().getStorageSpaces();
    ASSERT_EQ(spaces.size(), 3u);
    EXPECT_EQ(spaces[0].iBillingId, 1);
    EXPECT_EQ(spaces[0].uCameraId, 8u);
    EXPECT_EQ(spaces[0].strPrefix, "7d/");
    EXPECT_EQ(spaces[2].iBillingId, 3);
    EXPECT_EQ(account.getStorageSpaceDataByCameraId(5).iBillingId, 2);
    EXPECT_TRUE(account.checkStorageSpaceByCameraId(8));
    EXPECT_FALSE(account.checkStorageSpaceByCameraId(9));
    EXPECT_EQ(account.getStorageSpaceDataById(3).uCameraId, 5u);
    // A billing id of -1 marks a record that was not found.
    EXPECT_EQ(account.getStorageSpaceDataById(4).iBillingId, -1);
}

TEST_F(PlansTest, InactiveAndExpiredPlansCountAndEveryMemberIsKept) {
    // Neither the active flag nor the expiry date filters a lookup, so callers that care have to
    // test those members themselves.
    account.updateStorageSpaceData(jsonFromString(
        R"({"id":4,"account_id":9,"camera_id":5,"plan":"x","active":0,"billing_started":"2000-01-01",)"
        R"("billing_expired":"2001-01-01"})"));
    const strTag_Storage_Space space = account.getStorageSpaceDataByCameraId(5);
    EXPECT_EQ(space.iBillingId, 4);
    EXPECT_EQ(space.iAccountId, 9);
    EXPECT_EQ(space.iActive, 0);
    EXPECT_EQ(space.strBillingStarted, "2000-01-01");
    EXPECT_EQ(space.strBillingExpired, "2001-01-01");
}

struct ListCase {
    const char* name;
    const char* text;
    // How many records the list holds afterwards, including default ones made from elements that
    // are not objects.
    size_t kept;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class StoragePlanLists : public PlansTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(StoragePlanLists, EveryListTextReplacesTheWholeList) {
    // Camera 5 starts with a plan so that the lookup at the end proves the old list is gone, even
    // after text that cannot be parsed.
    account.updateStorageSpaceData(jsonFromString(storagePlan(1, 5, "x")));
    account.setStorageSpaceData(GetParam().text);
    EXPECT_EQ(account.getLists().getStorageSpaces().size(), GetParam().kept);
    EXPECT_EQ(account.getStorageSpaceDataByCameraId(5).iBillingId, -1);
}

// Unlike the pay-plan catalogue, which survives a bad reply, the storage list is emptied by one. A
// status is not required, as the texts without one still fill the list. The three elements that
// are not objects become three default records, none of which matches camera 5.
INSTANTIATE_TEST_SUITE_P(Lists, StoragePlanLists,
                         ::testing::Values(ListCase{"EmptyList", R"({"status":1,"list":[]})", 0},
                                           ListCase{"NoList", R"({"status":1})", 0},
                                           ListCase{"ListNotAnArray", R"({"status":1,"list":{"id":1,"camera_id":5}})", 0},
                                           ListCase{"NotJson", "{\"list\":[", 0},
                                           ListCase{"ElementsNotObjects", R"({"list":[5,"a",null]})", 3},
                                           ListCase{"OtherCamera", R"({"list":[{"id":1,"camera_id":6}]})", 1}),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// ---- The hub camera's Google Drive flag ----

struct DriveCase {
    const char* name;
    std::vector<std::string> plans;  // in list order; the hub camera is 44
    // The two ways in are both tested because each has to update the flag by itself.
    bool listed;                     // through a list reply, else billing edits in turn
    bool flag;                       // the flag, starting from true
};

void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class GoogleDriveFlag : public PlansTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(GoogleDriveFlag, TheHubCamerasLastPlanDecides) {
    const DriveCase& c = GetParam();
    setHubCamera(44);
    // Starting from true separates "set to false" from "left alone", which would look the same if
    // the flag began as false.
    account.getCameraData()->setIsGoogleDrive(true);
    if (c.listed) {
        account.setStorageSpaceData(storageList(c.plans));
    } else {
        for (const std::string& plan : c.plans) account.updateStorageSpaceData(jsonFromString(plan));
    }
    EXPECT_EQ(account.getCameraData()->getIsGoogleDrive(), c.flag);
}

// The comparison with this name is exact; the same text with a capital Z clears the flag like any
// other plan.
const std::string kDrive = "zorodozave_camera_googledrive";

// Plans for the hub camera are applied in list order, so with a drive plan followed by p720 the
// flag ends false, and in the reverse order true. A list with no plan for camera 44 does not touch
// it. In the last case both edits carry id 1, so the second replaces the first and turns the flag
// back on.
INSTANTIATE_TEST_SUITE_P(
    Plans, GoogleDriveFlag,
    ::testing::Values(
        DriveCase{"ListOtherPlan", {storagePlan(1, 44, "p720")}, true, false},
        DriveCase{"ListDriveAfterOther", {storagePlan(1, 44, "p720"), storagePlan(2, 44, kDrive)}, true, true},
        DriveCase{"ListOtherAfterDrive", {storagePlan(1, 44, kDrive), storagePlan(2, 44, "p720")}, true, false},
        DriveCase{"ListOtherCamerasOnly", {storagePlan(1, 45, "p720"), storagePlan(2, 46, "x")}, true, true},
        DriveCase{"ListEmpty", {}, true, true},
        DriveCase{"ListDriveNameInOtherCase", {storagePlan(1, 44, "Zorodozave_camera_googledrive")}, true, false},
        DriveCase{"EditOtherPlan", {storagePlan(1, 44, "x")}, false, false},
        DriveCase{"EditOtherCamera", {storagePlan(1, 45, "x")}, false, true},
        DriveCase{"EditsOtherThenDrive", {storagePlan(1, 44, "x"), storagePlan(1, 44, kDrive)}, false, true}),
    [](const ::testing::TestParamInfo<DriveCase>& info) { return std::string(info.param.name); });

TEST_F(PlansTest, TheDriveFlagIsSetFromFalseToo) {
    setHubCamera(44);
    account.getCameraData()->setIsGoogleDrive(false);
    account.setStorageSpaceData(storageList({storagePlan(1, 44, kDrive)}));
    EXPECT_TRUE(account.getCameraData()->getIsGoogleDrive());
    // The hub camera's drive plan is gone from this list, yet the flag stays true: it changes when
    // a plan for the hub camera arrives, not when one disappears.
    account.setStorageSpaceData(storageList({storagePlan(1, 45, kDrive)}));
    EXPECT_TRUE(account.getCameraData()->getIsGoogleDrive());
}

// ---- The plan made from the bound plan ----

class BoundPlanRecord : public PlansTest {
protected:
    // The base SetUp comes first, then the catalogue, which the made-up record needs for its
    // prefix. The sent frames are cleared last, so the tests see just what their own lookups send.
    void SetUp() override {
        PlansTest::SetUp();
        haveCatalogue();
        account.setAccountId(9);
        strTag_Binded_Plan plan;
        plan.DID = "V91-000123";
        // The three times split the bound plan into a continuous window from 1000 to 2000 and a
        // motion window from 2000 to 3000, each with its own plan id.
        plan.const_start = 1000;
        plan.motion_start = 2000;
        plan.end = 3000;
        plan.const_plan_id = "week_const_hd";
        plan.motion_plan_id = "p720";
        account.setBindedPlan(plan);
        hubCamera(true);
        sent.clear();
    }
    void hubCamera(bool e2ee) {
        // The parameters member is a JSON text inside the JSON, so its inner quotes stay escaped;
        // e2ee_storage is read from that inner text.
        account.getCameraData()->setCameraData(std::string(R"({"id":44,"parameters":"{\"e2ee_storage\":)") +
                                               (e2ee ? "true" : "false") + R"(}"})");
        ASSERT_EQ(account.getCameraInfo().iCameraId, 44u);
        ASSERT_EQ(account.getCameraData()->getE2eeStorage(), e2ee);
    }
    strTag_Storage_Space at(int64_t now, uint32_t camera = 44) {
        // The clock moves by steps, so the difference to the wanted second is applied, which makes
        // the argument an absolute time. The step may be negative, as it is on the first call,
        // when the clock still stands at 1714572309.
        clock.advance(static_cast<double>(now - clock.now().tv_sec));
        return account.getStorageSpaceDataByCameraId(camera);
    }
};

struct BoundCase {
    const char* name;
    int64_t now;
    // 0 marks the record made from the bound plan, and -1 means that there is no plan at this
    // time.
    int32_t billingId;
    const char* plan;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class BoundPlanWindows : public BoundPlanRecord, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(BoundPlanWindows, TheWindowsPlanForTheHubCamera) {
    const BoundCase& c = GetParam();
    const strTag_Storage_Space space = at(c.now);
    EXPECT_EQ(space.iBillingId, c.billingId);
    EXPECT_EQ(space.strPlan, c.plan);
    if (c.billingId == 0) {
        EXPECT_EQ(space.iActive, 1);
        EXPECT_EQ(space.iAccountId, 9);
        EXPECT_EQ(space.uCameraId, 44u);
        // The window is recognised by its plan: week_const_hd runs 168 hours and gives "7d/", p720
        // gives "30d/".
        const bool continuous = std::string(c.plan) == "week_const_hd";
        EXPECT_EQ(space.bIsConst, continuous);
        EXPECT_EQ(space.strPrefix, continuous ? "7d/" : "30d/");
    } else {
        EXPECT_EQ(space.iActive, 0);
    }
    // The record is built for the answer and not stored, so a later lookup works it out again from
    // the time it is made.
    EXPECT_TRUE(account.getLists().getStorageSpaces().empty()) << "the list is not changed";
    EXPECT_TRUE(sent.empty());
}

// Both ends are pinned to the second. The start is exclusive, with nothing at 1000 and a plan at
// 1001; the motion plan takes over at 2000 itself; the end is exclusive, with a plan at 2999 and
// none at 3000.
INSTANTIATE_TEST_SUITE_P(Seconds, BoundPlanWindows,
                         ::testing::Values(BoundCase{"AtConstStart", 1000, -1, ""},
                                           BoundCase{"FirstContinuous", 1001, 0, "week_const_hd"},
                                           BoundCase{"LastContinuous", 1999, 0, "week_const_hd"},
                                           BoundCase{"AtMotionStart", 2000, 0, "p720"},
                                           BoundCase{"LastMotion", 2999, 0, "p720"},
                                           BoundCase{"AtEnd", 3000, -1, ""}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

TEST_F(BoundPlanRecord, AListedPlanWinsWhateverTheBoundPlanSays) {
    account.updateStorageSpaceData(jsonFromString(storagePlan(12, 44, "p24")));
    // One time before the bound plan, one in each window and one after its end: the listed plan 12
    // answers at all four, with the "1d/" of p24.
    for (int64_t now : {500, 1500, 2500, 3500}) {
        EXPECT_EQ(at(now).iBillingId, 12) << now;
        EXPECT_EQ(at(now).strPrefix, "1d/") << now;
    }
}

TEST_F(BoundPlanRecord, OnlyTheHubCameraUnderEncryptedStorageGetsOne) {
    EXPECT_EQ(at(1500, 45).iBillingId, -1);
    // The clock now stands at 1500, inside the continuous window, where a lookup by camera would
    // give a record. This check and the lookup by billing id search the list alone, so neither
    // sees it, not even under its id 0.
    EXPECT_FALSE(account.checkStorageSpaceByCameraId(44));
    EXPECT_EQ(account.getStorageSpaceDataById(0).iBillingId, -1);
    // The time stays the same and just the encrypted storage setting changes, so that setting
    // alone decides the result.
    hubCamera(false);
    EXPECT_EQ(at(1500).iBillingId, -1);
}

TEST_F(BoundPlanRecord, AnEmptyListLeavesOnlyTheBoundPlanRecord) {
    account.setStorageSpaceData(storageList({storagePlan(12, 44, "p24"), storagePlan(13, 45, "p24")}));
    // Clearing the list takes away both listed plans. At 1500 camera 45 then has nothing, while
    // camera 44 falls back from plan 12 to the record with billing id 0.
    account.setStorageSpaceData(storageList({}));
    EXPECT_EQ(at(1500, 45).iBillingId, -1);
    EXPECT_EQ(at(1500).iBillingId, 0);
}

}  // namespace
