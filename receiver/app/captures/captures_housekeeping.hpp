#pragma once
// The strip's per-frame housekeeping, drawn nothing: collects finished
// recordings and their stop notice, carries a snapshot request to the writer
// (or gives up after 2 s), turns the writer's result into the status line,
// starts the moves to the Trash and the opening of a capture or of the
// recordings folder asked for in the last frame and turns a finished move
// into the status line,
// starts listing the captures folders on a worker when due and takes the
// list in the frame it returns, starts a thumbnail loader for each new
// capture, turns arrived thumbnails into textures, expires the status line
// after 8 s and takes the scene baseline 1.5 s after a scene was applied.
//
// A snapshot written or a capture moved to the Trash shows in the list in the
// frame its worker returns, without waiting for a listing: the worker knows
// the file. A listing that began before such a change gets it applied again
// to its result, so that it does not bring back a capture just moved away.
//
// Every wait is a test of "more than N s" on the given clock, and no step
// ever waits for a worker: only threads that have ended are joined.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "captures/capture_actions.hpp"
#include "captures/strip_state.hpp"
#include "core/clock.hpp"
#include "engine/snapshot.hpp"

namespace quorvel::media {
class PreviewSlot;
class Recorder;
}  // namespace quorvel::media

namespace quorvel::app {

inline constexpr std::chrono::seconds snapshot_wait{2};
inline constexpr std::chrono::seconds rescan_interval{5};
inline constexpr std::chrono::seconds status_lifetime{8};
inline constexpr std::chrono::milliseconds baseline_delay{1500};
inline constexpr std::size_t recent_captures = 6;

// The six newest captures of the folders, newest first; equal times keep
// the listing's order. File work: it runs on the listing's worker.
std::vector<CaptureItem> list_recent_captures(const std::vector<std::filesystem::path>& folders);

struct HousekeepingContext {
    const Clock& clock;
    media::Recorder* recorder = nullptr;
    media::PreviewSlot* preview = nullptr;
    // Makes the texture of a loaded thumbnail; none without a window.
    std::function<std::unique_ptr<Texture>(std::string name, const RgbaImage&)> make_texture;
    // Starts a thumbnail loader; the real one runs load_thumbnail on a thread of its own.
    std::function<void(std::shared_ptr<ThumbnailInbox>, std::filesystem::path, bool is_photo)> start_loader;
    // What the workers run for "Delete", "Open" (and a tile's click) and "See all".
    std::function<Result<void>(const std::filesystem::path&)> trash = move_to_trash;
    std::function<void(const std::filesystem::path&)> open_file = open_in_explorer;
    std::function<void(const std::filesystem::path&)> open_folder = make_and_open_folder;
    // What the listing's worker runs.
    std::function<std::vector<CaptureItem>(const std::vector<std::filesystem::path>&)> list = list_recent_captures;
};

// Starts load_thumbnail on a detached thread. A thread that cannot be
// started answers at once without a picture, so no entry stays Loading.
void start_thumbnail_thread(std::shared_ptr<ThumbnailInbox> inbox, std::filesystem::path path, bool is_photo);

// Starts save_snapshot on a worker thread, which then looks at the file it
// wrote for the captures list; none when no thread can be started.
std::optional<Worker<WrittenSnapshot>> start_snapshot_writer(std::filesystem::path folder, media::FrameSnapshot frame);

void run_housekeeping(StripState& strip, const HousekeepingContext& context, const engine::EngineSnapshot& snapshot);

// The captures folders of the settings: recordings first, and the pictures
// folder only when it is another folder.
std::vector<std::filesystem::path> capture_folders(const Settings& settings);

// The file name as text for messages, malformed characters replaced.
std::string display_name(const std::filesystem::path& path);

}  // namespace quorvel::app
