#pragma once

#include <tinyxml.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Pel {

// The ONVIF device server: the singleton holding the service port, the device UUID, the
// service path and the media profiles, the HTTP head of its answers and the WS-Security
// UsernameToken check. It has no socket of its own; the hub's start-up does not start it.
class PelOnvifServer {
public:
    // An address record of a profile; the stored profiles keep `host` empty.
    struct Uri_t {
        std::string protocol;
        std::string host;
        uint16_t port = 0;
        std::string path;
    };
    // A media profile record with its defaults.
    struct Profile_t {
        std::string token = "Profile_token1";
        std::string name = "Profile1";
        Uri_t streamUri{"rtsp", "", 554, "/live"};
        Uri_t snapshotUri{"http", "", 18080, "/onvif/snapshot.jpeg"};
    };

    // Process-wide settings, read at each use.
    struct Settings {
        // getLocalIP: the wired interface when it runs, else the wireless one.
        std::string wiredInterface = "eth0";
        std::string wirelessInterface = "wlan0";
        // A token is accepted only when its Created lies within this many seconds of the
        // server clock and its nonce was not seen with the same Created within them (clients
        // that keep one nonce for a session send a fresh Created, hence a fresh digest, each
        // time; a captured token replays both); 0 turns both checks off.
        int64_t createdWindowSeconds = 300;
        // Nonce and Created pairs remembered for the replay check, oldest first out.
        std::size_t nonceCacheEntries = 4096;
        // The stream and snapshot addresses carry the hub camera's user name and password
        // (percent-encoded) only when set: the servers behind them ask for credentials.
        bool addressUserPart = false;
        // A request (head and body) longer than this is refused with 413.
        std::size_t maxRequestBytes = 65536;
    };
    static void setSettings(const Settings& settings);
    static Settings settings();

    // The instance (port 8080, a new UUID, "/onvif/zorodozave", one default profile).
    // The first call must not overlap another.
    static PelOnvifServer* getInstance();

    // An empty UUID is replaced by a new one.
    PelOnvifServer(uint16_t port, std::string uuid, std::string servicePath);
    ~PelOnvifServer();
    PelOnvifServer(const PelOnvifServer&) = delete;
    PelOnvifServer& operator=(const PelOnvifServer&) = delete;

    // Nothing to start or stop: the server answers whenever a caller hands it bytes.
    void start();
    void stop();

    uint16_t port() const { return m_usPort; }
    // The port its answers name, for a listener bound elsewhere than 8080.
    void setPort(uint16_t port) { m_usPort = port; }
    const std::string& uuid() const { return m_strUUID; }
    const std::string& servicePath() const { return m_strServicePath; }
    const std::vector<Profile_t>& profiles() const { return m_vecProfile; }
    void addProfile(const Profile_t& profile) { m_vecProfile.push_back(profile); }

    // Takes the next piece of one connection's bytes; `pending` is that connection's text
    // not yet answered (start it empty, keep it with the connection). Returns "" while the
    // request is incomplete, else one whole HTTP response. A call with an empty piece answers
    // a further request already pending. Any thread; connections never share pending text.
    std::string onSocketData(std::string& pending, const std::string& piece);
    // The answer of the named operation (exact names), InvalidArgVal for any other name.
    std::string getResFromCMD(TiXmlDocument* request, const std::string& operation);
    // 400 with a SOAP Sender fault carrying the reason: for a body that is empty, not XML or
    // too deep.
    std::string getResSenderFault(const std::string& reason);

    // The eight-line head (the last one empty), each line ended by CR LF.
    static std::string getHttpHead(int32_t code, int64_t contentLength);
    // The wired interface's IPv4 address when it runs, else the wireless one's; "" when none.
    static std::string getLocalIP();
    // A new random version-4 UUID.
    static std::string getUUID();

    // A copy of the profile with exactly this token, else a default one with an empty token.
    Profile_t getProfileFromToken(const std::string& token) const;

    // False for the three operations answered without a token.
    static bool isCheckAuthorized(const std::string& operation);
    // True when the token (null: none) matches the hub camera's credentials, is fresh and
    // was not used before. Any thread.
    bool checkUsernameToken(TiXmlElement* usernameToken);
    // Base64(SHA-1(decoded nonce + created + password)).
    static std::string getPasswordDigest(const std::string& password, const std::string& nonce,
                                         const std::string& created);

    // The two faults, status 400; the request is not read.
    std::string getResNotAuthorized(TiXmlDocument* request);
    std::string getResInvalidArgVal(TiXmlDocument* request);

    // "http://", the local address, ":", the port and the service path: the one endpoint of
    // every category and service. Looked up afresh on each call.
    std::string serviceAddress() const;

    // The device answers, status 200. None reads the request; each builds its service
    // address once, so all of an answer's addresses agree.
    std::string getResGetDeviceInformation(TiXmlDocument* request);
    std::string getResGetCapabilities(TiXmlDocument* request);
    std::string getResGetServices(TiXmlDocument* request);
    // All twelve fields from one reading of the clock: UTC and local time never disagree.
    std::string getResGetSystemDateAndTime(TiXmlDocument* request);

    // The media element builders: each appends a new element (renamed when `name` is not
    // empty) to the parent, which owns it. The hub video size is read at each build.
    static void addVideoEncoderConfiguration(TiXmlElement* parent, const std::string& name);
    static void addAudioEncoderConfiguration(TiXmlElement* parent, const std::string& name);
    static void addProfile(TiXmlElement* parent, Profile_t profile, const std::string& name);

    // One trt:Profiles per profile; GetProfile answers the requested one as trt:Profile, or
    // InvalidArgVal for an empty or unknown token. Status 200.
    std::string getResGetProfiles(TiXmlDocument* request);
    std::string getResGetProfile(TiXmlDocument* request);

    // The video source element, appended to the parent.
    static void addVideoSource(TiXmlElement* parent);
    // One entry per profile; the source configuration is a fixed empty one. Status 200.
    std::string getResGetVideoSources(TiXmlDocument* request);
    std::string getResGetVideoEncoderConfigurations(TiXmlDocument* request);
    std::string getResGetVideoSourceConfiguration(TiXmlDocument* request);

    // The requested profile's stream or snapshot address on the local address, or
    // InvalidArgVal for an empty or unknown token.
    std::string getResGetStreamUri(TiXmlDocument* request);
    std::string getResGetSnapshotUri(TiXmlDocument* request);
    // The address of a record on the local address (see Settings::addressUserPart).
    static std::string mediaAddress(Uri_t uri);

    // The discovery responder. The answer to one received datagram: a ProbeMatches document
    // for a SOAP Envelope whose Body holds a Probe, "" for anything else (a Hello, Bye or
    // ProbeMatches, text that is not XML or nests too deep), so two responders never answer
    // each other. The probe's MessageID after its last ":" is echoed only when it is printable
    // ASCII without blanks (else RelatesTo is "uuid:"). Keeps no state; any thread.
    std::string onMulticastData(const std::string& datagram);
    // The ProbeMatches document: the Device answer when `types` is exactly "Device", else the
    // NetworkVideoTransmitter one; RelatesTo "uuid:" + messageId, MessageID and Address from
    // the server's UUID, XAddrs the service address. No HTTP head.
    std::string getResProbeMatches(const std::string& messageId, const std::string& types);

    // The epoch seconds of an RFC 3339 date-time (fraction ignored, "Z" or an offset);
    // false when the text has another form.
    static bool parseCreated(const std::string& text, int64_t& seconds);

private:
    // True when the nonce was not seen with this Created within the window; then the pair is
    // remembered.
    bool rememberNonce(const std::string& nonce, const std::string& created, int64_t now, const Settings& settings);

    std::atomic<uint16_t> m_usPort;
    std::string m_strUUID;
    std::string m_strServicePath;
    std::vector<Profile_t> m_vecProfile;

    std::mutex m_nonceLock;
    std::deque<std::pair<std::string, int64_t>> m_nonceOrder;  // oldest first
    std::unordered_map<std::string, int64_t> m_nonceSeen;

    static PelOnvifServer* instance;
};

}  // namespace Pel
