/*
 * Asks GIO to open the address and drops any error unreported.
 */
#include <gio/gio.h>

#include "app/tray/Opener.h"

void GioOpener::open(const std::string& uri) {
    GError* error = nullptr;
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error) g_error_free(error);
}
