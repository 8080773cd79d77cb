#pragma once

// Page viewers of the running hub program (the project's aiortc viewer, each signalling
// through a page of its own) and one of them flooding it with the longest frames its data
// channel takes. Shared by the end-to-end test and the memory benchmark.

#include <chrono>
#include <string>
#include <vector>

#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/FrameSplitter.h"
#include "core/foundation/KZBUtils.h"
#include "tests/net/web/WebClient.h"
#include "tests/net/webrtc/netns/ViewerProcess.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"

namespace peerflood {

using Clock = std::chrono::steady_clock;

// One aiortc viewer with its page; it prints a "VIDEO <count>" line for each of its first
// `framesShown` decoded frames (at least five).
struct Viewer {
    explicit Viewer(int port, int framesShown = 0)
        : process({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py",
                   std::to_string(framesShown), "frames"}),
          page(static_cast<unsigned short>(port)) {}
    ViewerProcess process;
    webtest::Page page;
    uint32_t seq = 1;
};

// The hub's console drained and the pages answering the hub's pings.
inline void keepPages(HubProcess& run, const std::vector<Viewer*>& pages) {
    run.read(0.002);
    for (Viewer* viewer : pages) {
        boost::beast::error_code error;
        viewer->page.read(error, 0.002);
    }
}

// The viewer's session through its page (session `key`), past the access check.
inline bool connect(HubProcess& run, Viewer& viewer, const std::string& key) {
    if (!viewer.page.open() || !viewer.process.started()) return false;
    const std::string offer = viewer.process.readLineStarting("OFFER ");
    if (offer.empty()) return false;
    viewer.page.send(cameraaccount::pageOffer(key, offer));
    const MYJson::Value answer = pageReplyTo(viewer.page, run, "ASK_OFFER", 30);
    if (!answer["desc"].isString()) return false;
    viewer.process.writeLine("ANSWER " + answer["desc"].asString());
    if (viewer.process.readLineStarting("OPEN") != "OPEN") return false;
    viewer.process.writeLine(cameraaccount::accessCheckLine("481516", ++viewer.seq));
    return true;
}

// Whether the viewer's heart-beat is answered within 10 s.
inline bool answers(HubProcess& run, Viewer& viewer, const std::vector<Viewer*>& pages) {
    viewer.process.writeLine(cameraaccount::viewerFrameLine(FRAME_CMD_HEART_BEAT, MYJson::objectValue, ++viewer.seq));
    FrameSplitter splitter;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        keepPages(run, pages);
        const std::string line = viewer.process.readLine(std::chrono::milliseconds(50));
        if (line.rfind("BYTES ", 0) != 0) continue;
        for (const HubFrame& frame : splitter.feed(KZBUtils::HexStringtoString(line.substr(6)), "").frames)
            if (frame.cmd == FRAME_CMD_HEART_BEAT && frame.type == FRAME_CMD_RES) return true;
    }
    return false;
}

// `flooder` sends `count` frames of 32 MiB; waits up to `limit` for the flood to end (all
// sent, or the channel no longer open). `watch` runs meanwhile (e.g. to sample the hub's
// memory). The frames the viewer got out; -1 when the flood did not end.
template <typename Watch>
int flood(HubProcess& run, Viewer& flooder, const std::vector<Viewer*>& pages, int count, std::chrono::seconds limit,
          Watch watch) {
    flooder.process.writeLine(cameraaccount::soundFloodLine(count));
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        keepPages(run, pages);
        watch();
        const std::string line = flooder.process.readLine(std::chrono::milliseconds(50));
        if (line.rfind("FLOODED ", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// Whether the hub's log says (within 10 s) a session ended for its full received-frame queue:
// the viewer may see its channel close before the hub's line has been read.
inline bool endedForAFullQueue(HubProcess& run) {
    return run.read(10, [&] {
        return run.err().find("the received-frame queue is full; the session ends") != std::string::npos;
    });
}

}  // namespace peerflood
