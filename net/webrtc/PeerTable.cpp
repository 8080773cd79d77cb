/*
 * Exposes peers to C callers as opaque handles and keeps each one alive while it is in use. A
 * create call puts the new peer in a mutex-guarded table and then starts it. The other exports
 * look the handle up, take a shared reference and call the peer with the table unlocked, so an
 * unknown or closed handle does nothing. Closing takes the entry out of the table, silences the
 * peer and passes the reference to a single worker thread, which runs the blocking teardowns one
 * after another.
 */
#include "net/webrtc/PeerTable.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "net/bridge/Exports.h"
#include "net/webrtc/Peer.h"

namespace net {

namespace {

// Going to NULL waits for webrtcbin's and the streaming threads, and ClosePeer is called
// on those very threads (the core closes a peer from inside onClose): the work goes to this
// one thread instead, and ClosePeer returns at once.
class TeardownQueue {
public:
    // Peers still queued are torn down before the join returns, because run() leaves its loop only
    // once the queue is empty.
    ~TeardownQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (worker.joinable()) worker.join();
    }

    void push(std::shared_ptr<Peer> peer) {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(peer));
        // The first push starts the worker. It stays joinable until the destructor joins it, so
        // later pushes reuse it.
        if (!worker.joinable()) worker = std::thread([this] { run(); });
        wake.notify_all();
    }

    void waitIdle() {
        std::unique_lock<std::mutex> lock(mutex);
        // An empty queue is not enough: the peer being torn down has already been popped, and busy
        // stands for it.
        idle.wait(lock, [this] { return queue.empty() && !busy; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || !queue.empty(); });
            if (queue.empty()) return;
            std::shared_ptr<Peer> peer = std::move(queue.front());
            queue.pop_front();
            busy = true;
            // Unlocked during the teardown, so that push() from a callback thread does not wait
            // for it.
            lock.unlock();
            peer->teardown();
            // Drops this reference before idle is signalled and outside the lock; if it is the
            // last one, ~Peer runs here.
            peer.reset();
            lock.lock();
            busy = false;
            idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::shared_ptr<Peer>> queue;
    bool busy = false;
    bool stop = false;
    std::thread worker;
};

TeardownQueue& teardowns() {
    static TeardownQueue queue;
    return queue;
}

// Guards the table only; it is released before any method of a Peer is called.
std::mutex peersMutex;
// Keyed by the handle, which is the Peer itself; the peer's uuid names it in logs.
std::map<void*, std::shared_ptr<Peer>>& peers() {
    static std::map<void*, std::shared_ptr<Peer>> table;
    return table;
}

void* addPeer(void* owner, bool isOffer, const char* offer, const char* iceServers) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { gst_init(nullptr, nullptr); });
    // The teardown queue is made before the table so that it outlives it at exit.
    teardowns();
    auto peer = std::make_shared<Peer>(owner, isOffer, offer ? offer : "", iceServers ? iceServers : "");
    void* handle = peer.get();
    {
        // The entry goes in before start(), so the handle can already be found when the set-up
        // thread begins raising callbacks.
        std::lock_guard<std::mutex> lock(peersMutex);
        peers().emplace(handle, peer);
    }
    peer->start();
    return handle;
}

}  // namespace

// The returned reference keeps the peer alive for the caller even if ClosePeer removes the entry
// meanwhile.
std::shared_ptr<Peer> findPeer(void* handle) {
    std::lock_guard<std::mutex> lock(peersMutex);
    auto found = peers().find(handle);
    return found == peers().end() ? nullptr : found->second;
}

std::optional<PeerFacts> findPeerFacts(void* handle) {
    std::shared_ptr<Peer> peer = findPeer(handle);
    if (!peer) return std::nullopt;
    return PeerFacts{peer->cObjRef, peer->isOffer, peer->offerText, peer->iceServersText};
}

void waitForPeerTeardowns() {
    teardowns().waitIdle();
}

}  // namespace net

extern "C" {

void* CreateOfferer(void* owner, const char* iceServers) {
    return net::addPeer(owner, true, nullptr, iceServers);
}

void* CreateAnswerer(void* owner, const char* offer, const char* iceServers) {
    return net::addPeer(owner, false, offer, iceServers);
}

void SetRemoteDescription(void* peer, const char* description) {
    if (auto found = net::findPeer(peer)) found->setRemoteDescription(description ? description : "");
}

void AddICECandidate(void* peer, const char* candidate) {
    if (auto found = net::findPeer(peer)) found->addIceCandidate(candidate ? candidate : "");
}

void SendData(void* peer, const void* data, int length) {
    if (auto found = net::findPeer(peer)) found->sendData(data, length);
}

unsigned long long DataChannelBufferedAmount(void* peer) {
    if (auto found = net::findPeer(peer)) return found->bufferedAmount();
    return 0;
}

void SendVideoSample(void* peer, const char* data, int length, int durationMs, int isKeyFrame) {
    if (auto found = net::findPeer(peer)) found->sendVideoSample(data, length, durationMs, isKeyFrame != 0);
}

// No peer has an audio track: the samples are dropped.
void SendAudioSample(void* peer, const char* data, int length, int durationMs) {
    (void)peer;
    (void)data;
    (void)length;
    (void)durationMs;
}

// Of two calls with the same handle, only the one that finds the entry goes on; the other returns.
void ClosePeer(void* peer) {
    std::shared_ptr<net::Peer> closed;
    {
        std::lock_guard<std::mutex> lock(net::peersMutex);
        auto found = net::peers().find(peer);
        if (found == net::peers().end()) return;
        closed = std::move(found->second);
        net::peers().erase(found);
    }
    // Marked before queueing, since the teardown may wait behind others and no callback may start
    // in that time.
    closed->markClosed();
    net::teardowns().push(std::move(closed));
}

}  // extern "C"
