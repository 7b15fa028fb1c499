// Discovery of real announcements: the test phone announces itself by mDNS
// and the receiver's browser and discovery table find it; a phone that went
// away without a goodbye is verified away. The tests run this program again
// under netns-run, inside a private network namespace with its own D-Bus and
// mDNS daemons; nothing reaches a daemon or interface outside. Without root
// they are skipped.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "engine/discovery_thread.hpp"
#include "engine_fakes.hpp"
#include "link/discovery.hpp"
#include "link/fingerprint.hpp"
#include "link/protocol_constants.hpp"
#include "link/unique_fd.hpp"
#include "netns_rerun.hpp"
#include "phone_process.hpp"
#include "platform/mdns_browser.hpp"
#include "private_netns.hpp"

namespace quorvel::link {
namespace {

using namespace std::chrono_literals;

using testing::inside_helper_namespace;
using testing::run_inside_namespace;

TEST(DiscoveryNetns, AnnouncedPhoneIsListedWithItsFingerprint) {
    if (!inside_helper_namespace()) return run_inside_namespace("DiscoveryNetns.AnnouncedPhoneIsListedWithItsFingerprint");
    ASSERT_TRUE(phone::check_private_network_namespace());

    auto browser = platform::start_mdns_browser(std::string(service_type));
    ASSERT_TRUE(browser) << browser.error().full();
    Discovery discovery{std::string(service_type), (*browser)->events(), {}, {}};

    auto started = phone::PhoneProcess::start({"--announce", "--name", "Living Room", "--id", "emu1", "--pair-tag", "t4g"});
    ASSERT_TRUE(started) << started.error().full();
    auto& phone = *started;

    std::vector<DiscoveredPhone> listed;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (listed.empty() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(handle_discovery(discovery));
        listed = collect_phones(discovery, std::chrono::steady_clock::now());
    }
    ASSERT_EQ(listed.size(), 1u) << "the phone was not discovered";
    const DiscoveredPhone& found = listed[0];
    EXPECT_EQ(found.name, "Living Room");
    EXPECT_EQ(found.id, "emu1");
    EXPECT_EQ(found.pair_tag, "t4g");
    EXPECT_EQ(found.protocol, 2u);
    ASSERT_TRUE(found.fingerprint);
    EXPECT_EQ(fingerprint_text(*found.fingerprint), phone->fingerprint());
    EXPECT_EQ(found.address.port(), phone->port());
    EXPECT_TRUE(found.address.ip().to_string() == "127.0.0.1") << found.address.to_string();
    EXPECT_EQ(discovery.phones.begin()->first, "Living Room._quorvel._tcp.local.");

    // The phone's end takes it off the list.
    phone->stop();
    const auto gone_by = std::chrono::steady_clock::now() + 20s;
    while (!discovery.phones.empty() && std::chrono::steady_clock::now() < gone_by)
        ASSERT_TRUE(handle_discovery(discovery));
    EXPECT_TRUE(discovery.phones.empty());

    // Stopping the browser ends the event stream.
    browser->reset();
    EXPECT_EQ(handle_discovery(discovery).error().full(), "phone discovery stopped: channel is empty and closed");
}

// DNS names and records of an mDNS response, as a phone's responder sends them.
void put_name(std::vector<std::uint8_t>& out, const std::string& name) {
    std::size_t start = 0;
    while (start < name.size()) {
        const std::size_t dot = name.find('.', start);
        const std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    out.push_back(0);
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_record(std::vector<std::uint8_t>& out, const std::string& name, std::uint16_t type, bool flush,
                std::uint32_t ttl, const std::vector<std::uint8_t>& data) {
    put_name(out, name);
    put_u16(out, type);
    put_u16(out, flush ? 0x8001 : 0x0001);
    put_u16(out, static_cast<std::uint16_t>(ttl >> 16));
    put_u16(out, static_cast<std::uint16_t>(ttl));
    put_u16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

// Announces `label` at 127.0.0.1:`port` once, from no responder: nothing
// answers for it afterwards and no goodbye follows, as when a phone is killed.
// Its service and address records live one second, its pointer and text
// records 75 minutes, as a responder sets them.
void announce_without_responder(const std::string& label, std::uint16_t port) {
    ASSERT_TRUE(phone::check_private_network_namespace());
    const std::string instance = label + "._quorvel._tcp.local";
    const std::string host = "ghost-phone.local";
    std::vector<std::uint8_t> packet;
    for (std::uint16_t field : {0, 0x8400, 0, 4, 0, 0}) put_u16(packet, field);  // a response with 4 answers
    std::vector<std::uint8_t> pointer;
    put_name(pointer, instance);
    put_record(packet, "_quorvel._tcp.local", 12, false, 4500, pointer);
    std::vector<std::uint8_t> service;
    for (std::uint16_t field : {std::uint16_t{0}, std::uint16_t{0}, port}) put_u16(service, field);
    put_name(service, host);
    put_record(packet, instance, 33, true, 1, service);
    const std::string version = "v=2";
    std::vector<std::uint8_t> text{static_cast<std::uint8_t>(version.size())};
    text.insert(text.end(), version.begin(), version.end());
    put_record(packet, instance, 16, true, 4500, text);
    put_record(packet, host, 1, true, 1, {127, 0, 0, 1});

    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(socket) << std::strerror(errno);
    const int yes = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(5353);  // responses come from the mDNS port
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
    const unsigned char ttl = 255;
    ::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    ASSERT_EQ(::setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback), 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    ASSERT_EQ(::inet_pton(AF_INET, "224.0.0.251", &group.sin_addr), 1);
    ASSERT_EQ(::sendto(socket.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                       sizeof group),
              static_cast<ssize_t>(packet.size()))
        << std::strerror(errno);
}

bool listed(const engine::Engine& engine, const std::string& name) {
    const auto phones = engine.state().lock()->phones;
    return std::any_of(phones.begin(), phones.end(), [&](const DiscoveredPhone& p) { return p.name == name; });
}

// The engine's discovery cycles on the real browser. Both phones cannot be
// reached (the first announced without a responder, so its service record
// lapses and nothing answers for it; the second a live test phone): each time
// a hold ends the first is reported again, as the connection thread would
// after another failed attempt. The first is verified away and stays away;
// the second answers its verification and is back after its hold.
TEST(DiscoveryNetns, APhoneGoneWithoutAGoodbyeIsVerifiedAway) {
    if (!inside_helper_namespace()) return run_inside_namespace("DiscoveryNetns.APhoneGoneWithoutAGoodbyeIsVerifiedAway");
    ASSERT_TRUE(phone::check_private_network_namespace());

    testing::FakeWorld world;
    auto seams = world.seams();
    seams.clock = nullptr;  // holds last real seconds, as the browser's answers take them
    engine::Engine engine = testing::make_engine(world, {}, testing::memory_identity(), seams);

    auto browser = platform::start_mdns_browser(std::string(service_type));
    ASSERT_TRUE(browser) << browser.error().full();
    Discovery discovery{std::string(service_type), (*browser)->events(), {}, {}, browser->get()};
    auto cycle = [&] {
        EXPECT_TRUE(handle_discovery(discovery));
        engine::discovery_cycle(engine, discovery);
    };

    const std::string ghost_name = "Gone Phone";
    const std::string ghost_key = ghost_name + "._quorvel._tcp.local.";
    const auto ghost_address = *SocketAddress::parse("127.0.0.1:7399");
    announce_without_responder(ghost_name, ghost_address.port());
    auto started = phone::PhoneProcess::start({"--announce", "--name", "Live Phone"});
    ASSERT_TRUE(started) << started.error().full();
    auto& live = *started;
    const auto live_address = *SocketAddress::parse("127.0.0.1:" + std::to_string(live->port()));

    const auto listed_by = std::chrono::steady_clock::now() + 20s;
    while (!(listed(engine, ghost_name) && listed(engine, "Live Phone")) && std::chrono::steady_clock::now() < listed_by)
        cycle();
    ASSERT_TRUE(listed(engine, ghost_name)) << "the announcement without a responder was not listed";
    ASSERT_TRUE(listed(engine, "Live Phone"));

    engine.state().lock()->unreachable = {ghost_address, live_address};
    const auto removed_by = std::chrono::steady_clock::now() + 60s;
    while (discovery.phones.contains(ghost_key) && std::chrono::steady_clock::now() < removed_by) {
        if (listed(engine, ghost_name)) engine.state().lock()->unreachable.push_back(ghost_address);
        cycle();
    }
    ASSERT_FALSE(discovery.phones.contains(ghost_key)) << "the phone gone without a goodbye was never removed";

    // Past every hold: the gone phone stays away, the live one is back.
    const auto settled = std::chrono::steady_clock::now() + engine::unreachable_hold + 2s;
    while (std::chrono::steady_clock::now() < settled) cycle();
    EXPECT_FALSE(listed(engine, ghost_name));
    EXPECT_FALSE(discovery.phones.contains(ghost_key));
    EXPECT_TRUE(listed(engine, "Live Phone"));
}

}  // namespace
}  // namespace quorvel::link
