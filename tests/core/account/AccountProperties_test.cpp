/*
 * Checks the getter and setter pairs of the account session against a hand-written table of names,
 * kinds and starting values. VELQON_ACCOUNT_PROPERTIES is expanded into a vector of type-erased
 * accessors, and entry i of it is compared with row i of the table, so both must keep the same
 * order and length. A Sample goes through sampleAs into a setter, and show turns what the getter
 * returns into text, which lets one loop test numbers, flags, texts and the plan record. Further
 * tests cover narrowing, bytes after a zero, key refresh and returned copies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/core/account/AccountFixture.h"

namespace {

// The switch in NumbersTooWideKeepTheirLowBits picks its expected text by these values, so the
// integer widths stay apart instead of sharing one number kind.
enum class Kind { Text, Int32, UInt32, UInt16, UInt8, Bool, Record };

// What the hub expects of each property: its type and its value in a new session, in the
// order of the accessors. Numbers and flags are written in decimal.
struct Expected {
    const char* name;
    Kind kind;
    // Compared with the output of show, so a flag is "0" or "1" and the plan is its seven fields
    // joined by "|".
    std::string initial;
};

// This and kEmptyPlan must stay above kProperties: globals in one source file are initialized from
// top to bottom, and the table copies both strings while it is built.
const std::string kSessionKey = VELQON_DEFAULT_SESSION_KEY;
// Four zero numbers with three empty texts between them, as show joins a plan: accountId, DID,
// const_start and so on up to end.
const std::string kEmptyPlan = "0||0||0||0";

// A new property needs its row at the same position as in VELQON_ACCOUNT_PROPERTIES, and the count
// 98 raised in the first test.
const std::vector<Expected> kProperties = {
    {"AccountId", Kind::Int32, "0"},
    {"AuthKey", Kind::Text, ""},
    {"AccountName", Kind::Text, ""},
    {"AccountSpare1", Kind::Text, ""},
    {"AccountSpare2", Kind::Text, ""},
    {"UserId", Kind::Int32, "-1"},
    {"AccountSpare3", Kind::Text, ""},
    {"Timezone", Kind::Text, ""},
    {"DateCreated", Kind::Text, ""},
    {"DateUpdated", Kind::Text, ""},
    {"Token", Kind::Text, ""},
    {"CameraKey", Kind::Text, ""},
    {"AddrId", Kind::UInt32, "0"},
    {"SpareInt1", Kind::Int32, "0"},
    {"IsAlarm", Kind::Bool, "0"},
    {"FtpPassword", Kind::Text, ""},
    {"IsLogin", Kind::Bool, "0"},
    {"LoginStep", Kind::Int32, "-1"},
    {"SpareText1", Kind::Text, ""},
    {"AESKey", Kind::Text, kSessionKey},
    {"ServerRSAKey", Kind::Text, ""},
    {"Uuid", Kind::Text, ""},
    {"IsSendUDP", Kind::Bool, "1"},
    {"Email", Kind::Text, ""},
    {"Password", Kind::Text, ""},
    {"UDPRemoteIp", Kind::Text, ""},
    {"CameraPassword", Kind::Text, ""},
    {"WifiSSID", Kind::Text, ""},
    {"WifiPassword", Kind::Text, ""},
    {"UDPWifiSSID", Kind::Text, ""},
    {"UDPWifiPassword", Kind::Text, ""},
    {"SpareFlag1", Kind::Bool, "0"},
    {"SocketId", Kind::Text, ""},
    {"MainStreamWidth", Kind::UInt16, "0"},
    {"MainStreamHeight", Kind::UInt16, "0"},
    {"VideoWidth", Kind::UInt16, "0"},
    {"VideoHeight", Kind::UInt16, "0"},
    {"RegisterServerIp", Kind::Text, ""},
    {"SerialNumber", Kind::Text, ""},
    {"DeviceModel", Kind::Text, ""},
    {"FirmwareVersion", Kind::Text, ""},
    {"SpareText2", Kind::Text, ""},
    {"IsEnabled", Kind::Bool, "1"},
    {"DeviceId", Kind::UInt32, "0"},
    {"DeviceToken", Kind::Text, ""},
    {"DeviceInfo", Kind::Text, ""},
    {"FirstRun", Kind::Bool, "1"},
    {"Sound16k", Kind::Bool, "0"},
    {"PCMPlayFlag", Kind::Bool, "0"},
    {"BindedPlan", Kind::Record, kEmptyPlan},
    {"FirstFileStartTime", Kind::UInt32, "0"},
    {"HardwareId", Kind::Text, ""},
    {"CurUploadType", Kind::UInt8, "0"},
    {"MotionEventIntervalTime", Kind::UInt16, "120"},
    {"PeopleEventIntervalTime", Kind::UInt16, "120"},
    {"SoundEventIntervalTime", Kind::UInt16, "120"},
    {"MotionCheckIntervalTime", Kind::UInt16, "5"},
    // The camera parameters that the sign-in reply sets start at what it gives a missing key.
    {"AiMotionCheckIntervalTime", Kind::UInt16, "600"},
    {"AiCheckTime", Kind::UInt16, "3"},
    {"AiCheckTimeout", Kind::UInt16, "3"},
    {"AiCheckTimeC", Kind::UInt16, "60"},
    {"AiCheckNumsC", Kind::UInt16, "30"},
    {"MotionCheckNums", Kind::UInt16, "0"},
    {"MotionPushIntervalTime", Kind::UInt16, "600"},
    {"SoundPushIntervalTime", Kind::UInt16, "600"},
    {"MaxFaceInterval", Kind::UInt16, "600"},
    {"MinMotionSpan", Kind::UInt16, "2000"},
    {"MaxMotionTime", Kind::UInt16, "2000"},
    {"MotionContinue", Kind::UInt16, "500"},
    {"MinMotionBlocks", Kind::UInt16, "2"},
    {"MinMotionSize", Kind::UInt16, "2"},
    {"MinMove", Kind::UInt16, "3"},
    {"MinRegion", Kind::UInt16, "3"},
    {"MinLightSize", Kind::UInt16, "40"},
    {"ResetTime", Kind::UInt16, "2000"},
    {"MaxMove", Kind::UInt16, "20"},
    {"MinWidth", Kind::UInt16, "1"},
    {"MinHeight", Kind::UInt16, "1"},
    {"ContoursMax", Kind::UInt16, "10"},
    {"QThreshold", Kind::UInt16, "1"},
    {"FaceMiniMotion", Kind::UInt16, "5000"},
    {"LambdaAccessKeyId", Kind::Text, ""},
    {"LambdaSecretAccessKey", Kind::Text, ""},
    {"DetectObjectRegion", Kind::Text, ""},
    {"DetectObjectFunctionName", Kind::Text, ""},
    {"LambdaAuthCode", Kind::Text, ""},
    {"DetectObjectQualifier", Kind::Text, ""},
    {"DetectObjectHost", Kind::Text, ""},
    {"DetectObjectUri", Kind::Text, ""},
    {"DetectObjectProtocol", Kind::Text, ""},
    {"FaceRecognitionRegion", Kind::Text, ""},
    {"FaceRecognitionFunctionName", Kind::Text, ""},
    {"FaceRecognitionQualifier", Kind::Text, ""},
    {"FaceRecognitionHost", Kind::Text, ""},
    {"FaceRecognitionUri", Kind::Text, ""},
    {"FaceRecognitionProtocol", Kind::Text, ""},
    {"ServerKey", Kind::Text, ""},
    {"IceServers", Kind::Text, "[]"},
};

// ---- Reaching every accessor pair by the property's name ----

template <typename T>
constexpr Kind kindOf() {
    // Types must match exactly. One that is none of the six ends as Record, so a new property
    // type, say int64_t, needs its own Kind and its own branch here.
    if constexpr (std::is_same_v<T, std::string>) return Kind::Text;
    else if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
    else if constexpr (std::is_same_v<T, int32_t>) return Kind::Int32;
    else if constexpr (std::is_same_v<T, uint32_t>) return Kind::UInt32;
    else if constexpr (std::is_same_v<T, uint16_t>) return Kind::UInt16;
    else if constexpr (std::is_same_v<T, uint8_t>) return Kind::UInt8;
    else return Kind::Record;
}

std::string show(const std::string& value) { return value; }
// All seven fields go into the text, so a difference in one of them shows. The sample with number
// 50 and text t gives "50|t|1|ct|2|mt|3".
std::string show(const strTag_Binded_Plan& p) {
    return std::to_string(p.accountId) + "|" + p.DID + "|" + std::to_string(p.const_start) + "|" + p.const_plan_id +
           "|" + std::to_string(p.motion_start) + "|" + p.motion_plan_id + "|" + std::to_string(p.end);
}
// The enable_if keeps this overload to integers and flags. int64_t holds each integer kind above
// without loss, so a uint32_t of 4000000000 prints unchanged and true prints as 1.
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
std::string show(T value) {
    return std::to_string(static_cast<int64_t>(value));
}

// A sample value: `number` for numbers (converted as a caller's argument is), flags
// true for odd numbers, `text` for texts, a plan made of both for the record.
struct Sample {
    // Wider than the properties, so that a value such as 70000 arrives in sampleAs whole and is
    // cut only there.
    int64_t number;
    std::string text;
};
template <typename T>
T sampleAs(const Sample& s) {
    // The bool branch has to stay ahead of the integral one, which would accept bool too:
    // static_cast<bool>(2) is true, while the rule for samples makes 2 false.
    if constexpr (std::is_same_v<T, std::string>) return s.text;
    else if constexpr (std::is_same_v<T, bool>) return s.number % 2 != 0;
    else if constexpr (std::is_integral_v<T>) return static_cast<T>(s.number);
    else return strTag_Binded_Plan{static_cast<int32_t>(s.number), s.text, 1, "c" + s.text, 2, "m" + s.text, 3};
}

// One property with its type hidden behind std::function, so a loop can treat a uint8_t and a
// record alike: values go in as a Sample and come out as text.
struct Accessor {
    std::string name;
    Kind kind;
    std::function<std::string(AccountData&)> get;
    std::function<void(AccountData&, const Sample&)> set;
    // Needs no account: it converts the sample just as set does and shows the result, so the
    // number 70000 gives "4464" for a uint16_t.
    std::function<std::string(const Sample&)> stored;  // what a get shows after set(sample)
    std::function<void(AccountData&)> changeReturnedCopy;  // texts and the record only
};

// Does nothing for numbers and flags; the empty case lets the macro below use one lambda body for
// every type.
template <typename T>
void changeCopy(T& copy) {
    if constexpr (std::is_same_v<T, std::string>) copy += "changed";
    else if constexpr (std::is_same_v<T, strTag_Binded_Plan>) copy.DID += "changed";
}

std::vector<Accessor> accessors() {
    std::vector<Accessor> list;
// The property list passes four arguments, but member and initial go unused: starting values are
// checked against the separately written kProperties. The lambdas need no captures, because Type
// and Name are pasted into them at compile time.
#define VELQON_TEST_ACCESSOR(Type, Name, member, initial)                                         \
    list.push_back({#Name, kindOf<Type>(), [](AccountData& a) { return show(a.get##Name()); },     \
                    [](AccountData& a, const Sample& s) { a.set##Name(sampleAs<Type>(s)); },      \
                    [](const Sample& s) { return show(sampleAs<Type>(s)); },                      \
                    [](AccountData& a) {                                                          \
                        auto copy = a.get##Name();                                                \
                        changeCopy(copy);                                                         \
                    }});
    VELQON_ACCOUNT_PROPERTIES(VELQON_TEST_ACCESSOR)
#undef VELQON_TEST_ACCESSOR
    return list;
}

// A value of each kind, different for every row, with a zero byte in every text.
Sample sampleFor(size_t row) {
    // Row 7 gives seven bytes: "value", a zero and "7". Storage that stopped at the zero would
    // return only "value", and the comparison would fail.
    std::string text = "value";
    text += '\0';
    text += std::to_string(row);
    // Over the 98 rows the numbers run from 1 to 98, so they fit even a uint8_t uncut.
    return {static_cast<int64_t>(row) + 1, text};
}

}  // namespace

TEST(AccountProperties, ListedInAccessorOrderWithTheirTypes) {
    std::vector<Accessor> list = accessors();
    // These are fatal checks because the loop uses one index for both lists and would run past the
    // end of a shorter kProperties.
    ASSERT_EQ(list.size(), 98u);
    ASSERT_EQ(kProperties.size(), 98u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].name, kProperties[i].name) << "row " << i;
        EXPECT_EQ(list[i].kind, kProperties[i].kind) << list[i].name;
    }
}

TEST(AccountProperties, NewSessionHoldsTheInitialValues) {
    FreshAccount account;
    std::vector<Accessor> list = accessors();
    ASSERT_EQ(list.size(), kProperties.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].get(account), kProperties[i].initial) << list[i].name;
}

TEST(AccountProperties, DefaultSessionKeyIsTheSixteenCharacterBuildSetting) {
    FreshAccount account;
    EXPECT_EQ(AccountData::defaultSessionKey(), kSessionKey);
    EXPECT_EQ(account.getAESKey().size(), 16u);
}

TEST(AccountProperties, EveryPropertyKeepsItsOwnValue) {
    FreshAccount account;
    std::vector<Accessor> list = accessors();
    // All rows are set before the first one is read. With both steps in one loop, a later row
    // overwriting an earlier one would go unseen: if rows 1 and 2 shared a place, row 1 would now
    // show the text ending in 2.
    for (size_t i = 0; i < list.size(); ++i) list[i].set(account, sampleFor(i));
    // Each row got a different value: two properties sharing storage would show here.
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].get(account), list[i].stored(sampleFor(i))) << list[i].name;
}

TEST(AccountProperties, NumbersTooWideKeepTheirLowBits) {
    FreshAccount account;
    for (const Accessor& accessor : accessors()) {
        // 70000 is 65536 + 4464, so 16 bits keep 4464; it is also 273 * 256 + 112, so 8 bits keep
        // 112. In 32 bits it fits unchanged. Texts, flags and the record have no width to check
        // and take the default branch.
        Sample wide{70000, ""};
        accessor.set(account, wide);
        switch (accessor.kind) {
            case Kind::UInt16: EXPECT_EQ(accessor.get(account), "4464") << accessor.name; break;
            case Kind::UInt8: EXPECT_EQ(accessor.get(account), "112") << accessor.name; break;
            case Kind::Int32:
            case Kind::UInt32: EXPECT_EQ(accessor.get(account), "70000") << accessor.name; break;
            default: break;
        }
    }
    // In the loop sampleAs cuts the value before the setter sees it. Here a plain int goes to the
    // setter, as an ordinary caller would pass it.
    int wideInterval = 70000;
    account.setMotionEventIntervalTime(wideInterval);
    EXPECT_EQ(account.getMotionEventIntervalTime(), 4464);
    // Above 2147483647, the largest int32_t, so it needs the top bit that 70000 leaves unused.
    account.setAddrId(4000000000u);
    EXPECT_EQ(account.getAddrId(), 4000000000u);
    account.setIsLogin(true);
    EXPECT_EQ(static_cast<int>(account.getIsLogin()), 1);
}

TEST(AccountProperties, RawKeyBytesComeBackWhole) {
    FreshAccount account;
    // The length 16 is passed because the constructor without it would stop at the first zero
    // byte. A \x escape also swallows any hex digits that follow, so a letter right after one has
    // to lie outside a to f.
    const std::string key("\x00\x01\xff\x00kq\x00\x00\x10\x80\x00zz\x00\x02\x00", 16);
    account.setAESKey(key);
    account.setCameraKey(key);
    account.setServerKey(key);
    EXPECT_EQ(account.getAESKey(), key);
    EXPECT_EQ(account.getCameraKey(), key);
    EXPECT_EQ(account.getServerKey(), key);
    EXPECT_EQ(account.getAESKey().size(), 16u);
}

// Streams refresh the key they keep in place: keys that differ only past a zero byte differ.
TEST(AccountProperties, ARefreshedCameraKeyIsWrittenOnlyWhenItChanged) {
    FreshAccount account;
    const std::string key("\x00\x01\xff\x00kq\x00\x00\x10\x80\x00zz\x00\x02\x00", 16);
    std::string other = key;
    // Only the last byte, index 15, differs. Comparing the two as C strings would stop at the zero
    // in front and find them equal.
    other[15] = 'x';
    std::string kept;
    account.setCameraKey(key);
    // kept starts empty, so the first refresh fills it and returns true. The second finds the same
    // bytes, returns false and leaves kept alone.
    EXPECT_TRUE(account.refreshCameraKey(kept));
    EXPECT_EQ(kept, key);
    EXPECT_FALSE(account.refreshCameraKey(kept));
    EXPECT_EQ(kept, key);
    account.setCameraKey(other);
    EXPECT_TRUE(account.refreshCameraKey(kept));
    EXPECT_EQ(kept, other);
}

TEST(AccountProperties, ReturnedCopiesAreNotShared) {
    FreshAccount account;
    std::vector<Accessor> list = accessors();
    for (size_t i = 0; i < list.size(); ++i) {
        // changeCopy alters only texts and the plan, so the other kinds have nothing to compare.
        if (list[i].kind != Kind::Text && list[i].kind != Kind::Record) continue;
        list[i].set(account, sampleFor(i));
        const std::string before = list[i].get(account);
        list[i].changeReturnedCopy(account);
        EXPECT_EQ(list[i].get(account), before) << list[i].name;
    }
    // Nor is the argument of a setter kept by reference.
    std::string token = "abc";
    account.setToken(token);
    token[0] = 'X';
    EXPECT_EQ(account.getToken(), "abc");
}
