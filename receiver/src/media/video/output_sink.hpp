#pragma once
// OutputSink: where every finished frame goes.
//
// One shared record per output size and camera kind. It owns the output
// pipeline (a tee into a keep-alive sink and the 640-wide preview branch that
// fills the PreviewSlot), the optional camera pipeline, the timers of the
// decoded-frame path and the frame keeper, the effects state and the
// background processor. It is PLAYING from the end of `create` until its last
// strong reference goes; the camera pipeline can be replaced meanwhile. Every
// frame is pushed into the camera pipeline first, then into the output
// pipeline, sharing one buffer; neither push ever waits or fails. A frame
// keeper thread, holding only a weak reference, pushes the idle screen
// whenever no decoded frame has come for 500 ms and reports the pipelines'
// errors. The idle screen never changes: the first push of a run of idle
// cycles goes through the pipelines, and the cycles after it hand the preview
// and the camera's feed the pictures they made of it, so an output with no
// phone converts nothing. Those pictures are let go when a decoded frame
// comes, so a streaming output holds none of them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gst/gst.h>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/mutex.hpp"
#include "media/background/processor.hpp"
#include "media/effects/looks.hpp"
#include "media/gst_ptr.hpp"
#include "media/video/camera_output.hpp"
#include "media/video/frame_pool.hpp"
#include "media/video/output_kind.hpp"
#include "media/video/preview_slot.hpp"

namespace quorvel::media {

// The preview appsink's side of the PreviewSlot, with the idle screen as the
// preview branch first made it, while no decoded frame came after it.
struct PreviewTap {
    struct Picture {
        std::size_t width = 0;
        std::size_t height = 0;
        std::vector<std::uint8_t> rgba;
    };
    std::shared_ptr<PreviewSlot> slot;
    Mutex<std::optional<Picture>> idle;
};

class OutputSink {
public:
    // Builds both pipelines, renders the idle frame and starts the frame
    // keeper. `taps` is absent for the console program. `clock` (the system
    // clock when null) times the frame path and the keeper.
    // Errors: "building pipeline: {}", "not a pipeline", "output pipeline has
    // no preview appsink", "pipeline has no appsrc", "bad caps: {}",
    // "starting output pipeline" (caused by state_change_error), "starting a
    // frame pool", and those of CameraOutput::create.
    static Result<std::shared_ptr<OutputSink>> create(const OutputKind& kind, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t fps,
                                                      std::shared_ptr<EffectsState> effects,
                                                      std::shared_ptr<PreviewSlot> taps,
                                                      std::shared_ptr<Clock> clock = nullptr);

    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;
    ~OutputSink();

    // The camera pipeline gets a reference first, then the output pipeline
    // takes the buffer over.
    void push(GstBufferPtr buffer);
    // The same for a frame whose camera picture the frame path made with it
    // (camera_draft); a camera that takes no NV12 gets the frame.
    void push(GstBufferPtr buffer, GstBufferPtr nv12);
    // A buffer for the camera's NV12 picture of a frame, for the frame path
    // to make in a pass it makes over the frame anyway; none when the camera
    // takes no NV12 (it then converts the frame itself).
    std::optional<Nv12Draft> camera_draft();

    // Replaces (or removes) the camera pipeline; the old one is stopped first.
    void set_camera(std::optional<CameraOutput> camera);

    // The idle screen never changes, so once the preview and the camera hold
    // it as they converted it, they get those pictures again instead of a
    // new push of the same frame. False (and nothing done) until both do.
    bool replay_idle();

    // A YUY2 frame of the output's size for the frame path to fill, from a
    // pool of the output's own; none when none can be had.
    GstBufferPtr new_frame() const { return frames_.acquire(); }

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t fps() const { return fps_; }
    const std::shared_ptr<PreviewSlot>& taps() const { return taps_; }
    EffectsState& effects() const { return *effects_; }
    Clock& clock() const { return *clock_; }
    GstElement* pipeline() const { return pipeline_.get(); }

    // State shared by the decoded-frame path and the frame keeper.
    Mutex<Clock::SteadyTime>& last_frame() { return last_frame_; }
    Mutex<Clock::SteadyTime>& look_preview_at() { return look_preview_at_; }
    Mutex<std::unique_ptr<background::BackgroundProcessor>>& background() { return background_; }
    std::atomic<bool>& size_warned() { return size_warned_; }
    std::atomic<bool>& unreadable_warned() { return unreadable_warned_; }
    Mutex<std::optional<CameraOutput>>& camera() { return camera_; }

private:
    OutputSink(GstPipelinePtr pipeline, GstElementPtr appsrc, std::shared_ptr<EffectsState> effects,
               std::optional<CameraOutput> camera, std::shared_ptr<PreviewSlot> taps, std::uint32_t width,
               std::uint32_t height, std::uint32_t fps, std::shared_ptr<Clock> clock,
               std::shared_ptr<PreviewTap> preview_tap, FramePool frames);

    // First, so that it outlives everything that reads it.
    std::shared_ptr<Clock> clock_;
    GstPipelinePtr pipeline_;
    GstElementPtr appsrc_;
    std::shared_ptr<EffectsState> effects_;
    Mutex<std::optional<CameraOutput>> camera_;
    Mutex<Clock::SteadyTime> last_frame_;
    std::shared_ptr<PreviewSlot> taps_;
    Mutex<Clock::SteadyTime> look_preview_at_;
    Mutex<std::unique_ptr<background::BackgroundProcessor>> background_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t fps_;
    std::atomic<bool> size_warned_{false};
    std::atomic<bool> unreadable_warned_{false};
    std::shared_ptr<PreviewTap> preview_tap_;  // none without taps
    FramePool frames_;
};

// The preview appsink's callback: copies the RGBA frame into the slot, keeps
// the first idle screen it sees and lets it go at the first other frame.
GstFlowReturn on_preview_sample(GstElement* appsink, PreviewTap& tap);

}  // namespace quorvel::media
