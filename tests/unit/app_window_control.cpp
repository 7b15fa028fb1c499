// Hiding and showing the window: under Hyprland through a fake "hyprctl" on
// PATH that logs its arguments and answers from files, otherwise (or when
// the compositor refuses) through the window commands the loop carries out.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "eventually.hpp"
#include "scoped_env.hpp"
#include "shell/window_control.hpp"
#include "temp_dir.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;

// Hyprland finds the window by its class, so this id returns in every "class:" selector expected
// below.
constexpr const char* app_id = "app.quorvel.Test";
// A deadline for a failing test, not a measurement.
constexpr auto settle_limit = 30s;
// As the fake logs it: two arguments, the second being the whole call with its spaces. If it were
// split at the spaces, more bars would appear.
const std::string new_move_hide =
    "dispatch|hl.dsp.window.move({ workspace = \"special:quorvel\", follow = false, window = \"class:app.quorvel.Test\" })";
const std::string new_focus = "dispatch|hl.dsp.focus({ window = \"class:app.quorvel.Test\" })";

// A fake hyprctl: each call appends its arguments, joined by '|', to
// calls.log, then prints the file named after the request and exits with
// the code in <name>.rc (0 when absent). A request without a file fails.
class FakeHyprctl {
public:
    // The initialiser reads dir_, so dir_ has to be declared before path_. The fake's folder comes
    // first on PATH, and the system folders stay because the script needs cat, rm, touch and
    // sleep.
    FakeHyprctl() : path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") {
        std::filesystem::create_directory(dir_ / "bin");
        const auto script = dir_ / "bin" / "hyprctl";
        const std::string d = dir_.path().string();
        // The call is logged before anything can block, and ends.log is written only after the
        // wait, so a killed call shows up in the first log but not in the second. The newer syntax
        // puts its whole expression into $2, hence the patterns with a star; the star after
        // movetoworkspace also takes in the silent form. The temporary stream closes at the end of
        // this statement, so the script is complete before it is made executable.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "d='" << d << "'\n"
                                 "line=''; for a in \"$@\"; do line=\"$line${line:+|}$a\"; done\n"
                                 "printf '%s\\n' \"$line\" >> \"$d/calls.log\"\n"
                                 "case \"$1 $2\" in\n"
                                 "  'activeworkspace -j') k=active ;;\n"
                                 "  'dispatch hl.dsp.window.move'*) k=new_move ;;\n"
                                 "  'dispatch movetoworkspace'*) k=legacy_move ;;\n"
                                 "  'dispatch hl.dsp.focus'*) k=new_focus ;;\n"
                                 "  'dispatch focuswindow') k=legacy_focus ;;\n"
                                 "  *) exit 1 ;;\n"
                                 "esac\n"
                                 "if [ \"$k\" = new_move ] && [ -f \"$d/block\" ]; then\n"
                                 "  rm -f \"$d/block\"; touch \"$d/running\"\n"
                                 "  while [ ! -f \"$d/release\" ]; do sleep 0.02; done\n"
                                 "fi\n"
                                 "echo \"$k\" >> \"$d/ends.log\"\n"
                                 "[ -f \"$d/$k\" ] || { echo 'unknown request' >&2; exit 1; }\n"
                                 "cat \"$d/$k\"\n"
                                 "[ -f \"$d/$k.rc\" ] && exit \"$(cat \"$d/$k.rc\")\"\n"
                                 "exit 0\n";
        ::chmod(script.c_str(), 0755);
    }
    // Both files are overwritten, so a later answer replaces an earlier one together with its exit
    // code.
    void answer(const std::string& request, const std::string& output, int code = 0) {
        std::ofstream(dir_ / request) << output;
        std::ofstream(dir_ / (request + ".rc")) << code;
    }
    // The next window move blocks until release() (or until it is killed).
    void block_next_move() { std::ofstream(dir_ / "block") << ""; }
    // The script creates this file when it starts to block and nothing removes it, so it stays
    // true after a release or a kill.
    bool move_running() const { return std::filesystem::exists(dir_ / "running"); }
    // The file stays, so a later blocked move in the same test would pass straight through.
    void release() { std::ofstream(dir_ / "release") << ""; }
    // The requests that ran to their end (a killed one is not there).
    std::vector<std::string> ends() const { return lines(dir_ / "ends.log"); }
    // In the order the calls began, including those that were killed or refused.
    std::vector<std::string> calls() const { return lines(dir_ / "calls.log"); }

private:
    // A log that was never written reads as an empty list, which is how a test sees that no call
    // was made.
    static std::vector<std::string> lines(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Destroyed in reverse order: PATH is restored first, then the folder it pointed to is
    // removed.
    testing::TempDir dir_;
    testing::ScopedEnv path_;
};

// White space around the answer is ignored, and what is left must be exactly "ok" in lower case.
// An exit code of zero is not enough, since the program can print an error and still exit with
// zero, and an "ok" with a failing exit code does not count either.
TEST(Hyprctl, SucceedsOnlyOnAnExactOkAfterAZeroExit) {
    struct Case {
        std::string output;
        int code;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"ok\n", 0, true},
        {" \tok\r\n", 0, true},
        {"ok\xc2\xa0", 0, true},  // no-break space is white space too
        {"error: no such window\n", 0, false},
        {"ok\n", 1, false},
        {"OK", 0, false},
        {"okay", 0, false},
        {"ok\xff", 0, false},
        {"", 0, false},
    };
    FakeHyprctl fake;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // The older focus request serves as the probe; the fake picks this answer file for it.
        fake.answer("legacy_focus", c.output, c.code);
        EXPECT_EQ(run_hyprctl({"dispatch", "focuswindow", "class:x"}), c.ok);
    }
    // Each argument arrives as one of its own, in the given order.
    EXPECT_EQ(fake.calls().back(), "dispatch|focuswindow|class:x");
}

// PATH holds nothing but an empty folder, so no hyprctl can be found. The control then falls back
// just as it does after a refusal.
TEST(Hyprctl, FailsWhenItCannotStart) {
    testing::TempDir empty;
    testing::ScopedEnv path("PATH", empty.path().string());
    EXPECT_FALSE(run_hyprctl({"dispatch", "focuswindow", "class:x"}));
    WindowControl control(std::make_shared<WindowShell>(), true, app_id);
    control.hide();
    // The flag changes with the request, before the outcome is known.
    EXPECT_FALSE(control.visible());
    // The fallback command is queued only after the attempts have failed in the background, so the
    // commands must not be read before this.
    ASSERT_TRUE(control.settle(settle_limit));
    EXPECT_EQ(control.shell()->take_commands(), std::vector<WindowCommand>{WindowCommand::Hide});
}

// The whole answer has to be one JSON object with an integer id; anything else gives "e+0", the
// current workspace. Negative ids are valid. A fraction, a number in quotes, an array or text
// after the object is rejected, so a half-understood answer never becomes a move target.
TEST(Hyprctl, ActiveWorkspaceIsTheIntegerIdOrTheCurrentOne) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"{\"id\":-98,\"name\":\"x\"}", "-98"},
        {" \n{\"id\": 3}\n", "3"},
        {std::nullopt, "e+0"},  // did not start
        {"", "e+0"},
        {"{\"id\":1.5}", "e+0"},
        {"{\"id\":\"4\"}", "e+0"},
        {"{\"name\":\"x\"}", "e+0"},
        {"[4]", "e+0"},
        {"{\"id\":4} trailing", "e+0"},
    };
    for (const auto& [output, workspace] : cases) EXPECT_EQ(workspace_from_answer(output), workspace) << output.value_or("(none)");
}

TEST(WindowControlUnderHyprland, MovesToTheSpecialWorkspaceAndBack) {
    FakeHyprctl fake;
    fake.answer("new_move", "ok\n");
    fake.answer("new_focus", "ok\n");
    fake.answer("active", "{\"id\":-98}", 3);  // the exit code is not looked at here
    auto shell = std::make_shared<WindowShell>();
    WindowControl control(shell, true, app_id);

    control.toggle();
    EXPECT_FALSE(control.visible());
    // Without this wait the second toggle could replace the first before it has run, and the
    // expected calls would change.
    ASSERT_TRUE(control.settle(settle_limit));
    control.toggle();
    EXPECT_TRUE(control.visible());
    ASSERT_TRUE(control.settle(settle_limit));
    // Hiding is a single move. Showing first asks for the active workspace, because the window has
    // to return to where the user is now, and takes focus only after the move has succeeded.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                new_move_hide,
                                "activeworkspace|-j",
                                "dispatch|hl.dsp.window.move({ workspace = \"-98\", follow = false, window = "
                                "\"class:app.quorvel.Test\" })",
                                new_focus,
                            }));
    EXPECT_TRUE(shell->take_commands().empty()) << "the compositor did it: no window commands";
}

// Each step tries the newer syntax and, if refused, the older one. A refusal is not remembered:
// the show starts with the newer move again although the hide has just seen it fail.
TEST(WindowControlUnderHyprland, FallsBackToTheOlderSyntaxThenToWindowCommands) {
    FakeHyprctl fake;
    fake.answer("new_move", "error: unknown dispatcher\n");  // exit 0 yet refused
    // This one answer serves both older moves, the silent one for hiding and the plain one for
    // showing.
    fake.answer("legacy_move", "ok");
    fake.answer("new_focus", "error\n");
    fake.answer("legacy_focus", "ok");
    auto shell = std::make_shared<WindowShell>();
    WindowControl control(shell, true, app_id);

    control.hide();
    ASSERT_TRUE(control.settle(settle_limit));
    control.show();  // no active workspace answer: the current one
    ASSERT_TRUE(control.settle(settle_limit));
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                new_move_hide,
                                "dispatch|movetoworkspacesilent|special:quorvel,class:app.quorvel.Test",
                                "activeworkspace|-j",
                                "dispatch|hl.dsp.window.move({ workspace = \"e+0\", follow = false, window = "
                                "\"class:app.quorvel.Test\" })",
                                "dispatch|movetoworkspace|e+0,class:app.quorvel.Test",
                                new_focus,
                                "dispatch|focuswindow|class:app.quorvel.Test",
                            }));
    EXPECT_TRUE(shell->take_commands().empty());

    // The compositor refuses every move: the window commands do it.
    fake.answer("legacy_move", "ok", 1);
    // Now both syntaxes fail, the older one by its exit code alone. The visible flag still follows
    // the request, because the window commands take over.
    control.hide();
    EXPECT_FALSE(control.visible());
    ASSERT_TRUE(control.settle(settle_limit));
    control.show();
    EXPECT_TRUE(control.visible());
    ASSERT_TRUE(control.settle(settle_limit));
    // One command for each request, in the order asked. Focus is left out of the compositor calls,
    // since raising the window covers it.
    EXPECT_EQ(shell->take_commands(), (std::vector<WindowCommand>{WindowCommand::Hide, WindowCommand::Raise}));
    EXPECT_EQ(fake.calls().back(), "dispatch|movetoworkspace|e+0,class:app.quorvel.Test")
        << "no focus after a failed move";
}

TEST(WindowControlUnderHyprland, CallersNeverWaitAndOnlyTheNewestRequestRuns) {
    FakeHyprctl fake;
    fake.answer("new_move", "ok\n");
    fake.answer("new_focus", "ok\n");
    fake.answer("active", "{\"id\":2}");
    auto shell = std::make_shared<WindowShell>();
    WindowControl control(shell, true, app_id);
    // Has to be set before the hide, or the move could finish before the requests below are made.
    fake.block_next_move();

    control.hide();  // returns while the compositor has not answered
    EXPECT_FALSE(control.visible());
    // Waits until the script is really inside the move. Before that, the next request could
    // replace the hide instead of queueing behind it.
    ASSERT_TRUE(testing::eventually([&] { return fake.move_running(); }));
    // Asked while the hide is under way: only the last one is carried out.
    control.show();
    control.hide();
    control.show();
    EXPECT_TRUE(control.visible());
    // A zero wait only asks whether work is left, and the blocked move still is.
    EXPECT_FALSE(control.settle(0ms));
    fake.release();
    ASSERT_TRUE(control.settle(settle_limit));

    EXPECT_EQ(fake.ends().front(), "new_move") << "the first move ran to its end: nobody waited on it";
    // Four requests lead to one hide and one show. The hide asked for in between leaves no trace,
    // as it was replaced before its turn came.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                new_move_hide,
                                "activeworkspace|-j",
                                "dispatch|hl.dsp.window.move({ workspace = \"2\", follow = false, window = "
                                "\"class:app.quorvel.Test\" })",
                                new_focus,
                            }));
    EXPECT_TRUE(shell->take_commands().empty());
}

// The fourth constructor argument limits how long one hyprctl call may take. A call that runs past
// it is killed and counts as refused, so the older syntax gets its turn, and after that the window
// command.
TEST(WindowControlUnderHyprland, AHyprctlThatNeverAnswersIsKilledAndTheWindowCommandsAct) {
    FakeHyprctl fake;
    fake.answer("new_move", "ok\n");
    fake.answer("legacy_move", "error\n");
    auto shell = std::make_shared<WindowShell>();
    WindowControl control(shell, true, app_id, 200ms);
    fake.block_next_move();  // and never released
    control.hide();
    ASSERT_TRUE(control.settle(settle_limit));
    // Shows that the move did start and hang, and was not merely missing.
    EXPECT_TRUE(fake.move_running());
    // The script writes this log only after its wait loop, so the killed move never reached it,
    // while the older move ran to its end and was refused.
    EXPECT_EQ(fake.ends(), std::vector<std::string>{"legacy_move"}) << "the hung move was killed";
    EXPECT_EQ(shell->take_commands(), std::vector<WindowCommand>{WindowCommand::Hide});
    EXPECT_FALSE(control.visible());
}

// The fake would accept a move, so an empty call log proves that hyprctl was never asked and not
// just that it failed.
TEST(WindowControl, WithoutHyprlandOnlyWindowCommandsRun) {
    FakeHyprctl fake;
    fake.answer("new_move", "ok");
    auto shell = std::make_shared<WindowShell>();
    WindowControl control(shell, false, app_id);
    // A copy shares the visible flag and the shell with the original, so a toggle through either
    // is seen by both.
    WindowControl copy = control;
    control.toggle();
    EXPECT_FALSE(copy.visible()) << "copies share the flag";
    copy.toggle();
    EXPECT_TRUE(control.visible());
    // No settle is needed: without the compositor the commands are queued during the toggle
    // itself.
    EXPECT_EQ(shell->take_commands(), (std::vector<WindowCommand>{WindowCommand::Hide, WindowCommand::Raise}));
    EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace quorvel::app
