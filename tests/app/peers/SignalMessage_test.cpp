/*
 * Checks both directions of the signalling text: parsing a received message into its fields, and
 * building the messages that go out. The parsing half is a table, where each row pairs a raw text
 * with the fields expected from it and runs as its own test. The building half parses the produced
 * text again and looks at its members, except for one candidate message that is also compared
 * character by character. The tests share no state, so they can run in any order.
 */
#include "app/peers/SignalMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"

namespace {

struct ReadCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    std::string name;
    std::string text;
    std::string action;
    // Has no separate absent state: a missing, negative or text addr_id is expected as 0.
    uint32_t addrId;
    // Optional, so an absent member stays distinct from one holding an empty string.
    std::optional<std::string> desc;
    std::optional<std::string> signalType;
    std::optional<uint32_t> cameraId;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its
    // raw bytes.
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class SignalRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SignalRead, ReadsWhatTheMemberHolds_AndWrongKindsAsAbsent) {
    const ReadCase& c = GetParam();
    SignalMessage read = SignalMessage::read(c.text);
    EXPECT_EQ(read.action, c.action);
    EXPECT_EQ(read.addrId, c.addrId);
    EXPECT_EQ(read.desc, c.desc);
    EXPECT_EQ(read.signalType, c.signalType);
    EXPECT_EQ(read.cameraId, c.cameraId);
}

// No kind is converted to another: action 13 gives "", signal_type 7 and camera_id "3" give
// nullopt. 4294967295 is the largest uint32_t, so a read through a signed int would show up.
INSTANTIATE_TEST_SUITE_P(
    Texts, SignalRead,
    ::testing::Values(
        ReadCase{"Offer", R"({"action":"ASK_ANSWER","src":"a","dest":"","addr_id":5,"desc":"o"})", "ASK_ANSWER", 5,
                 "o", std::nullopt, std::nullopt},
        ReadCase{"LocalPage",
                 R"({"action":"ASK_ANSWER","addr_id":4294967295,"desc":"o","signal_type":"x","camera_id":3})",
                 "ASK_ANSWER", 4294967295u, "o", "x", 3u},
        ReadCase{"AddrIdAsText_ReadsAsAbsent", R"({"action":"ASK_OFFER","addr_id":"5"})", "ASK_OFFER", 0,
                 std::nullopt, std::nullopt, std::nullopt},
        ReadCase{"NegativeAddrId_ReadsAsAbsent", R"({"action":"ASK_OFFER","addr_id":-5})", "ASK_OFFER", 0,
                 std::nullopt, std::nullopt, std::nullopt},
        ReadCase{"DescAsObject_ReadsAsAbsent", R"({"action":"ASK_OFFER","desc":{"type":"answer"}})", "ASK_OFFER",
                 0, std::nullopt, std::nullopt, std::nullopt},
        ReadCase{"DescNull_ReadsAsAbsent", R"({"action":"ASK_OFFER","desc":null})", "ASK_OFFER", 0, std::nullopt,
                 std::nullopt, std::nullopt},
        ReadCase{"ActionAsNumber_ReadsAsNone", R"({"action":13,"signal_type":7,"camera_id":"3"})", "", 0,
                 std::nullopt, std::nullopt, std::nullopt},
        ReadCase{"NotJson", "ASK_OFFER please", "", 0, std::nullopt, std::nullopt, std::nullopt},
        ReadCase{"Array", R"(["ASK_OFFER"])", "", 0, std::nullopt, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// JsonCpp returns the names sorted, so expected lists must be alphabetical, and one extra or
// missing member fails the comparison.
std::vector<std::string> memberNames(const std::string& text) {
    return jsonFromString(text).getMemberNames();
}

TEST(SignalWrite, CandidateMessage_HasNoSignalType) {
    const std::string text = candidateMessage(77, "L", "R", "candidate:1");
    EXPECT_EQ(memberNames(text), (std::vector<std::string>{"action", "addr_id", "command", "dest", "ice", "src"}));
    // Pins the compact form and the closing newline too.
    EXPECT_EQ(text, "{\"action\":\"NEW_ICE\",\"addr_id\":77,\"command\":13,\"dest\":\"R\",\"ice\":\"candidate:1\","
                    "\"src\":\"L\"}\n");
}

TEST(SignalWrite, DescriptionMessage_NamesTheSendersRole_AndCarriesTheTag) {
    const MYJson::Value offer = jsonFromString(descriptionMessage(true, 77, "L", "-", "o", ""));
    EXPECT_EQ(JsonRead::readString(offer, "action"), "ASK_ANSWER");
    EXPECT_EQ(JsonRead::readString(offer, "dest"), "-");
    // Checked on the raw value, so that a null or missing member cannot pass for an empty tag.
    EXPECT_TRUE(offer["signal_type"].isString());
    EXPECT_EQ(JsonRead::readString(offer, "signal_type"), "");
    const MYJson::Value answer = jsonFromString(descriptionMessage(false, 77, "L", "R", "a", "x"));
    EXPECT_EQ(JsonRead::readString(answer, "action"), "ASK_OFFER");
    EXPECT_EQ(JsonRead::readString(answer, "signal_type"), "x");
    EXPECT_EQ(JsonRead::readString(answer, "desc"), "a");
}

TEST(SignalWrite, AskForOffer_HasANullDest_AndClose_NoDescription) {
    const MYJson::Value ask = jsonFromString(askForOfferMessage(77, "U"));
    // Must come first: indexing a missing member also yields null, so isNull alone would not prove
    // dest was written.
    ASSERT_TRUE(ask.isMember("dest"));
    EXPECT_TRUE(ask["dest"].isNull());
    EXPECT_FALSE(ask.isMember("desc"));
    EXPECT_EQ(memberNames(closeMessage(77, "L", "R")),
              (std::vector<std::string>{"action", "addr_id", "command", "dest", "src"}));
}

}  // namespace
