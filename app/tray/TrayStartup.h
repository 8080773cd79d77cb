#pragma once

#include <cstdint>
#include <ostream>
#include <string>

// The local page's address: "http://127.0.0.1:" + port + "/" (never the configured host).
std::string adminURL(int64_t port);

// The tray's start on `folder`: service.yaml read and parsed (http_host, http_port,
// recording_path, reserved_space), a bad host reported on `out`. True with `url` set to
// adminURL; false after printing the error (the program then ends with 1).
bool trayStartup(const std::string& folder, std::ostream& out, std::string& url);
