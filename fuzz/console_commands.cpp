// The console's typed commands against a session whose records came from a
// hostile phone: every line is answered or skipped, never crashes or throws,
// and nothing printed holds a control character or malformed UTF-8, whatever
// the phone called itself. Sending goes to a connection whose TLS never
// started, so every send fails with the connection's error, as after a drop.
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "console/commands.hpp"
#include "link/connection.hpp"
#include "link/messages.hpp"
#include "link/session.hpp"
#include "storage/text.hpp"

namespace {

using namespace quorvel;

// Input layout: without a NUL byte, the typed text with no phone connected.
// Otherwise the phone's Hello, Capabilities and State as JSON, one per line
// (each left out when it does not read), a NUL, then the typed text.
std::shared_ptr<link::Session> session_from(std::string_view records) {
    static SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) std::abort();
    auto connection =
        std::make_shared<link::Connection>(link::UniqueFd(), link::SslHandle(SSL_new(context)), link::Fingerprint{});
    auto session = std::make_shared<link::Session>(std::chrono::steady_clock::time_point{}, std::move(connection),
                                                   link::SocketAddress{});
    std::string_view lines[3];
    for (auto& line : lines) {
        const std::size_t end = records.find('\n');
        line = records.substr(0, end);
        records = end == std::string_view::npos ? std::string_view() : records.substr(end + 1);
    }
    auto info = session->info.lock();
    if (auto hello = link::read_record<link::Hello>(lines[0])) info->hello = *hello;
    if (auto capabilities = link::read_record<link::Capabilities>(lines[1])) info->capabilities = *capabilities;
    if (auto state = link::read_record<link::State>(lines[2])) info->state = *state;
    info->round_trip_ms = 12.5;
    session->frames_received = 7;
    return session;
}

bool printable(std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    link::SessionSlot slot;
    std::string_view typed = input;
    if (const std::size_t cut = input.find('\0'); cut != std::string_view::npos) {
        *slot.lock() = session_from(input.substr(0, cut));
        typed = input.substr(cut + 1);
    }

    std::istringstream in{std::string(typed)};
    std::ostringstream out;
    bool quit = false;
    console::run_console(in, out, slot, [&quit] { quit = true; });
    if (!printable(out.str())) std::abort();
    return 0;
}
