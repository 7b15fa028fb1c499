// Discovery of a real announcement: the test phone announces itself by mDNS
// and the receiver's browser and discovery table find it. The test runs this
// program again under netns-run, inside a private network namespace with its
// own D-Bus and mDNS daemons; nothing reaches a daemon or interface outside.
// Without root it is skipped.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "child_process.hpp"
#include "link/discovery.hpp"
#include "link/fingerprint.hpp"
#include "link/protocol_constants.hpp"
#include "phone_process.hpp"
#include "platform/mdns_browser.hpp"
#include "netns_rerun.hpp"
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

}  // namespace
}  // namespace quorvel::link
