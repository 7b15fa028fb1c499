#include "media/background/image_loader.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string_view>

#include <stb_image.h>
#include <turbojpeg.h>

#include "core/files.hpp"
#include "media/background/builtin.hpp"
#include "media/background/composite.hpp"
#include "media/background/processor.hpp"

namespace quorvel::background {
namespace {

constexpr std::string_view builtin_prefix = "builtin:";

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

struct TurboJpegFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

bool is_jpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool is_png(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return bytes.size() >= 8 && std::equal(signature, signature + 8, bytes.begin());
}

// Whether every PNG chunk up to IEND lies within the file. The decoder sizes
// its buffer from a chunk's stated length before reading it, so a few bytes
// claiming a 4 GB chunk would make it allocate that much.
bool png_chunks_within_file(std::span<const std::uint8_t> bytes) {
    std::size_t at = 8;
    // The decoder acts on a chunk as soon as its length and type are read.
    while (bytes.size() - at >= 8) {
        const std::uint32_t length = (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
                                     (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
        if (bytes.size() - at < 12 || length > bytes.size() - at - 12) return false;
        const bool end = std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + 8), "IEND");
        at += 12 + length;
        if (end) return true;
    }
    return true;  // a truncated file: the decoder refuses it on its own
}

std::uint32_t big_endian_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// The bytes a PNG's pixel data inflates to by its header: per row (per row of
// each of the seven interlace passes) one filter byte and the packed samples.
// Nothing for a header the decoder refuses on its own.
std::optional<std::uint64_t> png_inflated_size(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                               std::uint8_t colour, bool interlaced) {
    std::uint64_t channels = 0;
    switch (colour) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return std::nullopt;
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return std::nullopt;
    const auto rows_of = [&](std::uint64_t w, std::uint64_t h) { return h * (1 + (w * channels * depth + 7) / 8); };
    if (!interlaced) return rows_of(width, height);
    struct Pass {
        std::uint64_t x0, y0, dx, dy;
    };
    static constexpr Pass passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const Pass& pass : passes) {
        const std::uint64_t w = width > pass.x0 ? (width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        const std::uint64_t h = height > pass.y0 ? (height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        if (w != 0 && h != 0) total += rows_of(w, h);
    }
    return total;
}

bool is_bmp(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

// Whether an uncompressed BMP holds all the pixel rows its header promises.
// The decoder allocates and fills the whole picture first, so 30 bytes
// claiming 9000 x 4000 pixels would cost it hundreds of megabytes and seconds.
bool bmp_rows_within_file(std::span<const std::uint8_t> bytes) {
    const auto u16 = [&](std::size_t at) { return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    // The decoder reads past the end of a cut-off header as zeros, so a file
    // too short for its own header is refused here.
    if (bytes.size() < 18) return false;
    const std::uint32_t offset = u32(10), header = u32(14);
    if (bytes.size() < 14 + std::max<std::uint64_t>(header, 12)) return false;
    std::uint64_t width, height, bits, compression = 0;
    if (header == 12) {
        width = u16(18), height = u16(20), bits = u16(24);
    } else {
        if (header < 40) return false;
        width = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(u32(18)))));
        height = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(u32(22)))));
        bits = u16(28), compression = u32(30);
    }
    // The decoder refuses run-length rows and reads every other kind as plain rows.
    if (compression == 1 || compression == 2) return true;
    const std::uint64_t stride = (width * bits + 31) / 32 * 4;
    return offset <= bytes.size() && stride * height <= bytes.size() - offset;
}

}  // namespace

Result<void> check_picture_size(std::size_t width, std::size_t height, std::size_t decoder_bytes_per_pixel) {
    // Later steps divide by the picture's sides.
    if (width == 0 || height == 0) return fail("cannot read the picture: it has no pixels");
    if (width > max_picture_side || height > max_picture_side)
        return fail("picture is {} x {} pixels, more than {} in a direction", width, height, max_picture_side);
    // The RGBA result plus the decoder's own copy in the file's layout.
    const std::size_t needed = width * height * (4 + decoder_bytes_per_pixel);
    if (needed > max_picture_memory)
        return fail("picture of {} x {} pixels needs {} bytes to decode, more than {}", width, height, needed,
                    max_picture_memory);
    return {};
}

namespace {

// JPEG goes through libjpeg-turbo: the stb_image that Debian ships overruns
// its Huffman tables on crafted JPEG files.
Result<RgbaPicture> decode_jpeg(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<void, TurboJpegFree> handle(tjInitDecompress());
    if (!handle) return fail("cannot decode the picture: {}", tjGetErrorStr2(nullptr));
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h,
                            &subsampling, &colorspace) != 0)
        return fail("cannot read the picture: {}", tjGetErrorStr2(handle.get()));
    if (auto fits = check_picture_size(static_cast<std::size_t>(std::max(w, 0)), static_cast<std::size_t>(std::max(h, 0)), 4);
        !fits)
        return fail(fits.error());
    RgbaPicture picture;
    picture.width = static_cast<std::size_t>(w);
    picture.height = static_cast<std::size_t>(h);
    picture.rgba.resize(picture.width * picture.height * 4);
    // A scan limit keeps a crafted progressive file from taking minutes.
    if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), picture.rgba.data(), w,
                      0, h, TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(handle.get()) != TJERR_WARNING)
        return fail("cannot decode the picture: {}", tjGetErrorStr2(handle.get()));
    return picture;
}

std::size_t round_size(double v) {
    v = std::clamp(v, 0.0, 4294967295.0);
    return static_cast<std::size_t>(std::round(v));  // halves away from zero
}

// Whether request `n` is still the one the processor wants.
bool still_wanted(ImageShared& shared, std::uint64_t n) { return shared.record.lock()->wanted_seq == n; }

ImageOutcome picture_outcome(ImageShared& shared, const std::string& path, std::uint64_t n, std::size_t W,
                             std::size_t H) {
    if (path.size() >= builtin_prefix.size() && path.starts_with(builtin_prefix)) {
        const std::string id = path.substr(builtin_prefix.size());
        auto rgba = render_builtin_background(id, W, H);
        if (!rgba) return "no built-in background " + id;
        return rgba_to_yuy2_cover(*rgba, W, H, W, H);
    }
    auto picture = load_picture_file(path);
    if (!picture) return picture.error().full();
    if (!still_wanted(shared, n)) return std::string("no longer wanted");
    if (auto size = shrink_size(picture->width, picture->height, W, H)) {
        *picture = shrink_by_area(*picture, size->first, size->second);
        if (!still_wanted(shared, n)) return std::string("no longer wanted");
    }
    // Decoded straight to RGBA: nothing to convert.
    if (!still_wanted(shared, n)) return std::string("no longer wanted");
    return rgba_to_yuy2_cover(picture->rgba, picture->width, picture->height, W, H);
}

}  // namespace

Result<void> check_png_inflate(std::span<const std::uint8_t> bytes) {
    if (!is_png(bytes)) return {};
    // The decoder joins the IDAT chunks up to IEND and inflates them into a
    // buffer it grows without bound, so a few bytes of compressed data could
    // claim gigabytes. Here they are inflated into exactly what the header
    // needs, through the decoder's own inflater, and one byte more is refused.
    std::optional<std::uint64_t> needed;
    bool headerless = false;  // Apple's variant: raw deflate without the zlib header
    std::vector<std::uint8_t> compressed;
    bool first = true;
    for (std::size_t at = 8; bytes.size() - at >= 12;) {
        const std::uint32_t length = big_endian_u32(bytes, at);
        if (length > bytes.size() - at - 12) break;  // the decoder refuses a chunk past the end
        const auto type = std::string_view(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        const auto body = bytes.subspan(at + 8, length);
        if (type == "CgBI") headerless = true;
        // Only a header that comes first counts, as for the decoder, which refuses any other.
        if (type == "IHDR" && first && length == 13)
            needed = png_inflated_size(big_endian_u32(body, 0), big_endian_u32(body, 4), body[8], body[9], body[12] != 0);
        if (type == "IDAT") compressed.insert(compressed.end(), body.begin(), body.end());
        if (type == "IEND") break;
        if (type != "CgBI") first = false;
        at += 12 + length;
    }
    if (!needed || compressed.empty()) return {};  // the decoder refuses these on its own
    if (compressed.size() > static_cast<std::size_t>(INT32_MAX)) return fail("picture file is too large");
    if (*needed > max_picture_memory)
        return fail("picture needs {} bytes of pixel data, more than {}", *needed, max_picture_memory);
    std::vector<char> inflated(static_cast<std::size_t>(*needed) + 1);
    const auto* in = reinterpret_cast<const char*>(compressed.data());
    const int in_size = static_cast<int>(compressed.size());
    const int out_size = static_cast<int>(inflated.size());
    const int got = headerless ? stbi_zlib_decode_noheader_buffer(inflated.data(), out_size, in, in_size)
                               : stbi_zlib_decode_buffer(inflated.data(), out_size, in, in_size);
    if (got > static_cast<int>(*needed) ||
        (got < 0 && std::string_view(stbi_failure_reason()) == "output buffer limit"))
        return fail("cannot decode the picture: its pixel data inflates to more than the {} bytes its size needs",
                    *needed);
    return {};
}

Result<RgbaPicture> decode_picture(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return fail("picture file is too large");
    if (is_jpeg(bytes)) return decode_jpeg(bytes);
    if (is_png(bytes) && !png_chunks_within_file(bytes))
        return fail("cannot read the picture: a PNG chunk runs past the end of the file");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, length, &w, &h, &channels))
        return fail("cannot read the picture: {}", stbi_failure_reason());
    // Two bytes a channel for 16-bit PNGs.
    const std::size_t sample_bytes = stbi_is_16_bit_from_memory(data, length) ? 2 : 1;
    if (auto fits = check_picture_size(static_cast<std::size_t>(w), static_cast<std::size_t>(h),
                                       static_cast<std::size_t>(channels) * sample_bytes);
        !fits)
        return fail(fits.error());
    if (is_bmp(bytes) && !bmp_rows_within_file(bytes))
        return fail("cannot read the picture: the BMP file is shorter than its pixel rows");
    if (auto inflates = check_png_inflate(bytes); !inflates) return fail(inflates.error());
    std::unique_ptr<stbi_uc, StbFree> pixels(stbi_load_from_memory(data, length, &w, &h, &channels, 4));
    if (!pixels) return fail("cannot decode the picture: {}", stbi_failure_reason());
    RgbaPicture picture;
    picture.width = static_cast<std::size_t>(w);
    picture.height = static_cast<std::size_t>(h);
    picture.rgba.assign(pixels.get(), pixels.get() + picture.width * picture.height * 4);
    return picture;
}

Result<RgbaPicture> load_picture_file(const std::string& path) {
    // Opened without blocking and only as a regular file: a FIFO in the
    // picture's place must not hold the loader for good.
    auto bytes = read_file(path, max_picture_memory);
    if (!bytes) {
        if (bytes.error().is(ErrorKind::InvalidData))
            return fail("picture file {} is larger than {} bytes", path, max_picture_memory);
        return fail("cannot open {}: {}", path, bytes.error().message());
    }
    return decode_picture(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

std::optional<std::pair<std::size_t, std::size_t>> shrink_size(std::size_t w, std::size_t h, std::size_t W,
                                                               std::size_t H) {
    if (w == 0 || h == 0) return std::nullopt;
    const double s = std::max(2.0 * static_cast<double>(W) / static_cast<double>(w),
                              2.0 * static_cast<double>(H) / static_cast<double>(h));
    if (s >= 1.0) return std::nullopt;
    return std::pair{std::max<std::size_t>(1, round_size(s * static_cast<double>(w))),
                     std::max<std::size_t>(1, round_size(s * static_cast<double>(h)))};
}

RgbaPicture shrink_by_area(const RgbaPicture& picture, std::size_t width, std::size_t height) {
    RgbaPicture out;
    out.width = width;
    out.height = height;
    out.rgba.assign(width * height * 4, 255);
    const std::size_t sw = picture.width, sh = picture.height;
    if (sw == 0 || sh == 0 || width == 0 || height == 0) return out;
    // Source range of target index i: [floor(i s / t), ceil((i + 1) s / t)).
    auto range = [](std::size_t i, std::size_t source, std::size_t target) {
        const std::size_t first = i * source / target;
        const std::size_t end = std::max(first + 1, ((i + 1) * source + target - 1) / target);
        return std::pair{first, std::min(end, source)};
    };
    for (std::size_t y = 0; y < height; ++y) {
        const auto [y0, y1] = range(y, sh, height);
        for (std::size_t x = 0; x < width; ++x) {
            const auto [x0, x1] = range(x, sw, width);
            std::uint64_t acc[4] = {0, 0, 0, 0};
            for (std::size_t sy = y0; sy < y1; ++sy) {
                const std::uint8_t* p = &picture.rgba[(sy * sw + x0) * 4];
                for (std::size_t sx = x0; sx < x1; ++sx, p += 4)
                    for (int c = 0; c < 4; ++c) acc[c] += p[c];
            }
            const std::uint64_t n = (x1 - x0) * (y1 - y0);
            for (int c = 0; c < 4; ++c) out.rgba[(y * width + x) * 4 + c] = static_cast<std::uint8_t>((acc[c] + n / 2) / n);
        }
    }
    return out;
}

void run_image_loader(std::shared_ptr<ImageShared> shared, std::size_t W, std::size_t H) {
    for (;;) {
        std::string path;
        std::uint64_t n = 0;
        {
            auto record = shared->record.lock();
            if (!record->request_path) {
                record->running = false;
                return;
            }
            path = std::move(*record->request_path);
            record->request_path.reset();
            n = record->request_seq;
        }
        ImageOutcome outcome;
        try {
            outcome = picture_outcome(*shared, path, n, W, H);
        } catch (const std::bad_alloc&) {
            // A large picture within the limits can still find the memory short.
            outcome = std::string("not enough memory to load the picture");
        }
        auto record = shared->record.lock();
        if (record->wanted_seq != n) continue;  // replaced or stopped meanwhile: dropped without a trace
        record->result_seq = n;
        record->result = std::move(outcome);
    }
}

}  // namespace quorvel::background
