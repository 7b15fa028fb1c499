#include "platform/qr_encoder.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <qrencode.h>

namespace quorvel::platform {
namespace {

struct QrCodeDelete {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

Result<QrGrid> encode_qr(std::string_view text) {
    const std::string terminated(text);
    errno = 0;
    // Version 0 asks for the smallest that fits; case-sensitive 8-bit hints
    // let the encoder split the text into its own best segments.
    std::unique_ptr<QRcode, QrCodeDelete> code(
        QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code) {
        if (errno == ERANGE) return fail("the text is too long for a QR code");
        return fail("QR encoding failed: {}", std::strerror(errno));
    }
    QrGrid grid;
    grid.width = code->width;
    const std::size_t count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    grid.dark.resize(count);
    for (std::size_t i = 0; i < count; ++i) grid.dark[i] = (code->data[i] & 1) != 0;
    return grid;
}

}  // namespace quorvel::platform
