// The thumbnail loader against real files: photos through the picture
// decoder, recordings through a real GStreamer preroll, and files that must
// give no picture (and never block).

#include <gtest/gtest.h>

#include <gst/gst.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "captures/snapshot_writer.hpp"
#include "captures/thumbnail_loader.hpp"
#include "media/gst_ptr.hpp"
#include "temp_dir.hpp"

// Checks the thumbnail code from its size arithmetic up to its threaded loader. Photos come from
// write_png and save_snapshot and go through photo_thumbnail; recordings are made by real
// GStreamer pipelines, one is turned by an ffmpeg child process, and they go through
// video_thumbnail. The last test runs load_thumbnail on several threads that share one
// ThumbnailInbox and reads it after joining them. GStreamer must be initialised before a pipeline
// is built, which the VideoThumbnails fixture does for its tests.
extern char** environ;

namespace quorvel::app {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

TEST(ThumbnailLoader, FitsInto320Square) {
    struct Case {
        int w, h;
        PictureSize fit;
    };
    // The longer side becomes 320 whether that shrinks or enlarges: 4000 x 3000 gives 3000 * 320 /
    // 4000 = 240, and 100 x 50 grows to 320 x 160. For 1 x 1000 the width would be 0.32, so it is
    // held at 1 pixel.
    for (const auto& c : {Case{4000, 3000, {320, 240}}, Case{3000, 4000, {240, 320}}, Case{100, 50, {320, 160}},
                          Case{1, 1000, {1, 320}}, Case{1920, 1080, {320, 180}}, Case{320, 320, {320, 320}}}) {
        EXPECT_EQ(fit_thumbnail(c.w, c.h), c.fit) << c.w << "x" << c.h;
    }
}

// Takes one value per pixel in row order and makes it opaque, so values must hold w * h entries.
RgbaImage grey_image(int w, int h, std::vector<std::uint8_t> values) {
    RgbaImage image{w, h, {}};
    for (auto v : values) image.pixels.insert(image.pixels.end(), {v, v, v, 255});
    return image;
}

TEST(ThumbnailLoader, BoxAveragesWhenShrinkingAndMixesWhenEnlarging) {
    const auto source = grey_image(4, 4, {0, 40, 100, 100,  //
                                          80, 120, 100, 100,  //
                                          10, 10, 200, 0,     //
                                          10, 10, 0, 200});
    // Each output pixel is the mean of a 2 x 2 block: the top left one is (0 + 40 + 80 + 120) / 4
    // = 60 and the bottom right one (200 + 0 + 0 + 200) / 4 = 100.
    const auto half = box_resample(source, 2, 2);
    EXPECT_EQ(half, grey_image(2, 2, {60, 100, 10, 100}));

    const auto row = grey_image(2, 1, {0, 100});
    // The span from 0.5 covers half of each source pixel, giving 50. The one from 1.5 runs past
    // the edge, where only the last pixel counts, giving 100.
    const auto wide = box_resample(row, 4, 1);  // spans start at 0, 0.5, 1, 1.5
    EXPECT_EQ(wide, grey_image(4, 1, {0, 50, 100, 100}));
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ThumbnailLoader, PhotosAreDecodedOnlyWhenTheirBytesMatchTheirExtension) {
    TempDir dir;
    RgbaImage picture{100, 50, std::vector<std::uint8_t>(100 * 50 * 4, 200)};
    ASSERT_TRUE(write_png(dir / "Quorvel a.png", picture));
    const auto png = photo_thumbnail(dir / "Quorvel a.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 320);
    EXPECT_EQ(png->height, 160);
    // A picture of one value must keep that value when it is enlarged, so one sample is enough.
    EXPECT_EQ(png->pixels[0], 200);

    media::FrameSnapshot frame{std::vector<std::uint8_t>(400 * 300 * 2, 128), 400, 300};
    const auto jpeg = save_snapshot(dir.path(), frame);
    ASSERT_TRUE(jpeg);
    const auto from_jpeg = photo_thumbnail(*jpeg);
    ASSERT_TRUE(from_jpeg);
    EXPECT_EQ(from_jpeg->width, 320);
    EXPECT_EQ(from_jpeg->height, 240);

    // A PNG named .jpg, a JPEG named .png, a truncated JPEG, text: no picture.
    write_bytes(dir / "Quorvel b.jpg", read_bytes(dir / "Quorvel a.png"));
    // The same bytes were decoded above under their own extension, so only the mismatch can make
    // these two fail.
    write_bytes(dir / "Quorvel c.png", read_bytes(*jpeg));
    const std::string whole = read_bytes(*jpeg);
    // The first 40 bytes still begin like a JPEG and match the extension, so here it is the
    // decoding that must give nothing.
    write_bytes(dir / "Quorvel d.jpg", whole.substr(0, 40));
    write_bytes(dir / "Quorvel e.jpeg", "not a picture");
    // 16 KB whose pixel data inflates to 16 MiB for a 100 x 100 picture.
    write_bytes(dir / "Quorvel f.png", read_bytes(std::filesystem::path(QUORVEL_FIXTURES_DIR) / "pictures" /
                                                  "inflates-past-its-size.png"));
    // The last name is never written and covers a file that is missing.
    for (const char* name : {"Quorvel b.jpg", "Quorvel c.png", "Quorvel d.jpg", "Quorvel e.jpeg", "Quorvel f.png",
                             "Quorvel gone.jpg"})
        EXPECT_FALSE(photo_thumbnail(dir / name)) << name;
}

// A short H.264 recording made the way the recorder makes them.
void make_recording(const std::filesystem::path& path, int width, int height, const char* orientation,
                    bool sound = false) {
    // num-buffers makes the sources finite, so the stream ends by itself. The optional sound
    // branch joins the same muxer through its name.
    const std::string description = fmt::format(
        "videotestsrc num-buffers=6 ! video/x-raw,width={},height={},framerate=30/1 ! videoconvert ! "
        "video/x-raw,format=I420 ! x264enc speed-preset=ultrafast ! h264parse ! "
        "taginject tags=\"image-orientation={}\" ! mp4mux name=mux ! filesink name=file{}",
        width, height, orientation,
        sound ? " audiotestsrc num-buffers=10 ! audioconvert ! avenc_aac ! aacparse ! mux." : "");
    // gst_parse_launch can return a pipeline and still set an error, so both are checked.
    GError* error = nullptr;
    media::GstPipelinePtr pipeline(gst_parse_launch(description.c_str(), &error));
    ASSERT_TRUE(pipeline && !error) << (error ? error->message : "");
    media::GstElementPtr file(gst_bin_get_by_name(GST_BIN(pipeline.get()), "file"));
    // Setting the path as a property avoids quoting it for the pipeline syntax; the names used
    // here contain spaces.
    g_object_set(file.get(), "location", path.c_str(), nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    media::GstBusPtr bus(gst_element_get_bus(pipeline.get()));
    // The muxer completes the file only at end of stream, so the recording is usable only after
    // EOS. A timeout gives a null message, which the next check refuses.
    media::GstMessagePtr message(gst_bus_timed_pop_filtered(
        bus.get(), 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    ASSERT_TRUE(message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS);
}

// The same recording with a display matrix that turns it a quarter round.
void rotate_recording(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::string in = from.string(), out = to.string();
    // The streams are copied and not encoded again, so the pictures stay the same and only the
    // container's rotation changes.
    const char* argv[] = {"ffmpeg", "-v", "error", "-y", "-i", in.c_str(), "-c", "copy",
                          "-metadata:s:v", "rotate=90", out.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// GStreamer is initialised once for the suite, while each test gets its own temporary folder.
class VideoThumbnails : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    TempDir dir;
};

TEST_F(VideoThumbnails, FirstFrame320WideAndUpright) {
    make_recording(dir / "Quorvel a.mp4", 1920, 1080, "rotate-0");
    rotate_recording(dir / "Quorvel a.mp4", dir / "Quorvel b.mp4");
    const auto landscape = video_thumbnail(dir / "Quorvel a.mp4");
    ASSERT_TRUE(landscape);
    EXPECT_EQ(landscape->width, 320);
    EXPECT_EQ(landscape->height, 180);
    EXPECT_EQ(landscape->pixels.size(), 320u * 180 * 4);
    const auto portrait = video_thumbnail(dir / "Quorvel b.mp4");
    ASSERT_TRUE(portrait);
    EXPECT_EQ(portrait->width, 320);
    // Recordings are fitted to the width alone: upright, 1080 x 1920 becomes about 320 x 569,
    // where the square fit for photos would stop at a height of 320.
    EXPECT_GT(portrait->height, 320);

    // Another container under a recording's name needs a demuxer ours never
    // use, which is not plugged: no picture, though GStreamer could read it.
    const std::string avi = fmt::format(
        "videotestsrc num-buffers=3 ! video/x-raw,width=320,height=240 ! videoconvert ! video/x-raw,format=I420 ! "
        "x264enc speed-preset=ultrafast ! avimux ! filesink location=\"{}\"",
        (dir / "Quorvel d.mp4").string());
    GError* error = nullptr;
    media::GstPipelinePtr writer(gst_parse_launch(avi.c_str(), &error));
    ASSERT_TRUE(writer && !error);
    gst_element_set_state(writer.get(), GST_STATE_PLAYING);
    media::GstBusPtr bus(gst_element_get_bus(writer.get()));
    media::GstMessagePtr done(gst_bus_timed_pop_filtered(bus.get(), 30 * GST_SECOND,
                                                         GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    // Reaching EOS shows that the AVI is complete, so the refusal below is not due to a damaged
    // file.
    ASSERT_TRUE(done && GST_MESSAGE_TYPE(done.get()) == GST_MESSAGE_EOS);
    writer.reset();
    EXPECT_FALSE(video_thumbnail(dir / "Quorvel d.mp4"));

    // A sound track gets no decoder of its own and does not stop the picture.
    make_recording(dir / "Quorvel c.mp4", 640, 360, "rotate-0", true);
    const auto with_sound = video_thumbnail(dir / "Quorvel c.mp4");
    ASSERT_TRUE(with_sound);
    EXPECT_EQ(with_sound->height, 180);
}

TEST_F(VideoThumbnails, TruncatedFilesAndFifosGiveOneMessageWithoutAPicture) {
    make_recording(dir / "Quorvel whole.mp4", 640, 360, "rotate-0");
    const std::string whole = read_bytes(dir / "Quorvel whole.mp4");
    // mp4mux puts the index at the end by default, so the first half of the file lacks it.
    write_bytes(dir / "Quorvel cut.mp4", whole.substr(0, whole.size() / 2));
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
    ASSERT_EQ(::mkfifo((dir / "Quorvel x.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "Quorvel x.mp4").c_str(), 0600), 0);

    auto inbox = std::make_shared<ThumbnailInbox>();
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> loaders;
    // The flag tells the loader whether to treat the path as a photo; it is true only for the
    // .jpg.
    loaders.emplace_back(load_thumbnail, inbox, dir / "Quorvel cut.mp4", false);
    loaders.emplace_back(load_thumbnail, inbox, dir / "Quorvel x.jpg", true);
    loaders.emplace_back(load_thumbnail, inbox, dir / "Quorvel x.mp4", false);
    loaders.emplace_back(load_thumbnail, inbox, dir / "Quorvel whole.mp4", false);
    for (auto& loader : loaders) loader.join();
    // Each loader's own wait is bounded; four of them, two at a time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * preroll_limit + 2s);

    // Threads finish in an unknown order, so the results are told apart by path. Files without a
    // picture must report too, hence four results for one image.
    auto results = inbox->take_all();
    ASSERT_EQ(results.size(), 4u);
    for (const auto& result : results) {
        const bool whole_file = result.path.filename() == "Quorvel whole.mp4";
        EXPECT_EQ(result.image.has_value(), whole_file) << result.path;
    }
    // take_all hands the results over and leaves the inbox empty, so no loader has reported twice.
    EXPECT_TRUE(inbox->take_all().empty());
}

}  // namespace
}  // namespace quorvel::app
