#include "platform/file_dialog.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <mutex>

#include "shell/tray.hpp"

namespace quorvel::app {
namespace {

// "png" -> "*.[pP][nN][gG]": GTK 3 matches patterns case-sensitively.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) {
            pattern += c;
            continue;
        }
        const char lower = static_cast<char>(c | 0x20), upper = static_cast<char>(c & ~0x20);
        pattern += '[';
        pattern += lower;
        pattern += upper;
        pattern += ']';
    }
    return pattern;
}

struct NativeDialogUnref {
    void operator()(GtkFileChooserNative* dialog) const { g_object_unref(dialog); }
};

// On the thread that holds GTK.
std::optional<std::string> show_dialog(const FileDialogOptions& options) {
    const bool folder = options.kind == FileDialogOptions::Kind::SelectFolder;
    std::unique_ptr<GtkFileChooserNative, NativeDialogUnref> dialog(gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), nullptr, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr));
    if (!dialog) return std::nullopt;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    for (const auto& filter : options.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();  // the chooser takes it over
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
    gchar* name = gtk_file_chooser_get_filename(chooser);
    if (name == nullptr) return std::nullopt;
    std::string path(name);
    g_free(name);
    return path;
}

// The dialog's own loop ends at its answer, before GTK has taken its window
// off the screen and destroyed it; with no other loop of GTK's running, that
// window would stay, frozen, until the next dialog ran one. So the work
// left is done now, and the X server has carried it out when this returns.
void settle_gtk() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

std::mutex& dialog_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::optional<std::string> run_file_dialog(const FileDialogOptions& options) {
    std::lock_guard one_at_a_time(dialog_mutex());
    auto result = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = result->get_future();
    if (run_on_tray_loop([options, result] { result->set_value(show_dialog(options)); })) {
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return std::nullopt;  // the tray's loop ended before the dialog could run
        }
    }
    // No loop holds GTK: this thread takes it for the dialog.
    if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
    std::optional<std::string> chosen = show_dialog(options);
    settle_gtk();
    return chosen;
}

}  // namespace quorvel::app
