// The body of the thread "background-model": loads the network, then turns
// each posted picture into a published mask until 5 seconds pass without one,
// the processor stops, or the network cannot be loaded.

#include <spdlog/spdlog.h>

#include "media/background/processor.hpp"
#include "media/background/segmenter_loader.hpp"
#include "storage/logging.hpp"

namespace quorvel::background {
namespace {

constexpr auto idle_limit = std::chrono::seconds(5);

std::shared_ptr<spdlog::logger> log() { return log_target(processor_log_target); }

// Waits for a request or the stop, at most 5 seconds from now on the shared
// clock. Returns the request, or nothing when the thread must end; in that
// case `running` has been cleared under the lock.
std::optional<std::vector<std::uint8_t>> next_request(ModelShared& shared) {
    std::unique_lock lock(shared.request_lock);
    ModelRequest& r = shared.request;
    std::optional<Clock::SteadyTime> start;  // read only when waiting: after a stop the clock may be gone
    while (!r.frame && !r.stop) {
        if (!start) start = shared.clock->now();
        const auto elapsed = shared.clock->now() - *start;
        if (elapsed >= idle_limit) break;
        shared.wake.wait_for(lock, idle_limit - elapsed);
    }
    std::optional<std::vector<std::uint8_t>> request = std::move(r.frame);
    r.frame.reset();
    if (!request || r.stop) {
        r.running = false;
        return std::nullopt;  // a request taken together with the stop is dropped unprocessed
    }
    return request;
}

void publish(ModelShared& shared, const std::vector<float>& probabilities) {
    std::shared_ptr<const SegmentationMask> previous;
    {
        auto slot = shared.mask.lock();
        previous = slot->mask;
    }
    auto filtered = box_filter_3x3(mask_from_probabilities(probabilities, previous.get()));
    auto mask = std::make_shared<const SegmentationMask>(SegmentationMask{std::move(filtered), mask_width, mask_height});
    // Counted under the slot's lock, so whoever sees the new count finds the
    // mask it counts already in the slot.
    auto slot = shared.mask.lock();
    slot->seq = shared.masks_produced.fetch_add(1);
    slot->mask = std::move(mask);
}

}  // namespace

void run_model_thread(std::shared_ptr<ModelShared> shared) {
    auto segmenter = LoadedSegmenter::load(shared->network);
    if (!segmenter) {
        log()->warn("could not load the background model ({}); background effects are disabled",
                    segmenter.error().full());
        shared->failed = true;
        std::lock_guard lock(shared->request_lock);
        shared->request.frame.reset();
        shared->request.running = false;
        return;
    }
    bool failure_logged = false;
    while (auto request = next_request(*shared)) {
        auto probabilities = segmenter->segment(*request);
        if (probabilities) {
            publish(*shared, *probabilities);
        } else if (!failure_logged) {
            log()->warn("background model failed on a frame: {}", probabilities.error().full());
            failure_logged = true;
        }
        std::lock_guard lock(shared->request_lock);
        if (shared->request.stop) {
            shared->request.running = false;
            return;
        }
    }
}

}  // namespace quorvel::background
