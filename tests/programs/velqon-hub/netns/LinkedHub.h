#pragma once

// The hub program recording the test service's camera: started on a copy of its own with
// its page on a free loopback port, linked from that page, and recording once a cache file
// is there. Restarts reuse the copy's folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/FixtureServer.h"

class LinkedHub {
public:
    // The program on the copy, its page on 127.0.0.1:`port`, storage in the copy's folder,
    // keeping `reserve` free ("-r").
    std::unique_ptr<HubProcess> startProgram(int port) const {
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        return std::make_unique<HubProcess>(copy, std::vector<std::string>{"-l", listen, "-p", copy.dir().path().string(),
                                                                           "-r", reserve},
                                            copy.dir().path().string(), std::vector<std::string>{"VELQON_CONSOLE=1"});
    }
    // Starts the program, links it from its page and waits for the camera's first cache file.
    testing::AssertionResult startRecording() {
        port = closedLoopbackPort();
        run = startProgram(port);
        if (!coreReady(*run, 60)) return testing::AssertionFailure() << "the core never started\n" << run->err();
        page = std::make_unique<webtest::Page>(static_cast<unsigned short>(port));
        if (!page->open()) return testing::AssertionFailure() << "the page did not open";
        if (linkAccountFromPage(*page, *run) != "OK") return testing::AssertionFailure() << "not linked\n" << run->err();
        if (!run->read(60, [&] { return !cameraaccount::filesIn(cache()).empty(); }))
            return testing::AssertionFailure() << "nothing recorded\n" << run->err();
        return testing::AssertionSuccess();
    }
    std::filesystem::path storage() const { return copy.dir().path() / "hub-files" / "local_storage"; }
    std::filesystem::path cache() const { return storage() / "cache"; }

    HubCopy copy;
    std::string reserve = "0MB";
    int port = 0;
    std::unique_ptr<HubProcess> run;
    std::unique_ptr<webtest::Page> page;
};
