#include "platform/file_dialog.hpp"

// First: it changes how GLib's headers cast.
#include "platform/gtk_library.hpp"


#include <future>
#include <memory>
#include <mutex>

#include "shell/tray.hpp"
#include "storage/logging.hpp"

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
std::optional<std::string> show_dialog(const GtkCalls* gtk, const FileDialogOptions& options) {
    const bool folder = options.kind == FileDialogOptions::Kind::SelectFolder;
    std::unique_ptr<GtkFileChooserNative, NativeDialogUnref> dialog(gtk->gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), nullptr, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr));
    if (!dialog) return std::nullopt;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk->gtk_file_chooser_set_select_multiple(chooser, FALSE);
    for (const auto& filter : options.filters) {
        GtkFileFilter* gtk_filter = gtk->gtk_file_filter_new();  // the chooser takes it over
        gtk->gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk->gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
        gtk->gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    if (gtk->gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
    gchar* name = gtk->gtk_file_chooser_get_filename(chooser);
    if (name == nullptr) return std::nullopt;
    std::string path(name);
    g_free(name);
    return path;
}

// The dialog's own loop ends at its answer, before GTK has taken its window
// off the screen and destroyed it; with no other loop of GTK's running, that
// window would stay, frozen, until the next dialog ran one. So the work
// left is done now, and the X server has carried it out when this returns.
void settle_gtk(const GtkCalls* gtk) {
    while (gtk->gtk_events_pending()) gtk->gtk_main_iteration_do(FALSE);
    if (GdkDisplay* display = gtk->gdk_display_get_default()) gtk->gdk_display_sync(display);
}

std::mutex& dialog_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::optional<std::string> run_file_dialog(const FileDialogOptions& options) {
    std::lock_guard one_at_a_time(dialog_mutex());
    const auto calls = gtk_calls();
    if (!calls) {
        // Shown as a cancel (no change, no message); the log says why.
        log_target("quorvel_app")->warn("the file dialog can't be shown: {}", calls.error().full());
        return std::nullopt;
    }
    const GtkCalls* gtk = *calls;
    auto result = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = result->get_future();
    if (run_on_tray_loop([gtk, options, result] { result->set_value(show_dialog(gtk, options)); })) {
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return std::nullopt;  // the tray's loop ended before the dialog could run
        }
    }
    // No loop holds GTK: this thread takes it for the dialog.
    if (!gtk->gtk_init_check(nullptr, nullptr)) {
        log_target("quorvel_app")->warn("the file dialog can't be shown: GTK cannot open the display");
        return std::nullopt;
    }
    std::optional<std::string> chosen = show_dialog(gtk, options);
    settle_gtk(gtk);
    return chosen;
}

}  // namespace quorvel::app
