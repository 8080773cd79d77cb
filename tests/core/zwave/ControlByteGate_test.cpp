// The stick's bytes that may reach the Z-Wave library: a lone ACK, NAK or CAN only while a
// frame of the library awaits its answer, once; whole frames; a frame cut short never.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zwave/ControlByteGate.h"

namespace {

using Pel::ControlByteGate;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint8_t kAck = ControlByteGate::kAck, kNak = ControlByteGate::kNak, kCan = ControlByteGate::kCan;

// A whole Serial API frame with its checksum.
Bytes frame(uint8_t type, uint8_t function, Bytes data = {}) {
    // The length byte is the data size plus 3 and the whole frame is two bytes longer than it
    // says: kRequest has 7 data bytes, so its length is 0x0A and it is 12 bytes long.
    Bytes bytes{0x01, static_cast<uint8_t>(data.size() + 3), type, function};
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The checksum starts at 0xFF and takes in everything after the leading 0x01. For kResponse:
    // FF ^ 04 ^ 01 ^ 13 ^ 01 = E8.
    uint8_t sum = 0xFF;
    for (size_t i = 1; i < bytes.size(); ++i) sum ^= bytes[i];
    bytes.push_back(sum);
    return bytes;
}

const Bytes kRequest = frame(0x00, 0x13, {0x05, 0x03, 0x25, 0x01, 0xFF, 0x25, 0x0A});
const Bytes kResponse = frame(0x01, 0x13, {0x01});
// From the stick, type 0x01 is the direct response and type 0x00 a later callback. The callback's
// first data byte repeats the request's last, 0x0A.
const Bytes kCallback = frame(0x00, 0x13, {0x0A, 0x00});

// The gate on a clock the test moves.
struct Exchange {
    ControlByteGate gate;
    // Starts an hour past the clock's epoch, so that a time point still at its default value
    // cannot pass for a recent one.
    ControlByteGate::Clock::time_point now = ControlByteGate::Clock::time_point{} + 1h;

    void library(const Bytes& bytes) { gate.fromLibrary(bytes.data(), bytes.size(), now); }
    // As the pump hands them on: each piece the gate gives back is read by the library before
    // the next (unless `behind`).
    Bytes stick(const Bytes& bytes, bool behind = false) {
        Bytes all, out;
        for (size_t at = 0; at < bytes.size();) {
            out.clear();
            // The gate may take fewer bytes than offered and returns how many it took; the loop
            // offers the rest again. It ends only because each call takes at least one byte. The
            // fourth argument tells the gate whether the library has read everything handed on so
            // far.
            at += gate.fromStick(bytes.data() + at, bytes.size() - at, now, !behind, out);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }
    void wait(std::chrono::milliseconds span) { now += span; }
};

// Where in an exchange of the library's the stray byte comes.
enum class Moment { Idle, AfterLibrarysAck, AnswerPassed, AfterResponse, AfterCallback, WindowOver, FrameCutShort };

struct StrayCase {
    const char* name;
    Moment moment;
    uint8_t byte;
    bool passes;
};

void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }

class StrayControlByte : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayControlByte, PassesOnlyAsTheAnswerTheLibraryAwaits) {
    Exchange x;
    switch (GetParam().moment) {
        case Moment::Idle: break;
        case Moment::AfterLibrarysAck:
            x.stick(kCallback);
            x.library({kAck});  // the library's ACK of a stick frame awaits nothing
            break;
        case Moment::AnswerPassed:
            x.library(kRequest);
            // Asserted, not just expected: if the awaited ACK did not pass, the stray byte would
            // be tested in the wrong state.
            ASSERT_EQ(x.stick({kAck}), Bytes{kAck});
            break;
        case Moment::AfterResponse:
            x.library(kRequest);
            ASSERT_EQ(x.stick({kAck}), Bytes{kAck});
            ASSERT_EQ(x.stick(kResponse), kResponse);
            x.library({kAck});
            break;
        case Moment::AfterCallback:
            x.library(kRequest);
            // The same steps are asserted under AfterResponse, so they are not checked again here.
            x.stick({kAck});
            x.stick(kResponse);
            x.library({kAck});
            ASSERT_EQ(x.stick(kCallback), kCallback);
            x.library({kAck});
            break;
        case Moment::WindowOver:
            x.library(kRequest);
            // One millisecond past the window; AwaitedAnswer tests the other side, one millisecond
            // before its end.
            x.wait(ControlByteGate::kAnswerWindow + 1ms);
            break;
        case Moment::FrameCutShort:
            x.library(kRequest);
            // The stick's frame never ends: after the gap the byte stands alone again.
            EXPECT_TRUE(x.stick({0x01, 0x09, 0x00, 0x04}).empty());
            // Length 0x09 promises 11 bytes and only 4 came. Without the wait, the byte under test
            // would be taken as the fifth byte of that frame and not as a lone one.
            x.wait(ControlByteGate::kFrameGap + 1ms);
            break;
    }
    // Compared before and after, so that only the stray byte counts, whatever the setup did.
    const uint64_t before = x.gate.droppedControlBytes();
    const Bytes out = x.stick({GetParam().byte});
    EXPECT_EQ(out, GetParam().passes ? Bytes{GetParam().byte} : Bytes{});
    EXPECT_EQ(x.gate.droppedControlBytes(), before + (GetParam().passes ? 0 : 1));
}

// Each of these bytes must be dropped; the ones that must pass are in AwaitedAnswer.
INSTANTIATE_TEST_SUITE_P(
    Exchange, StrayControlByte,
    ::testing::Values(StrayCase{"NakAtIdle", Moment::Idle, kNak, false},
                      StrayCase{"AckAtIdle", Moment::Idle, kAck, false},
                      StrayCase{"CanAtIdle", Moment::Idle, kCan, false},
                      StrayCase{"NakAfterTheLibrarysOwnAck", Moment::AfterLibrarysAck, kNak, false},
                      StrayCase{"LateAckAfterTheLibraryGaveUp", Moment::WindowOver, kAck, false},
                      StrayCase{"SecondAckAfterTheAnswer", Moment::AnswerPassed, kAck, false},
                      StrayCase{"NakAfterTheAnswer", Moment::AnswerPassed, kNak, false},
                      StrayCase{"CanAfterTheAnswer", Moment::AnswerPassed, kCan, false},
                      StrayCase{"NakAfterTheResponse", Moment::AfterResponse, kNak, false},
                      StrayCase{"NakAfterTheCallback", Moment::AfterCallback, kNak, false},
                      StrayCase{"LateNakAfterTheLibraryGaveUp", Moment::WindowOver, kNak, false},
                      StrayCase{"LateCanAfterTheLibraryGaveUp", Moment::WindowOver, kCan, false},
                      StrayCase{"NakAfterACutFrameOutsideTheWindow", Moment::FrameCutShort, kNak, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct AnswerCase {
    const char* name;
    uint8_t byte;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AwaitedAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AwaitedAnswer, PassesOnceWithinTheWindowAndAResentFrameOpensItAgain) {
    Exchange x;
    x.library(kRequest);
    x.wait(ControlByteGate::kAnswerWindow - 1ms);
    EXPECT_EQ(x.stick({GetParam().byte}), Bytes{GetParam().byte});
    // The first answer closed the window, so the same byte is now a stray although hardly any time
    // has passed.
    EXPECT_TRUE(x.stick({GetParam().byte}).empty());
    // The library sends its frame again (on a NAK or CAN): one more answer is awaited.
    x.library(kRequest);
    EXPECT_EQ(x.stick({GetParam().byte}), Bytes{GetParam().byte});
    // Only the repeated byte was dropped; the answer to the resent frame was not.
    EXPECT_EQ(x.gate.droppedControlBytes(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Exchange, AwaitedAnswer,
                         ::testing::Values(AnswerCase{"Ack", kAck}, AnswerCase{"Nak", kNak}, AnswerCase{"Can", kCan}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControlByteGate, AFrameOfTheLibraryInPiecesOpensTheWindowAtItsLastByte) {
    Exchange x;
    // These three bytes are the start byte, the length and the type. The ACK that follows is
    // dropped, and it must not use up the answer that the completed frame will await.
    x.library(Bytes(kRequest.begin(), kRequest.begin() + 3));
    EXPECT_TRUE(x.stick({kAck}).empty()) << "the frame is not whole yet";
    x.library(Bytes(kRequest.begin() + 3, kRequest.end()));
    EXPECT_EQ(x.stick({kAck}), Bytes{kAck});
}

TEST(ControlByteGate, ControlBytesInsideTheSticksFramePassAsTheFramesBytes) {
    Exchange x;
    const Bytes report = frame(0x00, 0x04, {0x00, 0x05, 0x03, 0x25, kNak, kAck, kCan});
    Bytes out;
    // Cut at every offset, the frame comes out whole and only once it is whole.
    for (size_t cut = 0; cut <= report.size(); ++cut) {
        out = x.stick(Bytes(report.begin(), report.begin() + static_cast<long>(cut)));
        if (cut < report.size()) {
            EXPECT_TRUE(out.empty()) << cut;
        }
        // At the last cut there is nothing left to send, and the frame already came out whole
        // above.
        Bytes rest = x.stick(Bytes(report.begin() + static_cast<long>(cut), report.end()));
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(out, report) << cut;
    }
    // The library has sent nothing here, so a payload byte mistaken for a lone ACK, NAK or CAN
    // would have been dropped and counted.
    EXPECT_EQ(x.gate.droppedControlBytes(), 0u);
}

TEST(ControlByteGate, AFrameCutShortIsDroppedAfterTheGapAndTheNextOnePasses) {
    Exchange x;
    EXPECT_TRUE(x.stick({0x01, 0x09, 0x00, 0x04, 0x00}).empty());
    x.wait(ControlByteGate::kFrameGap + 1ms);
    // Five of 11 bytes had come. Had the gate not given the old frame up, it would take the first
    // six bytes of this callback as its end.
    EXPECT_EQ(x.stick(kCallback), kCallback);
    EXPECT_EQ(x.gate.droppedFrames(), 1u);
}

TEST(ControlByteGate, FramesTooShortToHoldAFunctionAreDropped) {
    Exchange x;
    // A frame needs a length of at least 3. Shorter ones are dropped at the length byte with no
    // wait for the gap, so the response right after them is not swallowed.
    for (uint8_t length : {0, 1, 2}) EXPECT_TRUE(x.stick({0x01, length}).empty()) << int(length);
    EXPECT_EQ(x.stick(kResponse), kResponse);
    EXPECT_EQ(x.gate.droppedFrames(), 3u);
}

TEST(ControlByteGate, OtherBytesOutsideAFrameAreDroppedAndBadChecksumsPassForTheLibraryToRefuse) {
    Exchange x;
    Bytes bad = kResponse;
    // Only the checksum is changed, from E8 to BD, so the frame's length still holds and the gate
    // can tell where it ends.
    bad.back() ^= 0x55;
    EXPECT_TRUE(x.stick({0x55, 0xAA, 0x00}).empty());
    // Bytes that are neither a frame's start nor a control byte have a counter of their own.
    EXPECT_EQ(x.gate.droppedBytes(), 3u);
    EXPECT_EQ(x.stick(bad), bad);
}

TEST(ControlByteGate, AnAnswerBehindTheLibrarysBacklogIsDropped) {
    Exchange x;
    x.library(kRequest);
    // The window is open and the NAK would pass, but for the flag saying that the library still
    // has unread bytes.
    EXPECT_TRUE(x.stick({kNak}, true).empty()) << "the library may have given its frame up when it reads it";
    EXPECT_EQ(x.gate.droppedControlBytes(), 1u);
}

TEST(ControlByteGate, ALoneByteAfterAFrameWaitsForTheLibraryToReadTheFrame) {
    Exchange x;
    x.library(kRequest);
    const Bytes both = [] {
        Bytes b = kCallback;
        b.push_back(kAck);
        return b;
    }();
    Bytes out;
    // Calls the gate directly, because stick() would join the pieces. Of the 8 bytes the gate
    // takes only the 7 of the callback, which gives the caller a chance to let the library read
    // them before the ACK is judged.
    EXPECT_EQ(x.gate.fromStick(both.data(), both.size(), x.now, true, out), kCallback.size());
    EXPECT_EQ(out, kCallback);
    out.clear();
    // The callback did not use up the answer: the ACK still passes for the request sent at the
    // start.
    EXPECT_EQ(x.gate.fromStick(both.data() + kCallback.size(), 1, x.now, true, out), 1u);
    EXPECT_EQ(out, Bytes{kAck});
}

}  // namespace
