/*
 * Turns the folder's service.yaml into the local page's address, stopping at the first read or
 * parse failure with the reason printed.
 */
#include "app/tray/TrayStartup.h"

#include "app/launcher/Config.h"

std::string adminURL(int64_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

bool trayStartup(const std::string& folder, std::ostream& out, std::string& url) {
    const std::string path = folder + "/service.yaml";
    std::string text, error;
    if (!launcher::readConfigFile(path, text, error)) {
        out << "Error " << path << ": " << error << "\n" << std::flush;
        return false;
    }
    launcher::Config config;
    if (!launcher::parseConfig(text, config, error, false)) {
        out << "Error " << path << ": " << error << "\n" << std::flush;
        return false;
    }
    if (!launcher::is_ipv4(config.Host)) out << launcher::hostComplaint(path, config.Host) << "\n" << std::flush;
    url = adminURL(config.Port);
    return true;
}
