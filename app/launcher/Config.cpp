/*
 * Reads YAML settings into a Config and offers the checks and messages that go with them.
 * readConfigFile loads a file's text up to a size limit, and parseConfig picks the known keys out
 * of such text and ignores others; a missing or null key keeps its default. Both report failure
 * through a false result and a message in error, whereas getExedirectory ends the process.
 * parseConfig does not check the host's form; is_ipv4 is a separate call.
 */
#include "app/launcher/Config.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/launcher/ServiceBase.h"

namespace launcher {

namespace {

// A Go-style decimal integer: an optional sign and digits, nothing else.
bool decimal(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size()) return false;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    // Read unsigned so the lowest int64_t fits: -9223372036854775808 has magnitude 2^63, one more
    // than INT64_MAX, and the unsigned subtraction below yields its bit pattern. from_chars
    // accepts no sign here, so "+-5" fails.
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(first, last, magnitude);
    if (ec != std::errc() || end != last) return false;
    if (text[0] == '-') {
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
        value = static_cast<int64_t>(0 - magnitude);
    } else {
        if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
        value = static_cast<int64_t>(magnitude);
    }
    return true;
}

bool isNull(const YAML::Node& node) {
    // yaml-cpp tags a plain scalar "?" and a quoted one "!", so a quoted "null" remains text.
    return node.IsNull() || (node.IsScalar() && node.Tag() == "?" && (node.Scalar() == "~" || node.Scalar() == "null"));
}

bool text(const YAML::Node& map, const char* key, std::string& out, std::string& error) {
    YAML::Node node = map[key];
    if (!node.IsDefined() || isNull(node)) return true;
    if (!node.IsScalar()) {
        // Mark().line counts from 0, hence the added 1.
        error = std::string("yaml: ") + key + ": cannot read a " + (node.IsSequence() ? "list" : "mapping") +
                " as text (line " + std::to_string(node.Mark().line + 1) + ")";
        return false;
    }
    out = node.Scalar();
    return true;
}

}  // namespace

bool parseConfig(const std::string& source, Config& config, std::string& error, bool readZwave) {
    // Starts from the defaults, so nothing from an earlier call remains. After a failure, keys
    // read before the bad one may already be set.
    config = Config();
    YAML::Node root;
    try {
        root = YAML::Load(source);
    } catch (const YAML::Exception& failure) {
        error = std::string("yaml: ") + failure.what();
        return false;
    }
    if (isNull(root)) return true;
    if (!root.IsMap()) {
        error = "yaml: the document is not a mapping";
        return false;
    }
    // The checks stop at the first bad key. zwave_port and log_max_size are looked at only with
    // readZwave, so otherwise even a list there is no error.
    if (!text(root, "http_host", config.Host, error) || !text(root, "recording_path", config.Path, error) ||
        !text(root, "reserved_space", config.Reserved, error) ||
        (readZwave && (!text(root, "zwave_port", config.Zwave, error) || !text(root, "log_max_size", config.LogSize, error))))
        return false;
    YAML::Node port = root["http_port"];
    if (port.IsDefined() && !isNull(port)) {
        // Only a plain scalar is a YAML integer; a quoted one is text.
        bool plain = port.IsScalar() && (port.Tag() == "?" || port.Tag() == "tag:yaml.org,2002:int");
        if (!plain || !decimal(port.Scalar(), config.Port)) {
            error = "yaml: http_port: cannot read " + (port.IsScalar() ? "\"" + port.Scalar() + "\"" : std::string("a list or mapping")) +
                    " as an integer (line " + std::to_string(port.Mark().line + 1) + ")";
            return false;
        }
    }
    return true;
}

std::string settingComplaint(const std::string& file, const std::string& key, const std::string& value,
                             const std::string& problem) {
    return file + ": " + key + " \"" + value + "\": " + problem;
}

std::string hostComplaint(const std::string& file, const std::string& host) {
    return settingComplaint(file, "http_host", host, "format error, not an IPv4 address");
}

bool readConfigFile(const std::string& path, std::string& text, std::string& error) {
    FILE* file = fopen(path.c_str(), "rbe");
    if (!file) {
        error = "open " + path + ": " + strerror(errno);
        return false;
    }
    text.clear();
    char buffer[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
        // Checked after each block, so the text never grows more than one block, 8192 bytes, past
        // the limit.
        if (text.size() > kMaxConfigBytes) {
            fclose(file);
            error = "read " + path + ": longer than " + std::to_string(kMaxConfigBytes) + " bytes";
            return false;
        }
    }
    bool failed = ferror(file);
    // Saved first because fclose may change errno.
    int saved = errno;
    fclose(file);
    if (failed) {
        error = "read " + path + ": " + strerror(saved);
        return false;
    }
    return true;
}

std::string getExedirectory() {
    std::string path;
    if (runningExecutable(path)) {
        fprintf(stderr, "cannot find executable path\n");
        exit(1);
    }
    // "/opt/app/bin" gives "/opt/app", without a trailing slash.
    return path.substr(0, path.rfind('/'));
}

bool is_ipv4(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        // Empty parts are kept, so "1..2.3" splits into "1", "", "2" and "3" and fails, as decimal
        // refuses empty text.
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 4) return false;
    for (const auto& part : parts) {
        int64_t value = 0;
        if (!decimal(part, value) || value < 0 || value > 255) return false;
    }
    return true;
}

}  // namespace launcher
