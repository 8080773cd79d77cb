#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/firmware/transport/PeerResponse.h"
#include "core/firmware/transport/PeerSocket.h"

// The rendezvous client: registers with the rendezvous server (at its port and port + 1; the
// answer gives the peer id and the cone-NAT flag), asks it to connect a peer, punches towards
// a peer's public address, probes the local network, accepts a relay through the server, and
// keeps the peer table's addresses. The server's messages are taken only from the server's
// address at its two ports. The owner calls update periodically: it repeats the registration
// until answered and the heart-beat while registered, and runs the responses' time-out check.
// Data side: a peer's data request (0x90) gets one PeerResponse (at most four), which the
// producers feed through sendP2PData; the peer's confirms (0x92) and close (0x93) reach it.
// A data request is taken only from a peer the server named for a session (punch request, peer
// ready, relay, LAN detection) and only from where it named it; confirms and closes only from
// the address the request came from.
// Started only by the firmware starter.
class P2PClient : public PeerSocket {
public:
    enum Type : uint8_t {
        P2P_CMD_HEART_BEAT = 0x00,
        P2P_CMD_REGIST = 0x01,
        P2P_CMD_REGIST_DONE = 0x02,
        P2P_CMD_CONNECT = 0x03,
        P2P_CMD_PUNCH_REQUEST = 0x04,
        P2P_CMD_PUNCH_DATA = 0x05,
        P2P_CMD_PUNCH_SENT = 0x06,
        P2P_CMD_PEER_READY = 0x07,
        P2P_CMD_REMOTE_READY = 0x08,
        P2P_CMD_SERVER_RELAY_READY = 0x09,
        P2P_CMD_REMOTE_OFFLINE = 0x10,
        P2P_CMD_REREGIST = 0x11,
        P2P_CMD_DETECT_INTERNAL = 0x12,
        P2P_CMD_INTERNAL_DETECT = 0x13,
        P2P_CMD_DATA_REQUEST = 0x90,
        P2P_CMD_RESPONSE = 0x91,
        P2P_CMD_DATA_CONFIRM = 0x92,
        P2P_CMD_REQUEST_CLOSED = 0x93,
        P2P_CMD_PEER_OFFLINE = 0x94,
        P2P_CMD_SIGN_OFF = 0xFF,
    };
    struct Settings {
        PeerSocket::Options socket;
        double registerRetrySeconds = 5;  // update resends an unanswered registration this often
        double heartBeatSeconds = 20;     // and the heart-beat while registered
        double remoteTimeoutSeconds = 5;  // and the responses' confirm time-out check
        uint32_t maxResendChunks = PeerResponse::kDefaultMaxResendChunks;  // per resend request
        // Empty: AccountData's AddrId and account mode.
        std::function<uint32_t()> addrId;
        std::function<int32_t()> mode;
    };

    // `serverAddress` (dotted IPv4) and `serverPort`: settings, no default. Starts the receive
    // thread and tries a registration (sent only when the socket is bound already).
    P2PClient(const std::string& serverAddress, int serverPort, uint8_t clientType);
    P2PClient(const std::string& serverAddress, int serverPort, uint8_t clientType, Settings settings);
    ~P2PClient() override;

    // One datagram (receive thread; also the fuzz target's entry). Short ones, and server
    // messages from elsewhere than the server, are dropped.
    void handle_receive(const std::string& data, const std::string& ip, int port) override;
    // Sends the registration to both server ports unless registered or not bound yet.
    void registToServer() override;

    void startConnect() { m_connectEnabled = true; }
    // Leaves the registration and sends the sign-off; update does nothing until startConnect.
    void stopConnect();
    void signOff();
    // A new client type: stopConnect, rebind on 41527 + `type`, startConnect; update
    // registers again. Any thread.
    void setP2PClient(uint8_t type);
    // Without a cone NAT false, nothing sent; else the peer's entry (made when missing) and
    // CONNECT to the server.
    bool connectToPeer(uint32_t peerId);
    // 1 reachable, 0 pending, -1 offline or unknown.
    int checkConnectStatus(uint32_t peerId);
    bool checkIsConnect() const { return m_registered; }
    bool isRegistering() const { return m_registering; }
    bool coneNat() const { return m_coneNat; }
    void cleanPeers();
    void cleanPeer(uint32_t peerId);
    // The owner's periodic tick (one thread): elapsed seconds since the last call.
    void update(float elapsed);

    static constexpr std::size_t kMaxResponses = 4;
    // The peers the server named for a session, at most this many (the one named longest ago goes).
    static constexpr std::size_t kMaxNamedPeers = 64;
    // The response map's key: both numbers signed decimal, "%d/%d".
    static std::string responseKey(uint32_t peerId, uint32_t cookieId);

    // Requesting side: a data request, a confirm (resend `count` chunks from `position`) and a
    // close, each to the peer's table address. Any thread.
    void sentRequestToPeer(uint32_t peerId, uint32_t sourceId, uint32_t cookieId);
    void sendDataConfirm(uint32_t peerId, uint32_t cookieId, uint32_t position, uint32_t count);
    void requestClosed(uint32_t peerId, uint32_t cookieId);

    // Hands `data` to every running response for `sourceId` (the second form: of `peerId` only).
    // True when one took it, or `data` is empty; false when none matches. Producers' threads.
    bool sendP2PData(uint32_t sourceId, const std::string& data);
    bool sendP2PData(uint32_t peerId, uint32_t sourceId, const std::string& data);
    // Client type 1: closes the peer's first response in key order; type 0: nothing.
    void stopPeerReq(uint32_t peerId);
    void closePeerResponseByKey(const std::string& key);
    void closePeerResponseByPeerId(uint32_t peerId);
    // The responses held, and a look into one (false when the key has none). Any thread.
    std::size_t responseCount();
    bool withResponse(const std::string& key, const std::function<void(PeerResponse&)>& look);

    // Four address bytes as dotted decimal text, each byte unsigned.
    static std::string ipBytesToText(const std::string& data, std::size_t offset);
    // The shortest datagram each type's handler reads; 0 for a type that is not handled.
    static std::size_t minimumLength(uint8_t type);
    // Whether `type` is one the server alone sends.
    static bool isServerType(uint8_t type);

private:
    bool sendRegistration();
    bool fromServer(const std::string& ip, int port) const;
    void registDone(const std::string& data);
    void startHeartBeat();
    void punchRequest(const std::string& data);
    void peerReady(const std::string& data);
    void setAddress(uint32_t peerId, const std::string& ip, int port);
    void remoteOffline(const std::string& data);
    void reRegist();
    void detectInternalPeer(const std::string& data);
    void receivedInternalDetect(const std::string& data, const std::string& ip, int port);
    void sendToServer(uint8_t type, const std::string& payload);
    void dataRequest(const std::string& data, const std::string& ip, int port);
    void receiveResponse(const std::string& data);
    void receiveDataConfirm(const std::string& data);
    void closePeerResponse(const std::string& data);
    bool deliver(const std::string& data, const std::function<bool(const PeerResponse&)>& matches);
    // Where the server said a peer's datagrams come from.
    struct NamedPeer {
        std::string ip;          // empty: any address (a LAN peer, named by its port)
        int port = 0;
        bool viaServer = false;  // relayed: from the server's address, either port
        uint64_t order = 0;
    };
    // `ip` empty: any address; `viaServer`: relayed, from the server.
    void namePeer(uint32_t peerId, const std::string& ip, int port, bool viaServer);
    bool fromNamedPeer(uint32_t peerId, const std::string& ip, int port);
    bool fromEntry(uint32_t peerId, const std::string& ip, int port);

    Settings m_settings;
    std::atomic<bool> m_registered{false};
    std::atomic<bool> m_registering{false};
    std::atomic<bool> m_heartBeatEnabled{false};
    std::string m_serverAddress;
    int m_serverPort;
    std::string m_serverAddress2;
    int m_serverPort2;
    std::atomic<bool> m_connectEnabled{false};
    std::atomic<bool> m_coneNat{false};
    // update's own timers (its caller's thread).
    double m_sinceRegister = 0;
    double m_sinceHeartBeat = 0;
    double m_sinceRemoteCheck = 0;
    // Guards the map and every call into its responses; taken before a response's lock and
    // before m_addressLock (inside the sends), never inside m_addressLock.
    std::mutex m_responseLock;
    std::map<std::string, std::unique_ptr<PeerResponse>> m_responseMap;
    // Under m_addressLock.
    std::map<uint32_t, NamedPeer> m_namedPeers;
    uint64_t m_namedOrder = 0;
};
