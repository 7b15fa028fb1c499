/*
 * Condenses OpenSSL's per-thread error queue into one short text.
 */
#include "link/openssl.hpp"

#include <openssl/err.h>

namespace quorvel::link::ossl {

std::string error_text(const char* fallback) {
    unsigned long code = ERR_peek_last_error();
    std::string text = fallback;
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        // A code with no registered reason string gives null, so the generic form in the buffer
        // stands in.
        text = reason != nullptr ? reason : buffer;
    }
    // Entries left behind could be mistaken for a later call's failure.
    ERR_clear_error();
    return text;
}

}  // namespace quorvel::link::ossl
