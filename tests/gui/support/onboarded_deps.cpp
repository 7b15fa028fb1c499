#include "onboarded_deps.hpp"

namespace quorvel::testing {

app::AppDeps onboarded_deps(std::shared_ptr<FakeEngine> engine, bool upload_textures) {
    app::AppDeps d;
    d.load_settings = [] {
        Settings s;
        s.onboarded = true;  // no guide over the window
        return s;
    };
    d.start_engine = [engine](const Settings& s) -> std::shared_ptr<engine::EngineApi> {
        auto snap = engine->snapshot();
        snap.settings = s;
        engine->set_snapshot(snap);
        return engine;
    };
    d.autostart_enabled = [] { return false; };
    d.arguments = {"quorvel-app"};
    d.upload_textures = upload_textures;
    return d;
}

}  // namespace quorvel::testing
