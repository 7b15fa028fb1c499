// The discovery thread's cycle: the listing, holding back unreachable
// phones, and the QR rule that must not let an announcement end a session.

#include <gtest/gtest.h>

#include <atomic>

#include "engine/discovery_thread.hpp"
#include "engine/pairing_link.hpp"
#include "engine/qr_pairing.hpp"
#include "link/pairing_offer.hpp"
#include "engine_fakes.hpp"
#include "eventually.hpp"
#include "log_capture.hpp"

namespace quorvel::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;

// Keys are full instance names built from the short labels, while the name to be listed sits
// inside the phone entry. The two are independent, which lets a test give several instances the
// same name or the same address.
link::Discovery table(std::vector<std::pair<std::string, link::DiscoveredPhone>> entries) {
    link::Discovery d;
    d.service_type = phone_service_type;
    for (auto& [name, phone] : entries) d.phones.emplace(name + "._quorvel._tcp.local.", phone);
    return d;
}

// A browser whose events the test sends and whose verify requests it reads.
class FakeBrowser final : public platform::MdnsBrowser {
public:
    // Hands out the very channel object the test holds, so whatever the test sends through
    // `channel` is what the discovery code reads.
    std::shared_ptr<platform::MdnsEventChannel> events() const override { return channel; }
    // Records the request and removes nothing. A phone leaves the table once the test itself sends
    // the removal event, in place of the browser's answer.
    void verify(const std::string& full_name, std::chrono::milliseconds timeout) override {
        verified.emplace_back(full_name, timeout);
    }
    std::shared_ptr<platform::MdnsEventChannel> channel = std::make_shared<platform::MdnsEventChannel>();
    std::vector<std::pair<std::string, std::chrono::milliseconds>> verified;
};

// The TXT data carries a version but no name, so the listing has to fall back on the label:
// announcement("pixel", 7310) is expected in the list as "pixel".
platform::MdnsResolved announcement(const std::string& label, std::uint16_t port) {
    platform::MdnsResolved resolved;
    resolved.full_name = label + "._quorvel._tcp.local.";
    resolved.addresses = {{*link::IpAddress::parse("10.0.0.1"), 2}};
    resolved.port = port;
    resolved.txt = {{"v", "2"}};
    return resolved;
}

// Keeps the listing order, so comparing the result checks order and duplicates as well as
// membership.
std::vector<std::string> names(const Engine& engine) {
    std::vector<std::string> out;
    for (const auto& p : engine.state().lock()->phones) out.push_back(p.name);
    return out;
}

// Byte order puts capitals before small letters and non-ASCII last: 'B' is 0x42, 'T' 0x54, 'a'
// 0x61 and the first byte of É 0xC3. A sort that ignored case would put alpha first and fail here.
TEST(EngineDiscovery, ListsByNameBytesKeepingEqualNamesInTableOrder) {
    FakeWorld world;
    Engine engine = testing::make_engine(world);
    auto second = testing::phone("Twin", "10.0.0.3", 1);
    second.id = "second";
    auto first = testing::phone("Twin", "10.0.0.2", 1);
    first.id = "first";
    // The twins are passed as b, then a, but the table orders its entries by key, so the one under
    // "a" has to come first. That is why phones[1], right after Beta, must be the entry with the
    // id "first".
    auto d = table({{"b", second}, {"a", first}, {"x", testing::phone("alpha", "10.0.0.1", 1)},
                    {"y", testing::phone("Beta", "10.0.0.4", 1)}, {"z", testing::phone("\xc3\x89mile", "10.0.0.5", 1)}});
    discovery_cycle(engine, d);
    EXPECT_EQ(names(engine), (std::vector<std::string>{"Beta", "Twin", "Twin", "alpha", "\xc3\x89mile"}));
    EXPECT_EQ(engine.state().lock()->phones[1].id, std::string("first"));

    // A quiet network leaves the list as it is, not rewritten.
    const auto* before = engine.state().lock()->phones.data();
    discovery_cycle(engine, d);
    // The buffer address is compared because comparing names would also pass if an equal list had
    // been written over the old one.
    EXPECT_EQ(engine.state().lock()->phones.data(), before);
}

TEST(EngineDiscovery, HoldsUnreachablePhonesForThreeSeconds) {
    FakeWorld world;
    Engine engine = testing::make_engine(world);
    const auto near = testing::phone("Near", "10.0.0.1", 7310);
    auto d = table({{"near", near}, {"near-too", testing::phone("Near 2", "10.0.0.1", 7310)},
                    {"other-port", testing::phone("Port", "10.0.0.1", 7311)}});
    discovery_cycle(engine, d);
    ASSERT_EQ(names(engine).size(), 3u);

    engine.state().lock()->unreachable.push_back(near.address);
    discovery_cycle(engine, d);
    EXPECT_EQ(names(engine), std::vector<std::string>{"Port"});  // both instances at that address
    // The cycle takes the reports out of the state when it turns them into holds. A report left
    // behind would restart its hold in every later cycle and the phone would never come back.
    EXPECT_TRUE(engine.state().lock()->unreachable.empty());

    // With the first report at 0 s and the second at 2 s, the hold runs to 5 s. The check at 4 s
    // would already list the phones if the first report still set the end, since that one ran out
    // at 3 s.
    world.clock->advance(2s);
    engine.state().lock()->unreachable.push_back(near.address);  // reported again: the hold restarts
    discovery_cycle(engine, d);
    world.clock->advance(2s);
    discovery_cycle(engine, d);
    EXPECT_EQ(names(engine), std::vector<std::string>{"Port"});
    world.clock->advance(1s);  // exactly 3 s after the second report
    discovery_cycle(engine, d);
    EXPECT_EQ(names(engine).size(), 3u);

    engine.state().lock()->unreachable.push_back(*link::SocketAddress::parse("10.0.0.99:7310"));
    discovery_cycle(engine, d);  // an address nobody announces holds nothing
    EXPECT_EQ(names(engine).size(), 3u);
}

TEST(EngineDiscovery, AsksTheBrowserToVerifyEveryInstanceAtAnUnreachableAddress) {
    FakeWorld world;
    Engine engine = testing::make_engine(world);
    FakeBrowser browser;
    auto d = table({{"near", testing::phone("Near", "10.0.0.1", 7310)},
                    {"near-too", testing::phone("Near 2", "10.0.0.1", 7310)},
                    {"other-port", testing::phone("Port", "10.0.0.1", 7311)}});
    // The table gets a plain pointer. The browser stays owned by the test and, being declared
    // before the table, outlives it.
    d.browser = &browser;
    d.events = browser.channel;
    {
        // The inner block gives the lock back before the cycle runs, because the cycle has to take
        // these reports out of the same state.
        auto state = engine.state().lock();
        state->unreachable.push_back(*link::SocketAddress::parse("10.0.0.1:7310"));
        state->unreachable.push_back(*link::SocketAddress::parse("10.0.0.99:7310"));
    }
    discovery_cycle(engine, d);
    using Request = std::pair<std::string, std::chrono::milliseconds>;
    EXPECT_EQ(browser.verified, (std::vector<Request>{{"near-too._quorvel._tcp.local.", 3000ms},
                                                      {"near._quorvel._tcp.local.", 3000ms}}));

    // The browser's answer: one did not answer and is reported removed; it
    // stays away once its hold is over, the other comes back.
    browser.channel->send(platform::MdnsRemoved{phone_service_type, "near._quorvel._tcp.local."});
    // The zero wait takes the event already queued without blocking, so near is gone from the
    // table before its hold ends. Without this step both instances would return after the 3 s.
    ASSERT_TRUE(link::handle_discovery(d, 0ms));
    world.clock->advance(3s);
    discovery_cycle(engine, d);
    EXPECT_EQ(names(engine), (std::vector<std::string>{"Near 2", "Port"}));
}

// The browser cannot start three times, then browses until its channel
// closes, then cannot start again: each failure is one warning, the list is
// empty while no browse runs, and the unreachable addresses reported meanwhile
// do not pile up.
TEST(EngineDiscovery, StartsTheBrowserAgainAfterEachFailureOrEnd) {
    testing::LogCapture log("quorvel_receiver::engine");
    FakeWorld world;
    int starts = 0;
    std::shared_ptr<platform::MdnsEventChannel> channel;
    auto seams = world.seams();
    // Optional, because the start callback refers to the engine while the engine is itself built
    // from the seams that hold the callback. It is filled before run_discovery makes the first
    // call.
    std::optional<Engine> engine;
    seams.start_browser = [&](const std::string& type) -> Result<std::unique_ptr<platform::MdnsBrowser>> {
        EXPECT_EQ(type, "_quorvel._tcp.local.");
        ++starts;
        {
            auto state = engine->state().lock();
            // This matters most at the fifth start, which follows a browse that had listed pixel:
            // the list has to be cleared before the browser is started again.
            EXPECT_TRUE(state->phones.empty());
            // Six starts add 600 reports in all. Any that were not dropped while no browse runs
            // would still be there at the final check.
            for (int i = 0; i < 100; ++i) state->unreachable.push_back(*link::SocketAddress::parse("10.0.0.9:1"));
        }
        // Starts 1 to 3 fail, 4 works, 5 and 6 fail, which gives the five failure warnings and the
        // single one for a browse that stopped.
        if (starts != 4) return fail("could not reach the mDNS service: Daemon not running");
        auto browser = std::make_unique<FakeBrowser>();
        // The browser is handed over to the caller below, so the test keeps its own share of the
        // channel to close it later.
        channel = browser->channel;
        channel->send(announcement("pixel", 7310));
        return std::unique_ptr<platform::MdnsBrowser>(std::move(browser));
    };
    engine = testing::make_engine(world, {}, testing::memory_identity(), seams);
    const auto began = world.clock->now();
    run_discovery(*engine, [&] {
        // The predicate that decides whether to go on also serves as the test's hook between
        // cycles. It waits until the queued announcement is listed and then closes the channel;
        // the reset keeps later calls out of this branch.
        if (starts == 4 && channel && !engine->state().lock()->phones.empty()) {
            EXPECT_EQ(names(*engine), std::vector<std::string>{"pixel"});
            channel->close();
            channel.reset();
        }
        return starts < 6;
    });
    EXPECT_EQ(starts, 6);
    EXPECT_EQ(log.count_containing("warning phone discovery failed: could not reach the mDNS service: Daemon not running"),
              5u);
    EXPECT_EQ(log.count_containing(
                  "warning phone discovery stopped: channel is empty and closed; starting it again"),
              1u);
    EXPECT_TRUE(engine->state().lock()->phones.empty());
    EXPECT_TRUE(engine->state().lock()->unreachable.empty());
    // Six starts have five pauses between them, the same length after a failed start as after an
    // ended browse. No pause follows the sixth, because the predicate ends the run first.
    EXPECT_EQ(world.clock->now() - began, 5 * browse_restart_pause);
}

TEST(EngineDiscovery, QrAnswerBesideASessionPairsFirstAndClosesOnlyAfterSuccess) {
    for (bool pairs : {false, true}) {
        SCOPED_TRACE(pairs ? "pairing succeeds" : "pairing fails");
        FakeWorld world;
        std::atomic<int> attempts{0};
        auto seams = world.seams();
        seams.connect = [&](const link::SocketAddress& address, link::SessionMedia&,
                            const link::ConnectRequest& request, link::SessionSlot&) {
            EXPECT_EQ(address.to_string(), "10.0.0.8:7310");
            EXPECT_TRUE(std::holds_alternative<link::pairing_mode::Qr>(request.pairing));
            // Success is told through this callback, not through the return value: both outcomes
            // return an error, one for a phone that disconnects after pairing and one for a failed
            // pairing.
            if (pairs) request.on_paired(testing::fingerprint_of(8));
            ++attempts;
            return pairs ? Error("phone disconnected")
                         : Error("The phone's answer didn't match this computer's code. Scan it again.",
                                 ErrorKind::PairingFailed);
        };
        Engine engine = testing::make_engine(world, {}, testing::memory_identity(), seams);
        engine.new_pairing_offer();
        auto answering = testing::phone("Scanner", "10.0.0.8", 7310);
        // The tag is computed from the engine's own current secret, so this phone announces itself
        // exactly as one that has scanned the code on screen would.
        answering.pair_tag = link::pairing_offer_tag(std::get<pairing_state::Qr>(engine.state().lock()->pairing).offer.secret);
        auto d = table({{"scanner", answering}, {"current", testing::phone("Current", "10.0.0.7", 7310, 1)}});
        auto session = std::make_shared<link::Session>(world.clock->now(), nullptr,
                                                       *link::SocketAddress::parse("10.0.0.7:7310"));
        *engine.session_slot().lock() = session;

        discovery_cycle(engine, d);
        // The attempt runs beside this thread, hence the atomic counter and the polling. Waiting
        // for the flag to clear as well means the outcome is already written to the state when it
        // is copied below.
        ASSERT_TRUE(testing::eventually([&] { return attempts == 1 && !engine.side_pairing_flag(); }));
        const EngineState s = *engine.state().lock();
        if (pairs) {
            EXPECT_TRUE(std::holds_alternative<pairing_state::None>(s.pairing));
            EXPECT_EQ(s.target, std::optional<ConnectTarget>(connect_target::Phone{"Scanner"}));
        } else {
            EXPECT_TRUE(std::holds_alternative<pairing_state::Qr>(s.pairing));  // the offer stays
            // The failed address is reported like any unreachable one. The next cycle turns the
            // report into a hold, so the same announcement does not start a second attempt at
            // once.
            EXPECT_EQ(s.unreachable.size(), 1u);
            EXPECT_EQ(s.target, std::optional<ConnectTarget>(connect_target::LookForPhone{}));
            discovery_cycle(engine, d);  // held back: no second attempt
            EXPECT_EQ(attempts, 1);
        }
    }
}

TEST(EngineDiscovery, QrAnswerWithoutASessionOrFromThePeerStartsNothing) {
    FakeWorld world;
    std::atomic<int> attempts{0};
    auto seams = world.seams();
    seams.connect = [&](const link::SocketAddress&, link::SessionMedia&, const link::ConnectRequest&,
                        link::SessionSlot&) {
        ++attempts;
        return Error("no");
    };
    Engine engine = testing::make_engine(world, {}, testing::memory_identity(), seams);
    engine.new_pairing_offer();
    auto answering = testing::phone("Scanner", "10.0.0.8", 7310);
    // The phone keeps this tag through all three cycles, so it is the session or the offer that
    // changes between them, not the announcement.
    answering.pair_tag = link::pairing_offer_tag(std::get<pairing_state::Qr>(engine.state().lock()->pairing).offer.secret);
    auto d = table({{"scanner", answering}});
    discovery_cycle(engine, d);  // no session: the connection thread plans it
    *engine.session_slot().lock() = std::make_shared<link::Session>(world.clock->now(), nullptr, answering.address);
    discovery_cycle(engine, d);  // already in session with it
    // The session set next is with a different address, so the withdrawn offer is the one thing
    // left that keeps the matching tag from starting an attempt.
    engine.cancel_pairing();
    *engine.session_slot().lock() =
        std::make_shared<link::Session>(world.clock->now(), nullptr, *link::SocketAddress::parse("10.0.0.7:1"));
    discovery_cycle(engine, d);  // offer withdrawn
    EXPECT_EQ(attempts, 0);
}

// Why phones cannot be looked for reaches the snapshot while browsing fails,
// and leaves it once a browse works.
TEST(EngineDiscovery, ABrowseThatCannotStartIsReportedUntilOneWorks) {
    FakeWorld world;
    bool starts = false;
    auto seams = world.seams();
    seams.start_browser = [&](const std::string&) -> Result<std::unique_ptr<platform::MdnsBrowser>> {
        if (!starts) return std::unexpected(Error("could not reach the mDNS service: Daemon not running"));
        return std::make_unique<FakeBrowser>();  // sends nothing: every cycle times out
    };
    Engine engine = testing::make_engine(world, {}, testing::memory_identity(), seams);
    EXPECT_FALSE(engine.snapshot().discovery_error);
    // Two failed starts, 2 s apart (the manual clock sleeps at once).
    int rounds = 0;
    // The predicate answers true twice, so two starts fail before the run ends. The error must
    // still be in the snapshot after the run has returned.
    run_discovery(engine, [&] { return ++rounds <= 2; });
    EXPECT_EQ(engine.snapshot().discovery_error, "could not reach the mDNS service: Daemon not running");

    // The callback holds this flag by reference, so the same engine's next start succeeds without
    // building a new one.
    starts = true;
    int checks = 0;
    run_discovery(engine, [&] { return ++checks <= 2; });  // one browse of one cycle
    EXPECT_EQ(engine.snapshot().discovery_error, std::nullopt);
}

}  // namespace
}  // namespace quorvel::engine
