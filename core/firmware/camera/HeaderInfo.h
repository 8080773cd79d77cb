#pragma once

#include <map>
#include <string>

namespace fwcmd {

// The request line of an HTTP request to the command server, as task::headerAnalysis reads it.
// Copied whole; owns its texts.
struct HeaderInfo {
    std::string method;    // before the first space
    std::string pathHead;  // first path segment; empty when the path has no second "/"
    std::string path;      // without the query
    std::map<std::string, std::string> params;  // query name to value; a later name wins
};

}  // namespace fwcmd
