// The stream clients' state and threads: the run flag, the thread-finished flag set once
// the thread has ended, the viewers and relay output, the idle timers, and the camera
// buffer's reader slots.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "core/stream/CameraServer.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/LocalRecordingClient.h"
#include "core/stream/RecordingClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ThreadNames.h"

namespace {

constexpr uint32_t kViewer = 0x5000042u;
constexpr uint32_t kOtherViewer = 0x5000043u;

// Gives back a running client whose stream thread just waits in holdUntilStopped() instead of
// opening the URL. The mode and the runner are set before start(), so the new thread sees both.
std::unique_ptr<EncryptVideoClient> started(bool peer) {
    auto client = std::make_unique<EncryptVideoClient>("rtsp://127.0.0.1:8554/c", kViewer, 9, false, false);
    EXPECT_TRUE(client->init());
    client->m_bPeerMode = peer;
    // Captures the raw pointer because the unique_ptr is moved out to the caller; the client
    // itself stays at the same address.
    client->setStreamRunner([raw = client.get()] { raw->holdUntilStopped(); });
    client->start();
    return client;
}

// Follows the two flags through one life: neither is set before start(), the run flag alone while
// the thread is held, and the finished flag alone after the join.
TEST(EncryptVideoClient, ThreadFinishedIsSetOnlyAfterTheStreamThreadEnded) {
    EncryptVideoClient client("rtsp://127.0.0.1:8554/c", kViewer, 9, false, false);
    EXPECT_FALSE(client.isRunning());
    EXPECT_FALSE(client.isThreadFinished());
    client.setStreamRunner([&client] { client.holdUntilStopped(); });
    client.start();
    client.start();  // already running: nothing
    EXPECT_TRUE(client.isRunning());
    EXPECT_FALSE(client.isThreadFinished());
    client.stopAll();
    // stopAll() asks the thread to end; the finished flag is checked only after this wait, since
    // the thread may still be on its way out before it.
    client.waitForThreadEnd();
    EXPECT_FALSE(client.isRunning());
    EXPECT_TRUE(client.isThreadFinished());
    client.stopAll();  // a stopped client ignores it
    EXPECT_EQ(client.getCameraId(), 9u);
    EXPECT_EQ(client.getClientId(), kViewer);
}

TEST(EncryptVideoClient, TheStreamThreadIsNamedAfterTheCamera) {
    auto client = started(true);
    // Polled because the thread may not have taken its name yet when start() returns. The 9 in the
    // name is the camera id passed by started().
    EXPECT_TRUE(eventually([] { return threadsNamed("cam-9-rtsp") == 1; }, 5));
    client->stopAll();
    client->waitForThreadEnd();
}

// Checks both directions: a relay client ignores peerStart(), and a peer client ignores
// setService().
TEST(EncryptVideoClient, PeerOperationsActOnlyInPeerMode) {
    auto relay = started(false);
    relay->peerStart(kViewer);
    EXPECT_FALSE(relay->hasViewer(kViewer));

    auto peer = started(true);
    peer->peerStart(kViewer);
    peer->peerStart(kOtherViewer);
    peer->peerStop(kOtherViewer);
    EXPECT_TRUE(peer->hasViewer(kViewer));
    EXPECT_FALSE(peer->hasViewer(kOtherViewer));
    peer->setService(true);
    EXPECT_FALSE(peer->isServiceOn());
    // In relay mode this call would stop the client, as RelayOutputOffStopsTheClient shows; a peer
    // client must keep running.
    peer->setService(false);
    EXPECT_TRUE(peer->isRunning());
}

TEST(EncryptVideoClient, RelayOutputOffStopsTheClient) {
    auto client = started(false);
    client->setService(true);
    EXPECT_TRUE(client->isServiceOn());
    client->setService(false);
    EXPECT_FALSE(client->isServiceOn());
    EXPECT_FALSE(client->isRunning());
    client->waitForThreadEnd();
    EXPECT_TRUE(client->isThreadFinished());
}

TEST(EncryptVideoClient, RelayViewerSilentForMoreThanTenSecondsStopsTheClient) {
    auto client = started(false);
    client->setService(true);
    // 0.5 is exact in binary, so twenty steps sum to 10.0 with no rounding. The limit is strict:
    // at 10.0 the client still runs, and the step to 10.5 after the reset stops it.
    for (int i = 0; i < 20; ++i) client->update(0.5f);  // exactly 10 s
    EXPECT_TRUE(client->isRunning());
    client->resetIdleTime();
    for (int i = 0; i < 20; ++i) client->update(0.5f);
    EXPECT_TRUE(client->isRunning());
    client->update(0.5f);
    EXPECT_FALSE(client->isRunning());
}

// In peer mode silence is timed per viewer, so one that goes quiet is removed without ending the
// stream for the others.
TEST(EncryptVideoClient, PeerClientDropsSilentViewersAndKeepsRunning) {
    auto client = started(true);
    client->peerStart(kViewer);
    client->peerStart(kOtherViewer);
    for (int i = 0; i < 20; ++i) {
        client->update(0.5f);
        // Comes after update(), so this viewer's silence returns to zero on every turn. After the
        // final update below it stands at 0.5 s while kViewer has reached 10.5 s and is dropped.
        client->peerAlive(kOtherViewer);
    }
    client->update(0.5f);
    EXPECT_FALSE(client->hasViewer(kViewer));
    EXPECT_TRUE(client->hasViewer(kOtherViewer));
    EXPECT_TRUE(client->isRunning());
    // The client-wide idle timer that stops a relay client does not advance in peer mode.
    EXPECT_EQ(client->getIdleTime(), 0.0f);
}

TEST(EncryptVideoClient, RecordingAndMotionMark) {
    auto client = started(false);
    client->startRecording(1);
    EXPECT_TRUE(client->isLocalSave());
    client->stopRecording();
    EXPECT_FALSE(client->isLocalSave());
    client->startRecording(1);
    // A zero argument switches recording off, just as stopRecording() does.
    client->startRecording(0);
    EXPECT_FALSE(client->isLocalSave());
    client->setMotionStatus(1);
    EXPECT_EQ(client->getMotionStatus(), 1);
    client->updateUrl(3, "https://upload.invalid/", "token");  // no clip cache: ignored
}

TEST(RecordingClient, AskedToStopAfterMoreThanTwentySecondsWithoutKeepAlive) {
    FakeClock clock;  // the worker's header polls do not wait
    RecordingClient client(kViewer, 77);
    EXPECT_TRUE(client.init());
    client.start();
    // Forty steps of 0.5 s make exactly 20 s, which is still allowed; after the reset, 41 steps
    // make 20.5 s and raise the stop request.
    for (int i = 0; i < 40; ++i) client.update(0.5f);  // exactly 20 s
    EXPECT_FALSE(client.isStopRequested());
    client.resetIdleTime();
    for (int i = 0; i < 41; ++i) client.update(0.5f);
    EXPECT_TRUE(client.isStopRequested());
    EXPECT_TRUE(client.isRunning());  // a stop drops records; only stop2 ends the worker
    client.waitForThreadEnd();         // no header block came: the pass has ended by itself
    EXPECT_TRUE(client.isThreadFinished());

    client.start();  // clears the request and the timer, runs a new thread
    EXPECT_TRUE(client.isRunning());
    EXPECT_FALSE(client.isStopRequested());
    EXPECT_EQ(client.getIdleTime(), 0.0f);
    client.setStop(true);
    // A stop request can be withdrawn while the worker exists, and isStopRequested() follows the
    // latest call.
    client.setStop(false);
    EXPECT_FALSE(client.isStopRequested());
    // The finished flag is checked straight after this with no separate wait, so stop2() must both
    // clear the run flag and join the thread.
    client.stop2();
    EXPECT_FALSE(client.isRunning());
    EXPECT_TRUE(client.isThreadFinished());
}

// A clock whose sleeps last until the recorder is stopped: a worker stays in its header wait.
class HoldingClock : public FakeClock {
public:
    // Yields in a loop while the predicate holds, then hands over to the fake sleep. The first
    // test of holding covers an empty std::function, which would throw if called.
    void sleepMicros(uint32_t micros) const override {
        while (holding && holding()) std::this_thread::yield();
        FakeClock::sleepMicros(micros);
    }
    std::function<bool()> holding;
};

TEST(LocalRecordingClient, StopJoinsAndStartRunsAgain) {
    // Declared before the recorder so that it is destroyed after it; the worker sleeps through
    // this clock.
    HoldingClock clock;
    CameraServer::getInstance(0, 0x200000)->motionBufferStart();  // the slot its worker reads
    LocalRecordingClient recorder(0, 77);
    // Set before start(), because the worker thread reads the predicate. It follows the run flag,
    // so stop2() releases the worker and the later start() holds the new one again.
    clock.holding = [&recorder] { return recorder.isRunning(); };
    EXPECT_TRUE(recorder.init());
    recorder.stop2();  // nothing started: nothing to join
    recorder.setLocal(true);
    recorder.setP2P(false);
    recorder.setMotionStatus(1);
    recorder.start();
    EXPECT_TRUE(recorder.isRunning());
    recorder.stop2();
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_TRUE(recorder.isThreadFinished());
    recorder.start();
    recorder.start();  // already running: nothing
    EXPECT_TRUE(recorder.isRunning());
    EXPECT_FALSE(recorder.isThreadFinished());
    // The local, P2P and motion settings made before the first start() must survive a stop and a
    // restart.
    EXPECT_TRUE(recorder.isLocal());
    EXPECT_FALSE(recorder.isP2P());
    EXPECT_EQ(recorder.getMotionStatus(), 1);
    recorder.stop2();
    // Removes the shared buffer with its open motion slot, so a later getInstance() makes a new
    // one with no readers.
    CameraServer::Destory();
}

// Needs to be the first user of the buffer, or to follow its removal, since it expects the remote
// slot to be closed at the start.
TEST(CameraServer, MadeOnceWithTheFirstCallersSizeAndOpensEachReaderSlotOnce) {
    CameraServer* buffer = CameraServer::getInstance(0, 0x200000);
    // Different arguments still give the same object: once the buffer exists, the index and size
    // passed here change nothing.
    EXPECT_EQ(CameraServer::getInstance(1, 16), buffer);
    EXPECT_FALSE(buffer->hasReader(CameraServer::kRemoteSlot));
    EXPECT_EQ(buffer->motionBufferStart(), CameraServer::kMotionSlot);
    // Opening a slot again returns the same slot number instead of taking another one.
    EXPECT_EQ(buffer->motionBufferStart(), CameraServer::kMotionSlot);
    EXPECT_EQ(buffer->remoteServerConnect(), CameraServer::kRemoteSlot);
    EXPECT_TRUE(buffer->hasReader(CameraServer::kMotionSlot));
    EXPECT_TRUE(buffer->hasReader(CameraServer::kRemoteSlot));
    EXPECT_FALSE(buffer->hasReader(2));
}

}  // namespace
