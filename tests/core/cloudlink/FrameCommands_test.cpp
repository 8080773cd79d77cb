/*
 * Checks the names the hub gives to frame commands and frame types, and the numbers behind the
 * Z-Wave commands. The name table is compared with a set of codes written out by hand, then its
 * rows and the remaining byte values are looked up one by one. A second group of cases goes
 * through the named constants instead, so a constant whose number has moved shows up too.
 */
#include "core/cloudlink/FrameCommands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

TEST(FrameCommands, NameTableHoldsExactlyTheLoggedCodes) {
    // Kept by hand and not derived from the table, so a row added or removed fails until this set
    // is changed with it.
    const std::set<int> named = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,
                                 0x30, 0x31, 0x32, 0x33, 0x34, 0x40, 0x41, 0x42, 0x50, 0x51, 0xFE, 0xFF};
    std::set<int> inTable;
    for (const auto& row : frameCommandNames()) {
        inTable.insert(row.code);
        // A code listed twice under different names fails here, since the lookup gives one name
        // per code; the set above would hide the repeat.
        EXPECT_EQ(getCMDName(row.code), row.name);
        EXPECT_EQ(row.name.rfind("FRAME_", 0), 0u) << row.name;
    }
    EXPECT_EQ(inTable, named);
    for (int code = 0; code < 256; ++code) {
        if (named.count(code)) continue;
        char expected[32];
        // The spelling UNKNOW is part of the expected text. Codes are padded to two lower-case
        // digits, so 3 gives (0x03).
        std::snprintf(expected, sizeof expected, "FRAME_CMD_UNKNOW(0x%02x)", code);
        EXPECT_EQ(getCMDName(code), expected);
    }
}

// A few rows spelled out, so a table typo shows beside the vocabulary it breaks.
struct NameCase {
    // Wider than a byte, so that a case can hold 0x1FF.
    int code;
    const char* name;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};
class CommandName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CommandName, MatchesTheVocabulary) { EXPECT_EQ(getCMDName(GetParam().code), GetParam().name); }

// 0x1FF must print as 1ff: cut to a byte it would be 0xFF, which has a name. Test names use the
// decimal code, such as Code511, because GoogleTest refuses parentheses and repeated names; a code
// can therefore be listed once.
INSTANTIATE_TEST_SUITE_P(
    Codes, CommandName,
    ::testing::Values(NameCase{FRAME_CMD_NET_ERROR, "FRAME_CMD_NET_ERROR"},
                      NameCase{FRAME_CMD_HEART_BEAT, "FRAME_CMD_HEART_BEAT"},
                      NameCase{FRAME_CMD_USER_RELOGIN, "FRAME_CMD_USER_RELOGIN"},
                      NameCase{FRAME_CMD_USER_LOGOUT, "FRAME_CMD_USER_LOGOUT"},
                      NameCase{FRAME_CMD_CAMERA_STOP, "FRAME_CMD_CAMERA_STOP"},
                      NameCase{FRAME_CMD_SECURITY_STAY, "FRAME_CMD_SECURITY_STAY"},
                      NameCase{FRAME_CMD_PLAYER_VIDEO, "FRAME_CMD_PLAYER_VIDEO"},
                      NameCase{FRAME_SIGN_HEART_BEAT, "FRAME_SIGN_HEART_BEAT"},
                      NameCase{FRAME_CMD_SOF, "FRAME_CMD_SOF"},
                      // Codes the hub uses but the log table never named.
                      NameCase{FRAME_CMD_WEBRTC_SIGNAL, "FRAME_CMD_UNKNOW(0x58)"},
                      NameCase{FRAME_CMD_GET_SERVER_INFO, "FRAME_CMD_UNKNOW(0x05)"},
                      NameCase{FRAME_CMD_PAYMENT_GET_BINDED_PLAN, "FRAME_CMD_UNKNOW(0xb3)"},
                      NameCase{0x1FF, "FRAME_CMD_UNKNOW(0x1ff)"}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

TEST(FrameCommands, TypeNames) {
    EXPECT_EQ(getCMDType(FRAME_CMD_REQ), "FRAME_CMD_REQ");
    EXPECT_EQ(getCMDType(FRAME_CMD_RES), "FRAME_CMD_RES");
    EXPECT_EQ(getCMDType(2), "FRAME_CMD_UNKNOW(0x02)");
}

TEST(FrameCommands, ZWaveCommandsLeaveTheirGaps) {
    const std::set<uint8_t> zwave = {FRAME_CMD_ZWAVE_ADD_NODE,          FRAME_CMD_ZWAVE_REMOVE_NODE,
                                     FRAME_CMD_ZWAVE_CANCEL_COMMAND,    FRAME_CMD_ZWAVE_RESET,
                                     FRAME_CMD_ZWAVE_REFRESH_VALUE,     FRAME_CMD_ZWAVE_SET_VALUE,
                                     FRAME_CMD_ZWAVE_HAS_NODE_FAILED,   FRAME_CMD_ZWAVE_REMOVE_FAILED_NODE,
                                     FRAME_CMD_ZWAVE_NETWORK_UPDATE,    FRAME_CMD_ZWAVE_SET_CONFIG_PARAM,
                                     FRAME_CMD_ZWAVE_GET_NODES};
    // Two constants sharing a number would shrink the set and fail as well. The gaps include 0x95,
    // 0x96 and 0x99.
    EXPECT_EQ(zwave, (std::set<uint8_t>{0x91, 0x92, 0x93, 0x94, 0x97, 0x98, 0x9A, 0x9B, 0x9C, 0x9D, 0xA2}));
}

}  // namespace
