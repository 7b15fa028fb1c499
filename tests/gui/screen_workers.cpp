// The screens' work that may block, headless against the fake engine: the
// autostart change, the captures folder dialog, showing the set-up script in
// the file manager and opening the donation page each run on a worker while
// the window keeps drawing. Each stand-in blocks on a named pipe until the test writes to it,
// so a frame that ran or waited for the work would never complete; one run
// on the window's thread is caught and refused instead of blocking it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "onboarded_deps.hpp"
#include "shell/application.hpp"
#include "temp_dir.hpp"
#include "theme/accessibility.hpp"
#include "theme/focus_chain.hpp"
#include "theme/palette.hpp"

namespace quorvel::app {
namespace {

using testing::FakeEngine;
using testing::GuiDriver;

// A named pipe: opening it for reading blocks until the test writes.
class BlockingFile {
public:
    BlockingFile() { EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0); }

    // The worker's side: waits for the test, then returns what it wrote.
    std::string read() const {
        const int fd = ::open(path_.c_str(), O_RDONLY);
        if (fd < 0) return "(no pipe)";
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return text;
    }
    // The test's side: waits for the worker to open the pipe, then lets it go.
    void release(std::string_view text) const {
        const int fd = ::open(path_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }

private:
    testing::TempDir dir_;
    std::filesystem::path path_ = dir_ / "slow";
};

class ScreenWorkers : public ::testing::Test {
protected:
    std::function<void()> draw() {
        return [this] {
            FrameInput input;
            app_->update(input);
        };
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) driver_.frame(draw());
    }
    // Clicks the theme widget named `label` as the last frames drew it;
    // its rectangle.
    ImRect click(std::string_view label) {
        RecordingSink sink;
        ScopedAccessibilitySink installed(sink);
        frames(4);
        const Description* described = sink.find(label);
        if (described == nullptr) {
            ADD_FAILURE() << "not described: " << label;
            return {};
        }
        for (const FocusChain::Entry& entry : focus_chain().last_frame())
            if (entry.id == described->id) {
                const ImRect rect = entry.rect;  // the click's frames renew the chain
                driver_.click(rect.GetCenter(), draw());
                return rect;
            }
        ADD_FAILURE() << "not drawn: " << label;
        return {};
    }
    // How the last frame described the widget named `label`.
    std::optional<Description> described(std::string_view label) {
        RecordingSink sink;
        ScopedAccessibilitySink installed(sink);
        frames(1);
        const Description* found = sink.find(label);
        return found ? std::optional<Description>(*found) : std::nullopt;
    }
    bool on_window_thread() const { return std::this_thread::get_id() == window_thread_; }
    void set(const std::function<void(engine::EngineSnapshot&)>& change) {
        engine::EngineSnapshot snapshot = engine_->snapshot();
        change(snapshot);
        engine_->set_snapshot(std::move(snapshot));
    }
    UiState& ui() { return app_->ui(); }

    const std::thread::id window_thread_ = std::this_thread::get_id();
    GuiDriver driver_{ImVec2(1280, 1200)};  // the whole Settings window in view
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    std::unique_ptr<ReceiverApp> app_ = testing::headless_app(driver_.context(), engine_, std::make_shared<WindowShell>());
    BlockingFile slow_;
    std::atomic<int> on_window_{0};
};

// The switch keeps its place while the entry is being changed; the answer
// shows in the first frame after it, the message under the switch's row.
TEST_F(ScreenWorkers, TheAutostartEntryChangesOnAWorkerAndItsAnswerShowsUnderTheRow) {
    SettingsWindowState& settings = ui().settings_window;
    settings.open = true;
    std::atomic<int> changes{0};
    settings.change_autostart = [&](bool on) -> AutostartOutcome {
        ++changes;
        if (on_window_thread()) {
            ++on_window_;
            return {on, std::nullopt};
        }
        const std::string error = slow_.read();
        if (error.empty()) return {!on, std::nullopt};
        return {on, error};
    };
    const std::string refused = "Couldn't change this: Permission denied (os error 13)";

    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails);
        const ImRect row = click("Start when I log in");
        frames(3);  // the window goes on drawing while the entry is written
        EXPECT_EQ(on_window_, 0) << "the change ran on the window's thread";
        ASSERT_TRUE(settings.autostart_change) << "no change under way";
        EXPECT_FALSE(settings.autostart_on) << "the switch moved before the answer";
        click("Start when I log in");  // a second click meanwhile starts nothing

        slow_.release(fails ? refused : "");
        ASSERT_TRUE(testing::eventually([&] {
            frames(1);
            return !settings.autostart_change;
        }));
        frames(1);
        EXPECT_EQ(settings.autostart_on, !fails);
        EXPECT_EQ(settings.autostart_error, fails ? std::optional<std::string>(refused) : std::nullopt);
        // The message in its colour, right under the switch's row.
        const std::vector<ImVec2> message = driver_.vertices_of_colour(to_imgui(palette::bad));
        EXPECT_EQ(message.empty(), !fails);
        if (!message.empty()) {
            EXPECT_GE(message.front().y, row.Max.y);
            EXPECT_LT(message.front().y, row.Max.y + 12);
        }
    }
    EXPECT_EQ(changes, 2) << "one change per click while none was under way";
}

// The folder dialog runs on a worker; the folder it answers shows in the
// first frame after it closed, and Apply then stands ready to take it.
TEST_F(ScreenWorkers, TheFolderDialogRunsOnAWorkerAndItsFolderShowsWhenItCloses) {
    SettingsWindowState& settings = ui().settings_window;
    settings.open = true;
    std::atomic<int> dialogs{0};
    settings.pick_folder = [&](std::string_view) -> std::optional<std::string> {
        ++dialogs;
        if (on_window_thread()) {
            ++on_window_;
            return std::nullopt;
        }
        return slow_.read();
    };
    click("Choose folder\xE2\x80\xA6");
    frames(3);
    EXPECT_EQ(on_window_, 0) << "the dialog ran on the window's thread";
    ASSERT_TRUE(settings.folder_picker) << "no dialog open";
    const std::optional<Description> button = described("Choose folder\xE2\x80\xA6");
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->enabled) << "a second dialog could be asked for";

    slow_.release("/media/disk/Captures");
    ASSERT_TRUE(testing::eventually([&] {
        frames(1);
        return !settings.folder_picker;
    }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(settings.edited.captures_dir, std::optional<std::string>("/media/disk/Captures"));
}

// "Show install-camera.cmd" (the preview's banner) and "Support Quorvel"
// (the Settings window, while the phone's microphone is unavailable) start
// their program from a worker; a click while one is on its way is dropped.
TEST_F(ScreenWorkers, TheFileManagerAndTheBrowserStartFromAWorker) {
    std::mutex mutex;
    std::vector<DesktopRequest> carried_out;
    ui().desktop.open = [&](DesktopRequest request) {
        if (on_window_thread()) {
            ++on_window_;
            return;
        }
        slow_.read();
        std::lock_guard lock(mutex);
        carried_out.push_back(request);
    };
    set([](engine::EngineSnapshot& s) {
        s.camera = engine::camera_status::NotSetUp{"The virtual camera isn't registered."};
        s.mic_error = "no microphone driver";
    });
    const struct {
        const char* button;
        bool in_settings;
        DesktopRequest request;
    } cases[] = {
        {"Show install-camera.cmd", false, DesktopRequest::ShowInstallScript},
        {"Support Quorvel", true, DesktopRequest::OpenDonationPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        ui().settings_window.open = c.in_settings;
        click(c.button);
        frames(3);
        EXPECT_EQ(on_window_, 0) << "the program was started on the window's thread";
        ASSERT_TRUE(ui().desktop.running) << "nothing under way";
        click(c.button);

        slow_.release("go");
        ASSERT_TRUE(testing::eventually([&] {
            frames(1);
            return !ui().desktop.running;
        }));
        std::lock_guard lock(mutex);
        EXPECT_EQ(carried_out, std::vector<DesktopRequest>{c.request});
        carried_out.clear();
    }
}

}  // namespace
}  // namespace quorvel::app
