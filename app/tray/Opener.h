#pragma once

#include <string>

// Opens an address with the desktop's default handler; the tray ignores the result. Called
// on the GTK main thread.
class Opener {
public:
    virtual ~Opener() = default;
    virtual void open(const std::string& uri) = 0;
};

// The default: g_app_info_launch_default_for_uri.
class GioOpener : public Opener {
public:
    void open(const std::string& uri) override;
};
