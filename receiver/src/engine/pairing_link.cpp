/*
 * Makes the pairing link and the random secret inside it. The secret comes from getrandom, or from
 * /dev/urandom if that fails; the link joins the encoded fingerprint and secret with the escaped
 * computer name.
 */
#include "engine/pairing_link.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "core/base64.hpp"
#include "core/invariant.hpp"

namespace quorvel::engine {
namespace {

constexpr char hex_upper[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool fill_from_getrandom(link::PairingSecret& secret) {
    std::size_t filled = 0;
    while (filled < secret.size()) {
        // May return fewer bytes than asked: after 10 of 16, the next round asks for the remaining
        // 6. A signal only repeats the call.
        const ssize_t got = ::getrandom(secret.data() + filled, secret.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// Starts again at byte 0, overwriting anything a failed getrandom left behind.
bool fill_from_urandom(link::PairingSecret& secret) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t filled = 0;
    while (filled < secret.size()) {
        const ssize_t got = ::read(fd, secret.data() + filled, secret.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        // Leaves the loop instead of returning, so the descriptor is closed; the size comparison
        // then reports the short read.
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return filled == secret.size();
}

}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and index outside the hex
        // table. As unsigned it gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex_upper[c >> 4];
            out += hex_upper[c & 0x0f];
        }
    }
    return out;
}

std::string pairing_link(const link::Fingerprint& computer, const link::PairingSecret& secret,
                         std::string_view computer_name) {
    // Only the name needs escaping, as base64url without padding uses unreserved characters. An
    // "&" in the name becomes "%26" and cannot start another field.
    return "quorvel://pair?v=2&fp=" + base64url_encode(computer) + "&s=" + base64url_encode(secret) +
           "&n=" + percent_encode(computer_name);
}

link::PairingSecret random_secret() {
    link::PairingSecret secret{};
    if (!fill_from_getrandom(secret) && !fill_from_urandom(secret)) fail_invariant("the system has randomness");
    return secret;
}

}  // namespace quorvel::engine
