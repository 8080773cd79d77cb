#pragma once

#include <string>

#include "core/firmware/camera/HeaderInfo.h"

namespace fwcmd {

// The command server's CGI pages under "/de-ded/": which row a request names, and the value
// cuts of the device-information answers. Pure text work, no effects; query values are only
// compared with the table's words.
namespace cgi {

// Row numbers 1..28 of the page table; 0 is no row. Paths and words are compared exactly.
// Pages other than the factory page count only when `testPages` is true.
int matchRow(const HeaderInfo& header, bool testPages);
// True for rows of the factory page that switch test mode on or serve only test-mode pages:
// row 3 and every row of another page.
bool needsTestAccess(int row);
// The value of `name` in the query, empty when missing.
std::string param(const HeaderInfo& header, const char* name);

// Bytes from `from` up to just before `to`; to the end when `to` lies before `from`.
std::string cut(const std::string& text, size_t from, size_t to);
// ip and mask from an inet line of the older ifconfig layout; false when a marker is missing.
bool cutInet(const std::string& line, std::string& ip, std::string& mask);
// The text between "via " and "dev " (its trailing blank kept).
bool cutGateway(const std::string& route, std::string& gateway);
// The first name server's address.
bool cutNameServer(const std::string& resolv, std::string& dns);
// The text after "HWaddr" up to the first line break, blanks kept.
bool cutHardwareAddress(const std::string& line, std::string& mac);
// `text` with every line break deleted.
std::string withoutLineBreaks(std::string text);
// `text` with its first line break deleted; false when it has none.
bool withoutFirstLineBreak(const std::string& text, std::string& out);
// The version text before its first line break, or the whole text when it has none.
std::string versionLine(const std::string& version);
// `body` cut to at most `limit` bytes (a body buffer's size less its terminator).
std::string bounded(std::string body, size_t limit);

// The scan list for the answer: unchanged up to `limit` bytes; a longer one is cut after its
// last whole line within the limit (hard at the limit when none ends there).
std::string scanList(const std::string& list, size_t limit);
// True for the "filled" test on a command's output: longer than 2 characters.
inline bool filled(const std::string& output) { return output.size() > 2; }

}  // namespace cgi
}  // namespace fwcmd
