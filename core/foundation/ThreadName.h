#pragma once

#include <cstdint>
#include <string>

// Names the calling thread as `top -H` and /proc show it: at most 15 characters (the
// system's limit), longer names cut.
void nameThisThread(const std::string& name);

// A camera's thread name: "cam-<id>-<role>", e.g. "cam-9101-rtsp"; when that is longer than
// 15 characters the id's leading digits go, so the role and the id's end stay readable. Pure.
std::string cameraThreadName(uint32_t cameraId, const std::string& role);
