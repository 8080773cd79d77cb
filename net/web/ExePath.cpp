#include "net/web/ExePath.h"

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "net/bridge/Exports.h"
#include "net/bridge/ExportText.h"

namespace net {

std::string absoluteExePath(const std::string& reported, const std::string& startDir) {
    if (reported.empty() || reported.front() == '/') return reported;
    std::string relative = reported.rfind("./", 0) == 0 ? reported.substr(2) : reported;
    if (startDir.empty()) return relative;
    return startDir.back() == '/' ? startDir + relative : startDir + "/" + relative;
}

}  // namespace net

namespace {

std::string currentDir() {
    std::unique_ptr<char, decltype(&free)> dir(getcwd(nullptr, 0), &free);
    return dir ? std::string(dir.get()) : std::string();
}

// The working folder at start: a later chdir (the detached modes make one) must not change
// what a relative report means.
const std::string startDir = currentDir();

std::string exePath() {
    std::string reported(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", reported.data(), reported.size());
    if (length <= 0 || static_cast<size_t>(length) >= reported.size()) return std::string();
    reported.resize(static_cast<size_t>(length));
    std::string absolute = net::absoluteExePath(reported, startDir);
    std::unique_ptr<char, decltype(&free)> resolved(realpath(absolute.c_str(), nullptr), &free);
    // A file replaced while running is reported as "<path> (deleted)" and cannot be resolved.
    return resolved ? std::string(resolved.get()) : absolute;
}

}  // namespace

extern "C" char* GetExePath(void) {
    try {
        return net::newExportText(exePath());
    } catch (const std::exception&) {
        return net::newExportText("");
    }
}
