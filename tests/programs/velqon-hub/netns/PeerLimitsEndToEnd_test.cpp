// The hub program and pages on its websocket making peer sessions, one of them with the
// project's aiortc viewer: a flood of offers makes no more sessions than the caps and leaves
// no threads or descriptors behind; a "CLOSE" from another page changes nothing; the data
// channel refuses a device command at once; the page's sessions end with its websocket.

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/FrameSplitter.h"
#include "core/cloudlink/HubFrame.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "tests/net/web/WebClient.h"
#include "tests/net/webrtc/netns/ViewerProcess.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestCloudServer.h"

namespace {

const std::string kAiortcViewer = VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py";

size_t entriesOf(const std::string& folder) {
    size_t count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}
// Linux lists one entry per thread under task and one per open descriptor under fd. `entriesOf`
// skips names starting with a dot, so "." and ".." are not counted. A folder that can't be opened
// counts as 0, so a process that has gone reads as having no threads at all.
size_t threadsOf(pid_t pid) { return entriesOf("/proc/" + std::to_string(pid) + "/task"); }
size_t descriptorsOf(pid_t pid) { return entriesOf("/proc/" + std::to_string(pid) + "/fd"); }

// `src` carries the session's key, and the hub's replies bring it back in `dest`, which is how the
// tests match an answer to its offer. `desc` is left out when empty, as in a "CLOSE". The command
// number is the one `drain` keeps.
std::string signal(const std::string& action, const std::string& src, const std::string& desc = "") {
    MYJson::Value message(MYJson::objectValue);
    message["command"] = 13;
    message["action"] = action;
    message["src"] = src;
    message["dest"] = "";
    message["addr_id"] = 4294967295u;
    if (!desc.empty()) message["desc"] = desc;
    return jsonToString(message);
}

// The signalling messages a page receives until `done` holds for what came (then `quiet`
// seconds more), or until it is quiet for `quiet` seconds when there is no `done`; at most
// `seconds` in all. The hub's console is drained meanwhile.
std::vector<MYJson::Value> drain(webtest::Page& page, HubProcess& run, double quiet, double seconds = 60,
                                 const std::function<bool(const std::vector<MYJson::Value>&)>& done = nullptr) {
    std::vector<MYJson::Value> messages;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto lastSeen = std::chrono::steady_clock::now();
    // With no `done` the wait counts as finished from the start, so only the silence or the
    // deadline ends the loop. With one, silence alone can't end it: a slow first answer is waited
    // for up to `seconds`.
    bool finished = !done;
    while (std::chrono::steady_clock::now() < deadline &&
           (!finished || std::chrono::steady_clock::now() - lastSeen < std::chrono::duration<double>(quiet))) {
        run.read(0.01);
        boost::beast::error_code error;
        const std::string text = page.read(error, 0.2);
        // Nothing came within 0.2 s: `lastSeen` stays as it was, so the silence goes on adding up.
        // Another error ends the loop, and the messages gathered so far are still returned.
        if (error == boost::beast::error::timeout) continue;
        if (error) break;
        // A message of another command is not returned but still restarts the quiet period.
        lastSeen = std::chrono::steady_clock::now();
        const MYJson::Value message = jsonFromString(text);
        if (message["command"].asInt() == 13) messages.push_back(message);
        if (!finished && done(messages)) finished = true;
    }
    return messages;
}

bool hasAction(const std::vector<MYJson::Value>& messages, const std::string& action, const std::string& dest) {
    for (const MYJson::Value& m : messages)
        if (m["action"].asString() == action && m["dest"].asString() == dest) return true;
    return false;
}

// The frames the hub sent on the viewer's data channel, from its "BYTES" lines.
std::vector<HubFrame> framesFrom(ViewerProcess& viewer, std::chrono::milliseconds limit) {
    // Returns as soon as one line has completed a frame, so the time it takes measures the first
    // answer, and `limit` is spent in full only when none comes. The one splitter sees the lines
    // in order, so it has to live outside the loop.
    std::vector<HubFrame> frames;
    FrameSplitter splitter;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (frames.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string line = viewer.readLineStarting(
            "BYTES ", std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (line.empty()) break;
        std::string bytes;
        // The digits start at 6, past "BYTES ", two to a byte: "BYTES 0aff" gives 0x0a at i = 6
        // and 0xff at i = 8. The i + 1 bound keeps a lone last digit from being read as a byte.
        for (size_t i = 6; i + 1 < line.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        for (HubFrame& frame : splitter.feed(bytes, "").frames) frames.push_back(std::move(frame));
    }
    return frames;
}

// Two lowercase digits a byte, the high half first: 0xaf gives 10 and 15, so "af". The loop
// variable is unsigned because a negative char would index outside `digits`.
std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// The line that makes the viewer process send one request frame on its data channel. The caller
// chooses `seq`.
std::string viewerFrame(uint8_t cmd, const std::string& payload, uint32_t seq) {
    HubFrame frame;
    frame.seq = seq;
    frame.srcId = 4294967295u;
    frame.cmd = cmd;
    frame.type = FRAME_CMD_REQ;
    frame.payload = payload;
    return "SEND " + hexOf(frame.encode(253, {}));
}

// Each test gets its own cloud server, hub copy and hub process. Members are destroyed in reverse
// order, so `run` stays last: the process object goes before the folder it runs in and the server.
class HubPeerLimits : public ::testing::Test {
protected:
    void SetUp() override {
        TestCloudServer::Options options;
        options.registerPort = static_cast<uint16_t>(REGISTER_SERVERR_PORT);
        server = std::make_unique<TestCloudServer>(options);
        ASSERT_TRUE(server->start()) << server->error();
        port = closedLoopbackPort();
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        run = std::make_unique<HubProcess>(hub, std::vector<std::string>{"-l", listen, "-p", hub.dir().path().string()},
                                           hub.dir().path().string(), std::vector<std::string>{"VELQON_CONSOLE=1"});
        ASSERT_TRUE(eventually([&] { return webtest::get(static_cast<unsigned short>(port), "/ping").body == "OK"; }, 30));
        // The websocket port can answer before the core is up, so both are waited for. The tests
        // need a settled hub: one of them takes its thread and descriptor counts right after this.
        ASSERT_TRUE(run->read(30, [&] { return run->err().find("Velqon: the core is ready") != std::string::npos; }))
            << run->err();
    }
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void. A page that failed to open is still returned, with the test marked failed.
    std::unique_ptr<webtest::Page> page() {
        auto opened = std::make_unique<webtest::Page>(static_cast<unsigned short>(port));
        EXPECT_TRUE(opened->open());
        return opened;
    }
    // A viewer's session through `through`, connected; its key is `key`.
    bool connect(ViewerProcess& viewer, webtest::Page& through, const std::string& key) {
        const std::string offer = viewer.readLineStarting("OFFER ");
        if (offer.empty()) return false;
        through.send(signal("ASK_ANSWER", key, offer.substr(6)));
        // Ends half a second after the answer for `key` has come, or after 30 s without it.
        // Messages for other sessions on the same page are passed over below.
        const std::vector<MYJson::Value> messages = drain(through, *run, 0.5, 30, [&](const auto& got) {
            return hasAction(got, "ASK_OFFER", key);
        });
        for (const MYJson::Value& m : messages) {
            if (m["action"].asString() == "ASK_OFFER" && m["dest"].asString() == key) {
                viewer.writeLine("ANSWER " + m["desc"].asString());
                if (viewer.readLineStarting("OPEN") == "OPEN") return true;
                ADD_FAILURE() << "the data channel did not open";
                return false;
            }
        }
        ADD_FAILURE() << "no answer from the hub";
        return false;
    }
    bool heartBeatAnswered(ViewerProcess& viewer, uint32_t seq, std::chrono::milliseconds within) {
        viewer.writeLine(viewerFrame(FRAME_CMD_HEART_BEAT, "{}", seq));
        for (const HubFrame& frame : framesFrom(viewer, within))
            if (frame.cmd == FRAME_CMD_HEART_BEAT && frame.type == FRAME_CMD_RES) return true;
        return false;
    }

    std::unique_ptr<TestCloudServer> server;
    HubCopy hub;
    int port = 0;
    std::unique_ptr<HubProcess> run;
};

TEST_F(HubPeerLimits, AThousandOffersFromTenPages_AtMostTheCaps_ThenThreadsAndDescriptorsComeBack) {
    const pid_t pid = run->pid();
    ViewerProcess source({"/usr/bin/python3", kAiortcViewer, "0", "stay"});
    ASSERT_TRUE(source.started());
    const std::string offer = source.readLineStarting("OFFER ").substr(6);
    ASSERT_FALSE(offer.empty());
    // Counted before any page opens, so the pages' own connections must be given back too. The
    // viewer is a separate process and adds nothing to the hub's counts.
    const size_t threadsBefore = threadsOf(pid), descriptorsBefore = descriptorsOf(pid);

    std::vector<std::unique_ptr<webtest::Page>> pages;
    for (int p = 0; p < 10; ++p) pages.push_back(page());
    // Dealt out in turn: page 3 sends flood-3, flood-13 and so on to flood-993, a hundred in all.
    // The keys are all different, so the size of a set of keys is a number of sessions.
    for (int i = 0; i < 1000; ++i) pages[i % 10]->send(signal("ASK_ANSWER", "flood-" + std::to_string(i), offer));
    std::set<std::string> answered;
    size_t refused = 0;
    for (auto& p : pages) {
        std::set<std::string> thisPage;
        // Each of a page's hundred offers is answered or refused; the answers come as webrtcbin
        // makes them.
        const auto allHeard = [](const std::vector<MYJson::Value>& got) {
            size_t heard = 0;
            for (const MYJson::Value& m : got) {
                const std::string action = m["action"].asString();
                // A refusal is a "CLOSE" with an empty `src`; one that names a source is not
                // counted.
                heard += action == "ASK_OFFER" || (action == "CLOSE" && m["src"].asString().empty());
            }
            return heard >= 100;
        };
        for (const MYJson::Value& m : drain(*p, *run, 1, 60, allHeard)) {
            if (m["action"].asString() == "ASK_OFFER") thisPage.insert(m["dest"].asString());
            if (m["action"].asString() == "CLOSE" && m["src"].asString().empty()) ++refused;
        }
        EXPECT_LE(thisPage.size(), 4u) << "a page's share";
        answered.insert(thisPage.begin(), thisPage.end());
    }
    EXPECT_GT(answered.size(), 0u);
    EXPECT_LE(answered.size(), 32u);
    // With all 32 places taken, 968 offers are refused. Ten pages with 4 each would make 40, so
    // the total cap can bind before every page has its share.
    EXPECT_GE(refused, 1000u - 32u);
    // Together with the caps, this shows that no offer was left without a reply.
    EXPECT_EQ(answered.size() + refused, 1000u);

    // The pages go: their sessions end, and with them the threads and descriptors they held.
    pages.clear();
    EXPECT_TRUE(eventually(
        [&] {
            run->read(0.01);
            return threadsOf(pid) <= threadsBefore + 2 && descriptorsOf(pid) <= descriptorsBefore + 2;
        },
        30))
        << "threads " << threadsBefore << " -> " << threadsOf(pid) << ", descriptors " << descriptorsBefore << " -> "
        << descriptorsOf(pid);
    // Needed besides the counts above, which would also fall to 0 if the hub had died.
    EXPECT_EQ(webtest::get(static_cast<unsigned short>(port), "/ping").body, "OK");
}

TEST_F(HubPeerLimits, AViewersSession_ClosedOnlyByItsOwnPage_RefusesDeviceCommands_EndsWithItsWebsocket) {
    ViewerProcess viewer({"/usr/bin/python3", kAiortcViewer, "0", "frames"});
    ASSERT_TRUE(viewer.started());
    auto owner = page();
    auto other = page();
    ASSERT_TRUE(connect(viewer, *owner, "viewer-1"));
    ASSERT_TRUE(heartBeatAnswered(viewer, 1, std::chrono::seconds(10)));

    // Another page names the session: nothing changes.
    other->send(signal("CLOSE", "viewer-1"));
    // No `done` here, so this listens until the owner's page has been silent for 3 s. The
    // heart-beat after it shows that the session still works, not just that no "CLOSE" was
    // announced.
    for (const MYJson::Value& m : drain(*owner, *run, 3)) EXPECT_NE(m["action"].asString(), "CLOSE");
    EXPECT_TRUE(heartBeatAnswered(viewer, 2, std::chrono::seconds(5)));

    // A card format from the data channel: refused at once.
    const auto asked = std::chrono::steady_clock::now();
    viewer.writeLine(viewerFrame(FRAME_CMD_WEBRTC_SIGNAL, R"({"command":7})", 3));
    std::vector<HubFrame> answers = framesFrom(viewer, std::chrono::seconds(5));
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].cmd, FRAME_CMD_WEBRTC_SIGNAL);
    const MYJson::Value answer = jsonFromString(answers[0].payload);
    EXPECT_EQ(answer["command"].asInt(), 7);
    EXPECT_EQ(answer["status"].asInt(), -1);
    EXPECT_LT(took, std::chrono::seconds(1));
    // The core's heart-beat work goes on meanwhile: the session answers again at once.
    EXPECT_TRUE(heartBeatAnswered(viewer, 4, std::chrono::seconds(1)));

    // The owner's page goes: its session ends.
    owner.reset();
    // Each try sends a new heart-beat and waits up to 500 ms. The first one left unanswered ends
    // the wait, so the session has about 10 s to go.
    EXPECT_TRUE(eventually([&] { return !heartBeatAnswered(viewer, 5, std::chrono::milliseconds(500)); }, 10));
    EXPECT_EQ(webtest::get(static_cast<unsigned short>(port), "/ping").body, "OK");
}

}  // namespace
