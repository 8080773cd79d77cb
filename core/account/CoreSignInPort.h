#pragma once

#include "core/account/SignInPort.h"

class AccountData;

// The sign-in's neighbours in the running hub: the process's cloud link, the application's
// message router, the hub controller, the camera pipeline, the audio player, the event
// state and the web API's error report. Stateless; safe from any thread.
class CoreSignInPort final : public SignInPort {
public:
    explicit CoreSignInPort(AccountData& account) : m_account(account) {}

    int32_t getConnectState() override;
    uint32_t getCurrentPort() override;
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
    void stopQRCodeScanner() override;
    void stopCamera() override;
    void startCamera() override;
    void setCameraParameters() override;
    void saveBydefaultInfo() override;
    void queueLanReply(uint8_t cmd, const std::string& json, const std::string& remoteIp) override;
    void playAudioRepeat(const std::string& name, int32_t count, float interval) override;
    void playAudioByName(const std::string& name, int32_t plays, int32_t pauseMicros, float seconds) override;
    std::vector<std::string> getVideoSizes() override;
    uint32_t getPeerId() override;
    void updateEvents(float elapsed) override;

private:
    AccountData& m_account;
};
