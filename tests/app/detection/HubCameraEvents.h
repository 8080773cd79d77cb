#pragma once

#include <memory>

#include "core/account/AccountData.h"
#include "core/account/CoreSignInPort.h"
#include "core/cloudlink/LinuxNetMgr.h"

// The event manager's surroundings in a test: the session's port with a hub controller the
// test makes, and a cloud link without threads whose frames go to a tap.
class HubPort : public CoreSignInPort {
public:
    HubPort() : CoreSignInPort(*AccountData::getInstance()) {}
    HubContral* hubContral() override { return hub; }
    HubContral* hub = nullptr;
};

// A link that sends nothing, installed as the session's; the caller uninstalls it.
inline std::unique_ptr<LinuxNetMgr> tappedCloudLink(LinuxNetMgr::FrameTap tap) {
    LinuxNetMgr::Options options;
    options.startThreads = false;
    auto link = std::make_unique<LinuxNetMgr>(options);
    link->setFrameTap(std::move(tap));
    AccountData::setCloudLink(link.get());
    return link;
}
