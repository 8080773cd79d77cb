#pragma once

// The reference senders' side of WebRTC, GStreamer's webrtcbin driven directly (no peer
// table, no threads of ours): the H.264 payloader chain the hub's peer builds, and the
// answer to a viewer's offer. For the benches that set the hub beside a bare pipeline.

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>
#include <unistd.h>

#include <string>

#include "net/webrtc/SessionText.h"

namespace barewebrtc {

// The RTP caps of the offer's H.264 format, without and with its profile.
inline std::string rtpCaps(const net::H264Choice& choice) {
    return "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" +
           std::to_string(choice.payloadType) + ",packetization-mode=(string)1";
}
inline std::string profileCaps(const net::H264Choice& choice) {
    return ",profile-level-id=(string)" + choice.profileLevelId;
}

// H.264 access units in, the payloader and its caps into a webrtcbin named `name`, for
// gst_parse_launch. The profile goes on after the capsfilter: in its caps it fails negotiation.
inline std::string sendChain(const net::H264Choice& choice, const std::string& name) {
    return "rtph264pay pt=" + std::to_string(choice.payloadType) +
           " config-interval=-1 aggregate-mode=zero-latency ! capsfilter caps=\"" + rtpCaps(choice) +
           "\" ! capssetter caps=\"application/x-rtp" + profileCaps(choice) + "\" ! webrtcbin name=" + name +
           " bundle-policy=max-bundle";
}

// The chain's transceiver sends only, with the offer's format as its preference, and resends
// what a viewer NACKs (do-nack), as the hub's does.
inline void sendOnly(GstElement* webrtc, const net::H264Choice& choice) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceiver", 0, &transceiver);
    GstCaps* preferences = gst_caps_from_string((rtpCaps(choice) + profileCaps(choice)).c_str());
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                 preferences, "do-nack", TRUE, nullptr);
    gst_caps_unref(preferences);
    gst_object_unref(transceiver);
}

// Answers `offerSdp` on a playing webrtcbin and waits (up to 12 s) for its candidates: the
// answer as the viewer reads it ({"type": "answer", "sdp": ...}).
inline std::string answer(GstElement* webrtc, const std::string& offerSdp) {
    auto await = [&](const char* action, gpointer argument) {
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc, action, argument, promise);
        gst_promise_wait(promise);
        return promise;
    };
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(offerSdp.c_str(), &sdp);
    GstWebRTCSessionDescription* remote = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    gst_promise_unref(await("set-remote-description", remote));
    gst_webrtc_session_description_free(remote);
    GstPromise* created = await("create-answer", nullptr);
    GstWebRTCSessionDescription* answer = nullptr;
    gst_structure_get(gst_promise_get_reply(created), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(created);
    gst_promise_unref(await("set-local-description", answer));
    gst_webrtc_session_description_free(answer);
    GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    for (int i = 0; i < 12000 && gathering != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE; ++i) {
        g_object_get(webrtc, "ice-gathering-state", &gathering, nullptr);
        if (gathering != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) usleep(1000);
    }
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(webrtc, "local-description", &local, nullptr);
    gchar* text = gst_sdp_message_as_text(local->sdp);
    std::string json = net::descriptionJson({"answer", text});
    g_free(text);
    gst_webrtc_session_description_free(local);
    return json;
}

}  // namespace barewebrtc
