#include "media/video/frame_keeper.hpp"

#include "media/video/output_sink.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/video_log.hpp"

namespace quorvel::media {
namespace {

void report_errors(GstBus* bus) {
    if (auto text = drain_bus_errors(bus)) video_log()->warn("output error: {}", *text);
}

}  // namespace

void run_frame_keeper(std::weak_ptr<OutputSink> output, GstBufferPtr idle_frame, GstBusPtr bus,
                      std::shared_ptr<Clock> clock) {
    // The first idle push after decoded frames goes through the pipelines;
    // the ones after it hand on what they made of it.
    bool idle_before = false;
    while (true) {
        GstBusPtr camera_bus;
        {
            std::shared_ptr<OutputSink> strong = output.lock();
            if (!strong) break;
            bool idle;
            {
                auto last = strong->last_frame().lock();
                idle = elapsed_since(*last, clock->now()) >= idle_after;
            }
            if (idle && !(idle_before && strong->replay_idle()))
                strong->push(GstBufferPtr(gst_buffer_copy(idle_frame.get())));
            idle_before = idle;
            {
                auto camera = strong->camera().lock();
                if (*camera) camera_bus = (*camera)->bus();
            }
        }
        report_errors(bus.get());
        if (camera_bus) report_errors(camera_bus.get());
        clock->sleep_for(keeper_cycle);
    }
}

}  // namespace quorvel::media
