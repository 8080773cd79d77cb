// The cameras' recording schedules: the list replies and single updates that fill them,
// and whether a camera is inside its recording time, on the fake clock in two zones.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "core/foundation/JsonText.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

// Epoch seconds of a local date-time in the zone in force.
int64_t localEpoch(int year, int month, int day, int hour, int minute, int second = 0) {
    // Zeroed first, so the fields not set below hold no stray values when mktime reads the struct.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so May 2024 becomes 124 and 4.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies. With 0, a May time in
    // Berlin would be taken as winter time and come out an hour off.
    tm.tm_isdst = -1;
    // mktime reads the fields in the process's current zone, so the zone must be set before this
    // function is called.
    return static_cast<int64_t>(std::mktime(&tm));
}

// 6 May 2024 is a Monday, 11 May a Saturday, 12 May a Sunday.
constexpr int kMonday = 6;
constexpr int kSaturday = 11;
constexpr int kSunday = 12;

// Takes the times as text, so tests can pass odd ones such as "08:30" or "9", and the mask as 64
// bits, so it can exceed the 16 bits that are stored. The text goes in unescaped and must not
// contain quotes.
std::string scheduleObject(int id, uint32_t camera, const std::string& from, const std::string& to, int64_t mask) {
    return R"({"id":)" + std::to_string(id) + R"(,"account_id":3,"camera_id":)" + std::to_string(camera) +
           R"(,"name":"s","from":")" + from + R"(","to":")" + to + R"(","schedule_mask":)" + std::to_string(mask) +
           "}";
}

std::string listReply(const std::vector<std::string>& objects) {
    std::string data;
    // The comma goes in front of an object only when one is already there, so two objects give
    // "a,b" and none give an empty array.
    for (const std::string& object : objects) data += (data.empty() ? "" : ",") + object;
    return R"({"status":1,"data":[)" + data + "]}";
}

// One moment in May 2024 and the schedules in force. The moment is a local time, which lets the
// same case run unchanged in both zones.
struct WindowCase {
    const char* name;
    std::vector<std::string> schedules;  // objects of the list reply
    int day;                             // of May 2024
    int hour, minute, second;
    // True also when camera 7 has no schedule at all, since a camera without records counts as
    // inside its recording time.
    bool inside;  // camera 7's answer
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

// The first parameter is an index into kTestZones, the second the case.
class ScheduleWindowsByZone : public ::testing::TestWithParam<std::tuple<size_t, WindowCase>> {
protected:
    // The zone is set in the constructor, before the test body runs, because both localEpoch() and
    // the schedule check depend on it.
    ScheduleWindowsByZone() : m_zone(kTestZones[std::get<0>(GetParam())].tz) {}
    ScopedTimeZone m_zone;
};

TEST_P(ScheduleWindowsByZone, CameraSevenAtTheLocalMinute) {
    const WindowCase& c = std::get<1>(GetParam());
    // The clock is set before the account is created, so the account sees the test's time from the
    // start.
    FakeClock clock(localEpoch(2024, 5, c.day, c.hour, c.minute, c.second), 0);
    FreshAccount account;
    account.setCameraScheduleData(listReply(c.schedules));
    EXPECT_EQ(account.checkIsHaveSchedule(7), c.inside);
}

// Mask 31 is 1+2+4+8+16, Monday to Friday with Monday as the lowest bit. Saturday is 32 and Sunday
// 64.
const std::string kWorkdays = scheduleObject(1, 7, "0800", "1700", 31);

// Both ends count as whole minutes: with "1700", 17:00:59 is inside and 17:01:00 outside. A window
// whose start is later than its end, "2200" to "0600", matches neither 23:00 nor 03:00. One
// matching record is enough. "08:30" starts at 08:00, so 08:10 is inside; "9" means 09:00 at
// either end. Mask 65663 is 65536+127, and its low bits include Sunday's 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleWindowsByZone,
    ::testing::Combine(
        ::testing::Values(size_t{0}, size_t{1}),
        ::testing::Values(
            WindowCase{"NoRecords", {}, kMonday, 3, 0, 0, true},
            WindowCase{"OnlyAnotherCamera", {scheduleObject(1, 8, "0800", "0900", 31)}, kMonday, 12, 0, 0, true},
            WindowCase{"WorkdaysAtStart", {kWorkdays}, kMonday, 8, 0, 0, true},
            WindowCase{"WorkdaysAtEnd", {kWorkdays}, kMonday, 17, 0, 0, true},
            WindowCase{"WorkdaysLastSecondOfEnd", {kWorkdays}, kMonday, 17, 0, 59, true},
            WindowCase{"WorkdaysMinuteBefore", {kWorkdays}, kMonday, 7, 59, 59, false},
            WindowCase{"WorkdaysMinuteAfter", {kWorkdays}, kMonday, 17, 1, 0, false},
            WindowCase{"WorkdaysOnSaturday", {kWorkdays}, kSaturday, 12, 0, 0, false},
            WindowCase{"OvernightLate", {scheduleObject(1, 7, "2200", "0600", 127)}, kMonday, 23, 0, 0, false},
            WindowCase{"OvernightEarly", {scheduleObject(1, 7, "2200", "0600", 127)}, kMonday, 3, 0, 0, false},
            WindowCase{"MaskZero", {scheduleObject(1, 7, "0000", "2359", 0)}, kMonday, 12, 0, 0, false},
            WindowCase{"SecondRecordMatches",
                       {scheduleObject(1, 7, "0000", "2359", 0), kWorkdays},
                       kMonday,
                       12,
                       0,
                       0,
                       true},
            WindowCase{"WeekendRecordOnSaturday",
                       {kWorkdays, scheduleObject(2, 7, "1000", "1100", 32)},
                       kSaturday,
                       10,
                       30,
                       0,
                       true},
            WindowCase{"ColonFromStartsOnTheHour",
                       {scheduleObject(1, 7, "08:30", "0900", 127)},
                       kMonday,
                       8,
                       10,
                       0,
                       true},
            WindowCase{"HighMaskBitsIgnored", {scheduleObject(1, 7, "0000", "2359", 65663)}, kSunday, 12, 0, 0, true},
            WindowCase{"EmptyFromIsMidnight", {scheduleObject(1, 7, "", "0100", 127)}, kMonday, 0, 0, 0, true},
            WindowCase{"OneCharacterFromIsItsHour", {scheduleObject(1, 7, "9", "1700", 127)}, kMonday, 9, 0, 0, true},
            WindowCase{"OneCharacterFromBefore", {scheduleObject(1, 7, "9", "1700", 127)}, kMonday, 8, 59, 0, false},
            WindowCase{"OneCharacterToIsItsHour", {scheduleObject(1, 7, "0800", "9", 127)}, kMonday, 9, 1, 0,
                       false})),
    [](const ::testing::TestParamInfo<std::tuple<size_t, WindowCase>>& info) {
        // The zone's name comes first, which keeps the names distinct when the same case runs in
        // both zones.
        return std::string(kTestZones[std::get<0>(info.param)].name) + "_" + std::get<1>(info.param).name;
    });

// The schedule is read in local time: the same instant is inside in one zone only.
TEST(ScheduleZones, TheSameInstantAnswersByTheLocalClock) {
    FakeClock clock(1714982400, 0);  // Monday 6 May 2024, 08:00 UTC: 10:00 in Berlin
    FreshAccount account;
    // The times are stored as text and compared with the local clock at each check, so one stored
    // list serves both zones below.
    account.setCameraScheduleData(listReply({scheduleObject(1, 7, "0800", "0900", 31)}));
    {
        // Each zone has its own block, so the first is gone before the second is set.
        ScopedTimeZone zone("UTC");
        EXPECT_TRUE(account.checkIsHaveSchedule(7));
    }
    {
        ScopedTimeZone zone("Europe/Berlin");
        // In Berlin it is 10:00, past the end at 09:00.
        EXPECT_FALSE(account.checkIsHaveSchedule(7));
    }
}

// 65663 is 65536+127 and 0x10000+3 is 65539; without the bits above the sixteenth they leave 127
// and 3.
TEST(ScheduleRecords, MaskKeepsItsLowSixteenBits) {
    FreshAccount account;
    account.setCameraScheduleData(listReply({scheduleObject(1, 7, "0800", "0900", 65663),
                                             scheduleObject(2, 7, "0800", "0900", 0x10000 + 3)}));
    EXPECT_EQ(account.getCameraScheduleData(1).usScheduleMask, 127);
    EXPECT_EQ(account.getCameraScheduleData(2).usScheduleMask, 3);
}

// ---- List replies ----

struct ListReplyCase {
    const char* name;
    const char* text;
    // True when the reply's record, id 5, must take the place of the stored one, id 1.
    bool replaces;
};

void PrintTo(const ListReplyCase& c, std::ostream* os) { *os << c.name; }

class ScheduleListReplies : public ::testing::TestWithParam<ListReplyCase> {};

TEST_P(ScheduleListReplies, ReplaceOnlyWithStatusOneAndADataArray) {
    FreshAccount account;
    // A record must be there beforehand; with an empty list a refused reply could not be told from
    // one that emptied it.
    account.updateScheduleData(jsonFromString(scheduleObject(1, 7, "0800", "0900", 31)));
    account.setCameraScheduleData(GetParam().text);
    const auto schedules = account.getLists().getSchedules();
    if (GetParam().replaces) {
        // Stops before the index below if the list is empty. The size of 1 also shows that the old
        // record was replaced, not added to.
        ASSERT_EQ(schedules.size(), 1u);
        EXPECT_EQ(schedules[0].iScheduleId, 5);
    } else {
        ASSERT_EQ(schedules.size(), 1u);
        EXPECT_EQ(schedules[0].iScheduleId, 1);
    }
}

// Each refused reply breaks one condition: the status value, its type, the "data" array, or the
// text as a whole. NotJson is cut off inside the array, and AnArray has no place for a status.
INSTANTIATE_TEST_SUITE_P(
    Replies, ScheduleListReplies,
    ::testing::Values(ListReplyCase{"StatusOne", R"({"status":1,"data":[{"id":5,"camera_id":7}]})", true},
                      ListReplyCase{"StatusZero", R"({"status":0,"data":[{"id":5,"camera_id":7}]})", false},
                      ListReplyCase{"StatusAsText", R"({"status":"1","data":[{"id":5,"camera_id":7}]})", false},
                      ListReplyCase{"WithoutData", R"({"status":1})", false},
                      ListReplyCase{"DataNotAnArray", R"({"status":1,"data":{"id":5}})", false},
                      ListReplyCase{"DataNull", R"({"status":1,"data":null})", false},
                      ListReplyCase{"NotJson", R"({"status":1,"data":[)", false},
                      ListReplyCase{"AnArray", R"([{"id":5}])", false}),
    [](const ::testing::TestParamInfo<ListReplyCase>& info) { return std::string(info.param.name); });

// A plain TEST may share its name with the parameterized fixture, because the instantiated suite
// carries the prefix "Replies/".
TEST(ScheduleListReplies, EmptyDataEmptiesTheList) {
    FreshAccount account;
    account.updateScheduleData(jsonFromString(scheduleObject(1, 7, "0800", "0900", 31)));
    account.setCameraScheduleData(R"({"status":1,"data":[]})");
    EXPECT_TRUE(account.getLists().getSchedules().empty());
    // With the list emptied the camera has no records, so it counts as inside again.
    EXPECT_TRUE(account.checkIsHaveSchedule(7));
}

// A list reply keeps both records of one id, in order; the single operations act on the
// first. It never reads "cameraId"; an element that is not an object is a default record.
TEST(ScheduleListReplies, DuplicatesAndOddElements) {
    FreshAccount account;
    account.setCameraScheduleData(
        R"({"status":1,"data":[{"id":4,"camera_id":1,"name":"a"},{"id":4,"camera_id":2,"name":"b"},)"
        R"({"id":6,"cameraId":9},"text",7]})");
    auto schedules = account.getLists().getSchedules();
    // All five elements are kept: the two with id 4, the one with id 6, the text and the number.
    ASSERT_EQ(schedules.size(), 5u);
    // This element has only "cameraId", which the list reply ignores, so its camera stays 0.
    // Single updates do read that key.
    EXPECT_EQ(schedules[2].uCameraId, 0u);
    EXPECT_EQ(schedules[3].iScheduleId, 0);
    EXPECT_EQ(schedules[4].strFrom, "");
    EXPECT_EQ(account.getCameraScheduleData(4).strName, "a");

    // Matches by id and stops at the first hit, so "a" becomes "c" while "b" keeps its place.
    account.updateScheduleData(jsonFromString(R"({"id":4,"camera_id":3,"name":"c"})"));
    schedules = account.getLists().getSchedules();
    EXPECT_EQ(schedules[0].strName, "c");
    EXPECT_EQ(schedules[1].strName, "b");

    // Removes one record and not both, so the second record with id 4 moves to the front and is
    // found by the next lookup.
    account.removeScheduleData(4);
    schedules = account.getLists().getSchedules();
    ASSERT_EQ(schedules.size(), 4u);
    EXPECT_EQ(schedules[0].strName, "b");
    EXPECT_EQ(account.getCameraScheduleData(4).uCameraId, 2u);
}

// ---- Single updates ----

TEST(ScheduleUpdates, ReplaceEveryMemberInPlaceOrAppend) {
    FreshAccount account;
    account.updateScheduleData(jsonFromString(scheduleObject(1, 7, "0800", "0900", 31)));
    account.updateScheduleData(jsonFromString(scheduleObject(2, 7, "1000", "1100", 1)));
    // Holds just three keys on purpose. The members it leaves out must fall back to empty or 0 and
    // not keep the values of the old record with id 1.
    account.updateScheduleData(jsonFromString(R"({"id":1,"camera_id":8,"from":"0100"})"));
    account.updateScheduleData(jsonFromString(scheduleObject(3, 9, "1200", "1300", 2)));
    const auto schedules = account.getLists().getSchedules();
    ASSERT_EQ(schedules.size(), 3u);
    EXPECT_EQ(schedules[0].iScheduleId, 1);
    EXPECT_EQ(schedules[0].uCameraId, 8u);
    EXPECT_EQ(schedules[0].strFrom, "0100");
    EXPECT_EQ(schedules[0].strTo, "");
    EXPECT_EQ(schedules[0].strName, "");
    EXPECT_EQ(schedules[0].iAccountId, 0);
    EXPECT_EQ(schedules[0].usScheduleMask, 0);
    // Record 2 is still second, so record 1 was rewritten in its place and not removed and
    // appended.
    EXPECT_EQ(schedules[1].iScheduleId, 2);
    EXPECT_EQ(schedules[2].iScheduleId, 3);
}

struct CameraIdCase {
    const char* name;
    const char* object;
    // The camera expected in the stored record; 0 means neither key gave a usable number.
    uint32_t camera;
};

void PrintTo(const CameraIdCase& c, std::ostream* os) { *os << c.name; }

class ScheduleUpdateCamera : public ::testing::TestWithParam<CameraIdCase> {};

// "camera_id" wins unless it reads as 0, and then "cameraId" is used.
TEST_P(ScheduleUpdateCamera, CameraIdStandsInForAZeroCameraId) {
    FreshAccount account;
    account.updateScheduleData(jsonFromString(GetParam().object));
    ASSERT_EQ(account.getLists().getSchedules().size(), 1u);
    EXPECT_EQ(account.getLists().getSchedules()[0].uCameraId, GetParam().camera);
}

// Numbers given as text read as 0 under both keys, so TextCameraId ends at 0. The array in
// NotAnObject still adds a record, one with default members.
INSTANTIATE_TEST_SUITE_P(
    Updates, ScheduleUpdateCamera,
    ::testing::Values(CameraIdCase{"ZeroCameraId", R"({"id":1,"camera_id":0,"cameraId":7})", 7},
                      CameraIdCase{"OnlyCameraId", R"({"id":1,"cameraId":7})", 7},
                      CameraIdCase{"CameraIdFirst", R"({"id":1,"camera_id":5,"cameraId":7})", 5},
                      CameraIdCase{"Neither", R"({"id":1})", 0},
                      CameraIdCase{"TextCameraId", R"({"id":1,"camera_id":"5","cameraId":"7"})", 0},
                      CameraIdCase{"NotAnObject", R"([1,2])", 0}),
    [](const ::testing::TestParamInfo<CameraIdCase>& info) { return std::string(info.param.name); });

TEST(ScheduleUpdates, UnknownIdsChangeNothingAndLookUpAsMinusOne) {
    FreshAccount account;
    account.updateScheduleData(jsonFromString(scheduleObject(1, 7, "0800", "0900", 31)));
    account.removeScheduleData(2);
    EXPECT_EQ(account.getLists().getSchedules().size(), 1u);
    // A failed lookup returns a record with id -1 and empty texts, so callers must test the id
    // before using the rest.
    const strTag_Schedule_Info none = account.getCameraScheduleData(2);
    EXPECT_EQ(none.iScheduleId, -1);
    EXPECT_EQ(none.strFrom, "");
    EXPECT_EQ(none.strTo, "");
    EXPECT_EQ(none.strName, "");
    // The existing record can still be found after the removal of an unknown id.
    EXPECT_EQ(account.getCameraScheduleData(1).strTo, "0900");
}

}  // namespace
