// The strip's housekeeping on a manual clock, with real capture folders, a
// real preview slot and recorder, and the real snapshot writer.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "captures/captures_housekeeping.hpp"
#include "media/capture/recorder.hpp"
#include "media/video/preview_slot.hpp"
#include "stall.hpp"
#include "temp_dir.hpp"

namespace quorvel::app {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// Drives run_housekeeping one frame at a time and checks what it leaves in the strip's state. Two
// kinds of time are at work: deadlines follow the manual clock, which moves only when a test
// advances it, while listings, snapshot writes and moves to the Trash run on real workers that the
// tests wait for by polling. A worker's result reaches the strip only in a later or the same call
// of run(), so waiting for it to finish is not enough. Thumbnail loads are merely recorded, and
// tests send the results through the inbox themselves.
class Housekeeping : public ::testing::Test {
protected:
    // The loader is replaced by one that notes the path and kind, so no thumbnail is decoded and a
    // test can count the loads and decide how they end.
    Housekeeping() {
        snapshot.settings.captures_dir = dir.path().string();
        context.start_loader = [this](std::shared_ptr<ThumbnailInbox>, std::filesystem::path path, bool is_photo) {
            loads.emplace_back(std::move(path), is_photo);
        };
    }

    void run() { run_housekeeping(strip, context, snapshot); }
    // A 16 x 16 snapshot asked for and its frame there: frames until the
    // writer has returned and been taken.
    void write_snapshot() {
        // The frame is stored before the request time is set, so the first run() already finds it.
        // It has two bytes per pixel: 16 * 16 * 2 = 512.
        preview.store_snapshot({std::vector<std::uint8_t>(16 * 16 * 2, 128), 16, 16});
        strip.snapshot_requested_at = clock.now();
        run();
        finish_snapshot();
    }
    // Frames until a running writer has returned and been taken (a quick
    // one is taken in the frame that started it).
    void finish_snapshot() {
        // The worker is cleared by run(), not by finishing, so the outer loop watches the strip
        // and the inner one the worker. The sleep is in real time, as the manual clock has no
        // effect on the writer.
        while (strip.snapshot_worker) {
            while (!strip.snapshot_worker->finished()) std::this_thread::sleep_for(1ms);
            run();
        }
    }
    // Frames until the listings asked for have returned and been taken.
    void run_listed() {
        run();
        // If no listing was due, there is nothing to wait for and the loop is skipped. It is a
        // loop because the run() that takes one listing may start the next.
        while (strip.listing) {
            while (!strip.listing->finished()) std::this_thread::sleep_for(1ms);
            run();
        }
    }

    void add_capture(const std::string& name, std::chrono::seconds age) {
        std::ofstream(dir / name) << "x";
        // The stream above is a temporary, closed at the end of its statement, so its write cannot
        // overwrite the time set here. Ages count back from the real file clock and only order the
        // captures; the manual clock decides when the folder is read.
        std::filesystem::last_write_time(dir / name, std::filesystem::file_time_type::clock::now() - age);
    }

    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (const auto& item : strip.captures) names.push_back(item.path.filename().string());
        return names;
    }

    TempDir dir;
    ManualClock clock;
    media::PreviewSlot preview;
    media::Recorder recorder;
    // Declared after the recorder and the preview slot it points to, so it is destroyed before
    // them.
    HousekeepingContext context{clock, &recorder, &preview, nullptr, nullptr};
    engine::EngineSnapshot snapshot;
    StripState strip;
    std::vector<std::pair<std::filesystem::path, bool>> loads;
};

// No frame is ever stored here. At exactly 2 s the request still stands, and 1 ms later it is
// dropped with an error line.
TEST_F(Housekeeping, SnapshotRequestWithoutAFrameGivesUpOnlyAfterMoreThanTwoSeconds) {
    strip.snapshot_requested_at = clock.now();
    clock.advance(2s);
    run();
    EXPECT_TRUE(strip.snapshot_requested_at);
    EXPECT_FALSE(strip.status);
    clock.advance(1ms);
    run();
    EXPECT_FALSE(strip.snapshot_requested_at);
    EXPECT_EQ(strip.status, "No picture to capture yet.");
    EXPECT_TRUE(strip.status_is_error);
}

TEST_F(Housekeeping, ASnapshotIsWrittenAndListedInTheFrameItsWriterEnds) {
    run();  // first listing: nothing yet
    EXPECT_TRUE(strip.captures.empty());
    preview.request_snapshot();
    strip.snapshot_requested_at = clock.now();
    // Takes the request as the side that supplies frames would, before a picture is stored in
    // answer.
    ASSERT_TRUE(preview.take_snapshot_request());
    preview.store_snapshot({std::vector<std::uint8_t>(64 * 48 * 2, 128), 64, 48});
    clock.advance(500ms);
    run();
    EXPECT_FALSE(strip.snapshot_requested_at);
    // A fast writer may already have been taken in this same frame, which leaves a status line
    // instead of a worker.
    EXPECT_TRUE(strip.snapshot_worker || strip.status) << "the writer starts in the frame the picture came";
    finish_snapshot();
    ASSERT_EQ(strip.captures.size(), 1u);
    EXPECT_TRUE(strip.captures[0].is_photo);
    EXPECT_EQ(strip.status, "Snapshot saved: " + strip.captures[0].path.filename().string());
    EXPECT_FALSE(strip.status_is_error);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].first, strip.captures[0].path);
}

TEST_F(Housekeeping, AFailedSnapshotBecomesAnErrorLine) {
    std::ofstream(dir / "file") << "x";
    // A folder below a regular file cannot be created, so the write fails with ENOTDIR, the error
    // 20 in the expected line.
    snapshot.settings.captures_dir = (dir / "file" / "sub").string();
    write_snapshot();
    EXPECT_EQ(strip.status, "Couldn't save the snapshot: Not a directory (os error 20)");
    EXPECT_TRUE(strip.status_is_error);
}

// "Other 9.jpg" is the newest file but lacks the name prefix, so it is left out. Of the eight
// others, numbers 8 down to 3 are kept, newest first, and each is loaded once.
TEST_F(Housekeeping, ListsTheSixNewestOnceWhenBothKindsShareAFolder) {
    add_capture("Quorvel 1.mp4", 80s);
    add_capture("Quorvel 2.jpg", 70s);
    add_capture("Quorvel 3.mkv", 60s);
    add_capture("Quorvel 4.png", 50s);
    add_capture("Quorvel 5.mp4", 40s);
    add_capture("Quorvel 6.jpeg", 30s);
    add_capture("Quorvel 7.mp4", 20s);
    add_capture("Quorvel 8.jpg", 10s);
    add_capture("Other 9.jpg", 1s);
    run_listed();
    EXPECT_EQ(listed(), (std::vector<std::string>{"Quorvel 8.jpg", "Quorvel 7.mp4", "Quorvel 6.jpeg", "Quorvel 5.mp4",
                                                  "Quorvel 4.png", "Quorvel 3.mkv"}));
    EXPECT_EQ(loads.size(), 6u);
    EXPECT_EQ(strip.thumbnails.size(), 6u);
    // Nothing is listed again within 5 s, however the folder changes.
    add_capture("Quorvel 10.mp4", 0s);
    // Exactly 5 s after the scan is still too early; the extra 1 ms below makes the next one due.
    // Number 10 then enters at the front and pushes out number 3.
    clock.advance(5s);
    run_listed();
    EXPECT_EQ(strip.captures.size(), 6u);
    EXPECT_EQ(listed().front(), "Quorvel 8.jpg");
    clock.advance(1ms);
    run_listed();
    EXPECT_EQ(listed().front(), "Quorvel 10.mp4");
    EXPECT_FALSE(strip.thumbnails.contains(dir / "Quorvel 3.mkv")) << "entries of captures no longer listed go";
    EXPECT_EQ(loads.size(), 7u) << "only the new capture is loaded";
}

TEST_F(Housekeeping, AFailedThumbnailIsRetriedAtTheNextRescanOnly) {
    add_capture("Quorvel a.mp4", 10s);
    run_listed();
    ASSERT_EQ(loads.size(), 1u);
    // An empty picture in the inbox is how a failed load is reported.
    strip.thumb_inbox->send({dir / "Quorvel a.mp4", std::nullopt});
    clock.advance(1s);
    run();
    EXPECT_TRUE(std::holds_alternative<thumb_state::Failed>(strip.thumbnails.at(dir / "Quorvel a.mp4")));
    // Now 1 + 4 = 5 s have passed since the scan, so no rescan is due and the failed entry is left
    // alone. The next second brings the rescan that loads it again.
    clock.advance(4s);
    run();
    EXPECT_EQ(loads.size(), 1u);
    clock.advance(1s);
    run_listed();
    EXPECT_EQ(loads.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<thumb_state::Loading>(strip.thumbnails.at(dir / "Quorvel a.mp4")));
    // A picture arrives: Loaded, and never loaded again.
    strip.thumb_inbox->send({dir / "Quorvel a.mp4", RgbaImage{2, 1, std::vector<std::uint8_t>(8, 255)}});
    run();
    const auto* loaded = std::get_if<thumb_state::Loaded>(&strip.thumbnails.at(dir / "Quorvel a.mp4"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width, 2);
    // Clearing the scan time makes a rescan due at once, without moving the clock.
    strip.last_scan.reset();
    run_listed();
    EXPECT_EQ(loads.size(), 2u);
}

// A listing that read the folder before a capture was moved to the Trash and
// a snapshot was written, and returns only after both.
TEST_F(Housekeeping, AListingThatReturnsLateUndoesNoChangeShownMeanwhile) {
    add_capture("Quorvel a.jpg", 20s);
    add_capture("Quorvel b.jpg", 10s);
    run_listed();
    ASSERT_EQ(listed(), (std::vector<std::string>{"Quorvel b.jpg", "Quorvel a.jpg"}));
    const auto late = std::make_shared<testing::Stall>();
    // The folder is read before the stall, so the list held back still contains b and lacks the
    // snapshot written later.
    context.list = [late](const std::vector<std::filesystem::path>& folders) {
        auto items = list_recent_captures(folders);
        late->hold();
        return items;
    };
    const auto moving = std::make_shared<testing::Stall>();
    context.trash = [moving](const std::filesystem::path& path) -> Result<void> {
        moving->hold();
        std::filesystem::remove(path);
        return {};
    };
    strip.last_scan.reset();
    run();
    // Waiting here ensures that the folder has been read before b is removed. Otherwise the
    // listing might miss b by itself and the test would prove nothing.
    ASSERT_TRUE(late->entered(10s));

    // The request is only queued here; the next run() turns it into a move with its own worker.
    strip.trash_requests.emplace_back(dir / "Quorvel b.jpg", "Quorvel b.jpg");
    run();
    ASSERT_EQ(strip.trash_moves.size(), 1u);
    ASSERT_TRUE(moving->entered(10s));
    moving->release();
    while (!strip.trash_moves[0].worker.finished()) std::this_thread::sleep_for(1ms);
    run();
    EXPECT_EQ(strip.status, "Moved Quorvel b.jpg to the Trash.");
    EXPECT_EQ(listed(), std::vector<std::string>{"Quorvel a.jpg"}) << "gone in the frame its move returned";

    // This waits for the snapshot writer alone, so it returns although the listing is still held.
    write_snapshot();
    ASSERT_EQ(strip.captures.size(), 2u) << "listed in the frame its writer ended";
    const std::string written = strip.captures[0].path.filename().string();
    EXPECT_EQ(strip.status, "Snapshot saved: " + written);

    late->release();
    while (!strip.listing->finished()) std::this_thread::sleep_for(1ms);
    run();  // the frame the late listing returns
    // The late list itself was b and a. The strip must drop b again and keep the new snapshot in
    // front.
    EXPECT_EQ(listed(), (std::vector<std::string>{written, "Quorvel a.jpg"}));
    EXPECT_FALSE(strip.thumbnails.contains(dir / "Quorvel b.jpg"));
    EXPECT_TRUE(strip.listing) << "the rescan the changes asked for follows the late listing";
    run_listed();
    EXPECT_EQ(listed(), (std::vector<std::string>{written, "Quorvel a.jpg"}));
}

// The second setting restarts the time: at 5 + 8 = 13 s the line is exactly 8 s old and still
// shown, and one nanosecond later it goes.
TEST_F(Housekeeping, StatusLineLastsEightSecondsFromItsLastSetting) {
    strip.set_status("first", false, clock.now());
    clock.advance(5s);
    strip.set_status("second", false, clock.now());
    clock.advance(8s);
    run();
    EXPECT_EQ(strip.status, "second");
    clock.advance(1ns);
    run();
    EXPECT_FALSE(strip.status);
}

// Both conditions are tested apart: first a state at exactly 1500 ms, then 1501 ms without a
// state. Only with both is the baseline taken, and its bit rate is in units of 100,000, so
// 8,000,000 becomes 80.
TEST_F(Housekeeping, BaselineIsTakenMoreThanASecondAndAHalfAfterAnApplyWithAState) {
    strip.scene_applied_at = clock.now();
    clock.advance(1500ms);
    snapshot.session.emplace();
    link::State state;
    state.camera = "0";
    state.bitrate = 8000000;
    snapshot.session->state = state;
    run();
    EXPECT_FALSE(strip.baseline);
    clock.advance(1ms);
    snapshot.session->state.reset();
    run();
    EXPECT_FALSE(strip.baseline) << "no state, no baseline";
    snapshot.session->state = state;
    run();
    ASSERT_TRUE(strip.baseline);
    EXPECT_EQ(strip.baseline->bitrate_100k, 80u);
    EXPECT_TRUE(strip.scene_applied_at) << "left as it was";
}

}  // namespace
}  // namespace quorvel::app
