#pragma once
// ReceiverApp: the windowed program's application object, built once by
// create_app after the window exists and owned by the window loop until the
// window closes for good. It holds the engine handle, the textures, the
// screens' shared state and the window control; every frame it takes one
// engine snapshot and lays out the main window from it.
//
// What create_app reaches outside the window (the engine, the tray, the
// settings file, the autostart entry, the command line) comes in through
// AppDeps, so tests build the same object against a fake engine.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_api.hpp"
#include "link/identity.hpp"
#include "panels/look_thumbnails.hpp"
#include "panels/stats_ring.hpp"
#include "shell/texture.hpp"
#include "shell/tray.hpp"
#include "shell/ui_state.hpp"
#include "shell/window.hpp"
#include "shell/window_control.hpp"
#include "shell/worker.hpp"
#include "theme/modal_host.hpp"

namespace quorvel::app {

struct AppDeps {
    std::function<Settings()> load_settings;
    // Builds the engine from the loaded settings and starts its threads.
    std::function<std::shared_ptr<engine::EngineApi>(const Settings&)> start_engine;
    // Starts the tray thread; its future carries the set-up result. It is
    // called once the first frame is drawn (its libraries' loading slowed
    // the window's), or sooner when a close needs the answer.
    std::function<std::future<TraySetupResult>(std::shared_ptr<engine::EngineApi>, WindowControl)> start_tray;
    // Whether the autostart entry exists; file work, run on a worker.
    std::function<bool()> autostart_enabled;
    std::vector<std::string> arguments;  // the program name included
    // A tray thread that stays silent longer than this counts as no icon.
    std::chrono::milliseconds tray_wait{5000};
    // Off only for headless tests, which have no GPU context for textures.
    bool upload_textures = true;
};

// What the real engine is built from, read from disk: settings.json and
// this computer's identity (whose reading also starts OpenSSL). The program
// reads them on a thread while the window opens.
struct EngineFiles {
    Settings settings;
    Result<std::shared_ptr<const link::Identity>> identity;
};
EngineFiles read_engine_files();

// The real program's dependencies: the settings and the engine with this
// computer's identity from `files`, the AppIndicator tray, the XDG autostart
// entry.
AppDeps real_app_deps(std::vector<std::string> arguments, EngineFiles files);

class ReceiverApp final : public WindowApp {
public:
    ReceiverApp(const CreationContext& context, AppDeps deps);
    ~ReceiverApp() override;

    void update(FrameInput& frame) override;
    ImVec4 clear_color() const override;
    void pixel_scale_changed(float scale) override;
    static std::chrono::seconds auto_save_interval() { return std::chrono::seconds(30); }

    engine::EngineApi& engine() { return *engine_; }
    UiState& ui() { return ui_; }
    const Texture* logo() const { return logo_.get(); }
    const WindowControl& window_control() const { return window_control_; }
    // Whether the tray icon exists; false too while its answer is awaited.
    bool tray_available() const { return tray_available_; }
    // Whether the window is to hide at its tenth frame: asked for, and the
    // tray available or its answer still awaited.
    bool start_minimized() const { return start_minimized_; }
    std::uint32_t frame_count() const { return frame_count_; }
    // The preview texture ("video"), none until the first preview frame.
    const Texture* preview_texture() const { return video_texture_.get(); }
    const HealthRing& health() const { return health_; }
    const LookThumbnails& look_thumbnails() const { return look_thumbnails_; }
    // Preview frames converted for the texture so far (one per new frame id).
    std::uint64_t preview_uploads() const { return preview_uploads_; }
    // What the Settings window's Apply does, with the frame's snapshot.
    void apply_edited_settings(const engine::EngineSnapshot& snapshot);
    std::chrono::steady_clock::time_point created_at() const { return started_at_; }
    // Whether textures can be made (false in headless tests without a GPU).
    bool textures_enabled() const { return deps_.upload_textures; }
    // The bottom strip's per-frame housekeeping (strip.cpp).
    void poll_captures(const engine::EngineSnapshot& snapshot);

private:
    void upload_preview();
    // Starts the tray thread once.
    void start_tray();
    // Takes the tray's answer when it has come (waiting for it up to its
    // deadline when `wait`), or counts a tray past its deadline as none.
    void take_tray_answer(bool wait);
    // Reads the autostart state on a worker, one read at a time and none
    // while the entry is being changed (the change answers with the state);
    // the Settings window's switch shows the last read until it returns.
    void start_autostart_read();
    void collect_autostart_read();
    void lay_out(const engine::EngineSnapshot& snapshot);
    void commit_effects();
    void show_windows(const engine::EngineSnapshot& snapshot);
    void show_modals(const engine::EngineSnapshot& snapshot, const FrameInput& frame);

    AppDeps deps_;
    // Owning members, in the order they are released.
    std::shared_ptr<engine::EngineApi> engine_;
    std::unique_ptr<Texture> logo_;
    std::unique_ptr<Texture> video_texture_;
    UiState ui_;
    HealthRing health_;
    LookThumbnails look_thumbnails_{deps_.upload_textures};
    ModalHost modals_;
    WindowControl window_control_;
    // Plain values.
    std::optional<std::uint64_t> last_frame_id_;
    std::chrono::steady_clock::time_point started_at_;
    std::uint32_t frame_count_ = 0;
    std::uint64_t preview_uploads_ = 0;
    std::future<TraySetupResult> tray_setup_;  // until the answer is taken
    std::optional<Worker<bool>> autostart_read_;
    std::chrono::steady_clock::time_point tray_deadline_;
    bool tray_started_ = false;
    bool tray_available_ = false;
    bool start_minimized_ = false;
};

// Whether Apply in the Settings window also asks the engine to look for a
// phone, given the frame's snapshot and the applied copy.
bool apply_looks_for_phone(const engine::EngineSnapshot& snapshot, const Settings& edited);

// The constructor the window loop is given.
std::unique_ptr<ReceiverApp> create_app(const CreationContext& context, AppDeps deps);

// Installs fonts, visuals, text styles and spacing into the current ImGui
// context (create_app's first three steps).
void install_look(float pixel_scale);

}  // namespace quorvel::app
