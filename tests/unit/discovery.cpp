/*
 * Sends made-up mDNS events through a channel and checks the list of phones that results.
 * handle_discovery takes the waiting events and updates two maps, both keyed by the full service
 * name: the phones themselves, and the holds that hide a phone until a point in time.
 * collect_phones then reads both and leaves out what is still held. The fixture gives each test
 * its own Discovery, and tests that loop over a table clear the phones between rows. The last test
 * needs no events and filters a ready list against a store of paired phones.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "link/discovery.hpp"
#include "link/fingerprint.hpp"
#include "link/paired_store.hpp"

namespace quorvel::link {
namespace {

using namespace std::chrono_literals;
using platform::MdnsAddress;
using platform::MdnsEventChannel;
using platform::MdnsRemoved;
using platform::MdnsResolved;
using platform::TxtProperty;

constexpr const char* service = "_quorvel._tcp.local.";

// Every byte gets the same value, so two fingerprints are equal exactly when their fill is.
Fingerprint fingerprint_of(std::uint8_t fill) {
    Fingerprint fp;
    fp.fill(fill);
    return fp;
}

// The parse result is used unchecked, so ip must be a valid address. The interface index shows up
// in results only for link-local addresses.
MdnsAddress address(const char* ip, std::uint32_t interface_index = 2) {
    return MdnsAddress{*IpAddress::parse(ip), interface_index};
}

// An instance "Phone" becomes "Phone._quorvel._tcp.local.", the key to use with phones and held.
// The port 7310 is the one expected in the address checks.
MdnsResolved announcement(std::string instance, std::vector<TxtProperty> txt = {},
                          std::vector<MdnsAddress> addresses = {address("192.168.1.20")}) {
    return MdnsResolved{instance + "." + service, std::move(addresses), 7310, std::move(txt)};
}

class DiscoveryTest : public ::testing::Test {
protected:
    Discovery discovery{service, std::make_shared<MdnsEventChannel>(), {}, {}};

    // Sends the events and folds them in; a zero window takes what is waiting.
    void feed(std::vector<platform::MdnsEvent> events) {
        // Everything is sent before handling starts, because with a zero window an event that
        // arrives later would be missed. The assertion below leaves only this helper, not the test
        // that called it.
        for (auto& event : events) discovery.events->send(std::move(event));
        ASSERT_TRUE(handle_discovery(discovery, 0ms));
    }

    // The reference points into the map, so use it before the entry is removed or the map cleared.
    const DiscoveredPhone& only_phone() {
        EXPECT_EQ(discovery.phones.size(), 1u);
        return discovery.phones.begin()->second;
    }
};

TEST_F(DiscoveryTest, NamesFromFullNames) {
    struct Case {
        std::string full_name;
        std::string name;
    };
    // The service suffix and a trailing dot are cut off, and \032 (decimal 32) becomes a space,
    // while other escapes such as "\." stay as they are. A name of another service keeps its type
    // and loses only the last dot.
    const Case cases[] = {
        {"Phone 8._quorvel._tcp.local.", "Phone 8"},
        {"Living\\032Room._quorvel._tcp.local.", "Living Room"},
        {"Phone.._quorvel._tcp.local.", "Phone"},
        {"Tab\\.1._quorvel._tcp.local.", "Tab\\.1"},
        {"Other\\032one._http._tcp.local.", "Other one._http._tcp.local."},
    };
    for (const Case& c : cases) {
        // Each row has its own full name and so its own key. Without clearing, entries would pile
        // up and only_phone would fail.
        discovery.phones.clear();
        feed({MdnsResolved{c.full_name, {address("10.0.0.2")}, 1, {}}});
        EXPECT_EQ(only_phone().name, c.name) << c.full_name;
        EXPECT_TRUE(discovery.phones.contains(c.full_name));
    }
}

TEST_F(DiscoveryTest, TxtValues) {
    const std::string fp_text = fingerprint_text(fingerprint_of(7));
    struct Case {
        std::vector<TxtProperty> txt;
        std::uint32_t protocol;
        std::optional<std::string> id;
        std::optional<std::string> pair_tag;
        bool has_fingerprint;
    };
    // A missing, empty or unreadable "v" means protocol 1; 4294967296 is 2^32, one more than the
    // field can hold. A plus sign and surrounding blanks are accepted in numbers. Blanks around a
    // fingerprint are fine too, but a lost character, added padding or a "+" in it drops the
    // fingerprint and keeps the phone. Keys match in any case, and a blank or non-UTF-8 id counts
    // as absent.
    const Case cases[] = {
        {{{"v", "2"}}, 2, {}, {}, false},
        {{{"v", "+2"}}, 2, {}, {}, false},
        {{{"v", " 2 "}}, 2, {}, {}, false},
        {{}, 1, {}, {}, false},
        {{{"v", ""}}, 1, {}, {}, false},
        {{{"v", std::nullopt}}, 1, {}, {}, false},
        {{{"v", "abc"}}, 1, {}, {}, false},
        {{{"v", "-1"}}, 1, {}, {}, false},
        {{{"v", "2.0"}}, 1, {}, {}, false},
        {{{"v", "4294967296"}}, 1, {}, {}, false},
        {{{"v", "+"}}, 1, {}, {}, false},
        {{{"fp", fp_text}}, 1, {}, {}, true},
        {{{"fp", " " + fp_text + "\t"}}, 1, {}, {}, true},
        {{{"fp", fp_text.substr(1)}}, 1, {}, {}, false},
        {{{"fp", fp_text + "="}}, 1, {}, {}, false},
        {{{"fp", "+" + fp_text.substr(1)}}, 1, {}, {}, false},
        {{{"ID", "phone-1"}}, 1, "phone-1", {}, false},
        {{{"id", "   "}}, 1, {}, {}, false},
        {{{"id", "\xff\xfe"}}, 1, {}, {}, false},
        {{{"Pair", " tag-9 "}, {"id", "x"}}, 1, "x", "tag-9", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        discovery.phones.clear();
        feed({announcement("Phone", c.txt)});
        const DiscoveredPhone& phone = only_phone();
        EXPECT_EQ(phone.protocol, c.protocol) << "case " << i;
        EXPECT_EQ(phone.id, c.id) << "case " << i;
        EXPECT_EQ(phone.pair_tag, c.pair_tag) << "case " << i;
        EXPECT_EQ(phone.fingerprint.has_value(), c.has_fingerprint) << "case " << i;
        if (c.has_fingerprint) {
            EXPECT_EQ(*phone.fingerprint, fingerprint_of(7)) << "case " << i;
        }
    }
}

TEST_F(DiscoveryTest, AddressChoice) {
    struct Case {
        std::vector<MdnsAddress> addresses;
        std::string expected;
    };
    // IPv4 wins even when listed after IPv6, and among several IPv4 addresses the first is taken.
    // A global IPv6 address carries no interface suffix although its index is known.
    const Case cases[] = {
        {{address("fe80::1", 3), address("192.168.1.20")}, "192.168.1.20:7310"},
        {{address("2001:db8::5"), address("10.0.0.1"), address("10.0.0.2")}, "10.0.0.1:7310"},
        // A link-local address is reachable only through the interface it came from.
        {{address("fe80::1", 3)}, "[fe80::1%3]:7310"},
        {{address("2001:db8::5", 3)}, "[2001:db8::5]:7310"},
    };
    for (const Case& c : cases) {
        discovery.phones.clear();
        feed({announcement("Phone", {}, c.addresses)});
        EXPECT_EQ(only_phone().address.to_string(), c.expected);
    }
}

TEST_F(DiscoveryTest, LaterAnnouncementReplacesAndEmptyOneIsIgnored) {
    // Both announcements have the same full name, so the second overwrites the first instead of
    // adding a phone.
    feed({announcement("Phone", {{"id", "a"}}, {address("10.0.0.1")}),
          announcement("Phone", {{"id", "b"}}, {address("10.0.0.9")})});
    EXPECT_EQ(only_phone().address.to_string(), "10.0.0.9:7310");
    EXPECT_EQ(only_phone().id, "b");

    // Without an address there is nothing to connect to, so the whole announcement is dropped: the
    // id stays "b".
    feed({announcement("Phone", {{"id", "c"}}, {})});
    EXPECT_EQ(only_phone().id, "b");
}

TEST_F(DiscoveryTest, RemovalAndHolds) {
    // One fixed time serves for setting holds and for listing, so the test never has to wait for a
    // hold to run out.
    const auto now = std::chrono::steady_clock::now();
    // The last two events, an unrelated one and the removal of an unknown name, must pass without
    // an error or a change to the list.
    feed({announcement("A"), announcement("B"), announcement("C"), platform::MdnsOtherEvent{},
          MdnsRemoved{"whatever", "Never seen._quorvel._tcp.local."}});
    ASSERT_EQ(discovery.phones.size(), 3u);

    discovery.held["A._quorvel._tcp.local."] = now + 3s;
    discovery.held["B._quorvel._tcp.local."] = now;  // a hold ending now no longer holds
    auto names = [&] {
        std::vector<std::string> listed;
        for (const auto& phone : collect_phones(discovery, now)) listed.push_back(phone.name);
        return listed;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "C"}));

    // Announcing again lifts the hold at once.
    feed({announcement("A")});
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));

    // A removal drops the entry and its hold; the event's service type is not looked at.
    discovery.held["C._quorvel._tcp.local."] = now + 3s;
    feed({MdnsRemoved{"_other._tcp.local.", "C._quorvel._tcp.local."}});
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(discovery.held.contains("C._quorvel._tcp.local."));
}

TEST_F(DiscoveryTest, StepsWalkInKeyOrder) {
    feed({announcement("b"), announcement("a")});
    // Each step moves this iterator past the entries it has looked at. The order comes from the
    // map's keys, so "a" is first although "b" was announced first, and an empty result marks the
    // end.
    auto position = discovery.phones.cbegin();
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(collect_phones_step(position, discovery.phones, discovery.held, now)->name, "a");
    EXPECT_EQ(collect_phones_step(position, discovery.phones, discovery.held, now)->name, "b");
    EXPECT_FALSE(collect_phones_step(position, discovery.phones, discovery.held, now));
}

TEST_F(DiscoveryTest, ClosedStreamEndsOnlyOnceDrained) {
    // The event is already queued when the channel closes. It must still reach the list, although
    // the same call then reports the closed channel as an error.
    discovery.events->send(announcement("Last"));
    discovery.events->close();
    const auto handled = handle_discovery(discovery, 0ms);
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error().full(), "phone discovery stopped: channel is empty and closed");
    EXPECT_TRUE(discovery.phones.contains("Last._quorvel._tcp.local."));
}

TEST_F(DiscoveryTest, QuietWindowReturnsWithoutError) {
    // An open channel with nothing in it is normal: the window runs out and the call succeeds,
    // unlike with a closed one.
    EXPECT_TRUE(handle_discovery(discovery, 10ms));
    EXPECT_TRUE(discovery.phones.empty());
}

TEST(PairedDiscovery, OnlyPairedProtocolTwoPhonesWithFingerprints) {
    PairedStore store(std::nullopt);
    store.add(fingerprint_of(1), "One", std::nullopt);
    store.add(fingerprint_of(3), "Three", std::nullopt);

    auto phone = [](std::string name, std::uint32_t protocol, std::optional<Fingerprint> fp) {
        DiscoveredPhone p;
        p.name = std::move(name);
        p.protocol = protocol;
        p.fingerprint = fp;
        return p;
    };
    // Each rejected phone fails exactly one condition. Fingerprint 2 isn't in the store, and
    // "paired but v1" has a stored fingerprint but the wrong protocol. The phones that pass keep
    // their order.
    const std::vector<DiscoveredPhone> list = {
        phone("paired", 2, fingerprint_of(1)),
        phone("unpaired", 2, fingerprint_of(2)),
        phone("paired but v1", 1, fingerprint_of(3)),
        phone("no fingerprint", 2, std::nullopt),
        phone("paired too", 2, fingerprint_of(3)),
    };
    std::vector<std::string> names;
    for (const auto& p : paired_phones(list, store)) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"paired", "paired too"}));
}

}  // namespace
}  // namespace quorvel::link
