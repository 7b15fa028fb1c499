#pragma once
// Settings of the elements inside our pipelines that change how they work,
// not what they make or which elements there are.
//
// The converters of the output and camera pipelines take no chroma
// resampling filter: our frames are whole 4:2:2 pictures of one size, and the
// filter over neighbouring chroma lines costs several times the conversion
// itself (about 3 ms of a 1920 x 1080 NV12 conversion). The preview's scaler
// picks the nearest pixel: the window's 640-pixel preview of a 1920-pixel
// frame is a framing aid, and the shrinking filter cost a millisecond of every
// previewed frame. A flip that turns nothing copies every frame all the same,
// so the decoder's flip is told to let frames through when it is set to
// identity (most streams). The software decoder of a phone's stream runs on
// the threads decoder_threads gives (decoder_plan.hpp). An appsink that hands
// its samples to our callback keeps no "last sample", so the callback holds
// the only reference and can change the frame in place without a copy.

#include <optional>

#include <gst/gst.h>

namespace quorvel::media {

// Every element of `bin` made by `factory` gets the property set from its text form.
void set_on_elements(GstElement* bin, const char* factory, const char* property, const char* value);

// The camera pipeline, before it starts.
void tune_converters(GstElement* pipeline);
// The output pipeline (with its preview branch), before it starts.
void tune_output(GstElement* pipeline);
// The decoder pipeline, once parsed with its flip's direction; a decoder
// that takes a number of worker threads gets `decoder_threads` when given.
void tune_decoder(GstElement* pipeline, std::optional<int> decoder_threads = std::nullopt);

// Our frames' coding, BT.601 limited range, named on caps of our YUY2 frames
// (which would otherwise be taken for BT.709 from 720 rows on), so that the
// preview and the camera convert them with the right matrix. The caps must
// be writable (just made).
void label_bt601(GstCaps* caps);

// An appsink whose samples only our callback reads.
void release_samples_at_once(GstElement* appsink);

}  // namespace quorvel::media
