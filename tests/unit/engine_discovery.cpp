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

namespace quorvel::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;

link::Discovery table(std::vector<std::pair<std::string, link::DiscoveredPhone>> entries) {
    link::Discovery d;
    d.service_type = phone_service_type;
    for (auto& [name, phone] : entries) d.phones.emplace(name + "._quorvel._tcp.local.", phone);
    return d;
}

std::vector<std::string> names(const Engine& engine) {
    std::vector<std::string> out;
    for (const auto& p : engine.state().lock()->phones) out.push_back(p.name);
    return out;
}

TEST(EngineDiscovery, ListsByNameBytesKeepingEqualNamesInTableOrder) {
    FakeWorld world;
    Engine engine = testing::make_engine(world);
    auto second = testing::phone("Twin", "10.0.0.3", 1);
    second.id = "second";
    auto first = testing::phone("Twin", "10.0.0.2", 1);
    first.id = "first";
    auto d = table({{"b", second}, {"a", first}, {"x", testing::phone("alpha", "10.0.0.1", 1)},
                    {"y", testing::phone("Beta", "10.0.0.4", 1)}, {"z", testing::phone("\xc3\x89mile", "10.0.0.5", 1)}});
    discovery_cycle(engine, d);
    EXPECT_EQ(names(engine), (std::vector<std::string>{"Beta", "Twin", "Twin", "alpha", "\xc3\x89mile"}));
    EXPECT_EQ(engine.state().lock()->phones[1].id, std::string("first"));

    // A quiet network leaves the list as it is, not rewritten.
    const auto* before = engine.state().lock()->phones.data();
    discovery_cycle(engine, d);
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
    EXPECT_TRUE(engine.state().lock()->unreachable.empty());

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
            if (pairs) request.on_paired(testing::fingerprint_of(8));
            ++attempts;
            return pairs ? Error("phone disconnected")
                         : Error("The phone's answer didn't match this computer's code. Scan it again.",
                                 ErrorKind::PairingFailed);
        };
        Engine engine = testing::make_engine(world, {}, testing::memory_identity(), seams);
        engine.new_pairing_offer();
        auto answering = testing::phone("Scanner", "10.0.0.8", 7310);
        answering.pair_tag = link::pairing_offer_tag(std::get<pairing_state::Qr>(engine.state().lock()->pairing).offer.secret);
        auto d = table({{"scanner", answering}, {"current", testing::phone("Current", "10.0.0.7", 7310, 1)}});
        auto session = std::make_shared<link::Session>(world.clock->now(), nullptr,
                                                       *link::SocketAddress::parse("10.0.0.7:7310"));
        *engine.session_slot().lock() = session;

        discovery_cycle(engine, d);
        ASSERT_TRUE(testing::eventually([&] { return attempts == 1 && !engine.side_pairing_flag(); }));
        const EngineState s = *engine.state().lock();
        if (pairs) {
            EXPECT_TRUE(std::holds_alternative<pairing_state::None>(s.pairing));
            EXPECT_EQ(s.target, std::optional<ConnectTarget>(connect_target::Phone{"Scanner"}));
        } else {
            EXPECT_TRUE(std::holds_alternative<pairing_state::Qr>(s.pairing));  // the offer stays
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
    answering.pair_tag = link::pairing_offer_tag(std::get<pairing_state::Qr>(engine.state().lock()->pairing).offer.secret);
    auto d = table({{"scanner", answering}});
    discovery_cycle(engine, d);  // no session: the connection thread plans it
    *engine.session_slot().lock() = std::make_shared<link::Session>(world.clock->now(), nullptr, answering.address);
    discovery_cycle(engine, d);  // already in session with it
    engine.cancel_pairing();
    *engine.session_slot().lock() =
        std::make_shared<link::Session>(world.clock->now(), nullptr, *link::SocketAddress::parse("10.0.0.7:1"));
    discovery_cycle(engine, d);  // offer withdrawn
    EXPECT_EQ(attempts, 0);
}

}  // namespace
}  // namespace quorvel::engine
