#pragma once
// The phone's camera and microphone: live GStreamer test sources that an
// encoder turns into what a phone sends.
//
// `VideoSource` yields one H.264 or H.265 access unit at a time in byte-stream
// form, with parameter sets in front of every key frame, so each key frame
// decodes on its own: encoded live from a test pattern, or read once from a
// file and played in a loop at the frame rate (a stream that costs what a
// real camera's does to decode, without encoding it on the same machine). `AudioSource` yields 20 ms chunks of 48 kHz mono s16le.
// Each pipeline is set to NULL and released by its owner's destructor.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "core/error.hpp"
#include "media/gst_ptr.hpp"

namespace quorvel::phone {

// A parsed pipeline ending in an appsink named "sink"; playing until destroyed.
class AppSinkPipeline {
public:
    // Parses `description` (a fixed text, never user input).
    static Result<AppSinkPipeline> parse(const char* description);
    AppSinkPipeline(AppSinkPipeline&&) = default;
    AppSinkPipeline& operator=(AppSinkPipeline&&) = default;
    ~AppSinkPipeline();

    GstElement* element(const char* name) const;  // a borrowed reference; null when absent
    Result<void> play();
    // The next sample, or none after `timeout`, at the end, or on an error.
    media::GstSamplePtr pull(std::chrono::milliseconds timeout);
    // The first error the pipeline reported, if any.
    std::optional<std::string> error();

private:
    explicit AppSinkPipeline(media::GstPipelinePtr pipeline) : pipeline_(std::move(pipeline)) {}
    media::GstPipelinePtr pipeline_;
};

enum class VideoCodec { H264, H265 };

// "h264" or "hevc" on the wire.
const char* codec_wire_name(VideoCodec codec);
std::optional<VideoCodec> codec_from_wire_name(const std::string& name);

struct VideoSettings {
    VideoCodec codec = VideoCodec::H264;
    std::uint32_t width = 640;
    std::uint32_t height = 360;
    std::uint32_t fps = 30;
    std::string pattern = "smpte";  // a videotestsrc pattern name
    std::uint32_t key_interval = 60;  // frames between periodic key frames
    // A byte-stream file of `codec` at width x height, played in a loop
    // instead of the pattern; its first access unit must be a key frame.
    std::optional<std::filesystem::path> file;
};

// True when `pattern` names a videotestsrc pattern.
bool is_video_pattern(const std::string& pattern);

struct AccessUnit {
    std::vector<std::uint8_t> bytes;
    bool key = false;
    std::uint64_t pts_us = 0;
};

// Every access unit of `settings.file`, time-stamped at `settings.fps` from 0;
// an error when the file is unreadable, empty, of another size, or does not
// start with a key frame.
Result<std::vector<AccessUnit>> read_video_file(const VideoSettings& settings);

class VideoSource {
public:
    static Result<VideoSource> start(const VideoSettings& settings);

    std::optional<AccessUnit> next(std::chrono::milliseconds timeout);
    // Makes the encoder's next frame a key frame (a file starts over).
    void request_keyframe();
    std::optional<std::string> error() { return pipeline_ ? pipeline_->error() : std::nullopt; }

private:
    struct Loop;
    explicit VideoSource(AppSinkPipeline pipeline) : pipeline_(std::move(pipeline)) {}
    explicit VideoSource(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}
    std::optional<AppSinkPipeline> pipeline_;  // the live encoder, or
    std::shared_ptr<Loop> loop_;               // the file's units played in a loop
};

struct AudioPiece {
    std::vector<std::uint8_t> samples;  // s16le, mono, 48 kHz
    std::uint64_t pts_us = 0;
};

class AudioSource {
public:
    static Result<AudioSource> start();
    std::optional<AudioPiece> next(std::chrono::milliseconds timeout);
    std::optional<std::string> error() { return pipeline_.error(); }

private:
    explicit AudioSource(AppSinkPipeline pipeline) : pipeline_(std::move(pipeline)) {}
    AppSinkPipeline pipeline_;
};

}  // namespace quorvel::phone
