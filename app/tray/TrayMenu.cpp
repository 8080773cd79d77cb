/*
 * Builds the GTK menu and hands it to an indicator, which displays it. Choosing an entry comes
 * back through a static callback that recovers the object from the signal's user data and passes
 * one of the two stored addresses to the opener.
 */
#include "app/tray/TrayMenu.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

TrayMenu::TrayMenu(Opener& opener, std::string adminURL, std::string makerURL)
    : m_opener(opener), m_adminURL(std::move(adminURL)), m_makerURL(std::move(makerURL)) {}

TrayMenu::~TrayMenu() {
    // Still null when `show` was never called.
    if (m_indicator) g_object_unref(m_indicator);
}

void TrayMenu::onCameras(GtkWidget*, void* self) {
    auto* menu = static_cast<TrayMenu*>(self);
    menu->m_opener.open(menu->m_adminURL);
}

void TrayMenu::onAbout(GtkWidget*, void* self) {
    auto* menu = static_cast<TrayMenu*>(self);
    menu->m_opener.open(menu->m_makerURL);
}

void TrayMenu::show(const std::string& iconPath) {
    m_menu = gtk_menu_new();
    GtkWidget* cameras = gtk_menu_item_new_with_label("Cameras ...");
    GtkWidget* about = gtk_menu_item_new_with_label("About Velqon");
    // The signal keeps a bare `this`, so the object must stay alive and in place while the entries
    // can be activated.
    g_signal_connect(cameras, "activate", G_CALLBACK(onCameras), this);
    g_signal_connect(about, "activate", G_CALLBACK(onAbout), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), cameras);
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), gtk_separator_menu_item_new());
    gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), about);
    // GTK widgets start hidden; this shows the menu's entries along with it.
    gtk_widget_show_all(m_menu);

    m_indicator = app_indicator_new("velqon-systray", iconPath.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
}
