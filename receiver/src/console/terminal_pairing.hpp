#pragma once
// Pairing from a terminal. QR pairing: a fresh offer whose link is drawn as a
// QR code in block characters for the phone to scan; the link itself (it
// holds the secret) is never printed as text or logged, only the offer's tag.
// Code pairing: a prompt that waits for the attempt's 6-digit code, shows it,
// and turns the user's typed answer into the rendezvous's decision.
//
// The drawing and the answer rules are pure; the prompt polls the rendezvous
// every 50 ms and asks one question at most.

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "link/code_pairing.hpp"
#include "link/identity.hpp"
#include "link/pairing.hpp"
#include "platform/qr_encoder.hpp"

namespace quorvel::console {

// The symbol as text lines: two module rows per line, a quiet zone of two
// modules around it (three rows at the bottom), light modules drawn as blocks.
std::vector<std::string> qr_lines(const platform::QrGrid& grid);

// The offer the connect loop waits on.
struct QrOffer {
    link::PairingSecret secret{};
    std::string tag;              // what a phone that scanned it announces
    Clock::SteadyTime expires{};  // after this the offer is void
};

// Makes an offer for this computer, prints its QR code to `out` and logs
// that it is waiting. Broken internal rules: "the system has randomness",
// "a pairing link fits in a QR code".
QrOffer show_pairing_qr(const link::Identity& identity, std::ostream& out, Clock& clock = system_clock());

// "123 456" for six characters; any other code as it is.
std::string spaced_code(std::string_view code);

// Yes is "y" or "yes" in any case, blanks around it allowed; anything else,
// and no line at all, is no.
bool answer_is_yes(const std::optional<std::string>& line);

// Waits for the code (or the end of the pairing), asks, reads one answer
// from `in` and decides. Nothing is asked once the pairing has finished.
void confirm_pairing_code(link::CodePairing& pairing, std::istream& in, std::ostream& out);

// Thread body: confirm_pairing_code on the terminal.
void run_code_prompt(std::shared_ptr<link::CodePairing> pairing);

}  // namespace quorvel::console
