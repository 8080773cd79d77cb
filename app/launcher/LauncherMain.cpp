/*
 * Checks the configuration, builds the hub's command line and carries out one verb on the system
 * service. prepareLaunch runs first for every command line, so even help or stop needs a
 * service.yaml that passes its checks. Only then are the arguments parsed, the supervisor and
 * service made from the plan, and the verb sent to the service. Errors before the logger exists go
 * to the output streams; a failed verb goes to the logger. The exit code is 1 for a failure, 2 for
 * an undefined option and otherwise 0.
 */
#include "app/launcher/LauncherMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <iostream>

#include "app/launcher/ByteSize.h"
#include "app/launcher/Config.h"
#include "app/launcher/LogFile.h"

namespace launcher {

const char* const kLauncherHelp =
    "\n"
    "  Usage:\n"
    "\n"
    "   ./velqon-service install          Setup velqon as system service\n"
    "   ./velqon-service uninstall        Remove velqon from system service\n"
    "   ./velqon-service start            Start velqon service\n"
    "   ./velqon-service stop             Stop velqon service\n"
    "   ./velqon-service                  Run velqon software directly without system service setup\n"
    "  \n"
    "   * Edit Velqon service configuration file \"service.yaml\" as your need\n"
    "\n";

namespace {

const char* const kHint = "Please use argument \"help\" for more information\n";

// Serves errors that occur before there is a logger. The stamp takes 19 characters and its end
// mark, so it fits the buffer.
std::string dated(const std::string& message) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    return std::string(stamp) + " " + message + "\n";
}

enum class Flags { Words, Help, Undefined };

// The flag parser with no flags defined: options end at "--" or at the first word that
// is no option; "-h"/"-help" ask for the usage; any other option is undefined.
Flags parseFlags(const std::vector<std::string>& args, std::vector<std::string>& words, std::string& complaint) {
    // No pass reaches a second option: each one breaks or returns. Only "--" is stepped over, so
    // "--" followed by "-h" yields "-h" as a plain word.
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A single "-" is too short to be an option and counts as a word.
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg == "--") {
            ++i;
            break;
        }
        // One or two dashes mean the same, so -help and --help both give help; a third dash stays
        // in the name and is refused below.
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            complaint = "bad flag syntax: " + arg + "\n";
            return Flags::Undefined;
        }
        // A value after "=" is cut off before the comparison: -x=3 is reported as -x, and -h=1
        // still asks for help.
        name = name.substr(0, name.find('='));
        if (name == "h" || name == "help") return Flags::Help;
        complaint = "flag provided but not defined: -" + name + "\n";
        return Flags::Undefined;
    }
    words.assign(args.begin() + static_cast<long>(i), args.end());
    return Flags::Words;
}

}  // namespace

// On false the reason is already written to out and plan may be only partly filled, so the caller
// must not use it. Some complaints do not stop the launch; those that do are flushed at once.
bool prepareLaunch(const std::string& folder, std::ostream& out, CommandRunner& runner, LaunchPlan& plan) {
    // 1-2: the file is read and parsed before the verb is looked at.
    const std::string yamlPath = folder + "/service.yaml";
    std::string text, error;
    if (!readConfigFile(yamlPath, text, error)) {
        out << "Error " << yamlPath << ": " << error << "\n" << std::flush;
        return false;
    }
    Config config;
    if (!parseConfig(text, config, error)) {
        out << "Error " << yamlPath << ": " << error << "\n" << std::flush;
        return false;
    }
    // 3: a bad host is only reported; a port the hub would refuse stops here, where it is said.
    if (!is_ipv4(config.Host)) out << hostComplaint(yamlPath, config.Host) << "\n";
    // A missing http_port reads as 0 and is therefore refused here as well.
    if (config.Port < kMinPort || config.Port > kMaxPort) {
        out << yamlPath << ": http_port " << config.Port << ": not a port from " << kMinPort << " to " << kMaxPort
            << "\n" << std::flush;
        return false;
    }
    // 4: the recording folder.
    std::string recordings = config.Path;
    // A single dot stands for the programs' own folder and skips the checks below, including the
    // one that complains about dots.
    if (recordings == ".") {
        recordings = folder;
    } else {
        struct stat info {};
        if (stat(recordings.c_str(), &info) != 0) {
            out << settingComplaint(yamlPath, "recording_path", recordings, "does not exist") << "\n" << std::flush;
            return false;
        }
        if (!S_ISDIR(info.st_mode)) out << settingComplaint(yamlPath, "recording_path", recordings, "is not directory") << "\n";
        const std::string message =
            settingComplaint(yamlPath, "recording_path", recordings, "must be an absolute path, and without space") + "\n";
        // Both tests print the same message, so a relative path with a blank, such as "my rec", is
        // reported twice; the launch still goes on.
        if (recordings.find_first_of(" .") != std::string::npos) out << message;
        // recordings is not empty here, because stat fails on an empty path. A colon in second
        // place lets a drive letter such as C: pass.
        if (recordings[0] != '/' && (recordings.size() < 2 || recordings[1] != ':')) out << message;
    }
    // 5: the space to keep free, and the size past which the hub's log files turn over.
    uint64_t reserved = 0;
    if (!parseByteSize(config.Reserved, reserved, error)) {
        out << settingComplaint(yamlPath, "reserved_space", config.Reserved, "format error: " + error) << "\n"
            << std::flush;
        return false;
    }
    // Set first, so an empty log_max_size keeps the default; otherwise the parse below writes
    // straight into the plan.
    plan.logLimit = kDefaultLogLimit;
    if (!config.LogSize.empty()) {
        bool read = parseByteSize(config.LogSize, plan.logLimit, error);
        // A size of 0 parses without an error, so the message has to be supplied here.
        if (read && plan.logLimit == 0) read = false, error = "must be more than 0";
        if (!read) {
            out << settingComplaint(yamlPath, "log_max_size", config.LogSize, "format error: " + error) << "\n"
                << std::flush;
            return false;
        }
    }
    // 6: the hub must be there; the tray is not looked for.
    plan.hub = folder + "/velqon-hub";
    // Only the path is recorded; a missing tray does not stop the launch.
    plan.tray = folder + "/velqon-systray";
    struct stat hubInfo {};
    if (stat(plan.hub.c_str(), &hubInfo) != 0) {
        out << plan.hub << ": does not exist\n" << std::flush;
        return false;
    }
    // 7: results ignored.
    runner.run("chmod", false, {"+x", folder + "/velqon-service"});
    runner.run("chmod", false, {"+x", plan.hub});
    // Sends out the host and folder complaints that were written without a flush.
    out << std::flush;
    plan.args = {"-d", "-l", config.Host + ":" + std::to_string(config.Port), "-r", std::to_string(reserved),
                 "-p", recordings, "-z", config.Zwave, "-t", "child"};
    return true;
}

// Streams, folder and command runner can be replaced through the options; what is left unset falls
// back to the process's own.
int launcherMain(const std::vector<std::string>& args, const LauncherOptions& options) {
    std::ostream& out = options.out ? *options.out : std::cout;
    std::ostream& err = options.err ? *options.err : std::cerr;
    const std::string folder = options.folder.empty() ? getExedirectory() : options.folder;
    CommandRunner& runner = options.setup.runner ? *options.setup.runner : SystemCommandRunner::shared();
    LaunchPlan plan;
    if (!prepareLaunch(folder, out, runner, plan)) return 1;

    // 8: the command line.
    std::vector<std::string> words;
    std::string complaint;
    switch (parseFlags(args, words, complaint)) {
        case Flags::Help:
            out << kHint << std::flush;
            return 0;
        case Flags::Undefined:
            err << complaint << std::flush;
            out << kHint << std::flush;
            return 2;
        case Flags::Words:
            break;
    }
    // Exactly one word names a verb; none, or two and more, mean run.
    const std::string verb = words.size() == 1 ? words[0] : "run";

    // 9: the service definition and the supervisor.
    ServiceDefinition definition;
    definition.Name = "velqon";
    definition.DisplayName = "Velqon Service";
    definition.Description = "Velqon end-to-end encryption service for security cameras.";
    definition.Option.set(kKeepAlive, true);
    // Set only when given, so that otherwise the option stays absent.
    if (options.runWait) definition.Option.set(kRunWait, options.runWait);
    // The tray starts with each desktop session, where it has a display.
    definition.Option.set(kAutostartProgram, plan.tray);
    // Declared before the service, which is made with a reference to it, so it is destroyed after
    // the service.
    program supervisor(plan.hub, plan.tray, plan.args, options.pauses);
    // Only run opens the log files; for the other verbs HubOut and HubErr keep their initial
    // values. HubOut has to be set first because the call for HubErr takes it.
    if (verb == "run") {
        // The hub's words land where the launcher's own do: the service's log files.
        supervisor.HubOut = logOfStream(STDOUT_FILENO, plan.logLimit);
        supervisor.HubErr = logOfStream(STDERR_FILENO, plan.logLimit, supervisor.HubOut);
    }
    auto [service, newError] = New(supervisor, definition, options.setup);
    if (newError) {
        err << dated(newError.message()) << std::flush;
        return 1;
    }
    // 10: the console from a terminal, the system log under the service manager.
    auto [logger, logError] = service->logger();
    if (logError) {
        err << dated(logError.message()) << std::flush;
        return 1;
    }
    // 11: the verb.
    Error failed;
    if (verb == "install") {
        failed = service->install();
    } else if (verb == "uninstall") {
        failed = service->uninstall();
    } else if (verb == "start") {
        failed = service->start();
    } else if (verb == "stop") {
        failed = service->stop();
    } else if (verb == "run") {
        failed = service->run();
    } else if (verb == "help") {
        out << kLauncherHelp << std::flush;
        return 0;
    } else {
        out << "Unknown argument: " << verb << "\n" << kHint << std::flush;
        // An unknown word is answered on the normal output with the hint and ends with 0, as help
        // does.
        return 0;
    }
    if (failed) {
        // The result of the logging call is not looked at; the exit code reports the failure
        // either way.
        logger->error(failed.message());
        return 1;
    }
    return 0;
}

}  // namespace launcher
