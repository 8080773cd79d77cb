/*
 * Gives tests of the peer sessions a manager whose surroundings are replaced by recordings. SetUp
 * points the peer exports at lambdas that append to a PeerRecord, and ports() supplies neighbours
 * that append signals and made peers to the same record. A test feeds the manager a text built by
 * message(), waits in madeSession() for the peer, drives the peer's callbacks by hand and reads
 * back what was recorded. Two locks are in play: the record's mutex guards its containers, while
 * session fields are read under the manager's own lock.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/peers/PeerConn.h"
#include "app/peers/PeerManager.h"
#include "app/peers/SignalMessage.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "net/bridge/Callbacks.h"
#include "net/bridge/ExportPointers.h"
#include "net/bridge/P2Peer.h"
#include "tests/net/bridge/FakeNetworkLayer.h"

// What the sessions ask of the network layer's peers and of their neighbours, recorded
// from any thread. The peer exports point here while a PeerTest runs; peers are made with
// handles of their own (1, 2, ...) without the real network layer.
struct PeerRecord {
    struct Call {
        std::string name;  // SetRemoteDescription, AddICECandidate, SendData, SendVideoSample, ClosePeer
        uintptr_t handle = 0;
        std::string text;
        std::vector<int> numbers;
    };
    struct Made {
        uintptr_t handle = 0;
        bool offering = false;
        std::string offer;
        std::string iceServers;
        P2Peer* peer = nullptr;
    };
    struct Signal {
        std::string text;
        uint32_t dest = 0;        // cloud frames
        unsigned long long socket = 0;  // page sends (0: a cloud frame)
        MYJson::Value json() const { return jsonFromString(text); }
        std::string action() const { return JsonRead::readString(json(), "action"); }
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    std::vector<Made> made;
    std::vector<Signal> signals;  // cloud frames and page sends, in order
    std::vector<std::string> received;  // bytes handed to the frame reader
    // A handle with no entry here counts as 0 bytes buffered, so a test fills in just the peers it
    // wants to look congested.
    std::map<uintptr_t, unsigned long long> buffered;  // what each handle's data channel holds
    // Starts at 1 because handleOf() uses 0 to say that no made peer matched.
    std::atomic<uintptr_t> nextHandle{1};
    // The first uuid handed out is "L1", a value the tests compare against literally, so an extra
    // uuid drawn earlier would shift their expectations.
    std::atomic<int> nextUuid{1};

    // The export lambdas capture nothing, so they reach the running test's record through this one
    // static pointer. It is returned by reference so that SetUp and TearDown can assign to it.
    static PeerRecord*& current() {
        static PeerRecord* record = nullptr;
        return record;
    }
    // Needs current() to be set, as the pointer is used unchecked. The notification comes after
    // the inner block has released the mutex, so a woken waiter does not run straight into a held
    // lock.
    static void add(Call call) {
        PeerRecord* record = current();
        {
            std::lock_guard<std::mutex> lock(record->mutex);
            record->calls.push_back(std::move(call));
        }
        record->changed.notify_all();
    }
    // Runs `get` with the mutex held and returns its result by value. The mutex is not recursive,
    // so `get` must use the fields directly and not call helpers such as allSignals(). T has to be
    // written at the call, since it cannot be deduced from a lambda.
    template <class T>
    T read(const std::function<T()>& get) {
        std::lock_guard<std::mutex> lock(mutex);
        return get();
    }
    // Waits (bounded) until `done` holds under the record's lock.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before the first wait and after each wake-up, so an event that
        // came earlier is not missed. On a timeout the result is whatever `done` yields at that
        // moment.
        return changed.wait_for(lock, limit, done);
    }
    std::vector<Call> callsNamed(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Call> out;
        for (const Call& call : calls)
            if (call.name == name) out.push_back(call);
        return out;
    }
    std::vector<Signal> allSignals() {
        std::lock_guard<std::mutex> lock(mutex);
        return signals;
    }
    size_t madeCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return made.size();
    }
};

inline constexpr uint32_t kHubAddrId = 77;

// A manager of the test's own over a recording network layer and recording neighbours.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = std::make_unique<FakeNetworkLayer>();
        // Set before the manager exists, because its threads may call the exports as soon as it
        // does.
        PeerRecord::current() = &record;
        t_SetRemoteDescription = [](void* peer, const char* text) {
            PeerRecord::add({"SetRemoteDescription", reinterpret_cast<uintptr_t>(peer), text, {}});
        };
        t_AddICECandidate = [](void* peer, const char* text) {
            PeerRecord::add({"AddICECandidate", reinterpret_cast<uintptr_t>(peer), text, {}});
        };
        t_SendData = [](void* peer, const void* data, int length) {
            // Built from pointer and length, so zero bytes inside a binary frame are kept.
            PeerRecord::add({"SendData", reinterpret_cast<uintptr_t>(peer),
                             std::string(static_cast<const char*>(data), static_cast<size_t>(length)), {length}});
        };
        t_SendVideoSample = [](void* peer, const char* data, int length, int durationMs, int isKey) {
            PeerRecord::add({"SendVideoSample", reinterpret_cast<uintptr_t>(peer),
                             std::string(data, static_cast<size_t>(length)), {length, durationMs, isKey}});
        };
        t_SendAudioSample = [](void* peer, const char* data, int length, int durationMs) {
            PeerRecord::add({"SendAudioSample", reinterpret_cast<uintptr_t>(peer),
                             std::string(data, static_cast<size_t>(length)), {length, durationMs}});
        };
        t_ClosePeer = [](void* peer) { PeerRecord::add({"ClosePeer", reinterpret_cast<uintptr_t>(peer), "", {}}); };
        t_DataChannelBufferedAmount = [](void* peer) -> unsigned long long {
            PeerRecord* record = PeerRecord::current();
            std::lock_guard<std::mutex> lock(record->mutex);
            const auto found = record->buffered.find(reinterpret_cast<uintptr_t>(peer));
            return found == record->buffered.end() ? 0 : found->second;
        };
        manager = std::make_unique<PeerManager>(ports());
    }
    void TearDown() override {
        // The manager goes first, while the exports and the record pointer are still in place for
        // any peer it closes on its way out.
        manager.reset();
        t_DataChannelBufferedAmount = nullptr;
        PeerRecord::current() = nullptr;
        fake.reset();
    }

    // Makes a fresh set on each call, so a test can change a limit and build another manager over
    // the same record. The lambdas hold `this`, so no manager may outlive the fixture.
    PeerManager::Ports ports() {
        PeerManager::Ports p;
        p.addrId = [] { return kHubAddrId; };
        p.iceServers = [] { return std::string("[{\"urls\":\"stun:cloud\"}]"); };
        p.cameraKey = [] { return std::string("0123456789abcdef"); };
        p.serverRsaKey = [] { return std::string(); };
        p.newUuid = [this] { return "L" + std::to_string(record.nextUuid++); };
        p.sendSignalFrame = [this](const std::string& text, uint32_t dest) {
            {
                std::lock_guard<std::mutex> lock(record.mutex);
                record.signals.push_back({text, dest, 0});
            }
            record.changed.notify_all();
            return true;
        };
        p.sendToPage = [this](unsigned long long socket, const std::string& text) {
            {
                std::lock_guard<std::mutex> lock(record.mutex);
                record.signals.push_back({text, 0, socket});
            }
            record.changed.notify_all();
        };
        p.makePeer = [this](P2PeerDelegate* delegate, bool offering, const std::string& offer,
                            const std::string& ice) {
            // The handle is drawn before the lock is taken, so with two set-up threads the order
            // in `made` need not follow the handle numbers.
            const uintptr_t handle = record.nextHandle++;
            auto peer = P2PeerTestAccess::withHandle(delegate, reinterpret_cast<void*>(handle));
            {
                std::lock_guard<std::mutex> lock(record.mutex);
                // Recorded before the peer is returned, so by the time a session holds its peer,
                // handleOf() can find it. The raw pointer is kept for comparison and owns nothing.
                record.made.push_back({handle, offering, offer, ice, peer.get()});
            }
            record.changed.notify_all();
            return peer;
        };
        p.onSessionData = [this](const std::shared_ptr<PeerConn>&, const std::string& bytes) {
            std::lock_guard<std::mutex> lock(record.mutex);
            record.received.push_back(bytes);
        };
        return p;
    }

public:
    // One signalling message as the viewer or the page writes it.
    static std::string message(const std::string& action, const std::string& src, const std::string& dest,
                               uint32_t addrId, const std::function<void(MYJson::Value&)>& more = nullptr) {
        MYJson::Value m(MYJson::objectValue);
        m["command"] = 13;
        m["action"] = action;
        m["src"] = src;
        m["dest"] = dest;
        // This is the address the text claims. The frame's real sender is passed to the manager
        // separately, and tests set the two apart on purpose.
        m["addr_id"] = addrId;
        // Runs last, so it can overwrite the standard members as well as add new ones.
        if (more) more(m);
        return jsonToString(m);
    }
    static std::function<void(MYJson::Value&)> withDesc(const std::string& desc) {
        return [desc](MYJson::Value& m) { m["desc"] = desc; };
    }

protected:

    // The session under `key` once its set-up thread made its peer; null when none came.
    std::shared_ptr<PeerConn> madeSession(const std::string& key) {
        // Looks the key up once: an unregistered session gives null at once, without the
        // ten-second wait. The loop below covers just the gap between registration and the peer
        // being made.
        std::shared_ptr<PeerConn> session = manager->session(key);
        if (!session) return nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!peerOf(*session)) {
            if (std::chrono::steady_clock::now() > deadline) return nullptr;
            std::this_thread::yield();
        }
        return session;
    }
    // The lock covers the read of the pointer, not its later use, so the caller must keep the
    // session and its peer alive.
    P2Peer* peerOf(PeerConn& session) {
        PeerManager::Lock lock(*manager);
        return session.p2peer.get();
    }
    uintptr_t handleOf(PeerConn& session) {
        // peerOf() has released the manager's lock before the record's mutex is taken, so the two
        // are not nested here and set no lock order.
        P2Peer* peer = peerOf(session);
        std::lock_guard<std::mutex> lock(record.mutex);
        for (const auto& m : record.made)
            if (m.peer == peer) return m.handle;
        return 0;
    }
    template <class T>
    T locked(const std::function<T()>& get) {
        PeerManager::Lock lock(*manager);
        return get();
    }

    // Declared before the manager and therefore destroyed after it, as the manager's ports refer
    // to it.
    PeerRecord record;
    std::unique_ptr<FakeNetworkLayer> fake;
    std::unique_ptr<PeerManager> manager;
};
