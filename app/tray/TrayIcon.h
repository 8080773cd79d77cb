#pragma once

#include <string>

// The status-bar icon: a Windows icon file of 31,662 bytes with one 100 x 100 picture in
// 24-bit colour (a 31,640-byte bitmap at offset 22), drawn by code so the program holds it.
inline constexpr size_t kTrayIconBytes = 31662;
const std::string& trayIconData();

// Writes the icon once into a new private folder (mode 0700) under XDG_RUNTIME_DIR, else the
// temporary folder; the file's path, or "" with `error` set.
std::string writeTrayIcon(std::string& error);
