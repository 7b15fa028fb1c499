#pragma once
// GTK and the AppIndicator library, loaded when the tray or a file dialog
// first needs them instead of at the program's start: together with what
// they pull in (Pango, Cairo, HarfBuzz, ATK ...) they are about sixty
// libraries, whose loading and start-up code otherwise ran before main and
// made every later library load (the OpenGL driver's among them) search
// them too, delaying the window's first frame.
//
// The calls are the libraries' own, looked up once by name; the headers
// still give their types. Include this header in place of <gtk/gtk.h>: it
// turns GLib's checked casts (GTK_MENU_ITEM ...) into plain ones, since the
// checks would call into GTK directly, and so must come before any header
// that includes GLib's.

#if defined(__G_TYPE_H__) && !defined(G_DISABLE_CAST_CHECKS)
#error "platform/gtk_library.hpp must be included before GLib's headers"
#endif
#ifndef G_DISABLE_CAST_CHECKS
#define G_DISABLE_CAST_CHECKS
#endif
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "core/error.hpp"

namespace quorvel::app {

#define QUORVEL_GTK_CALLS(X)                 \
    X(gtk_init_check)                        \
    X(gtk_main)                              \
    X(gtk_main_quit)                         \
    X(gtk_events_pending)                    \
    X(gtk_main_iteration_do)                 \
    X(gtk_widget_show_all)                   \
    X(gtk_widget_set_sensitive)              \
    X(gtk_widget_destroy)                    \
    X(gtk_container_get_children)            \
    X(gtk_menu_new)                          \
    X(gtk_menu_shell_append)                 \
    X(gtk_menu_item_new_with_label)          \
    X(gtk_menu_item_set_label)               \
    X(gtk_menu_item_get_label)               \
    X(gtk_menu_item_activate)                \
    X(gtk_separator_menu_item_new)           \
    X(gtk_separator_menu_item_get_type)      \
    X(gtk_file_chooser_native_new)           \
    X(gtk_file_chooser_set_select_multiple)  \
    X(gtk_file_chooser_add_filter)           \
    X(gtk_file_chooser_get_filename)         \
    X(gtk_file_filter_new)                   \
    X(gtk_file_filter_set_name)              \
    X(gtk_file_filter_add_pattern)           \
    X(gtk_native_dialog_run)                 \
    X(gdk_display_get_default)               \
    X(gdk_display_sync)                      \
    X(app_indicator_new_with_path)           \
    X(app_indicator_set_title)               \
    X(app_indicator_set_menu)                \
    X(app_indicator_set_secondary_activate_target) \
    X(app_indicator_set_status)

struct GtkCalls {
#define QUORVEL_GTK_MEMBER(name) decltype(&::name) name = nullptr;
    QUORVEL_GTK_CALLS(QUORVEL_GTK_MEMBER)
#undef QUORVEL_GTK_MEMBER
};

// The calls, the libraries loaded on the first call (from any thread; later
// calls wait for the first); the loader's failure when they could not be.
Result<const GtkCalls*> gtk_calls();

}  // namespace quorvel::app
