#include "net/webrtc/Peer.h"

#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/foundation/Log.h"
#include "net/bridge/Callbacks.h"
#include "net/bridge/Golog.h"
#include "net/discovery/Uuid.h"
#include "net/webrtc/Rtcp.h"
#include "net/webrtc/SanitizerDefaults.h"

namespace net {

namespace {

constexpr auto kGatheringLimit = std::chrono::seconds(120);
// Frames queued before the viewer drains them; past this the newest are dropped.
constexpr guint64 kMaxQueuedVideoBytes = 8 * 1024 * 1024;
// A run of 0 ms samples with no unit after them is not kept past this.
constexpr size_t kMaxHeldHeadBytes = 64 * 1024;
// How far a sample's time may run ahead of the pipeline's: samples that come in a burst (a
// stream client's first packets after probing, a stalled reader catching up) would otherwise
// be paced out at the camera's rate and keep the track that far behind for good.
constexpr GstClockTime kMaxSampleLead = 250 * GST_MSECOND;
// What this end says it receives in one data-channel message: stored key frames travel
// whole, and without the attribute (webrtcbin writes none) a sender keeps to 64 KiB.
constexpr const char* kMaxMessageSize = "1048576";
// How long teardown lets the channel's closing reach the viewer before the pipeline stops.
constexpr auto kChannelCloseLimit = std::chrono::seconds(1);

// States the data-channel message limit in the local description; the remote side obeys it.
void advertiseMaxMessageSize(GstWebRTCSessionDescription* description) {
    for (guint m = 0; m < gst_sdp_message_medias_len(description->sdp); ++m) {
        auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(description->sdp, m));
        if (g_strcmp0(gst_sdp_media_get_media(media), "application") != 0) continue;
        bool replaced = false;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            if (g_strcmp0(gst_sdp_media_get_attribute(media, a)->key, "max-message-size") != 0) continue;
            GstSDPAttribute raised;
            gst_sdp_attribute_set(&raised, "max-message-size", kMaxMessageSize);
            gst_sdp_media_replace_attribute(media, a, &raised);
            replaced = true;
        }
        if (!replaced) gst_sdp_media_add_attribute(media, "max-message-size", kMaxMessageSize);
    }
}

struct CapsDeleter {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsDeleter>;

struct PromiseDeleter {
    void operator()(GstPromise* promise) const { gst_promise_unref(promise); }
};
using PromisePtr = std::unique_ptr<GstPromise, PromiseDeleter>;

CapsPtr capsFrom(const std::string& text) {
    return CapsPtr(gst_caps_from_string(text.c_str()));
}

// The error a promise was answered with, or "" when it was answered without one. Waits:
// only for the set-up thread.
std::string awaitPromise(GstPromise* promise) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return "promise not answered";
    return std::string();
}

std::string replyError(GstPromise* promise) {
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply || !gst_structure_has_field(reply, "error")) return std::string();
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error ? error->message : "error";
    if (error) g_error_free(error);
    return text;
}

GstWebRTCSessionDescription* newDescription(const SessionDescription& description) {
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp) != GST_SDP_OK) return nullptr;
    GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
    if (description.type == "pranswer") type = GST_WEBRTC_SDP_TYPE_PRANSWER;
    if (description.type == "answer") type = GST_WEBRTC_SDP_TYPE_ANSWER;
    if (description.type == "rollback") type = GST_WEBRTC_SDP_TYPE_ROLLBACK;
    return gst_webrtc_session_description_new(type, sdp);
}

std::string hexOf(const uint8_t* data, size_t size) {
    std::string hex;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        hex += two;
    }
    return hex;
}

}  // namespace

// The C signal handlers; each gets the Peer, which outlives every connection (teardown
// disconnects them before the Peer can go).
struct PeerSignals {
    // Held by every handler while it uses the peer; teardown takes it whole once the
    // pipeline is at NULL, so the peer's end is ordered after every handler in a way the
    // thread sanitizer sees (GLib's own locking is invisible to it).
    struct Gate {
        explicit Gate(Peer* peer) : lock(peer->signalGate) {}
        std::shared_lock<std::shared_mutex> lock;
    };

    static void onIceCandidate(GstElement*, guint, gchar* candidate, Peer* peer) {
        Gate gate(peer);
        if (candidate && *candidate) peer->localCandidate(candidate);
    }
    static void onGatheringState(GObject* webrtc, GParamSpec*, Peer* peer) {
        Gate gate(peer);
        peer->gatheringState(webrtc);
    }
    static void onConnectionState(GObject* webrtc, GParamSpec*, Peer* peer) {
        Gate gate(peer);
        peer->connectionState(webrtc);
    }
    static void onIceConnectionState(GObject* webrtc, GParamSpec*, Peer* peer) {
        Gate gate(peer);
        peer->iceConnectionState(webrtc);
    }
    static void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, Peer* peer) {
        Gate gate(peer);
        peer->adoptChannel(channel);
    }
    static void onOpen(GstWebRTCDataChannel*, Peer* peer) {
        Gate gate(peer);
        peer->channelOpened();
    }
    static void onClose(GstWebRTCDataChannel*, Peer* peer) {
        Gate gate(peer);
        peer->closeNotice();
    }
    static void onError(GstWebRTCDataChannel*, GError* error, Peer*) {
        Golog("data channel error:", error ? error->message : "");
    }
    static void onMessageData(GstWebRTCDataChannel*, GBytes* bytes, Peer* peer) {
        Gate gate(peer);
        gsize size = 0;
        const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
        if (size == 0 || peer->isClosed) return;
        ::onData(peer->cObjRef, data, static_cast<int>(size));
    }
    static void onMessageString(GstWebRTCDataChannel*, gchar* text, Peer* peer) {
        Gate gate(peer);
        size_t size = text ? std::strlen(text) : 0;
        if (size == 0 || peer->isClosed) return;
        ::onData(peer->cObjRef, text, static_cast<int>(size));
    }
    static void onReceivingRtcp(GObject*, GstBuffer* buffer, Peer* peer) {
        Gate gate(peer);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        peer->onRtcp(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    // Runs on webrtcbin's thread when the remote description set by the core was applied.
    static void onRemoteSet(GstPromise* promise, gpointer data) {
        std::shared_ptr<Peer> peer;
        {
            std::lock_guard<std::mutex> lock(ticketMutex());
            peer = static_cast<std::weak_ptr<Peer>*>(data)->lock();
        }
        std::string error = replyError(promise);
        if (!peer || check(error)) return;
        Gate gate(peer.get());
        peer->remoteApplied();
    }
    static void releasePeer(gpointer data) {
        std::lock_guard<std::mutex> lock(ticketMutex());
        delete static_cast<std::weak_ptr<Peer>*>(data);
    }
    // Orders the ticket's making before its use on webrtcbin's thread in a way the thread
    // sanitizer sees: GLib's own locking is invisible to it.
    static std::mutex& ticketMutex() {
        static std::mutex mutex;
        return mutex;
    }
};

Peer::Peer(void* owner, bool offerer, std::string offer, std::string iceServers)
    : uuid(newUuidV4()),
      cObjRef(owner),
      isOffer(offerer),
      offerText(std::move(offer)),
      iceServersText(std::move(iceServers)),
      withVideo(!offerer && offerText.find("m=video") != std::string::npos),
      lossSettings(lossResponseSettings()) {}

Peer::~Peer() {
    teardown();
}

void Peer::start() {
    keepSanitizerDefaults();
    setupThread = std::thread([this] { setup(); });
}

bool Peer::closing() {
    std::lock_guard<std::mutex> lock(setupMutex);
    return stopping || isClosed;
}

GstElement* Peer::connRef() {
    std::lock_guard<std::mutex> lock(mediaMutex);
    return conn ? GST_ELEMENT(gst_object_ref(conn)) : nullptr;
}

GstElement* Peer::pipelineRef() {
    std::lock_guard<std::mutex> lock(mediaMutex);
    return pipeline ? GST_ELEMENT(gst_object_ref(pipeline)) : nullptr;
}

bool Peer::hasVideoTrack() {
    std::lock_guard<std::mutex> lock(mediaMutex);
    return videoSource != nullptr;
}

void Peer::setup() {
    IceServerSettings ice = iceServerSettings(iceServersText);
    if (!buildPipeline(ice)) return;
    if (closing()) return;
    bool negotiated = isOffer ? negotiateAsOfferer() : negotiateAsAnswerer();
    if (!negotiated) return;
    {
        std::unique_lock<std::mutex> lock(setupMutex);
        setupWake.wait_for(lock, kGatheringLimit, [this] { return gatheringComplete || stopping; });
    }
    raiseLocalDescription();
}

bool Peer::buildPipeline(const IceServerSettings& ice) {
    GstElement* made = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!made || !webrtc) {
        if (made) gst_object_unref(made);
        if (webrtc) gst_object_unref(webrtc);
        check(std::string_view("webrtcbin is not installed"));
        return false;
    }
    gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
    if (!ice.stunServer.empty()) g_object_set(webrtc, "stun-server", ice.stunServer.c_str(), nullptr);
    for (const std::string& turn : ice.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", turn.c_str(), &added);
        if (!added) Golog("turn server refused:", turn);
    }
    // Without consent checks a viewer that vanished is never noticed.
    GObject* iceAgent = nullptr;
    g_object_get(webrtc, "ice-agent", &iceAgent, nullptr);
    if (iceAgent) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(iceAgent), "agent")) {
            GObject* niceAgent = nullptr;
            g_object_get(iceAgent, "agent", &niceAgent, nullptr);
            if (niceAgent) {
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(niceAgent), "keepalive-conncheck"))
                    g_object_set(niceAgent, "keepalive-conncheck", TRUE, nullptr);
                g_object_unref(niceAgent);
            }
        }
        g_object_unref(iceAgent);
    }
    gst_bin_add(GST_BIN(made), webrtc);

    g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(PeerSignals::onIceCandidate), this);
    g_signal_connect(webrtc, "notify::ice-gathering-state", G_CALLBACK(PeerSignals::onGatheringState), this);
    if (isOffer) {
        g_signal_connect(webrtc, "notify::ice-connection-state", G_CALLBACK(PeerSignals::onIceConnectionState), this);
    } else {
        g_signal_connect(webrtc, "notify::connection-state", G_CALLBACK(PeerSignals::onConnectionState), this);
        g_signal_connect(webrtc, "notify::ice-connection-state", G_CALLBACK(PeerSignals::onIceConnectionState), this);
        g_signal_connect(webrtc, "on-data-channel", G_CALLBACK(PeerSignals::onDataChannel), this);
    }
    {
        std::lock_guard<std::mutex> lock(mediaMutex);
        pipeline = made;
        conn = webrtc;
    }
    if (withVideo) {
        // The offer text is JSON: its SDP is read once decoded.
        auto offer = parseDescriptionJson(offerText);
        auto choice = offer ? chooseH264(offer->sdp) : std::nullopt;
        if (choice && !buildVideoChain(*choice)) return false;
        if (!choice) Golog("offer has no H.264 format with packetization-mode 1");
    }
    GstBus* bus = gst_element_get_bus(made);
    busThread = std::thread([this, bus] { busLoop(bus); });
    if (gst_element_set_state(made, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        check(std::string_view("pipeline does not start"));
        return false;
    }
    return true;
}

bool Peer::buildVideoChain(const H264Choice& choice) {
    // The samples are whole Annex B units already (the stream client parses the camera's
    // stream once for all its viewers): the payloader takes them as they come.
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* pay = gst_element_factory_make("rtph264pay", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* setter = gst_element_factory_make("capssetter", nullptr);
    GstElement* made[] = {source, pay, filter, setter};
    for (GstElement* element : made) {
        if (element) continue;
        for (GstElement* other : made)
            if (other) gst_object_unref(other);
        check(std::string_view("an H.264 element is not installed"));
        return false;
    }
    CapsPtr sourceCaps = capsFrom("video/x-h264,stream-format=byte-stream,alignment=au");
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "caps",
                 sourceCaps.get(), "max-bytes", kMaxQueuedVideoBytes, nullptr);
    gst_app_src_set_leaky_type(GST_APP_SRC(source), GST_APP_LEAKY_TYPE_UPSTREAM);
    // The SSRC is chosen here so that the answer can pair it with its resend (RTX) SSRC:
    // without it webrtcbin 1.22 writes a group with SSRC 0 and the viewer drops every resend.
    const guint ssrc = g_random_int();
    g_object_set(pay, "pt", static_cast<guint>(choice.payloadType), "config-interval", -1, "ssrc", ssrc, nullptr);
    gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
    std::string rtpCaps = "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" +
                          std::to_string(choice.payloadType) + ",packetization-mode=(string)1";
    // The profile goes on after the capsfilter: in its caps it fails negotiation.
    std::string profile =
        choice.profileLevelId.empty() ? std::string() : ",profile-level-id=(string)" + choice.profileLevelId;
    CapsPtr filterCaps = capsFrom(rtpCaps);
    CapsPtr setterCaps = capsFrom("application/x-rtp" + profile);
    CapsPtr preferences = capsFrom(rtpCaps + profile + ",ssrc=(uint)" + std::to_string(ssrc));
    g_object_set(filter, "caps", filterCaps.get(), nullptr);
    g_object_set(setter, "caps", setterCaps.get(), nullptr);

    GstElement* webrtc = conn;
    gst_bin_add_many(GST_BIN(pipeline), source, pay, filter, setter, nullptr);
    if (!gst_element_link_many(source, pay, filter, setter, nullptr)) {
        check(std::string_view("video chain does not link"));
        return false;
    }
    GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
    GstPad* out = gst_element_get_static_pad(setter, "src");
    bool linked = sink && out && gst_pad_link(out, sink) == GST_PAD_LINK_OK;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    if (linked) g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (out) gst_object_unref(out);
    if (sink) gst_object_unref(sink);
    if (!transceiver) {
        check(std::string_view("video track not added"));
        return false;
    }
    // do-nack: lost packets are resent from a short history, over RTX where the offer has it.
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                 preferences.get(), "do-nack", TRUE, nullptr);
    gst_object_unref(transceiver);
    std::lock_guard<std::mutex> lock(mediaMutex);
    videoSource = source;
    return true;
}

// Emits one of webrtcbin's promise actions (create-offer, set-*-description, ...) and waits
// for its answer: the error text, or "" with the reply left in `promise`. Only for the set-up
// thread, which alone may wait.
static std::string runAction(GstElement* webrtc, const char* action, gpointer argument, PromisePtr& promise) {
    promise.reset(gst_promise_new());
    g_signal_emit_by_name(webrtc, action, argument, promise.get());
    std::string error = awaitPromise(promise.get());
    return error.empty() ? replyError(promise.get()) : error;
}

// Creates the local offer or answer ("offer" or "answer"), states the message limit in it and
// sets it as local description.
bool Peer::makeLocalDescription(const char* kind) {
    PromisePtr promise;
    std::string action = std::string("create-") + kind;
    if (check(runAction(conn, action.c_str(), nullptr, promise))) return false;
    GstWebRTCSessionDescription* local = nullptr;
    gst_structure_get(gst_promise_get_reply(promise.get()), kind, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &local,
                      nullptr);
    if (!local) return !check(std::string_view("no local description made"));
    advertiseMaxMessageSize(local);
    std::string error = runAction(conn, "set-local-description", local, promise);
    gst_webrtc_session_description_free(local);
    return !check(error);
}

bool Peer::negotiateAsOfferer() {
    GstWebRTCDataChannel* channel = nullptr;
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    g_signal_emit_by_name(conn, "create-data-channel", "data", options, &channel);
    gst_structure_free(options);
    if (!channel) {
        check(std::string_view("data channel not created"));
        return false;
    }
    adoptChannel(channel);
    g_object_unref(channel);
    return makeLocalDescription("offer");
}

bool Peer::negotiateAsAnswerer() {
    auto offer = parseDescriptionJson(offerText);
    if (!offer) return !check(std::string_view("offer is not a session description"));
    GstWebRTCSessionDescription* remote = newDescription(*offer);
    if (!remote) return !check(std::string_view("offer SDP does not parse"));
    PromisePtr promise;
    std::string error = runAction(conn, "set-remote-description", remote, promise);
    gst_webrtc_session_description_free(remote);
    if (check(error)) return false;
    remoteApplied();
    if (closing() || !makeLocalDescription("answer")) return false;
    if (withVideo) hookRtcp();
    return true;
}

// rtpbin makes its session when the local description is set.
void Peer::hookRtcp() {
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(conn), "rtpbin");
    if (!rtpbin) return;
    GObject* session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
    gst_object_unref(rtpbin);
    if (!session) return;
    g_signal_connect(session, "on-receiving-rtcp", G_CALLBACK(PeerSignals::onReceivingRtcp), this);
    std::lock_guard<std::mutex> lock(mediaMutex);
    rtpSession = session;
}

void Peer::raiseLocalDescription() {
    if (closing()) return;
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(conn, "local-description", &local, nullptr);
    if (!local) return;
    gchar* sdp = gst_sdp_message_as_text(local->sdp);
    std::string json = descriptionJson({gst_webrtc_sdp_type_to_string(local->type), sdp ? sdp : ""});
    g_free(sdp);
    gst_webrtc_session_description_free(local);
    if (isClosed) return;
    ::onDescForRemote(cObjRef, json.c_str());
}

void Peer::busLoop(GstBus* bus) {
    for (;;) {
        GstMessage* message = gst_bus_timed_pop(bus, GST_CLOCK_TIME_NONE);
        if (!message) continue;
        GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_APPLICATION) {
            gst_message_unref(message);
            break;
        }
        if (type == GST_MESSAGE_LATENCY) {
            GstElement* held = nullptr;
            {
                std::lock_guard<std::mutex> lock(mediaMutex);
                if (pipeline) held = GST_ELEMENT(gst_object_ref(pipeline));
            }
            if (held) {
                gst_bin_recalculate_latency(GST_BIN(held));
                gst_object_unref(held);
            }
        } else if (type == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            Golog("pipeline error:", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error ? error->message : "");
            if (error) g_error_free(error);
            // A viewer that drops its connection without closing the channel shows only here.
            GstElementFactory* factory =
                GST_IS_ELEMENT(GST_MESSAGE_SRC(message)) ? gst_element_get_factory(GST_ELEMENT(GST_MESSAGE_SRC(message)))
                                                         : nullptr;
            const char* name = factory ? GST_OBJECT_NAME(factory) : "";
            if (std::string_view(name) == "sctpenc" || std::string_view(name) == "sctpdec") closeNotice();
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

void Peer::setRemoteDescription(const std::string& json) {
    auto description = parseDescriptionJson(json);
    if (!description) {
        check(std::string_view("remote description is not a session description"));
        return;
    }
    GstWebRTCSessionDescription* remote = newDescription(*description);
    if (!remote) {
        check(std::string_view("remote SDP does not parse"));
        return;
    }
    GstElement* webrtc = connRef();
    if (!webrtc) {
        gst_webrtc_session_description_free(remote);
        check(std::string_view("no connection yet"));
        return;
    }
    // webrtcbin answers on its own thread; the core's thread must not wait for it.
    // A weak reference: a promise webrtcbin drops unanswered must not keep the peer.
    std::weak_ptr<Peer>* self = nullptr;
    {
        std::lock_guard<std::mutex> lock(PeerSignals::ticketMutex());
        self = new std::weak_ptr<Peer>(weak_from_this());
    }
    GstPromise* promise = gst_promise_new_with_change_func(PeerSignals::onRemoteSet, self, PeerSignals::releasePeer);
    g_signal_emit_by_name(webrtc, "set-remote-description", remote, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(remote);
    gst_object_unref(webrtc);
}

void Peer::remoteApplied() {
    std::vector<std::string> forLocal, forRemote;
    {
        std::lock_guard<std::mutex> lock(candidatesMux);
        hasRemote = true;
        forLocal.swap(pendingCandidatesForLocal);
        forRemote.swap(pendingCandidatesForRemote);
    }
    for (const std::string& candidate : forLocal) emitAddCandidate(candidate);
    for (const std::string& candidate : forRemote) {
        if (isClosed) return;
        ::onICECandidateForRemote(cObjRef, candidate.c_str());
    }
}

void Peer::addIceCandidate(const std::string& line) {
    std::string candidate = candidateAttribute(line);
    if (candidate.empty()) return;
    {
        std::lock_guard<std::mutex> lock(candidatesMux);
        if (!hasRemote) {
            pendingCandidatesForLocal.push_back(candidate);
            return;
        }
    }
    emitAddCandidate(candidate);
}

// No media id travels with a candidate; with max-bundle every m-line shares the first's.
void Peer::emitAddCandidate(const std::string& candidate) {
    GstElement* webrtc = connRef();
    if (!webrtc) return;
    g_signal_emit_by_name(webrtc, "add-ice-candidate", 0u, candidate.c_str());
    gst_object_unref(webrtc);
}

void Peer::localCandidate(const std::string& candidate) {
    {
        std::lock_guard<std::mutex> lock(candidatesMux);
        if (!hasRemote) {
            pendingCandidatesForRemote.push_back(candidate);
            return;
        }
    }
    if (isClosed) return;
    ::onICECandidateForRemote(cObjRef, candidate.c_str());
}

void Peer::adoptChannel(GstWebRTCDataChannel* channel) {
    {
        std::lock_guard<std::mutex> lock(mediaMutex);
        if (!pipeline) return;
        g_object_ref(channel);
        channels.push_back(channel);
        dataChannel = channel;
    }
    dataChannelOpen = false;
    g_signal_connect(channel, "on-open", G_CALLBACK(PeerSignals::onOpen), this);
    g_signal_connect(channel, "on-close", G_CALLBACK(PeerSignals::onClose), this);
    g_signal_connect(channel, "on-error", G_CALLBACK(PeerSignals::onError), this);
    g_signal_connect(channel, "on-message-data", G_CALLBACK(PeerSignals::onMessageData), this);
    g_signal_connect(channel, "on-message-string", G_CALLBACK(PeerSignals::onMessageString), this);
    // A channel the viewer opened is often open already when it is announced; on-open may
    // still follow, and the ready notice goes out once.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) channelOpened();
}

void Peer::channelOpened() {
    if (dataChannelOpen.exchange(true)) return;
    isReady = true;
    if (isClosed) return;
    ::onReady(cObjRef);
}

void Peer::closeNotice() {
    isReady = false;
    if (isClosed.exchange(true)) return;
    ::onClose(cObjRef);
}

void Peer::gatheringState(GObject* webrtc) {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    {
        std::lock_guard<std::mutex> lock(setupMutex);
        gatheringComplete = true;
    }
    setupWake.notify_all();
}

void Peer::connectionState(GObject* webrtc) {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) {
        closeNotice();
    } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && withVideo) {
        isReady = true;
        if (!isClosed) ::onReady(cObjRef);
    }
}

void Peer::iceConnectionState(GObject* webrtc) {
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    Golog("ice connection state:", static_cast<int>(state));
    if (!isOffer) return;
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED || state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED)
        closeNotice();
}

void Peer::sendData(const void* data, int length) {
    // webrtcbin refuses an empty message, and a viewer would drop it unread.
    if (!data || length <= 0) return;
    GstWebRTCDataChannel* channel = nullptr;
    {
        std::lock_guard<std::mutex> lock(mediaMutex);
        if (dataChannel) channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(dataChannel));
    }
    if (!channel) return;
    // webrtcbin 1.22 reads the SCTP transport of a channel that has not opened yet without
    // checking it (a crash when the core sends right after a ready notice of the connection).
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &state, nullptr);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        g_object_unref(channel);
        return;
    }
    GBytes* bytes = g_bytes_new(data, static_cast<gsize>(length));
    GError* error = nullptr;
    if (!gst_webrtc_data_channel_send_data_full(channel, bytes, &error) && error) {
        Golog("send failed:", error->message);
        g_error_free(error);
    }
    g_bytes_unref(bytes);
    g_object_unref(channel);
}

uint64_t Peer::bufferedAmount() {
    GstWebRTCDataChannel* channel = nullptr;
    {
        std::lock_guard<std::mutex> lock(mediaMutex);
        if (dataChannel) channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(dataChannel));
    }
    if (!channel) return 0;
    guint64 amount = 0;
    g_object_get(channel, "buffered-amount", &amount, nullptr);
    g_object_unref(channel);
    return amount;
}

void Peer::sendVideoSample(const char* data, int length, int durationMs, bool isKeyFrame) {
    if (!data || length <= 0) return;
    respond(RtcpFeedback{});
    if (keyFrameOnly && !isKeyFrame) return;
    if (isKeyFrame && durationMs > 0) keyFrameWanted = false;
    GstElement* source = nullptr;
    GstElement* held = nullptr;
    {
        std::lock_guard<std::mutex> lock(mediaMutex);
        if (!videoSource) return;
        source = GST_ELEMENT(gst_object_ref(videoSource));
        held = GST_ELEMENT(gst_object_ref(pipeline));
    }
    std::lock_guard<std::mutex> lock(videoMutex);
    if (GstClock* clock = gst_element_get_clock(held)) {
        const GstClockTime time = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(held);
        const GstClockTime now = time > base ? time - base : 0;
        gst_object_unref(clock);
        if (!timingStarted) {
            nextPts = now;
            timingStarted = true;
        } else if (nextPts > now + kMaxSampleLead) {
            nextPts = std::max(now, lastPts + GST_MSECOND);
        }
    }
    if (timingStarted && durationMs <= 0) {
        // Alone it would reach the viewer as a picture-less frame of its own, and cost the
        // chain a buffer, its packets and a wake-up per unit.
        if (heldHead.size() + static_cast<size_t>(length) > kMaxHeldHeadBytes) heldHead.clear();
        heldHead.append(data, static_cast<size_t>(length));
    } else if (timingStarted) {
        const gsize headBytes = heldHead.size();
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, headBytes + static_cast<gsize>(length), nullptr);
        gst_buffer_fill(buffer, 0, heldHead.data(), headBytes);
        gst_buffer_fill(buffer, headBytes, data, static_cast<gsize>(length));
        heldHead.clear();
        GstClockTime duration = static_cast<GstClockTime>(durationMs) * GST_MSECOND;
        GST_BUFFER_PTS(buffer) = nextPts;
        GST_BUFFER_DTS(buffer) = nextPts;
        GST_BUFFER_DURATION(buffer) = duration;
        if (!isKeyFrame) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        lastPts = nextPts;
        nextPts += duration;
        gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    }
    gst_object_unref(source);
    gst_object_unref(held);
}

void Peer::onRtcp(const uint8_t* data, size_t size) {
    RtcpFeedback feedback = rtcpFeedback(data, size);
    if (!feedback.error.empty()) Golog("rtcp:", feedback.error, hexOf(data, std::min<size_t>(size, 64)));
    if (feedback.goodbyes > 0) log("live view %s: the viewer said goodbye (RTCP BYE)", uuid.c_str());
    respond(feedback);
}

void Peer::respond(const RtcpFeedback& feedback) {
    const int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    LossStep step;
    {
        std::lock_guard<std::mutex> lock(lossMutex);
        step = respondToLoss(lossState, feedback, nowMs, lossSettings);
        lossState = step.state;
        keyFrameOnly = step.state.keyFrameOnly;
    }
    if (feedback.error.empty()) nacksReceived += feedback.nacks;
    if (step.keyFrameAsked) {
        ++keyFramesAsked;
        // The camera's next key frame answers it; logged once per request left open.
        if (!keyFrameWanted.exchange(true)) log("live view %s: the viewer asked for a key frame", uuid.c_str());
    }
    if (!step.modeChanged) return;
    // The core's log, which a console run shows; the network layer's own goes nowhere.
    if (step.state.keyFrameOnly) {
        log("live view %s: key frames only: %d NACKs within %lld ms", uuid.c_str(), step.nacksCounted,
            static_cast<long long>(lossSettings.window.count()));
    } else {
        log("live view %s: all frames again after %lld ms without sustained loss", uuid.c_str(),
            static_cast<long long>(lossSettings.cleanStretch.count()));
    }
}

void Peer::teardown() {
    {
        std::lock_guard<std::mutex> lock(setupMutex);
        if (tornDown) return;
        tornDown = true;
        stopping = true;
    }
    isClosed = true;
    setupWake.notify_all();
    if (setupThread.joinable()) setupThread.join();

    GstElement* ownPipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstWebRTCDataChannel* channel = nullptr;
    std::vector<GstWebRTCDataChannel*> held;
    GObject* session = nullptr;
    {
        std::lock_guard<std::mutex> lock(mediaMutex);
        ownPipeline = pipeline;
        webrtc = conn;
        channel = dataChannel;
        held.swap(channels);
        session = rtpSession;
        pipeline = nullptr;
        conn = nullptr;
        dataChannel = nullptr;
        videoSource = nullptr;
        rtpSession = nullptr;
    }
    if (channel) {
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(channel, "ready-state", &state, nullptr);
        bool wasOpen = state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
        gst_webrtc_data_channel_close(channel);
        auto limit = std::chrono::steady_clock::now() + kChannelCloseLimit;
        while (wasOpen) {
            g_object_get(channel, "ready-state", &state, nullptr);
            if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED || std::chrono::steady_clock::now() > limit) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Stopped first: at NULL the bus flushes and would drop the stop message.
    if (busThread.joinable()) {
        GstBus* bus = gst_element_get_bus(ownPipeline);
        gst_bus_post(bus, gst_message_new_application(nullptr, gst_structure_new_empty("stop")));
        gst_object_unref(bus);
        busThread.join();
    }
    if (ownPipeline) gst_element_set_state(ownPipeline, GST_STATE_NULL);
    for (GstWebRTCDataChannel* each : held) {
        g_signal_handlers_disconnect_by_data(each, this);
        g_object_unref(each);
    }
    if (session) {
        g_signal_handlers_disconnect_by_data(session, this);
        g_object_unref(session);
    }
    if (webrtc) g_signal_handlers_disconnect_by_data(webrtc, this);
    if (ownPipeline) gst_object_unref(ownPipeline);
    std::unique_lock<std::shared_mutex> lastHandler(signalGate);
}

}  // namespace net
