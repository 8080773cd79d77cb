#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class OptionParser;
class ParsedOptions;

// The hub program's start-up configuration: size texts, the service.yaml scan and the
// merge of command line, file and defaults. Pure functions apart from the folder check;
// callable from any thread.

constexpr const char* kDefaultListen = "127.0.0.1:8099";
constexpr const char* kDefaultReserved = "3GB";
constexpr const char* kNoZWavePort = "null";
constexpr const char* kHelpHint = "help: velqon-hub -h";

// A byte count from a size text: plain digits are bytes; digits followed by "GB" or "MB"
// (either case) are 2^30 or 2^20 bytes each. -1 when the text is not a size, and when its
// number does not fit (more than 2147483647 before a unit, or past 63 bits).
int64_t stringTosize(const std::string& text);
// True when every character is a decimal digit; an empty text counts as a number.
bool isNumber(const std::string& text);
// A copy with a to z turned into A to Z.
std::string str_toupper(std::string text);

// The configuration values of service.yaml under "host", "port", "path", "space" and
// "zwave": lines holding "#" or no ":" are skipped; each key word found anywhere in a line
// takes the text between the line's first and second ":" without surrounding blanks; a
// recording path of "." becomes `exeFolder`. Never fails.
std::map<std::string, std::string> scanServiceYaml(const std::string& text, const std::string& exeFolder);

// The folder part of an executable path (all of it when it holds no "/").
std::string exeFolderOf(const std::string& exePath);

// What the process runs as.
enum class ProcessType { None, Parent, Child };

// The settings every process of the hub repeats, and that a spawned hub is given.
struct StartupSettings {
    std::string listenAddr;     // host:port
    std::string reservedText;   // the size text as given ("3GB")
    int64_t reservedBytes = 0;  // its byte count
    std::string storagePath;    // absolute
    std::string zwavePort;      // "null" when none
    ProcessType type = ProcessType::None;
    bool daemon = false;
    std::string pingUrl;  // http://127.0.0.1:<port>/ping
};

// The outcome of resolving the options: the settings, or the lines to write on standard
// error before ending with status 1 (only the first failing check is reported).
struct StartupResolution {
    StartupSettings settings;
    std::vector<std::string> refusal;
};

// Fills options missing from the command line from the file, then from defaults, and
// checks them in order: reserved size, recording folder (made absolute against the
// working folder first, so a detached process that moved to /tmp still finds it; it must
// exist and hold no blank), process type. `options` is a successful parse.
StartupResolution resolveStartupSettings(ParsedOptions& options, const std::map<std::string, std::string>& yaml,
                                         const std::string& exeFolder);

// Declares the hub's six options in their order ("-t", the process type, is internal and
// left out of the help listing).
void declareHubOptions(OptionParser& parser);

// The banner the hub prints at the end of its console output.
std::string serviceRunningMessage(const std::string& listenAddr);
