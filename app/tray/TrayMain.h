#pragma once

#include <ostream>
#include <string>

#include "app/tray/Opener.h"

// What velqon-systray's entry may be given instead of the real system (tests).
struct TrayOptions {
    std::string folder;          // empty: the executables' folder
    std::ostream* out = nullptr; // null: standard output
    Opener* opener = nullptr;    // null: GioOpener
    std::string makerURL;        // empty: the build's maker site
};

// The whole program: service.yaml checked, then the menu until SIGTERM or SIGINT (the icon's
// folder is removed then). 1 when service.yaml stops it or GTK finds no display.
int trayMain(int argc, char** argv, const TrayOptions& options = {});
