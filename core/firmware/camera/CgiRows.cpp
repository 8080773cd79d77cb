/*
 * Maps a CGI request to a row number of a fixed page table and cuts single values out of text such
 * as interface, route and resolver listings. matchRow settles the page by path and then tries that
 * page's rows in table order, and needsTestAccess judges a row by its number. The marker-based
 * cutters look up byte positions and share cut, which answers out-of-order positions with an empty
 * or longer text instead of an exception. No state is kept between calls.
 */
#include "core/firmware/camera/CgiRows.h"

#include <array>

#include "core/foundation/KZBUtils.h"

namespace fwcmd::cgi {

namespace {

constexpr char kFactory[] = "/de-ded/factory_param.cgi";
constexpr char kDevice[] = "/de-ded/device.cgi";

// One request pattern: the path must equal `page`, and `word` and `enable` are compared only where
// they are not null.
struct Row {
    const char* page;
    const char* name;  // the page's parameter
    const char* word;  // null: any value (the pan-and-tilt page)
    const char* enable;  // the second parameter's value for setteststatus, else null
};

// In table order; a row's number is its index plus one.
constexpr std::array<Row, 28> kRows{{
    {kFactory, "cmd", "getteststatus", nullptr},
    {kFactory, "cmd", "setteststatus", "0"},
    {kFactory, "cmd", "setteststatus", "1"},
    {kFactory, "cmd", "getdeviceinfo", nullptr},
    {kDevice, "cmd", "getchipinfo", nullptr},
    {kDevice, "cmd", "getSerial", nullptr},
    {kDevice, "cmd", "setSerial", nullptr},
    {kDevice, "cmd", "sysreset", nullptr},
    {kDevice, "cmd", "sysreboot", nullptr},
    {kDevice, "cmd", "IR_CUT_ON", nullptr},
    {kDevice, "cmd", "IR_CUT_OFF", nullptr},
    {kDevice, "cmd", "PIR_Alarm_ON", nullptr},
    {kDevice, "cmd", "PIR_Alarm_OFF", nullptr},
    {kDevice, "cmd", "firmwareRead", nullptr},
    {kDevice, "cmd", "firmwareUpdate", nullptr},
    {kDevice, "cmd", "openLAN", nullptr},
    {kDevice, "cmd", "getLANInfo", nullptr},
    {kDevice, "cmd", "openWIFI", nullptr},
    {kDevice, "cmd", "getWIFIInfo", nullptr},
    {kDevice, "cmd", "openAP", nullptr},
    {"/de-ded/net.cgi", "cmd", "getrtspport", nullptr},
    {"/de-ded/status.cgi", "cmd", "getdevstatus", nullptr},
    {"/de-ded/ptz.cgi", "act", "home", nullptr},
    {"/de-ded/ptz.cgi", "act", nullptr, nullptr},
    {"/de-ded/irctrl.cgi", "infraredstatus", "auto", nullptr},
    {"/de-ded/irctrl.cgi", "infraredstatus", "close", nullptr},
    {"/de-ded/wifi.cgi", "cmd", "getsearchwifi", nullptr},
    {"/de-ded/video.cgi", "cmd", "stop", nullptr},
}};

}  // namespace

// A missing parameter and one with an empty value look the same to the caller.
std::string param(const HeaderInfo& header, const char* name) {
    const auto it = header.params.find(name);
    return it == header.params.end() ? std::string() : it->second;
}

int matchRow(const HeaderInfo& header, bool testPages) {
    // The first page whose path matches ends the search; only its rows are tried.
    const char* page = nullptr;
    for (const Row& row : kRows) {
        if (header.path == row.page) {
            page = row.page;
            break;
        }
    }
    if (page == nullptr) return 0;
    // Without test pages only the factory page can yield a row, so the device page answers 0 as an
    // unknown path does.
    if (!testPages && header.path != kFactory) return 0;
    // Table order decides between overlapping rows: "act" = "home" gives row 23 because it stands
    // before row 24, which takes any other "act" value, even a missing one. Moving or inserting
    // rows also changes the returned numbers, on which needsTestAccess relies.
    for (size_t i = 0; i < kRows.size(); ++i) {
        const Row& row = kRows[i];
        if (header.path != row.page) continue;
        const std::string value = param(header, row.name);
        if (row.word != nullptr && value != row.word) continue;
        // The two setteststatus rows differ only here: "enable" of "0" gives row 2 and "1" gives
        // row 3, while another value matches neither and ends in 0.
        if (row.enable != nullptr && param(header, "enable") != row.enable) continue;
        return static_cast<int>(i) + 1;
    }
    return 0;
}

// Rows 1, 2 and 4 stay open, so the status can be read and test mode switched off without test
// access.
bool needsTestAccess(int row) { return row == 3 || row >= 5; }

std::string cut(const std::string& text, size_t from, size_t to) {
    // substr throws when its start lies past the end, so this check must come first.
    if (from >= text.size()) return {};
    if (to < from) return text.substr(from);
    return text.substr(from, to - from);
}

bool cutInet(const std::string& line, std::string& ip, std::string& mask) {
    const size_t a = line.find("addr:");
    const size_t b = line.find("Bcast:");
    const size_t m = line.find("Mask:");
    const size_t n = line.find('\n');
    // All four markers are checked before the outputs are written, so a false return leaves `ip`
    // and `mask` as they were.
    if (a == std::string::npos || b == std::string::npos || m == std::string::npos || n == std::string::npos)
        return false;
    ip = KZBUtils::trim(cut(line, a + 5, b));
    // The 5 is the length of "Mask:", as it is of "addr:" above. Unlike `ip`, the mask is not
    // trimmed.
    mask = cut(line, m + 5, n);
    return true;
}

namespace {
// The text after the first `from` up to the first `to`; false when either is missing.
bool cutMarked(const std::string& text, const std::string& from, const std::string& to, std::string& out) {
    const size_t p = text.find(from);
    const size_t q = text.find(to);
    if (p == std::string::npos || q == std::string::npos) return false;
    out = cut(text, p + from.size(), q);
    return true;
}
}  // namespace

bool cutGateway(const std::string& route, std::string& gateway) { return cutMarked(route, "via ", "dev ", gateway); }

bool cutNameServer(const std::string& resolv, std::string& dns) { return cutMarked(resolv, "nameserver ", "\n", dns); }

bool cutHardwareAddress(const std::string& line, std::string& mac) { return cutMarked(line, "HWaddr", "\n", mac); }

std::string withoutLineBreaks(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\n') out.push_back(c);
    return out;
}

bool withoutFirstLineBreak(const std::string& text, std::string& out) {
    const size_t n = text.find('\n');
    if (n == std::string::npos) return false;
    // Later breaks stay: "a\nb\nc" becomes "ab\nc".
    out = text.substr(0, n) + text.substr(n + 1);
    return true;
}

std::string versionLine(const std::string& version) { return version.substr(0, version.find('\n')); }

std::string bounded(std::string body, size_t limit) {
    if (body.size() > limit) body.resize(limit);
    return body;
}

std::string scanList(const std::string& list, size_t limit) {
    if (list.size() <= limit) return list;
    // The search starts at the last byte that fits. "ab\ncd\nef" with limit 5 finds the break at 2
    // and returns "ab\n", since the break at 5 is already outside.
    const size_t end = list.rfind('\n', limit - 1);
    // A limit of 0 makes `limit - 1` wrap to the largest size, so the search covers the whole list
    // and its result must not be used.
    if (end == std::string::npos || limit == 0) return list.substr(0, limit);
    return list.substr(0, end + 1);
}

}  // namespace fwcmd::cgi
