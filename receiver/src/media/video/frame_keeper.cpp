#include "media/video/frame_keeper.hpp"

#include <algorithm>

#include "media/video/output_sink.hpp"
#include "media/video/pipeline_helpers.hpp"
#include "media/video/video_log.hpp"
#include "platform/free_memory.hpp"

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
    // Cycles since decoded frames began to come.
    int streaming_cycles = 0;
    while (true) {
        GstBusPtr camera_bus;
        bool stream_settled = false;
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
            streaming_cycles = idle ? 0 : std::min(streaming_cycles + 1, 3);
            stream_settled = streaming_cycles == 2;
            {
                auto camera = strong->camera().lock();
                if (*camera) camera_bus = (*camera)->bus();
            }
        }
        report_errors(bus.get());
        if (camera_bus) report_errors(camera_bus.get());
        // A cycle after frames began to come, the preview and the camera have
        // let go of the idle screen and the stream's start is over; what they
        // freed stays resident in their threads' heaps unless given back.
        if (stream_settled) platform::release_free_memory();
        clock->sleep_for(keeper_cycle);
    }
}

}  // namespace quorvel::media
