// The top bar's phone picker: what it says in each connection state, and
// where its parts sit.

#include <gtest/gtest.h>

#include "fixed_measurer.hpp"
#include "link/fingerprint.hpp"
#include "panels/top_bar.hpp"

namespace quorvel::app {
namespace {

// Builds a session from just the facts a case needs. Without a name there is no Hello at all, and
// the phone's state exists only when a battery level is given, so the cases can tell unknown
// values from zero ones.
engine::SessionView session(std::optional<std::string> name, std::uint64_t frames,
                            std::optional<double> rtt = std::nullopt, std::optional<double> battery = std::nullopt) {
    engine::SessionView view;
    if (name) view.hello = link::Hello{2, *name, "", "", "", std::nullopt};
    view.frames_received = frames;
    view.rtt_ms = rtt;
    if (battery) {
        view.state.emplace();
        view.state->battery = battery;
    }
    return view;
}

// Repeating one byte through the whole fingerprint gives each listed phone an identity that is
// easy to tell apart from the others.
link::DiscoveredPhone listed(std::string name, std::uint8_t fingerprint_byte) {
    link::DiscoveredPhone phone;
    phone.name = std::move(name);
    link::Fingerprint fp{};
    fp.fill(fingerprint_byte);
    phone.fingerprint = fp;
    return phone;
}

// A session comes first, then a connection attempt, then the list of found phones, then the empty
// text. Within a session, zero received frames means the video is still starting, and the round
// trip and battery stay out of the text even when both are known. Once frames arrive, each known
// value is added after "Connected", the round trip before the battery.
TEST(PickerText, FollowsTheConnectionInOrderOfPrecedence) {
    const std::vector<link::DiscoveredPhone> three = {listed("A", 1), listed("B", 2), listed("C", 3)};
    struct Case {
        const char* what;
        engine::EngineSnapshot snapshot;
        PickerText expected;
    };
    // Fills a fresh snapshot inside the table row, so each case starts from the defaults and sets
    // only what it is about.
    const auto snap = [](auto fill) {
        engine::EngineSnapshot s;
        fill(s);
        return s;
    };
    const Case cases[] = {
        {"session before its Hello", snap([](auto& s) { s.session = session(std::nullopt, 0); }),
         {"Phone", "Starting video…", palette::caution}},
        {"first frame not yet in", snap([](auto& s) { s.session = session("Pixel", 0, 30.0, 0.5); }),
         {"Pixel", "Starting video…", palette::caution}},
        {"frames, nothing else known", snap([](auto& s) { s.session = session("Pixel", 1); }),
         {"Pixel", "Connected", palette::good}},
        {"battery alone, rounded", snap([](auto& s) { s.session = session("Pixel", 9, std::nullopt, 0.456); }),
         {"Pixel", "Connected · 46%", palette::good}},
        {"round trip, a tie goes to even, then battery",
         snap([](auto& s) { s.session = session("Pixel", 9, 12.5, 0.8); }),
         {"Pixel", "Connected · 12 ms · 80%", palette::good}},
        {"frames without a Hello", snap([](auto& s) { s.session = session(std::nullopt, 3, 7.4); }),
         {"Phone", "Connected · 7 ms", palette::good}},
        {"a session beats connecting", snap([&](auto& s) {
             // Both a session and an attempt are set, with different names, so the title shows
             // which one won.
             s.session = session("Pixel", 0);
             s.connecting_to = "Other";
         }),
         {"Pixel", "Starting video…", palette::caution}},
        {"connecting beats the list", snap([&](auto& s) {
             s.connecting_to = "Anna's phone";
             s.phones = three;
         }),
         {"Anna's phone", "Connecting…", palette::caution}},
        {"listed, none paired", snap([&](auto& s) { s.phones = three; }), {"Pair a phone", "3 found", palette::text_weak}},
        {"listed, one paired", snap([&](auto& s) {
             s.phones = three;
             // Pairing is matched through the fingerprint's text form. The record here belongs to
             // the second phone in the list, so a match must not depend on the first entry.
             s.paired = {link::PairedPhone{link::fingerprint_text(*three[1].fingerprint), "B", std::nullopt}};
         }),
         {"Choose a phone", "3 found", palette::text_weak}},
        {"a paired name without its fingerprint does not count", snap([&](auto& s) {
             s.phones = {listed("A", 1)};
             // The listed phone and the paired record share the name "A", but with no fingerprint
             // to compare, the title stays at "Pair a phone".
             s.phones[0].fingerprint.reset();
             s.paired = {link::PairedPhone{link::fingerprint_text(*three[0].fingerprint), "A", std::nullopt}};
         }),
         {"Pair a phone", "1 found", palette::text_weak}},
        {"nothing at all", engine::EngineSnapshot{}, {"No phone", "Looking on your Wi-Fi…", palette::text_weak}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PickerText text = picker_text(c.snapshot);
        EXPECT_EQ(text.title, c.expected.title);
        EXPECT_EQ(text.status, c.expected.status);
        EXPECT_EQ(text.colour, c.expected.colour);
    }
    // The label joins title and status with a comma, so it carries the same facts as the two drawn
    // texts.
    EXPECT_EQ(picker_label({"Pixel", "Connected · 46%", palette::good}), "Phone: Pixel, Connected · 46%");
}

TEST(PickerLayout, WidthFromBothTextsPartsAtTheirOffsetsCentredOnTheBar) {
    // Every character is 7 wide whatever the font, so the expected positions can be worked out by
    // hand.
    const testing::FixedMeasurer measure(7);
    const ImVec2 bar_min(16, 0), bar_max(1264, 56);
    const ImVec2 title = measure.measure(Family::Semibold, 14, "Pixel");            // 35 wide
    const ImVec2 status = measure.measure(Family::Proportional, 14, "Connected");   // 63 wide
    const PickerLayout l = picker_layout(bar_min, bar_max, title, status);
    // The fixed 84 is 34 before the title, 10 between the texts and 40 after the status. With 35
    // and 63 for the texts the picker is 182 wide and runs from 549 to 731.
    EXPECT_EQ(l.max.x - l.min.x, 35 + 63 + 84);
    EXPECT_EQ(l.max.y - l.min.y, 40);
    EXPECT_EQ((l.min.x + l.max.x) / 2, 640);
    // A height of 40 in a bar of 56 leaves 8 above and below, which puts the centre line at 28.
    EXPECT_EQ(l.min.y, 8);
    EXPECT_EQ(l.dot.x, l.min.x + 20);
    EXPECT_EQ(l.dot.y, 28);
    EXPECT_EQ(l.title.x, l.min.x + 34);
    EXPECT_EQ(l.title.y, 28 - 7) << "left-centre anchored";
    EXPECT_EQ(l.status.x, l.min.x + 34 + 35 + 10);
    // The chevron hangs from the right edge: 731 - 29 = 702, which is 11 past the end of the
    // status text at 691.
    EXPECT_EQ(l.chevron.x, l.max.x - 29);
    EXPECT_EQ(l.chevron.y, 21);

    // A long name widens the picker on both sides; it stays centred.
    const std::string long_name(60, 'x');
    const PickerLayout wide = picker_layout(bar_min, bar_max, measure.measure(Family::Semibold, 14, long_name), status);
    // 420 + 63 + 84 = 567, so the left edge moves out to 356.5. Halves are exact in a float, so
    // the comparisons need no tolerance.
    EXPECT_EQ(wide.max.x - wide.min.x, 60 * 7 + 63 + 84);
    EXPECT_EQ((wide.min.x + wide.max.x) / 2, 640);
}

}  // namespace
}  // namespace quorvel::app
