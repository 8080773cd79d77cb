// The hub answering a viewer (aiortc, as the phone app offers, or headless Chromium): recvonly H.264 video
// and a data channel. Both ends run in the namespace that in-netns.sh made.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net/webrtc/Peer.h"
#include "net/webrtc/PeerTable.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/net/webrtc/netns/EncodedFrames.h"
#include "tests/net/webrtc/netns/PeerHarness.h"
#include "tests/net/webrtc/netns/ViewerProcess.h"

namespace {

// The first element of `pipeline` made by `factory`, referenced; null when there is none.
GstElement* elementOf(GstElement* pipeline, const char* factory) {
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    GstElement* found = nullptr;
    while (!found && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* made = gst_element_get_factory(element);
        if (made && std::string(GST_OBJECT_NAME(made)) == factory) found = GST_ELEMENT(gst_object_ref(element));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

// Counts the buffers that pass a pad.
struct PadCounter {
    std::atomic<int> buffers{0};

    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo*, gpointer data) {
        ++static_cast<PadCounter*>(data)->buffers;
        return GST_PAD_PROBE_OK;
    }
    void attach(GstElement* element, const char* pad) {
        GstPad* found = gst_element_get_static_pad(element, pad);
        gst_pad_add_probe(found, GST_PAD_PROBE_TYPE_BUFFER, &PadCounter::probe, this, nullptr);
        gst_object_unref(found);
    }
};

// What leaves the RTP session: the media packets (of which the one numbered `dropAt` is lost)
// and the resends, which carry another payload type.
struct SentPackets {
    guint mediaType = 0;
    int dropAt = -1;
    std::atomic<int> media{0};
    std::atomic<int> resent{0};

    static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<SentPackets*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        uint8_t head[2] = {0, 0};
        if (!buffer || gst_buffer_extract(buffer, 0, head, 2) != 2) return GST_PAD_PROBE_OK;
        if ((head[1] & 0x7f) != self->mediaType) {
            ++self->resent;
            return GST_PAD_PROBE_OK;
        }
        return self->media++ == self->dropAt ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }
    void attach(GstElement* element, const char* pad) {
        GstPad* found = gst_element_get_static_pad(element, pad);
        ASSERT_TRUE(found) << pad;
        gst_pad_add_probe(found, GST_PAD_PROBE_TYPE_BUFFER, &SentPackets::probe, this, nullptr);
        gst_object_unref(found);
    }
};

class HubAnswersViewer : public ::testing::Test {
protected:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

    // Starts the viewer, answers its offer and waits for the channel to open.
    void answerViewer(int frames, const std::string& ending) {
        answerViewer({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py",
                      std::to_string(frames), ending});
    }
    void answerViewer(const std::vector<std::string>& command) {
        viewer = std::make_unique<ViewerProcess>(command);
        ASSERT_TRUE(viewer->started());
        std::string offer = viewer->readLineStarting("OFFER ");
        ASSERT_FALSE(offer.empty());
        offer.erase(0, 6);
        ASSERT_NE(offer.find("m=video"), std::string::npos);
        hub = P2Peer::createAnswer(&hubSide, offer, "[]");
        ASSERT_TRUE(hubSide.waitFor([&] { return !hubSide.descriptions.empty(); }));
        viewer->writeLine("ANSWER " + hubSide.read<std::string>([&] { return hubSide.descriptions.front(); }));
        ASSERT_EQ(viewer->readLineStarting("OPEN"), "OPEN");
        // Ready on connected, and again when the viewer's channel opens.
        ASSERT_TRUE(hubSide.waitFor([&] { return hubSide.readies >= 2; }));
    }

    // Sends a 75-frame libx264 stream in real time and expects the viewer to decode 95% of it,
    // after the messages passed both ways. With `heads`, each unit follows a 0 ms sample of
    // the stream's parameter sets, as the stream client sends them; both go out as one unit.
    void streamToViewer(bool heads = false) {
        std::vector<AccessUnit> frames = encodedFrames(kFrames);
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
        auto peer = net::findPeer(P2PeerTestAccess::handle(*hub));
        ASSERT_TRUE(peer && peer->hasVideoTrack());
        const std::string sets = parameterSets(frames.front());
        ASSERT_FALSE(sets.empty());
        GstElement* pipeline = peer->pipelineRef();
        ASSERT_TRUE(pipeline);
        GstElement* payloader = elementOf(pipeline, "rtph264pay");
        ASSERT_TRUE(payloader);
        PadCounter units;
        units.attach(payloader, "sink");

        // The viewer's text and binary messages arrive as bytes, in order.
        ASSERT_TRUE(hubSide.waitFor([&] { return hubSide.messages.size() >= 2; }));
        hubSide.read<int>([&] {
            EXPECT_EQ(hubSide.messages[0], "hello-text");
            EXPECT_EQ(hubSide.messages[1], std::string("\0\1binary", 8));
            return 0;
        });
        ASSERT_TRUE(hub->sendData("ping", 4));
        EXPECT_EQ(viewer->readLineStarting("MESSAGE "), "MESSAGE 4");

        auto next = std::chrono::steady_clock::now();
        for (const AccessUnit& unit : frames) {
            if (heads) hub->sendVideoSample(sets.data(), static_cast<int>(sets.size()), 0, unit.isKeyFrame ? 1 : 0);
            hub->sendVideoSample(unit.bytes.data(), static_cast<int>(unit.bytes.size()), 40, unit.isKeyFrame ? 1 : 0);
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
        std::string decoded = viewer->readLineStarting("DECODED ", std::chrono::seconds(30));
        // One buffer per unit; after a NACK the delta units are dropped before the chain.
        if (peer->keyFrameOnly) {
            EXPECT_LE(units.buffers.load(), kFrames);
        } else {
            EXPECT_EQ(units.buffers.load(), kFrames);
        }
        gst_object_unref(payloader);
        gst_object_unref(pipeline);
        ASSERT_FALSE(decoded.empty());
        int count = std::stoi(decoded.substr(8));
        std::printf("%s of %zu\n", decoded.c_str(), frames.size());
        EXPECT_GE(count * 100, static_cast<int>(frames.size()) * 95) << decoded;
        EXPECT_EQ(hubSide.read<int>([&] { return hubSide.closes; }), 0);
    }

    // The NAL units of a key frame before its first slice: its SPS and PPS, Annex B.
    static std::string parameterSets(const AccessUnit& key) {
        const std::string& bytes = key.bytes;
        for (size_t at = bytes.find(std::string("\0\0\1", 3)); at != std::string::npos && at + 3 < bytes.size();
             at = bytes.find(std::string("\0\0\1", 3), at + 3)) {
            if ((bytes[at + 3] & 0x1f) != 5) continue;
            return bytes.substr(0, at > 0 && bytes[at - 1] == 0 ? at - 1 : at);
        }
        return std::string();
    }

    static constexpr int kFrames = 75;

    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(hubSide.mutex);
            hubSide.whenClose = nullptr;
        }
        hub.reset();
        net::waitForPeerTeardowns();
        viewer.reset();
    }

    WaitingDelegate hubSide;
    std::unique_ptr<P2Peer> hub;
    std::unique_ptr<ViewerProcess> viewer;
};

TEST_F(HubAnswersViewer, AiortcDecodesTheStream_AndMessagesPassBothWays) {
    answerViewer(kFrames, "stay");
    if (HasFatalFailure()) return;
    streamToViewer();
}

TEST_F(HubAnswersViewer, AiortcDecodesTheStream_WhenParameterSetsComeBeforeEachUnit) {
    answerViewer(kFrames, "stay");
    if (HasFatalFailure()) return;
    streamToViewer(true);
}

// Headless Chromium offers the same way; mDNS hiding is off so that its candidates are addresses.
TEST_F(HubAnswersViewer, ChromiumDecodesTheStream_AndMessagesPassBothWays) {
    answerViewer({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/net/webrtc/netns/chromium_viewer.py",
                  std::to_string(kFrames)});
    if (HasFatalFailure()) return;
    streamToViewer();
}

// One RTP packet lost on the way, after the session kept it: the viewer asks for it again with
// a generic NACK, the hub resends it over RTX, and every frame still goes out.
TEST_F(HubAnswersViewer, OneLostPacket_IsResent_AndEveryFrameGoesOn) {
    answerViewer(kFrames, "stay");
    if (HasFatalFailure()) return;
    std::vector<AccessUnit> frames = encodedFrames(kFrames);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    auto peer = net::findPeer(P2PeerTestAccess::handle(*hub));
    ASSERT_TRUE(peer);
    GstElement* pipeline = peer->pipelineRef();
    ASSERT_TRUE(pipeline);
    GstElement* payloader = elementOf(pipeline, "rtph264pay");
    GstElement* rtpbin = elementOf(pipeline, "rtpbin");
    ASSERT_TRUE(payloader && rtpbin);
    PadCounter units;
    units.attach(payloader, "sink");
    SentPackets sent;
    g_object_get(payloader, "pt", &sent.mediaType, nullptr);
    sent.dropAt = 40;
    sent.attach(rtpbin, "send_rtp_src_0");

    auto next = std::chrono::steady_clock::now();
    for (const AccessUnit& unit : frames) {
        hub->sendVideoSample(unit.bytes.data(), static_cast<int>(unit.bytes.size()), 40, unit.isKeyFrame ? 1 : 0);
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    const std::string decoded = viewer->readLineStarting("DECODED ", std::chrono::seconds(30));
    EXPECT_GE(peer->nacksReceived.load(), 1) << "no NACK for the lost packet";
    EXPECT_FALSE(peer->keyFrameOnly);
    EXPECT_EQ(units.buffers.load(), kFrames) << "every unit, delta units too";
    EXPECT_GE(sent.resent.load(), 1) << "the lost packet was not sent again";
    gst_object_unref(rtpbin);
    gst_object_unref(payloader);
    gst_object_unref(pipeline);
    ASSERT_FALSE(decoded.empty());
    EXPECT_GE(std::stoi(decoded.substr(8)) * 100, kFrames * 95) << decoded;
}

struct Ending {
    const char* name;
    const char* ending;
    bool closeExpected;  // false: at most one
};

class ViewerEnds : public HubAnswersViewer, public ::testing::WithParamInterface<Ending> {};

TEST_P(ViewerEnds, TheHubHearsOneCloseAtMost_AndClosesThePeerInsideIt) {
    const Ending& ending = GetParam();
    std::mutex hubMutex;
    std::atomic<bool> closedInside{false};
    // Closes the hub's peer once, from whichever thread comes first.
    auto closeHub = [&] {
        std::unique_ptr<P2Peer> taken;
        {
            std::lock_guard<std::mutex> lock(hubMutex);
            taken = std::move(hub);
        }
        return taken != nullptr;
    };
    hubSide.whenClose = [&] {
        // As the core does: the peer goes from inside onClose, on the network layer's thread.
        if (closeHub()) closedInside = true;
    };
    answerViewer(0, ending.ending);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(viewer->readLineStarting("DECODED ").empty());
    auto waitUntil = [](const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!flag && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return flag.load();
    };
    if (ending.closeExpected) {
        EXPECT_TRUE(waitUntil(closedInside, std::chrono::seconds(15)));
    } else {
        // A viewer that vanished shows only after the consent checks fail (about 47 s): the
        // core closes the peer itself long before.
        waitUntil(closedInside, std::chrono::seconds(2));
        closeHub();
    }
    net::waitForPeerTeardowns();
    EXPECT_LE(hubSide.read<int>([&] { return hubSide.closes; }), 1);
}

INSTANTIATE_TEST_SUITE_P(Viewer, ViewerEnds,
                         ::testing::Values(Ending{"ClosesTheChannel", "channel", true},
                                           Ending{"ClosesOnlyTheConnection", "connection", true},
                                           Ending{"Dies", "die", false}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The hub offering (only a data channel, as it does) to a viewer made with aiortc.
TEST(HubOffersViewer, AiortcAnswers_AndMessagesPassBothWays) {
    std::signal(SIGPIPE, SIG_IGN);
    WaitingDelegate hubSide;
    ViewerProcess viewer({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py", "answer"});
    ASSERT_TRUE(viewer.started());
    auto hub = P2Peer::createOffer(&hubSide, "[]");
    ASSERT_TRUE(hubSide.waitFor([&] { return !hubSide.descriptions.empty(); }));
    viewer.writeLine("OFFER " + hubSide.read<std::string>([&] { return hubSide.descriptions.front(); }));
    std::string answer = viewer.readLineStarting("ANSWER ");
    ASSERT_FALSE(answer.empty());
    hub->setRemoteDescription(answer.substr(7));
    ASSERT_EQ(viewer.readLineStarting("OPEN"), "OPEN");
    ASSERT_TRUE(hubSide.waitFor([&] { return hubSide.readies > 0; }));
    ASSERT_TRUE(hubSide.waitFor([&] { return !hubSide.messages.empty(); }));
    EXPECT_EQ(hubSide.read<std::string>([&] { return hubSide.messages.front(); }), "hello-text");
    ASSERT_TRUE(hub->sendData("ping!", 5));
    EXPECT_EQ(viewer.readLineStarting("MESSAGE "), "MESSAGE 5");
    EXPECT_EQ(hubSide.read<int>([&] { return hubSide.readies; }), 1);
    hub.reset();
    net::waitForPeerTeardowns();
    EXPECT_EQ(hubSide.read<int>([&] { return hubSide.closes; }), 0);
}

}  // namespace
