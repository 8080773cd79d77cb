/*
 * Turns the hub's command line, its service.yaml and the built-in defaults into one set of
 * start-up settings, or into the error lines that stop the start. declareHubOptions names the
 * options for the parser and scanServiceYaml reduces the file to a few named values.
 * resolveStartupSettings then takes a setting from the command line, else from the file, else from
 * a default, and stops at the first failing check. Nothing is kept between calls, but the
 * recording path depends on the working folder and the disk at that moment.
 */
#include "app/shell/StartupConfig.h"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <filesystem>

#include "app/shell/OptionParser.h"
#include "core/foundation/KZBUtils.h"

namespace {

// Reads all of `digits` (decimal digits only) as a number of type T; false when empty or
// too large.
template <typename T>
bool readDecimal(const std::string& digits, T& out) {
    // from_chars stops at the first character it can't use, so the whole text counts as read only
    // when `ptr` reached `end`. A number too large for T comes back as an error, not as a wrapped
    // value.
    const char* end = digits.data() + digits.size();
    auto [ptr, error] = std::from_chars(digits.data(), end, out);
    return error == std::errc() && ptr == end;
}

bool isFolder(const std::string& path) {
    // stat follows symbolic links, so a link to a folder passes; a missing or unreachable path
    // counts as no folder.
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Relative paths are taken against the working folder now, before a detached process
// changes it.
std::string absolutePath(const std::string& path) {
    // With the working folder /home/hub, "rec/../data/" becomes "/home/hub/data": the dots are
    // resolved by text alone and the closing slash is dropped. A path that is already absolute
    // comes back untouched.
    std::filesystem::path p(path);
    if (p.is_absolute()) return path;
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(p, error);
    if (error) return path;
    std::string text = full.lexically_normal().string();
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

struct YamlKey {
    const char* word;
    const char* key;
};
constexpr YamlKey kYamlKeys[] = {{"http_host", "host"},
                                 {"http_port", "port"},
                                 {"recording_path", "path"},
                                 {"reserved_space", "space"},
                                 {"zwave_port", "zwave"}};

}  // namespace

bool isNumber(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string str_toupper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "3GB" splits into "3" and "GB" and gives 3 x 2^30 = 3221225472. An empty text is 0 bytes, while
// "GB" alone and "5KB" give -1.
int64_t stringTosize(const std::string& text) {
    if (isNumber(text)) {
        if (text.empty()) return 0;
        int64_t bytes = 0;
        return readDecimal(text, bytes) ? bytes : -1;
    }
    if (text.size() <= 2) return -1;
    const std::string upper = str_toupper(text);
    const std::string number = upper.substr(0, upper.size() - 2);
    if (!isNumber(number)) return -1;
    int64_t unit = 0;
    const size_t unitAt = upper.size() - 2;
    if (upper.find("GB") == unitAt) {
        unit = int64_t{1} << 30;
    } else if (upper.find("MB") == unitAt) {
        unit = int64_t{1} << 20;
    } else {
        return -1;
    }
    // The count is held to 32 bits so that the product can't overflow: 2147483647 x 2^30 stays
    // below 2^63.
    int32_t count = 0;
    if (!readDecimal(number, count)) return -1;
    return static_cast<int64_t>(count) * unit;
}

std::map<std::string, std::string> scanServiceYaml(const std::string& text, const std::string& exeFolder) {
    std::map<std::string, std::string> values;
    for (const std::string& line : KZBUtils::split(text, "\n")) {
        if (line.find('#') != std::string::npos || line.find(':') == std::string::npos) continue;
        for (const YamlKey& entry : kYamlKeys) {
            if (line.find(entry.word) == std::string::npos) continue;
            std::string value = KZBUtils::trim(KZBUtils::split(line, ":")[1]);
            if (std::string(entry.key) == "path" && value == ".") value = exeFolder;
            // A later line with the same key word replaces the value of an earlier one.
            values[entry.key] = value;
        }
    }
    return values;
}

// "/opt/hub/velqon-hub" gives "/opt/hub", without the closing slash.
std::string exeFolderOf(const std::string& exePath) {
    size_t slash = exePath.rfind('/');
    return slash == std::string::npos ? exePath : exePath.substr(0, slash);
}

StartupResolution resolveStartupSettings(ParsedOptions& options, const std::map<std::string, std::string>& yaml,
                                         const std::string& exeFolder) {
    StartupResolution result;
    StartupSettings& s = result.settings;
    auto fileValue = [&yaml](const char* key, std::string& out) {
        auto found = yaml.find(key);
        if (found == yaml.end()) return false;
        out = found->second;
        return true;
    };

    std::string listen = options.get("-l");
    std::string reserved = options.get("-r");
    std::string path = options.get("-p");
    std::string zwave = options.get("-z");
    std::string host, port;
    // Host and port count only as a pair: with one of them missing from the file, `listen` stays
    // empty and the default address is used.
    if (listen.empty() && fileValue("host", host) && fileValue("port", port)) listen = host + ":" + port;
    if (reserved.empty()) fileValue("space", reserved);
    if (path.empty()) fileValue("path", path);
    if (zwave.empty()) fileValue("zwave", zwave);

    s.listenAddr = listen.empty() ? kDefaultListen : listen;
    s.zwavePort = zwave.empty() ? kNoZWavePort : zwave;
    s.reservedText = reserved.empty() ? kDefaultReserved : reserved;

    s.reservedBytes = stringTosize(s.reservedText);
    if (s.reservedBytes == -1) {
        result.refusal = {"--reserved size format error!", kHelpHint};
        return result;
    }

    s.storagePath = exeFolder;
    if (!path.empty()) {
        s.storagePath = absolutePath(path);
        if (!isFolder(s.storagePath)) {
            result.refusal = {s.storagePath + ": path doesn't exist!!", kHelpHint};
            return result;
        }
        // The check sees the absolute path, so a blank in the working folder's own name also
        // refuses a relative path.
        if (s.storagePath.find(' ') != std::string::npos) {
            result.refusal = {s.storagePath + ": path cannot contain space!", kHelpHint};
            return result;
        }
    }

    const std::string type = options.get("-t");
    if (type == "parent") {
        s.type = ProcessType::Parent;
    } else if (type == "child") {
        s.type = ProcessType::Child;
    } else if (!type.empty()) {
        result.refusal = {"command error, help: velqon-hub -h"};
        return result;
    }

    if (s.listenAddr.find(':') == std::string::npos) s.listenAddr += ":8099";
    s.pingUrl = "http://127.0.0.1:" + s.listenAddr.substr(s.listenAddr.find(':') + 1) + "/ping";
    s.daemon = options.get("-d") == "1";
    return result;
}

// resolveStartupSettings asks for these options by their short names, so a name changed here must
// change there too.
void declareHubOptions(OptionParser& parser) {
    parser.addOption("-d", "--daemon", "run in the background", OPTION_FLAG);
    parser.addOption("-l", "--listen", "admin http listen on, default 127.0.0.1:8099", OPTION_OPTIONAL);
    parser.addOption("-r", "--reserved", "reserved free space, unit MB or GB, default is 3GB", OPTION_OPTIONAL);
    parser.addOption("-p", "--path", "local recording storage path, the default is the application path",
                     OPTION_OPTIONAL);
    parser.addOption("-z", "--zwave", "Z-Wave USB stick serial port", OPTION_OPTIONAL);
    parser.addOption("-t", "--type", "parent or child", OPTION_OPTIONAL);
}

std::string serviceRunningMessage(const std::string& listenAddr) {
    return "Run \"./velqon-service help\" for service setup\n"
           "\n"
           "Please use http://" +
           listenAddr +
           " to manage the system\n"
           "System is running ...\n"
           "\n";
}
