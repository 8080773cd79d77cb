#pragma once

#include "core/cloudlink/NetworkRecData.h"

// The stored-clip playback server: answers viewers' playback requests from the local
// recording store. Created on first use and never destroyed.
//
// This build serves no clips yet: requests are taken and dropped.
class LocalStorageServer {
public:
    static LocalStorageServer* getInstance();

    // A viewer's playback request (0x56 type 0: play, stop, motion frames, seek, reset
    // time); the server answers the viewer itself. Called on the core thread.
    void onServerFrameEvent(NetworkRecData frame);

    LocalStorageServer(const LocalStorageServer&) = delete;
    LocalStorageServer& operator=(const LocalStorageServer&) = delete;

private:
    LocalStorageServer() = default;
};
