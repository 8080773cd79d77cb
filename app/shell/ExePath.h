#pragma once

#include <string>

// TEMPORARY: the running executable's absolute path with symbolic links resolved, or ""
// when the system cannot name it. Stands in until the network layer's GetExePath export
// (through the WebSocket facade) is built; the entry then asks that instead.
std::string temporaryExePath();
