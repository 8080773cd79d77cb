#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/cloudlink/LinuxNetMgr.h"

// Clip notices (0x57) the service may not have read yet. The service answers none, so each
// is kept, one file per notice (mode 0600, "<number>.notice", written whole as ".part" then
// renamed) in the clip spool's folder, until the cloud link has proof the service read it
// (LinuxNetMgr::deliveryOf); a notice whose connection ended first, or one left by an
// earlier run, is sent again once the link is signed in. A notice may thus arrive twice
// where the service read it but its proof was lost with the link; never none. Thread-safe.
class ClipNotices {
public:
    // The store of `folder` that the callers of now share; opened on the first call.
    static std::shared_ptr<ClipNotices> forFolder(const std::string& folder);

    // Makes the folder (0700), deletes half-written files and reads the notices of the rest;
    // a file that does not hold a whole notice is deleted with a log line.
    explicit ClipNotices(std::string folder);
    ClipNotices(const ClipNotices&) = delete;
    ClipNotices& operator=(const ClipNotices&) = delete;

    // Keeps the notice (`payload`, the frame's JSON text) and sends it on `link`. False, with
    // nothing kept, when the link refuses it; a notice whose file cannot be written is sent
    // without being kept (logged).
    bool send(LinuxNetMgr* link, const std::string& payload);
    // One pass: notices the link proved read are let go (file deleted); those whose
    // connection ended are sent again when `signedIn` (on `link`), as are those of an earlier
    // run and those another link took.
    void pass(LinuxNetMgr* link, bool signedIn);

    // The notices kept, oldest first (payloads), and their file names.
    std::vector<std::string> pending();
    std::vector<std::string> fileNames();
    const std::string& folder() const { return m_folder; }

    // A notice file's bytes, and the notice of a file's bytes (false when they are not one).
    static std::string encode(const std::string& payload);
    static bool decode(const std::string& text, std::string& payload);

private:
    struct Notice {
        uint64_t number = 0;
        std::string payload;
        LinuxNetMgr* link = nullptr;  // the link that took it; null while it waits
        uint64_t ticket = 0;
    };
    std::string pathOf(uint64_t number) const;
    // Sends one waiting notice; false when the link refused it.
    static bool sendOn(LinuxNetMgr* link, Notice& notice);
    void let(size_t at);

    std::string m_folder;
    std::mutex m_lock;
    std::vector<Notice> m_notices;  // oldest first
    uint64_t m_next = 1;
};
