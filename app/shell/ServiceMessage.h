#pragma once

#include <string>

// A message between the core and the application: the JSON object {"type", "payload"},
// whose payload is a text (often a JSON text of its own).
namespace ServiceMessage {

// The compact JSON text of {"type": type, "payload": payload}; the payload is kept as one
// JSON string, byte for byte, whatever it holds.
std::string make(const std::string& type, const std::string& payload);

}  // namespace ServiceMessage
