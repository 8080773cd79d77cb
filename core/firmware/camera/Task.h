#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/firmware/camera/DigestInfo.h"
#include "core/firmware/camera/HeaderInfo.h"
#include "core/foundation/UniqueFd.h"

namespace fwcmd {

// One connection of the camera's command server (port 18080): doit reads one request, finds a
// raw command word or an HTTP request, hands it to its handler and closes the socket after a
// pause. Handlers write their own answers to connfd and never close it.
//
// Threads: a task runs on one worker of its listener's pool and is touched by no other thread.
class task {
public:
    static constexpr size_t kReceiveBytes = 6144;  // one read takes at most one less
    static constexpr size_t kGatherBytes = 64 * 1024;  // a snapshot request gathered over reads

    // Stand-ins for the built handlers (tests); one left empty runs the built one.
    // Process-wide; each task copies them when it is made.
    struct Handlers {
        std::function<void(task&)> getVideo;     // "GET_VIDEO": the live stream
        std::function<void(task&)> addCamera;    // "ADD_CAMERA"
        std::function<void(task&, const char* raw)> audioConnect;            // "firstFrame"
        std::function<void(task&, const std::string& request)> settingWifi;  // "SETTING_CAMERA_WIFI..."
        std::function<void(task&, const std::string& request)> firmwareUpdate;
        std::function<void(task&, HeaderInfo header, const char* raw)> infoConnect;  // "/de-ded/..."
        // These two stand in for the built endpoints when set. Fills `answer`; left empty, the
        // connection's next read comes back to it.
        std::function<void(task&, const std::string& request, std::string& answer)> snapshotConnect;
        std::function<void(task&, const char* raw)> mulplayConnect;  // everything else (MJPEG)
    };
    static void setHandlers(Handlers handlers);

    // The connection's waits, process-wide; each task copies them when it is made.
    struct Settings {
        int closePauseMs = 2000;     // between the answer and the close
        int shortWritePauseMs = 1000;  // after a snapshot answer that did not go out whole
    };
    static void setSettings(const Settings& settings);
    static Settings settings();

    // Takes the accepted socket. Deleting the task closes it if doit has not.
    explicit task(int conn);
    ~task() = default;
    task(const task&) = delete;
    task& operator=(const task&) = delete;

    // Serves one request (the snapshot may ask for more reads), pauses, closes the socket.
    // Pauses go through the SystemClock seam.
    void doit();

    // ---- the HTTP toolkit; answers go to connfd, their write results are not looked at ----

    // Fills `header` from the request line ending in " HTTP/1.1"; without one it stays as it
    // was. Exact comparisons, nothing decoded. Query pairs are cut at "&" within the query;
    // a pair without "=" after its first character is skipped.
    static void headerAnalysis(std::string request, HeaderInfo* header);
    // The 200 head (Server: lighttpd/1.4.30, chunked) and `body` in one write.
    void responseMessage(const char* body);
    // The 404 page for `path` as a plain answer with code 404, except for a path whose first
    // segment is serial_number: no answer at all.
    void response_get(const char* path);
    // Sends nothing and changes nothing.
    void response_post(const char* path, const char* body);
    // The 401 answer text (Basic realm "Unauthorized"); the caller writes it.
    static std::string unauthorizedAnswer();
    // Why a Basic value or a stamped token is refused (the HLS port prints it).
    enum class BasicVerdict { Admitted, BadFormat, BadCredentials };
    enum class TokenVerdict { Admitted, BadFormat, BadTime, BadDigest };
    static BasicVerdict basicVerdict(const std::string& value, const std::string& user, const std::string& password);
    static TokenVerdict stampedTokenVerdict(const std::string& token, const std::string& key);
    // True for exactly "Basic <Base64 of user:password>" naming `user` and `password`.
    static bool checkBasicAuthorization(const std::string& value, const std::string& user,
                                        const std::string& password);
    // True for "seconds-md5hex(seconds text + key)" with the seconds less than 2 hours ahead
    // of the clock (SystemClock seam) and less than 6 hours behind; digests compared in
    // constant time, lower case only.
    static bool checkStampedToken(const std::string& token, const std::string& key);
    // Copies the Digest fields out of `value` (zero-terminated or null) into `digest`.
    static void digestAnalysis(const char* value, DigestInfo* digest);
    // The 404 page's text for `path`.
    static std::string notFoundPage(const std::string& path);

    static constexpr int kSignInPauses = 80;           // ADD_CAMERA's one-second waits for step 12
    static constexpr size_t kTalkBackPieceBytes = 2048;  // the talk-back audio's queue pieces

    // GET_VIDEO: the hub camera's stream sealed with the camera key (VideoStreamReader), on a
    // local reader slot, until a write fails, the slot is taken over, the key does not seal
    // or bRun113 is cleared. Sends wait at most the socket's receive time-out.
    void handleGetVideo();
    // ADD_CAMERA: the identity (public key, serial, status 1, association, firmware version)
    // as a length-prefixed message; the request gathered until it holds 2 + its length (at
    // most ProvisioningFraming::kAddCameraBufferBytes, within the socket's receive time-out),
    // refused while the hub is associated, deciphered with the hub's private key and handed
    // to AccountData::recvUDPData; the confirmation {"status":1} only when that applied it
    // and the sign-in then reaches step 12 within kSignInPauses one-second pauses (SystemClock
    // seam; bRun113 cleared ends the wait).
    void handleAddCamera();
    // firstFrame: playback on, talk-back status 1; every later receive queued in
    // kTalkBackPieceBytes pieces, a shorter rest kept for the next one and dropped at the end;
    // then playback off (the queue emptied) and status 2. Nothing is written.
    void handleAudioConnect(const char* raw);
    // SETTING_CAMERA_WIFI: lines 1 and 2 (ProvisioningFraming::wifiCredentials); the
    // confirmation, then, when it went out whole, AccountData::settingWifi.
    void handleSettingWifi(const std::string& request);
    // The firmware update over this connection (FirmwareUpdate.h has its settings): header,
    // image and end mark, progress answers, MD5 and publisher signature checked as the image
    // arrives, then the flash commands; "firmwareRecvSuccess" only when all of them exit 0.
    // One update at a time (NetWorkData's busy flag); a second one returns unanswered.
    void handleFirmwareUpdate(const std::string& request);
    // The CGI pages under "/de-ded/": picks one row by exact path and query word and writes its
    // answer, a complete chunked body even when the handler's text is empty. Nothing for no row.
    // Switching test mode on and the test-mode pages answer only while the hub is not linked
    // to an account, or to a request with the hub camera's Basic credentials. A handler set
    // through setHandlers takes the place of all this.
    void handleInfoConnect(HeaderInfo header, const char* raw);
    // The snapshot endpoint: appends `request` to recvBuffer and, once a whole request is
    // there, fills `answer` (the picture, the 404 text or the 401 answer) and returns true;
    // otherwise false with `answer` empty. Admitted by the hub camera's Basic login or a
    // stamped token keyed with its password; a camera without a login admits no one.
    bool handleSnapshotConnect(const std::string& request, std::string& answer);
    // The MJPEG endpoint for "/video.mjpeg" with the user and the MD5 of the password as the
    // query's two values: the stream head, then every second the latest snapshot sealed with
    // the camera key from a zero IV, until a part fails or bRun113 is cleared (the server
    // stops). Wrong values get the 401 refusal page; another path or method gets nothing.
    void handleMulplayConnect(const char* raw);

    // ---- the CGI handlers; each returns its answer in chunk form ----
    std::string cmdGetTestStatus();
    std::string cmdSetUserStatus();
    std::string cmdSetTestStatus();
    std::string cmdSetSerialSuccess();
    std::string cmdSysReset();
    std::string cmdSysReboot();
    std::string cmdIR_CUT_ON();
    std::string cmdIR_CUT_OFF();
    std::string cmdPIR_Alarm_ON();
    std::string cmdPIR_Alarm_OFF();
    // "var version=<CAMERA_VERSION up to its first line break>\n" (the whole text without one).
    std::string cmdFirmwareRead();
    // "Success\n" only: images arrive through the raw update command.
    std::string cmdFirmwareUpdate();
    // Device information: values cut from the board's command outputs; empty when a marker
    // is missing (later commands then do not run).
    std::string cmdGetdeviceinfo();
    std::string cmdGetChipInfo();
    std::string cmdGetSerial();
    // Network, pan-tilt, infrared and storage pages. Every command is a fixed text; request
    // values are only compared with fixed words.
    std::string cmdOpenLAN();
    std::string cmdGetLANInfo();
    std::string cmdOpenWIFI();
    std::string cmdGetWIFIInfo();
    std::string cmdStopVideo();
    // Access-point mode (scripts only when its module is missing); "Failed\n" without ra0.
    std::string cmdOpenAP();
    // Station mode (switched only when its module is missing), then the scan's ESSID lines.
    std::string cmdGetSearchWIFI();
    std::string cmdGetRTSPPort();
    // The card's mount line, "haveSDCard" or "noneSDCard".
    std::string cmdGetDevStatus();
    // At most one step for "up", "down", "left", "right"; anything else moves nothing.
    std::string cmdPtzCtrl(const std::string& act);
    // Writes the whole answer, then runs the (capped) homing sweep on this worker.
    void cmdPtzCtrlScan();
    std::string cmdSetInfraredAuto();
    std::string cmdSetInfraredStop();

    UniqueFd connfd;            // the accepted socket
    std::string recvBuffer;     // request bytes the snapshot endpoint gathers
    std::string pendingStream;  // GET_VIDEO bytes not yet sealed
    std::array<uint8_t, 16> streamIv{};

private:
    // Writes all of `bytes`; false when fewer went out.
    bool writeAll(const std::string& bytes);
    // Whether the request may switch test mode on or reach a test-mode page.
    static bool testAccessAllowed(const char* raw);
    // Feeds the snapshot endpoint the connection's further reads until it answers, within
    // kGatherBytes and the socket's receive time-out; false when it never does.
    bool gatherSnapshot(const std::string& first, std::string& answer);
    // A viewer that stops reading fails a write after the receive time-out.
    void limitSendWait();
    // The 16-bit little-endian length, then `body`; false when either did not go out whole.
    bool writeLengthPrefixed(const std::string& body);
    void streamMjpeg();
    void pause(int ms) const;

    Handlers m_handlers;
    Settings m_settings;
};

// The plain answer: "HTTP/1.1 <code> OK", Connection: Close, content-length, the body; one write.
void response_plain(task& connection, const char* body, int code);
// One MJPEG part: its head (Content-DeLength `plainLength`, Content-Length the size of
// `sealed`), then `sealed`, each written whole. False when a write fails or `sealed` is empty.
bool response_file(task& connection, const std::string& sealed, uint64_t plainLength);
// The chunk form of a handler's text: hex length, line end, text, line end, "0", empty line;
// an empty text is the closing chunk alone.
std::string chunkForm(const std::string& text);

}  // namespace fwcmd
