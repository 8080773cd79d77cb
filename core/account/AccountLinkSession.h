#pragma once

#include "core/cloudlink/LinkSession.h"

class AccountData;

// The account session as the cloud link sees it: its keys (the server key of the link's
// role), address id, sign-in gate and relogin request; received frames go to the
// session's dispatcher, a lost link to the sign-in, reports to the sign-in port's error
// report. Owned by its session; safe from any thread.
class AccountLinkSession final : public LinkSession {
public:
    explicit AccountLinkSession(AccountData& account) : m_account(account) {}

    std::string sessionKey() override;
    std::string serverPublicKey(LinkRole role) override;
    uint32_t addrId() override;
    bool eventsAllowed() override;
    std::string reloginPayload() override;
    void onFrame(NetworkRecData frame) override;
    void onLinkLost() override;
    void switchToRegister() override;
    void report(const std::string& errorType, const MYJson::Value& extra) override;

private:
    AccountData& m_account;
};
