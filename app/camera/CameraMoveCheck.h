#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

// Decides whether an account camera that a discovery answer names at a new address really is
// there. A discovery answer proves nothing (any host on the network can send one naming any
// camera's MAC address or uuid), so the camera's address changes only when the device at the
// new address answers an ONVIF GetDeviceInformation, sent with the camera's login as a
// WS-Security digest, with the identity (serial number, else hardware id) that the camera
// showed at the address the account gave it, while nothing answers with that identity at the
// old address any more.
//
// Threads: learn and check may be called from any thread (the registry calls them with its
// lock held) and only queue work; one worker thread of its own asks the devices and calls
// `moved` without any lock of this object held.
class CameraMoveCheck {
public:
    struct Login {
        std::string user;
        std::string password;
    };
    // The identity of the device at host:port, asked with the login; empty when none answered
    // (or it named nothing). Blocking; called on the worker only.
    using Identify = std::function<std::string(const std::string& host, int port, const Login& login)>;
    // The camera `id` proved itself at `to`; it was listed at `from`.
    using Moved = std::function<void(int id, const std::string& from, const std::string& to)>;

    // Jobs waiting at most; more are dropped (a camera's next report asks again).
    static constexpr size_t kMaxJobs = 64;
    // Refused moves remembered (each is not asked again for kRetryMs); the oldest go first.
    static constexpr size_t kMaxRefused = 256;
    static constexpr int64_t kRetryMs = 10 * 60 * 1000;

    CameraMoveCheck(Identify identify, Moved moved);
    // Stops the worker after the job it runs.
    ~CameraMoveCheck();
    CameraMoveCheck(const CameraMoveCheck&) = delete;
    CameraMoveCheck& operator=(const CameraMoveCheck&) = delete;

    // The identity of account camera `id` at the address the account gives it, learned in the
    // background (asked again when the account gives a new address).
    void learn(int id, const std::string& host, int port, const Login& login);
    // A discovery answer names camera `id`, listed at `from` (ONVIF port `fromPort`), at `to`
    // (port `toPort`). One check per camera waits at a time; a move refused within kRetryMs is
    // not asked again. A refusal is logged once.
    void check(int id, const std::string& from, int fromPort, const std::string& to, int toPort,
               const Login& login);

    // The identity learnt for a camera, empty when none (tests).
    std::string identityOf(int id);
    // Blocks until no job waits or runs (tests).
    void drain();

    // Identify through the ONVIF client (GetDeviceInformation with a WS-Security digest, 3 s).
    static std::string onvifIdentity(const std::string& host, int port, const Login& login);

private:
    struct Job {
        bool isCheck = false;
        int id = 0;
        std::string from;
        int fromPort = 0;
        std::string to;
        int toPort = 0;
        Login login;
    };
    void run();
    void handle(const Job& job);
    void refuse(const Job& job, const char* why);
    void push(Job job);

    Identify m_identify;
    Moved m_moved;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::map<int, std::string> m_identities;
    // (camera id, address) refused, with the time of the refusal.
    std::map<std::pair<int, std::string>, int64_t> m_refused;
    std::thread m_worker;
};
