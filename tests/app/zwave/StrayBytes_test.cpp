// The real library behind the pump, fed the stick's stray control bytes in each state of an
// exchange (idle, a frame sent and unanswered, a frame acknowledged and awaiting its response,
// long after the library gave a frame up) and a mebibyte of random bytes: the process lives and
// a switch set afterwards still reaches the stick. OpenZWave 1.6 alone ends the process on the
// first NAK that answers no frame of its. One network for the suite, in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/CoreEntry.h"
#include "core/zwave/Pelwave.h"
#include "net/bridge/Discovery.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ZWaveStick.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Silence = ZWaveStick::Silence;
constexpr uint8_t kLamp = 5;
constexpr uint8_t kSendData = 0x13;

struct Network {
    ZWaveStick stick{0x5A7B0001};
    ScratchDir writable;
    std::shared_ptr<Pel::Pelwave> controller;
    bool queried = false;

    // The lamp's switch set: the library sends the node a SEND_DATA.
    bool switchReachesTheStick(bool on) {
        const int before = stick.count(kSendData);
        if (!controller->setValue(std::to_string(kLamp), "1", "37", "0", on ? "true" : "false")) return false;
        return eventually([&] { return stick.count(kSendData) > before; }, 15);
    }
};

Network* net = nullptr;

struct NetworkEnvironment : ::testing::Environment {
    void TearDown() override {
        delete net;
        net = nullptr;
    }
};
::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

void startNetwork() {
    net = new Network;
    ZWaveStick::Node lamp;
    lamp.id = kLamp;
    lamp.classes = {0x25, 0x72, 0x86};
    net->stick.addNode(lamp);
    ASSERT_EQ(Discovery::getInstance()->openZWavePort(net->stick.deviceName().c_str()), 1);
    ZWaveSerialPort::install({Java_zwave_readBytes, Java_zwave_writeBytes});
    net->controller = std::make_shared<Pel::Pelwave>("/dev/ttyACM0", net->writable.path().string() + "/");
    ASSERT_TRUE(net->controller->start());
    net->queried = eventually([] { return net->controller->getNodesQueried(); }, 120);
    ASSERT_TRUE(net->queried);
}

// Where in an exchange the stray bytes come.
enum class Moment { Idle, FrameUnanswered, FrameGivenUp, AwaitingResponse };

struct StrayCase {
    const char* name;
    Moment moment;
    Bytes bytes;
};

void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }

class StrayBytes : public ::testing::TestWithParam<StrayCase> {
protected:
    void SetUp() override {
        if (!net) startNetwork();
        ASSERT_TRUE(net && net->queried);
    }
    void TearDown() override {
        if (net) net->stick.silence(Silence::None);
    }
};

TEST_P(StrayBytes, LeaveTheLibraryRunningAndASwitchStillReachesTheStick) {
    const StrayCase& c = GetParam();
    Network& n = *net;
    if (c.moment != Moment::Idle) {
        n.stick.silence(c.moment == Moment::AwaitingResponse ? Silence::Answers : Silence::Everything);
        const int before = n.stick.count(kSendData);
        ASSERT_TRUE(n.controller->setValue(std::to_string(kLamp), "1", "37", "0", "true"));
        ASSERT_TRUE(eventually([&] { return n.stick.count(kSendData) > before; }, 15));
        // The library waits a second for its answer, with one try.
        if (c.moment == Moment::FrameGivenUp) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    for (uint8_t byte : c.bytes) {
        n.stick.sendRaw({byte});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    n.stick.silence(Silence::None);
    // The library's own time-outs end what it waited for; then it sends again.
    EXPECT_TRUE(eventually([&] { return n.switchReachesTheStick(false); }, 30));
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, StrayBytes,
    ::testing::Values(StrayCase{"NakAtIdle", Moment::Idle, {ZWaveStick::kNak}},
                      StrayCase{"AckAtIdle", Moment::Idle, {ZWaveStick::kAck}},
                      StrayCase{"CanAtIdle", Moment::Idle, {ZWaveStick::kCan}},
                      StrayCase{"NakAckCanWhileTheFrameIsUnanswered", Moment::FrameUnanswered,
                                {ZWaveStick::kNak, ZWaveStick::kAck, ZWaveStick::kCan, ZWaveStick::kNak}},
                      StrayCase{"LateNakAfterTheLibraryGaveTheFrameUp", Moment::FrameGivenUp, {ZWaveStick::kNak}},
                      StrayCase{"LateCanAfterTheLibraryGaveTheFrameUp", Moment::FrameGivenUp, {ZWaveStick::kCan}},
                      StrayCase{"NakAckCanAwaitingTheResponse", Moment::AwaitingResponse,
                                {ZWaveStick::kNak, ZWaveStick::kAck, ZWaveStick::kCan}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StrayBytes, AMebibyteOfRandomBytes) {
    std::mt19937 random(97);
    Bytes junk(1 << 20);
    for (uint8_t& byte : junk) byte = static_cast<uint8_t>(random());
    net->stick.sendRaw(junk);
    // Each frame waits for the library's answer: a mebibyte takes a while.
    EXPECT_TRUE(eventually([&] { return net->switchReachesTheStick(true); }, 180));
}

}  // namespace
