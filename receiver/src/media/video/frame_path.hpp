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

#include <gst/app/gstappsink.h>

#include <memory>

namespace quorvel::media {

class OutputSink;

// The decoder appsink's new-sample callback. End-of-stream when no sample
// can be pulled; success otherwise.
GstFlowReturn on_decoded_frame(const std::shared_ptr<OutputSink>& output, GstAppSink* appsink);

}  // namespace quorvel::media
