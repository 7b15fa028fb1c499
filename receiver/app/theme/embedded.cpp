/*
 * Places font and picture files in the program's read-only data and exposes each as a span between
 * two assembler labels. The logo is also decoded, once, in the background: the first request
 * starts the work and later ones share its result. The spans own nothing and stay valid for the
 * whole run.
 */
#include "theme/embedded.hpp"

#include <future>

// Each file is assembled straight into read-only data; the build names the
// files (QUORVEL_EMBED_*) and makes this unit depend on them.
#define QUORVEL_EMBED(name, file)                                             \
    asm(".section .rodata\n"                                                  \
        ".balign 16\n"                                                        \
        ".global " #name "_begin\n" #name "_begin:\n"                         \
        ".incbin \"" file "\"\n"                                              \
        ".global " #name "_end\n" #name "_end:\n"                             \
        ".byte 0\n"                                                           \
        ".previous\n");                                                       \
    extern "C" const unsigned char name##_begin[];                            \
    extern "C" const unsigned char name##_end[];

// Each use defines a pair of global symbols from its first argument, so that name must be unique
// in the whole program. The second must expand to a string literal, since it is joined into the
// assembler text.
QUORVEL_EMBED(quorvel_inter_regular, QUORVEL_EMBED_INTER_REGULAR)
QUORVEL_EMBED(quorvel_inter_semibold, QUORVEL_EMBED_INTER_SEMIBOLD)
QUORVEL_EMBED(quorvel_fallback_font, QUORVEL_EMBED_FALLBACK)
QUORVEL_EMBED(quorvel_monospace_font, QUORVEL_EMBED_MONOSPACE)
QUORVEL_EMBED(quorvel_logo_png, QUORVEL_EMBED_LOGO)

namespace quorvel::app {
namespace {
// The end label stands before the extra zero byte, so a file of 1000 bytes gives a span of exactly
// 1000.
std::span<const unsigned char> between(const unsigned char* begin, const unsigned char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

std::span<const unsigned char> inter_regular_font() {
    return between(quorvel_inter_regular_begin, quorvel_inter_regular_end);
}
std::span<const unsigned char> inter_semibold_font() {
    return between(quorvel_inter_semibold_begin, quorvel_inter_semibold_end);
}
std::span<const unsigned char> fallback_font() {
    return between(quorvel_fallback_font_begin, quorvel_fallback_font_end);
}
std::span<const unsigned char> monospace_font() {
    return between(quorvel_monospace_font_begin, quorvel_monospace_font_end);
}
std::span<const unsigned char> logo_png() { return between(quorvel_logo_png_begin, quorvel_logo_png_end); }

namespace {
std::shared_future<std::optional<RgbaImage>>& logo_decode() {
    // A local static is initialised once even when threads race to it, so only one decode runs.
    // The async policy starts it without waiting for get(), and the shared future lets get() be
    // called repeatedly, from several callers.
    static std::shared_future<std::optional<RgbaImage>> decoded =
        std::async(std::launch::async, [] { return decode_png_rgba(logo_png()); }).share();
    return decoded;
}
}  // namespace

// Only the start matters here; calling this early lets the decode overlap other work, and
// repeating it has no effect.
void start_logo_decode() { (void)logo_decode(); }

// Blocks until the decode ends. The reference points into the result kept by the static future, so
// callers need no copy.
const std::optional<RgbaImage>& logo_picture() { return logo_decode().get(); }

}  // namespace quorvel::app
