/*
 * Advances the strip by one step per call of run_housekeeping, passing work between StripState and
 * worker threads. Requests left by the drawing code become workers, and the results of ended
 * workers become status lines, list changes and thumbnail entries. Snapshot, opening and listing
 * each have a single slot in the strip, while moves to the Trash run side by side in a list. An
 * empty last_scan means a listing is due, so steps that learn of a new file clear it. The
 * thumbnails map is brought into line with the captures list by follow_list after each change to
 * that list.
 */
#include "captures/captures_housekeeping.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/thread.hpp"
#include "media/capture/recorder.hpp"
#include "media/video/preview_slot.hpp"
#include "storage/folders.hpp"
#include "storage/text.hpp"

namespace quorvel::app {

namespace {

using Time = StripState::Time;

// Strictly more than `limit` since `since`; a clock reading earlier counts as no time.
bool more_than(Time now, Time since, std::chrono::nanoseconds limit) { return now > since && now - since > limit; }

// Compares the text of the paths without touching the disk: /a/./b and /a/b are the same, a link
// and its target are not.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

// Strictly greater, as a sort requires; with stable_sort, captures of equal time keep their order.
bool newer(const CaptureItem& a, const CaptureItem& b) { return a.modified > b.modified; }

// The thumbnails' entries follow the list: those of captures no longer
// listed go, a failed one is tried again only when `retry_failed` (at a
// listing), and a loader starts for each listed capture without an entry.
void follow_list(StripState& strip, const HousekeepingContext& context, bool retry_failed) {
    const auto listed = [&](const std::filesystem::path& path) {
        return std::any_of(strip.captures.begin(), strip.captures.end(),
                           [&](const CaptureItem& item) { return item.path == path; });
    };
    // Erasing a Failed entry below is what brings the retry, as the loop then finds the capture
    // without an entry. With retry_failed false the entry stays and blocks a new loader, so a
    // broken file is not loaded again at every change.
    std::erase_if(strip.thumbnails, [&](const auto& entry) { return !listed(entry.first); });
    if (retry_failed)
        std::erase_if(strip.thumbnails,
                      [](const auto& entry) { return std::holds_alternative<thumb_state::Failed>(entry.second); });
    for (const auto& item : strip.captures) {
        if (strip.thumbnails.contains(item.path)) continue;
        // The entry goes in before the loader starts, so a later call finds it and starts no
        // second one. take_thumbnails replaces it when the answer arrives.
        strip.thumbnails.emplace(item.path, thumb_state::Loading{});
        if (context.start_loader) context.start_loader(strip.thumb_inbox, item.path, item.is_photo);
    }
}

// Removing a capture that is not listed and adding one that is both do nothing, so a change can be
// applied again to a list that already shows it. collect_listing relies on this.
void apply_change(std::vector<CaptureItem>& captures, const CaptureChange& change) {
    const auto at = std::find_if(captures.begin(), captures.end(),
                                 [&](const CaptureItem& item) { return same_path(item.path, change.item.path); });
    if (!change.added) {
        if (at != captures.end()) captures.erase(at);
        return;
    }
    if (at != captures.end()) return;
    // Put in front before the stable sort, so the new capture leads those of equal time. With six
    // listed at times 60 to 10, adding one of time 35 drops the one of time 10.
    captures.insert(captures.begin(), change.item);
    std::stable_sort(captures.begin(), captures.end(), newer);
    if (captures.size() > recent_captures) captures.resize(recent_captures);
}

// A change the strip made shows at once, and stays over a listing under way.
void show_change(StripState& strip, const HousekeepingContext& context, CaptureChange change) {
    apply_change(strip.captures, change);
    // Kept only while a listing runs, since its worker may have read the folder before the change.
    // Without one there is nothing to apply it to again.
    if (strip.listing) strip.changes_since_listing.push_back(std::move(change));
    follow_list(strip, context, false);
}

void collect_finishers(StripState& strip, const HousekeepingContext& context, Time now) {
    if (!context.recorder) return;
    bool saved = false;
    // Each finisher is joined, even after one has reported a saved file. Clearing last_scan
    // afterwards makes start_listing look at the folders as soon as no listing is running.
    for (auto& finisher : context.recorder->take_finished())
        if (finisher.join()) saved = true;
    if (auto notice = context.recorder->take_notice()) strip.set_status(*notice, false, now);
    if (saved) strip.last_scan.reset();
}

// Waits across calls for a frame to turn up. The frame is looked for before the time is tested, so
// one that arrives late is still saved. Without a preview slot the request simply runs out of
// time.
void carry_snapshot_request(StripState& strip, const HousekeepingContext& context,
                            const engine::EngineSnapshot& snapshot, Time now) {
    if (!strip.snapshot_requested_at) return;
    std::optional<media::FrameSnapshot> frame;
    if (context.preview) frame = context.preview->take_snapshot();
    if (frame) {
        // The request ends and the worker takes its place in the same step, so the snapshot button
        // does not come back on in between. If no worker starts, both are empty and the button can
        // be used again.
        strip.snapshot_requested_at.reset();
        strip.snapshot_worker = start_snapshot_writer(pictures_dir(snapshot.settings), std::move(*frame));
        if (!strip.snapshot_worker) strip.set_error("Couldn't save the snapshot.", now);
        return;
    }
    if (more_than(now, *strip.snapshot_requested_at, snapshot_wait)) {
        strip.snapshot_requested_at.reset();
        strip.set_error("No picture to capture yet.", now);
    }
}

void collect_snapshot(StripState& strip, const HousekeepingContext& context, Time now) {
    if (!strip.snapshot_worker || !strip.snapshot_worker->finished()) return;
    // An empty value means the worker gave no result at all; a present one holds either the path
    // written or the error.
    const std::optional<WrittenSnapshot> written = take_finished(strip.snapshot_worker);
    if (!written) {
        strip.set_error("Couldn't save the snapshot.", now);
    } else if (written->result) {
        strip.set_status(fmt::format("Snapshot saved: {}", display_name(*written->result)), false, now);
        // The file can be saved without an item to show for it. The cleared last_scan then lets
        // the next listing bring it in.
        if (written->item) show_change(strip, context, {true, *written->item});
        strip.last_scan.reset();
    } else {
        strip.set_error(fmt::format("Couldn't save the snapshot: {}", written->result.error()), now);
    }
}

void carry_file_requests(StripState& strip, const HousekeepingContext& context, const Settings& settings, Time now) {
    // The requests are taken out of the strip before the loop, so each is handled once, whether
    // its worker starts or not.
    for (auto& [path, name] : std::exchange(strip.trash_requests, {})) {
        // A capture already on its way is not asked for twice.
        const bool moving = std::any_of(strip.trash_moves.begin(), strip.trash_moves.end(),
                                        [&](const TrashMove& move) { return move.path == path; });
        if (moving) continue;
        // The worker holds copies of the function and the path, because it outlives this call.
        auto worker = start_worker("trash", [trash = context.trash, path] { return trash(path); });
        if (!worker) {
            report_trash_move(strip, name, std::nullopt, now);
            continue;
        }
        strip.trash_moves.push_back({path, name, std::move(*worker)});
    }
    // A click while something is still being opened adds nothing: that is on its way.
    const auto open = [&](const std::function<void(const std::filesystem::path&)>& opener,
                          std::filesystem::path path) {
        // Open and "See all" share this slot. If both were asked for in one frame, the capture
        // goes first and the folder request is dropped, not queued.
        if (!strip.opening) strip.opening = start_worker("open", [opener, path = std::move(path)] {
            opener(path);
            return true;
        });
    };
    if (auto path = std::exchange(strip.open_request, std::nullopt)) open(context.open_file, std::move(*path));
    if (std::exchange(strip.see_all_requested, false)) open(context.open_folder, videos_dir(settings));
}

void collect_file_work(StripState& strip, const HousekeepingContext& context, Time now) {
    // The result is not needed, but strip.opening has to be emptied before carry_file_requests can
    // start another.
    take_finished(strip.opening);
    for (auto move = strip.trash_moves.begin(); move != strip.trash_moves.end();) {
        if (!move->worker.finished()) {
            ++move;
            continue;
        }
        // Two layers: the outer is empty when the worker gave no result, the inner tells whether
        // the move succeeded. Only when both hold does the capture leave the list. The time and
        // photo flag passed along are fillers, as a removal looks at the path alone.
        const std::optional<Result<void>> moved = move->worker.join();
        report_trash_move(strip, move->name, moved, now);
        // Gone from the list at once; one that stayed is listed again.
        if (moved && *moved) show_change(strip, context, {false, CaptureItem{move->path, 0, false}});
        // Erased last, since the report and the list change still read the move. erase returns the
        // next element, so the loop steps forward itself only past moves still running.
        move = strip.trash_moves.erase(move);
    }
}

// Takes the listing's result in the frame it returns, with the changes shown
// since it began applied again. One of folders no longer the captures
// folders is dropped, and the new ones are listed at once.
void collect_listing(StripState& strip, const HousekeepingContext& context, const engine::EngineSnapshot& snapshot) {
    if (!strip.listing || !strip.listing->finished()) return;
    std::optional<std::vector<CaptureItem>> items = take_finished(strip.listing);
    // Both are emptied before the result is judged, so a failed or dropped listing leaves nothing
    // behind for the next one.
    const std::vector<CaptureChange> changes = std::exchange(strip.changes_since_listing, {});
    const std::vector<std::filesystem::path> folders = std::exchange(strip.listed_folders, {});
    if (!items) return;  // a listing that failed leaves the list as it was, until the next
    if (folders != capture_folders(snapshot.settings)) {
        strip.last_scan.reset();
        return;
    }
    // Applied in the order they were made: a capture added and then deleted during the listing
    // ends up absent.
    for (const auto& change : changes) apply_change(*items, change);
    strip.captures = std::move(*items);
    follow_list(strip, context, true);
}

void start_listing(StripState& strip, const HousekeepingContext& context, const engine::EngineSnapshot& snapshot,
                   Time now) {
    if (strip.listing) return;  // one at a time: a rescan asked for meanwhile follows it
    if (strip.last_scan && !more_than(now, *strip.last_scan, rescan_interval)) return;
    // Set at the start, and even if no worker can be started, so a failure is tried again after
    // the interval and not at every call. A listing begun at 10 s that takes 2 s is followed by
    // one just after 15 s; one that takes 8 s is followed in the call that collects it.
    strip.last_scan = now;
    strip.listed_folders = capture_folders(snapshot.settings);
    strip.listing = start_worker("captures-list", [list = context.list, folders = strip.listed_folders] {
        return list(folders);
    });
}

// Needs strip.thumb_inbox to be set. An answer for a capture that has since left the list still
// gets an entry, which the next follow_list erases.
void take_thumbnails(StripState& strip, const HousekeepingContext& context) {
    for (auto& result : strip.thumb_inbox->take_all()) {
        if (!result.image) {
            strip.thumbnails.insert_or_assign(result.path, thumb_state::Failed{});
            continue;
        }
        thumb_state::Loaded loaded;
        loaded.width = result.image->width;
        loaded.height = result.image->height;
        if (context.make_texture) loaded.texture = context.make_texture(to_valid_utf8(result.path.string()), *result.image);
        strip.thumbnails.insert_or_assign(result.path, std::move(loaded));
    }
}

// Takes the baseline once and leaves it alone while it is set. If the session has no state yet
// when the delay is over, later calls try again.
void take_baseline(StripState& strip, const engine::EngineSnapshot& snapshot, Time now) {
    if (!strip.scene_applied_at || strip.baseline || !more_than(now, *strip.scene_applied_at, baseline_delay)) return;
    if (!snapshot.session || !snapshot.session->state) return;
    strip.baseline = SceneKey::from_state(*snapshot.session->state, snapshot.settings.effects);
}

}  // namespace

std::string display_name(const std::filesystem::path& path) { return to_valid_utf8(path.filename().string()); }

std::vector<std::filesystem::path> capture_folders(const Settings& settings) {
    std::vector<std::filesystem::path> folders{videos_dir(settings)};
    auto pictures = pictures_dir(settings);
    // Listing one folder twice would show each of its captures twice.
    if (!same_path(folders.front(), pictures)) folders.push_back(std::move(pictures));
    return folders;
}

void start_thumbnail_thread(std::shared_ptr<ThumbnailInbox> inbox, std::filesystem::path path, bool is_photo) {
    try {
        // The thread gets copies, not moves, because the catch branch still needs the inbox and
        // the path if the thread fails to start.
        spawn_named("thumbnail", [inbox, path, is_photo] { load_thumbnail(inbox, path, is_photo); }).detach();
    } catch (const std::system_error&) {
        inbox->send({std::move(path), std::nullopt});
    }
}

std::vector<CaptureItem> list_recent_captures(const std::vector<std::filesystem::path>& folders) {
    std::vector<CaptureItem> items;
    auto listing = list_captures(folders);
    while (auto item = listing.next()) items.push_back(std::move(*item));
    std::stable_sort(items.begin(), items.end(), newer);
    if (items.size() > recent_captures) items.resize(recent_captures);
    return items;
}

std::optional<Worker<WrittenSnapshot>> start_snapshot_writer(std::filesystem::path folder, media::FrameSnapshot frame) {
    return start_worker("snapshot-writer", [folder = std::move(folder), frame = std::move(frame)] {
        WrittenSnapshot written{save_snapshot(folder, frame), std::nullopt};
        // Looked up on the worker, so the disk access stays out of the frame.
        if (written.result) written.item = capture_at(*written.result);
        return written;
    });
}

// One reading of the clock serves all the steps. Order matters: steps that clear last_scan come
// before start_listing, so a rescan can begin in the same call, and collect_listing comes before
// it to free the slot.
void run_housekeeping(StripState& strip, const HousekeepingContext& context, const engine::EngineSnapshot& snapshot) {
    const Time now = context.clock.now();
    collect_finishers(strip, context, now);
    carry_snapshot_request(strip, context, snapshot, now);
    collect_snapshot(strip, context, now);
    carry_file_requests(strip, context, snapshot.settings, now);
    collect_file_work(strip, context, now);
    collect_listing(strip, context, snapshot);
    start_listing(strip, context, snapshot, now);
    take_thumbnails(strip, context);
    if (strip.status && more_than(now, strip.status_set_at, status_lifetime)) strip.status.reset();
    take_baseline(strip, snapshot, now);
}

}  // namespace quorvel::app
