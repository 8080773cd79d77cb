/*
 * Checks the framing of LAN datagrams and the LinuxUDP class that receives them. The walk rows
 * send whole, cut and garbled datagrams through LanFrame::walk and compare the payloads it hands
 * over, and the encode test pins the bytes of the head. The RSA tests share one key pair made for
 * the suite and feed datagrams straight into handleDatagram, with no socket bound, while a
 * callback writes the calls into a vector. The last test asks passesOn, which needs no object.
 */
#include "core/firmware/transport/LanFrame.h"

#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/firmware/transport/LinuxUDP.h"
#include "core/security/RsaCipher.h"

namespace {

// Takes the mark first, as it stands in the bytes, and puts the arguments into encode's order of
// command, type, mark.
std::string frame(uint8_t mark, uint8_t command, uint8_t type, const std::string& payload) {
    return LanFrame::encode(command, type, mark, payload);
}

// Overwrites bytes 4 to 7, the big-endian length, and leaves the payload alone, so that the two
// disagree. The input must hold a whole 8-byte head.
std::string withLength(std::string bytes, uint32_t length) {
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

struct Call {
    uint8_t command, type, mark;
    std::string payload, sender;
};

struct WalkRow {
    const char* name;
    std::string datagram;
    std::vector<std::string> payloads;
};
void PrintTo(const WalkRow& r, std::ostream* os) { *os << r.name; }

class LanFrameWalk : public ::testing::TestWithParam<WalkRow> {};

TEST_P(LanFrameWalk, TakesOnlyWholeFrames) {
    std::vector<std::string> seen;
    const std::size_t calls = LanFrame::walk(GetParam().datagram, [&](const LanFrame::View& v) {
        seen.emplace_back(v.payload);
    });
    EXPECT_EQ(calls, seen.size());
    EXPECT_EQ(seen, GetParam().payloads);
}

const std::string kTwo = frame(0xFD, 1, 1, R"({"a":1})") + frame(0xFD, 3, 2, R"({"b":2})");

// NineBytes is a whole frame with a one-byte payload, yet nothing comes out. 0xFFFFFFF9 plus the
// 8-byte head wraps to 1 in 32 bits, so a sum of that width would pass the size check. After a bad
// first byte there is no search for the next frame: the second frame of kTwo is whole and still
// not found. The garbage tail has 11 bytes, so its start byte ends the walk, not its size.
INSTANTIATE_TEST_SUITE_P(
    Rows, LanFrameWalk,
    ::testing::Values(
        WalkRow{"TwoBackToBack", kTwo, {R"({"a":1})", R"({"b":2})"}},
        WalkRow{"NineBytes", std::string("\xFF\xFD\x01\x01\x00\x00\x00\x01x", 9), {}},
        WalkRow{"LongerThanItsDatagram", withLength(frame(0xFD, 1, 1, "abcd"), 5), {}},
        WalkRow{"LengthNearTwoToThe32", withLength(frame(0xFD, 1, 1, "abcd"), 0xFFFFFFF9u), {}},
        WalkRow{"SecondCutShortKeepsTheFirst", kTwo.substr(0, kTwo.size() - 1), {R"({"a":1})"}},
        WalkRow{"NotStartingWithFF", "\xFE" + kTwo.substr(1), {}},
        WalkRow{"TrailingGarbageEndsTheWalk", frame(0xFD, 1, 1, "ab") + "\x01zzzzzzzzzz", {"ab"}},
        WalkRow{"ShortTailAfterAFrame", frame(0xFD, 1, 1, "ab") + std::string("\xFF\xFD\x01\x01\x00\x00\x00\x00\x00", 9),
                {"ab"}},
        WalkRow{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<WalkRow>& info) { return std::string(info.param.name); });

TEST(LanFrameEncode, WritesTheHeadAndLengthBigEndian) {
    // 258 is 0x0102, so the last two length bytes differ and show their order; 8 head bytes and
    // 258 make 266.
    const std::string bytes = LanFrame::encode(2, 3, 0xFD, std::string(258, 'x'));
    ASSERT_EQ(bytes.size(), 266u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\xFF\xFD\x02\x03\x00\x00\x01\x02", 8));
}

// A key pair in a scratch folder, shared by the suite.
class LanFrameRsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char folder[] = "/tmp/lanframe-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        s_dir = folder;
        ASSERT_TRUE(generateKey(s_dir + "/privateKey.pem", s_dir + "/publiceKey.pem"));
        s_private = read(s_dir + "/privateKey.pem");
        s_public = read(s_dir + "/publiceKey.pem");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(s_dir); }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The callback keeps a reference to calls, so the vector must outlive the LinuxUDP; the tests
    // declare it first.
    LinuxUDP::Options recording(std::vector<Call>& calls) {
        LinuxUDP::Options options;
        options.receive = [&calls](uint8_t c, uint8_t t, uint8_t m, const std::string& p, const std::string& s) {
            calls.push_back({c, t, m, p, s});
        };
        options.privateKey = [] { return s_private; };
        return options;
    }
    static inline std::string s_dir, s_private, s_public;
};

TEST_F(LanFrameRsa, AnRsaMarkedPayloadArrivesDecipheredAndAPlainOneAsSent) {
    std::vector<Call> calls;
    LinuxUDP udp(recording(calls));
    const std::string secret = R"({"ssid":"home"})";
    const std::string sealed = EncodeRSAData(s_public, secret, LinuxUDP::kRsaBlock);
    ASSERT_EQ(sealed.size(), 128u);
    // Both frames travel in one datagram, and the mark is judged per frame: 0xFF is deciphered,
    // 0xFD passes as it is.
    EXPECT_EQ(udp.handleDatagram(frame(0xFF, 3, 1, sealed) + frame(0xFD, 1, 2, "plain"), "10.77.0.2"), 2u);
    ASSERT_EQ(calls.size(), 2u);
    // Deciphered blocks keep their zero fill.
    EXPECT_EQ(calls[0].payload.substr(0, secret.size()), secret);
    EXPECT_EQ(calls[0].payload.find_first_not_of('\0', secret.size()), std::string::npos);
    EXPECT_EQ(calls[0].mark, 0xFF);
    EXPECT_EQ(calls[0].command, 3);
    EXPECT_EQ(calls[1].payload, "plain");
    EXPECT_EQ(calls[1].sender, "10.77.0.2");
}

TEST_F(LanFrameRsa, SendingBeforeTheSocketIsBoundFails) {
    std::vector<Call> calls;
    LinuxUDP udp(recording(calls));
    EXPECT_FALSE(udp.isBound());
    EXPECT_FALSE(udp.sendFrame(1, 1, 0xFD, "x"));
    EXPECT_FALSE(udp.sendFrame(1, 1, 0xFD, "x", "127.0.0.1"));
}

}  // namespace

namespace {

TEST(LanFrameGate, AnAddDeviceRequestPassesOnlyWhileNotAssociated) {
    EXPECT_TRUE(LinuxUDP::passesOn(1, 1, false));
    EXPECT_FALSE(LinuxUDP::passesOn(1, 1, true));
    EXPECT_TRUE(LinuxUDP::passesOn(1, 2, true));  // the app's acknowledgement
    EXPECT_TRUE(LinuxUDP::passesOn(3, 1, true));  // Wi-Fi set-up: the account ignores it while signed in
}

}  // namespace
