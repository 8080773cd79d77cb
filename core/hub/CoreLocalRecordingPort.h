#pragma once

#include <cstdint>
#include <string>

#include "core/storage/LocalRecordingPort.h"

class LinuxNetMgr;

// Local storage's port in the running hub: the account's schedule query, the cloud link's
// state (up once connected and signed in) and its sender for the clip notices (0x57, AES under the session key, to the
// server).
class CoreLocalRecordingPort : public LocalRecordingPort {
public:
    // Without a link the port asks the session's link (AccountData::cloudLink) at each call;
    // a given link must outlive the port.
    explicit CoreLocalRecordingPort(LinuxNetMgr* link = nullptr) : m_link(link) {}

    bool inSchedule(uint32_t cameraId) override;
    bool linkUp() override;
    void sendClipNotice(const std::string& payload) override;

private:
    LinuxNetMgr* link();
    LinuxNetMgr* m_link;
};
