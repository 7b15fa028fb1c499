// The tray on Linux: an AppIndicator (StatusNotifierItem) icon with a GTK
// menu, all on the tray thread, which runs gtk_main as its loop.
//
// AppIndicator cannot say whether an icon really shows: without a
// notification-area host it quietly shows nothing. The icon counts as made
// only when a StatusNotifierWatcher owns its name on the session bus, so a
// closed window is never hidden with no icon to bring it back. Hosts open
// the menu on a left click and offer no plain activation signal; the middle
// click (the secondary target) toggles the window instead, and the menu's
// window item always does.

// First: it changes how GLib's headers cast.
#include "platform/gtk_library.hpp"

#include <gio/gio.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <thread>

#include "core/invariant.hpp"
#include "core/thread.hpp"
#include "platform/file_manager.hpp"
#include "platform/folders.hpp"
#include "shell/app_exit.hpp"
#include "shell/tray.hpp"
#include "storage/folders.hpp"
#include "storage/logging.hpp"
#include "theme/embedded.hpp"
#include "theme/image.hpp"

namespace quorvel::app {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr int watcher_timeout_ms = 2000;
constexpr int icon_size = 32;

struct Tray {
    std::shared_ptr<engine::EngineApi> engine;
    WindowControl window;
    GtkWidget* menu = nullptr;
    std::array<GtkWidget*, 5> items{};  // by TrayItem
    std::array<GtkWidget*, 2> separators{};
    // The icon slot: filled once the icon exists, emptied by take_icon.
    AppIndicator* indicator = nullptr;
    std::atomic<bool> connected{false};
};

// The running tray, touched only on the tray thread (tests reach it through
// idle callbacks, which run there).
Tray* running = nullptr;
// Whether the tray thread's loop runs, for callers on other threads.
std::atomic<bool> loop_running{false};
// GTK's calls, set by the tray thread before it starts GTK.
const GtkCalls* gtk = nullptr;

GtkWidget* item(Tray& tray, TrayItem which) { return tray.items[static_cast<std::size_t>(which)]; }

AppIndicator* take_icon(Tray& tray) { return std::exchange(tray.indicator, nullptr); }

void destroy_icon(AppIndicator* indicator) {
    if (indicator == nullptr) return;
    gtk->app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator);
}

// Runs `body` inside a GTK callback: a broken rule must not unwind through
// GTK's C frames; it stops the tray thread with its message.
template <typename Body>
void guarded(Body&& body) {
    try {
        body();
    } catch (const InvariantBroken& broken) {
        report_broken_rule(broken);
        gtk->gtk_main_quit();
    }
}

void tick(Tray& tray) {
    const TrayTexts texts = tray_texts(tray.engine->snapshot(), tray.window.visible());
    gtk->gtk_menu_item_set_label(GTK_MENU_ITEM(item(tray, TrayItem::Status)), texts.status.c_str());
    tray.connected.store(texts.connected);
    gtk->gtk_menu_item_set_label(GTK_MENU_ITEM(item(tray, TrayItem::Connect)), texts.connect_item.c_str());
    gtk->gtk_menu_item_set_label(GTK_MENU_ITEM(item(tray, TrayItem::Window)), texts.window_item.c_str());
}

void choose(Tray& tray, TrayItem which) {
    switch (tray_menu_action(which, tray.connected.load())) {
    case TrayAction::ToggleWindow: tray.window.toggle(); break;
    case TrayAction::Disconnect: tray.engine->connect_to(engine::connect_target::Disconnect{}); break;
    case TrayAction::LookForPhone: tray.engine->connect_to(engine::connect_target::LookForPhone{}); break;
    case TrayAction::OpenLogFolder:
        if (auto folder = data_dir()) open_in_file_manager(*folder);
        break;
    case TrayAction::Quit:
        destroy_icon(take_icon(tray));
        end_process(0);
    case TrayAction::None: break;
    }
}

void on_activate(GtkMenuItem* widget, gpointer) {
    if (running == nullptr) return;
    for (std::size_t i = 0; i < running->items.size(); ++i)
        if (GTK_WIDGET(widget) == running->items[i]) guarded([&] { choose(*running, static_cast<TrayItem>(i)); });
}

gboolean on_tick(gpointer) {
    if (running != nullptr) guarded([] { tick(*running); });
    return G_SOURCE_CONTINUE;
}

// Whether a notification-area host can show the icon; the failure text otherwise.
std::optional<std::string> watcher_missing() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string text = error != nullptr ? error->message : "no session bus";
        g_clear_error(&error);
        return text;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, watcher_timeout_ms,
        nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        std::string text = error != nullptr ? error->message : "the session bus did not answer";
        g_clear_error(&error);
        return text;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned) return std::string("no notification area on this desktop");
    return std::nullopt;
}

// The 32 x 32 icon as a PNG in a private folder; AppIndicator takes icons by name.
Result<std::filesystem::path> write_icon(const RgbaImage& icon) {
    auto temp = platform::private_temp_dir();
    if (!temp) return fail(temp.error());
    const std::filesystem::path dir = *temp / "quorvel";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("{}: {}", dir.string(), std::strerror(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail("{} is not a private folder", dir.string());
    if (auto written = write_png(dir / "quorvel-tray.png", icon); !written) return fail(written.error());
    return dir;
}

}  // namespace

void run_tray(std::shared_ptr<engine::EngineApi> engine, WindowControl window, std::promise<TraySetupResult> setup) {
    const auto failed = [&](std::string text) {
        try {
            setup.set_value(TraySetupResult{std::move(text)});
        } catch (const std::future_error&) {
        }
    };
    auto calls = gtk_calls();
    if (!calls) return failed(calls.error().full());
    gtk = *calls;
    if (!gtk->gtk_init_check(nullptr, nullptr)) return failed("cannot open display");

    Tray tray;
    // 1. The menu.
    tray.menu = gtk->gtk_menu_new();
    const std::array<const char*, 5> texts = {tray_initial_status, "Hide window", "Look for a phone",
                                              "Open log folder", "Quit Quorvel"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        tray.items[i] = gtk->gtk_menu_item_new_with_label(texts[i]);
        if (i != static_cast<std::size_t>(TrayItem::Status))
            g_signal_connect(tray.items[i], "activate", G_CALLBACK(on_activate), nullptr);
    }
    gtk->gtk_widget_set_sensitive(item(tray, TrayItem::Status), FALSE);
    tray.separators = {gtk->gtk_separator_menu_item_new(), gtk->gtk_separator_menu_item_new()};
    for (GtkWidget* entry : {item(tray, TrayItem::Status), tray.separators[0], item(tray, TrayItem::Window),
                             item(tray, TrayItem::Connect), tray.separators[1], item(tray, TrayItem::LogFolder),
                             item(tray, TrayItem::Quit)})
        gtk->gtk_menu_shell_append(GTK_MENU_SHELL(tray.menu), entry);
    gtk->gtk_widget_show_all(tray.menu);
    g_object_ref_sink(tray.menu);
    const auto release_menu = [&] {
        gtk->gtk_widget_destroy(tray.menu);
        g_object_unref(tray.menu);
    };

    // 2. The picture.
    const auto& logo = logo_picture();
    if (!logo) {
        release_menu();
        return failed("logo did not load");
    }
    auto folder = write_icon(resize_lanczos3(*logo, icon_size, icon_size));
    if (!folder) {
        release_menu();
        return failed(folder.error().full());
    }
    // 3. The icon.
    if (auto missing = watcher_missing()) {
        release_menu();
        return failed(*missing);
    }
    tray.engine = std::move(engine);
    tray.window = std::move(window);
    AppIndicator* indicator = gtk->app_indicator_new_with_path("quorvel-app", "quorvel-tray",
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                          folder->c_str());
    gtk->app_indicator_set_title(indicator, "Quorvel");
    gtk->app_indicator_set_menu(indicator, GTK_MENU(tray.menu));
    gtk->app_indicator_set_secondary_activate_target(indicator, item(tray, TrayItem::Window));
    gtk->app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // 5.-6. The slot and the handlers.
    tray.indicator = indicator;
    running = &tray;
    // Calls queued from other threads from here on run once the loop starts.
    loop_running = true;
    // 7. Success.
    try {
        setup.set_value(TraySetupResult{});
    } catch (const std::future_error&) {
    }
    // 8.-9. The timer and the loop.
    g_timeout_add(1000, on_tick, nullptr);
    gtk->gtk_main();
    loop_running = false;

    running = nullptr;
    // The icon leaves the notification area with the thread.
    destroy_icon(take_icon(tray));
    release_menu();
}

std::future<TraySetupResult> spawn_tray(std::shared_ptr<engine::EngineApi> engine, WindowControl window) {
    auto setup = std::make_shared<std::promise<TraySetupResult>>();
    auto future = setup->get_future();
    spawn_named("tray", [engine = std::move(engine), window = std::move(window), setup]() mutable {
        run_tray(std::move(engine), std::move(window), std::move(*setup));
    }).detach();
    return future;
}

namespace {
template <typename T>
struct IdleCall {
    std::function<T()> body;
    std::promise<T> result;
};
// Runs `body` on the tray thread's loop and waits for its result.
template <typename T>
std::optional<T> on_tray_thread(std::function<T()> body) {
    if (!loop_running) return std::nullopt;
    auto call = std::make_shared<IdleCall<T>>();
    call->body = std::move(body);
    auto future = call->result.get_future();
    g_idle_add(
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::shared_ptr<IdleCall<T>>> c(static_cast<std::shared_ptr<IdleCall<T>>*>(data));
            (*c)->result.set_value((*c)->body());
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<IdleCall<T>>(call));
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return future.get();
}
}  // namespace

bool run_on_tray_loop(std::function<void()> body) {
    if (!loop_running) return false;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(body)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

std::optional<std::vector<std::string>> tray_menu_labels() {
    auto labels = on_tray_thread<std::optional<std::vector<std::string>>>([]() -> std::optional<std::vector<std::string>> {
        if (running == nullptr) return std::nullopt;
        std::vector<std::string> out;
        GList* children = gtk->gtk_container_get_children(GTK_CONTAINER(running->menu));
        for (GList* l = children; l != nullptr; l = l->next) {
            const char* label = G_TYPE_CHECK_INSTANCE_TYPE(l->data, gtk->gtk_separator_menu_item_get_type()) ? nullptr
                                                                     : gtk->gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
            out.emplace_back(label != nullptr ? label : "");
        }
        g_list_free(children);
        return out;
    });
    if (!labels) return std::nullopt;
    return *labels;
}

void tray_choose(TrayItem which) {
    on_tray_thread<bool>([which] {
        if (running != nullptr) gtk->gtk_menu_item_activate(GTK_MENU_ITEM(item(*running, which)));
        return true;
    });
}

void stop_tray() {
    on_tray_thread<bool>([] {
        if (running != nullptr) gtk->gtk_main_quit();
        return true;
    });
    for (int i = 0; i < 500 && loop_running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace quorvel::app
