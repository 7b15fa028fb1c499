#pragma once
// The decoded-frame path: what happens to every frame the decoder pipeline
// produces, on the decoder's streaming thread.
//
// In order: a small copy for the look thumbnails (at most every 200 ms),
// the background effect and the look tables applied in place, a full copy
// when a snapshot was asked for (so it shows the effects), the time of the
// frame noted for the frame keeper, and the push into the output. The
// effects are taken once per frame, so a change never splits a frame. Only
// one decoder feeds an output at a time, so calls for one output never overlap.
// A frame prepared on its way into the appsink (below) was recoded there.
//
// The decoder's appsink takes the decoder's own I420 pictures as well as
// YUY2: the callback makes an I420 picture into the output's frame itself,
// in our coding and with the camera's NV12 picture in the same pass
// (i420_yuy2.hpp), which spares the converter's pass and the recode's.

#include <gst/app/gstappsink.h>

#include <cstdint>
#include <memory>

#include "core/error.hpp"
#include "media/gst_ptr.hpp"

namespace quorvel::media {

class OutputSink;

// The decoder appsink's new-sample callback. End-of-stream when no sample
// can be pulled; success otherwise.
GstFlowReturn on_decoded_frame(const std::shared_ptr<OutputSink>& output, GstAppSink* appsink);

// While no effect is to change it, a decoded frame is made ready on its way
// into the appsink, where it is still the pipeline's alone and can be changed
// in place: recoded into the output's coding (with the camera's NV12 picture
// in the same pass), its time stamps cleared, and marked so that the callback
// passes it on without a copy (see prepared_frame.hpp). A frame that is not
// writable there, or whose size is not the output's, is left to the callback.
void prepare_decoded_frame(OutputSink& output, GstBuffer* buffer, GstCaps* caps);

// Runs prepare_decoded_frame on every buffer reaching `appsink` while the
// output lives (the probe holds no handle of its own: the appsink's callback
// keeps the output), and tells the decoder that the callback reads planes
// wherever the buffer's video meta places them, so that the decoder hands
// over its own pictures instead of copying them into plain buffers.
void prepare_frames_before(GstElement* appsink, const std::shared_ptr<OutputSink>& output);

// The caps of the decoder's appsink for an output of width x height: I420
// (for an even width) or YUY2, either of that size. Errors: those of caps_yuy2.
Result<GstCapsPtr> decoded_frame_caps(std::uint32_t width, std::uint32_t height);

}  // namespace quorvel::media
