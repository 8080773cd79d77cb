// The hub controller's client table: lookups, removal and the per-camera operations from a
// table of cases, the clean-up that waits for stream threads, teardown, and the table
// shared by the core thread, a link thread, the detection worker and snapshot threads.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/LocalStorage.h"
#include "core/stream/CameraServer.h"
#include "core/stream/LocalRecordingClient.h"
#include "core/stream/RecordingClient.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/core/hub/HubFixture.h"

namespace {

using namespace hubtest;

enum class Op { None, Remove, StopCamera, StopViewer, Motion, StopRecording, ResetBitrate };

// One client the case starts with: its camera, whether it waits in the stop list, whether
// it serves a peer viewer (else its relay output is on).
struct Seed {
    uint32_t camera;
    bool inStopList;
    bool peer;
};

struct TableCase {
    const char* name;
    std::vector<Seed> seeds;
    Op op;
    uint32_t camera;
    int removed;       // seed that removeVideoClient hands back; -1 none
    int found;         // seed that getVideoClient(camera) answers after the op; -1 none
    size_t tableSize;  // clients in the table after the op
    // Per seed after the op: R running, V serves kViewer, M motion mark, L local saving;
    // '-' where not.
    std::vector<std::string> after;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

std::string stateOf(EncryptVideoClient& client) {
    std::string state;
    state += client.isRunning() ? 'R' : '-';
    state += client.hasViewer(kViewer) ? 'V' : '-';
    state += client.getMotionStatus() == 1 ? 'M' : '-';
    state += client.isLocalSave() ? 'L' : '-';
    return state;
}

class ClientTable : public ::testing::TestWithParam<TableCase> {
protected:
    FreshAccount account;
    HubContral hub{account, nullptr};
};

TEST_P(ClientTable, OperationTouchesExactlyTheCamerasClients) {
    const TableCase& c = GetParam();
    std::vector<std::shared_ptr<EncryptVideoClient>> clients;
    for (const Seed& seed : c.seeds) {
        clients.push_back(startedClient(seed.camera, seed.peer));
        if (seed.inStopList) {
            hub.addStopVideoClient(clients.back());
        } else {
            hub.addVideoClient(clients.back());
        }
    }
    const size_t stopListSize = hub.stopVideoClientCount();

    std::shared_ptr<EncryptVideoClient> removed;
    switch (c.op) {
        case Op::None: break;
        case Op::Remove: removed = hub.removeVideoClient(c.camera); break;
        case Op::StopCamera: hub.stopVideoClientByCameraId(c.camera); break;
        case Op::StopViewer: hub.stopVideoClient2(c.camera, kViewer); break;
        case Op::Motion: hub.setMotionStatusByCameraId(c.camera); break;
        case Op::StopRecording: hub.stopRecordingByCameraId(c.camera); break;
        case Op::ResetBitrate: hub.resetBitrateRatio(); break;
    }

    EXPECT_EQ(removed, c.removed < 0 ? nullptr : clients[static_cast<size_t>(c.removed)]);
    EXPECT_EQ(hub.getVideoClient(c.camera), c.found < 0 ? nullptr : clients[static_cast<size_t>(c.found)]);
    EXPECT_EQ(hub.videoClientCount(), c.tableSize);
    EXPECT_EQ(hub.stopVideoClientCount(), stopListSize);
    ASSERT_EQ(c.after.size(), clients.size());
    for (size_t i = 0; i < clients.size(); ++i) EXPECT_EQ(stateOf(*clients[i]), c.after[i]) << "client " << i;
}

// Peer client of camera 5, relay client of camera 5, relay client of camera 6.
const std::vector<Seed> kTwoOfFiveOneOfSix = {{5, false, true}, {5, false, false}, {6, false, false}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientTable,
    ::testing::Values(
        TableCase{"TwoClientsOfACamera_LookupFindsTheOneAddedFirst", kTwoOfFiveOneOfSix, Op::None, 5, -1, 0, 3,
                  {"RV-L", "R--L", "R--L"}},
        TableCase{"TwoClientsOfACamera_RemovalTakesOnlyTheFirst_NeitherStoppedNorDeleted", kTwoOfFiveOneOfSix,
                  Op::Remove, 5, 0, 1, 2, {"RV-L", "R--L", "R--L"}},
        TableCase{"ClientOnlyInTheStopList_IsNotFound", {{5, true, false}, {6, false, false}}, Op::None, 5, -1, -1,
                  1, {"R--L", "R--L"}},
        TableCase{"RemovingACameraWithoutClient_ChangesNothing", kTwoOfFiveOneOfSix, Op::Remove, 7, -1, -1, 3,
                  {"RV-L", "R--L", "R--L"}},
        TableCase{"StoppingACamera_StopsBothItsClients_TheFirstStaysFindable", kTwoOfFiveOneOfSix, Op::StopCamera, 5,
                  -1, 0, 3, {"---L", "---L", "R--L"}},
        TableCase{"StoppingACamera_LeavesItsClientInTheStopListAlone", {{5, true, false}, {5, false, false}},
                  Op::StopCamera, 5, -1, 1, 1, {"R--L", "---L"}},
        TableCase{"StoppingAViewer_DropsItFromPeerClients_StopsRelayClients", kTwoOfFiveOneOfSix, Op::StopViewer, 5,
                  -1, 0, 3, {"R--L", "---L", "R--L"}},
        TableCase{"MotionMarksEveryClientOfTheCamera", kTwoOfFiveOneOfSix, Op::Motion, 5, -1, 0, 3,
                  {"RVML", "R-ML", "R--L"}},
        TableCase{"StoppingRecording_EndsLocalSavingOfEveryClientOfTheCamera", kTwoOfFiveOneOfSix, Op::StopRecording,
                  5, -1, 0, 3, {"RV--", "R---", "R--L"}},
        TableCase{"ResetBitrateRatio_ChangesNothing", {{5, false, true}, {6, true, false}}, Op::ResetBitrate, 5, -1,
                  0, 1, {"RV-L", "R--L"}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// The hub camera's buffer made afresh, with its bitrate figures unset: a start earlier in the
// same process leaves both behind. Dropped again at the end.
struct FreshCameraBuffer {
    FreshCameraBuffer() { reset(); }
    ~FreshCameraBuffer() { reset(); }
    static void reset() {
        CameraServer::Destory();
        for (std::atomic<int>* figure : {&CameraServer::_localBitrate, &CameraServer::_remoteBitrate,
                                         &CameraServer::_localCurBitrate, &CameraServer::_remoteCurBitrate})
            *figure = 0;
    }
};

class ClientLifetime : public AccountOnDisk {
protected:
    FreshCameraBuffer buffer;  // outlives the controller
    FreshAccount account;
    std::unique_ptr<HubContral> hub = std::make_unique<HubContral>(account, nullptr);
    ThreadHold hold;  // goes before the controller, so its teardown never waits on a held thread
};

TEST_F(ClientLifetime, StoppedClientWhoseThreadStillRunsStaysUntilTheThreadEnds) {
    auto inTable = startedClient(5, false, hold.runner());
    auto inStopList = startedClient(6, false, hold.runner());
    hub->addVideoClient(inTable);
    hub->addStopVideoClient(inStopList);
    hub->stopVideoClientByCameraId(5);
    inStopList->stopAll();
    ASSERT_FALSE(inTable->isRunning());

    hub->update(0.5f);
    EXPECT_EQ(hub->getVideoClient(5), inTable);
    EXPECT_EQ(hub->stopVideoClientCount(), 1u);

    hold.release();
    inTable->waitForThreadEnd();
    inStopList->waitForThreadEnd();
    hub->update(0.5f);
    EXPECT_EQ(hub->getVideoClient(5), nullptr);
    EXPECT_EQ(hub->videoClientCount(), 0u);
    EXPECT_EQ(hub->stopVideoClientCount(), 0u);
    // A snapshot thread that still holds the client keeps it whole.
    EXPECT_EQ(inTable->getCameraId(), 5u);
    EXPECT_EQ(inTable.use_count(), 1);
}

TEST_F(ClientLifetime, TheTickLeavesRunningClientsAndNothingWhilePaused) {
    auto running = startedClient(5, true);
    auto ended = startedClient(6, false);
    hub->addVideoClient(running);
    hub->addVideoClient(ended);
    ended->stopAll();
    ended->waitForThreadEnd();

    account.setIsPaused(true);
    hub->update(0.5f);
    EXPECT_EQ(hub->videoClientCount(), 2u);
    account.setIsPaused(false);
    hub->update(0.5f);
    EXPECT_EQ(hub->getVideoClient(5), running);
    EXPECT_EQ(hub->getVideoClient(6), nullptr);
}

TEST_F(ClientLifetime, TeardownStopsEveryClientAndWorkerAndWaitsForTheirThreads) {
    auto workers = std::make_shared<PollingWorkers>();
    hub = std::make_unique<HubContral>(account, workers);
    ASSERT_TRUE(hub->init());
    auto table = startedClient(5, true);
    auto stopList = startedClient(6, false);
    hub->addVideoClient(table);
    hub->addStopVideoClient(stopList);
    auto recording = std::make_shared<RecordingClient>(kViewer, 77);
    recording->init();
    recording->start();
    hub->setRecordingClient(recording);
    auto local = std::make_shared<LocalRecordingClient>(0, 77);
    local->init();
    local->start();
    hub->setLocalRecordingClient(local);
    auto p2p = std::make_shared<LocalRecordingClient>(kViewer, 77);
    p2p->start();
    hub->setP2PRecordingClient(p2p);
    ASSERT_TRUE(workers->waitForPolls(1));

    hub.reset();
    for (const auto& client : {table, stopList}) EXPECT_TRUE(client->isThreadFinished());
    EXPECT_TRUE(recording->isThreadFinished());
    EXPECT_TRUE(local->isThreadFinished());
    EXPECT_TRUE(p2p->isThreadFinished());
    ASSERT_EQ(workers->records().size(), 2u);
    for (const auto& record : workers->records()) EXPECT_TRUE(record->joined);
}

TEST_F(ClientLifetime, TeardownWaitsForAStreamThreadThatOutlivesItsStop) {
    auto table = startedClient(5, false, hold.runner());
    hub->addVideoClient(table);
    std::atomic<bool> finishedWhenDestroyed{false};
    std::thread destroyer([&] {
        hub.reset();
        finishedWhenDestroyed = table->isThreadFinished();
    });
    // The teardown has begun once it stopped the client; only then is the thread let go.
    while (table->isRunning()) std::this_thread::yield();
    hold.release();
    destroyer.join();
    EXPECT_TRUE(finishedWhenDestroyed);
}

TEST_F(ClientLifetime, InitMakesTwoWorkersOnceAndBothPollTheController) {
    auto workers = std::make_shared<PollingWorkers>();
    hub = std::make_unique<HubContral>(account, workers);
    EXPECT_TRUE(hub->init());
    EXPECT_TRUE(hub->init());
    ASSERT_EQ(workers->records().size(), 2u);
    ASSERT_TRUE(workers->waitForPolls(3));
    for (const auto& record : workers->records()) {
        EXPECT_EQ(record->hub, hub.get());
        EXPECT_EQ(record->requestsHandedOut, 0u);  // nothing is queued yet
    }
    EXPECT_EQ(hub->getRequest().requestId, 0u);
}

TEST_F(ClientLifetime, InitOpensTheCameraBufferWithBothReaderSlots) {
    account.setServerKey("server-key-bytes");
    account.setCameraKey("camera-key-bytes");
    ASSERT_TRUE(hub->init());
    CameraServer* buffer = CameraServer::getInstance(0, 0x200000);
    EXPECT_EQ(CameraServer::_remoteBitrate.load(), 0x200000);
    EXPECT_TRUE(buffer->hasReader(CameraServer::kMotionSlot));
    EXPECT_TRUE(buffer->hasReader(CameraServer::kRemoteSlot));
    EXPECT_EQ(LocalStorage::getInstance()->getHeaderKey(), "server-key-bytes");
    EXPECT_EQ(LocalStorage::getInstance()->getVideoKey(), "camera-key-bytes");
}

// The table under every thread that uses it at once: the core thread adds, replaces, stops
// and deletes clients; a link thread hands frames over and stops viewers; the detection
// worker marks motion; snapshot threads hold what getVideoClient gave them. Run under the
// sanitizers: no race, no use after free, no deadlock; the controller goes with clients
// and workers still running.
TEST_F(ClientLifetime, TableSharedByCoreLinkDetectionAndSnapshotThreads) {
    auto workers = std::make_shared<PollingWorkers>();
    hub = std::make_unique<HubContral>(account, workers);
    ASSERT_TRUE(hub->init());
    constexpr uint32_t kCameras = 4;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> used{0};

    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s) {
        threads.emplace_back([&, s] {  // snapshot threads
            for (uint32_t i = 0; !done; ++i) {
                const uint32_t camera = (i + static_cast<uint32_t>(s)) % kCameras;
                if (std::shared_ptr<EncryptVideoClient> client = hub->getVideoClient(camera)) {
                    std::this_thread::yield();  // the core thread may delete its entry meanwhile
                    used += client->getCameraId() == camera && client->getMotionStatus() <= 1;
                }
            }
        });
    }
    threads.emplace_back([&] {  // the detection worker
        for (uint32_t i = 0; !done; ++i) hub->setMotionStatusByCameraId(i % kCameras);
    });
    threads.emplace_back([&] {  // the link thread draining frames at a disconnect
        NetworkRecData frame;
        frame.cmd = 0x53;
        frame.payload = R"({"command":3,"cameraId":1})";
        for (uint32_t i = 0; !done; ++i) {
            hub->onServerFrameEvent(frame);
            hub->stopVideoClient2(i % kCameras, kViewer);
            hub->stopRecordingByCameraId(i % kCameras);
        }
    });

    // The core thread: 200 passes, and on a busy machine more until a snapshot thread has
    // had its turn with a client.
    for (uint32_t i = 0; i < 200 || (used.load() == 0 && i < 200000); ++i) {
        const uint32_t camera = i % kCameras;
        std::shared_ptr<EncryptVideoClient> current = hub->getVideoClient(camera);
        if (!current || !current->isRunning()) {
            hub->addStopVideoClient(hub->removeVideoClient(camera));
            hub->addVideoClient(startedClient(camera, i % 2 == 0));
        }
        if (i % 3 == 0) hub->stopVideoClientByCameraId((camera + 1) % kCameras);
        hub->update(0.5f);
    }
    done = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(used.load(), 0u);

    std::vector<std::shared_ptr<EncryptVideoClient>> left;
    for (uint32_t camera = 0; camera < kCameras; ++camera) {
        if (auto client = hub->getVideoClient(camera)) left.push_back(client);
    }
    hub.reset();
    for (const auto& client : left) EXPECT_TRUE(client->isThreadFinished());
    for (const auto& record : workers->records()) EXPECT_TRUE(record->joined);
}

}  // namespace
