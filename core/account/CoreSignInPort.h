#pragma once

#include "core/account/SignInPort.h"

class AccountData;

// The session's port as far as the account reaches: the cloud link (AccountData::cloudLink)
// and the session's own records. The neighbours above the account are left to the start
// root's port (core/hub), which derives from this one; until it is installed their calls
// do nothing and error reports are dropped. Stateless; safe from any thread.
class CoreSignInPort : public SignInPort {
public:
    explicit CoreSignInPort(AccountData& account) : m_account(account) {}

    int32_t getConnectState() override;
    uint32_t getCurrentPort() override;
    std::string getCurrentHost() override;
    void setCurrentHost(const std::string& host) override;
    void setCurrentPort(uint32_t port) override;
    void setIsDisConnect(bool value) override;
    std::string getHostIP() override;
    bool sendFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t encryptMode, uint32_t destAddrId,
                   bool final) override;
    void setHeartBeatTimeout(int32_t seconds) override;
    void setSocketTimeout(int32_t seconds) override;
    void setHeartBeatResTimeout(int32_t seconds) override;
    void setHeartBeatTryCount(int32_t count) override;
    void openVideoConnect() override;

    void sendErrorInfoToServer(const std::string& json) override;
    void accountLoginResult(int32_t status, const std::string& message) override;
    void sendLoginInfo() override;
    bool createHubControllerOnce() override;
    void saveBydefaultInfo() override;
    void queueLanReply(uint8_t cmd, const std::string& json, const std::string& remoteIp) override;
    std::vector<std::string> getVideoSizes() override;
    uint32_t getPeerId() override;
    // Read from the session's Z-Wave controller.
    bool zwaveReady() override;
    std::string zwaveNodesInfo() override;

protected:
    AccountData& account() { return m_account; }

private:
    AccountData& m_account;
};
