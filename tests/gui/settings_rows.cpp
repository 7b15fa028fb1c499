// The controls of the Settings window's rows, drawn in labelled rows
// headless: what each shows for the working copy and what a click changes.

#include <gtest/gtest.h>
#include <gio/gio.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "drawn_blocks.hpp"
#include "eventually.hpp"
#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "onboarded_deps.hpp"
#include "platform/autostart.hpp"
#include "scoped_env.hpp"
#include "screens/desktop_requests.hpp"
#include "screens/settings_rows.hpp"
#include "screens/settings_window.hpp"
#include "shell/application.hpp"
#include "shell/ui_state.hpp"
#include "temp_dir.hpp"
#include "theme/fonts.hpp"
#include "theme/widgets.hpp"
#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

using testing::GuiDriver;

TEST(SettingsRows, SizeLabelsAndPresets) {
    EXPECT_EQ(virtual_camera_size_label(1280, 720), "720p");
    EXPECT_EQ(virtual_camera_size_label(3840, 2160), "4K");
    EXPECT_EQ(virtual_camera_size_label(1600, 900), "1600 × 900");
    EXPECT_EQ(virtual_camera_size_label(2560, 1080), "2560 × 1080");
    ASSERT_EQ(virtual_camera_size_options().size(), 4u);
    EXPECT_STREQ(virtual_camera_size_options()[2].label, "1440p");
}

class Rows : public ::testing::Test {
protected:
    // The rows in a host window 400 wide at the top left.
    std::function<void()> host(std::function<void()> body) {
        return [body] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 600));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("##settings", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::PopStyleVar();
            body();
            ImGui::End();
        };
    }
    float chip_width(std::string_view text) const { return FontMeasurer().measure(Family::Semibold, 14, text).x + 28; }
    GuiDriver driver_;
};

TEST_F(Rows, ChipsReadLeftToRightAndAClickStoresTheirValue) {
    std::uint32_t fps = 25;
    CaptureFormat format = CaptureFormat::Mp4;
    const auto draw = host([&] {
        setting_row("Frame rate", [&] { virtual_camera_fps_choice(fps); });
        setting_row("Recording format", [&] { capture_format_choice(format); });
    });
    driver_.frame(draw);
    // "60" at the right edge, "30" left of it; 25 selects neither.
    const float sixty = chip_width("60"), spacing = ImGui::GetStyle().ItemSpacing.x;
    driver_.click(ImVec2(400 - sixty - spacing - 10, 20), draw);
    EXPECT_EQ(fps, 30u);
    driver_.click(ImVec2(400 - 10, 20), draw);
    EXPECT_EQ(fps, 60u);
    // The second row: "MKV" rightmost, "MP4" left of it.
    const float row2 = 40 + ImGui::GetStyle().ItemSpacing.y + 20;
    driver_.click(ImVec2(400 - 10, row2), draw);
    EXPECT_EQ(format, CaptureFormat::Mkv);
    driver_.click(ImVec2(400 - chip_width("MKV") - spacing - 10, row2), draw);
    EXPECT_EQ(format, CaptureFormat::Mp4);
}

TEST_F(Rows, SwitchesFlipTheirFieldAndApplyNeedsADifference) {
    bool hw_decode = false;
    bool apply = false;
    bool differs = false;
    const auto draw = host([&] {
        setting_row("Use the GPU to decode", [&] { gpu_decode_toggle(hw_decode); });
        setting_row("", [&] { apply_settings_button(differs, apply); });
    });
    driver_.frame(draw);
    driver_.click(ImVec2(400 - 22, 20), draw);
    EXPECT_TRUE(hw_decode);
    const float row2 = 40 + ImGui::GetStyle().ItemSpacing.y + 20;
    const float apply_width = FontMeasurer().measure(Family::Semibold, 14, "Apply").x + 28;
    driver_.click(ImVec2(400 - apply_width / 2, row2), draw);
    EXPECT_FALSE(apply) << "dimmed and inert without a difference";
    differs = true;
    driver_.click(ImVec2(400 - apply_width / 2, row2), draw);
    EXPECT_TRUE(apply);
}

// A file manager on the test's own session bus that answers ShowItems and
// keeps the items it was asked to show. Its connection and main loop live on
// a thread of their own.
class FakeFileManager {
public:
    FakeFileManager() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return state_ != State::Starting; });
    }
    ~FakeFileManager() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool serving() {
        std::lock_guard lock(mutex_);
        return state_ == State::Serving;
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    enum class State { Starting, Serving, Failed };

    void run() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* bus = connect();
        if (bus) {
            loop_ = g_main_loop_new(context, FALSE);
            set_state(State::Serving);
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        } else {
            set_state(State::Failed);
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // A connection of its own (its calls arrive on this thread's context)
    // that owns the file manager's name and serves its object.
    GDBusConnection* connect() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!address) return nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (!bus) return nullptr;
        static const char* xml =
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
            "</method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeFileManager::call, nullptr, nullptr, {}};
        const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                               info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* reply = object == 0 ? nullptr
                                      : g_dbus_connection_call_sync(
                                            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 answer = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        if (answer != 1) {  // not the primary owner
            g_object_unref(bus);
            return nullptr;
        }
        return bus;
    }

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer self) {
        auto* manager = static_cast<FakeFileManager*>(self);
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const gchar* uri = nullptr;
        {
            std::lock_guard lock(manager->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) manager->shown_.emplace_back(uri);
        }
        g_variant_iter_free(uris);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void set_state(State state) {
        {
            std::lock_guard lock(mutex_);
            state_ = state;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Starting;
    std::vector<std::string> shown_;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

// Clicks the install help's one button, headless, and carries out what it
// asked for as the frame update does.
void click_show_install_script() {
    GuiDriver gui;
    DesktopRequests requests;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(500, 300));
        ImGui::Begin("help", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        if (install_camera_help()) requests.asked = DesktopRequest::ShowInstallScript;
        ImGui::End();
    };
    gui.frame(draw);
    const std::vector<ImVec2> fill = gui.vertices_of_colour(to_imgui(palette::widget_fill));
    ASSERT_FALSE(fill.empty());
    ImRect button(fill.front(), fill.front());
    for (const ImVec2& v : fill) button.Add(v);
    gui.click(button.GetCenter(), draw);
    ASSERT_EQ(requests.asked, DesktopRequest::ShowInstallScript);
    carry_out_desktop_request(requests);
    EXPECT_TRUE(requests.running);
}

// The help says what the user does here: the script is the user's own and
// needs no administrator.
TEST(InstallCameraHelp, TheHelpSaysToRunTheScript) {
    GuiDriver gui;
    std::string texts;
    gui.frame([&] {
        ImGui::Begin("help", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::LogToBuffer();
        install_camera_help();
        texts = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
    });
    EXPECT_NE(texts.find("In the Quorvel folder, run install-camera.cmd. Then press Start virtual camera."),
              std::string::npos)
        << texts;
    EXPECT_EQ(texts.find("administrator"), std::string::npos) << texts;
}

// "Show install-camera.cmd" shows the script selected in the program's
// folder; without a file manager that can, the folder opens.
TEST(InstallCameraHelp, TheScriptIsShownSelectedInItsFolder) {
    const std::optional<std::string> program = platform::own_program_path();
    ASSERT_TRUE(program);
    const std::filesystem::path folder = std::filesystem::path(*program).parent_path();
    gchar* uri = g_filename_to_uri((folder / "install-camera.cmd").c_str(), nullptr, nullptr);
    ASSERT_NE(uri, nullptr);
    const std::string script_uri = uri;
    g_free(uri);

    // A stand-in xdg-open that writes its arguments, one a line.
    testing::TempDir dir;
    const std::filesystem::path bin = dir / "bin", args = dir / "args";
    std::filesystem::create_directory(bin);
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << args.string() << ".tmp\"\nmv \"" << args.string()
               << ".tmp\" \"" << args.string() << "\"\n";
    }
    ::chmod((bin / "xdg-open").c_str(), 0755);
    testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    {
        FakeFileManager manager;
        ASSERT_TRUE(manager.serving()) << "no session bus for the test's file manager";
        click_show_install_script();
        ASSERT_TRUE(testing::eventually([&] { return !manager.shown().empty(); }));
        EXPECT_EQ(manager.shown(), std::vector<std::string>{script_uri});
    }
    // No file manager on the bus now: the program's folder opens instead.
    click_show_install_script();
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(args); }));
    std::ifstream in(args);
    std::stringstream opened;
    opened << in.rdbuf();
    EXPECT_EQ(opened.str(), folder.string() + "\n");
}

// The Settings window's content area as the toolkit laid it out, in pixels.
testing::Block settings_content() {
    for (ImGuiWindow* window : GImGui->Windows)
        if (std::string_view(window->Name).starts_with("Settings"))
            return testing::Block{static_cast<int>(window->WorkRect.Min.x), static_cast<int>(window->InnerRect.Min.y),
                                  static_cast<int>(window->WorkRect.Max.x) - 1,
                                  static_cast<int>(window->InnerRect.Max.y) - 1, 0};
    return {};
}

// Under Xvfb, the rows inside the Settings window: each row's switch ends at
// the content's right edge, and its label stands level with it.
TEST(SettingsRowsWindow, TheRowsInTheSettingsWindow) {
    auto engine = std::make_shared<testing::FakeEngine>();
    AppDeps d = testing::onboarded_deps(engine, true);
    d.load_settings = [] {
        Settings s;
        s.onboarded = true;
        s.width = 1600;
        s.height = 900;
        return s;
    };
    testing::Block content;
    auto shot = testing::screenshot_app(
        std::move(d), 5, testing::screenshot_dir() / "settings-rows.png",
        [](ReceiverApp& app) {
            app.ui().settings_window.open = true;
            app.ui().settings_window.edited = app.engine().snapshot().settings;
        },
        [&](std::uint64_t) { content = settings_content(); });
    ASSERT_TRUE(shot) << shot.error().full();
    ASSERT_GT(content.width(), 300);

    // "Use the GPU to decode" (off), the microphone switch and "Connect to a
    // phone automatically" (on) are in view.
    const std::vector<testing::Block> tracks = testing::switch_tracks(*shot, content);
    ASSERT_GE(tracks.size(), 3u);
    for (const testing::Block& track : tracks) {
        SCOPED_TRACE(track.top);
        EXPECT_NEAR(track.right, content.right, 1);
        // The label: the text left of the switch, on the switch's own row.
        const testing::Block row{content.left, track.centre_y() - 20, track.left - 8, track.centre_y() + 20, 0};
        const auto label = testing::colour_box(*shot, palette::text, row, 40);
        ASSERT_TRUE(label);
        EXPECT_LT(label->left, content.left + 4) << "the label starts at the row's left edge";
        EXPECT_NEAR(label->centre_y(), track.centre_y(), 3) << "the label is centred on the row";
    }
}

}  // namespace
}  // namespace quorvel::app
