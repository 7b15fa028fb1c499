/*
 * Decides which phone to connect to next and how to pair with it, from one pass's view and the
 * engine state. A live QR offer is tried first; if it yields no phone, the target selects the
 * path: nothing, a search among paired phones, a chosen phone or a bare address. An empty answer
 * means this pass has nothing to connect to. Planning also writes to the state, where it drops an
 * expired offer, publishes a new code pairing or records why a phone was refused.
 */
#include "engine/connect_plan.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quorvel::engine {
namespace {

// These phones are planned with pairing mode None, so the store must already know the fingerprint
// they announce; one that announces none is left out.
bool candidate(const link::DiscoveredPhone& phone, link::PairedStore& store) {
    return phone.protocol == 2 && phone.fingerprint && store.is_paired(*phone.fingerprint);
}

ConnectPlan plan_for(const link::DiscoveredPhone& phone, link::PairingMode mode) {
    return ConnectPlan{phone.name, phone.id, phone.address, std::move(mode)};
}

std::optional<ConnectPlan> look_for_phone(const PassView& pass, link::PairedStore& store) {
    std::vector<const link::DiscoveredPhone*> candidates;
    for (const auto& phone : pass.phones)
        if (candidate(phone, store)) candidates.push_back(&phone);
    const auto& settings = pass.settings;
    auto first = [&](auto matches) -> std::optional<ConnectPlan> {
        for (const auto* phone : candidates)
            if (matches(*phone)) return plan_for(*phone, link::pairing_mode::None{});
        return std::nullopt;
    };
    // A remembered id decides alone. When no candidate has it, the search ends empty and does not
    // fall back to the name or to a lone candidate, so a different phone is not connected instead.
    if (settings.last_phone_id)
        return first([&](const link::DiscoveredPhone& p) { return p.id == settings.last_phone_id; });
    if (settings.last_phone)
        return first([&](const link::DiscoveredPhone& p) { return p.name == *settings.last_phone; });
    // With nothing remembered, a single candidate is taken, while two or more leave the choice
    // open.
    if (candidates.size() == 1) return plan_for(*candidates.front(), link::pairing_mode::None{});
    return std::nullopt;
}

std::optional<ConnectPlan> pick_phone(const PassView& pass, const connect_target::Phone& target, EngineState& state,
                                      link::PairedStore& store) {
    // With a fingerprint only the entry that announced it will do: a look-alike
    // of the same name is never paired or connected in its place.
    const auto phone = std::find_if(pass.phones.begin(), pass.phones.end(), [&](const link::DiscoveredPhone& p) {
        return p.name == target.name && (!target.fingerprint || p.fingerprint == target.fingerprint);
    });
    if (phone == pass.phones.end()) return std::nullopt;
    if (phone->protocol != 2) {
        state.error = older_app_text(phone->name);
        // The target is dropped along with setting the error, so the state stops asking for a
        // phone that cannot be connected.
        state.target = connect_target::Disconnect{};
        return std::nullopt;
    }
    if (phone->fingerprint && store.is_paired(*phone->fingerprint))
        return plan_for(*phone, link::pairing_mode::None{});
    auto pairing = std::make_shared<link::CodePairing>();
    // The state and the plan are given the same pairing object, so what one side does with it is
    // seen by the other.
    state.pairing = pairing_state::Code{phone->name, pairing};
    return plan_for(*phone, link::pairing_mode::Code{pairing});
}

}  // namespace

std::string older_app_text(const std::string& name) {
    return fmt::format("{} has an older Quorvel app that can't connect to this computer. Update the app on the phone.",
                       name);
}

std::optional<ConnectPlan> plan_connection(const PassView& pass, EngineState& state, link::PairedStore& store,
                                           SteadyTime now) {
    if (auto* qr = std::get_if<pairing_state::Qr>(&state.pairing)) {
        // The offer is already over at the exact moment of expiry. qr points into state.pairing,
        // so it must not be used once None is assigned.
        if (now >= qr->offer.expires) {
            state.pairing = pairing_state::None{};
        } else if (auto phone = state.offer_phone(now)) {
            return plan_for(*phone, link::pairing_mode::Qr{qr->offer.secret});
        }
    }
    return std::visit(
        [&](const auto& target) -> std::optional<ConnectPlan> {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, connect_target::Disconnect>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, connect_target::LookForPhone>) {
                return look_for_phone(pass, store);
            } else if constexpr (std::is_same_v<T, connect_target::Phone>) {
                return pick_phone(pass, target, state, store);
            } else {
                // An address brings no fingerprint to look up in the store, so this path always
                // starts a code pairing, and the address text serves as the phone's name.
                const std::string text = target.address.to_string();
                auto pairing = std::make_shared<link::CodePairing>();
                state.pairing = pairing_state::Code{text, pairing};
                return ConnectPlan{text, std::nullopt, target.address, link::pairing_mode::Code{pairing}};
            }
        },
        pass.target);
}

}  // namespace quorvel::engine
