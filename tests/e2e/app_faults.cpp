// The windowed program when things go wrong: the phone drops the connection,
// stalls, or ends and comes back; and the program itself is killed while it
// records. The real quorvel-app and the test phone run as in the user suite
// (a private network namespace with its own mDNS daemon, an X server of
// their own); the test reads the connection's state from the top bar's
// status dot, the way a user glances at it, and the files from the disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_run.hpp"
#include "core/files.hpp"
#include "eventually.hpp"
#include "phone_process.hpp"
#include "private_netns.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The phone picker's status dot in the top bar (56 pixels high at the
// window's first size): green while the phone streams, amber while it is
// being connected or its video is starting, grey while no phone is in use.
enum class Dot { None, Streaming, Starting, Idle };

const char* dot_name(Dot dot) {
    switch (dot) {
    case Dot::Streaming: return "green";
    case Dot::Starting: return "amber";
    case Dot::Idle: return "grey";
    case Dot::None: break;
    }
    return "none";
}

constexpr int top_bar_height = 56;

// The dot is the leftmost thing in the picker, which is centred on the bar:
// the first run of dot-coloured pixels along the bar's middle row, between the
// product name at the left and the bar's centre.
Dot dot_in(const Screen::Image& bar) {
    const std::pair<std::uint32_t, Dot> colours[] = {
        {0x22c55e, Dot::Streaming}, {0xf59e0b, Dot::Starting}, {0xa1a1a8, Dot::Idle}};
    auto kind_at = [&](int x, int y) {
        for (const auto& [colour, kind] : colours)
            if (channel_gap(bar.at(x, y), colour) < 24) return kind;
        return Dot::None;
    };
    const int middle = top_bar_height / 2;
    for (int x = 150; x < bar.width / 2; ++x) {
        const Dot kind = kind_at(x, middle);
        if (kind == Dot::None) continue;
        // A disc: as wide as it is high through its middle.
        int run = 0;
        while (x + run < bar.width && kind_at(x + run, middle) == kind) ++run;
        if (run >= 5 && kind_at(x + run / 2, middle - 2) == kind && kind_at(x + run / 2, middle + 2) == kind)
            return kind;
        x += run;
    }
    return Dot::None;
}

// The dot's colours as the top bar showed them, each change once, with the
// time it first showed.
struct Shown {
    Dot dot;
    Clock::time_point at;
};

std::string story(const std::vector<Shown>& seen) {
    std::string text;
    const auto start = seen.empty() ? Clock::now() : seen.front().at;
    for (const auto& s : seen)
        text += std::string(text.empty() ? "" : " -> ") + dot_name(s.dot) + " at " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(s.at - start).count()) + " ms";
    return text;
}

bool showed(const std::vector<Shown>& seen, Dot dot) {
    return std::any_of(seen.begin(), seen.end(), [&](const Shown& s) { return s.dot == dot; });
}

// The drop, stall and return of the phone go green -> not green -> green;
// in between the bar shows the phone lost (grey), and amber while it is
// connected again and its video starts.
bool came_back(const std::vector<Shown>& seen) {
    const auto lost = std::find_if(seen.begin(), seen.end(), [](const Shown& s) { return s.dot != Dot::Streaming; });
    return lost != seen.end() && std::any_of(lost, seen.end(), [](const Shown& s) { return s.dot == Dot::Streaming; });
}

class AppFaults : public AppRun {
protected:
    void SetUp() override {
        AppRun::SetUp();
        if (const char* feed = std::getenv("QUORVEL_FEED_NAME")) ::shm_unlink(feed);
    }
    void TearDown() override {
        if (const char* feed = std::getenv("QUORVEL_FEED_NAME")) ::shm_unlink(feed);
    }

    // Looks at the top bar many times a second (the window draws about 30
    // frames a second) until `done` holds for what it showed, or `limit` passes.
    std::vector<Shown> watch_top_bar(std::chrono::milliseconds limit,
                                     const std::function<bool(const std::vector<Shown>&)>& done) {
        std::vector<Shown> seen;
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            if (auto bar = screen_.grab(window_, 0, 0, 1280, top_bar_height)) {
                const Dot dot = dot_in(*bar);
                if (seen.empty() || seen.back().dot != dot) {
                    seen.push_back({dot, Clock::now()});
                    keep_screenshot(*bar, "app-faults-" + shot_prefix_ + "-" + std::to_string(seen.size()) + "-" +
                                              dot_name(dot) + ".png");
                    if (done(seen)) break;
                }
            }
            std::this_thread::sleep_for(25ms);
        }
        return seen;
    }

    // The preview shows the phone's moving ball.
    void expect_preview_moves(const std::string& when) {
        const Motion moving = window_motion(window_);
        EXPECT_GT(moving.ball_moved, 400u) << when << ": the preview does not show the phone's moving ball ("
                                           << moving.changed << " pixels changed)";
    }

    std::string shot_prefix_ = "run";
};

// The phone shuts the connection down mid-stream without a goodbye: the top
// bar goes from streaming to no phone and back to streaming by itself, and
// the preview moves again.
TEST_F(AppFaults, DroppedConnectionShowsInTheTopBarAndReconnects) {
    if (!inside_display_namespace())
        return run_inside_namespace_with_display("AppFaults.DroppedConnectionShowsInTheTopBarAndReconnects");
    ASSERT_TRUE(phone::check_private_network_namespace());
    ASSERT_TRUE(x11_.connected() && screen_.connected());
    shot_prefix_ = "drop-before";
    // The drop once the test has seen the stream; the phone streams on in the next session.
    ASSERT_NO_FATAL_FAILURE(start_streaming({"--fault", "drop", "--fault-on-request", "--fault-sessions", "1"}));
    expect_preview_moves("before the drop");
    const auto before = watch_top_bar(10s, [](const auto& seen) { return seen.back().dot == Dot::Streaming; });
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(before.back().dot, Dot::Streaming) << "not streaming before the drop: " << story(before);

    shot_prefix_ = "drop";
    ASSERT_TRUE(phone_.process->send_line("fault"));
    const auto seen = watch_top_bar(30s, came_back);
    ASSERT_FALSE(seen.empty());
    ASSERT_TRUE(phone_.process->wait_for("fault", 1s)) << "the phone did not drop the connection";
    EXPECT_TRUE(came_back(seen)) << story(seen) << "\n" << app_->output();
    EXPECT_TRUE(showed(seen, Dot::Idle)) << "the top bar never showed the phone lost: " << story(seen);
    EXPECT_TRUE(phone_.process->wait_for("streaming", 5s)) << "the phone did not stream again";
    std::this_thread::sleep_for(1s);
    expect_preview_moves("after the drop");
    EXPECT_NE(app_->output().find("phone disconnected"), std::string::npos) << app_->output();
    quit_app();
}

// The phone stops sending but keeps the connection open: the picture stands
// still while the top bar still shows the phone connected, until the link's
// ten seconds without a word end the session; then the top bar shows the
// phone lost, and the phone, answering again, is connected by itself.
TEST_F(AppFaults, StalledPhoneIsGivenUpAfterItsSilenceAndReconnected) {
    if (!inside_display_namespace())
        return run_inside_namespace_with_display("AppFaults.StalledPhoneIsGivenUpAfterItsSilenceAndReconnected");
    ASSERT_TRUE(phone::check_private_network_namespace());
    ASSERT_TRUE(x11_.connected() && screen_.connected());
    shot_prefix_ = "stall";
    ASSERT_NO_FATAL_FAILURE(start_streaming({"--fault", "stall", "--fault-after", "60", "--fault-sessions", "1"}));
    ASSERT_TRUE(phone_.process->wait_for("fault", 10s)) << "the phone did not stall";

    std::this_thread::sleep_for(1s);
    const Motion still = window_motion(window_);
    EXPECT_LT(still.ball_moved, 100u) << "the preview moves while the phone sends nothing";
    if (auto shown = screen_.grab(window_)) keep_screenshot(*shown, "app-faults-stall-silent.png");
    const auto seen = watch_top_bar(30s, came_back);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().dot, Dot::Streaming) << "a few seconds of silence already ended the session: " << story(seen);
    ASSERT_TRUE(came_back(seen)) << story(seen) << "\n" << app_->output();
    // How long the link waited is the phone's to tell, by its own clock from
    // the stall to the hang-up: this test's looks come late on a loaded machine.
    const auto let_go =
        phone_.process->wait_for("disconnected", 1s, [](const phone::Event& e) { return e.has("stalled-ms"); });
    ASSERT_TRUE(let_go) << "the phone was not let go";
    const double silence = std::atof(let_go->get("stalled-ms").c_str()) / 1000;
    // The link waits ten seconds for a word from the phone (the phone notes
    // its stall a moment after its last word).
    EXPECT_GT(silence, 9.5) << story(seen);
    EXPECT_LT(silence, 15.0) << story(seen);
    EXPECT_TRUE(showed(seen, Dot::Idle)) << "the top bar never showed the phone lost: " << story(seen);
    EXPECT_TRUE(phone_.process->wait_for("streaming", 5s)) << "the phone did not stream again";
    std::this_thread::sleep_for(1s);
    expect_preview_moves("after the stall");
    EXPECT_NE(app_->output().find("phone stopped responding"), std::string::npos) << app_->output();
    quit_app();
}

// The phone's app ends (its process, its announcement and its connection go)
// and is started again: the same phone, by its kept identity, at a new port.
// The program finds it and streams from it again without the user's help.
TEST_F(AppFaults, PhoneThatEndsAndComesBackIsReconnectedByItself) {
    if (!inside_display_namespace())
        return run_inside_namespace_with_display("AppFaults.PhoneThatEndsAndComesBackIsReconnectedByItself");
    ASSERT_TRUE(phone::check_private_network_namespace());
    ASSERT_TRUE(x11_.connected() && screen_.connected());
    shot_prefix_ = "return-gone";
    const std::vector<std::string> same_phone = {"--identity", (dir_.path() / "phone.pem").string()};
    ASSERT_NO_FATAL_FAILURE(start_streaming(same_phone));
    const std::string fingerprint = phone_.process->fingerprint();
    const auto port = phone_.process->port();

    const auto status = phone_.process->stop();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const auto gone = watch_top_bar(20s, [](const auto& seen) { return seen.back().dot == Dot::Idle; });
    ASSERT_FALSE(gone.empty());
    EXPECT_EQ(gone.back().dot, Dot::Idle) << "the top bar does not show the phone gone: " << story(gone);

    auto again = phone::PhoneProcess::start(phone_options(same_phone));
    ASSERT_TRUE(again) << again.error().full();
    phone_.process = std::move(*again);
    ASSERT_EQ(phone_.process->fingerprint(), fingerprint) << "not the same phone";
    EXPECT_NE(phone_.process->port(), port);
    shot_prefix_ = "return-back";
    const auto back = watch_top_bar(40s, [](const auto& seen) { return seen.back().dot == Dot::Streaming; });
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.back().dot, Dot::Streaming) << "not connected again: " << story(back) << "\n" << app_->output();
    EXPECT_TRUE(phone_.process->wait_for("streaming", 5s)) << app_->output();
    std::this_thread::sleep_for(1s);
    expect_preview_moves("after the phone came back");
    quit_app();
}

// Every file in `folders`, by path, with its bytes.
std::map<std::filesystem::path, std::string> contents_of(const std::vector<std::filesystem::path>& folders) {
    std::map<std::filesystem::path, std::string> contents;
    for (const auto& folder : folders)
        for (const auto& file : files_in(folder)) contents[file] = read_file(file).value_or("<unreadable>");
    return contents;
}

// The program is killed (as by a crash) while it records: the snapshot and
// the recording made before are whole and unchanged to the byte, so are the
// user's own file among them and the program's settings, identity and paired
// phones; a video program that has the camera open gets the placeholder; the
// program starts again and streams.
TEST_F(AppFaults, KillingTheProgramWhileRecordingLeavesEarlierFilesIntact) {
    if (!inside_display_namespace())
        return run_inside_namespace_with_display("AppFaults.KillingTheProgramWhileRecordingLeavesEarlierFilesIntact");
    ASSERT_TRUE(phone::check_private_network_namespace());
    ASSERT_TRUE(x11_.connected() && screen_.connected());
    ASSERT_NO_FATAL_FAILURE(start_streaming());
    const auto pictures = home_.root / "Pictures" / "Quorvel";
    const auto videos = home_.root / "Videos" / "Quorvel";
    // A video program has the camera open throughout, reading it 30 times a second.
    struct Look {
        Clock::time_point at;
        bool placeholder;
    };
    std::vector<Look> looks;
    std::atomic<bool> camera_open{false};
    std::jthread camera([&](std::stop_token stop) {
        frame_server::FrameServer server;
        if (!server.load() || !server.activate() || !server.choose_type(1) || !server.give_allocator() ||
            !server.start())
            return;
        camera_open = true;
        while (!stop.stop_requested()) {
            auto sample = server.pull(nullptr);
            if (!sample) break;
            if (sample->written)
                looks.push_back(
                    {Clock::now(), frame_server::looks_like_placeholder(sample->picture, server.width(), server.height())});
            std::this_thread::sleep_for(33ms);
        }
        (void)server.stop();
        (void)server.shut_down();
    });

    screen_.click(window_, snapshot_x, snapshot_y);
    ASSERT_TRUE(eventually([&] { return files_in(pictures).size() == 1; })) << "no snapshot in " << pictures;
    screen_.click(window_, record_x, record_y);
    std::this_thread::sleep_for(3s);
    screen_.click(window_, record_x, record_y);
    ASSERT_TRUE(eventually([&] {
        const auto files = files_in(videos);
        return files.size() == 1 && probe(files[0], "format=duration") != "";
    })) << "no finished recording in " << videos << "\n" << app_->output();
    ASSERT_TRUE(replace_file(videos / "notes.txt", videos / "notes.txt.tmp", "the user's own notes\n", 0644));
    const auto before = contents_of({pictures, videos, config_dir()});
    ASSERT_EQ(before.size(), 7u) << "snapshot, recording, notes, settings, identity, paired phones and their lock";

    // A second recording, under way when the program dies: its bytes reach the disk.
    auto bytes_in = [](const std::filesystem::path& folder) {
        std::uintmax_t total = 0;
        std::error_code error;
        for (const auto& file : files_in(folder)) total += std::filesystem::file_size(file, error);
        return total;
    };
    const auto recorded = bytes_in(videos);
    std::this_thread::sleep_for(1s);
    screen_.click(window_, record_x, record_y);
    ASSERT_TRUE(eventually([&] { return bytes_in(videos) > recorded + 20'000; }))
        << "the second recording writes nothing\n" << app_->output();
    std::this_thread::sleep_for(1s);
    const auto killed = Clock::now();
    ASSERT_EQ(::kill(app_->pid(), SIGKILL), 0);
    EXPECT_EQ(app_->wait(10s), 128 + SIGKILL);
    // The video program's picture does not freeze on the dead program's last
    // frame: its newest frame goes stale and the camera shows its placeholder.
    std::this_thread::sleep_for(3s);
    camera.request_stop();
    camera.join();
    ASSERT_TRUE(camera_open) << "the virtual camera did not open";
    const auto first_after = std::find_if(looks.begin(), looks.end(), [&](const Look& l) { return l.at > killed; });
    ASSERT_NE(first_after, looks.begin()) << "the camera was not read before the kill";
    EXPECT_FALSE(std::prev(first_after)->placeholder) << "the camera did not show the phone's picture before the kill";
    const auto placeholder = std::find_if(first_after, looks.end(), [](const Look& l) { return l.placeholder; });
    ASSERT_NE(placeholder, looks.end()) << "the camera still shows the killed program's picture";
    // A frame is stale 1.5 s after it was written; the rest is the camera's next read.
    EXPECT_LE(placeholder->at - killed, 2s) << "placeholder only "
                                            << std::chrono::duration<double>(placeholder->at - killed).count()
                                            << " s after the kill";

    std::vector<std::filesystem::path> added;
    for (const auto& file : files_in(videos))
        if (!before.contains(file)) added.push_back(file);
    EXPECT_EQ(added.size(), 1u) << "the interrupted recording has no file of its own";
    auto expect_earlier_files_intact = [&](const std::string& when) {
        const auto after = contents_of({pictures, videos, config_dir()});
        for (const auto& [file, bytes] : before) {
            const auto now = after.find(file);
            ASSERT_NE(now, after.end()) << when << ": " << file << " is gone";
            EXPECT_TRUE(now->second == bytes) << when << ": " << file << " changed";
        }
        for (const auto& [file, bytes] : after)
            EXPECT_TRUE(before.contains(file) || std::find(added.begin(), added.end(), file) != added.end())
                << when << ": a new file " << file;
    };
    expect_earlier_files_intact("after the kill");
    const auto snapshot = files_in(pictures).at(0);
    expect_decodes(snapshot);
    const std::string jpeg = read_file(snapshot).value_or("");
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9") << "the snapshot is cut short";
    const auto recording = std::find_if(before.begin(), before.end(), [](const auto& entry) {
        return entry.first.extension() == ".mp4";
    });
    ASSERT_NE(recording, before.end());
    EXPECT_EQ(probe(recording->first, "stream=width,height"), "640\n360");
    const double seconds = std::atof(probe(recording->first, "format=duration").c_str());
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 5.0);
    expect_decodes(recording->first);

    // Started again after the kill: nothing of the killed run holds it back,
    // and the files it finds are left as they are.
    auto again = start_app();
    ASSERT_TRUE(again);
    const auto window = window_shown();
    ASSERT_TRUE(window) << again->output();
    EXPECT_TRUE(phone_.process->wait_for("streaming", 40s)) << again->output();
    std::this_thread::sleep_for(1s);
    x11_.request_close(*window);
    EXPECT_EQ(again->wait(30s), 0) << again->output();
    expect_earlier_files_intact("after a restart");
}

}  // namespace
}  // namespace quorvel::testing
