#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One supported command class of a device: {instance, class id, index}, each one byte.
struct SupportClassId {
    uint8_t instance = 0;
    uint8_t classId = 0;
    uint8_t index = 0;

    bool operator==(const SupportClassId&) const = default;
};

// The records of a JSON array of objects {"instance", "classId", "index"}, in order; each
// number read leniently as unsigned and cut to its low byte. Empty when the text is not a
// JSON array. Never throws; any thread.
std::vector<SupportClassId> genSupportClassId(const std::string& text);
