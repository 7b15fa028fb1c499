/*
 * Applies blur or a picture behind the person, frame by frame, while detached threads make the
 * masks and load the pictures. BackgroundProcessor::process posts the untouched frame to the
 * model, takes whatever mask and picture are ready, and blends them into the frame in place. Work
 * and results pass through ModelShared and ImageShared, which the threads co-own, so they stay
 * valid after the processor is destroyed. Sequence numbers tell a new mask from one already
 * prepared and a wanted picture from an outdated one.
 */
#include "media/background/processor.hpp"

#include <spdlog/spdlog.h>

#include <system_error>

#include "core/thread.hpp"
#include "media/background/model.hpp"
#include "storage/logging.hpp"

namespace quorvel::background {
namespace {

constexpr auto stale_mask_after = std::chrono::seconds(1);
constexpr auto retry_failed_image_after = std::chrono::seconds(5);
// The blur used while a chosen picture is still loading or has failed.
constexpr float fallback_strength = 0.6f;
constexpr std::uint32_t stats_window_frames = 300;

std::shared_ptr<spdlog::logger> log() { return log_target(processor_log_target); }

double milliseconds(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

BackgroundProcessor::BackgroundProcessor(std::size_t width, std::size_t height, const Clock& clock)
    : width_(width),
      height_(height),
      clock_(clock),
      model_(std::make_shared<ModelShared>()),
      image_shared_(std::make_shared<ImageShared>()) {
    // Only the address is kept, so the clock must outlive the processor.
    model_->clock = &clock;
}

// Nothing is joined: the threads are detached and hold their own references to the shared records.
BackgroundProcessor::~BackgroundProcessor() { stop(*model_, *image_shared_); }

void BackgroundProcessor::stop(ModelShared& model, ImageShared& image_shared) {
    {
        std::lock_guard lock(model.request_lock);
        // Set under the lock that next_request tests it with, so the thread cannot miss it between
        // its test and its wait.
        model.request.stop = true;
    }
    model.wake.notify_all();
    auto record = image_shared.record.lock_ignore_poison();
    // Zero matches no request, because update_image increments image_seq_ before using it and so
    // starts at 1.
    record->wanted_seq = 0;
    record->request_path.reset();
}

bool BackgroundProcessor::process(std::span<std::uint8_t> frame, const BackgroundConfig& config,
                                  const media::Nv12Target* nv12) {
    const BackgroundConfig::Image* image_choice = config.image();
    // A failed picture is forgotten once the choice moves away, so choosing it again retries at once.
    if (image_choice == nullptr && image_ && std::holds_alternative<Failed>(image_->state)) image_.reset();

    const std::size_t W = width_, H = height_;
    // YUY2 takes 2 bytes a pixel, so 1920 x 1080 needs 4,147,200. Leaving here does not touch
    // last_frame_, so time spent switched off counts towards the stale mask limit.
    if (W == 0 || H == 0 || config.is_off() || frame.size() < W * H * 2) return false;
    frame = frame.first(W * H * 2);

    const auto t0 = clock_.now();
    // After a gap of a second or more the old mask no longer fits the scene. Clearing the slot
    // also means publish finds no previous mask, and frames pass unchanged until a new one
    // arrives.
    if (last_frame_ && t0 - *last_frame_ >= stale_mask_after) {
        model_->mask.lock()->mask.reset();
        mask_seq_.reset();
    }
    last_frame_ = t0;

    // This must come before the blend, which overwrites the frame: the model has to see the
    // camera's picture. Once loading the network has failed, no more masks are requested.
    if (!model_->failed) request_mask(frame);
    if (image_choice != nullptr) update_image(image_choice->path);

    std::shared_ptr<const SegmentationMask> mask;
    std::uint64_t seq = 0;
    {
        // Mask and number are read under one lock so that they belong together. The copied
        // shared_ptr keeps the mask alive if the model thread replaces it during the blend.
        auto slot = model_->mask.lock();
        mask = slot->mask;
        seq = slot->seq;
    }
    bool split = false;
    if (nv12 != nullptr && W % 2 != 0) nv12 = nullptr;  // NV12 holds whole pixel pairs
    if (mask) {
        // The first mask has number 0, but an empty mask_seq_ differs from every number, so that
        // mask is prepared too.
        if (mask_seq_ != seq) {
            // Worked out once a mask: the blur makes its rows of alpha as it
            // blends, a picture takes the whole plane, made when first needed.
            if (alpha_rows_)
                alpha_rows_->assign(mask->data, mask->width, mask->height, W, H);
            else
                alpha_rows_.emplace(mask->data, mask->width, mask->height, W, H);
            alpha_made_ = false;
            mask_seq_ = seq;
            ++stats_.masks;
        }
        const Ready* ready = nullptr;
        if (image_choice != nullptr && image_) ready = std::get_if<Ready>(&image_->state);
        if (ready != nullptr) {
            if (!alpha_made_) {
                alpha_.resize(W * H);
                for (std::size_t y = 0; y < H; ++y) alpha_rows_->row(y, &alpha_[y * W]);
                alpha_made_ = true;
            }
            split = composite_yuy2(frame, ready->frame, alpha_, W, H, nv12);
        } else {
            const BackgroundConfig::Blur* blur = config.blur();
            split = blur_composite_yuy2(frame, W, H, blur != nullptr ? blur->strength : fallback_strength,
                                        *alpha_rows_, blur_, nv12);
        }
    }
    count_frame(t0);
    return split && nv12 != nullptr;
}

void BackgroundProcessor::request_mask(std::span<const std::uint8_t> frame) {
    {
        std::lock_guard lock(model_->request_lock);
        // Tested before the costly scaling, which then runs without the lock. The model thread
        // only ever empties this slot, so it is still free when the lock is taken again.
        if (model_->request.frame) return;  // the model has not started on the previous one
    }
    // Stretched to the model's size whatever the aspect; the mask is stretched back the same way.
    std::vector<std::uint8_t> rgb = model_input_.make(frame, width_, height_);
    {
        std::lock_guard lock(model_->request_lock);
        model_->request.frame = std::move(rgb);
        // The thread clears `running` under this same lock when it ends, so a posted frame either
        // finds a live thread or starts one. If the start fails, both fields are reset and a later
        // frame tries again.
        if (!model_->request.running) {
            model_->request.running = true;
            try {
                spawn_named("background-model", [shared = model_] { run_model_thread(shared); }).detach();
            } catch (const std::system_error& e) {
                log()->warn("could not start the background model thread: {}", e.what());
                model_->request.running = false;
                model_->request.frame.reset();
            }
        }
    }
    model_->wake.notify_one();
}

// Keeps the current slot while the path stays the same, starts a new load otherwise, and then
// collects a finished result without waiting.
void BackgroundProcessor::update_image(const std::string& path) {
    const auto now = clock_.now();
    const std::size_t W = width_, H = height_;
    bool keep = false;
    if (image_ && image_->path == path && image_->width == W && image_->height == H) {
        // The cast drops fractions: after 4.9 s the failure still counts as 4 and is kept, and
        // from 5 s on the picture is requested again.
        if (const auto* failed = std::get_if<Failed>(&image_->state))
            keep = std::chrono::duration_cast<std::chrono::seconds>(now - failed->since) < retry_failed_image_after;
        else
            keep = true;
    }
    if (!keep) {
        const std::uint64_t n = ++image_seq_;
        ImageState state = Loading{n};
        {
            auto record = image_shared_->record.lock();
            // A new request replaces a pending path and discards an uncollected result. A loader
            // that is already running is not doubled.
            record->wanted_seq = n;
            record->request_seq = n;
            record->request_path = path;
            record->result.reset();
            if (!record->running) {
                record->running = true;
                try {
                    spawn_named("background-image", [shared = image_shared_, W, H] { run_image_loader(shared, W, H); })
                        .detach();
                } catch (const std::system_error& e) {
                    record->running = false;
                    record->request_path.reset();
                    state = Failed{now};
                    // insert reports true only for a path not yet in the set, so repeated retries
                    // of one picture warn once.
                    if (warned_images_.insert(path).second)
                        log()->warn("could not start loading background image {}: {}", path, e.what());
                }
            }
        }
        image_ = ImageSlot{path, std::move(state), W, H};
    }

    const auto* loading = std::get_if<Loading>(&image_->state);
    if (loading == nullptr) return;
    std::optional<ImageOutcome> outcome;
    {
        auto record = image_shared_->record.lock();
        // A result with another number belongs to an earlier request and must not be shown for
        // this path.
        if (!record->result || record->result_seq != loading->seq) return;  // not ready: blurred meanwhile
        outcome = std::move(record->result);
        // A moved-from optional still holds a value, so it has to be emptied explicitly.
        record->result.reset();
    }
    if (auto* frame = std::get_if<std::vector<std::uint8_t>>(&*outcome)) {
        // Forgetting the path lets a later failure of the same picture be logged again.
        warned_images_.erase(path);
        image_->state = Ready{std::move(*frame)};
    } else {
        if (warned_images_.insert(path).second)
            log()->warn("could not load background image {}: {}; blurring instead", path,
                        std::get<std::string>(*outcome));
        image_->state = Failed{now};
    }
}

// Adds one frame's time to the running window and logs a summary every 300 frames, about 10
// seconds at 30 frames a second.
void BackgroundProcessor::count_frame(Clock::SteadyTime t0) {
    const auto now = clock_.now();
    const auto d = std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(now - t0));
    if (!stats_.window_start) stats_.window_start = now;
    ++stats_.frames;
    stats_.total += d;
    stats_.max = std::max(stats_.max, d);
    if (stats_.frames < stats_window_frames) return;
    // The floor of 1 ms prevents a division by zero. 50 masks in a window of 10 s are logged as
    // 5.0 masks/s.
    const double e = std::max(0.001, std::chrono::duration<double>(now - *stats_.window_start).count());
    log()->debug("background: {} frames, process mean {:.2f} ms, max {:.2f} ms, {:.1f} masks/s", stats_.frames,
                 milliseconds(stats_.total) / stats_.frames, milliseconds(stats_.max), stats_.masks / e);
    stats_ = ProcessStats{};
    // The next window begins where this one ended, so no time between them is lost.
    stats_.window_start = now;
}

}  // namespace quorvel::background
