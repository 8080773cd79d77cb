#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The test cloud service as a child process (tests/support/cloudserver/cloud_server.py):
// a registration server and an app server speaking the cloud frame protocol on 127.0.0.1,
// the web API's error-report and DNS look-up routes over HTTP, and a JSON control channel that this class
// wraps. Its frame codec is its own, so it checks the hub rather than agreeing with it.
//
// Every call is thread-safe; calls from several threads run at once (a wait on one thread
// does not hold up another's). The child ends with this
// object, and also when the test process dies (it watches its stdin).
//
// Events: the server records every listen, connect, close, decoded frame ("frame"),
// undecodable input ("bad"), lone heart-beat sign ("sign"), write ("sent") and error
// report ("http") as a JSON object with an index "n". Matches are subsets: {"event":
// "frame", "cmd": 17, "json": {"email": "x"}} matches a frame event whose JSON payload has
// that member. `since` is an index from eventCount(), so a wait ignores older events.
// A restart starts a new event list.
//
// The second-link role "second": an app link whose first frame is a 0x5A login (the hub's
// second link) takes that role. The login is accepted ({"status":1}, its token the link's
// session key) only RSA-sealed with userId, token (16 bytes in hex), socketId, socketType 2
// and socket_version 2; else {"status":0} (an override of 0x5A may answer another status).
// Its frame events carry "logged_in"; media frames (0x54, 0x5D) are recorded by their first
// 32 bytes ("payload_head_hex"). Heart-beats are answered as on any link; talk-back goes
// out through inject with "role": "second"; closeConnections("second") drops the link.
class TestCloudServer {
public:
    struct Options {
        // 0 lets the system pick a free port; restart() reuses the ports of the first start.
        uint16_t registerPort = 0;
        uint16_t appPort = 0;
        uint16_t httpPort = 0;
        uint16_t controlPort = 0;
        // Folder for the service's RSA key pair; empty makes a temporary one that is
        // removed with this object. The key survives restart().
        std::string workDir;
        // Sender id of the service's frames; the hub ignores frames from id 0.
        uint32_t serverId = 0xFFFFFFFF;
        // The child writes every event to stderr as it happens (for debugging a test).
        bool logEvents = false;
        std::vector<std::string> extraArgs;
    };

    TestCloudServer();
    explicit TestCloudServer(Options options);
    ~TestCloudServer();
    TestCloudServer(const TestCloudServer&) = delete;
    TestCloudServer& operator=(const TestCloudServer&) = delete;

    // Spawns the server and waits for its READY line (20 s at most). False, with error()
    // saying why, when it could not start; the object can then be started again.
    bool start();
    // Stops the server and starts it again on the same ports with the same key.
    bool restart();
    // Asks the server to stop and waits for it; kills it after 5 s. Open links are closed.
    void stop();
    // Kills the server at once (SIGKILL), as a crash would.
    void kill();
    bool running() const { return m_pid > 0; }
    const std::string& error() const { return m_error; }

    uint16_t registerPort() const { return m_ports.registerPort; }
    uint16_t appPort() const { return m_ports.appPort; }
    uint16_t httpPort() const { return m_ports.httpPort; }
    uint16_t controlPort() const { return m_ports.controlPort; }
    // The registration server's public key (SubjectPublicKeyInfo PEM) and the file that
    // holds it; the app server's, a different key, likewise.
    const std::string& publicKeyPem() const { return m_publicKeyPem; }
    std::string publicKeyPath() const;
    const std::string& appPublicKeyPem() const { return m_appPublicKeyPem; }
    std::string appPublicKeyPath() const;
    // Base address of the web API ("http://127.0.0.1:<port>").
    std::string webApiAddr() const;

    // One raw control request; the reply has "ok". A transport failure gives
    // {"ok": false, "error": ...}. Waits up to `timeout` seconds for the reply.
    Json::Value call(const Json::Value& request, double timeout = 30);

    // Behaviour of a role ("register", "app", "second", a listener added with addListener, or
    // "all", which is every listener's):
    //   "accept": "normal" | "refuse" (listener closed) | "close" (accept, then close)
    //             | "silent" (accept and record, never answer) | "hang" (connects never
    //             complete: the accept queue is full)
    //   "heartbeat": "sign" (answer 0x01 with the lone byte 0xFE) | "frame" | "none"
    //   "reply_mark": "auto" (AES once the link has a session key) | "plain" | "aes" | "rsa"
    //   "split": [offsets], "split_delay": seconds, "split_step": true (each further piece
    //             waits for step()), "pause_read": true (stop reading the link; what it read
    //             meanwhile waits, and a link closed meanwhile drops it unread)
    // For role "http": "status" (HTTP code), "delay", "body", "accept" ("refuse"/"hang"),
    // and the answer to "/dns_lookup": "dns_status", "dns_body" (text, need not be JSON),
    // "dns_pad" (that many blanks after the body).
    bool setBehaviour(const std::string& role, const Json::Value& settings);
    // Changes the answer to command `cmd` (on `role` only, when given). Fields: "status",
    // "members" (object merged into the reply), "remove" (member names), "answer" (whole
    // reply object), "raw" (payload text, need not be JSON), "reply": false (no answer),
    // "delay" (seconds), "mark", "seq", "src", "dst", "type", "plen", "length" (outer
    // length field), "bad_check", "split", "split_step", "close_after", "times" (applies
    // to the next n requests only; "close_after" on a request answered by nothing closes the
    // link right after reading it); for the heart-beat (1) also "heartbeat" (a policy as
    // in setBehaviour). The newest override of a command wins.
    bool setOverride(int cmd, const Json::Value& fields, const std::string& role = "");
    bool clearOverrides();
    // Changes the account: "email", "password", "auth_code", "role", "camera_key" (32 hex
    // digits), "user_id", "device_key", "check_token" (refuse unknown tokens), the lists
    // "cameras", "schedules", "storage_plans", "pay_plans" (answered to 0x24, 0x66, 0x83,
    // 0x87), "binded_plans" (an object by device id, answered to 0xB3 by its "DID"),
    // "s3_keys" (0xB1), "drive_tokens" (0x88); an unset list answers a bare status, ...
    bool setAccount(const Json::Value& fields);
    // Back to the defaults: behaviours, overrides, account and (unless told) events.
    bool reset(bool clearEvents = true);
    // Opens one more app listener under a new role name (a second app server); its port.
    int addListener(const std::string& role);

    // Sends a frame from the service on the newest open link (of "role", or link "conn").
    // Fields: "cmd", "type", "json" (object) or "payload" (text) or "payload_hex", "mark",
    // "seq", "src", "dst", "plen", "length", "bad_check", "key_hex" (AES key other than the
    // session key), "split", "split_delay", "split_step", or "raw_hex" (bytes as they are).
    // The reply holds "ok", "conn" and the frame's bytes in "bytes_hex".
    Json::Value inject(const Json::Value& frame);
    // The viewer's side of WebRTC signalling relayed by the service. injectSignal sends one
    // signalling message (a JSON object) to the hub as a 0x58 request from the viewer at
    // `viewerAddrId`, on the newest app link; waitForSignal gives the next signalling message
    // the hub addressed to that viewer with `action` ("" any), as JSON, after event `since`.
    Json::Value injectSignal(uint32_t viewerAddrId, const Json::Value& message);
    std::optional<Json::Value> waitForSignal(uint32_t viewerAddrId, const std::string& action, double timeout,
                                             size_t since = 0);
    // Releases the next piece of a stepped write on link `conn` (-1: the newest link).
    bool step(int conn = -1);
    // The service closes its links (of `role`, or all).
    bool closeConnections(const std::string& role = "");

    // Number of events so far: the `since` of a later wait.
    size_t eventCount();
    std::vector<Json::Value> events(const Json::Value& match = Json::objectValue, size_t since = 0);
    // Returns the count-th event matching, as soon as the server has it, or nullopt after
    // `timeout` seconds. The server answers the wait: nothing here sleeps.
    std::optional<Json::Value> waitFor(const Json::Value& match, double timeout, size_t since = 0,
                                       int count = 1);
    std::optional<Json::Value> waitForFrame(int cmd, double timeout, size_t since = 0,
                                            const Json::Value& match = Json::objectValue);
    std::optional<Json::Value> waitForConnection(const std::string& role, double timeout,
                                                 size_t since = 0);
    // The JSON bodies posted to the web API's "/client_log" route, oldest first.
    std::vector<Json::Value> errorReports(size_t since = 0);
    std::optional<Json::Value> waitForErrorReport(const std::string& errorType, double timeout,
                                                  size_t since = 0);

    static std::string hexToBytes(const std::string& hex);
    static std::string bytesToHex(const std::string& bytes);

private:
    bool spawn();
    bool readReady(int fd);
    static int openControl(uint16_t port);
    static Json::Value exchange(int fd, const std::string& line, double timeout);
    void closeFds();
    void reap(bool force);

    Options m_options;
    Options m_ports;
    bool m_ownWorkDir = false;
    pid_t m_pid = -1;
    int m_stdinFd = -1;
    std::vector<int> m_idleControl;  // open control channels not in use
    uint64_t m_generation = 0;       // moves on at every stop, so old channels are dropped
    std::string m_publicKeyPem;
    std::string m_appPublicKeyPem;
    std::string m_error;
    std::mutex m_mutex;
};
