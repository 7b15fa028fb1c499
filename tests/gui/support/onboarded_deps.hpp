#pragma once
// What the program is given in the GUI suites that run the whole
// application object: a user past the first-run guide and the fake engine,
// whose snapshot takes the settings it is started with (as the real
// engine's does), with autostart off so that no suite reads the real
// user's desktop files.

#include <memory>

#include "fake_engine.hpp"
#include "shell/application.hpp"

namespace quorvel::testing {

// The fake engine started with what `loaded` gives as the stored settings,
// nothing else set (the screenshot suites pick their own user).
app::AppDeps fake_engine_deps(std::shared_ptr<FakeEngine> engine, Settings loaded);

// `upload_textures` is false under the headless frame driver, which has no
// OpenGL context to upload to.
app::AppDeps onboarded_deps(std::shared_ptr<FakeEngine> engine, bool upload_textures);

// The application object of an onboarded user on `engine`, built in the
// headless frame driver's context `context` with `shell` as its window.
std::unique_ptr<app::ReceiverApp> headless_app(ImGuiContext* context, std::shared_ptr<FakeEngine> engine,
                                               std::shared_ptr<app::WindowShell> shell);

}  // namespace quorvel::testing
