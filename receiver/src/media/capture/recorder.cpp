/*
 * Records encoded video and optional PCM sound through a GStreamer pipeline, on one timeline that
 * starts at the first key frame. Recorder::start builds the pipeline and puts a Recording into a
 * locked slot; its push methods stamp the data and fill gaps in the sound with silence.
 * Recorder::stop empties the slot and gives the pipeline to a thread of its own, where
 * finish_recording ends the streams, waits for the muxer, closes the file and only then adds the
 * orientation. The outcome returns through a Finisher's future, and a text for the user through a
 * notice shared with that thread.
 */
#include "media/capture/recorder.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>

#include "core/files.hpp"
#include "core/thread.hpp"
#include "media/capture/mp4_orientation.hpp"
#include "media/capture/timing.hpp"
#include "storage/logging.hpp"

namespace quorvel::media {
namespace {

constexpr GstClockTime finish_wait = 5 * GST_SECOND;
constexpr std::string_view audio_caps = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";

// Looked up at each use: the lines are rare, and the logger of the target may
// be replaced after the first one (a log capture).
std::shared_ptr<spdlog::logger> log() { return log_target("quorvel_receiver::capture"); }

GstAppSrc* app_src(const GstElementPtr& element) { return GST_APP_SRC(element.get()); }

// An element of the right name but the wrong type is treated like a missing one. The lookup
// returns a new reference, which the smart pointer takes over.
GstElementPtr find_app_src(GstElement* pipeline, const char* name) {
    GstElementPtr element(gst_bin_get_by_name(GST_BIN(pipeline), name));
    if (element && !GST_IS_APP_SRC(element.get())) element.reset();
    return element;
}

// The bytes are copied, so the caller may reuse its memory at once. The caller owns the returned
// buffer until a push hands it to the appsrc.
GstBuffer* buffer_with_copy(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return gst_buffer_new();
    return gst_buffer_new_memdup(bytes.data(), bytes.size());
}

// The last component of `path` as valid UTF-8, for texts shown to the user.
std::string display_file_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    GCharPtr valid(g_utf8_make_valid(name.data(), static_cast<gssize>(name.size())));
    return valid ? std::string(valid.get()) : std::string();
}

// Waits for the muxer's end of stream; the reason the file may be incomplete otherwise.
std::optional<std::string> wait_for_end_of_stream(GstElement* pipeline) {
    GstBusPtr bus(gst_element_get_bus(pipeline));
    if (!bus) return "the recording pipeline has no bus";
    // The wait starts anew with each message, so finish_wait limits the silence on the bus, not
    // the total time.
    for (;;) {
        GstMessagePtr message(gst_bus_timed_pop(bus.get(), finish_wait));
        if (!message) return "the recording pipeline did not finish in time";
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_EOS:
            return std::nullopt;
        case GST_MESSAGE_ERROR: {
            GError* raw_error = nullptr;
            gst_message_parse_error(message.get(), &raw_error, nullptr);
            GErrorPtr error(raw_error);
            return fmt::format("the recording pipeline failed: {}", error ? error->message : "unknown error");
        }
        default:
            break;
        }
    }
}

// Whether the pipeline's muxer writes MP4, whose display matrix is ours to fill.
bool muxes_mp4(GstElement* pipeline) {
    // The name comes from recording_description. The factory belongs to the element and is not
    // released here.
    GstElementPtr mux(gst_bin_get_by_name(GST_BIN(pipeline), "mux"));
    GstElementFactory* factory = mux ? gst_element_get_factory(mux.get()) : nullptr;
    return factory != nullptr && std::string_view(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "mp4mux";
}

}  // namespace

Result<Recording> Recording::open(GstPipelinePtr pipeline, std::filesystem::path path,
                                  const link::StreamFormat& format) {
    Recording recording;
    recording.video_src = find_app_src(pipeline.get(), "src");
    if (!recording.video_src) return fail("recording pipeline has no appsrc");
    // A missing `asrc` is no error: the description has none when there is no encoder, and
    // audio_src stays empty.
    recording.audio_src = find_app_src(pipeline.get(), "asrc");
    recording.pipeline = std::move(pipeline);
    recording.path = std::move(path);
    recording.format = format;
    recording.started_at = std::chrono::steady_clock::now();
    return recording;
}

bool Recording::refuse_jump(std::uint64_t position_us, std::string_view what) {
    // Measured from whichever track reaches further, so a track that lags behind does not make
    // normal data look like a jump. Only the first refusal is logged; later ones are dropped
    // quietly.
    const std::uint64_t end_us = std::max(video_end_us, audio_pos_us);
    if (!beyond_jump_limit(position_us, end_us)) return false;
    if (!jump_warned_) {
        jump_warned_ = true;
        log()->warn("the phone's time stamps jumped {} µs past the end of the recording {}; dropping {} (and "
                   "anything else more than {} s ahead)",
                   position_us - end_us, path.string(), what, max_time_jump_us / 1'000'000);
    }
    return true;
}

void Recording::push_video(bool key_frame, std::uint64_t timestamp_us, std::span<const std::uint8_t> access_unit) {
    std::uint64_t pts_us = 0;
    // The first key frame sets time zero, as a decoder cannot start on anything else. With a base
    // of 1,000,000 µs a frame stamped 1,033,000 lands at 33,000; one stamped before the base lands
    // at 0.
    if (!video_base) {
        if (!key_frame) return;
        video_base = timestamp_us;
    } else if (timestamp_us > *video_base) {
        pts_us = timestamp_us - *video_base;
    }
    if (refuse_jump(pts_us, "a video frame")) return;
    const std::uint64_t duration_us = frame_duration_us(format.fps);
    // Both ends must convert to a clock time. Checking before the buffer exists leaves nothing to
    // release on the early return.
    const auto pts_ns = clock_time_of_us(pts_us);
    const auto end_ns = clock_time_of_us(pts_us + duration_us);
    if (!pts_ns || !end_ns) return;

    GstBuffer* buffer = buffer_with_copy(access_unit);
    GST_BUFFER_PTS(buffer) = *pts_ns;
    // The stream is taken to have no reordered frames, so decoding time equals presentation time.
    GST_BUFFER_DTS(buffer) = *pts_ns;
    GST_BUFFER_DURATION(buffer) = duration_us * 1000;
    if (!key_frame) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // The push takes ownership of the buffer even when it is refused, so it must not be touched or
    // released afterwards.
    if (gst_app_src_push_buffer(app_src(video_src), buffer) < GST_FLOW_OK)
        log()->warn("recording pipeline refused a frame");

    // The end never moves back, even if a frame's time stamp does.
    video_end_us = std::max(video_end_us, pts_us + duration_us);
    // Keeps the sound from falling too far behind the picture when none arrives, while the allowed
    // lag leaves room for real sound that comes late. The comparison keeps the unsigned
    // subtraction from wrapping.
    if (has_audio()) fill_silence(pts_us > audio_lag_limit_us ? pts_us - audio_lag_limit_us : 0);
}

void Recording::push_audio_chunk(std::uint64_t timestamp_us, std::span<const std::uint8_t> pcm) {
    // Sound from before the first key frame has no place on the timeline and is dropped.
    if (!has_audio() || !video_base || timestamp_us < *video_base) return;
    const std::uint64_t pos_us = timestamp_us - *video_base;
    if (refuse_jump(pos_us, "sound")) return;
    if (pos_us + audio_early_tolerance_us < audio_pos_us) return;  // more than 5 ms late
    // A gap is filled first, then the chunk is placed no earlier than the end of the sound so far.
    // With that end at 20,000 µs, a chunk at 17,000 is within the tolerance and is stamped 20,000,
    // while one at 14,000 has already been dropped above.
    fill_silence(pos_us);
    push_audio(std::max(pos_us, audio_pos_us), pcm);
}

// Moves audio_pos_us to the end of the chunk even if the appsrc refuses it, but leaves it alone
// when the time cannot be stamped. fill_silence relies on that to end its loop.
void Recording::push_audio(std::uint64_t pts_us, std::span<const std::uint8_t> pcm) {
    const std::uint64_t duration_us = pcm_duration_us(pcm.size());
    const auto pts_ns = clock_time_of_us(pts_us);
    if (!pts_ns || !clock_time_of_us(pts_us + duration_us)) return;
    GstBuffer* buffer = buffer_with_copy(pcm);
    GST_BUFFER_PTS(buffer) = *pts_ns;
    GST_BUFFER_DURATION(buffer) = duration_us * 1000;
    if (gst_app_src_push_buffer(app_src(audio_src), buffer) < GST_FLOW_OK)
        log()->warn("recording pipeline refused audio");
    audio_pos_us = pts_us + duration_us;
}

void Recording::fill_silence(std::uint64_t target_us) {
    if (!has_audio() || target_us <= audio_pos_us) return;
    // One call adds at most max_time_jump_us of silence, however far away the target is; a later
    // call goes on from there.
    target_us = std::min(target_us, audio_pos_us + max_time_jump_us);
    std::vector<std::uint8_t> zeros;
    while (const std::uint64_t samples = next_silence_samples(audio_pos_us, target_us)) {
        // Two bytes per sample: the caps are 16-bit mono.
        zeros.assign(samples * 2, 0);
        const std::uint64_t before = audio_pos_us;
        push_audio(audio_pos_us, zeros);
        if (audio_pos_us == before) return;  // the position could not be stamped
    }
}

std::optional<SavedRecording> finish_recording(FinisherJob job) {
    // Both sources must be ended, since the muxer finishes the file only once each of its inputs
    // has.
    gst_app_src_end_of_stream(app_src(job.video_src));
    if (job.audio_src) {
        gst_app_src_end_of_stream(app_src(job.audio_src));
        job.audio_src.reset();
    }
    const std::optional<std::string> failure = wait_for_end_of_stream(job.pipeline.get());
    // Asked now because the pipeline is released below.
    const bool mp4 = muxes_mp4(job.pipeline.get());
    // Stopping the pipeline closes the file, which has to happen before it is deleted or patched.
    gst_element_set_state(job.pipeline.get(), GST_STATE_NULL);
    job.video_src.reset();
    job.pipeline.reset();

    // Without a key frame nothing was recorded, so the file is deleted whatever the bus reported.
    // An error while deleting is ignored.
    if (!job.started) {
        std::error_code ignored;
        std::filesystem::remove(job.path, ignored);
        return std::nullopt;
    }
    // A file that may be incomplete is kept but gets no matrix, as its boxes may be unfinished.
    if (failure) {
        log()->warn("recording may be incomplete: {}: {}", job.path.string(), *failure);
        return SavedRecording{std::move(job.path), false};
    }
    // The muxer has closed the file; the stream's orientation tag left no matrix in it.
    if (mp4) {
        // A missing orientation does not spoil the recording: it is logged and the file still
        // counts as complete.
        if (auto oriented = write_mp4_orientation(job.path, job.rotation, job.mirror); !oriented)
            log()->warn("recording {} was saved without its orientation: {}", job.path.string(), oriented.error());
    }
    log()->info("recording saved: {}", job.path.string());
    return SavedRecording{std::move(job.path), true};
}

Finisher::Finisher(std::thread thread, std::future<std::optional<SavedRecording>> result)
    : thread_(std::move(thread)), result_(std::move(result)) {}

Finisher& Finisher::operator=(Finisher&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread would terminate the program, so the old thread is
        // waited for first. The assignment can therefore block.
        if (thread_.joinable()) thread_.join();
        thread_ = std::move(other.thread_);
        result_ = std::move(other.result_);
    }
    return *this;
}

Finisher::~Finisher() {
    if (thread_.joinable()) thread_.join();
}

// Also false once join has taken the result, because get leaves the future without a state.
bool Finisher::finished() const {
    return result_.valid() && result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::optional<SavedRecording> Finisher::join() {
    if (thread_.joinable()) thread_.join();
    // A second join, or one on a Finisher that was moved from, ends here.
    if (!result_.valid()) return std::nullopt;
    try {
        return result_.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // the thread ended on a broken rule before it had a result
    }
}

std::string stop_notice(std::string_view reason, const std::filesystem::path& path, StopOutcome outcome) {
    switch (outcome) {
    case StopOutcome::Saved:
        return fmt::format("Recording stopped because {}. Saved {}.", reason, display_file_name(path));
    case StopOutcome::Incomplete:
        return fmt::format("Recording stopped because {}. {} may be incomplete.", reason, display_file_name(path));
    case StopOutcome::NothingRecorded:
        break;
    }
    // No file is named, because finish_recording has deleted it.
    return fmt::format("Recording stopped because {}.", reason);
}

// The element names are a contract: Recording::open looks up `src` and `asrc`, muxes_mp4 `mux`,
// and Recorder::start `file`. A codec other than "hevc" is treated as H.264. A mirrored 450 degree
// rotation gives the tag "flip-rotate-90".
std::string recording_description(const link::StreamFormat& format, CaptureFormat capture_format,
                                  std::string_view aac_encoder) {
    const bool hevc = format.codec == "hevc";
    const std::string orientation = fmt::format("{}rotate-{}", format.mirror ? "flip-" : "", format.rotation % 360);
    std::string audio_branch;
    // The leading space separates this branch from `name=file`, to which it is appended. The
    // closing `mux.` links it to the muxer named earlier.
    if (!aac_encoder.empty())
        audio_branch = fmt::format(" appsrc name=asrc is-live=true format=time caps={} ! audioconvert ! {} ! aacparse ! mux.",
                                   audio_caps, aac_encoder);
    return fmt::format(
        "appsrc name=src is-live=true format=time caps={},stream-format=byte-stream,alignment=au ! {} ! "
        "taginject tags=\"image-orientation={}\" ! {} name=mux ! filesink name=file{}",
        hevc ? "video/x-h265" : "video/x-h264", hevc ? "h265parse" : "h264parse", orientation,
        capture_format == CaptureFormat::Mkv ? "matroskamux" : "mp4mux", audio_branch);
}

std::string find_aac_encoder() {
    // In order of preference: the first one installed wins. The lookup returns a reference,
    // released at once because only the name is needed.
    for (const char* name : {"fdkaacenc", "avenc_aac", "faac"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (factory != nullptr) {
            gst_object_unref(factory);
            return name;
        }
    }
    return {};
}

Recorder::Recorder() : notice_(std::make_shared<Mutex<Notice>>()) {}

Recorder::~Recorder() {
    stop(std::nullopt);
    // Each Finisher waits for its thread as the list goes.
}

Result<void> Recorder::start(const std::filesystem::path& path, CaptureFormat capture_format,
                             const link::StreamFormat& format, bool audio_capable) {
    // An early refusal only: the lock is gone after this line, so the slot is checked again before
    // it is filled.
    if (recording.lock()->has_value()) return fail("already recording");

    // Folders, parsing and opening the file happen outside the lock: the
    // session takes it for every frame and must not wait on the disk.
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        if (auto created = create_dirs(folder).context("creating {}", folder.string()); !created)
            return fail(created.error());
    }

    std::string encoder;
    if (audio_capable) {
        encoder = find_aac_encoder();
        if (encoder.empty()) log()->warn("no AAC encoder found (install gst-libav); recording without sound");
    }
    const std::string description = recording_description(format, capture_format, encoder);
    GError* raw_error = nullptr;
    GstElement* parsed = gst_parse_launch(description.c_str(), &raw_error);
    // gst_parse_launch returns a floating reference; sinking it makes the smart pointer below a
    // real owner.
    if (parsed != nullptr) gst_object_ref_sink(parsed);
    GErrorPtr error(raw_error);
    GstPipelinePtr pipeline(parsed);
    // The parser can return an element and an error together. Both are already owned here, so
    // returning releases them.
    if (error) return fail("{}", error->message);
    if (!pipeline) return fail("recording pipeline is not a pipeline");
    if (!GST_IS_PIPELINE(pipeline.get())) return fail("recording pipeline is not a pipeline");

    GstElementPtr file(gst_bin_get_by_name(GST_BIN(pipeline.get()), "file"));
    if (!file) return fail("recording pipeline has no file sink");
    // On this system a file name is bytes: the sink gets exactly the path that is later kept or deleted.
    g_object_set(file.get(), "location", path.c_str(), nullptr);

    auto opened = Recording::open(std::move(pipeline), path, format);
    if (!opened) return fail(opened.error());
    if (gst_element_set_state(opened->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail("starting the recording");

    auto slot = recording.lock();
    // Another start may have filled the slot during the unlocked work above. The file of the
    // losing pipeline is deleted unless both use the same path, since it is then the winner's
    // recording.
    if (slot->has_value()) {
        // Another start won the race; this pipeline goes away with `opened`.
        if (slot->value().path != path) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        return fail("already recording");
    }
    log()->info("recording to {}", path.string());
    *slot = std::move(*opened);
    return {};
}

void Recorder::stop(std::optional<std::string_view> reason) {
    std::optional<Recording> taken;
    {
        auto slot = recording.lock();
        // Moving out of an optional leaves it holding a moved-from value, so the slot must be
        // reset too or it would still look busy.
        taken = std::move(*slot);
        slot->reset();
    }
    if (!taken) return;

    Recording& stopped = *taken;
    // Brings the sound up to the end of the picture. This must come before the sources are moved
    // into the job.
    if (stopped.has_audio()) stopped.fill_silence(stopped.video_end_us);

    // Holds all that the thread uses, so the thread needs no pointer to the Recorder. Sharing it
    // lets the lambda be copied although a promise cannot be.
    struct Work {
        FinisherJob job;
        std::optional<std::string> reason;
        std::uint64_t stop_number = 0;
        std::shared_ptr<Mutex<Notice>> notice;
        std::promise<std::optional<SavedRecording>> result;
    };
    auto work = std::make_shared<Work>();
    work->job = FinisherJob{stopped.path, std::move(stopped.video_src), std::move(stopped.pipeline),
                            std::move(stopped.audio_src), stopped.video_base.has_value(),
                            stopped.format.rotation, stopped.format.mirror};
    if (reason) {
        work->reason = std::string(*reason);
        // Numbers rise in the order of the stops, which need not be the order in which the files
        // are finished.
        work->stop_number = ++stops_with_reason_;
        work->notice = notice_;
    }
    auto result = work->result.get_future();

    std::thread thread = spawn_named("finish-recording", [work] {
        // Copied first, because the job and its path are moved away on the next line.
        const std::filesystem::path path = work->job.path;
        std::optional<SavedRecording> saved = finish_recording(std::move(work->job));
        if (work->reason) {
            const StopOutcome outcome = !saved ? StopOutcome::NothingRecorded
                                        : saved->complete ? StopOutcome::Saved
                                                          : StopOutcome::Incomplete;
            auto notice = work->notice->lock();
            // A slow earlier stop must not replace the text of a later one: if stop 2 finishes
            // first, stop 1 finds 2 stored and writes nothing.
            if (work->stop_number > notice->stop_number) {
                notice->text = stop_notice(*work->reason, path, outcome);
                notice->stop_number = work->stop_number;
            }
        }
        // Set last, so that the notice is already in place when the Finisher reports that it is
        // finished.
        work->result.set_value(std::move(saved));
    });
    finishers_.lock()->emplace_back(std::move(thread), std::move(result));
}

std::optional<RecordingStatus> Recorder::status() {
    auto slot = recording.lock();
    if (!slot->has_value()) return std::nullopt;
    return RecordingStatus{(*slot)->path, (*slot)->started_at};
}

std::optional<std::string> Recorder::take_notice() {
    auto notice = notice_->lock();
    // Only the text is cleared. The stop number stays, so an older stop that finishes later still
    // cannot bring up its notice.
    return std::exchange(notice->text, std::nullopt);
}

// Finishers still running stay in the list. Those returned have their result ready, so joining
// them takes only as long as the thread needs to exit.
std::vector<Finisher> Recorder::take_finished() {
    auto finishers = finishers_.lock();
    std::vector<Finisher> done;
    std::vector<Finisher> running;
    for (Finisher& finisher : *finishers) {
        if (finisher.finished())
            done.push_back(std::move(finisher));
        else
            running.push_back(std::move(finisher));
    }
    *finishers = std::move(running);
    return done;
}

bool Recorder::wait_for_finishers(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls, giving up the lock during each sleep so that other calls can reach the list. An empty
    // list is true at once, and a limit of zero still checks once. The Finishers stay in the list.
    for (;;) {
        {
            auto finishers = finishers_.lock();
            if (std::ranges::all_of(*finishers, [](const Finisher& f) { return f.finished(); })) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace quorvel::media
