/*
 * Makes small RGBA pictures of captures and hands them over through a shared inbox. load_thumbnail
 * waits for one of a limited number of slots, takes the photo or the video path, and sends a
 * result that has no image when the capture could not be read. Photos are read whole, checked
 * against their extension, decoded and shrunk by box_resample; for videos a GStreamer pipeline is
 * paused on its first frame, which it has already scaled. Both paths open the file through
 * open_regular and work on that descriptor, not on the name again.
 */
#include "captures/thumbnail_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <new>
#include <cmath>
#include <semaphore>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "media/background/image_loader.hpp"
#include "media/gst_ptr.hpp"
#include "media/video/pipeline_helpers.hpp"

namespace quorvel::app {

// The guard that lock() returns lasts to the end of the statement, so the push happens under the
// lock.
void ThumbnailInbox::send(ThumbnailResult result) { results_.lock()->push_back(std::move(result)); }

std::vector<ThumbnailResult> ThumbnailInbox::take_all() {
    std::vector<ThumbnailResult> taken;
    // Swapping with an empty vector keeps the lock only briefly and leaves the inbox empty, so
    // each result is handed out once.
    taken.swap(*results_.lock());
    return taken;
}

namespace {

// The box that photos are fitted into. The video pipeline's caps spell out their own width of 320,
// so a change here does not reach recordings.
constexpr int thumbnail_box = 320;
// A photo file larger than this is not read at all.
constexpr std::uintmax_t max_photo_file = 64u * 1024 * 1024;

// One set of slots shared by all loaders, created at the first call. It bounds how many files are
// being decoded at the same time, and with that the memory they take.
std::counting_semaphore<max_parsing_loaders>& parsing_slots() {
    static std::counting_semaphore<max_parsing_loaders> slots(max_parsing_loaders);
    return slots;
}

// An open descriptor of `path` when it names a regular file. Opened without
// blocking, so that a FIFO with no writer cannot hold the loader.
struct RegularFile {
    int fd = -1;
    std::uintmax_t size = 0;
    RegularFile() = default;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    // Also closes the descriptor when open_regular fails after opening, since `fd` is stored
    // before the checks.
    ~RegularFile() {
        if (fd >= 0) ::close(fd);
    }
};

bool open_regular(const std::filesystem::path& path, RegularFile& file) {
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.fd < 0) return false;
    struct stat info {};
    // Asks about the open descriptor rather than the path, so the file checked is the file read
    // later.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Non-blocking mode was only wanted for the opening; the reads that follow expect an ordinary
    // blocking descriptor.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    file.size = static_cast<std::uintmax_t>(info.st_size);
    return true;
}

std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The parameter is an unsigned char because tolower is undefined for negative values, which a
    // plain char of a non-ASCII name can have.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Data shorter than the magic does not match, so an empty file is refused too.
bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

constexpr std::array<std::uint8_t, 3> jpeg_magic{0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 8> png_magic{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Which axis positions of the source make up target position k.
struct Span {
    int first = 0;     // first source index
    int count = 0;     // indices averaged; 0 means a mix of first and first + 1
    double fraction = 0;
};

// Target k covers the source from k * r to (k + 1) * r and averages the indices that begin in that
// stretch. Shrinking 5 to 2 gives r = 2.5 and the groups 0 to 2 and 3 to 4, so each index is used
// once. Enlarging 2 to 4 gives r = 0.5: targets 0 and 2 copy indices 0 and 1, while target 1
// starts at 0.5, finds no index and becomes an even mix of 0 and 1.
std::vector<Span> spans(int source, int target) {
    std::vector<Span> out(static_cast<std::size_t>(target));
    const double r = static_cast<double>(source) / target;
    for (int k = 0; k < target; ++k) {
        const double start = k * r, end = (k + 1) * r;
        const int from = std::min(source, static_cast<int>(std::ceil(start)));
        const int to = std::min(source, static_cast<int>(std::ceil(end)));
        if (to > from) {
            out[k] = {from, to - from, 0};
        } else {
            // Held to the last index, so that `first` is a valid position even if rounding carries
            // `start` to the end.
            const int i = std::min(source - 1, static_cast<int>(std::floor(start)));
            out[k] = {i, 0, start - i};
        }
    }
    return out;
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

// The smaller of the two ratios makes both sides fit: 1920x1080 gives 1/6 and so 320x180. Small
// pictures are enlarged, 160x120 to 320x240. A side is at least 1: 10000x10 would round to a
// height of 0 and becomes 320x1.
PictureSize fit_thumbnail(int width, int height) {
    if (width <= 0 || height <= 0) return {1, 1};
    const double by_width = double(thumbnail_box) / width;
    const double by_height = double(thumbnail_box) / height;
    const double ratio = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
    const auto side = [ratio](int v) { return std::max(1, static_cast<int>(std::round(v * ratio))); };
    return {side(width), side(height)};
}

RgbaImage box_resample(const RgbaImage& source, int width, int height) {
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * height * 4);
    // resize has filled the pixels with zeros, so an empty source gives a fully transparent
    // picture of the size asked for.
    if (source.width <= 0 || source.height <= 0) return out;
    const auto xs = spans(source.width, width);
    const auto ys = spans(source.height, height);
    // Rows first, into doubles, then columns.
    std::vector<double> rows(std::size_t(width) * source.height * 4);
    for (int y = 0; y < source.height; ++y) {
        const std::uint8_t* line = source.pixels.data() + std::size_t(y) * source.width * 4;
        for (int x = 0; x < width; ++x) {
            const Span& s = xs[x];
            for (int c = 0; c < 4; ++c) {
                double v = 0;
                if (s.count > 0) {
                    for (int i = s.first; i < s.first + s.count; ++i) v += line[std::size_t(i) * 4 + c];
                    v /= s.count;
                } else {
                    // The last column has no right neighbour and is mixed with itself.
                    const int next = std::min(source.width - 1, s.first + 1);
                    v = line[std::size_t(s.first) * 4 + c] * (1 - s.fraction) + line[std::size_t(next) * 4 + c] * s.fraction;
                }
                rows[(std::size_t(y) * width + x) * 4 + c] = v;
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        const Span& s = ys[y];
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                const auto at = [&](int row) { return rows[(std::size_t(row) * width + x) * 4 + c]; };
                double v = 0;
                if (s.count > 0) {
                    for (int i = s.first; i < s.first + s.count; ++i) v += at(i);
                    v /= s.count;
                } else {
                    const int next = std::min(source.height - 1, s.first + 1);
                    v = at(s.first) * (1 - s.fraction) + at(next) * s.fraction;
                }
                out.pixels[(std::size_t(y) * width + x) * 4 + c] = to_byte(v);
            }
        }
    }
    return out;
}

// `pixels` must hold at least width * height * 4 bytes, which the caller checks; bytes beyond that
// are dropped. Rows are taken as closely packed, as RGBA rows of 4 bytes a pixel are.
RgbaImage thumbnail_to_image(std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> pixels) {
    RgbaImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(width * height * 4));
    return image;
}

std::optional<RgbaImage> photo_thumbnail(const std::filesystem::path& path) {
    RegularFile file;
    if (!open_regular(path, file) || file.size > max_photo_file) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // An end before the size seen at opening means that the file shrank meanwhile, and counts
        // as a failure just like a read error.
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    // The decoder is the one the extension names: other content is refused
    // before any decoder sees it.
    const std::string ext = lower_extension(path);
    const bool jpeg = ext == ".jpg" || ext == ".jpeg";
    // A .jpg or .jpeg needs the JPEG magic and a .png the PNG magic; a file with another extension
    // is refused whatever it holds.
    if (jpeg ? !starts_with(bytes, jpeg_magic) : !(ext == ".png" && starts_with(bytes, png_magic)))
        return std::nullopt;
    // Checks the header's size against the picture limits before decoding.
    auto picture = background::decode_picture(bytes);
    if (!picture) return std::nullopt;
    RgbaImage decoded;
    decoded.width = static_cast<int>(picture->width);
    decoded.height = static_cast<int>(picture->height);
    decoded.pixels = std::move(picture->rgba);
    const PictureSize size = fit_thumbnail(decoded.width, decoded.height);
    return box_resample(decoded, size.width, size.height);
}

namespace {

constexpr std::string_view video_description =
    "filesrc name=src ! decodebin ! videoconvert ! videoflip video-direction=auto ! videoscale ! "
    "video/x-raw,format=RGBA,width=320,pixel-aspect-ratio=1/1 ! appsink name=out sync=false max-buffers=1";

// What a recording of ours is made of; decodebin may plug nothing else.
bool expected_element(std::string_view factory) {
    // No audio decoder is in the list, so a recording's sound is not decoded for its thumbnail.
    constexpr std::array<std::string_view, 6> allowed{"qtdemux",   "matroskademux", "h264parse",
                                                      "h265parse", "avdec_h264",    "avdec_h265"};
    return std::find(allowed.begin(), allowed.end(), factory) != allowed.end();
}

// GstAutoplugSelectResult: 0 try, 2 skip.
gint on_autoplug_select(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer) {
    // A factory without a name is compared as an empty string, which is not in the list, and so is
    // skipped.
    const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    return expected_element(name ? name : "") ? 0 : 2;
}

// Looks for the element by its factory, as the pipeline description gives it no name. The element
// returned carries a reference of its own, which the caller must release; an iterator result other
// than OK ends the search with null.
GstElement* find_decodebin(GstElement* pipeline) {
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    GstElement* found = nullptr;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && std::string_view(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "decodebin")
            found = GST_ELEMENT(gst_object_ref(element));
        // Drops the value's reference to the element; one that was found lives on through the
        // reference taken above.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

}  // namespace

std::optional<RgbaImage> video_thumbnail(const std::filesystem::path& path, std::chrono::nanoseconds limit) {
    // Declared before the pipeline and so destroyed after it: the descriptor stays open as long as
    // the source may read through /proc/self/fd.
    RegularFile file;
    if (!open_regular(path, file)) return std::nullopt;
    auto pipeline = media::parse_pipeline(video_description);
    if (!pipeline || !GST_IS_PIPELINE(pipeline->get())) return std::nullopt;
    GstElement* bin = pipeline->get();
    media::GstElementPtr src(gst_bin_get_by_name(GST_BIN(bin), "src"));
    media::GstElementPtr out(gst_bin_get_by_name(GST_BIN(bin), "out"));
    media::GstElementPtr decoder(find_decodebin(bin));
    if (!src || !out || !GST_IS_APP_SINK(out.get()) || !decoder) return std::nullopt;
    // The file source reads the very file checked above, through its
    // descriptor: a name swapped for something else meanwhile is not followed.
    const std::string location = fmt::format("/proc/self/fd/{}", file.fd);
    g_object_set(src.get(), "location", location.c_str(), nullptr);
    // Connected before the state change, because decodebin starts choosing elements once the
    // pipeline leaves the NULL state.
    g_signal_connect(decoder.get(), "autoplug-select", G_CALLBACK(on_autoplug_select), nullptr);

    // PAUSED is enough: the sink then holds the first frame as its preroll, and nothing has to
    // play.
    if (gst_element_set_state(bin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) return std::nullopt;
    media::GstBusPtr bus(gst_element_get_bus(bin));
    media::GstSamplePtr sample;
    // Waits in short steps, so a file that fails to decode ends the wait at once.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!sample && std::chrono::steady_clock::now() < deadline) {
        // Each try waits at most 50 ms, so the whole wait can run past `limit` by about one such
        // step.
        sample.reset(gst_app_sink_try_pull_preroll(GST_APP_SINK(out.get()), 50 * GST_MSECOND));
        if (sample || gst_app_sink_is_eos(GST_APP_SINK(out.get()))) break;
        if (media::drain_bus_errors(bus.get())) break;
    }
    // The sample holds its own reference to the frame, so the pipeline can be stopped before the
    // pixels are read.
    gst_element_set_state(bin, GST_STATE_NULL);
    if (!sample) return std::nullopt;

    GstCaps* caps = gst_sample_get_caps(sample.get());
    const GstStructure* structure = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    gint width = 0, height = 0;
    if (!structure || !gst_structure_get_int(structure, "width", &width) ||
        !gst_structure_get_int(structure, "height", &height) || width <= 0 || height <= 0)
        return std::nullopt;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
    std::optional<RgbaImage> image;
    // Widened to 64 bits before multiplying, so the product cannot overflow an int. A frame of
    // 320x180 needs 230400 bytes, and a smaller buffer gives no image.
    const std::uint64_t needed = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (map.size >= needed) image = thumbnail_to_image(width, height, std::span(map.data, map.size));
    gst_buffer_unmap(buffer, &map);
    return image;
}

// The inner block frees the slot before the result is sent, so that handing it over does not keep
// the next loader waiting.
void load_thumbnail(std::shared_ptr<ThumbnailInbox> inbox, std::filesystem::path path, bool is_photo) {
    std::optional<RgbaImage> image;
    {
        // Taken before the guard below exists, so a slot is given back only after it was acquired,
        // and also when an exception leaves the block.
        parsing_slots().acquire();
        struct Release {
            ~Release() { parsing_slots().release(); }
        } release;
        try {
            image = is_photo ? photo_thumbnail(path) : video_thumbnail(path);
        } catch (const std::bad_alloc&) {
            image.reset();  // a picture too large for memory is simply none
        }
    }
    // `path` is moved only here, after both loaders are done with it; the receiver needs it to
    // tell which capture the result belongs to.
    inbox->send({std::move(path), std::move(image)});
}

}  // namespace quorvel::app
