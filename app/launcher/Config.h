#pragma once

#include <cstdint>
#include <string>

namespace launcher {

// service.yaml beside the programs, as the launcher and the tray read it. A missing key
// reads as the empty text, or 0 for the port; other keys are ignored.
struct Config {
    std::string Host;      // http_host
    int64_t Port = 0;      // http_port
    std::string Path;      // recording_path
    std::string Reserved;  // reserved_space
    std::string Zwave;     // zwave_port
    std::string LogSize;   // log_max_size: a byte size, empty for the default
};

// The range of http_port the launcher hands to the hub.
inline constexpr int64_t kMinPort = 1;
inline constexpr int64_t kMaxPort = 65535;

// A complaint about one service.yaml key: "<file>: <key> "<value>": <problem>", so that
// whoever reads the log knows which line of which file to mend.
std::string settingComplaint(const std::string& file, const std::string& key, const std::string& value,
                             const std::string& problem);
// The complaint about an http_host that is no IPv4 address (the launcher and the tray).
std::string hostComplaint(const std::string& file, const std::string& host);

// Parses the file's text; false with `error` set when it is no YAML mapping, a key holds a
// list or a mapping, or http_port is no plain integer (a quoted "8080" is refused). Without
// `readZwave` (the tray), zwave_port and log_max_size are ignored like any other key.
bool parseConfig(const std::string& text, Config& config, std::string& error, bool readZwave = true);

// Reads `path` whole (at most kMaxConfigBytes); false with the system's error.
inline constexpr size_t kMaxConfigBytes = 1 << 20;
bool readConfigFile(const std::string& path, std::string& text, std::string& error);

// The folder of the running executable (the path the system reports, cut at its last "/").
// Ends the program when the system gives no path.
std::string getExedirectory();

// True when `text`, split at every ".", gives four or more parts, each a decimal integer
// (a sign allowed) from 0 to 255: 1.2.3.4.5 passes, 1.2.3 and "" fail.
bool is_ipv4(const std::string& text);

}  // namespace launcher
