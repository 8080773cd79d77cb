#include "app/shell/HubMain.h"

#include <unistd.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/shell/CameraStreamTest.h"
#include "app/shell/ConsoleLog.h"
#include "app/shell/OptionParser.h"
#include "app/shell/ProcessModes.h"
#include "app/shell/StartupConfig.h"
#include "app/shell/Velqon.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/Globals.h"
#include "core/foundation/KZBUtils.h"
#include "core/hub/Watchdog.h"
#include "core/storage/LocalStorage.h"
#include "net/bridge/WebSocket.h"

namespace {

[[noreturn]] void refuse(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) fprintf(stderr, "%s\n", line.c_str());
    fexit(1);
}

bool consoleRequested() {
    const char* console = getenv("VELQON_CONSOLE");
    return console != nullptr && strcmp(console, "1") == 0;
}

}  // namespace

int hubMain(int argc, char** argv) {
    initGlobals();

    // The web server's facade binds the network layer's exports, the executable's path among them.
    const std::string exe_path = WebSocket::getInstance()->getGetExePath();
    // The detached modes spawn this path again: it must name a program that still runs.
    if (exe_path.empty() || access(exe_path.c_str(), X_OK) != 0) {
        refuse({"velqon-hub: cannot find the path of its own executable"});
    }
    const std::string exeFolder = exeFolderOf(exe_path);
    // Kept for the life of the process: the Z-Wave controller reads it.
    SYSTEM_LIB_PATH = strdup((exeFolder + "/hub-libs/").c_str());

    const auto yaml = scanServiceYaml(FileUtils::getInstance()->getStringFromFile(exeFolder + "/service.yaml"),
                                      exeFolder);

    OptionParser parser(argc, argv);
    declareHubOptions(parser);
    ParsedOptions options = parser.parse();
    if (!options.isOk()) refuse({kHelpHint});

    const StartupResolution resolved = resolveStartupSettings(options, yaml, exeFolder);
    if (!resolved.refusal.empty()) refuse(resolved.refusal);
    const StartupSettings& settings = resolved.settings;
    RESERVED_SPACE_SIZE = settings.reservedBytes;

    if (KZBUtils::httpGet(settings.pingUrl, 5, 2) == "OK") refuse({"The system has already been running!"});

    // A process that serves the page binds it now, before the core makes its folder and keys,
    // while a refusal still reaches the console. The launcher and the watchdog parent serve
    // nothing: their child does this check.
    const bool servesHere = !settings.daemon || settings.type == ProcessType::Child;
    if (servesHere) {
        const std::string error = WebSocket::getInstance()->listen(settings.listenAddr);
        if (!error.empty()) refuse({"web server: cannot listen on " + error});
    }

    if (settings.type == ProcessType::None) {
        std::string text = parser.helpText() + "\n" + serviceRunningMessage(settings.listenAddr);
        fputs(text.c_str(), stdout);
    }

    const bool foreground = !settings.daemon;
    const bool console = foreground && consoleRequested();
    fflush(stdout);
    fflush(stderr);
    daemonizeProcess(settings.type != ProcessType::None, console);

    const std::string argv0 = argc > 0 && argv[0] ? argv[0] : "velqon-hub";
    if (settings.daemon && settings.type == ProcessType::None) runLauncher(exe_path, argv0, settings);
    if (settings.daemon && settings.type == ProcessType::Parent) runWatchdog(exe_path, argv0, settings);

    if (console) installConsoleLog();
    // Nothing would start a foreground run again after the daily exit.
    if (foreground) Watchdog::setDailyExit(false);
    // A stop (service stop, update, restart) keeps the clips being recorded.
    if (foreground || settings.type == ProcessType::Child)
        endOnTerminationSignals([] { LocalStorage::getInstance()->finishAllForExit(); });
    // The page's camera checks run the hub's stream tests.
    setCameraStreamTests(std::make_shared<VelqonCameraStreamTests>());
    // OpenCV's worker pool spins on every core after each parallel call; the hub's pictures
    // are small (the snapshot workers' motion check runs ten times a second per camera), so
    // the spinning cost far more than the work it would share out.
    cv::setNumThreads(1);
    Velqon::getInstance()->start(String(settings.storagePath), String(settings.listenAddr),
                                 String(settings.zwavePort));
    for (;;) sleep(5);
}
