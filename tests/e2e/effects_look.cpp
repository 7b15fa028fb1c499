// The Effects tab on the real engine, with the test phone streaming: a click
// on the "B&W" look card turns the live preview grey (compared with the same
// stream's frames before the click) and saves the look to settings.json once.

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "engine_harness.hpp"
#include "eventually.hpp"
#include "gui_driver.hpp"
#include "panels/effects_tab.hpp"
#include "shell/application.hpp"
#include "storage/settings_file.hpp"
#include "trusted_phone.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

double preview_colour(engine::Engine& engine) {
    auto frame = engine.preview()->latest_preview();
    return frame ? testing::colourful_share(*frame) : -1;
}

TEST(EffectsOnTheStream, TheChosenLookReachesThePreview) {
    testing::EngineHarness harness;
    auto trusted = testing::start_trusted_phone({}, harness.identity_dir());
    ASSERT_TRUE(trusted) << trusted.error().full();
    engine::Engine& engine = harness.start(trusted->identity);
    engine.connect_to(engine::connect_target::Address{
        *link::SocketAddress::parse("127.0.0.1:" + std::to_string(trusted->process->port()))});
    ASSERT_TRUE(eventually([&] { return preview_colour(engine) > 0.3; })) << "the test pattern is colourful";
    const double before = preview_colour(engine);

    testing::GuiDriver driver;
    auto shell = std::make_shared<WindowShell>();
    CreationContext context{driver.context(), nullptr, 0, shell, 1.0f, "app.quorvel.Receiver.test"};
    AppDeps deps;
    deps.start_engine = [&](const Settings&) -> std::shared_ptr<engine::EngineApi> {
        return std::make_shared<engine::Engine>(engine);
    };
    deps.upload_textures = false;
    auto app = create_app(context, std::move(deps));
    app->ui().side_panel.tab = ControlsTab::Effects;
    // The tab alone in a host 320 wide, as in the side panel's card.
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(320, 1600));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 10));
        show_effects_tab(app->ui().effects_tab, app->engine(), engine.snapshot(),
                         EffectsTabInputs{app->look_thumbnails(), app->window_control(), app->textures_enabled()});
        ImGui::PopStyleVar();
        ImGui::End();
    };
    driver.frame(draw);
    // Cards 101 wide with pictures 57 high (16:9): "B&W" opens the second row.
    const float card_height = 57 + 20;
    const float rows_top = 12 + 10;  // the heading, then the spacing
    driver.click(ImVec2(50, rows_top + card_height + 10 + 30), draw);
    EXPECT_EQ(engine.snapshot().settings.effects.look, Look::BlackWhite);
    ASSERT_TRUE(engine.flush_saves(std::chrono::seconds(60)));
    const auto saved = read_file(*settings_path());
    ASSERT_TRUE(saved) << "the click saves";
    EXPECT_NE(saved->find("black_white"), std::string::npos);

    ASSERT_TRUE(eventually([&] { return preview_colour(engine) < 0.02; }))
        << "colourful share before " << before << ", now " << preview_colour(engine);
    // And back: "Original" brings the colours of the same stream back.
    driver.click(ImVec2(50, rows_top + 30), draw);
    EXPECT_EQ(engine.snapshot().settings.effects.look, Look::None);
    EXPECT_TRUE(eventually([&] { return preview_colour(engine) > 0.3; }));
}

}  // namespace
}  // namespace quorvel::app
