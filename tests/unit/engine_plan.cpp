// Choosing whom to connect to: one table over the targets, the QR offer, the
// remembered phone and the announcements that must not be trusted.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/connect_plan.hpp"
#include "engine/pairing_link.hpp"
#include "link/pairing_offer.hpp"
#include "engine_fakes.hpp"

namespace quorvel::engine {
namespace {

using namespace std::chrono_literals;
using testing::phone;

// A fixed instant handed to plan_connection, so expiry never depends on the real clock. The tests
// place offers at now, now + 1s or now + 10s.
const SteadyTime now = SteadyTime{} + 1h;

// Compared with plan->mode.index(), so the order must follow the alternatives of that variant. Qr
// is 1 here and 2 in Pairing below: the two enums cannot stand in for each other.
enum class Mode { None, Qr, Code };
enum class Pairing { None, Code, Qr };  // in the order of PairingState

// One row of the table. setup runs after both phone lists are filled, so it can narrow or tag
// them; the remaining fields are what must hold after planning.
struct Case {
    std::string title;
    std::function<void(PassView&, EngineState&)> setup;
    // Also the name expected in the code view, so a row that ends in Pairing::Code must set it.
    std::optional<std::string> planned;  // name, or nobody
    Mode mode = Mode::None;
    Pairing pairing_after = Pairing::None;
    std::optional<std::string> error_after;
    std::optional<ConnectTarget> target_after;  // unchanged when empty
};

// The secret is the same in each offer, so tags come out the same from row to row and only the
// expiry decides whether an offer is live.
PairingOffer offer(SteadyTime expires) {
    PairingOffer o;
    o.secret.fill(9);
    o.uri = pairing_link(testing::fingerprint_of(0xC0), o.secret, "PC");
    o.expires = expires;
    return o;
}

// Listed paired phones have fingerprint seeds 1 and 2; 3 is known to nobody.
std::vector<link::DiscoveredPhone> listed() {
    // Old carries Alpha's fingerprint seed but speaks protocol 1, Gamma has a fingerprint that is
    // not paired, and Bare has none. That leaves Alpha and Beta as the two phones LookForPhone may
    // pick.
    return {phone("Alpha", "10.0.0.1", 7310, 1, 2, "id-a"), phone("Beta", "10.0.0.2", 7310, 2, 2, "id-b"),
            phone("Gamma", "10.0.0.3", 7310, 3), phone("Old", "10.0.0.4", 7310, 1, 1),
            phone("Bare", "10.0.0.5", 7310)};
}

// Narrows the pass's list alone; state.phones keeps all five.
void only(PassView& pass, std::vector<std::string> names) {
    std::erase_if(pass.phones, [&](const link::DiscoveredPhone& p) {
        return std::find(names.begin(), names.end(), p.name) == names.end();
    });
}

// Changes the engine state's list and leaves the pass's copy untagged. The offer rows therefore
// hold only while planning looks for the answering phone in state.phones. The protocol is
// overwritten too, with 2 unless the caller says otherwise.
void tag_phone(EngineState& state, const std::string& name, std::string tag, std::uint32_t protocol = 2) {
    for (auto& p : state.phones)
        if (p.name == name) {
            p.pair_tag = std::move(tag);
            p.protocol = protocol;
        }
}

// The pairing must already be Qr when this is called, since std::get throws otherwise. That is why
// each setup stores the offer before it tags a phone.
std::string live_tag(const EngineState& state) { return link::pairing_offer_tag(std::get<pairing_state::Qr>(state.pairing).offer.secret); }

TEST(EnginePlan, ChoosesByOfferThenTarget) {
    const std::vector<Case> cases = {
        {"a phone answering the live offer wins over Disconnect",
         [](PassView&, EngineState& s) {
             // Nothing sets pass.target here, so the plan comes from the offer alone. Gamma is not
             // paired, which shows that the tag is enough.
             s.pairing = pairing_state::Qr{offer(now + 1s)};
             tag_phone(s, "Gamma", live_tag(s));
         },
         "Gamma", Mode::Qr, Pairing::Qr},
        {"an upper-case tag does not answer the offer",
         [](PassView&, EngineState& s) {
             s.pairing = pairing_state::Qr{offer(now + 1s)};
             std::string tag = live_tag(s);
             // Tags are compared exactly, letter case included. The row needs a tag with at least
             // one letter in it, because toupper leaves digits as they are.
             std::transform(tag.begin(), tag.end(), tag.begin(), ::toupper);
             tag_phone(s, "Gamma", tag);
         },
         std::nullopt, Mode::None, Pairing::Qr},
        {"a protocol-1 phone with the tag does not answer the offer",
         [](PassView&, EngineState& s) {
             s.pairing = pairing_state::Qr{offer(now + 1s)};
             // The tag is right and only the protocol differs from the first row, so the protocol
             // alone turns the phone away. The offer stays up for another phone to answer.
             tag_phone(s, "Gamma", live_tag(s), 1);
         },
         std::nullopt, Mode::None, Pairing::Qr},
        {"an offer expiring now is expired and removed",
         [](PassView&, EngineState& s) {
             // The boundary: expires equal to now already counts as over, while now + 1s in the
             // first row is still live. The matching tag no longer helps, and planning itself
             // clears the pairing state.
             s.pairing = pairing_state::Qr{offer(now)};
             tag_phone(s, "Gamma", live_tag(s));
         },
         std::nullopt, Mode::None, Pairing::None},
        {"LookForPhone with two paired phones and no last phone: nobody",
         [](PassView& p, EngineState&) { p.target = connect_target::LookForPhone{}; }, std::nullopt},
        {"LookForPhone with the only paired candidate",
         [](PassView& p, EngineState&) {
             p.target = connect_target::LookForPhone{};
             // Without Alpha, Beta is the one phone left with a paired fingerprint on protocol 2,
             // so it is chosen although no last phone is remembered.
             only(p, {"Beta", "Gamma", "Old", "Bare"});
         },
         "Beta"},
        {"LookForPhone by last id",
         [](PassView& p, EngineState&) {
             p.target = connect_target::LookForPhone{};
             // The id and the name point at different paired phones, so the row fails if the name
             // is asked first.
             p.settings.last_phone_id = "id-b";
             p.settings.last_phone = "Alpha";
         },
         "Beta"},
        {"LookForPhone with a last id not listed: nobody, even when the last name is",
         [](PassView& p, EngineState&) {
             p.target = connect_target::LookForPhone{};
             // A remembered id that matches nothing ends the search. Alpha is listed and paired,
             // yet its name is not used as a second try.
             p.settings.last_phone_id = "id-gone";
             p.settings.last_phone = "Alpha";
         },
         std::nullopt},
        {"LookForPhone by last name",
         [](PassView& p, EngineState&) {
             p.target = connect_target::LookForPhone{};
             // With no id remembered the name decides. Without it, Alpha and Beta would both
             // qualify and nobody would be chosen, as in the row with no last phone.
             p.settings.last_phone = "Alpha";
         },
         "Alpha"},
        {"LookForPhone never picks a paired fingerprint on protocol 1, nor a phone without one",
         [](PassView& p, EngineState&) {
             p.target = connect_target::LookForPhone{};
             // Each phone left fails for its own reason: Old for its protocol, Bare for lack of a
             // fingerprint, Gamma because its fingerprint is not in the store.
             only(p, {"Old", "Bare", "Gamma"});
         },
         std::nullopt},
        {"Phone target, paired: no pairing",
         [](PassView& p, EngineState&) { p.target = connect_target::Phone{"Alpha"}; }, "Alpha"},
        {"Phone target without a fingerprint: a code pairing",
         [](PassView& p, EngineState&) { p.target = connect_target::Phone{"Bare"}; }, "Bare", Mode::Code,
         Pairing::Code},
        {"Phone target on protocol 1: the older-app text and Disconnect",
         [](PassView& p, EngineState&) { p.target = connect_target::Phone{"Old"}; }, std::nullopt, Mode::None,
         Pairing::None, older_app_text("Old"), connect_target::Disconnect{}},
        {"Phone target not listed: nobody, no text",
         [](PassView& p, EngineState&) { p.target = connect_target::Phone{"Nobody"}; }, std::nullopt},
        {"Phone target replaces a live unanswered offer with the code view",
         [](PassView& p, EngineState& s) {
             // Gamma is not paired, so connecting to it needs a code. The offer still has a second
             // to live and no phone carries its tag, so it is the chosen target that replaces it,
             // not expiry.
             p.target = connect_target::Phone{"Gamma"};
             s.pairing = pairing_state::Qr{offer(now + 1s)};
         },
         "Gamma", Mode::Code, Pairing::Code},
        {"Address target: its text names the plan and the code view",
         [](PassView& p, EngineState&) {
             // An address has no announced name, so its own text, brackets and zone included,
             // serves both as the plan's name and in the code view.
             p.target = connect_target::Address{*link::SocketAddress::parse("[fe80::1%2]:7310")};
         },
         "[fe80::1%2]:7310", Mode::Code, Pairing::Code},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Store, state and pass are built anew for each row, so a pairing or target left by one
        // row cannot reach the next.
        link::PairedStore store(std::nullopt);
        store.add(testing::fingerprint_of(1), "Alpha", "id-a");
        store.add(testing::fingerprint_of(2), "Beta", "id-b");
        EngineState state;
        state.phones = listed();
        PassView pass;
        pass.phones = listed();
        c.setup(pass, state);
        // Read after setup and before planning, so a difference later on is planning's doing. A
        // state without a target counts as Disconnect, here and in the comparison at the end.
        const ConnectTarget target_before = state.target.value_or(connect_target::Disconnect{});

        const auto plan = plan_connection(pass, state, store, now);

        // ASSERT leaves the whole test, so the first mismatch ends the table. The lines below rely
        // on it when they read *c.planned for a plan that exists.
        ASSERT_EQ(plan.has_value(), c.planned.has_value());
        if (plan) {
            EXPECT_EQ(plan->name, *c.planned);
            EXPECT_EQ(plan->mode.index(), static_cast<std::size_t>(c.mode));
            // A bare address is tied to no known phone, so the plan must not carry an id.
            if (std::holds_alternative<connect_target::Address>(pass.target)) {
                EXPECT_FALSE(plan->id.has_value());
            }
        }
        EXPECT_EQ(state.pairing.index(), static_cast<std::size_t>(c.pairing_after));
        if (auto* code = std::get_if<pairing_state::Code>(&state.pairing)) {
            EXPECT_EQ(code->phone_name, *c.planned);
            ASSERT_TRUE(plan);
            // The plan and the state must hold the same pairing object, not two equal ones: what
            // the connection publishes there is what the code view shows.
            EXPECT_EQ(std::get<link::pairing_mode::Code>(plan->mode).pairing, code->pairing);
        }
        EXPECT_EQ(state.error, c.error_after);
        EXPECT_EQ(state.target.value_or(connect_target::Disconnect{}), c.target_after.value_or(target_before));
    }
}

TEST(EnginePlan, QrPlanCarriesTheOfferSecret) {
    link::PairedStore store(std::nullopt);
    EngineState state;
    state.phones = listed();
    state.pairing = pairing_state::Qr{offer(now + 10s)};
    // Bare has no fingerprint and the store is empty, so the tag is all that can lead to this
    // phone.
    tag_phone(state, "Bare", live_tag(state));
    PassView pass;
    const auto plan = plan_connection(pass, state, store, now);
    ASSERT_TRUE(plan);
    // The offer is read back from the state after planning, so this also fails, by a throw from
    // std::get, if planning dropped the answered offer.
    EXPECT_EQ(std::get<link::pairing_mode::Qr>(plan->mode).secret, std::get<pairing_state::Qr>(state.pairing).offer.secret);
    EXPECT_EQ(plan->address.to_string(), "10.0.0.5:7310");
}

TEST(EnginePlan, APhoneTargetWithAFingerprintPicksThatPhoneAmongNamesakes) {
    link::PairedStore store(std::nullopt);
    store.add(testing::fingerprint_of(1), "Twin", "id-a");
    // The look-alike comes first in the list and announces a fingerprint nobody paired.
    const std::vector<link::DiscoveredPhone> twins = {phone("Twin", "10.0.0.9", 7310, 3),
                                                      phone("Twin", "10.0.0.1", 7310, 1, 2, "id-a")};
    const struct {
        // Fingerprint seed put in the target; empty means the target has a name and nothing else.
        std::optional<std::uint8_t> seed;
        std::optional<std::string> address;  // nobody when empty
        Mode mode;
    } cases[] = {
        {1, "10.0.0.1:7310", Mode::None},  // the paired one, without a pairing
        {3, "10.0.0.9:7310", Mode::Code},  // the other one, paired by code
        {5, std::nullopt, Mode::None},     // announced by nobody listed: nobody
        {std::nullopt, "10.0.0.9:7310", Mode::Code},  // by name alone: the first listed
    };
    for (const auto& c : cases) {
        // The seed is widened to int so that the trace shows a number instead of a character; -1
        // stands for a target without a fingerprint.
        SCOPED_TRACE(c.seed ? int(*c.seed) : -1);
        EngineState state;
        state.phones = twins;
        PassView pass;
        pass.phones = twins;
        pass.target = connect_target::Phone{
            "Twin", c.seed ? std::optional(testing::fingerprint_of(*c.seed)) : std::nullopt};
        const auto plan = plan_connection(pass, state, store, now);
        ASSERT_EQ(plan.has_value(), c.address.has_value());
        // Seed 5 ends here: no plan was expected and none was made, so there is no address or mode
        // to compare.
        if (!plan) continue;
        // Both phones are called Twin, so only the address can tell which one was picked.
        EXPECT_EQ(plan->address.to_string(), *c.address);
        EXPECT_EQ(plan->mode.index(), static_cast<std::size_t>(c.mode));
    }
}

}  // namespace
}  // namespace quorvel::engine
