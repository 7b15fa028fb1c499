#pragma once
// Recordings of the phone's own video (as the phone encoded it, never
// re-encoded) and, optionally, its microphone as AAC, into an MP4 or MKV file.
//
// The Recorder is shared by the engine, the session loop and the user
// interface. It holds at most one running Recording; `stop` moves it out at
// once and a finisher thread of its own waits for the file to be closed, so no
// caller ever waits on the muxer. A Recording takes nothing before its first
// key frame; one that never got one leaves no file behind. Positions come from
// the phone's clock and are bounded (media/capture/timing.hpp), so no time
// stamp can keep a caller inside the recorder's lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/mutex.hpp"
#include "link/messages.hpp"
#include "media/gst_ptr.hpp"
#include "storage/effects.hpp"

namespace quorvel::media {

class Recording {
public:
    // Takes over a built recording pipeline: its appsrc "src" carries the
    // encoded video, an appsrc "asrc", when there is one, S16LE mono 48 kHz PCM.
    static Result<Recording> open(GstPipelinePtr pipeline, std::filesystem::path path,
                                  const link::StreamFormat& format);

    // The session loop's video: nothing is taken before the first key frame,
    // which becomes time 0; later frames are placed by their phone time stamp.
    void push_video(bool key_frame, std::uint64_t timestamp_us, std::span<const std::uint8_t> access_unit);
    // The phone's microphone, placed by its phone time stamp; gaps become silence.
    void push_audio_chunk(std::uint64_t timestamp_us, std::span<const std::uint8_t> pcm);
    // One audio buffer at `pts_us`; `audio_pos_us` moves to its end.
    void push_audio(std::uint64_t pts_us, std::span<const std::uint8_t> pcm);
    // Silence from `audio_pos_us` up to `target_us`, at most max_time_jump_us of it.
    void fill_silence(std::uint64_t target_us);

    bool has_audio() const { return audio_src != nullptr; }

    // Phone time stamp of the first recorded key frame; unset until then.
    std::optional<std::uint64_t> video_base;
    std::filesystem::path path;
    // The stream format the recording was started with.
    link::StreamFormat format;
    std::chrono::steady_clock::time_point started_at;
    GstPipelinePtr pipeline;
    GstElementPtr video_src;
    GstElementPtr audio_src;  // null when the recording has no sound
    // Ends of the sound and of the picture written so far, in µs from video_base.
    std::uint64_t audio_pos_us = 0;
    std::uint64_t video_end_us = 0;

private:
    Recording() = default;
    // Whether a position lies too far past what is written; warns once per recording.
    bool refuse_jump(std::uint64_t position_us, std::string_view what);

    bool jump_warned_ = false;
};

// A finished recording file. `complete` is false when the pipeline failed or
// never confirmed the end of the stream: the file is kept but may not play.
struct SavedRecording {
    std::filesystem::path path;
    bool complete = true;
    bool operator==(const SavedRecording&) const = default;
};

// What a stopped recording hands to its finisher thread, which owns it.
struct FinisherJob {
    std::filesystem::path path;
    GstElementPtr video_src;
    GstPipelinePtr pipeline;
    GstElementPtr audio_src;
    bool started = false;  // the recording got its first key frame
    // The picture's turn and flip, written into an MP4 once it is closed.
    std::uint32_t rotation = 0;
    bool mirror = false;
};

// The finisher's body: ends both streams, waits (5 s at most per message) for
// the muxer to close the file and stops the pipeline; a complete MP4 then gets
// its orientation. Returns the file, or nothing when the recording never
// started, in which case the file is deleted.
std::optional<SavedRecording> finish_recording(FinisherJob job);

// The thread finishing one stopped recording.
class Finisher {
public:
    Finisher(std::thread thread, std::future<std::optional<SavedRecording>> result);
    Finisher(Finisher&&) = default;
    Finisher& operator=(Finisher&& other) noexcept;
    ~Finisher();  // waits for the thread when nobody joined it

    bool finished() const;
    // Waits for the thread; the saved file, or nothing when it was removed.
    std::optional<SavedRecording> join();

private:
    std::thread thread_;
    std::future<std::optional<SavedRecording>> result_;
};

enum class StopOutcome { Saved, Incomplete, NothingRecorded };

// The notice a stop with a reason leaves for the user.
std::string stop_notice(std::string_view reason, const std::filesystem::path& path, StopOutcome outcome);

// The textual recording pipeline. Nothing from outside goes into it: the file
// location is set on the element "file" after parsing. `aac_encoder` empty
// means no sound branch.
std::string recording_description(const link::StreamFormat& format, CaptureFormat capture_format,
                                  std::string_view aac_encoder);

// The first AAC encoder this system has, in order of preference; empty when none.
std::string find_aac_encoder();

struct RecordingStatus {
    std::filesystem::path path;
    std::chrono::steady_clock::time_point started_at;
};

class Recorder {
public:
    Recorder();
    // Stops a running recording and waits until every file is finished.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Builds and starts a recording of the current stream into `path`.
    Result<void> start(const std::filesystem::path& path, CaptureFormat capture_format,
                       const link::StreamFormat& format, bool audio_capable);
    // Stops the running recording, if any, and starts its finisher. A reason
    // ("the phone disconnected") leaves a notice once the file is finished.
    void stop(std::optional<std::string_view> reason);
    std::optional<RecordingStatus> status();
    std::optional<std::string> take_notice();
    // The finishers whose thread has ended; the others stay, in their order.
    std::vector<Finisher> take_finished();
    // Waits up to `limit` until every finisher has ended (the program's end
    // calls it after `stop`); true when they all did. Leaves them in place.
    bool wait_for_finishers(std::chrono::milliseconds limit);

    // The running recording. The session loop locks it for each push.
    Mutex<std::optional<Recording>> recording;

private:
    struct Notice {
        std::optional<std::string> text;
        std::uint64_t stop_number = 0;  // of the stop that wrote `text`
    };

    // Finishers of earlier stops may end later: only a newer stop's notice replaces an older one.
    std::shared_ptr<Mutex<Notice>> notice_;
    std::atomic<std::uint64_t> stops_with_reason_{0};
    Mutex<std::vector<Finisher>> finishers_;
};

}  // namespace quorvel::media
