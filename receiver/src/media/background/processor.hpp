#pragma once
// The background effect of one output: blur behind the person, or a picture
// in place of the background. `process` runs on the decoder's streaming
// thread for every frame whose choice is not Off and never waits: it
// composites with the newest mask and picture that are ready, and a frame for
// which no mask exists yet passes unchanged. Masks come from the thread
// "background-model", pictures from "background-image"; both are started on
// demand, detached, and end by themselves when no work comes. The hand-off
// records below are shared with them; every lock is held only to move a value
// in or out, and never two at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.hpp"
#include "core/mutex.hpp"
#include "media/background/composite.hpp"
#include "media/background/model_input.hpp"
#include "storage/background_config.hpp"

namespace quorvel::background {

inline constexpr const char* processor_log_target = "quorvel_receiver::background::processor";

struct ModelRequest {
    std::optional<std::vector<std::uint8_t>> frame;  // 256 x 144 RGB, 110,592 bytes
    bool running = false;                            // a model thread exists
    bool stop = false;                               // the processor has gone
};

struct MaskSlot {
    std::uint64_t seq = 0;
    std::shared_ptr<const SegmentationMask> mask;
};

// Hand-off between the processor and the model thread. `request` is a plain
// mutex because the thread waits on `wake` with it; nothing that can throw runs
// under it, so it can never be left half-updated.
struct ModelShared {
    std::mutex request_lock;
    ModelRequest request;
    std::condition_variable wake;
    Mutex<MaskSlot> mask;
    std::atomic<std::uint64_t> masks_produced{0};
    std::atomic<bool> failed{false};

    // The clock of the 5-second idle rule and the network to load.
    const Clock* clock = &system_clock();
    std::span<const unsigned char> network;
};

using ImageOutcome = std::variant<std::vector<std::uint8_t>, std::string>;  // a YUY2 frame or an error text

struct ImageRecord {
    std::uint64_t result_seq = 0;
    std::optional<ImageOutcome> result;
    std::uint64_t request_seq = 0;
    std::optional<std::string> request_path;
    std::uint64_t wanted_seq = 0;  // 0: none wanted
    bool running = false;          // an image thread exists
};

struct ImageShared {
    Mutex<ImageRecord> record;
};

// Thread bodies; both return when they have nothing left to do.
void run_model_thread(std::shared_ptr<ModelShared> shared);
void run_image_loader(std::shared_ptr<ImageShared> shared, std::size_t width, std::size_t height);

class BackgroundProcessor {
public:
    BackgroundProcessor(std::size_t width, std::size_t height, const Clock& clock = system_clock());
    ~BackgroundProcessor();  // stops the threads' work
    BackgroundProcessor(const BackgroundProcessor&) = delete;
    BackgroundProcessor& operator=(const BackgroundProcessor&) = delete;

    // Applies `config` to one YUY2 frame of the output size in place; `frame`
    // may be longer than width x height x 2. Called under the output's lock.
    // With `nv12` (the camera's picture, of the output size), the NV12
    // picture of the frame as it leaves is made there in the blend's own
    // pass; returns whether it was (not when the frame is left as it came).
    bool process(std::span<std::uint8_t> frame, const BackgroundConfig& config,
                 const media::Nv12Target* nv12 = nullptr);

    // Asks the model and image threads to finish.
    static void stop(ModelShared& model, ImageShared& image_shared);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    const std::shared_ptr<ModelShared>& model() const { return model_; }
    const std::shared_ptr<ImageShared>& image_shared() const { return image_shared_; }

private:
    struct Loading {
        std::uint64_t seq;
    };
    struct Ready {
        std::vector<std::uint8_t> frame;
    };
    struct Failed {
        Clock::SteadyTime since;
    };
    using ImageState = std::variant<Loading, Ready, Failed>;
    struct ImageSlot {
        std::string path;
        ImageState state;
        std::size_t width, height;
    };
    struct ProcessStats {
        std::chrono::nanoseconds total{0}, max{0};
        std::optional<Clock::SteadyTime> window_start;
        std::uint32_t frames = 0;
        std::uint32_t masks = 0;
    };

    void request_mask(std::span<const std::uint8_t> frame);
    void update_image(const std::string& path);
    void count_frame(Clock::SteadyTime t0);

    std::size_t width_, height_;
    const Clock& clock_;
    std::shared_ptr<ModelShared> model_;
    std::shared_ptr<ImageShared> image_shared_;
    std::optional<Clock::SteadyTime> last_frame_;
    std::optional<std::uint64_t> mask_seq_;
    std::optional<AlphaRows> alpha_rows_;  // of the mask of mask_seq_
    std::vector<std::uint8_t> alpha_;      // its whole plane, for a picture
    bool alpha_made_ = false;
    std::optional<ImageSlot> image_;
    std::uint64_t image_seq_ = 0;
    std::set<std::string> warned_images_;
    BlurBuffers blur_;
    ModelInput model_input_;
    ProcessStats stats_;
};

}  // namespace quorvel::background
