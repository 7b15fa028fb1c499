/*
 * Drives recordings with hand-made frames and sound and checks what comes out. The first half
 * swaps the muxer for appsinks, so that the exact time, size and key-frame flag of what was pushed
 * can be compared; the second half records real files and has ffprobe and GStreamer read them
 * back. Tests of a whole recording share one order: fill the recorder's locked slot (by start or
 * by hand), push, stop, collect the finisher, then join it for the result. Stamps go in as
 * microseconds and come out as nanoseconds counted from the first key frame.
 */
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "encoded_stream.hpp"
#include "media/capture/recorder.hpp"
#include "storage/logging.hpp"
#include "temp_dir.hpp"

// POSIX leaves it to the program to declare this; run_program hands it to the child as its
// environment.
extern char** environ;

namespace quorvel::media {
namespace {

using namespace std::chrono_literals;

// One buffer as a sink saw it. The pts is in nanoseconds, a thousand times the microsecond offsets
// that the tests push, and delta is set for a frame that is not a key frame.
struct Pushed {
    GstClockTime pts;
    std::size_t size;
    bool delta;
    bool operator==(const Pushed&) const = default;
};

// GoogleTest prints through this operator when two lists differ, so a mismatch shows times and
// sizes instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Pushed& p) {
    return out << "{pts " << p.pts << ", " << p.size << " bytes" << (p.delta ? ", delta" : "") << "}";
}

// Everything that reached one appsink, in order.
class SinkLog {
public:
    // Starts logging the named appsink. The sink keeps a plain pointer to this log, so the log
    // must stay at its address for as long as the pipeline can deliver. The fixture owns the logs
    // for that reason: moving a Recording into a Recorder does not move them.
    void attach(GstElement* pipeline, const char* name) {
        GstElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline), name));
        ASSERT_TRUE(sink);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* appsink, gpointer self) {
            GstSamplePtr sample(gst_app_sink_pull_sample(appsink));
            GstBuffer* buffer = gst_sample_get_buffer(sample.get());
            auto* log = static_cast<SinkLog*>(self);
            // Samples arrive on a streaming thread while the test thread may be reading, so both
            // sides take the mutex.
            std::lock_guard lock(log->mutex_);
            log->pushed_.push_back(Pushed{GST_BUFFER_PTS(buffer), gst_buffer_get_size(buffer),
                                          GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)});
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
    }
    // Returns a copy made under the lock. The list is complete only after the streams have ended,
    // by drain or by joining the finisher.
    std::vector<Pushed> pushed() {
        std::lock_guard lock(mutex_);
        return pushed_;
    }

private:
    std::mutex mutex_;
    std::vector<Pushed> pushed_;
};

class RecordingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // A recording whose appsrcs lead into appsinks instead of a muxer.
    Recording make_recording(bool with_audio, bool playing = true) {
        // The appsinks have sync=false, so buffers pass at once instead of waiting for their time
        // on the clock; a stamp of 9 s costs no 9 s of test time.
        std::string description =
            "appsrc name=src format=time caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
            "appsink name=vout sync=false";
        if (with_audio)
            description += " appsrc name=asrc format=time caps=audio/x-raw,format=S16LE,rate=48000,channels=1,"
                           "layout=interleaved ! appsink name=aout sync=false";
        GError* error = nullptr;
        GstPipelinePtr pipeline(gst_parse_launch(description.c_str(), &error));
        EXPECT_EQ(error, nullptr);
        video_.attach(pipeline.get(), "vout");
        if (with_audio) audio_.attach(pipeline.get(), "aout");
        // Without this step the pipeline stays in the NULL state, where no data flows and no end
        // of stream is ever reported.
        if (playing) gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        return Recording::open(std::move(pipeline), dir_ / "test.mp4", format_).value();
    }

    // Ends both streams and waits until every pushed buffer reached its sink.
    static void drain(Recording& recording) {
        gst_app_src_end_of_stream(GST_APP_SRC(recording.video_src.get()));
        if (recording.audio_src) gst_app_src_end_of_stream(GST_APP_SRC(recording.audio_src.get()));
        // The end of a stream queues behind its buffers, and the pipeline reports EOS only after
        // all its sinks have had it, so the logs are complete by then. Errors are let through the
        // filter too, so that a broken pipeline fails the test at once instead of after 30 s.
        GstBusPtr bus(gst_element_get_bus(recording.pipeline.get()));
        GstMessagePtr message(gst_bus_timed_pop_filtered(bus.get(), 30 * GST_SECOND,
                                                         GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        ASSERT_TRUE(message);
        ASSERT_EQ(GST_MESSAGE_TYPE(message.get()), GST_MESSAGE_EOS);
    }

    testing::TempDir dir_;
    // 30 frames per second makes a frame 33'333 µs long, which the expected end times below build
    // on. The last two values are the rotation and the mirroring, as the orientation tests fill
    // them.
    link::StreamFormat format_{"h264", 1280, 720, 30, 0, false};
    SinkLog video_;
    SinkLog audio_;
    const std::vector<std::uint8_t> unit_ = std::vector<std::uint8_t>(100, 7);
    // 1920 bytes are 960 mono samples of 16 bits, 20 ms at 48 kHz. One second of sound is thus
    // 96'000 bytes, and one millisecond 96.
    const std::vector<std::uint8_t> chunk_ = std::vector<std::uint8_t>(1920, 1);
};

TEST_F(RecordingTest, VideoStartsAtItsFirstKeyFrameAndSoundFollowsIt) {
    Recording recording = make_recording(true);
    recording.push_video(false, 1'000, unit_);      // before any key frame: not recorded
    recording.push_video(true, 5'000'000, unit_);   // the base: time 0
    recording.push_video(false, 5'033'333, unit_);
    recording.push_video(false, 4'000'000, unit_);  // earlier than the base: time 0
    recording.push_video(false, 5'900'000, unit_);  // no sound yet: silence up to 300 ms behind it
    EXPECT_EQ(recording.video_base, 5'000'000u);
    // The end of the video counts the last frame's own length: 900'000 + 33'333.
    EXPECT_EQ(recording.video_end_us, 933'333u);
    // Silence trails the newest frame by 300 ms: 900'000 - 300'000. The frame at 33'333 was too
    // early to need any.
    EXPECT_EQ(recording.audio_pos_us, 600'000u);
    drain(recording);

    EXPECT_EQ(video_.pushed(), (std::vector<Pushed>{{0, 100, false},
                                                    {33'333'000, 100, true},
                                                    {0, 100, true},
                                                    {900'000'000, 100, true}}));
    // The 600 ms of silence arrive as one buffer: 600 * 96 = 57'600 bytes.
    EXPECT_EQ(audio_.pushed(), (std::vector<Pushed>{{0, 57'600, false}}));
}

// The end of the sound decides where a chunk goes. A small overlap is absorbed by moving the
// chunk, a larger one drops it, and a gap is filled with silence first. After the chunk moved onto
// 20 ms the sound ends at 40 ms, so the one stamped 34 ms is 6 ms early, and the one at 2'040 ms
// leaves exactly 2 s to fill.
TEST_F(RecordingTest, AudioChunksArePlacedAgainstTheEndOfTheSound) {
    constexpr std::uint64_t base = 1'000'000;
    Recording recording = make_recording(true);
    recording.push_audio_chunk(base, chunk_);               // before the first key frame: dropped
    recording.push_video(true, base, unit_);
    recording.push_audio_chunk(base - 1, chunk_);           // earlier than the base: dropped
    recording.push_audio_chunk(base, chunk_);               // at 0, sound ends at 20 ms
    recording.push_audio_chunk(base + 16'000, chunk_);      // 4 ms early: moved onto 20 ms
    recording.push_audio_chunk(base + 34'000, chunk_);      // 6 ms early: dropped
    recording.push_audio_chunk(base + 2'040'000, chunk_);   // 2 s after the end: two 1-s pieces first
    // The last chunk starts at 2'040'000 and lasts 20'000.
    EXPECT_EQ(recording.audio_pos_us, 2'060'000u);
    drain(recording);

    EXPECT_EQ(audio_.pushed(), (std::vector<Pushed>{{0, 1920, false},
                                                    {20'000'000, 1920, false},
                                                    {40'000'000, 96'000, false},
                                                    {1'040'000'000, 96'000, false},
                                                    {2'040'000'000, 1920, false}}));
}

// Refused stamps must leave the state of the recording untouched. The frame at 9 s moves the end
// of the video to 9'033'333, and the last frame lands exactly there although three huge stamps
// came in between. Those sit near the limits of 64 bits, where adding a length or converting to
// nanoseconds would wrap around.
TEST_F(RecordingTest, TimeStampJumpsAreRefusedAndFillsAreBounded) {
    constexpr std::uint64_t base = 1'000'000;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    auto logger = log_target("quorvel_receiver::capture");
    auto warnings = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    warnings->set_pattern("%v");
    // The extra sink is shared through the logger, so it is taken off again below, before the
    // fixture's own checks can end the test.
    logger->sinks().push_back(warnings);
    Recording recording = make_recording(true);
    recording.push_video(true, base, unit_);
    recording.push_video(false, base + 9'000'000, unit_);          // 9 s ahead: still taken
    recording.push_audio_chunk(base + 30'000'000, chunk_);         // 21 s past the end: dropped
    recording.push_video(false, base + (std::uint64_t{1} << 63), unit_);
    recording.push_video(false, max, unit_);
    recording.push_audio_chunk(max, chunk_);
    recording.push_video(false, base + 9'033'333, unit_);          // the stream goes on
    const std::uint64_t sound_end = recording.audio_pos_us;
    // The largest possible target shows that the bound holds within fill_silence itself, not just
    // in the pushes that lead to it.
    recording.fill_silence(max);                                   // at most 10 s in one fill
    EXPECT_EQ(recording.audio_pos_us, sound_end + 10'000'000);
    logger->sinks().pop_back();
    // One warning for the whole recording, naming the first refused jump.
    EXPECT_EQ(warnings->last_formatted(),
              std::vector<std::string>{"the phone's time stamps jumped 20966667 µs past the end of the recording " +
                                       (dir_ / "test.mp4").string() +
                                       "; dropping sound (and anything else more than 10 s ahead)\n"});
    drain(recording);

    EXPECT_EQ(video_.pushed(), (std::vector<Pushed>{{0, 100, false},
                                                    {9'000'000'000, 100, true},
                                                    {9'033'333'000, 100, true}}));
}

TEST_F(RecordingTest, WhatThePipelineRefusesIsWarnedAbout) {
    auto logger = log_target("quorvel_receiver::capture");
    auto warnings = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    warnings->set_pattern("%l %v");
    logger->sinks().push_back(warnings);
    Recording recording = make_recording(true);
    // Streams that have ended refuse whatever comes after.
    gst_app_src_end_of_stream(GST_APP_SRC(recording.video_src.get()));
    // Both appsrcs are closed before the first push, so each push gets its refusal from GStreamer
    // and not from the recording's own checks on time stamps.
    gst_app_src_end_of_stream(GST_APP_SRC(recording.audio_src.get()));
    // It has to be a key frame: it sets the base even though the pipeline refuses it. Without a
    // base the chunk after it would be dropped early and the second warning would not appear.
    recording.push_video(true, 1'000, unit_);
    recording.push_audio_chunk(1'000, chunk_);
    logger->sinks().pop_back();
    EXPECT_EQ(warnings->last_formatted(), (std::vector<std::string>{"warning recording pipeline refused a frame\n",
                                                                     "warning recording pipeline refused audio\n"}));
}

TEST_F(RecordingTest, StopPadsTheSoundUpToTheEndOfTheVideo) {
    Recorder recorder;
    {
        Recording recording = make_recording(true);
        // Stands in for pushed frames: a base and an end of 2.5 s are all that stop needs to work
        // out the padding.
        recording.video_base = 0;
        recording.video_end_us = 2'500'000;
        recorder.recording.lock()->emplace(std::move(recording));
    }
    recorder.stop(std::nullopt);
    EXPECT_FALSE(recorder.status());
    std::vector<Finisher> finished;
    // stop returns before the recording is finished, so the test polls until the finisher is
    // handed over. Each finisher is handed over once, hence the loop ends on the first list that
    // is not empty.
    while (finished.empty()) {
        finished = recorder.take_finished();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(finished.size(), 1u);
    // The appsinks write nothing to this path, so the result reflects that the pipeline reached
    // its end and not what is on disk.
    EXPECT_EQ(finished[0].join(), (SavedRecording{dir_ / "test.mp4", true}));
    // 2.5 s of silence in pieces of at most one second: 96'000, 96'000 and 48'000 bytes.
    EXPECT_EQ(audio_.pushed(), (std::vector<Pushed>{{0, 96'000, false},
                                                    {1'000'000'000, 96'000, false},
                                                    {2'000'000'000, 48'000, false}}));
    EXPECT_FALSE(recorder.take_notice());  // a stop without a reason leaves none
}

// How a stopped recording ends, and what the user is told about it.
struct FinishCase {
    const char* name;
    bool key_frame;     // the recording got its first key frame
    bool post_error;    // the pipeline fails while finishing
    bool playing;       // a pipeline that is not running never confirms the end
    bool file_kept;
    // What the joined finisher reports; nullopt when it returns no saved recording at all.
    std::optional<bool> complete;
    const char* notice;
};

class FinishTest : public RecordingTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(FinishTest, OutcomeAndNotice) {
    const FinishCase& c = GetParam();
    Recorder recorder;
    const auto path = dir_ / "test.mp4";
    // No muxer runs here, so this plays the part of its output file and shows whether finishing
    // keeps or deletes it.
    std::ofstream(path) << "partial";
    {
        Recording recording = make_recording(false, c.playing);
        if (c.key_frame) recording.push_video(true, 42, unit_);
        if (c.post_error) {
            GErrorPtr error(g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT, "disk full"));
            // The error is on the pipeline's bus before stop is called, so finishing meets it
            // ahead of the end of the stream.
            gst_element_post_message(recording.pipeline.get(),
                                     gst_message_new_error(GST_OBJECT(recording.video_src.get()), error.get(),
                                                           nullptr));
        }
        recorder.recording.lock()->emplace(std::move(recording));
    }
    recorder.stop("the phone disconnected");
    std::vector<Finisher> finished;
    while (finished.empty()) {
        finished = recorder.take_finished();
        std::this_thread::sleep_for(10ms);
    }
    const std::optional<SavedRecording> saved = finished[0].join();
    EXPECT_EQ(saved.has_value(), c.complete.has_value());
    // Presence was compared above; this guard keeps a mismatch there from dereferencing an empty
    // optional here.
    if (saved && c.complete) {
        EXPECT_EQ(saved->complete, *c.complete);
    }
    EXPECT_EQ(std::filesystem::exists(path), c.file_kept);
    // Taking the notice also clears it, so the user is told once; the second call has to come back
    // empty.
    EXPECT_EQ(recorder.take_notice(), std::optional<std::string>(c.notice));
    EXPECT_FALSE(recorder.take_notice());
}

// Without a key frame there is nothing to play, so the file is removed and the notice does not
// mention it. An error and a missing end of stream look the same to the user: the file stays but
// may be incomplete.
INSTANTIATE_TEST_SUITE_P(
    Recorder, FinishTest,
    ::testing::Values(
        FinishCase{"Saved", true, false, true, true, true,
                   "Recording stopped because the phone disconnected. Saved test.mp4."},
        FinishCase{"NoKeyFrame", false, false, true, false, std::nullopt,
                   "Recording stopped because the phone disconnected."},
        FinishCase{"PipelineError", true, true, true, true, false,
                   "Recording stopped because the phone disconnected. test.mp4 may be incomplete."},
        FinishCase{"NeverFinishes", true, false, false, true, false,
                   "Recording stopped because the phone disconnected. test.mp4 may be incomplete."}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProgramResult {
    // Stays -1 when the program could not be started or was ended by a signal.
    int exit_code = -1;
    std::string output;  // standard output and standard error
};

// Runs a program from PATH with an argument vector (no shell) and collects what it prints.
ProgramResult run_program(std::vector<std::string> args) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which is taken by value and must not change
    // until the spawn is done. The list ends with a null pointer, as exec requires.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams of the child go into the one pipe, in the order written. Callers that
    // parse the output must therefore silence the program's diagnostics, as the ffprobe calls do
    // with "-v error".
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ProgramResult result;
    char buffer[4096];
    // Reading ends when the last write end is closed, which is why the parent closed its own copy
    // first. The output is read before waiting for the child, since a child blocked on a full pipe
    // would never exit.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
    ::close(pipe_fds[0]);
    // After a failed spawn there is no child to wait for.
    if (spawned != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// 20 ms of a 440 Hz tone, as the phone sends its microphone.
std::vector<std::uint8_t> tone_chunk(std::uint64_t first_sample) {
    std::vector<std::uint8_t> bytes;
    // Samples are counted from the start of the tone and not of the chunk, so the wave runs on
    // smoothly from one chunk to the next.
    for (std::uint64_t i = first_sample; i < first_sample + 960; ++i) {
        const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
        // Low byte first, as S16LE asks: -2 is 0xfffe and becomes fe, ff.
        bytes.push_back(static_cast<std::uint8_t>(sample & 0xff));
        bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
    }
    return bytes;
}

struct FileCase {
    const char* name;
    CaptureFormat capture_format;
    const char* file_name;
};

class RecordedFileTest : public RecordingTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(RecordedFileTest, ThreeSecondsOfVideoAndSoundPlayToTheEnd) {
    const FileCase& c = GetParam();
    const auto units = testing::encode_stream({.width = 1280, .height = 720, .fps = 30, .frames = 90});
    ASSERT_EQ(units.size(), 90u);
    const auto path = dir_ / "captures" / c.file_name;

    Recorder recorder;
    EXPECT_FALSE(recorder.status());
    ASSERT_TRUE(recorder.start(path, c.capture_format, format_, true));
    const auto status = recorder.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->path, path);
    // Asking again must give the same start time, so it is fixed at the start and not taken at
    // each call.
    EXPECT_EQ(recorder.status()->started_at, status->started_at);
    const auto again = recorder.start(dir_ / "other.mp4", c.capture_format, format_, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "already recording");

    // The phone's clock is far from zero; the recording counts from its first key frame.
    constexpr std::uint64_t phone_clock = 123'000'000;
    std::uint64_t next_chunk = 0;
    for (const auto& unit : units) {
        // The lock is held for one round of the loop only, so it is free again when stop is
        // called.
        auto recording = recorder.recording.lock();
        ASSERT_TRUE(recording->has_value());
        (*recording)->push_video(unit.key_frame, phone_clock + unit.timestamp_us, unit.bytes);
        // Sends the chunks that start no later than one frame after this unit, so sound keeps pace
        // with the video: a unit stamped 0 brings chunks 0 and 1, while the one at 40'000 waits.
        // The video goes first because sound ahead of the first key frame is dropped. 150 chunks
        // of 20 ms make the same 3 s as 90 frames.
        for (; next_chunk * 20'000 <= unit.timestamp_us + 33'333 && next_chunk < 150; ++next_chunk)
            (*recording)->push_audio_chunk(phone_clock + units[0].timestamp_us + next_chunk * 20'000,
                                           tone_chunk(next_chunk * 960));
    }
    recorder.stop(std::nullopt);
    std::vector<Finisher> finished;
    while (finished.empty()) {
        finished = recorder.take_finished();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(finished[0].join(), (SavedRecording{path, true}));

    const ProgramResult probe = run_program({"ffprobe", "-v", "error", "-show_entries",
                                             "stream=codec_name:format=duration", "-of", "json", path.string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.output;
    const auto facts = nlohmann::json::parse(probe.output);
    std::set<std::string> codecs;
    for (const auto& stream : facts.at("streams")) codecs.insert(stream.at("codec_name").get<std::string>());
    EXPECT_EQ(codecs, (std::set<std::string>{"h264", "aac"}));
    // The margin leaves room for audio frames that do not divide 3 s evenly.
    EXPECT_NEAR(std::stod(facts.at("format").at("duration").get<std::string>()), 3.0, 0.2);

    // Decodes the whole file; gst-launch exits with an error code if any part fails. Each branch
    // has its own queue, so that one waiting sink cannot hold up the other stream.
    const ProgramResult played = run_program({"gst-launch-1.0", "-q", "filesrc", "location=" + path.string(), "!",
                                              "decodebin", "name=d", "d.", "!", "queue", "!", "fakesink", "d.", "!",
                                              "queue", "!", "fakesink"});
    EXPECT_EQ(played.exit_code, 0) << played.output;
}

INSTANTIATE_TEST_SUITE_P(Recorder, RecordedFileTest,
                         ::testing::Values(FileCase{"Mp4", CaptureFormat::Mp4, "out.mp4"},
                                           FileCase{"Mkv", CaptureFormat::Mkv, "out.mkv"}),
                         [](const auto& info) { return std::string(info.param.name); });


// The display matrix ffprobe reads from a file's video stream, by rows; empty when it has none.
std::vector<std::int64_t> probed_display_matrix(const std::filesystem::path& path) {
    const ProgramResult probe = run_program({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                             "stream_side_data", "-of", "json", path.string()});
    EXPECT_EQ(probe.exit_code, 0) << probe.output;
    // Exceptions are turned off, so unreadable output gives a discarded value and an empty matrix
    // instead of ending the test.
    const auto facts = nlohmann::json::parse(probe.output, nullptr, false);
    std::vector<std::int64_t> matrix;
    if (facts.is_discarded() || facts["streams"].empty()) return matrix;
    for (const auto& side : facts["streams"][0].value("side_data_list", nlohmann::json::array())) {
        if (side.value("side_data_type", "") != "Display Matrix") continue;
        // Rows such as "00000001:       -65536           0           0".
        std::istringstream rows(side.value("displaymatrix", ""));
        // Words ending in a colon are the row labels; the others are the nine numbers, in reading
        // order.
        for (std::string word; rows >> word;)
            if (word.back() != ':') matrix.push_back(std::stoll(word));
    }
    return matrix;
}

// The image-orientation tag GStreamer's own demuxer reports for a file; empty when none.
std::string demuxed_orientation(const std::filesystem::path& path) {
    GError* raw_error = nullptr;
    GstPipelinePtr pipeline(gst_parse_launch("filesrc name=file ! qtdemux ! fakesink", &raw_error));
    GErrorPtr error(raw_error);
    // The message is only evaluated when the check fails, so a null error is not dereferenced.
    EXPECT_FALSE(error) << error->message;
    if (!pipeline) return {};
    GstElementPtr file(gst_bin_get_by_name(GST_BIN(pipeline.get()), "file"));
    g_object_set(file.get(), "location", path.c_str(), nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    GstBusPtr bus(gst_element_get_bus(pipeline.get()));
    std::string orientation;
    for (;;) {
        GstMessagePtr message(gst_bus_timed_pop_filtered(
            bus.get(), 30 * GST_SECOND, GstMessageType(GST_MESSAGE_TAG | GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        // Tags may come in several messages, so the loop reads on and keeps the last orientation
        // seen. Anything else ends it: EOS is the good case, while an error or 30 s of quiet (a
        // null message) fails the check.
        if (!message || GST_MESSAGE_TYPE(message.get()) != GST_MESSAGE_TAG) {
            EXPECT_TRUE(message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) << path;
            break;
        }
        GstTagList* tags = nullptr;
        gst_message_parse_tag(message.get(), &tags);
        gchar* value = nullptr;
        // The tag list hands out a copy that must be freed. The pointer stays null when the tag is
        // absent, which g_free accepts.
        if (gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &value)) orientation = value;
        g_free(value);
        gst_tag_list_unref(tags);
    }
    return orientation;
}

struct OrientationCase {
    const char* name;
    // In degrees, and not limited to one turn: 450 is a valid input.
    std::uint32_t rotation;
    bool mirror;
    // ffprobe's rows of the video track's matrix for a 320x240 picture: a, b, u / c, d, v / x, y, w,
    // 16.16 fixed point except u, v, w (2.30). Empty: no matrix, the picture is shown as coded.
    std::vector<std::int64_t> matrix;
    // What GStreamer's demuxer makes of it; empty for none (it names no flip-rotate-90 matrix).
    const char* demuxed;
};

// Makes GoogleTest show the case by name instead of dumping its bytes.
void PrintTo(const OrientationCase& c, std::ostream* out) { *out << c.name; }

class RecordedOrientationTest : public RecordingTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(RecordedOrientationTest, Mp4PlaysUpright) {
    const OrientationCase& c = GetParam();
    const auto units = testing::encode_stream({.width = 320, .height = 240, .fps = 30, .frames = 10});
    ASSERT_EQ(units.size(), 10u);
    const auto path = dir_ / "turned.mp4";
    Recorder recorder;
    ASSERT_TRUE(recorder.start(path, CaptureFormat::Mp4, {"h264", 320, 240, 30, c.rotation, c.mirror}, false));
    // The temporary lock lasts for this one statement, so each unit is pushed under its own lock.
    for (const auto& unit : units)
        (*recorder.recording.lock())->push_video(unit.key_frame, unit.timestamp_us, unit.bytes);
    recorder.stop(std::nullopt);
    // Once this returns true the finisher is ready, so a single take_finished is enough and no
    // polling is needed.
    ASSERT_TRUE(recorder.wait_for_finishers(30s));
    std::vector<Finisher> finished = recorder.take_finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].join(), (SavedRecording{path, true}));

    EXPECT_EQ(probed_display_matrix(path), c.matrix);
    EXPECT_EQ(demuxed_orientation(path), c.demuxed);
    const ProgramResult played = run_program({"gst-launch-1.0", "-q", "filesrc", "location=" + path.string(), "!",
                                              "decodebin", "!", "fakesink"});
    EXPECT_EQ(played.exit_code, 0) << played.output;
}

// One and the picture's sides in 16.16 fixed point, and one in 2.30 for the last entry.
constexpr std::int64_t one = 65536, w = 320 * one, h = 240 * one, unit = std::int64_t{1} << 30;

// A point maps to (a*x + c*y + x0, b*x + d*y + y0), where the last row moves the turned picture
// back to coordinates from zero up. For the quarter turn that is (240 - y, x): the lower left
// corner (0, 240) goes to (0, 0) and the upper right (320, 0) to (240, 320). Mirroring comes
// before the turn: x first becomes 320 - x, which gives (240 - y, 320 - x) for the mirrored
// quarter turn.
INSTANTIATE_TEST_SUITE_P(
    Recorder, RecordedOrientationTest,
    ::testing::Values(
        OrientationCase{"Upright", 0, false, {}, ""},
        OrientationCase{"QuarterTurn", 90, false, {0, one, 0, -one, 0, 0, h, 0, unit}, "rotate-90"},
        OrientationCase{"HalfTurn", 180, false, {-one, 0, 0, 0, -one, 0, w, h, unit}, "rotate-180"},
        OrientationCase{"ThreeQuarterTurn", 270, false, {0, -one, 0, one, 0, 0, 0, w, unit}, "rotate-270"},
        OrientationCase{"Mirrored", 0, true, {-one, 0, 0, 0, one, 0, w, 0, unit}, "flip-rotate-0"},
        // 450 is a quarter turn once reduced.
        OrientationCase{"MirroredQuarterTurn", 450, true, {0, -one, 0, -one, 0, 0, h, w, unit}, ""},
        OrientationCase{"MirroredThreeQuarterTurn", 270, true, {0, one, 0, one, 0, 0, 0, 0, unit},
                        "flip-rotate-270"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::media
