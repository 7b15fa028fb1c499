/*
 * Runs the terminal's side of both ways to pair. For QR pairing it makes a secret, derives the tag
 * and the link from it, draws the link and returns the offer for the caller to wait on. For code
 * pairing it polls the shared CodePairing until a code appears, then passes one yes or no back to
 * it.
 */
#include "console/terminal_pairing.hpp"

#include <chrono>
#include <iostream>
#include <thread>

#include "console/terminal_text.hpp"
#include "core/invariant.hpp"
#include "engine/pairing_link.hpp"
#include "link/connect.hpp"
#include "link/pairing_offer.hpp"
#include "storage/logging.hpp"
#include "storage/text.hpp"

namespace quorvel::console {

// The loops ask is_dark about modules outside the grid, which must count as light there to form
// the quiet zone. For a width of 21, r runs from -2 to 22, giving 13 lines that cover rows -2 to
// 23.
std::vector<std::string> qr_lines(const platform::QrGrid& grid) {
    std::vector<std::string> lines;
    const int w = grid.width;
    for (int r = -2; r < w + 2; r += 2) {
        std::string line = "  ";
        for (int c = -2; c <= w + 1; ++c) {
            const bool top = grid.is_dark(r, c);
            const bool bottom = grid.is_dark(r + 1, c);
            // Light modules are the inked ones, so the symbol has its proper polarity on a
            // terminal with light text on a dark background. Light above dark becomes the upper
            // half block.
            if (!top && !bottom)
                line += "\u2588";
            else if (!top && bottom)
                line += "\u2580";
            else if (top && !bottom)
                line += "\u2584";
            else
                line += ' ';
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

QrOffer show_pairing_qr(const link::Identity& identity, std::ostream& out, Clock& clock) {
    QrOffer offer;
    offer.secret = engine::random_secret();
    offer.tag = link::pairing_offer_tag(offer.secret);
    offer.expires = clock.now() + link::offer_lifetime;
    const std::string text = engine::pairing_link(identity.fingerprint, offer.secret,
                                                  link::shorten_at_char_boundary(link::computer_name()));
    auto grid = platform::encode_qr(text);
    if (!grid) fail_invariant("a pairing link fits in a QR code");

    out << "\nScan this with the Quorvel app on your phone (Settings > Pair with a computer):\n\n";
    for (const auto& line : qr_lines(*grid)) out << line << '\n';
    out << '\n' << std::flush;
    const auto log = log_target("quorvel");
    log->info("waiting for a phone to scan the code (valid for {} minutes)",
              std::chrono::duration_cast<std::chrono::minutes>(link::offer_lifetime).count());
    // The link holds the secret; the tag is all a log reader may learn.
    log->debug("pairing offer made, tag {}", offer.tag);
    return offer;
}

std::string spaced_code(std::string_view code) {
    if (code.size() != 6) return std::string(code);
    return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3));
}

bool answer_is_yes(const std::optional<std::string>& line) {
    // Malformed text is a no before it is trimmed. "  YES " ends up as "yes" and is accepted,
    // "yep" is not.
    if (!line || !is_valid_utf8(*line)) return false;
    std::string word(trim_unicode_whitespace(*line));
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return word == "y" || word == "yes";
}

void confirm_pairing_code(link::CodePairing& pairing, std::istream& in, std::ostream& out) {
    std::string code;
    // There is no time limit here: the loop ends only when the pairing finishes or has a code.
    for (;;) {
        const auto snapshot = pairing.snapshot();
        if (snapshot.finished) return;
        if (snapshot.code) {
            code = *snapshot.code;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    out << "\n  Pairing code:  " << spaced_code(code) << "\n\n"
        << "Does the phone show the same code? Tap Pair on the phone, then type y and Enter here.\n"
        << std::flush;
    std::optional<std::string> answer;
    // An answer longer than anyone types is no answer.
    if (std::string line; read_typed_line(in, line) == TypedLine::Read) answer = std::move(line);
    // Ended input and an overlong line leave `answer` empty, so both are passed on as a refusal.
    pairing.decide(answer_is_yes(answer));
}

void run_code_prompt(std::shared_ptr<link::CodePairing> pairing) { confirm_pairing_code(*pairing, std::cin, std::cout); }

}  // namespace quorvel::console
