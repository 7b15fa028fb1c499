/*
 * Builds the dependencies and the application object that the suites run on a fake engine. The
 * functions stack: headless_app passes the result of onboarded_deps to create_app, and
 * onboarded_deps extends fake_engine_deps. The caller's engine is shared, so a test can go on
 * changing its snapshot after the start.
 */
#include "onboarded_deps.hpp"

namespace quorvel::testing {

app::AppDeps fake_engine_deps(std::shared_ptr<FakeEngine> engine, Settings loaded) {
    app::AppDeps d;
    d.load_settings = [loaded] { return loaded; };
    d.start_engine = [engine](const Settings& s) -> std::shared_ptr<engine::EngineApi> {
        // Copies the snapshot and replaces its settings alone, so phones or a session the test put
        // there earlier survive the start.
        auto snap = engine->snapshot();
        snap.settings = s;
        engine->set_snapshot(snap);
        return engine;
    };
    d.arguments = {"quorvel-app"};
    return d;
}

app::AppDeps onboarded_deps(std::shared_ptr<FakeEngine> engine, bool upload_textures) {
    Settings s;
    s.onboarded = true;  // no guide over the window
    app::AppDeps d = fake_engine_deps(std::move(engine), s);
    d.autostart_enabled = [] { return false; };
    d.upload_textures = upload_textures;
    return d;
}

std::unique_ptr<app::ReceiverApp> headless_app(ImGuiContext* context, std::shared_ptr<FakeEngine> engine,
                                               std::shared_ptr<app::WindowShell> shell) {
    app::CreationContext creation{context, nullptr, 0, std::move(shell), 1.0f, "app.quorvel.Receiver.test"};
    return app::create_app(creation, onboarded_deps(std::move(engine), false));
}

}  // namespace quorvel::testing
