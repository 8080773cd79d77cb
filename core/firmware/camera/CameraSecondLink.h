#pragma once

#include <memory>

#include "core/firmware/transport/LinuxNetConnect.h"

class AudioController;
class LinuxNetMgr;

// The camera's second server link as it fills the cloud link's slot: a LinuxNetConnect on
// the process's account (AccountSecondLinkSession, which it keeps) whose talk-back goes to
// the speaker path, the audio controller: status 1 or 2, then the pieces of at most 2048
// bytes queued as talk-back. The cloud link then forwards start (its openVideoConnect after
// a sign-in), stop, its tick and the media frames to it.
class CameraSecondLink {
public:
    struct Options {
        // Null: the audio controller's singleton. Borrowed; must outlive the link.
        AudioController* audio = nullptr;
        double connectWaitSeconds = 5;
        double writeWaitSeconds = 10;
    };

    // A link with its threads running, stopped until start. `link` is borrowed and must
    // outlive it (its slot owns it).
    static std::unique_ptr<LinuxNetConnect> make(LinuxNetMgr& link, const Options& options);
    // Puts a new one in `link`'s slot (an older one is destroyed); without options, on the
    // audio controller's singleton.
    static void install(LinuxNetMgr& link);
    static void install(LinuxNetMgr& link, const Options& options);
};
