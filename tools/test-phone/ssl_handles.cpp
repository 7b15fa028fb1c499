/*
 * Turns the calling thread's OpenSSL error queue into one message and empties it, so a later
 * failure cannot report a stale cause.
 */
#include "ssl_handles.hpp"

#include <openssl/err.h>

namespace quorvel::phone {

std::string ssl_error_text() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace quorvel::phone
