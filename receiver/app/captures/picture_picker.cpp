/*
 * Lets the user pick a background picture without blocking the window. A detached thread shows the
 * dialog and checks the chosen file from its header alone, without decoding the picture. The
 * outcome travels through a future held by PickerWorker, which collect_picker polls. start_picker
 * fills tab.picker_worker and collect_picker empties it, so one picker at most belongs to a tab. A
 * usable picture goes to the engine as new effects, and an unusable one leaves a message in the
 * tab.
 */
#include "captures/picture_picker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <stb_image.h>
#include <turbojpeg.h>

#include "media/background/image_loader.hpp"
#include "panels/effects_tab_state.hpp"
#include "platform/file_dialog.hpp"
#include "storage/text.hpp"

namespace quorvel::app {
namespace {

enum class PictureKind { Png, Jpeg, Bmp, Unknown };

// length is how many bytes were really read; the rest of head is zero fill and must not be judged.
// A file of only the two bytes BM still counts as Bmp.
PictureKind kind_from_bytes(const std::array<unsigned char, 8>& head, std::size_t length) {
    static constexpr std::array<unsigned char, 8> png{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (length >= 8 && head == png) return PictureKind::Png;
    if (length >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return PictureKind::Jpeg;
    if (length >= 2 && head[0] == 'B' && head[1] == 'M') return PictureKind::Bmp;
    return PictureKind::Unknown;
}

PictureKind kind_from_name(const std::string& path) {
    // Searching for dot and slash together keeps a dot in a folder name from passing as an
    // extension: /a.b/photo stops at the slash and is Unknown, while /a/Cat.JPG gives jpg.
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return PictureKind::Unknown;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (extension == "png") return PictureKind::Png;
    if (extension == "jpg" || extension == "jpeg") return PictureKind::Jpeg;
    if (extension == "bmp") return PictureKind::Bmp;
    return PictureKind::Unknown;
}

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

struct JpegFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

struct Size {
    std::size_t width = 0, height = 0;
    // What the decoder keeps beside the RGBA result, as the loader counts it.
    std::size_t decoder_bytes_per_pixel = 4;
};

// PNG and BMP headers through stb, reading only as far as the header.
std::optional<Size> stb_header(std::FILE* file, PictureKind kind) {
    int w = 0, h = 0, channels = 0;
    std::rewind(file);
    // Sizes of zero or less are refused here, before the conversion to unsigned would turn a
    // negative one into a huge number.
    if (!stbi_info_from_file(file, &w, &h, &channels) || w <= 0 || h <= 0) return std::nullopt;
    // stb tells the format only through the file; make sure it read the one expected.
    std::array<unsigned char, 8> head{};
    std::rewind(file);
    const std::size_t length = std::fread(head.data(), 1, head.size(), file);
    // A GIF named photo.png can get this far by its name; its first bytes say Unknown, so it is
    // refused.
    if (kind_from_bytes(head, length) != kind) return std::nullopt;
    std::rewind(file);
    // A picture of four channels with 16-bit samples gives 4 * 2 = 8 bytes per pixel.
    const std::size_t sample_bytes = stbi_is_16_bit_from_file(file) ? 2 : 1;
    return Size{static_cast<std::size_t>(w), static_cast<std::size_t>(h),
                static_cast<std::size_t>(channels) * sample_bytes};
}

// A JPEG's frame header can follow large metadata segments: the bytes are
// read in growing pieces until the header is found, never the whole picture
// beyond what it takes.
std::optional<Size> jpeg_header(std::FILE* file, std::uintmax_t file_size) {
    // Expects the file at its start. Returns nothing when no header turns up within the file or
    // the memory limit.
    std::unique_ptr<void, JpegFree> handle(tjInitDecompress());
    if (!handle) return std::nullopt;
    const std::uintmax_t cap = std::min<std::uintmax_t>(file_size, background::max_picture_memory);
    std::vector<unsigned char> bytes;
    // Each round doubles the target and reads only the part not yet held. A file of 100000 bytes
    // gives 65536 first, then the remaining 34464, which reaches the cap.
    for (std::uintmax_t want = 64 * 1024;; want *= 2) {
        const std::size_t size = static_cast<std::size_t>(std::min(want, cap));
        const std::size_t had = bytes.size();
        bytes.resize(size);
        const std::size_t got = std::fread(bytes.data() + had, 1, size - had, file);
        // Cut back to what was really read, so the parser does not see the zero fill after a short
        // read.
        bytes.resize(had + got);
        int w = 0, h = 0, subsampling = 0, colourspace = 0;
        // The header is parsed from the first byte each round. A failure here may only mean that
        // too little has been read, so it does not end the search; the test below does.
        if (!bytes.empty() && tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                                                  &w, &h, &subsampling, &colourspace) == 0 &&
            w > 0 && h > 0)
            return Size{static_cast<std::size_t>(w), static_cast<std::size_t>(h)};
        if (got == 0 || bytes.size() >= cap) return std::nullopt;
    }
}

}  // namespace

std::string picture_size_message() {
    return fmt::format("That image is too large (over {} pixels wide or tall).", background::max_picture_side);
}

// An empty result means the picture can be used; otherwise it is the text to show.
std::optional<std::string> picture_file_message(const std::string& path) {
    // Opened without blocking and checked to be a regular file first: a
    // named pipe or a device must not hang the worker.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return picture_open_message;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return picture_open_message;
    }
    // From here the stream owns the descriptor and closes it on every return. Only when fdopen
    // fails is it still ours to close.
    File file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return picture_open_message;
    }
    std::array<unsigned char, 8> head{};
    const std::size_t length = std::fread(head.data(), 1, head.size(), file.get());
    PictureKind kind = kind_from_bytes(head, length);
    // The content outranks the name: a JPEG called cat.png is read as a JPEG. The name counts only
    // when the bytes are not recognised.
    if (kind == PictureKind::Unknown) kind = kind_from_name(path);
    std::optional<Size> size;
    switch (kind) {
        case PictureKind::Png:
        case PictureKind::Bmp: size = stb_header(file.get(), kind); break;
        case PictureKind::Jpeg:
            // The first 8 bytes are already consumed, and jpeg_header reads from the current
            // position.
            std::rewind(file.get());
            size = jpeg_header(file.get(), static_cast<std::uintmax_t>(info.st_size));
            break;
        case PictureKind::Unknown: break;
    }
    if (!size) return picture_open_message;
    // A side of exactly the limit passes. The sides are tested before the memory, so a picture
    // that fails both gets the message about its size.
    if (size->width > background::max_picture_side || size->height > background::max_picture_side)
        return picture_size_message();
    if (!background::check_picture_size(size->width, size->height, size->decoder_bytes_per_pixel))
        return picture_memory_message;
    return std::nullopt;
}

std::optional<std::string> system_picture_dialog() {
    FileDialogOptions options;
    options.filters.push_back({"Images", {"png", "jpg", "jpeg"}});
    return run_file_dialog(options);
}

std::optional<PickedPicture> pick_background_image(const OpenPictureDialog& dialog,
                                                   const std::function<void()>& repaint) {
    std::optional<PickedPicture> result;
    // The check reads the file, so it is done here on the picker's thread. A cancelled dialog
    // leaves the result empty.
    if (auto path = dialog()) result = PickedPicture{*path, picture_file_message(*path)};
    if (repaint) repaint();
    return result;
}

PickerWorker::PickerWorker(OpenPictureDialog dialog, std::function<void()> repaint) {
    std::packaged_task<std::optional<PickedPicture>()> task(
        [dialog = std::move(dialog), repaint = std::move(repaint)] { return pick_background_image(dialog, repaint); });
    // The future has to be taken before the task is moved into the thread. The task also stores an
    // exception from the dialog in it, where it would otherwise end the program.
    result_ = task.get_future();
    // Detached: a dialog still open when the window closes must not hold it.
    std::thread(std::move(task)).detach();
}

bool PickerWorker::finished() const {
    // A wait of zero only polls. After take the future is no longer valid, and the first test
    // keeps wait_for from being called on it.
    return result_.valid() && result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// To be called once, after finished is true, as get would otherwise block. The outer value is
// empty when the dialog threw, the inner one when it was cancelled.
std::optional<std::optional<PickedPicture>> PickerWorker::take() {
    try {
        return result_.get();
    } catch (...) {
        return std::nullopt;
    }
}

void start_picker(EffectsTabState& tab, OpenPictureDialog dialog, std::function<void()> repaint) {
    // A second click while a picker is held does nothing, not even clear the message.
    if (tab.picker_worker) return;
    tab.background_message.reset();
    try {
        tab.picker_worker = std::make_unique<PickerWorker>(std::move(dialog), std::move(repaint));
    } catch (const std::system_error&) {
        // No thread for the dialog: the button stays usable and nothing changes.
    }
}

// Returns true while a picker is still held. A cancelled or failed dialog changes neither the
// effects nor the message.
bool collect_picker(EffectsTabState& tab, std::optional<Effects>& pending_effects, const Effects& current,
                    engine::EngineApi& engine) {
    if (tab.picker_worker && tab.picker_worker->finished()) {
        auto outcome = tab.picker_worker->take();
        tab.picker_worker.reset();
        if (outcome && *outcome) {
            PickedPicture& picked = **outcome;
            if (picked.message) {
                tab.background_message = std::move(picked.message);
            } else if (!is_valid_utf8(picked.path)) {
                tab.background_message = picture_name_message;
            } else {
                tab.background_message.reset();
                // Copied before the path is moved into the effects below.
                tab.own_picture_path = picked.path;
                // The new effects start from current, so a change still waiting here is dropped
                // and not merged.
                pending_effects.reset();
                Effects effects = current;
                effects.background = Background::Image{std::move(picked.path)};
                engine.set_effects(effects, true);
            }
        }
    }
    return tab.picker_worker != nullptr;
}

}  // namespace quorvel::app
