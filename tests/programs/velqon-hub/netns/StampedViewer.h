#pragma once

// A page viewer of the stamped RTSP camera through the real hub program: the project's aiortc
// viewer in "stamps" mode on a page of its own. The camera draws its frame number and the
// wall-clock time into each picture, so what a viewer decoded is counted against the frames
// the camera really made, not its nominal rate.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/web/WebClient.h"
#include "tests/net/webrtc/netns/ViewerProcess.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"

namespace stamped {

using Clock = std::chrono::steady_clock;

// The wall clock in ms, cut to 32 bits as the camera's stamp and the viewer's lines carry it.
inline uint32_t wallMs() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// One decoded frame: the camera's number and time for it, and when the viewer decoded it.
struct Stamp {
    uint32_t frame = 0;
    uint32_t madeMs = 0;
    uint32_t decodedMs = 0;
};

// What a run of stamps shows.
struct Figures {
    uint32_t made = 0;     // frames the camera made from the first stamp's to the last's
    size_t carried = 0;    // of them, the frames the viewer decoded
    double madePerSecond = 0;
    uint32_t worstDelay = 0, longestGap = 0;  // ms

    double share() const { return made ? static_cast<double>(carried) / made : 0; }
    std::string text() const {
        return "camera made " + std::to_string(made) + " frames (" + std::to_string(madePerSecond) +
               "/s), the track carried " + std::to_string(carried) + "; worst delay " + std::to_string(worstDelay) +
               " ms, longest gap " + std::to_string(longestGap) + " ms";
    }
};

inline Figures figuresOf(const std::vector<Stamp>& stamps) {
    Figures figures;
    if (stamps.size() < 2) {
        figures.carried = stamps.size();
        return figures;
    }
    std::set<uint32_t> frames;
    for (size_t i = 0; i < stamps.size(); ++i) {
        frames.insert(stamps[i].frame);
        figures.worstDelay = std::max(figures.worstDelay, stamps[i].decodedMs - stamps[i].madeMs);
        if (i > 0) figures.longestGap = std::max(figures.longestGap, stamps[i].decodedMs - stamps[i - 1].decodedMs);
    }
    const uint32_t first = *frames.begin(), last = *frames.rbegin();
    figures.made = last - first + 1;
    figures.carried = frames.size();
    const uint32_t spanMs = stamps.back().madeMs - stamps.front().madeMs;
    figures.madePerSecond = spanMs ? (last - first) * 1000.0 / spanMs : 0;
    return figures;
}

// The stamps of `stamps` decoded at or after `fromMs` and before `toMs` (wall-clock ms).
inline std::vector<Stamp> decodedBetween(const std::vector<Stamp>& stamps, uint32_t fromMs, uint32_t toMs) {
    std::vector<Stamp> within;
    for (const Stamp& stamp : stamps)
        if (static_cast<int32_t>(stamp.decodedMs - fromMs) >= 0 && static_cast<int32_t>(toMs - stamp.decodedMs) > 0)
            within.push_back(stamp);
    return within;
}

inline const std::string kAiortcViewer = VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py";

class Viewer {
public:
    explicit Viewer(int port)
        : process({"/usr/bin/python3", kAiortcViewer, "0", "stamps"}), page(static_cast<unsigned short>(port)) {}

    // Opens the page and sends the viewer's offer naming the camera as session `key`.
    bool offer(const std::string& key) {
        if (!page.open() || !process.started()) return false;
        const std::string line = process.readLineStarting("OFFER ");
        if (line.empty()) return false;
        page.send(cameraaccount::pageOffer(key, line));
        return true;
    }
    // Hands the hub's answer to the viewer.
    bool answer(HubProcess& run) {
        const MYJson::Value reply = pageReplyTo(page, run, "ASK_OFFER", 30);
        if (!reply["desc"].isString()) return false;
        process.writeLine("ANSWER " + reply["desc"].asString());
        return true;
    }
    // Once the channel opened, passes the access check with the pass phrase.
    bool check(const std::string& passPhrase) {
        if (process.readLineStarting("OPEN") != "OPEN") return false;
        process.writeLine(cameraaccount::accessCheckLine(passPhrase, 1));
        return true;
    }
    // One of the viewer's lines, waiting at most `wait`; the page answers the hub's pings
    // meanwhile (a page that does not is closed with its sessions).
    void poll(std::chrono::milliseconds wait) {
        boost::beast::error_code error;
        page.read(error, 0.001);
        const std::string line = process.readLine(wait);
        if (line.rfind("STAMP ", 0) != 0) return;
        Stamp stamp;
        std::istringstream(line.substr(6)) >> stamp.frame >> stamp.madeMs >> stamp.decodedMs;
        stamps.push_back(stamp);
    }

    ViewerProcess process;
    webtest::Page page;
    std::vector<Stamp> stamps;
};

// Starts every viewer together: all offers, then all answers, then all access checks.
inline bool watchTogether(HubProcess& run, const std::vector<Viewer*>& viewers, const std::string& passPhrase) {
    for (size_t i = 0; i < viewers.size(); ++i)
        if (!viewers[i]->offer("stamped-viewer-" + std::to_string(i))) return false;
    for (Viewer* viewer : viewers)
        if (!viewer->answer(run)) return false;
    for (Viewer* viewer : viewers)
        if (!viewer->check(passPhrase)) return false;
    return true;
}

// Collects the viewers' stamps until `until`, the hub's console drained meanwhile.
inline void collect(HubProcess& run, const std::vector<Viewer*>& viewers, Clock::time_point until) {
    const auto wait = std::chrono::milliseconds(viewers.size() > 1 ? 2 : 20);
    while (Clock::now() < until) {
        run.read(0.002);
        for (Viewer* viewer : viewers) viewer->poll(wait);
    }
}

// Collects until every viewer decoded a stamped frame (false when one has none by `limit`),
// and then `settle` longer, so that the joining viewers' first groups are behind them.
inline bool firstFrames(HubProcess& run, const std::vector<Viewer*>& viewers, std::chrono::seconds limit,
                        std::chrono::seconds settle) {
    const auto by = Clock::now() + limit;
    auto someWithout = [&] {
        return std::any_of(viewers.begin(), viewers.end(), [](Viewer* v) { return v->stamps.empty(); });
    };
    while (someWithout() && Clock::now() < by) collect(run, viewers, Clock::now() + std::chrono::milliseconds(100));
    if (someWithout()) return false;
    collect(run, viewers, Clock::now() + settle);
    for (Viewer* viewer : viewers) viewer->stamps.clear();
    return true;
}

}  // namespace stamped
