// The CGI pages' row matching and the device-information value cuts over any text: rows stay in
// the table, cut values lie inside their input, bounded bodies keep their bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/firmware/camera/CgiRows.h"
#include "core/firmware/camera/Task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fwcmd::HeaderInfo header;
    fwcmd::task::headerAnalysis(text, &header);
    for (bool testPages : {false, true}) {
        const int row = fwcmd::cgi::matchRow(header, testPages);
        if (row < 0 || row > 28) __builtin_trap();
        if (!testPages && row > 4) __builtin_trap();  // outside test mode only the factory page
    }
    std::string a, b;
    if (fwcmd::cgi::cutInet(text, a, b) && (a.size() > size || b.size() > size)) __builtin_trap();
    if (fwcmd::cgi::cutGateway(text, a) && a.size() > size) __builtin_trap();
    if (fwcmd::cgi::cutNameServer(text, a) && a.size() > size) __builtin_trap();
    if (fwcmd::cgi::cutHardwareAddress(text, a) && a.size() > size) __builtin_trap();
    if (fwcmd::cgi::withoutLineBreaks(text).find('\n') != std::string::npos) __builtin_trap();
    if (fwcmd::cgi::withoutFirstLineBreak(text, a) && a.size() + 1 != size) __builtin_trap();
    if (fwcmd::cgi::versionLine(text).size() > size) __builtin_trap();
    if (fwcmd::cgi::bounded(text, 127).size() > 127) __builtin_trap();
    return 0;
}
