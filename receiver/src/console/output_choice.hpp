#pragma once
// The console's output: which camera pipeline `--output` asks for and the
// start of the shared output that every decoded frame goes into. The output
// pipeline has no preview branch here (the console shows no preview), and a
// v4l2 device path reaches GStreamer only as an element property.

#include <memory>

#include "console/options.hpp"
#include "core/error.hpp"
#include "media/video/output_kind.hpp"
#include "media/video/output_sink.hpp"
#include "storage/effects.hpp"

namespace quorvel::console {

// V4l2 with the device, Window, WindowsCamera for the frame feed, Off for null.
media::OutputKind output_kind_for(const Args& args);

// Builds and starts the output and camera pipelines, renders the idle screen
// and starts the frame keeper.
Result<std::shared_ptr<media::OutputSink>> start_output(const Args& args, const Effects& effects);

}  // namespace quorvel::console
