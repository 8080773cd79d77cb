#pragma once

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/webrtc/LossResponse.h"
#include "net/webrtc/SessionText.h"

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace net {

// The network layer's side of one WebRTC connection: a GStreamer pipeline around one webrtcbin
// (max-bundle), its data channel and, for an answerer whose offer carries video, an H.264 chain
// fed by sendVideoSample. It reports through the peer callbacks (net/bridge/Callbacks.h), always
// with the owner it was made with, and never once isClosed is set.
//
// Threads: webrtcbin raises its signals on its own "webrtc:pc" thread; data-channel messages
// and RTCP arrive on streaming threads; a set-up thread per peer awaits webrtcbin's promises;
// a bus thread per peer recalculates latency and watches for SCTP errors. The public calls may
// come from any thread and never block on any of those, except teardown.
class Peer : public std::enable_shared_from_this<Peer> {
public:
    Peer(void* owner, bool isOffer, std::string offer, std::string iceServers);
    // Tears down first when teardown was never called.
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Starts the set-up thread: builds the pipeline, negotiates and raises onDescForRemote
    // once gathering completed (or after 120 s). Called once, right after construction.
    void start();

    // Applies the remote side's description JSON without waiting for webrtcbin; held
    // candidates go out once it is applied. A malformed or rejected one is logged only.
    void setRemoteDescription(const std::string& json);
    // Adds a remote candidate line (with or without "a="), or holds it until the remote
    // description is applied.
    void addIceCandidate(const std::string& line);
    // Sends one binary message on the data channel when it is open; errors are ignored.
    void sendData(const void* data, int length);
    // The channel's "buffered-amount": bytes queued and not yet sent; 0 without a channel.
    uint64_t bufferedAmount();
    // Pushes one H.264 access unit (Annex B) lasting durationMs into the video chain, when
    // there is one and, while the viewer reports sustained loss, only when it is a key frame.
    // The bytes are copied.
    // A sample lasting 0 ms (the parameter sets the stream client sends before each unit)
    // goes out as the head of the next sample, in one buffer with it.
    void sendVideoSample(const char* data, int length, int durationMs, bool isKeyFrame);

    // From here on no callback starts for this peer. Never blocks.
    void markClosed() { isClosed = true; }
    // Ends the set-up thread, closes the data channel, takes the pipeline to NULL and frees
    // it. Blocks: call it on a thread of its own, never on webrtcbin's or a streaming thread.
    // Safe to call twice.
    void teardown();

    // Takes an RTCP datagram from the viewer into the loss response (LossResponse.h). Any
    // thread; never blocks on GStreamer.
    void onRtcp(const uint8_t* data, size_t size);

    const std::string uuid;
    void* const cObjRef;
    const bool isOffer;
    const std::string offerText;  // empty for an offerer
    const std::string iceServersText;
    const bool withVideo;  // an answerer whose offer contains "m=video"

    std::atomic<bool> isReady{false};
    std::atomic<bool> isClosed{false};
    // Mirrors the loss response's mode: set while the viewer reports sustained loss.
    std::atomic<bool> keyFrameOnly{false};
    // For diagnostics and tests: NACK packets and key-frame requests (PLI, FIR) received.
    std::atomic<int> nacksReceived{0};
    std::atomic<int> keyFramesAsked{0};

    // Whether the video chain exists (an H.264 format was found in the offer's video section).
    bool hasVideoTrack();
    // A reference to the peer's pipeline, for diagnostics and tests (probes); null before
    // set-up built it and after teardown. The caller unrefs it.
    GstElement* pipelineRef();

private:
    friend struct PeerSignals;

    void setup();
    bool buildPipeline(const IceServerSettings& ice);
    bool buildVideoChain(const H264Choice& choice);
    bool makeLocalDescription(const char* kind);
    bool negotiateAsOfferer();
    bool negotiateAsAnswerer();
    void hookRtcp();
    void raiseLocalDescription();
    void busLoop(GstBus* bus);
    // Feeds the loss response and logs each change of mode; a tick is an empty feedback.
    void respond(const RtcpFeedback& feedback);

    // Takes the held lists out once the remote description is applied and hands them on.
    void remoteApplied();
    void emitAddCandidate(const std::string& candidate);
    void localCandidate(const std::string& candidate);
    void adoptChannel(GstWebRTCDataChannel* channel);
    void channelOpened();
    // The close notice: clears isReady and raises onClose unless the peer is closed already.
    void closeNotice();
    void gatheringState(GObject* webrtc);
    void connectionState(GObject* webrtc);
    void iceConnectionState(GObject* webrtc);
    bool closing();
    // A reference to webrtcbin, or null once torn down; the caller unrefs it.
    GstElement* connRef();

    std::mutex candidatesMux;
    bool hasRemote = false;  // guarded by candidatesMux
    std::vector<std::string> pendingCandidatesForLocal;
    std::vector<std::string> pendingCandidatesForRemote;

    // Guards the GStreamer objects, which teardown takes away.
    std::mutex mediaMutex;
    GstElement* pipeline = nullptr;
    GstElement* conn = nullptr;  // webrtcbin, owned by pipeline
    GstWebRTCDataChannel* dataChannel = nullptr;
    std::vector<GstWebRTCDataChannel*> channels;  // every channel whose signals we hold
    GstElement* videoSource = nullptr;  // appsrc, owned by pipeline
    GObject* rtpSession = nullptr;
    std::atomic<bool> dataChannelOpen{false};

    std::mutex videoMutex;
    std::string heldHead;  // a 0 ms sample waiting for the unit it goes with
    bool timingStarted = false;
    GstClockTime nextPts = 0;
    GstClockTime lastPts = 0;

    std::mutex lossMutex;
    LossState lossState;  // guarded by lossMutex
    const LossResponseSettings lossSettings;
    std::atomic<bool> keyFrameWanted{false};  // a PLI or FIR came, no key frame since

    std::shared_mutex signalGate;  // see PeerSignals::Gate

    std::mutex setupMutex;
    std::condition_variable setupWake;
    bool stopping = false;
    bool gatheringComplete = false;
    std::thread setupThread;
    std::thread busThread;
    bool tornDown = false;  // guarded by setupMutex
};

}  // namespace net
