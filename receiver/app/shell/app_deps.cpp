// The real program's dependencies of the application construction.
#include "engine/engine.hpp"
#include "link/identity.hpp"
#include "media/effects/looks.hpp"
#include "shell/app_exit.hpp"
#include "shell/application.hpp"
#include "storage/settings_file.hpp"

namespace quorvel::app {

EngineFiles read_engine_files() { return {load_settings(), link::load_identity()}; }

AppDeps real_app_deps(std::vector<std::string> arguments, EngineFiles files) {
    // The settings and engine closures share this one read-only copy. A shared pointer also keeps
    // them copyable, which `std::function` requires.
    auto read = std::make_shared<const EngineFiles>(std::move(files));
    AppDeps deps;
    deps.load_settings = [read] { return read->settings; };
    deps.start_engine = [read](const Settings& settings) -> std::shared_ptr<engine::EngineApi> {
        // The effects state starts from the settings passed in, not from `read`; only the identity
        // comes from there.
        auto effects = std::make_shared<media::EffectsState>(settings.effects);
        auto engine = std::make_shared<engine::Engine>(settings, std::move(effects), read->identity);
        engine::start_engine_threads(*engine);
        set_exit_recorder(engine->recorder());
        // The callback holds the engine by shared pointer, so it can still flush saves at exit
        // after the application has released its own handle.
        set_exit_saves([engine](std::chrono::milliseconds limit) { return engine->flush_saves(limit); });
        return engine;
    };
    deps.start_tray = [](std::shared_ptr<engine::EngineApi> engine, WindowControl window) {
        return spawn_tray(std::move(engine), std::move(window));
    };
    deps.autostart_enabled = [] { return engine::autostart_enabled(); };
    deps.arguments = std::move(arguments);
    return deps;
}

}  // namespace quorvel::app
