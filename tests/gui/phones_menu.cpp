// The phones menu inside its anchored pop-up, driven headless: it opens on
// its anchor, stays open for clicks inside, closes on a second click on the
// anchor and on a click outside; Connect reads the typed address and asks the
// engine for it; a row's Connect asks for that row's very phone.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine_fakes.hpp"
#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "panels/phones_menu.hpp"
#include "panels/preview_fit.hpp"
#include "shell/application.hpp"
#include "shell/screens.hpp"
#include "theme/palette.hpp"
#include "theme/popup.hpp"

namespace quorvel::app {
namespace {

using testing::FakeEngine;
using testing::GuiDriver;

// The bounding boxes of the vertices drawn in `colour`, one per band at most
// `height` high: the 40-point accent buttons, top to bottom (a rounded fill
// has vertices only near its top and bottom edges).
std::vector<ImRect> boxes_of_colour(const GuiDriver& gui, ImU32 colour, float height = 40) {
    std::vector<ImRect> boxes;
    for (const ImVec2& p : gui.vertices_of_colour(colour)) {
        if (boxes.empty() || p.y > boxes.back().Min.y + height + 0.5f)
            boxes.emplace_back(p, p);
        else
            boxes.back().Add(p);
    }
    return boxes;
}

class PhonesMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell_ = std::make_shared<WindowShell>();
        AppDeps deps;
        deps.load_settings = [] { return Settings{}; };
        deps.start_engine = [this](const Settings&) -> std::shared_ptr<engine::EngineApi> { return engine_; };
        deps.upload_textures = false;
        CreationContext context{gui_.context(), nullptr, 0, shell_, 1.0f, "app.quorvel.Receiver.test"};
        app_ = create_app(context, std::move(deps));
    }

    // A host window with the anchor the picker would be, and the menu in its pop-up.
    void draw() {
        const engine::EngineSnapshot snapshot = engine_->snapshot();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 800));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::SetCursorScreenPos(anchor_.Min);
        const bool clicked = ImGui::Button("Phones##anchor", anchor_.GetSize());
        open_ = false;
        if (begin_anchored_popup("##phones", anchor_.Min, anchor_.Max, clicked, PopupFrame{})) {
            open_ = true;
            phones_menu(app_->ui().phones_menu, *engine_, snapshot);
            end_anchored_popup();
        }
        ImGui::End();
    }
    void click(ImVec2 at) {
        gui_.click(at, [this] { draw(); });
        gui_.frame([this] { draw(); });
    }
    std::vector<ImRect> accent_buttons() { return boxes_of_colour(gui_, to_imgui(palette::accent)); }
    // The collapsing header's bar, drawn in the theme's header colour.
    ImRect address_header() {
        const auto bars = boxes_of_colour(gui_, ImGui::GetColorU32(ImGuiCol_Header), 30);
        EXPECT_FALSE(bars.empty());
        return bars.empty() ? ImRect() : bars.back();
    }

    GuiDriver gui_;
    std::shared_ptr<WindowShell> shell_;
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    std::unique_ptr<ReceiverApp> app_;
    ImRect anchor_{ImVec2(560, 8), ImVec2(720, 48)};
    bool open_ = false;
};

TEST_F(PhonesMenuTest, OpensOnItsAnchorAndClosesOnASecondClickOrOutside) {
    gui_.frame([this] { draw(); });
    EXPECT_FALSE(open_);
    click(anchor_.GetCenter());
    ASSERT_TRUE(open_);
    // A click inside the menu (on the address section's header) keeps it open.
    click(address_header().GetCenter());
    EXPECT_TRUE(open_);
    click(anchor_.GetCenter());
    EXPECT_FALSE(open_) << "a second click on the anchor closes it";
    click(anchor_.GetCenter());
    ASSERT_TRUE(open_);
    click(ImVec2(100, 700));
    EXPECT_FALSE(open_) << "a click outside closes it";
    EXPECT_TRUE(engine_->operations().empty());
}

TEST_F(PhonesMenuTest, ConnectReadsTheTypedAddressAndKeepsTheText) {
    click(anchor_.GetCenter());
    click(address_header().GetCenter());  // opens the section
    auto buttons = accent_buttons();
    ASSERT_EQ(buttons.size(), 2u) << "Pair a phone, then Connect";
    const ImVec2 connect = buttons[1].GetCenter();

    app_->ui().phones_menu.address_text = "host.example";
    click(connect);
    EXPECT_EQ(app_->ui().phones_menu.address_error, "not an IP address or IP:port: host.example");
    EXPECT_TRUE(engine_->operations().empty()) << "nothing is sent for an unreadable address";
    EXPECT_TRUE(open_);

    // The message repeats what was typed, of any length: it stays inside the menu.
    app_->ui().phones_menu.address_text = std::string(120, 'x');
    click(connect);
    const ImRect header = address_header();
    const auto message = gui_.vertices_of_colour(to_imgui(palette::bad));
    ASSERT_FALSE(message.empty());
    const ImRect box = GuiDriver::bounds_of(message);
    EXPECT_LE(box.Max.x, header.Max.x + 1) << "the message ends inside the menu";
    EXPECT_GT(box.GetHeight(), 24) << "on more than one line";

    app_->ui().phones_menu.address_text = "  10.0.0.5:8000 ";
    click(connect);
    const auto target = engine_->last_target();
    ASSERT_TRUE(target);
    const auto* address = std::get_if<engine::connect_target::Address>(&*target);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->address.to_string(), "10.0.0.5:8000");
    EXPECT_FALSE(app_->ui().phones_menu.address_error) << "a good address clears the message";
    EXPECT_EQ(app_->ui().phones_menu.address_text, "  10.0.0.5:8000 ") << "the typed text stays";

    // Pair a phone asks for a new offer.
    click(buttons[0].GetCenter());
    EXPECT_EQ(engine_->operations().back(), "new_pairing_offer");
}

TEST_F(PhonesMenuTest, ARowsConnectAsksForThatRowsPhoneAmongNamesakes) {
    engine::EngineSnapshot snapshot;
    link::PairedPhone paired;
    snapshot.phones = {testing::phone("Twin", "10.0.0.1", 7310, 1, 2, "id-1"),
                       testing::phone("Twin", "10.0.0.2", 7310, 3, 2, "id-3")};
    for (std::uint8_t seed : {1, 3}) {
        paired.fingerprint = link::fingerprint_text(testing::fingerprint_of(seed));
        snapshot.paired.push_back(paired);
    }
    engine_->set_snapshot(snapshot);
    click(anchor_.GetCenter());
    const auto buttons = accent_buttons();
    ASSERT_EQ(buttons.size(), 3u) << "two Connect buttons and Pair a phone";
    click(buttons[1].GetCenter());
    ASSERT_TRUE(engine_->last_target());
    EXPECT_EQ(*engine_->last_target(),
              engine::ConnectTarget(engine::connect_target::Phone{"Twin", testing::fingerprint_of(3)}));
    EXPECT_EQ(engine_->operations().back(), "remember_phone Twin id id-3");
}

TEST_F(PhonesMenuTest, EnterInTheAddressFieldDoesNotConnect) {
    click(anchor_.GetCenter());
    click(address_header().GetCenter());
    app_->ui().phones_menu.address_text = "10.0.0.5";
    // The field: the theme's frame colour, left of the Connect button.
    const auto fields = boxes_of_colour(gui_, ImGui::GetColorU32(ImGuiCol_FrameBg));
    ASSERT_FALSE(fields.empty());
    click(fields.back().GetCenter());
    ASSERT_NE(ImGui::GetActiveID(), 0u) << "the field has the keyboard";
    gui_.key(ImGuiKey_Enter, [this] { draw(); });
    gui_.key(ImGuiKey_KeyPadEnter, [this] { draw(); });
    EXPECT_TRUE(engine_->operations().empty());
    EXPECT_FALSE(app_->ui().phones_menu.address_error);
}

TEST_F(PhonesMenuTest, TheFitMenuStoresThePickedFitAndCloses) {
    engine::EngineSnapshot snapshot;
    snapshot.session = engine::SessionView{};
    const ImRect video(ImVec2(100, 100), ImVec2(900, 550));
    ImRect menu;
    bool menu_open = false;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 800));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        // At its corner, 12 in from the video's bottom right.
        const ImVec2 size = fit_button_size(app_->ui().preview.fit, snapshot);
        fit_button(app_->ui().preview.fit, snapshot, ImGui::GetWindowDrawList(),
                   ImRect(ImVec2(video.Max.x - 12 - size.x, video.Max.y - 12 - size.y),
                          ImVec2(video.Max.x - 12, video.Max.y - 12)));
        ImGui::End();
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        menu_open = !g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window != nullptr;
        if (menu_open) menu = g.OpenPopupStack.back().Window->Rect();
    };
    const ImVec2 pill(video.Max.x - 12 - 20, video.Max.y - 12 - 15);
    gui_.click(pill, draw);
    gui_.frame(draw);
    ASSERT_TRUE(menu_open);
    EXPECT_NEAR(menu.Max.x, video.Max.x - 12, 1) << "right edges aligned";
    EXPECT_NEAR(menu.Max.y, video.Max.y - 12 - 30 - 6, 1) << "6 above the pill";
    EXPECT_GE(menu.GetWidth(), 250);
    // The third entry, "Fit to height", in the lower part of the menu.
    const float entry = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    gui_.click(ImVec2(menu.GetCenter().x, menu.Max.y - 6 - entry / 2), draw);
    gui_.frame(draw);
    EXPECT_EQ(app_->ui().preview.fit, PreviewFit::FitHeight);
    EXPECT_FALSE(menu_open) << "a pick closes the menu";
    gui_.click(pill, draw);
    gui_.frame(draw);
    ASSERT_TRUE(menu_open);
    gui_.click(pill, draw);
    gui_.frame(draw);
    EXPECT_FALSE(menu_open) << "another click on the pill closes it";
    EXPECT_EQ(app_->ui().preview.fit, PreviewFit::FitHeight);
}

TEST_F(PhonesMenuTest, ALongNameIsCutInItsRowAndWholeInItsTooltip) {
    const std::string name = "The tablet in the living room, the one by the window with the cracked case";
    engine::EngineSnapshot snapshot;
    snapshot.phones = {testing::phone(name, "10.0.0.1", 7310)};
    engine_->set_snapshot(snapshot);
    click(anchor_.GetCenter());
    ASSERT_TRUE(open_);
    const ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    // Hover the start of the row's name (the first row, under the heading).
    const auto pair = accent_buttons();  // only "Pair a phone" is accent here
    ASSERT_EQ(pair.size(), 1u);
    const ImVec2 at(popup->Pos.x + 40, pair[0].Min.y - 4 - 40 / 2);  // the 40-high row ends 4 above it
    gui_.move_mouse(at);
    for (int i = 0; i < 40; ++i) gui_.frame([this] { draw(); });  // past the tooltip's delay, if any
    const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tooltip, nullptr);
    EXPECT_TRUE(tooltip->Active) << "the whole name shows while the cut one is hovered";
    EXPECT_GT(tooltip->Size.x, popup->Size.x) << "it holds the whole name, wider than the menu";
    EXPECT_TRUE(open_);
}

// Without a way to look for phones the menu says so and why, and that a
// typed address still works, instead of looking for ever.
TEST_F(PhonesMenuTest, AFailedDiscoveryIsToldWithItsCauseInPlaceOfTheSearch) {
    const std::string cause = "could not reach the mDNS service: Daemon not running";
    const auto texts = [&](std::optional<std::string> error) {
        engine::EngineSnapshot snapshot;
        snapshot.discovery_error = error;
        std::string drawn;
        gui_.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(340, 600));
            ImGui::Begin("menu", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ImGui::LogToBuffer();
            phones_menu(app_->ui().phones_menu, *engine_, snapshot);
            drawn = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
        });
        return drawn;
    };
    const std::string failed = texts(cause);
    EXPECT_NE(failed.find("Phones can't be found on the network"), std::string::npos) << failed;
    EXPECT_NE(failed.find("Discovery failed: " + cause), std::string::npos) << failed;
    EXPECT_NE(failed.find("A phone's address typed under Connect by IP address still works."), std::string::npos);
    EXPECT_EQ(failed.find("Looking for phones"), std::string::npos) << "no search runs";
    const std::string searching = texts(std::nullopt);
    EXPECT_NE(searching.find("Looking for phones on your Wi-Fi"), std::string::npos) << searching;
    EXPECT_EQ(searching.find("can't be found"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::app
