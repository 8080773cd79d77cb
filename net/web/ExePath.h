#pragma once

#include <string>

namespace net {

// The executable path as the system reported it, made absolute: a relative report is taken
// against `startDir` (the working folder the process started in) after dropping a leading
// "./". Symbolic links are left to the caller.
std::string absoluteExePath(const std::string& reported, const std::string& startDir);

}  // namespace net
