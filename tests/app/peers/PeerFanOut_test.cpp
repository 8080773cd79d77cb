// Frames and video samples from the core to the sessions' data channels and tracks.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cloudlink/FrameSplitter.h"
#include "core/cloudlink/HubFrame.h"
#include "core/security/AesCipher.h"
#include "tests/app/peers/PeerFixture.h"

namespace {

// Checks which sessions receive a frame or video sample, and in what form. Viewers are set up
// through the manager with an ASK_ANSWER event and, where wanted, onReady; the manager then sends,
// and the record's SendData and SendVideoSample calls are matched to sessions by handle. Frames
// are picked by viewer address, by a named peer or by snapshot choice, and samples by watched
// camera. Later tests cover the bytes of a frame, sending from two threads, and what happens when
// a channel's buffer is full.
class FanOutTest : public PeerTest {
protected:
    // A session of viewer `addrId` under `key`, its peer made, ready or not.
    std::shared_ptr<PeerConn> viewer(const std::string& key, uint32_t addrId, bool ready) {
        // The description travels inside the event, so the session is made with the viewer's offer
        // already at hand.
        manager->onWebRTCEvent(message("ASK_ANSWER", key, "", addrId, withDesc("o")), 0, addrId);
        auto session = madeSession(key);
        // A missing session is passed back as null instead of being dereferenced here, so the
        // caller's ASSERT_TRUE can report it.
        if (session && ready) onReady(peerOf(*session));
        return session;
    }
    // The handles that got data, one entry per piece.
    std::vector<uintptr_t> dataHandles() {
        std::vector<uintptr_t> out;
        for (const auto& call : record.callsNamed("SendData")) out.push_back(call.handle);
        return out;
    }
    // Cuts off the 6 leading bytes and the closing check byte: a 27-byte frame leaves an inner
    // message of 20 bytes. Gives 0 when that message can't be parsed, which the expected numbers
    // never are.
    static uint32_t seqOf(const std::string& frame) {
        const auto inner = HubFrame::fromInnerMessage(std::string_view(frame).substr(6, frame.size() - 7));
        return inner ? inner->seq : 0;
    }
};

TEST_F(FanOutTest, FrameToAViewer_GoesOnlyToItsReadySessions) {
    auto ready = viewer("A", 7, true);
    auto waiting = viewer("B", 7, false);
    auto other = viewer("C", 8, true);
    ASSERT_TRUE(ready && waiting && other);
    EXPECT_TRUE(manager->sendFrame(0x53, 1, "{}", 7, 253, nullptr));
    EXPECT_EQ(dataHandles(), std::vector<uintptr_t>{handleOf(*ready)});
    // An address without a session isn't an error: the call returns true and the number of pieces
    // stays at one.
    EXPECT_TRUE(manager->sendFrame(0x53, 1, "{}", 9, 253, nullptr));
    EXPECT_EQ(dataHandles().size(), 1u);
}

// Address 4294967295 stands for no single viewer here. With no named peer, a 0x54 frame reaches
// the session that chose snapshots and a 0x53 frame reaches nobody; with a named peer, the 0x54
// frame reaches that peer as well as the snapshot session.
TEST_F(FanOutTest, FrameToTheServerAddress_GoesToTheNamedPeer_AndSnapshotsToSnapshotSessions) {
    auto named = viewer("A", 7, true);
    auto snapshots = viewer("B", 8, true);
    auto plain = viewer("C", 9, true);
    ASSERT_TRUE(named && snapshots && plain);
    locked<int>([&] {
        snapshots->watchSnapshots(true);
        return 0;
    });
    EXPECT_TRUE(manager->sendFrame(0x54, 0, "{}", 4294967295u, 253, nullptr));
    EXPECT_EQ(dataHandles(), std::vector<uintptr_t>{handleOf(*snapshots)});
    record.read<int>([&] {
        // Empties the record so that the next checks see just the frames sent after this point.
        record.calls.clear();
        return 0;
    });
    EXPECT_TRUE(manager->sendFrame(0x53, 0, "{}", 4294967295u, 253, nullptr));
    EXPECT_TRUE(dataHandles().empty());
    EXPECT_TRUE(manager->sendFrame(0x54, 0, "{}", 4294967295u, 253, peerOf(*named)));
    auto handles = dataHandles();
    // Both lists are sorted because the test fixes who receives the frame, not in which order the
    // sessions are served.
    std::sort(handles.begin(), handles.end());
    std::vector<uintptr_t> expected{handleOf(*named), handleOf(*snapshots)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(handles, expected);
}

TEST_F(FanOutTest, PlainFrame_HasTheCloudLinksLayout_AndSequenceNumbersWrapAfter100Million) {
    auto session = viewer("A", 7, true);
    ASSERT_TRUE(session);
    // Starts at the highest number, so the first frame carries 100000000 and the second wraps to
    // 1, not 0.
    manager->setNextFrameSeq(100000000);
    // Listing address 7 twice sends two frames to the same session, each with its own sequence
    // number. That gives the wrap two frames to show itself in.
    EXPECT_TRUE(manager->sendFrameToPeers(0x53, 0, "{}", {7, 7}, 253));
    auto calls = record.callsNamed("SendData");
    ASSERT_EQ(calls.size(), 2u);
    // 27 bytes are 6 in front, 20 of inner message and 1 check byte. The four bytes from offset 2
    // hold that 20 as a big-endian length, 0x14.
    EXPECT_EQ(calls[0].text.size(), 27u);
    EXPECT_EQ(static_cast<uint8_t>(calls[0].text[1]), 0xFD);
    EXPECT_EQ(calls[0].text.substr(2, 4), std::string("\0\0\0\x14", 4));
    EXPECT_EQ(seqOf(calls[0].text), 100000000u);
    EXPECT_EQ(seqOf(calls[1].text), 1u);
    auto inner = HubFrame::fromInnerMessage(std::string_view(calls[0].text).substr(6, 20));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->srcId, kHubAddrId);
    EXPECT_EQ(inner->dstId, 7u);
    EXPECT_EQ(inner->cmd, 0x53);
    EXPECT_EQ(inner->payload, "{}");
}

TEST_F(FanOutTest, AesFrameWithoutAUsableKey_IsRefused_AndNothingGoesOut) {
    PeerManager::Ports p = ports();
    p.cameraKey = [] { return std::string("short"); };
    // The manager is replaced before the viewer is made, so the session belongs to the one with
    // the unusable key.
    manager = std::make_unique<PeerManager>(p);
    auto session = viewer("A", 7, true);
    ASSERT_TRUE(session);
    // Encoding 254 asks for AES, and a five-character key can't serve it. The send must report
    // false and put nothing on the channel, not even the frame in plain form.
    EXPECT_FALSE(manager->sendFrame(0x53, 0, "{}", 7, 254, nullptr));
    EXPECT_TRUE(dataHandles().empty());
}

TEST_F(FanOutTest, VideoSamples_GoToTheSessionsWatchingThatCamera) {
    auto watching = viewer("A", 7, true);
    auto other = viewer("B", 8, true);
    ASSERT_TRUE(watching && other);
    locked<int>([&] {
        watching->watchCamera(3);
        other->watchCamera(4);
        return 0;
    });
    const uint8_t sample[] = {0, 0, 0, 1, 0x65};
    EXPECT_TRUE(manager->sendVideoSample(sample, 5, 40, true, 3));
    auto calls = record.callsNamed("SendVideoSample");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handle, handleOf(*watching));
    // The numbers are size, the 40 passed through unchanged, and the key-frame flag true recorded
    // as 1.
    EXPECT_EQ(calls[0].numbers, (std::vector<int>{5, 40, 1}));
    EXPECT_TRUE(manager->getIsReady(7));
    EXPECT_FALSE(manager->getIsReady(9));
}

// The samples follow the sessions as they come, change camera and go, also after samples went
// out before the change.
TEST_F(FanOutTest, VideoSamples_FollowCameraChangesAndSessionsComingAndGoing) {
    auto a = viewer("A", 7, true);
    auto b = viewer("B", 8, true);
    ASSERT_TRUE(a && b);
    const uint8_t sample[] = {0, 0, 0, 1, 0x65};
    // Sends one sample and returns the handles recorded since, by remembering how many calls there
    // were before. Earlier samples therefore don't count towards a later check.
    auto receiversOf = [&](uint32_t camera) {
        const size_t before = record.callsNamed("SendVideoSample").size();
        manager->sendVideoSample(sample, 5, 40, false, camera);
        const auto calls = record.callsNamed("SendVideoSample");
        std::vector<uintptr_t> handles;
        for (size_t i = before; i < calls.size(); ++i) handles.push_back(calls[i].handle);
        return handles;
    };
    EXPECT_TRUE(receiversOf(3).empty());
    a->watchCamera(3);
    b->watchCamera(3);
    EXPECT_EQ(receiversOf(3).size(), 2u);
    // Choosing another camera replaces the earlier choice: b must drop out of camera 3's receivers
    // and turn up in camera 4's with no other call in between.
    b->watchCamera(4);
    EXPECT_EQ(receiversOf(3), std::vector<uintptr_t>{handleOf(*a)});
    EXPECT_EQ(receiversOf(4), std::vector<uintptr_t>{handleOf(*b)});
    manager->removePeerConn("B");
    // Drops the test's own reference too, so the session can end and the manager must cope with
    // its absence on the next sample.
    b.reset();
    EXPECT_TRUE(receiversOf(4).empty());
    auto c = viewer("C", 9, true);
    ASSERT_TRUE(c);
    c->watchCamera(3);
    EXPECT_EQ(receiversOf(3).size(), 2u);
    // Watching camera 0 takes the session out of camera 3's receivers, leaving c alone.
    a->watchCamera(0);
    EXPECT_EQ(receiversOf(3), std::vector<uintptr_t>{handleOf(*c)});
}

// Frames follow the sessions too: one becoming ready, changing its snapshot choice, closing.
TEST_F(FanOutTest, Frames_FollowReadinessSnapshotChoiceAndClosing) {
    auto a = viewer("A", 7, true);
    auto late = viewer("B", 7, false);
    ASSERT_TRUE(a && late);
    // The payload is short enough for one piece per frame, so the handles added by a send are
    // exactly the sessions reached, one entry for each.
    auto receiversOf = [&](uint8_t cmd, uint32_t to) {
        const size_t before = dataHandles().size();
        manager->sendFrame(cmd, 0, "{}", to, 253, nullptr);
        const auto handles = dataHandles();
        return std::vector<uintptr_t>(handles.begin() + static_cast<long>(before), handles.end());
    };
    EXPECT_EQ(receiversOf(0x53, 7), std::vector<uintptr_t>{handleOf(*a)});
    onReady(peerOf(*late));
    EXPECT_EQ(receiversOf(0x53, 7).size(), 2u);
    EXPECT_TRUE(receiversOf(0x54, 4294967295u).empty());
    late->watchSnapshots(true);
    EXPECT_EQ(receiversOf(0x54, 4294967295u), std::vector<uintptr_t>{handleOf(*late)});
    late->watchSnapshots(false);
    EXPECT_TRUE(receiversOf(0x54, 4294967295u).empty());
    // The test still holds a, so the object outlives its connection. It must get no more frames
    // all the same, because closing and not destruction ends the sending.
    onClose(peerOf(*a));
    EXPECT_EQ(receiversOf(0x53, 7), std::vector<uintptr_t>{handleOf(*late)});
}

// Undoes the frame by hand: encoding 254 shows as 0xFE in the second byte, the body lies between
// the first 6 bytes and the last one, and its length is a multiple of the 16-byte AES block. The
// check byte is computed over everything before it, so over the enciphered body and not the plain
// text. The key given to DecodeAES has to match the one the fixture's ports supply.
TEST_F(FanOutTest, AesFrame_BodyDeciphersWithDecodeAESUnderTheCameraKey) {
    auto session = viewer("A", 7, true);
    ASSERT_TRUE(session);
    EXPECT_TRUE(manager->sendFrame(0x01, 1, "{}", 7, 254, nullptr));
    auto calls = record.callsNamed("SendData");
    ASSERT_EQ(calls.size(), 1u);
    const std::string& frame = calls[0].text;
    EXPECT_EQ(static_cast<uint8_t>(frame[1]), 0xFE);
    const std::string body = frame.substr(6, frame.size() - 7);
    EXPECT_EQ(body.size() % 16, 0u);
    EXPECT_EQ(static_cast<uint8_t>(frame.back()), frameCheckByte(std::string_view(frame).substr(0, frame.size() - 1)));
    auto inner = HubFrame::fromInnerMessage(DecodeAES("0123456789abcdef", body, true));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->cmd, 0x01);
    EXPECT_EQ(inner->type, 1);
    EXPECT_EQ(inner->dstId, 7u);
    EXPECT_EQ(inner->payload, "{}");
}

// Frames of several 512-byte pieces sent from two threads at once to one session: the data
// channel carries each frame's pieces together, and no two frames share a sequence number.
TEST_F(FanOutTest, FramesFromTwoThreads_NeverInterleaveTheirPieces) {
    auto session = viewer("A", 7, true);
    ASSERT_TRUE(session);
    constexpr int kFramesEach = 100;
    auto sender = [&](char fill) {
        // A 1300-byte payload needs at least three pieces, which gives the other thread a chance
        // to cut in between them. The differing fill letters make a mixed payload visible.
        for (int i = 0; i < kFramesEach; ++i) manager->sendFrame(0x54, 0, std::string(1300, fill), 7, 253, nullptr);
    };
    std::thread first(sender, 'a'), second(sender, 'b');
    first.join();
    second.join();
    std::string stream;
    // Joining the pieces in the order they were recorded rebuilds what the receiver would read. A
    // foreign piece inside a frame would show up as a fault, a missing frame or a mixed payload.
    for (const auto& call : record.callsNamed("SendData")) stream += call.text;
    FrameSplitter splitter;
    FrameSplit split = splitter.feed(stream, "");
    EXPECT_TRUE(split.faults.empty());
    ASSERT_EQ(split.frames.size(), 2u * kFramesEach);
    std::set<uint32_t> seqs;
    for (const HubFrame& frame : split.frames) {
        seqs.insert(frame.seq);
        EXPECT_TRUE(frame.payload == std::string(1300, 'a') || frame.payload == std::string(1300, 'b'));
    }
    // A set drops duplicates, so 200 entries for 200 frames means that no number was given out
    // twice.
    EXPECT_EQ(seqs.size(), 2u * kFramesEach);
}

// A viewer that stops reading: above the high-water mark its live frames are dropped up to
// the next key frame that finds the channel below it again; a header still goes; another
// viewer of the stream gets everything.
TEST_F(FanOutTest, AboveTheHighWaterMark_LiveFramesDropUpToTheNextKeyFrame) {
    auto slow = viewer("A", 7, true);
    auto fast = viewer("B", 8, true);
    ASSERT_TRUE(slow && fast);
    const uintptr_t slowHandle = handleOf(*slow);
    // Sets the fill level the slow viewer's channel reports, under the record's mutex. The fast
    // viewer's level is left alone.
    auto setBuffered = [&](unsigned long long bytes) {
        std::lock_guard<std::mutex> lock(record.mutex);
        record.buffered[slowHandle] = bytes;
    };
    // Kind bytes: 1 header, 2 key-frame unit, 3 chain run.
    const std::vector<std::pair<std::string, unsigned long long>> steps = {
        {"\x02k1", 0},                                  // taken
        {"\x03r1", PeerManager::kHighWaterBytes + 1},   // above the mark: dropped
        {"\x03r2", 0},                                  // below again, but mid-group: dropped
        {"\x01hd", PeerManager::kHighWaterBytes + 1},   // a header always goes
        {"\x02k2", PeerManager::kHighWaterBytes + 1},   // still above: dropped
        {"\x03r3", 0},                                  // dropped
        {"\x02k3", PeerManager::kHighWaterBytes},       // at the mark: taken
        {"\x03r4", 0},                                  // taken
    };
    std::string taken;
    for (const auto& [payload, bytes] : steps) {
        setBuffered(bytes);
        const size_t before = record.callsNamed("SendData").size();
        // Both viewers get the same payload at the same step, so a difference in what arrives
        // comes from the channel level alone.
        for (uint32_t to : {7u, 8u}) manager->sendFrame(0x54, 0, payload, to, 253, nullptr);
        const auto calls = record.callsNamed("SendData");
        for (size_t i = before; i < calls.size(); ++i)
            if (calls[i].handle == slowHandle) taken += payload.substr(1) + " ";
    }
    // r1 opens the gap, and r2 stays out although the channel is empty again, as it depends on a
    // dropped run. hd passes without ending the gap, which is why r3 is still dropped after it. k2
    // comes above the mark and is lost; k3 comes exactly at the mark, which still counts as room,
    // and r4 follows it.
    EXPECT_EQ(taken, "k1 hd k3 r4 ");
    size_t toFast = 0;
    for (const auto& call : record.callsNamed("SendData")) toFast += call.handle == handleOf(*fast);
    EXPECT_EQ(toFast, steps.size());
}

// A 0x5D frame isn't dropped above the mark like a live one: sendFrame holds its caller until the
// level falls.
TEST_F(FanOutTest, StoredClipFramesWaitForRoom) {
    auto session = viewer("A", 7, true);
    ASSERT_TRUE(session);
    const uintptr_t handle = handleOf(*session);
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        record.buffered[handle] = PeerManager::kHighWaterBytes + 1;
    }
    std::atomic<bool> drained{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> lock(record.mutex);
        // The level and the flag change under one lock, so a sender that reads the level under the
        // same mutex can't find room before drained is true.
        record.buffered[handle] = 0;
        drained = true;
    });
    manager->sendFrame(0x5D, 1, "clip", 7, 253, nullptr);
    // Must stay an EXPECT: an ASSERT would return from the test before the join, and destroying a
    // joinable std::thread ends the whole program.
    EXPECT_TRUE(drained) << "sent while the channel was full";
    reader.join();
    EXPECT_EQ(record.callsNamed("SendData").size(), 1u) << "sent once there was room";
}

}  // namespace
