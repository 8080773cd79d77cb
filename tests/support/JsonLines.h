#pragma once

#include <json/json.h>

#include <fstream>
#include <string>
#include <vector>

// The JSON values of a file holding one a line (what the Python fakes record); lines that
// do not parse are left out, a missing file gives none.
inline std::vector<Json::Value> readJsonLines(const std::string& path) {
    std::vector<Json::Value> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        Json::Value value;
        if (Json::Reader().parse(line, value)) values.push_back(value);
    }
    return values;
}
