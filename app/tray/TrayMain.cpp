/*
 * Runs the tray from start to exit on one thread. The configuration is checked before GTK is
 * touched, so its errors are reported even without a display; the icon file is then written,
 * because the menu needs its path, and the GTK loop runs until a signal ends it.
 */
#include "app/tray/TrayMain.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <iostream>

#include "app/launcher/Config.h"
#include "app/tray/TrayIcon.h"
#include "app/tray/TrayMenu.h"
#include "app/tray/TrayStartup.h"

namespace {

// GLib calls this from the main loop, not inside the signal handler, so calling GTK here is
// allowed.
gboolean quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int trayMain(int argc, char** argv, const TrayOptions& options) {
    std::ostream& out = options.out ? *options.out : std::cout;
    const std::string folder = options.folder.empty() ? launcher::getExedirectory() : options.folder;
    std::string url;
    if (!trayStartup(folder, out, url)) return 1;
    g_set_prgname("velqon-systray");  // the windows' name, whatever the file is called
    if (!gtk_init_check(&argc, &argv)) {
        out << "Error: cannot open the display\n" << std::flush;
        return 1;
    }
    std::string error;
    const std::string icon = writeTrayIcon(error);
    if (icon.empty()) {
        out << "Error " << error << "\n" << std::flush;
        return 1;
    }
    GioOpener gio;
    TrayMenu menu(options.opener ? *options.opener : gio, url, options.makerURL.empty() ? VELQON_MAKER_SITE : options.makerURL);
    menu.show(icon);
    g_unix_signal_add(SIGTERM, quit, nullptr);
    g_unix_signal_add(SIGINT, quit, nullptr);
    gtk_main();
    // A failed removal is ignored and the exit code stays 0.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(icon).parent_path(), ignored);
    return 0;
}
