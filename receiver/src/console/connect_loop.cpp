/*
 * Finds a phone, connects to it and, once the attempt or session is over, uses the returned error
 * to decide what the next round may try. One LoopState lives across the rounds: select_phone reads
 * it to choose among the discovered phones, warning_pass adds the names it has handled, and the
 * end of a round records a QR pairing and skipped or refused phones. With a host address,
 * discovery and selection are left out. Callbacks given to connect_phone report pairing and
 * connection through locals of the round.
 */
#include "console/connect_loop.hpp"

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "console/terminal_text.hpp"
#include "core/thread.hpp"
#include "link/code_pairing.hpp"
#include "link/phone_search.hpp"
#include "link/protocol_constants.hpp"
#include "media/handoff/phone_media.hpp"
#include "storage/logging.hpp"

namespace quorvel::console {
namespace {

// A phone that announces no fingerprint counts as unpaired; the first test also guards the
// dereference.
bool is_paired(const link::DiscoveredPhone& phone, link::PairedStore& store) {
    return phone.fingerprint && store.is_paired(*phone.fingerprint);
}

// For a `--host` address `id` and `skip` stay empty, so such a target never enters the skipped or
// refused sets.
struct Target {
    link::SocketAddress address;
    std::string name;
    std::optional<std::string> id;
    std::optional<std::string> skip;  // the skip key of a discovered phone
};

}  // namespace

Result<link::SocketAddress> parse_host_address(std::string_view text) {
    if (auto address = link::SocketAddress::parse(text)) return *address;
    if (auto ip = link::IpAddress::parse(text)) return link::SocketAddress(*ip, link::default_port);
    return fail("not an IP address or IP:port: {}", shown(text));
}

bool name_matches(const std::optional<std::string>& filter, std::string_view name) {
    if (!filter) return true;
    return lower_unicode(name).find(lower_unicode(*filter)) != std::string::npos;
}

bool qr_offer_expired(const LoopState& state, Clock::SteadyTime now) {
    // `qr_paired` must be tested because pairing clears the offer; without it the round after a
    // successful pairing would count as expired. The instant of expiry itself already counts as
    // expired.
    return state.qr && !state.qr_paired && (!state.offer || now >= state.offer->expires);
}

std::string skip_key(const link::DiscoveredPhone& phone) {
    // The address is part of the key, so a phone that turns up at a new address is tried afresh.
    return phone.name + "\n" + phone.address.to_string();
}

std::optional<link::DiscoveredPhone> select_phone(const std::vector<link::DiscoveredPhone>& phones,
                                                  const LoopState& state, link::PairedStore& store) {
    std::optional<link::DiscoveredPhone> refused_before;
    for (const auto& phone : phones) {
        // Tested before `state.qr`, which stays true for the whole run and would otherwise keep
        // looking for an offer already used up.
        if (state.qr_paired) {
            // The phone paired by QR: found again by its own fingerprint.
            if (phone.protocol == link::protocol_version && phone.fingerprint == state.qr_paired &&
                store.is_paired(*phone.fingerprint))
                return phone;
            continue;
        }
        if (state.qr) {
            if (state.offer && phone.pair_tag == state.offer->tag && !state.skipped.contains(skip_key(phone)))
                return phone;
            continue;
        }
        if (!name_matches(state.phone_filter, phone.name) || phone.protocol != link::protocol_version) continue;
        // While a code pairing is due, unpaired phones qualify too; afterwards only paired ones
        // do.
        if (!state.pair_code && !is_paired(phone, store)) continue;
        if (!state.refused.contains(skip_key(phone))) return phone;
        // Only the first refused phone is kept. With A and B refused and C not, C is returned;
        // with A and B alone, A is.
        if (!refused_before) refused_before = phone;
    }
    return refused_before;
}

std::vector<std::string> warning_pass(const std::vector<link::DiscoveredPhone>& phones, LoopState& state,
                                      link::PairedStore& store) {
    std::vector<std::string> warnings;
    for (const auto& phone : phones) {
        if (!name_matches(state.phone_filter, phone.name)) continue;
        // The name is recorded even if no warning follows, so a phone found in order at its first
        // look is not warned about later in the run.
        if (!state.warned.insert(phone.name).second) continue;
        if (phone.protocol != link::protocol_version)
            warnings.push_back(fmt::format("{} has an older Quorvel app; update it on the phone", shown(phone.name)));
        else if (!state.qr && !is_paired(phone, store))
            warnings.push_back(
                fmt::format("{} isn't paired with this computer; run `quorvel --pair`", shown(phone.name)));
    }
    return warnings;
}

Error run_connect_loop(LoopContext& context) {
    const auto log = log_target("quorvel");
    const Args& args = context.args;
    Clock& clock = *context.clock;
    link::PairedStore& store = *context.identity->paired_store;

    LoopState state;
    state.phone_filter = args.phone;
    // `--pair` alone pairs by QR; together with `--host` or `--phone` it pairs by code.
    state.qr = args.pair && !args.host && !args.phone;
    state.pair_code = args.pair && !state.qr;
    state.offer = context.offer;

    for (;;) {
        if (qr_offer_expired(state, clock.now())) {
            log->warn("the pairing code has expired; run `quorvel --pair` again");
            context.exit_program(1);
        }

        Target target;
        if (args.host) {
            auto address = parse_host_address(*args.host);
            if (!address) return address.error();
            target = Target{*address, address->to_string(), std::nullopt, std::nullopt};
        } else {
            if (state.announce) log->info("searching for phones on the network...");
            auto phones = link::discover_phones();
            if (!phones) return phones.error();
            auto chosen = select_phone(*phones, state, store);
            if (!chosen) {
                for (const auto& warning : warning_pass(*phones, state, store)) log->warn("{}", warning);
                // Keeps the search message from repeating on each empty search; it is turned on
                // again after a connection attempt.
                state.announce = false;
                continue;
            }
            log->info("found {} at {}", shown(chosen->name), chosen->address.to_string());
            target = Target{chosen->address, chosen->name, chosen->id, skip_key(*chosen)};
        }

        // Shared because the detached prompt thread may outlive this round.
        auto code_pairing = std::make_shared<link::CodePairing>();
        link::ConnectRequest request;
        request.phone_name = target.name;
        request.phone_id = target.id;
        request.identity = context.identity;
        request.hw_decode = args.hw_decode;
        request.want_microphone = !args.no_mic;
        // Fixed before connecting: a successful pairing clears the offer, yet the error handling
        // below still has to know how this attempt was made.
        const bool pairing_by_qr = state.qr && state.offer && !state.qr_paired;
        if (pairing_by_qr) {
            request.pairing = link::pairing_mode::Qr{state.offer->secret};
        } else if (state.pair_code) {
            request.pairing = link::pairing_mode::Code{code_pairing};
            spawn_named("code-prompt", [code_pairing] { run_code_prompt(code_pairing); }).detach();
        }
        std::optional<link::Fingerprint> paired;
        std::atomic<bool> connected{false};
        // Both callbacks capture locals of this round by reference, so they must not be called
        // after connect_phone has returned.
        request.on_paired = [&paired](const link::Fingerprint& fingerprint) { paired = fingerprint; };
        request.on_connected = [&connected](const link::Hello&) { connected = true; };

        media::PhoneMedia media(context.output);
        const Error ended = link::connect_phone(target.address, media, request, *context.slot);

        // Whether this attempt used the pairing up: it reached the exchange.
        const bool reached_pairing = paired || connected || ended.is(ErrorKind::PairingFailed) ||
                                     code_pairing->snapshot().code.has_value();
        if (paired && pairing_by_qr) {
            // From the next round on, select_phone accepts only this fingerprint.
            state.qr_paired = *paired;
            state.offer.reset();  // one pairing per offer
        }

        if (ended.is(ErrorKind::PairingFailed)) {
            log->warn("{}", ended.message());
            // A failed code pairing ends the program here, so the line below is reached only for
            // QR.
            if (!pairing_by_qr) context.exit_program(1);
            // It never proved the secret: wait for the phone that scanned the code.
            if (target.skip) state.skipped.insert(*target.skip);
        } else if (ended.is(ErrorKind::NotPaired)) {
            log->warn("{}; run `quorvel --pair` to pair it", ended.message());
            if (args.host) context.exit_program(1);
            if (target.skip) state.refused.insert(*target.skip);
        } else {
            // Nothing is recorded for other errors, so the same phone can be chosen again next
            // round.
            log->warn("{}", ended.full());
        }

        code_pairing->decide(false);
        // Later rounds then start no code prompt, and in a search they accept only phones already
        // paired.
        if (reached_pairing) state.pair_code = false;
        state.announce = true;
        clock.sleep_for(retry_pause);
    }
}

}  // namespace quorvel::console
