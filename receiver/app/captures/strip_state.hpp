#pragma once
// StripState: the bottom strip's block of the application object, touched
// only on the UI thread. It holds the status line under the capture row, the
// recent captures with the listing that refreshes them and their
// thumbnails, the snapshot request and its writer, the file work asked for
// (moves to the Trash, opening a capture, "See all") and the workers
// carrying it out, the scene applied last with the baseline its "modified" mark
// compares against, and the scene rename in progress with the frame its
// field last asked for the keyboard.
//
// The three status fields form one optional line: they are always set
// together, and the flag and the time mean nothing while the text is empty.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "captures/scene_key.hpp"
#include "captures/snapshot_writer.hpp"
#include "captures/thumbnail_loader.hpp"
#include "core/error.hpp"
#include "shell/texture.hpp"
#include "shell/worker.hpp"
#include "storage/captures.hpp"

namespace quorvel::app {

namespace thumb_state {
struct Loading {};
struct Loaded {
    std::unique_ptr<Texture> texture;  // none in windowless tests
    int width = 0;
    int height = 0;
};
struct Failed {};
}  // namespace thumb_state
using ThumbState = std::variant<thumb_state::Loading, thumb_state::Loaded, thumb_state::Failed>;

// What the snapshot writer's worker hands back: the writer's result, and
// the file it wrote as the captures list shows it (none when the file could
// not be looked at).
struct WrittenSnapshot {
    SnapshotResult result;
    std::optional<CaptureItem> item;
};

// A change the strip made to the captures folders itself and shows at once:
// a file written, or a capture moved to the Trash (only its path counts).
struct CaptureChange {
    bool added = false;
    CaptureItem item;
};

// A capture on its way to the Trash, with the name the status line gives it.
struct TrashMove {
    std::filesystem::path path;
    std::string name;
    Worker<Result<void>> worker;
};

struct StripState {
    using Time = std::chrono::steady_clock::time_point;

    std::optional<std::size_t> applied_scene;
    std::shared_ptr<ThumbnailInbox> thumb_inbox = std::make_shared<ThumbnailInbox>();
    std::vector<CaptureItem> captures;  // newest first, at most six
    std::optional<std::string> status;
    bool status_is_error = false;
    Time status_set_at{};
    std::optional<SceneKey> baseline;
    std::optional<std::pair<std::size_t, std::string>> rename;
    // The slot and the toolkit's frame number of the rename field's last
    // request for the keyboard.
    std::optional<std::pair<std::size_t, int>> rename_focus_asked;
    std::optional<Time> last_scan;  // empty: list the folders at the next frame
    // The listing of the captures folders under way (one at a time), the
    // folders it lists, and the changes shown since it began, applied again
    // to its result so that a listing that returns late undoes none of them.
    std::optional<Worker<std::vector<CaptureItem>>> listing;
    std::vector<std::filesystem::path> listed_folders;
    std::vector<CaptureChange> changes_since_listing;
    std::optional<Time> snapshot_requested_at;
    std::optional<Time> scene_applied_at;
    std::map<std::filesystem::path, ThumbState> thumbnails;
    std::optional<Worker<WrittenSnapshot>> snapshot_worker;
    // Asked for in a frame and started by the housekeeping after it: the
    // captures to move to the Trash (with their shown names), a capture to
    // open, and "See all".
    std::vector<std::pair<std::filesystem::path, std::string>> trash_requests;
    std::optional<std::filesystem::path> open_request;
    bool see_all_requested = false;
    // The work under way, collected once it has finished: the moves, and the
    // opening of a capture or the recordings folder (one at a time; nothing
    // of it is shown).
    std::vector<TrashMove> trash_moves;
    std::optional<Worker<bool>> opening;

    void set_status(std::string_view text, bool is_error, Time now) {
        status = std::string(text);
        status_is_error = is_error;
        status_set_at = now;
    }
    void set_error(std::string_view text, Time now) { set_status(text, true, now); }
};

}  // namespace quorvel::app
