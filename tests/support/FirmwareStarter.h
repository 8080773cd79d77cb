#pragma once

// Runs chosen camera-firmware servers in this process, on a given address and port each, and
// feeds the hub camera's buffer (CameraServer) at real pace from a MediaSamples file. The
// firmware_starter program is this class behind a command line (tests/support/README.md).
// The hub's start-up starts none of this.
//
// Built today: the firmware's RTSP (554), ONVIF (8080) and HLS (8088) listeners
// (fwcmd::ProcessProc15, ProcessProcOnvif, ProcessProcHls: their pools, pacing, flags and close
// pauses) on the given address and ports, the starter standing in for the signed-in device their
// start gate waits for; HLS requests go to the firmware's HLS front (HlsServer). The command
// server: its own listener (fwcmd::ProcessProc3, with bRun113) on a thread of the starter. The
// rendezvous client (P2PClient), ticked by a thread of the starter. The
// discovery responder: the firmware's multicast server (fwcmd::startMulticastServer, held in
// m_multicastServer) on 239.255.255.250 with its callback recvPelMulticastServer.
// The hub announcement (HubAnnouncement::run) through a process link that holds the LAN frame
// socket in its slot. The device registration thread (ProcessProc9), on a board shell that
// names the starter's address as wlan0's. The cloud sign-in: the account session on the core
// thread (Scheduler loop) over the process's cloud link, whose slot holds the camera's second
// link (CameraSecondLink); once that link is logged in, the hub camera's cloud uplink
// (RecordingClient) sends the camera buffer through it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/account/CameraInfo.h"
#include "core/account/DeviceShell.h"
#include "core/account/GlobalLock.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/firmware/camera/CameraSecondLink.h"
#include "core/firmware/camera/DeviceRegistration.h"
#include "core/firmware/camera/HubAnnouncement.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/DeviceTicks.h"
#include "core/firmware/camera/MulticastAnswer.h"
#include "core/firmware/onvif/PelMulticastServer.h"
#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/firmware/camera/FirmwareUpdate.h"
#include "core/firmware/camera/StreamListeners.h"
#include "core/firmware/hls/HlsServer.h"
#include "core/firmware/rtsp/Rtsptask.h"
#include "core/foundation/Globals.h"
#include "core/foundation/Scheduler.h"
#include "core/foundation/UserDefault.h"
#include "core/security/RsaCipher.h"
#include "core/stream/AdtsContext.h"
#include "core/stream/CameraServer.h"
#include "core/stream/RecordingClient.h"
#include "tests/support/FlashPartitionShell.h"
#include "tests/support/MediaSamples.h"
#include "core/firmware/transport/LinuxUDP.h"
#include "core/firmware/transport/LinuxUDP2.h"
#include "core/firmware/transport/P2PClient.h"
#include "tests/support/TestRegistrationServer.h"

struct FirmwareStarterOptions {
    std::string address = "127.0.0.1";
    // A port per server to run (0: any free one); a server not given is not started.
    std::optional<int> rtsp, onvif, hls, command;
    // UDP ports of the LAN frame socket and the search responder; not given: not run.
    std::optional<int> lan, search;
    // The hub announcement's period in ms, through the LAN frame socket (needs lan); not
    // given: not run.
    std::optional<int> announceMs;
    // The device registration thread against this URL; empty: not run. Its pause after a
    // refused attempt (0: the thread's 2 s) and the only authority its HTTPS trusts (empty:
    // the system's).
    std::string registration;
    int registrationRetryMs = 0;
    std::string caFile;
    // The rendezvous client: the server's dotted address and port (both or neither; no
    // default), its client type, and how often the starter ticks it (its update).
    std::string p2pServer;
    std::optional<int> p2pPort;
    int p2pType = 0;
    double p2pTickSeconds = 1;
    // UDP port of the discovery responder (3702 is discovery's); not given: not run.
    std::optional<int> discovery;
    // The wired interface whose address the ONVIF and discovery answers name (empty: eth0).
    std::string interface;
    std::string user, password;  // the hub camera's login
    std::string media;           // an Annex B H.264 file; the same name with ".aac" is its audio
    std::string dir;             // the settings and files folder
    std::string snapshot;        // a file stored as the hub camera's latest snapshot
    std::string cameraKey;       // the camera key (16, 24 or 32 bytes) the MJPEG parts are sealed with
    // The firmware update's publisher key (PEM) and a file standing for the flash partition
    // (the board's flash commands erase it and copy the image into it); empty: not set.
    std::string firmwareKey, partition;
    // The test cloud service's registration port on 127.0.0.1 (not given: no sign-in) and
    // a file of three lines: the account's e-mail, password and authorisation code (kept
    // off the command line). Needs dir: the hub's key pair and settings go there.
    std::optional<int> cloud;
    std::string cloudLogin;
    int maxConnections = 3;      // the RTSP and ONVIF pools' workers (the HLS pool has the firmware's 6)
    bool deviceThreads = false;  // the firmware's device threads (key, ticks, network switch, tracking)
};

class FirmwareStarter {
public:
    // Throws std::runtime_error when a server cannot be started (not built yet, or its
    // address cannot be bound) or the media cannot be read.
    explicit FirmwareStarter(FirmwareStarterOptions options) : m_options(std::move(options)) {
        if (!m_options.dir.empty()) {
            std::filesystem::create_directories(m_options.dir);
            m_writable = std::filesystem::absolute(m_options.dir).string() + "/";
            SYSTEM_WRITABLE_PATH = m_writable.data();
            WRITABLEPATH = m_writable;
        }
        // Before the account is first used: it reads the registration settings once.
        setUpCloud();
        if (!m_options.user.empty() || !m_options.password.empty() || m_options.rtsp || m_options.onvif ||
            m_options.hls) {
            strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
            camera.strUserName = m_options.user;
            camera.strPassword = m_options.password;
            // The flags the listeners read for every connection: 8080 and 554 serve while the RTSP
            // one is set, 8088 while the HLS one is.
            camera.bIsRtsp = m_options.rtsp.has_value() || m_options.onvif.has_value();
            camera.bIsHls = m_options.hls.has_value();
            AccountData::getInstance()->setCameraInfo(camera);
        }
        if (!m_options.snapshot.empty()) {
            const std::string picture = streamtest::readWholeFile(m_options.snapshot);
            if (picture.empty()) throw std::runtime_error("no snapshot in " + m_options.snapshot);
            AccountData::getInstance()->setSnapshotData(picture.data(), static_cast<uint32_t>(picture.size()));
        }
        if (!m_options.cameraKey.empty()) AccountData::getInstance()->setCameraKey(m_options.cameraKey);
        setUpFirmwareUpdate();
        if (!m_options.interface.empty()) {
            Pel::PelOnvifServer::Settings onvif = Pel::PelOnvifServer::settings();
            onvif.wiredInterface = m_options.interface;
            Pel::PelOnvifServer::setSettings(onvif);
        }
        try {
            startStreamListeners();
            if (m_options.command) startCommandServer();
            startCloud();
            startLanSockets();
            startRegistration();
            startP2PClient();
            if (m_options.discovery) startDiscovery();
            if (!m_options.media.empty()) startFeed();
            if (m_options.deviceThreads) m_deviceThreads.start();
        } catch (...) {
            stopAll();
            throw;
        }
    }

    ~FirmwareStarter() { stopAll(); }
    FirmwareStarter(const FirmwareStarter&) = delete;
    FirmwareStarter& operator=(const FirmwareStarter&) = delete;

    int rtspPort() const { return m_rtspPort; }
    int hlsPort() const { return m_hlsPort; }
    int commandPort() const { return m_commandPort; }
    int onvifPort() const { return m_onvifPort; }

    // "READY" and, for each server that runs, its name and bound port.
    std::string readyLine() const {
        std::string line = "READY";
        if (m_options.rtsp) line += " rtsp=" + std::to_string(m_rtspPort);
        if (m_options.onvif) line += " onvif=" + std::to_string(m_onvifPort);
        if (m_options.hls) line += " hls=" + std::to_string(m_hlsPort);
        if (m_options.command) line += " command=" + std::to_string(m_commandPort);
        if (m_lanRuns) line += " lan=" + std::to_string(*m_options.lan);
        if (m_search) line += " search=" + std::to_string(*m_options.search);
        if (m_p2p) line += " p2p=" + std::to_string(41527 + m_options.p2pType);
        if (m_options.deviceThreads) line += " device-threads=on";
        if (m_discovery) line += " discovery=" + std::to_string(*m_options.discovery);
        if (m_announce.joinable()) line += " announce=" + std::to_string(*m_options.announceMs);
        if (m_registration.joinable()) line += " registration=on";
        if (m_core.joinable()) line += " cloud=on";
        return line;
    }

private:
    // Ends the listeners, every open connection and the feed, and waits for their threads.
    void stopAll() {
        {
            std::lock_guard<std::mutex> guard(m_p2pLock);
            m_stop = true;
        }
        m_p2pWake.notify_all();
        if (m_p2pTick.joinable()) m_p2pTick.join();
        if (m_p2p) m_p2p->stopConnect();  // signs off with the server
        m_p2p.reset();
        m_deviceThreads.stop();
        stopCommandServer();
        // Stopped before it is released: its callback reads the pointer until the thread ends.
        if (m_discovery) fwcmd::stopMulticastServer();
        m_discovery = false;
        stopRegistration();
        m_announcing = false;
        if (m_announce.joinable()) m_announce.join();
        stopCloud();
        if (m_linkInstalled) LinuxNetMgr::Destory();  // the second link in its slot goes first  // with the LAN frame socket in its slot
        m_linkInstalled = false;
        m_lan.reset();
        m_search.reset();
        stopStreamListeners();
        if (m_feed.joinable()) m_feed.join();
    }

    // ---- the RTSP, ONVIF and HLS listeners ----
    // Starts the listeners asked for on their ports and waits until each listens (10 s at most).
    void startStreamListeners() {
        if (!m_options.rtsp && !m_options.onvif && !m_options.hls) return;
        // The stand-in device passes the start gate of 8080 and 554 itself: signed in (the clock
        // is the system's).
        if (m_options.rtsp || m_options.onvif)
            AccountData::getInstance()->setLoginStep(Pel::PelMulticastServer::kSignedInStep);
        fwcmd::ListenerSettings settings = fwcmd::listenerSettings();
        settings.bindAddress = m_options.address;
        settings.rtspPort = m_options.rtsp.value_or(0);
        settings.onvifPort = m_options.onvif.value_or(0);
        settings.hlsPort = m_options.hls.value_or(0);
        fwcmd::setListenerSettings(settings);
        fwcmd::StreamListenerSettings own = fwcmd::streamListenerSettings();
        own.rtspThreads = own.onvifThreads = m_options.maxConnections;
        auto rtsp = std::make_shared<std::promise<int>>(), onvif = std::make_shared<std::promise<int>>(),
             hls = std::make_shared<std::promise<int>>();
        own.onRtspListening = [rtsp](int port) { rtsp->set_value(port); };
        // The addresses of the ONVIF answers name the port it listens on.
        own.onOnvifListening = [onvif](int port) {
            if (port > 0) Pel::PelOnvifServer::getInstance()->setPort(static_cast<uint16_t>(port));
            onvif->set_value(port);
        };
        own.onHlsListening = [hls](int port) { hls->set_value(port); };
        fwcmd::setStreamListenerSettings(own);
        Pel::PelOnvifServer::getInstance();  // made before a worker can ask for it (a first call must not overlap another)
        fwcmd::bStopStreamListeners = false;
        if (m_options.rtsp) m_listeners.emplace_back([] { fwcmd::ProcessProc15(nullptr); });
        if (m_options.onvif) m_listeners.emplace_back([] { fwcmd::ProcessProcOnvif(nullptr); });
        if (m_options.hls) m_listeners.emplace_back([] { fwcmd::ProcessProcHls(nullptr); });
        const auto bound = [this](std::promise<int>& promise, const std::optional<int>& asked) {
            if (!asked) return 0;
            std::future<int> port = promise.get_future();
            const int got = port.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? port.get() : -1;
            if (got <= 0) throw std::runtime_error("cannot listen on " + m_options.address + ":" + std::to_string(*asked));
            return got;
        };
        m_rtspPort = bound(*rtsp, m_options.rtsp);
        m_onvifPort = bound(*onvif, m_options.onvif);
        m_hlsPort = bound(*hls, m_options.hls);
    }

    // The listeners end their connections (an ONVIF one after its close pause) and their pools.
    void stopStreamListeners() {
        if (m_listeners.empty()) return;
        fwcmd::bStopStreamListeners = true;
        // The front's reader leaves the camera buffer before anything else ends.
        if (m_options.hls) HlsServer::getInstance()->stopWork();
        for (std::thread& t : m_listeners) t.join();
        m_listeners.clear();
        if (m_options.hls) HlsServer::getInstance()->stopWork();  // a request that came meanwhile
        fwcmd::bStopStreamListeners = false;
        fwcmd::setStreamListenerSettings({});
    }

    // ---- the command server ----
    void setUpFirmwareUpdate() {
        if (m_options.firmwareKey.empty() && m_options.partition.empty()) return;
        fwcmd::FirmwareUpdateSettings settings = fwcmd::firmwareUpdateSettings();
        if (!m_options.firmwareKey.empty())
            settings.publicKeyFile = std::filesystem::absolute(m_options.firmwareKey).string();
        fwcmd::setFirmwareUpdateSettings(settings);
        if (!m_options.partition.empty())
            m_flash = std::make_unique<FlashPartitionShell>(
                std::filesystem::absolute(m_options.partition).string(),
                WRITABLEPATH + settings.imageFolder + "/" + settings.imageName);
    }

    // Runs fwcmd::ProcessProc3 on the given address and port and waits until it listens.
    void startCommandServer() {
        fwcmd::ListenerSettings settings = fwcmd::listenerSettings();
        settings.commandPort = *m_options.command;
        settings.bindAddress = m_options.address;
        auto bound = std::make_shared<std::promise<int>>();
        std::future<int> port = bound->get_future();
        settings.onListening = [bound](int p) { bound->set_value(p); };
        fwcmd::setListenerSettings(settings);
        fwcmd::bRun113 = true;
        m_command = std::thread([] { fwcmd::ProcessProc3(nullptr); });
        m_commandPort = port.get();
        if (m_commandPort < 0) {
            m_command.join();
            throw std::runtime_error("cannot listen on " + m_options.address + ":" + std::to_string(*m_options.command));
        }
    }

    // Clears bRun113; the listener sees it after its next accept, so one connection wakes it.
    // Returns once its pool has stopped.
    void stopCommandServer() {
        if (!m_command.joinable()) return;
        fwcmd::bRun113 = false;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(m_commandPort));
        if (inet_pton(AF_INET, m_options.address.c_str(), &addr.sin_addr) != 1 || addr.sin_addr.s_addr == INADDR_ANY)
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(fd);
        m_command.join();
    }
    // ---- end of the command server ----

    // ---- the LAN sockets (the LAN frame socket hands its frames to the account) ----
    // The rendezvous client and the thread that ticks it.
    void startP2PClient() {
        if (!m_options.p2pPort) return;
        m_p2p = std::make_unique<P2PClient>(m_options.p2pServer, *m_options.p2pPort,
                                            static_cast<uint8_t>(m_options.p2pType));
        m_p2pTick = std::thread([this] {
            const auto every = std::chrono::duration<double>(m_options.p2pTickSeconds);
            auto last = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(m_p2pLock);
            while (!m_p2pWake.wait_for(lock, every, [this] { return m_stop.load(); })) {
                const auto now = std::chrono::steady_clock::now();
                m_p2p->update(std::chrono::duration<float>(now - last).count());
                last = now;
            }
        });
    }

    void startLanSockets() {
        if (m_options.lan) {
            LinuxUDP::Options lan;
            lan.port = static_cast<uint16_t>(*m_options.lan);
            m_lan = std::make_unique<LinuxUDP>(lan);
            if (!m_lan->init()) throw std::runtime_error("cannot start the LAN frame socket");
            m_lanRuns = true;
            if (m_options.announceMs) startAnnouncement();
        }
        if (m_options.search) {
            LinuxUDP2::Options search;
            search.port = static_cast<uint16_t>(*m_options.search);
            search.answerPort = static_cast<uint16_t>(*m_options.search + 1);
            m_search = std::make_unique<LinuxUDP2>(search);
            if (!m_search->init()) throw std::runtime_error("cannot start the search responder");
        }
    }

    // The announcement goes out through the process's cloud link, as on a camera: a link
    // without threads (no server) whose LAN slot holds the socket, so the account's LAN
    // answers go out too.
    void startAnnouncement() {
        if (!m_linkInstalled) {  // a signed-in starter's cloud link takes the socket instead
            LinuxNetMgr::Options options;
            options.startThreads = false;
            LinuxNetMgr::install(std::make_unique<LinuxNetMgr>(options));
            m_linkInstalled = true;
        }
        LinuxNetMgr::getInstance()->setLanLink(std::move(m_lan));
        m_announcing = true;
        m_announce = std::thread([this] {
            HubAnnouncement::run(*LinuxNetMgr::getInstance(), m_announcing, *m_options.announceMs);
        });
    }

    // ---- the cloud sign-in and the second link ----
    void setUpCloud() {
        if (!m_options.cloud) return;
        if (m_options.dir.empty()) throw std::runtime_error("--cloud needs --dir");
        std::ifstream login(m_options.cloudLogin);
        if (!std::getline(login, m_email) || !std::getline(login, m_password) || !std::getline(login, m_authCode))
            throw std::runtime_error("no e-mail, password and code lines in " + m_options.cloudLogin);
        if (!generateHubKeyPair()) throw std::runtime_error("cannot make the hub's key pair");
        useTestRegistrationServer(*m_options.cloud);
    }

    // The core start as far as a camera signs in: the cloud link with the second link in its
    // slot, the session's ticks on the core thread, the account login; the sign-in's end
    // starts the second link (openVideoConnect).
    void startCloud() {
        if (!m_options.cloud) return;
        AccountData* account = AccountData::getInstance();
        LinuxNetMgr::Options link;
        {
            GlobalLock lock;
            link.host = SERVERIP;
            link.port = static_cast<uint32_t>(SERVERPORT);
        }
        link.session = &account->linkSession();
        LinuxNetMgr::install(std::make_unique<LinuxNetMgr>(std::move(link)));
        m_linkInstalled = true;
        CameraSecondLink::install(*LinuxNetMgr::getInstance());
        m_core = std::thread([] { Scheduler::getInstance()->loop(); });
        account->accountLogin(m_email, m_password, m_authCode);
        m_uplinkTick = std::thread([this] { uplinkLoop(); });
    }

    // Every 0.5 s: once the second link is logged in, the hub camera's uplink runs (made
    // once, started again when its worker ended, e.g. after a header it could not send).
    void uplinkLoop() {
        std::unique_lock<std::mutex> lock(m_uplinkLock);
        while (!m_uplinkWake.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_stop.load(); })) {
            LinuxNetMgr* link = LinuxNetMgr::getInstance();
            auto second = link ? std::dynamic_pointer_cast<LinuxNetConnect>(link->videoLink()) : nullptr;
            if (!second || !second->IsLoginSuccess()) continue;
            if (!m_uplink) {
                // The uplink's slot of the camera buffer, as the hub controller opens it.
                CameraServer::getInstance(0, 0x200000)->remoteServerConnect();
                m_uplink = std::make_unique<RecordingClient>(
                    FRAME_DEST_SERVER, AccountData::getInstance()->getCameraInfo().iCameraId);
                m_uplink->init();
                m_uplink->start();
            } else if (m_uplink->isThreadEnded()) {
                m_uplink->start();
            }
        }
    }

    // Runs with m_stop set: the uplink, then the core thread; the link goes after.
    void stopCloud() {
        {
            std::lock_guard<std::mutex> guard(m_uplinkLock);
        }
        m_uplinkWake.notify_all();
        if (m_uplinkTick.joinable()) m_uplinkTick.join();
        m_uplink.reset();
        if (!m_core.joinable()) return;
        Scheduler::getInstance()->stop();
        m_core.join();
    }

    // ---- the device registration thread ----
    // The board's wlan0 as its busybox ifconfig prints it, holding the starter's address;
    // every other command and file is the desktop's (none).
    class AddressShell final : public DeviceShell {
    public:
        explicit AddressShell(const std::string& address)
            : m_line("          inet addr:" + address + "  Bcast:255.255.255.255  Mask:255.255.255.0\n") {}
        Result execute(const std::string& command) override {
            Result result;
            if (command.rfind("ifconfig wlan0", 0) != 0) return result;
            result.output = m_line;
            result.status = 0;
            return result;
        }
        std::optional<std::string> readFile(const std::string&) override { return std::nullopt; }
        bool exists(const std::string&) override { return false; }
        void removeFile(const std::string&) override {}

    private:
        std::string m_line;
    };

    void startRegistration() {
        if (m_options.registration.empty()) return;
        UserDefault* settings = UserDefault::getInstance();
        settings->setStringForKey(DeviceRegistration::kUrlKey, m_options.registration);
        settings->setIntegerForKey(DeviceRegistration::kRetryMsKey, m_options.registrationRetryMs);
        settings->setStringForKey("httpsCaFile", m_options.caFile);
        m_shell = std::make_unique<AddressShell>(m_options.address);
        DeviceShell::install(m_shell.get());
        bRun119 = true;
        m_registration = std::thread([] { ProcessProc9(nullptr); });
    }

    // Clears the run flag and waits for the thread: it ends after its pause or transfer.
    void stopRegistration() {
        if (!m_registration.joinable()) return;
        bRun119 = false;
        m_registration.join();
        DeviceShell::install(nullptr);
        m_shell.reset();
    }

    // ---- the discovery responder ----
    // The server opens only for a signed-in hub: the starter stands in for the sign-in. Returns
    // once the socket is joined (10 s at most).
    void startDiscovery() {
        AccountData::getInstance()->setLoginStep(Pel::PelMulticastServer::kSignedInStep);
        // The firmware's own callback and m_multicastServer, on the given port.
        fwcmd::setMulticastSettings({"239.255.255.250", static_cast<unsigned short>(*m_options.discovery)});
        if (!fwcmd::startMulticastServer()) throw std::runtime_error("cannot start the discovery responder");
        m_discovery = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fwcmd::m_multicastServer.load()->socketOpen()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the discovery responder cannot join its group");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void startFeed() {
        const std::string h264 = streamtest::readWholeFile(m_options.media);
        std::filesystem::path aacPath(m_options.media);
        aacPath.replace_extension(".aac");
        m_video = streamtest::splitAnnexB(h264);
        if (m_video.frames.empty()) throw std::runtime_error("no H.264 access units in " + m_options.media);
        m_audio = streamtest::splitAdts(streamtest::readWholeFile(aacPath.string()));
        m_feed = std::thread([this] { feedLoop(); });
    }

    // Video at 25 frames a second, AAC frames of 1024 samples at the file's rate.
    void feedLoop() {
        using clock = std::chrono::steady_clock;
        CameraServer* server = CameraServer::getInstance(0, 0x200000);
        const double audioMs = m_audio.frames.empty() ? 0 : 1024.0 * 1000.0 / audioRate();
        while (!m_stop) {
            const auto start = clock::now();
            size_t a = 0;
            for (size_t v = 0; v < m_video.frames.size() && !m_stop; ++v) {
                const double videoAt = v * 40.0;
                while (a < m_audio.frames.size() && a * audioMs <= videoAt) {
                    // ADTS-framed, as the firmware's encoder may feed it: the sample's own
                    // configuration is not the buffer's fixed raw-AAC one.
                    const std::string framed =
                        adts_header(m_audio.audioSpecificConfig, m_audio.frames[a].size()) + m_audio.frames[a];
                    server->audioFeed(reinterpret_cast<const uint8_t*>(framed.data()), framed.size());
                    ++a;
                }
                const std::string unit = streamtest::withoutDelimiter(m_video.frames[v]);
                for (bool mainStream : {true, false})
                    server->videoFeed2(reinterpret_cast<const uint8_t*>(unit.data()), unit.size(),
                                       m_video.keyFrames[v], mainStream);
                std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<int>(videoAt + 40)));
            }
        }
    }

    double audioRate() const {
        const uint32_t rate = aac_format(m_audio.audioSpecificConfig).sampleRate;
        return rate > 0 ? rate : 16000;
    }

    FirmwareStarterOptions m_options;
    std::string m_writable;
    int m_rtspPort = 0, m_onvifPort = 0, m_hlsPort = 0;
    std::vector<std::thread> m_listeners;
    int m_commandPort = 0;
    std::thread m_command;
    std::unique_ptr<LinuxUDP> m_lan;
    std::unique_ptr<LinuxUDP2> m_search;
    bool m_lanRuns = false;
    bool m_linkInstalled = false;
    std::atomic<bool> m_announcing{false};
    std::thread m_announce;
    std::unique_ptr<DeviceShell> m_shell;
    std::thread m_registration;
    std::unique_ptr<P2PClient> m_p2p;
    std::thread m_p2pTick;
    std::mutex m_p2pLock;
    std::condition_variable m_p2pWake;
    bool m_discovery = false;  // the process-wide multicast server runs for this starter
    std::atomic<bool> m_stop{false};
    streamtest::AnnexBSample m_video;
    streamtest::AdtsSample m_audio;
    std::thread m_feed;
    DeviceThreadSet m_deviceThreads;
    std::unique_ptr<FlashPartitionShell> m_flash;  // the destructor stops the servers before it goes
    std::string m_email, m_password, m_authCode;     // the cloud login, from the file
    std::thread m_core;                              // the Scheduler loop: the session's ticks
    std::thread m_uplinkTick;
    std::mutex m_uplinkLock;
    std::condition_variable m_uplinkWake;
    std::unique_ptr<RecordingClient> m_uplink;       // the hub camera's uplink through the second link
};
