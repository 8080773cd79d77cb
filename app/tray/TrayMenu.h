#pragma once

#include <string>

#include "app/tray/Opener.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

// The status-bar menu: an indicator showing the icon file, its menu "Cameras ..." (opens
// the local page), a separator and "About Velqon" (opens the maker's site); no title,
// tooltip or quit entry. Made and used on the GTK main thread after gtk_init; the opener
// must outlive it.
class TrayMenu {
public:
    TrayMenu(Opener& opener, std::string adminURL, std::string makerURL);
    ~TrayMenu();
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // Shows the indicator with the icon at `iconPath`.
    void show(const std::string& iconPath);

private:
    static void onCameras(GtkWidget*, void* self);
    static void onAbout(GtkWidget*, void* self);

    Opener& m_opener;
    const std::string m_adminURL;
    const std::string m_makerURL;
    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
};
