/*
 * Turns a YUY2 frame into a JPEG file by way of a temporary file. save_snapshot checks the size,
 * converts the pixels and has encode run libjpeg with a destination that fills one buffer and
 * writes it to the descriptor. An encoder or write failure leaves by longjmp to the jump point in
 * encode, its cause kept in the shared Encoder. Only after fsync and close have succeeded does
 * claim_name give the file its capture name, and a name already taken leads to another try.
 */
#include "captures/snapshot_writer.hpp"

#include <fcntl.h>
#include <stdio.h>  // jpeglib.h needs FILE and size_t first
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "media/effects/conversions.hpp"
#include "storage/folders.hpp"

namespace quorvel::app {

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::system_category().message(error_number), error_number);
}

namespace {

constexpr std::size_t write_buffer_size = 8192;
// A JPEG header stores each side in 16 bits, so 65535 is the largest it can name.
constexpr std::size_t max_jpeg_side = 65535;

// libjpeg reports failures by calling error_exit, which must not return;
// it jumps back to the encoder's set-up point with the message kept here.
struct Encoder {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    jpeg_destination_mgr destination;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int fd = -1;
    // Zero means that no write failed; save_snapshot then takes its text from `message` instead.
    int write_errno = 0;
    JOCTET buffer[write_buffer_size];
};

Encoder* encoder_of(j_common_ptr cinfo) { return reinterpret_cast<Encoder*>(cinfo->client_data); }

[[noreturn]] void on_error(j_common_ptr cinfo) {
    Encoder* encoder = encoder_of(cinfo);
    (*cinfo->err->format_message)(cinfo, encoder->message);
    std::longjmp(encoder->jump, 1);
}

void on_message(j_common_ptr, int) {}  // warnings are not shown

// write may take fewer bytes than it was offered, so the loop moves on by what was taken: if 5000
// of 8192 bytes go out, the next call offers 3192. A call interrupted by a signal is repeated.
// `error` is set only when the result is false.
bool write_all(int fd, const JOCTET* data, std::size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void init_destination(j_compress_ptr cinfo) {
    Encoder* encoder = encoder_of(reinterpret_cast<j_common_ptr>(cinfo));
    cinfo->dest->next_output_byte = encoder->buffer;
    cinfo->dest->free_in_buffer = write_buffer_size;
}

[[noreturn]] void fail_write(Encoder* encoder, int error) {
    encoder->write_errno = error;
    std::longjmp(encoder->jump, 1);
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
    Encoder* encoder = encoder_of(reinterpret_cast<j_common_ptr>(cinfo));
    int error = 0;
    // libjpeg calls this when the buffer is full and expects all of it written, whatever
    // free_in_buffer says at that moment.
    if (!write_all(encoder->fd, encoder->buffer, write_buffer_size, error)) fail_write(encoder, error);
    init_destination(cinfo);
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    Encoder* encoder = encoder_of(reinterpret_cast<j_common_ptr>(cinfo));
    // The last buffer is often only part full: with 8000 bytes still free, 192 are written.
    const std::size_t used = write_buffer_size - cinfo->dest->free_in_buffer;
    int error = 0;
    if (!write_all(encoder->fd, encoder->buffer, used, error)) fail_write(encoder, error);
}

// Encodes `rgbx` (4 bytes a pixel, the fourth ignored) into `encoder->fd`.
// Only plain data lives between the jump point and the jumps.
bool encode(Encoder* encoder, const std::uint8_t* rgbx, JDIMENSION width, JDIMENSION height) {
    jpeg_compress_struct* cinfo = &encoder->cinfo;
    cinfo->err = jpeg_std_error(&encoder->error);
    encoder->error.error_exit = on_error;
    encoder->error.emit_message = on_message;
    // setjmp gives 0 on the way in and 1 after a jump out of the libjpeg calls below. Destroying
    // the compressor frees libjpeg's memory; the descriptor stays open for save_snapshot to close.
    if (setjmp(encoder->jump)) {
        jpeg_destroy_compress(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    cinfo->client_data = encoder;
    encoder->destination.init_destination = init_destination;
    encoder->destination.empty_output_buffer = empty_output_buffer;
    encoder->destination.term_destination = term_destination;
    cinfo->dest = &encoder->destination;

    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(cinfo);  // YCbCr, the standard Huffman tables, no restart markers
    jpeg_set_quality(cinfo, 92, TRUE);
    cinfo->optimize_coding = FALSE;
    cinfo->write_JFIF_header = TRUE;
    cinfo->JFIF_major_version = 1;
    cinfo->JFIF_minor_version = 2;
    cinfo->density_unit = 0;
    cinfo->X_density = 1;
    cinfo->Y_density = 1;
    // The defaults halve the chroma in both directions; a factor of 1 for each component keeps it
    // at full resolution. This has to follow jpeg_set_defaults, which would set the factors back.
    for (int i = 0; i < cinfo->num_components; ++i) {
        cinfo->comp_info[i].h_samp_factor = 1;
        cinfo->comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(cinfo, TRUE);
    const std::size_t stride = std::size_t{width} * 4;
    while (cinfo->next_scanline < cinfo->image_height) {
        // libjpeg only reads the row, but its row type is not const. next_scanline advances with
        // each row written, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(rgbx + stride * cinfo->next_scanline);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    jpeg_destroy_compress(cinfo);
    return true;
}

// Gives the complete temporary file the name `target`, never replacing a
// file that holds it already (EEXIST then).
int claim_name(const std::filesystem::path& temp, const std::filesystem::path& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS say that the exclusive rename is not supported here; any other error,
    // EEXIST included, goes straight back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the exclusive rename: a hard link is exclusive too.
    if (::link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    // EPERM and EOPNOTSUPP mean that hard links cannot be made here, which leaves the reservation
    // below.
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP)) return errno;
    // Neither: reserve the name exclusively, then move the picture over the reservation.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // Kept before unlink, which may change errno.
        const int error = errno;
        ::unlink(target.c_str());
        return error;
    }
    return 0;
}

}  // namespace

SnapshotResult save_snapshot(const std::filesystem::path& folder, const media::FrameSnapshot& frame,
                             const Clock& clock) {
    if (frame.width == 0 || frame.height == 0 || frame.width > max_jpeg_side || frame.height > max_jpeg_side)
        return std::unexpected(fmt::format("a picture of {}x{} pixels cannot be saved as a JPEG", frame.width,
                                           frame.height));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));

    const std::vector<std::uint8_t> rgba = media::yuy2_to_rgba(frame.pixels, frame.width, frame.height);

    std::filesystem::path target = capture_file_name(folder, "jpg", clock);
    const std::filesystem::path temp = unique_temp_path(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));

    auto encoder = std::make_unique<Encoder>();
    encoder->fd = fd;
    bool ok = encode(encoder.get(), rgba.data(), static_cast<JDIMENSION>(frame.width),
                     static_cast<JDIMENSION>(frame.height));
    std::string failure;
    if (!ok) failure = encoder->write_errno ? os_error_text(encoder->write_errno) : std::string(encoder->message);
    // The data is forced to the disk before the file gets its name, so that after a crash the name
    // does not stand for a picture that was never fully stored.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        failure = os_error_text(errno);
    }
    // close runs whatever came before; its error counts only if nothing failed earlier, so the
    // first cause is the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = os_error_text(errno);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return std::unexpected(failure);
    }
    // Another file may take the chosen name meanwhile: then the next number.
    for (int attempt = 0;; ++attempt) {
        const int error = claim_name(temp, target);
        if (error == 0) return target;
        // Only a taken name is worth another try. Attempts count from 0, so the 1001st failure
        // ends the loop with the text for EEXIST.
        if (error != EEXIST || attempt == 1000) {
            ::unlink(temp.c_str());
            return std::unexpected(os_error_text(error));
        }
        target = capture_file_name(folder, "jpg", clock);
    }
}

}  // namespace quorvel::app
