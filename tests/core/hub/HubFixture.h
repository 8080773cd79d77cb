#pragma once

// Detection workers of the test's own for hub controllers, and stream clients held open
// for as long as a test wants.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/account/AccountData.h"
#include "core/hub/HubContral.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/StreamThread.h"

namespace hubtest {

constexpr uint32_t kViewer = 0x5000042u;

// What one worker did: how often it polled, what it was handed, whether its thread was
// joined. Outlives the worker.
struct WorkerRecord {
    HubContral* hub = nullptr;
    std::atomic<uint64_t> polls{0};
    std::atomic<uint64_t> requestsHandedOut{0};
    std::atomic<bool> joined{false};
};

// A worker that polls its controller every 1 ms, as the application's does.
class PollingWorker final : public DetectionWorker {
public:
    PollingWorker(HubContral& hub, std::shared_ptr<WorkerRecord> record) : m_record(std::move(record)) {
        m_record->hub = &hub;
        m_thread.start([this, &hub] {
            do {
                if (hub.getRequest().requestId != 0) ++m_record->requestsHandedOut;
                ++m_record->polls;
            } while (m_thread.waitWhileRunning(std::chrono::milliseconds(1)));
        });
    }
    ~PollingWorker() override {
        m_thread.stop();
        m_thread.join();
        m_record->joined = true;
    }

private:
    std::shared_ptr<WorkerRecord> m_record;
    StreamThread m_thread;
};

// Makes PollingWorkers and keeps their records; `onMake` runs first for each (on the
// thread that runs init).
class PollingWorkers final : public DetectionWorkerFactory {
public:
    std::function<void(HubContral&)> onMake;

    std::unique_ptr<DetectionWorker> makeWorker(HubContral& hub) override {
        if (onMake) onMake(hub);
        auto record = std::make_shared<WorkerRecord>();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_records.push_back(record);
        }
        return std::make_unique<PollingWorker>(hub, record);
    }
    std::vector<std::shared_ptr<WorkerRecord>> records() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_records;
    }
    // Waits until every worker made so far has polled at least `polls` times.
    bool waitForPolls(uint64_t polls) {
        for (int i = 0; i < 20000; ++i) {
            bool all = true;
            for (const auto& record : records()) all = all && record->polls >= polls;
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<std::shared_ptr<WorkerRecord>> m_records;
};

// Keeps the stream threads of the clients it is given running past their stop until
// released (as a stream still closing would); released at the latest when it goes.
class ThreadHold {
public:
    ~ThreadHold() { release(); }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_state->lock);
            m_state->released = true;
        }
        m_state->wake.notify_all();
    }
    EncryptVideoClient::StreamRunner runner() const {
        return [state = m_state] {
            std::unique_lock<std::mutex> lock(state->lock);
            state->wake.wait(lock, [&] { return state->released; });
        };
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        bool released = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Stream threads that run until their client stops or the test ends them on demand (as a
// broken stream would, with the run flag still set). Threads still running when it goes
// are ended first.
class EndableStreams {
public:
    ~EndableStreams() { endAll(); }
    // A runner for `client` (which owns it; its destructor joins the thread).
    EncryptVideoClient::StreamRunner runner(EncryptVideoClient* client) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ended.emplace_back(client->getCameraId(), ended);
        }
        return [client, ended, all = m_all] {
            while (client->isRunning() && !*ended && !*all) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    // Ends the threads of the camera's clients made so far.
    void end(uint32_t cameraId) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& [camera, ended] : m_ended) {
            if (camera == cameraId) *ended = true;
        }
    }
    void endAll() { *m_all = true; }

private:
    std::mutex m_lock;
    std::vector<std::pair<uint32_t, std::shared_ptr<std::atomic<bool>>>> m_ended;
    std::shared_ptr<std::atomic<bool>> m_all = std::make_shared<std::atomic<bool>>(false);
};

// A camera object of the account's camera list, on hub 6 (the hub the tests sign in as),
// with these "parameters".
inline MYJson::Value listedCamera(uint32_t id, const std::string& parameters) {
    MYJson::Value object(MYJson::objectValue);
    object["id"] = id;
    object["hub_id"] = 6;
    object["type"] = 2;
    object["username"] = "admin";
    object["password"] = "secret";
    object["ip_address"] = "10.0.0.9";
    object["rtsp_port"] = 554;
    object["parameters"] = parameters;
    return object;
}

// Makes these objects the account's camera list.
inline void setCameraList(AccountData& account, const std::vector<MYJson::Value>& objects) {
    MYJson::Value list(MYJson::arrayValue);
    for (const MYJson::Value& object : objects) list.append(object);
    account.setCameraList(list);
}

// A started stream client of the camera. A peer client serves kViewer; a relay client has
// its relay output on. Both save locally.
inline std::shared_ptr<EncryptVideoClient> startedClient(uint32_t cameraId, bool peer,
                                                         EncryptVideoClient::StreamRunner runner = nullptr) {
    auto client = std::make_shared<EncryptVideoClient>("rtsp://127.0.0.1:8554/camera", kViewer, cameraId, false, false);
    client->init();
    client->m_bPeerMode = peer;
    EncryptVideoClient* raw = client.get();
    client->setStreamRunner(runner ? std::move(runner) : [raw] { raw->holdUntilStopped(); });
    client->start();
    if (peer) {
        client->peerStart(kViewer);
    } else {
        client->setService(true);
    }
    client->startRecording(1);
    return client;
}

}  // namespace hubtest
