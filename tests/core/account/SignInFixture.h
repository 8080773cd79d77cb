#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/account/SignInMachine.h"
#include "core/account/SignInPort.h"
#include "core/cloudlink/LinkSession.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/FrameSplitter.h"
#include "core/cloudlink/HubFrame.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/KZBUtils.h"
#include "core/security/RsaCipher.h"
#include "tests/core/account/AccountFixture.h"

// The sign-in's neighbours as a recorder: every frame and every call is kept, the link's
// state and answers are set by the test. No network.
class RecordingPort : public SignInPort {
public:
    int32_t connectState = 1;
    uint32_t currentPort = 0;
    std::string currentHost;
    bool acceptFrames = true;
    int disconnects = 0;
    int controllersCreated = 0;
    bool controllerExists = false;
    bool zwave = false;
    std::vector<SentFrame> frames;
    std::vector<std::string> calls;            // neighbour calls in order, by name
    std::vector<std::string> errorReports;     // web API reports
    std::vector<std::pair<int32_t, std::string>> loginResults;
    std::map<std::string, int32_t> keepAlive;  // settings the reply set, by setter
    float eventTime = 0;

    int32_t getConnectState() override { return connectState; }
    uint32_t getCurrentPort() override { return currentPort; }
    std::string getCurrentHost() override { return currentHost; }
    void setCurrentHost(const std::string& host) override { currentHost = host; }
    void setCurrentPort(uint32_t port) override { currentPort = port; }
    void setIsDisConnect(bool) override {
        ++disconnects;
        calls.push_back("disconnect");
    }
    std::string getHostIP() override { return "127.0.0.1"; }
    bool sendFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t mode, uint32_t dest, bool) override {
        if (!acceptFrames) return false;
        frames.push_back({cmd, type, payload, mode, dest});
        calls.push_back("frame " + KZBUtils::itoa(cmd));
        return true;
    }
    void setHeartBeatTimeout(int32_t v) override { keepAlive["heartBeat"] = v; }
    void setSocketTimeout(int32_t v) override { keepAlive["socket"] = v; }
    void setHeartBeatResTimeout(int32_t v) override { keepAlive["heartBeatRes"] = v; }
    void setHeartBeatTryCount(int32_t v) override { keepAlive["tryCount"] = v; }
    void openVideoConnect() override { calls.push_back("openVideoConnect"); }
    void sendErrorInfoToServer(const std::string& json) override {
        errorReports.push_back(json);
        calls.push_back("errorReport");
    }
    void accountLoginResult(int32_t status, const std::string& message) override {
        loginResults.emplace_back(status, message);
        calls.push_back("LINK_ACCOUNT");
    }
    void sendLoginInfo() override { calls.push_back("LOGIN_INFO"); }
    bool createHubControllerOnce() override {
        calls.push_back("hubController");
        if (controllerExists) return false;
        controllerExists = true;
        ++controllersCreated;
        return true;
    }
    void stopQRCodeScanner() override { calls.push_back("stopQR"); }
    void stopCamera() override { calls.push_back("stopCamera"); }
    void startCamera() override { calls.push_back("startCamera"); }
    void setMotionDetect(bool on) override { calls.push_back(on ? "motionDetect on" : "motionDetect off"); }
    void setSoundDetect(bool on) override { calls.push_back(on ? "soundDetect on" : "soundDetect off"); }
    void saveBydefaultInfo() override { calls.push_back("saveBydefaultInfo"); }
    void playAudioRepeat(const std::string& name, int32_t, float) override { calls.push_back("repeat " + name); }
    void playAudioByName(const std::string& name, int32_t, int32_t, float) override { calls.push_back("play " + name); }
    std::vector<std::string> getVideoSizes() override { return {"1920x1080", "1280x720"}; }
    bool zwaveReady() override { return zwave; }
    std::string zwaveNodesInfo() override { return "{\"1\":{\"id\":1}}"; }
    void updateEvents(float elapsed) override { eventTime += elapsed; }

    // The frames of one command, in order.
    std::vector<SentFrame> framesOf(uint8_t cmd) const {
        std::vector<SentFrame> out;
        for (const SentFrame& f : frames) {
            if (f.cmd == cmd) out.push_back(f);
        }
        return out;
    }
    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : calls) n += c == call;
        return n;
    }
};

// A real TCP link to the test cloud server for the tick-driven tests: it connects to the
// current host and port when serviced, enciphers frames with the session's keys, and reads
// the server's frames for the test to dispatch. On every connect it sends the token login
// while the session holds a token, and a drop while waiting in step 1 or 3 sends the hub
// back to the registration server, as the cloud link does.
class TestCloudLink : public RecordingPort {
public:
    explicit TestCloudLink(AccountData& account) : m_account(account) { connectState = 0; }
    ~TestCloudLink() override { closeSocket(); }

    void setIsDisConnect(bool value) override {
        RecordingPort::setIsDisConnect(value);
        if (connectState == 1) connectState = 2;
    }
    bool sendFrame(uint8_t cmd, uint8_t type, std::string payload, int32_t mode, uint32_t dest, bool final) override {
        if (connectState != 1) return false;
        HubFrame frame{m_seq++, m_account.getAddrId(), dest, cmd, type, payload};
        // Sealed as the cloud link seals: with the key of the server it is connected to.
        const LinkRole role = currentPort == static_cast<uint32_t>(UserDefault::getInstance()->getIntegerForKey(
                                                 "RegisterserverPort"))
                                  ? LinkRole::Registration
                                  : LinkRole::App;
        const std::string bytes =
            frame.encode(mode, FrameKeys{m_account.getAESKey(), m_account.linkSession().serverPublicKey(role)});
        if (bytes.empty() || ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
            return false;
        }
        return RecordingPort::sendFrame(cmd, type, std::move(payload), mode, dest, final);
    }

    // Carries out a requested disconnect, connects when not connected, and reads what the
    // server sent within `waitMs`. The frames read wait in received().
    void service(int waitMs) {
        if (connectState == 2) drop();
        if (connectState != 1) connect();
        if (connectState != 1) return;
        pollfd p{m_fd, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0) {
            char buffer[8192];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                drop();
                return;
            }
            FrameSplit split = m_splitter.feed(std::string_view(buffer, static_cast<size_t>(n)), m_account.getAESKey());
            for (HubFrame& f : split.frames) m_received.push_back(std::move(f));
            waitMs = 0;
        }
    }
    std::vector<HubFrame> takeReceived() { return std::exchange(m_received, {}); }
    int connects() const { return m_connects; }

private:
    void connect() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(currentPort));
        const std::string host = currentHost == "localhost" ? "127.0.0.1" : currentHost;
        if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            closeSocket();
            return;
        }
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connectState = 1;
        ++m_connects;
        m_splitter.reset();
        // The session's relogin request, as the cloud link sends it on every connect.
        const std::string relogin = m_account.linkSession().reloginPayload();
        if (!relogin.empty()) {
            sendFrame(FRAME_CMD_USER_RELOGIN, FRAME_CMD_REQ, relogin, FRAME_ENCRYPT_RSA, FRAME_DEST_SERVER, true);
        }
    }
    void drop() {
        closeSocket();
        connectState = 2;
        m_account.linkSession().onLinkLost();
    }
    void closeSocket() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    AccountData& m_account;
    int m_fd = -1;
    uint32_t m_seq = 1;
    int m_connects = 0;
    FrameSplitter m_splitter;
    std::vector<HubFrame> m_received;
};

// Hands one received frame to the sign-in's reply handler for it, as the dispatcher does.
inline void dispatchSignInReply(SignInMachine& machine, const HubFrame& frame) {
    if (frame.type != FRAME_CMD_RES) return;
    switch (frame.cmd) {
    case FRAME_CMD_GET_ADDR_ID: machine.onGetAddrIdReply(frame.payload); break;
    case FRAME_CMD_GET_SERVER_INFO: machine.onGetServerInfoReply(frame.payload); break;
    case FRAME_CMD_GET_ADDR_INFO: machine.onGetAddrInfoReply(frame.payload); break;
    case FRAME_CMD_USER_LOGIN: machine.onUserLoginReply(frame.payload); break;
    case FRAME_CMD_USER_RELOGIN: machine.onUserReloginReply(frame.payload); break;
    case FRAME_CMD_HUB_INFO: machine.onHubInfoReply(frame.payload); break;
    case FRAME_CMD_AUTH_KEY_SAVE: machine.onAuthKeySaveReply(frame.payload); break;
    default: break;
    }
}

// A fresh account session on its own writable folder with the hub's key pair made, and
// its sign-in wired to a port of the test's choice.
class SignInTest : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        ASSERT_TRUE(generateHubKeyPair());
        setSerial("V10-0001-TEST");
    }
    void TearDown() override {
        g_main_thread_block_limit_secs = m_savedLimits[0];
        g_update_thread_block_limit_secs = m_savedLimits[1];
        g_recv_thread_block_limit_secs = m_savedLimits[2];
        ::setAccountId(m_savedAccountId);
        AccountOnDisk::TearDown();
    }
    // A session with its properties loaded from the writable folder's settings.
    std::unique_ptr<FreshAccount> loadedAccount(SignInPort& port) {
        auto account = std::make_unique<FreshAccount>();
        account->setSignInPort(&port);
        account->loadData();
        return account;
    }

private:
    int32_t m_savedLimits[3] = {g_main_thread_block_limit_secs, g_update_thread_block_limit_secs,
                                g_recv_thread_block_limit_secs};
    std::string m_savedAccountId = ::getAccountId();
};

// A fresh session of type `Account` whose sign-in talks to a recording port; the session
// goes before the writable folder does.
template <typename Account = FreshAccount>
class RecordedSignInTest : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        m_account = std::make_unique<Account>();
        m_account->setSignInPort(&m_port);
    }
    void TearDown() override {
        m_account.reset();
        SignInTest::TearDown();
    }
    SignInMachine& machine() { return m_account->signIn(); }

    RecordingPort m_port;
    std::unique_ptr<Account> m_account;
};
