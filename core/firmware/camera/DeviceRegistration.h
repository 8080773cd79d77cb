#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

class DeviceShell;

// Registers the device with the cloud service once it has a LAN address: POSTs serial
// number, model, firmware version and address as JSON until the answer's "status" is the
// integer 1. The hub's start-up does not run it.
class DeviceRegistration {
public:
    // What one POST gave: the answer text, or nullopt when the transfer failed (`unresolved`
    // when it failed resolving the host name).
    struct Attempt {
        Attempt(std::optional<std::string> text = std::nullopt, bool failedLookUp = false)
            : answer(std::move(text)), unresolved(failedLookUp) {}
        std::optional<std::string> answer;
        bool unresolved = false;
    };
    using Post = std::function<Attempt(const std::string& body)>;
    struct Options {
        std::string url = "https://registration.invalid/device_registration";
        Post post;                                    // empty: an HTTPS POST to `url`
        std::function<void(int ms)> sleep;            // empty: SystemClock
        std::function<std::string()> networkStatus;   // empty: Pel::checkNetworkStatus
        // After the loop, when any attempt failed resolving the host name; empty: res_init,
        // so the system resolver re-reads its configuration.
        std::function<void()> reReadResolver;
        DeviceShell* shell = nullptr;                 // empty: DeviceShell::current()
        int retryMs = 2000;
        int waitMs = 1000;
    };

    // The interface's address text, as the carrier decides; `previous` when the carrier
    // says neither "1" nor "0".
    static std::string addressText(DeviceShell& shell, const std::string& previous);
    // The address between "addr:" and "Bcast:"; nullopt (skip the pass) when a marker is
    // missing or "Bcast:" lies at position 5 or earlier.
    static std::optional<std::string> cutAddress(const std::string& text);
    static std::string body(const std::string& serial, const std::string& version, const std::string& address);
    // Only the integer 1 in "status" counts.
    static bool registered(const std::string& answer);
    // The HTTPS POST: JSON header, 15 s connect time-out, HttpsSetup's verification.
    static Attempt httpsPost(const std::string& url, const std::string& body);

    // Passes while `running` is set; clears it once registered.
    static void run(Options options, std::atomic<bool>& running);

    // The setting naming the registration URL (the Options default when empty).
    static constexpr const char* kUrlKey = "deviceRegistrationUrl";
    // The settings for the pause after a refused or failed attempt and the wait for an
    // address, in milliseconds (the Options defaults when 0 or less).
    static constexpr const char* kRetryMsKey = "deviceRegistrationRetryMs";
    static constexpr const char* kWaitMsKey = "deviceRegistrationWaitMs";
};

// Run flag of ProcessProc9: set it, then start the thread; cleared once registered.
extern std::atomic<bool> bRun119;
// The registration thread entry (argument ignored), with the settings' URL and pauses.
void* ProcessProc9(void* argument);
// One homing sweep of the pan-and-tilt motors, then the thread ends (argument ignored).
void* ProcessProc10(void* argument);
