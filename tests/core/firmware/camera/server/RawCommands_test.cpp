// The command port's raw commands against the starter's command server on 127.0.0.1, driven by
// a Python client (raw_command_client.py: AES by python3-cryptography, RSA by pow): the
// GET_VIDEO stream of the hub camera's buffer, ADD_CAMERA, SETTING_CAMERA_WIFI and the
// firstFrame talk-back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/account/LoginStep.h"
#include "core/firmware/camera/Task.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/NetWorkData.h"
#include "core/foundation/SystemClock.h"
#include "core/security/RsaCipher.h"
#include "core/stream/AudioController.h"
#include "core/stream/CameraServer.h"
#include "tests/core/firmware/camera/server/CommandServerFixture.h"
#include "tests/net/webrtc/netns/ViewerProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace std::chrono_literals;

// The script's path comes from the source directory set at build time, so the test finds it from
// whatever working directory it is started in.
const std::string kClient = std::string(VELQON_SOURCE_DIR) + "/tests/core/firmware/camera/server/raw_command_client.py";
// Sixteen characters make an AES-128 key. Tests that need the stream to end put a key of another
// length in its place while the stream runs.
const std::string kKey = "0123456789abcdef";

// Turns bytes into lower-case hex, the form in which the client prints units and takes binary
// arguments. Empty input gives "-", so that it still fills a place as an argument or field.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a byte such as 0xAC as a signed char would shift to a negative
    // index. Here it gives digits 10 and 12, "ac".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// The Python client as a child speaking lines.
class Client {
public:
    explicit Client(std::vector<std::string> args) : m_child(withClient(std::move(args))) {}
    // The next line, "" when none came within `limit` or the child ended.
    std::string line(std::chrono::milliseconds limit = 20s) { return m_child.readLine(limit); }
    // Lines until one starts with `prefix` (that one included); empty when it never comes.
    std::vector<std::string> until(const std::string& prefix, std::chrono::milliseconds limit = 20s) {
        std::vector<std::string> seen;
        for (;;) {
            // The limit applies to one line, not to the whole wait, so a client that keeps
            // printing other lines can hold this loop for longer than `limit`.
            const std::string one = line(limit);
            // An empty line stands for a time-out or the child's end, and the lines gathered so
            // far are dropped. Callers can therefore test the result with empty() alone.
            if (one.empty()) return {};
            seen.push_back(one);
            if (one.rfind(prefix, 0) == 0) return seen;
        }
    }
    void say(const std::string& text) { m_child.writeLine(text); }

private:
    // Static because it runs in the initialiser list, before m_child exists. It puts the
    // interpreter and the script in front, so {"talk", "4000"} becomes python3, the script,
    // "talk", "4000".
    static std::vector<std::string> withClient(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/python3", kClient});
        return args;
    }
    ViewerProcess m_child;
};

// Builds binary text from numbers. A string made from a C literal would stop at its first zero
// byte, which start codes and length fields contain.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}
// The H.264 Annex B start code, which goes in front of each unit below.
const std::string kStart = bytes({0, 0, 0, 1});
// The low five bits of the first byte give the NAL type: 0x67 is 7, a sequence parameter set, and
// 0x68 in kPps is 8, a picture parameter set.
const std::string kSps = bytes({0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9});
const std::string kPps = bytes({0x68, 0xEB, 0xE3, 0xCB});

// Builds a key frame of exactly `total` bytes: parameter sets, then an IDR slice (0x65, type 5)
// filled up with `fill`. The fixed part takes 4 + 6 + 4 + 4 + 4 + 1 = 23 bytes, so a total of 300
// gets 277 fill bytes. A smaller total than 23 would wrap the unsigned subtraction.
std::string keyUnit(char fill, size_t total) {
    std::string unit = kStart + kSps + kStart + kPps + kStart + bytes({0x65});
    unit.append(total - unit.size(), fill);
    return unit;
}
// A frame that is no key frame (0x41, type 1). Its fixed part is 5 bytes, so `total` must be at
// least 5, and at 5 there is no fill.
std::string frameUnit(char fill, size_t total) {
    std::string unit = kStart + bytes({0x41});
    unit.append(total - unit.size(), fill);
    return unit;
}

// The sub-stream feeds the local readers GET_VIDEO uses; both are fed, as a board does.
void feedVideo(const std::string& unit) {
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    for (bool mainStream : {true, false})
        server->videoFeed2(reinterpret_cast<const uint8_t*>(unit.data()), unit.size(), false, mainStream);
}
// The tests pass C literals, so their audio bytes must not include zero: the string would end
// there.
void feedAudio(const std::string& frame) {
    CameraServer::getInstance(0, 0x200000)
        ->audioFeed(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
}

// One-second sleeps (ADD_CAMERA's sign-in waits) counted and passed at once, a hook told of
// each; every other sleep real, so the listener and the streams keep their pace. Installed for
// the whole suite: the server's threads sleep through it at any time.
class SignInClock : public SystemClock {
public:
    SignInClock() { install(this); }
    ~SignInClock() override { install(nullptr); }
    void sleepMicros(uint32_t micros) const override {
        // Exactly one second marks a sign-in pause. A sleep of another length goes to the real
        // clock, so a change of the handler's pause length would make ADD_CAMERA wait in real time
        // and count nothing.
        if (micros != 1000000) {
            SystemClock::sleepMicros(micros);
            return;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_seconds;
        // The hook runs with m_lock held, so it must not call restart() or seconds(), which take
        // the same non-recursive mutex. Counting starts at 1: the first pause after a restart is
        // reported as 1.
        if (m_onSecond) m_onSecond(m_seconds);
    }
    // Starts a new count with `onSecond` told of each one-second sleep.
    void restart(std::function<void(int)> onSecond) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_seconds = 0;
        m_onSecond = std::move(onSecond);
    }
    int seconds() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seconds;
    }

private:
    mutable std::mutex m_lock;
    // Empty until restart() gives a hook, and again after restart(nullptr).
    std::function<void(int)> m_onSecond;
    // Mutable, like the lock, because sleepMicros is const in the base class yet has to count.
    mutable int m_seconds = 0;
};

class RawCommands : public ::testing::Test {
protected:
    // The parameterised suites below inherit this, so each of them builds a server, clock and
    // directory of its own. The clock goes in before the server starts, so the server's threads
    // meet no change of clock while they run.
    static void SetUpTestSuite() {
        scratch = new ScratchDir;
        clock = new SignInClock;
        starter = startQuickCommandServer(*scratch / "writable");
        // The ADD_CAMERA cases read the public half back and have requests sealed with it, so the
        // pair must exist before they run.
        ASSERT_TRUE(generateHubKeyPair());
    }
    static void TearDownTestSuite() {
        // The reverse of the set-up order: the server goes before the clock its threads sleep
        // through and before the directory that holds its writable files.
        delete starter;
        delete clock;
        delete scratch;
    }
    // Account and network data are process-wide singletons that the tests change, so each test
    // begins from the same key, login state and switch. Without this, the short key of one test
    // would break the streams of the next.
    void SetUp() override {
        AccountData* account = AccountData::getInstance();
        account->setCameraKey(kKey);
        account->setIsLogin(false);
        account->setLoginStep(LoginSteps::kSignedIn);
        NetWorkData::getInstance()->m_iEnable = 0;
    }
    void TearDown() override {
        // A test that set the switch may have failed midway, so it is cleared here as well as in
        // SetUp.
        NetWorkData::getInstance()->m_iEnable = 0;
        // Every stream has seen its viewer go, so the next test finds the four slots free.
        EXPECT_TRUE(eventually([] { return localSlotsFree(); }, 10));
    }

    // Probes the reader slots by taking four of them and expecting the numbers 2, 3, 4 and 5 in
    // that order. A slot still held by an ending stream upsets the order and gives false.
    static bool localSlotsFree() {
        CameraServer* server = CameraServer::getInstance(0, 0x200000);
        std::vector<std::pair<int, int>> held;
        bool free = true;
        for (int want = 2; want <= 5; ++want) {
            // No expected number is -1, so a call that leaves the slot unset counts as not free.
            int slot = -1;
            const int id = server->startGetData(&slot);
            held.emplace_back(slot, id);
            free = free && slot == want;
        }
        // What was taken is given back even when the probe fails, because TearDown calls this
        // again until it succeeds, and a leaked slot would make that impossible.
        for (auto it = held.rbegin(); it != held.rend(); ++it) server->endGetData(it->first, it->second);
        return free;
    }

    static int port() { return starter->commandPort(); }

    // A GET_VIDEO client whose stream has sent its header: key frames `key` go in until it has.
    static std::unique_ptr<Client> streamingClient(const std::string& key, bool plain = false,
                                                   std::string* header = nullptr) {
        std::vector<std::string> args = {"video", std::to_string(port()), "--key", hex(kKey)};
        if (plain) args.push_back("--plain");
        auto client = std::make_unique<Client>(args);
        std::atomic<bool> done{false};
        // The test cannot tell when the server's stream begins to read, so the key frame is
        // repeated from a second thread while this one waits for the header. The client may
        // therefore see the same key frame several times, which the tests allow for.
        std::thread feeder([&] {
            while (!done) {
                feedVideo(key);
                std::this_thread::sleep_for(100ms);
            }
        });
        const std::string first = client->line(15s);
        done = true;
        // Once the feeder is joined nothing feeds behind the test's back, and from here on the
        // order of units is the caller's.
        feeder.join();
        if (header) *header = first;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // the client.
        EXPECT_EQ(first.rfind("HEADER ", 0), 0u) << first;
        return client;
    }

    static ScratchDir* scratch;
    static SignInClock* clock;
    static FirmwareStarter* starter;
};
ScratchDir* RawCommands::scratch = nullptr;
SignInClock* RawCommands::clock = nullptr;
FirmwareStarter* RawCommands::starter = nullptr;

TEST_F(RawCommands, AudioOfFourFourAndFiveBytesGoesInThreeBlocksAndKeyFramesAloneFromAZeroIv) {
    const std::string first = keyUnit('\x11', 300);
    auto client = streamingClient(first);
    feedAudio("\x01\x02\x03\x04");
    feedAudio("");  // a zero-length payload is skipped
    feedAudio("\x05\x06\x07\x08");
    feedAudio("\x09\x0a\x0b\x0c\x0d");
    const std::string second = keyUnit('\x22', 1000);
    feedVideo(second);
    std::vector<std::string> all;
    // Reads up to the second key frame, whose hex text is unlike the first one's. The limit is per
    // line, and a missing line ends the test.
    for (;;) {
        const std::string one = client->line(10s);
        ASSERT_FALSE(one.empty());
        all.push_back(one);
        if (one.find(" " + hex(second)) != std::string::npos) break;
    }
    // What came after the last of the first key frames (fed until the header came).
    size_t lastFirst = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].find(" " + hex(first)) != std::string::npos) lastFirst = i;
    // Index 0 would mean that the first key frame was not found or has no message line before it,
    // and the next check reads the line before it.
    ASSERT_GT(lastFirst, 0u);
    EXPECT_EQ(all[lastFirst - 1], "MSG 02 320");  // 9 + 300 bytes sealed in 20 blocks
    const std::vector<std::string> tail(all.begin() + static_cast<long>(lastFirst) + 1, all.end());
    // Units of 13, 13 and 14 bytes: a block after the second, one after the third, and the
    // closing one (8 bytes and 8 of fill) before the key frame's own message.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"MSG 03 16", ""}, {"UNIT 81 ", " 01020304"}, {"MSG 03 16", ""},   {"UNIT 81 ", " 05060708"},
        {"MSG 03 16", ""}, {"UNIT 81 ", " 090a0b0c0d"}, {"MSG 02 1024", ""}, {"UNIT 82 ", " " + hex(second)},
    };
    // Fatal, because the loop below indexes `tail` by the positions of `want`.
    ASSERT_EQ(tail.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(tail[i].rfind(want[i].first, 0), 0u) << i << ": " << tail[i];
        const std::string& end = want[i].second;
        // An ends-with check. The size comparison comes first so that the subtraction cannot wrap,
        // and the empty ending of the MSG rows matches any line.
        EXPECT_TRUE(tail[i].size() >= end.size() && tail[i].compare(tail[i].size() - end.size(), end.size(), end) == 0)
            << i << ": " << tail[i];
    }
}

TEST_F(RawCommands, FramesOfEverySizeComeBackByteForByte) {
    const std::string key = keyUnit('\x33', 4000);
    auto client = streamingClient(key);
    std::vector<std::string> frames;
    // The fill is the low byte of the size: 1500 gives 0xDC and 65536 gives 0x00, so one large
    // frame is full of zero bytes. The 5-byte frame has no fill at all.
    for (size_t size : {5u, 6u, 20u, 21u, 37u, 1500u, 65536u, 200001u}) frames.push_back(frameUnit(static_cast<char>(size), size));
    for (const std::string& f : frames) feedVideo(f);
    const std::string closing = keyUnit('\x44', 600);
    // A key frame gets a message of its own, and the sealed rest of what came before is sent ahead
    // of it. Feeding one last brings out the tail of the 200001-byte frame.
    feedVideo(closing);
    std::vector<std::string> units;
    for (;;) {
        const std::string one = client->line(10s);
        ASSERT_FALSE(one.empty());
        if (one.rfind("UNIT ", 0) != 0) continue;
        // The opening key frame may arrive several times. Clearing the list at each one leaves
        // just the units that followed the last.
        if (one.find(" " + hex(key)) != std::string::npos) {
            units.clear();
            continue;
        }
        if (one.find(" " + hex(closing)) != std::string::npos) break;
        // The unit's hex is the last field of the line, after the last space.
        units.push_back(one.substr(one.rfind(' ') + 1));
    }
    ASSERT_EQ(units.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(units[i], hex(frames[i])) << i;
}

TEST_F(RawCommands, TestModeZeroesHeaderByteTwoAndSendsPlainUnits) {
    // Set before the client connects, since the header is the first thing the stream sends and its
    // byte 2 depends on this switch.
    NetWorkData::getInstance()->m_iEnable = 1;
    const std::string key = keyUnit('\x55', 100);
    std::string header;
    auto client = streamingClient(key, true, &header);
    // "HEADER <length> <hex>": byte 2 is hex digits 4 and 5 of the block.
    const std::string block = header.substr(header.find(' ', 7) + 1);
    EXPECT_EQ(block.substr(0, 4), "f100");
    EXPECT_EQ(block.substr(4, 2), "00");
    feedAudio("\x01\x02\x03");
    std::vector<std::string> lines = client->until("UNIT 81 ", 10s);
    // Guards the size() - 2 below, which picks the message line in front of the unit.
    ASSERT_GE(lines.size(), 2u);
    // Nine bytes of unit header and three of audio make 12. Sealed, the length would have been a
    // multiple of 16.
    EXPECT_EQ(lines[lines.size() - 2], "MSG 03 12");
    EXPECT_EQ(lines.back().substr(lines.back().rfind(' ') + 1), "010203");
}

TEST_F(RawCommands, CameraKeyOfTheWrongLengthEndsTheStreamWithoutAnEmptyKeyFrame) {
    auto client = streamingClient(keyUnit('\x66', 200));
    // Nine characters are no AES key length. The key changes under a running stream, and the next
    // key frame makes the stream meet it.
    AccountData::getInstance()->setCameraKey("short-key");
    feedVideo(keyUnit('\x67', 200));
    std::vector<std::string> lines = client->until("CLOSED", 10s);
    // An empty result means that the client did not report the end of the stream in time. Only
    // then are the lines searched for a key frame message of length 0.
    ASSERT_FALSE(lines.empty());
    for (const std::string& l : lines) EXPECT_NE(l, "MSG 02 0");
}

TEST_F(RawCommands, AStreamWithTheFourLocalSlotsHeldTakesSlotFiveAndItsHolderEnds) {
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    std::vector<std::pair<int, int>> held;
    for (int i = 0; i < 3; ++i) {
        int slot = -1;
        // The slot number is written by the call in the same argument list, and the order in which
        // arguments are evaluated is not fixed. So 0 goes in first and the next line puts the real
        // slot in.
        held.emplace_back(0, server->startGetData(&slot));
        held.back().first = slot;
    }
    // With three slots held, this stream gets the last of the four, and the next client must push
    // it out.
    auto holder = streamingClient(keyUnit('\x77', 100));
    auto taker = streamingClient(keyUnit('\x78', 100));
    EXPECT_FALSE(holder->until("CLOSED", 10s).empty());
    feedVideo(keyUnit('\x79', 100));
    EXPECT_FALSE(taker->until("UNIT 82 ", 10s).empty());
    // The three slots held here belong to no stream, so nothing else would free them, and the
    // check in TearDown would fail.
    for (auto& [slot, id] : held) server->endGetData(slot, id);
}

// ---- ADD_CAMERA ----

struct AddCase {
    const char* name;
    bool associated;     // the hub is bound to an account
    bool usable;         // the request deciphers with the hub's key
    int signedInAfter;   // the one-second pause after which the sign-in reaches 12; 0 never
    bool confirmed;
    int pauses;          // one-second pauses the handler took
    std::string extra = "";  // hex of bytes sent after the request, in its send
};
// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

// The process takes one add-device request; each case starts with none taken.
struct AddDeviceLatch : AccountData {
    static void reset() { s_bAddDeviceDone = false; }
};

class AddCamera : public RawCommands, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddCamera, ConfirmsOnlyAnAppliedRequestOnceTheSignInIsThrough) {
    const AddCase& c = GetParam();
    AccountData* account = AccountData::getInstance();
    account->setIsLogin(c.associated);
    account->setSerialNumber("serial-120");
    account->setFirmwareVersion("fw-1.2.3");
    AddDeviceLatch::reset();
    // The sign-in completes from inside a counted pause, on the thread that sleeps. With
    // signedInAfter 3 the step changes during the third pause; 0 matches no pause, as they count
    // from 1.
    clock->restart([&c, account](int second) {
        if (second == c.signedInAfter) account->setLoginStep(LoginSteps::kSignedIn);
    });
    const std::string publicKey = *scratch / "identity-key.pem";
    Client client({"add", std::to_string(port()), "--public-key-out", publicKey});
    const std::string identity = client.line();
    ASSERT_EQ(identity.rfind("IDENTITY ", 0), 0u) << identity;
    // "IDENTITY " is nine characters long, and the JSON text follows it.
    const MYJson::Value fields = jsonFromString(identity.substr(9));
    EXPECT_EQ(fields["publickey"].asString(), loadHubPublicKey());
    EXPECT_EQ(fields["serial_number"].asString(), "serial-120");
    EXPECT_EQ(fields["status"].asInt(), 1);
    EXPECT_EQ(fields["association"].asBool(), c.associated);
    EXPECT_EQ(fields["firmware_version"].asString(), "fw-1.2.3");

    const std::string request =
        R"({"serverIP":"127.0.0.1","serverDomain":"","serverPort":5000,"userId":7,"appserverIP":"127.0.0.1",)"
        R"("appserverPort":5001,"deviceId":9,"token":"tok","camerakey":"41424344454647484142434445464748"})";
    std::string sealed;
    if (c.usable) {
        Client seal({"seal", publicKey, request});
        sealed = seal.line();
        // The length comes first in two bytes, low byte first: 00 01 is 256. The request is longer
        // than one 128-byte block, so it takes two.
        ASSERT_EQ(sealed.substr(0, 4), "0001");  // two blocks: 256 bytes
    } else {
        // Length 80 00 is 128, followed by 128 bytes of 0xFF. As a number that is not below any
        // 1024-bit modulus, so no key of that size could have produced it.
        sealed = "8000" + std::string(256, 'f');
    }
    // SetUp left the account signed in. Going back to the login step just before the send makes
    // the handler wait for the hook's change and not find the old state.
    account->setLoginStep(LoginSteps::kLogin);
    client.say("send " + sealed + c.extra);
    const std::vector<std::string> lines = client.until("CLOSED", 30s);
    ASSERT_FALSE(lines.empty());
    // A confirmed request gives exactly two lines, the answer and CLOSED; the other cases give
    // CLOSED alone.
    EXPECT_EQ(lines.size() == 2 && lines[0] == R"(ANSWER {"status":1})", c.confirmed);
    if (!c.confirmed) {
        EXPECT_EQ(lines.size(), 1u);
    }
    // Read before the restart below, which sets the count to 0.
    EXPECT_EQ(clock->seconds(), c.pauses);
    // The hook refers to this test's locals and parameter, so it is taken out before they go.
    clock->restart(nullptr);
    // Applied and confirmed are different things: the case that runs through its eighty pauses has
    // its key taken over and still gets no answer.
    const bool applied = c.usable && !c.associated;
    // The request carries the key as hex: 41 to 48 twice is "ABCDEFGH" twice, 16 bytes and unlike
    // the key that SetUp stored.
    EXPECT_EQ(account->getCameraKey() == "ABCDEFGHABCDEFGH", applied);
}

// The unusable and refused cases would be signed in at the first pause, so their count of 0 shows
// that the handler left before it began to wait. In the eighty-pause case no sign-in comes, and
// the counted clock passes the eighty seconds at once.
INSTANTIATE_TEST_SUITE_P(
    RawCommands, AddCamera,
    ::testing::Values(AddCase{"AppliedAndSignedInAfterThreePauses", false, true, 3, true, 3},
                      AddCase{"AppliedButNotSignedInWithinEightyPauses", false, true, 0, false, 80},
                      AddCase{"UnusableCiphertextGetsNoAnswerAtOnce", false, false, 1, false, 0},
                      AddCase{"RefusedWhileAssociated", true, true, 1, false, 0},
                      AddCase{"BytesPastItsLengthStillMakeItWhole", false, true, 2, true, 2, "00ff00ff"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- SETTING_CAMERA_WIFI ----

struct WifiCase {
    const char* name;
    std::string request;
    bool answered;
    // Read only when the request is answered; otherwise the stored values must still be "before".
    std::string ssid, password;
};
void PrintTo(const WifiCase& c, std::ostream* os) { *os << c.name; }

class SettingWifi : public RawCommands, public ::testing::WithParamInterface<WifiCase> {};

TEST_P(SettingWifi, ThreePartsOrMoreAreConfirmedAndHandedOver) {
    const WifiCase& c = GetParam();
    AccountData* account = AccountData::getInstance();
    // A known value in both fields lets an ignored request be told from one that stored something,
    // the empty password included.
    account->setWifiSSID("before");
    account->setWifiPassword("before");
    const std::string answer = rawAnswer(port(), c.request);
    // A two-byte length, low byte first, then the text. {"status":1} has 12 characters and the
    // line feed makes 13.
    const std::string confirmation = bytes({13, 0}) + "{\"status\":1}\n";
    EXPECT_EQ(answer, c.answered ? confirmation : "");
    EXPECT_EQ(account->getWifiSSID(), c.answered ? c.ssid : "before");
    EXPECT_EQ(account->getWifiPassword(), c.answered ? c.password : "before");
}

// Parts are split at line feeds alone. "home\n" leaves an empty third part, which is enough, while
// "home" makes two parts and is refused. A carriage return stays in the value, so "home\r" is
// stored as it came.
INSTANTIATE_TEST_SUITE_P(
    RawCommands, SettingWifi,
    ::testing::Values(WifiCase{"ThreeLines", "SETTING_CAMERA_WIFI\nhome\nsecret", true, "home", "secret"},
                      WifiCase{"FinalLineFeedGivesAnEmptyPassword", "SETTING_CAMERA_WIFI\nhome\n", true, "home", ""},
                      WifiCase{"TwoPartsOnly", "SETTING_CAMERA_WIFI\nhome", false, "", ""},
                      WifiCase{"CarriageReturnsKept", "SETTING_CAMERA_WIFI\r\nhome\r\nsecret\r\n", true, "home\r",
                               "secret\r"},
                      WifiCase{"FurtherLinesIgnored", "SETTING_CAMERA_WIFI\nhome\nsecret\nmore\n", true, "home",
                               "secret"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- firstFrame ----

TEST_F(RawCommands, TalkBackQueuesWholePiecesAndDropsTheRestAtTheEnd) {
    AudioController* audio = AudioController::getInstance();
    // The controller is process-wide, so what it holds from before is stopped and its status set
    // to 0. The wait for status 1 then shows that this client's talk-back has begun.
    audio->stopAudioPCM();
    audio->setCurStatus(0);
    Client client({"talk", std::to_string(port())});
    ASSERT_TRUE(eventually([audio] { return audio->getCurStatus() == 1; }, 10));
    client.say("send 5000");
    ASSERT_EQ(client.line(), "SENT 5000");
    // Pieces are 2048 bytes: 5000 gives two, 4096 bytes, and 904 are kept for the next receipt.
    EXPECT_TRUE(eventually([audio] { return audio->getAudioDataSize() == 2; }, 10));
    // The 904 kept bytes and 1144 more make a third piece.
    client.say("send 1144");
    ASSERT_EQ(client.line(), "SENT 1144");
    EXPECT_TRUE(eventually([audio] { return audio->getAudioDataSize() == 3; }, 10));
    // A hundred bytes fill no piece. The talk-back stays open with them pending, and they are
    // dropped when the client closes.
    client.say("send 100");
    ASSERT_EQ(client.line(), "SENT 100");
    EXPECT_EQ(audio->getCurStatus(), 1);
    client.say("close");
    ASSERT_EQ(client.line(), "CLOSED");
    // Status 2 marks the end of the talk-back, and by then the three queued pieces are gone too.
    EXPECT_TRUE(eventually([audio] { return audio->getCurStatus() == 2; }, 10));
    EXPECT_EQ(audio->getAudioDataSize(), 0);
}

}  // namespace
