// The real program's dependencies of the application construction.
#include "engine/engine.hpp"
#include "link/identity.hpp"
#include "media/effects/looks.hpp"
#include "shell/app_exit.hpp"
#include "shell/application.hpp"
#include "storage/settings_file.hpp"

namespace quorvel::app {

AppDeps real_app_deps(std::vector<std::string> arguments) {
    AppDeps deps;
    deps.load_settings = [] { return load_settings(); };
    deps.start_engine = [](const Settings& settings) -> std::shared_ptr<engine::EngineApi> {
        auto effects = std::make_shared<media::EffectsState>(settings.effects);
        auto engine = std::make_shared<engine::Engine>(settings, std::move(effects), link::load_identity());
        engine::start_engine_threads(*engine);
        set_exit_recorder(engine->recorder());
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
