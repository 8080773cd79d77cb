// firmware_starter: runs chosen camera-firmware servers in a process of their own until
// SIGTERM (tests/support/README.md has the command line). Prints one line
// "READY rtsp=P ..." with the bound ports once every server listens.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/support/FirmwareStarter.h"

namespace {

// Turns option and value pairs into a FirmwareStarterOptions, checks the pairs of options that
// need each other, then builds one FirmwareStarter and sleeps until SIGTERM or SIGINT. The order
// in main matters: the signals are blocked and standard output is redirected before the starter
// exists, so that the threads and traces it brings fall under both. The starter lives inside the
// try block and is destroyed once the wait ends. The exit status is 2 for a bad command line, 1
// for an exception while starting and 0 after a stop signal.
int usage(const std::string& why) {
    std::fprintf(stderr,
                 "firmware_starter: %s\n"
                 "usage: firmware_starter [--address A] [--rtsp P] [--onvif P] [--hls P] [--command P]\n"
                 "                        [--lan UDP-PORT] [--search UDP-PORT (answers on PORT+1)]\n"
                 "                        [--announce MS (needs --lan)]\n"
                 "                        [--registration URL [--registration-retry MS] [--ca-file FILE]]\n"
                 "                        [--p2p-server A --p2p-port UDP-PORT [--p2p-type 0|1]]\n"
                 "                        [--discovery UDP-PORT] [--interface NAME]\n"
                 "                        [--cloud REGISTER-PORT --cloud-login FILE (needs --dir)]\n"
                 "                        [--user U] [--password P] [--media FILE] [--dir DIR]\n"
                 "                        [--challenge digest|basic] [--device-threads on|off]\n"
                 "                        [--snapshot FILE] [--camera-key K] [--firmware-key PEM] [--partition FILE]\n",
                 why.c_str());
    return 2;
}

// A decimal number from `low` to `high`.
bool readNumber(const std::string& text, long low, long high, std::optional<int>& out) {
    // strtol leaves `end` at the first character it can't use, so "80x" fails on the 'x'. Empty
    // text would leave `end` on the terminator and pass as 0, hence its own test. Numbers too big
    // for a long are clamped and then fail the range. `out` is written on success alone.
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// Port 0 passes here; options that need a fixed port add their own test for more than 0.
bool readPort(const std::string& text, std::optional<int>& port) { return readNumber(text, 0, 65535, port); }

// A pause of 1 ms to 1 hour.
bool readMs(const std::string& text, std::optional<int>& ms) { return readNumber(text, 1, 3600000, ms); }

}  // namespace

int main(int argc, char** argv) {
    FirmwareStarterOptions options;
    // An option takes exactly one value and the inner ++i steps over it, so a value may itself
    // begin with dashes.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return usage("missing value after " + name);
        const std::string value = argv[++i];
        bool good = true;
        if (name == "--address") options.address = value;
        else if (name == "--rtsp") good = readPort(value, options.rtsp);
        else if (name == "--onvif") good = readPort(value, options.onvif);
        else if (name == "--hls") good = readPort(value, options.hls);
        else if (name == "--command") good = readPort(value, options.command);
        else if (name == "--lan") good = readPort(value, options.lan);
        else if (name == "--search") good = readPort(value, options.search);
        else if (name == "--announce") good = readMs(value, options.announceMs);
        else if (name == "--registration") options.registration = value;
        else if (name == "--registration-retry") {
            // Read into a local first, so a bad value leaves the option as it was.
            std::optional<int> ms;
            good = readMs(value, ms);
            if (good) options.registrationRetryMs = *ms;
        }
        else if (name == "--ca-file") options.caFile = value;
        else if (name == "--p2p-server") options.p2pServer = value;
        else if (name == "--p2p-port") good = readPort(value, options.p2pPort) && *options.p2pPort > 0;
        else if (name == "--p2p-type") {
            if (value != "0" && value != "1") return usage("bad client type " + value);
            options.p2pType = value == "1" ? 1 : 0;
        }
        else if (name == "--cloud") good = readPort(value, options.cloud) && *options.cloud > 0;
        else if (name == "--cloud-login") options.cloudLogin = value;
        else if (name == "--discovery") good = readPort(value, options.discovery) && *options.discovery > 0;
        else if (name == "--interface") options.interface = value;
        else if (name == "--user") options.user = value;
        else if (name == "--password") options.password = value;
        else if (name == "--media") options.media = value;
        else if (name == "--dir") options.dir = value;
        else if (name == "--device-threads") {
            if (value != "on" && value != "off") return usage("bad device-threads " + value);
            options.deviceThreads = value == "on";
        }
        else if (name == "--snapshot") options.snapshot = value;
        else if (name == "--camera-key") options.cameraKey = value;
        else if (name == "--firmware-key") options.firmwareKey = value;
        else if (name == "--partition") options.partition = value;
        else if (name == "--challenge") {
            // Which scheme a 401 asks for; Basic credentials are accepted either way.
            if (value != "digest" && value != "basic") return usage("bad challenge " + value);
            // The other settings are read and written back unchanged. This acts at once, while
            // parsing, and so before a server is built.
            Rtsptask::Settings settings = Rtsptask::settings();
            settings.basicChallenge = value == "basic";
            Rtsptask::setSettings(settings);
        }
        else return usage("unknown option " + name);
        if (!good) return usage("bad value " + value + " for " + name);
    }

    // Both sides are true when neither is given and false when both are; they differ when just one
    // is given.
    if (options.p2pServer.empty() != !options.p2pPort) return usage("--p2p-server and --p2p-port go together");
    if (options.announceMs && !options.lan) return usage("--announce needs --lan");
    // Here equality is the error: a port without a login file gives true and true.
    if (options.cloud.has_value() == options.cloudLogin.empty()) return usage("--cloud and --cloud-login go together");
    if (options.cloud && options.dir.empty()) return usage("--cloud needs --dir");

    // SIGTERM is waited for here, not handled on whatever thread it would hit.
    sigset_t stopSignals;
    // Threads inherit the mask of the thread that creates them, so this has to come before the
    // starter. A stop signal sent during start-up stays pending until sigwait takes it.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE and doesn't end the
    // process.
    signal(SIGPIPE, SIG_IGN);
    // The READY line is the first line on standard output; the servers' traces go to
    // standard error.
    std::fflush(stdout);
    // The duplicate keeps the caller's output reachable after descriptor 1 is pointed at standard
    // error.
    FILE* ready = fdopen(dup(STDOUT_FILENO), "w");
    dup2(STDERR_FILENO, STDOUT_FILENO);
    try {
        FirmwareStarter starter(options);
        std::fprintf(ready, "%s\n", starter.readyLine().c_str());
        // Closing flushes the line; on a pipe it would otherwise stay in the buffer while the
        // caller waits for it.
        std::fclose(ready);
        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "firmware_starter: %s\n", e.what());
        return 1;
    }
    return 0;
}
