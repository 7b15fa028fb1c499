// The phones menu's rows: their kinds, the connected phone always listed,
// the connected and connecting flags, and the targets of their buttons.

#include <gtest/gtest.h>

#include "engine_fakes.hpp"
#include "panels/phones_menu.hpp"

namespace quorvel::app {
namespace {

using testing::fingerprint_of;
using testing::phone;

// Builds engine snapshots by hand and checks the menu rows and button targets worked out from
// them, without a window or a network. Each snapshot comes from listing(), which pairs only the
// phone of seed 1, so the seed given to a discovered phone decides whether its row is paired.
// Tests that need a target or a connection attempt set it on the snapshot before calling the
// functions under test. TenPoints gives the name-cutting test a fixed character width, so its
// results don't depend on a font.
link::PairedPhone paired(std::uint8_t seed) {
    link::PairedPhone p;
    p.fingerprint = link::fingerprint_text(fingerprint_of(seed));
    p.name = "paired";
    return p;
}

// Without a hello the snapshot has no session at all. With one, the session must be created first,
// because the Hello is stored inside it.
engine::EngineSnapshot listing(std::vector<link::DiscoveredPhone> phones, std::optional<std::string> hello = {}) {
    engine::EngineSnapshot s;
    s.phones = std::move(phones);
    s.paired = {paired(1)};
    if (hello) {
        s.session = engine::SessionView{};
        link::Hello h;
        h.name = *hello;
        s.session->hello = h;
    }
    return s;
}

TEST(PhonesMenu, RowKindsComeFromProtocolThenPairing) {
    const auto rows = phone_rows(listing({phone("A", "10.0.0.1", 7310, 1), phone("B", "10.0.0.2", 7310, 2),
                                          phone("C", "10.0.0.3", 7310, 1, 1), phone("D", "10.0.0.4", 7310)}));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].kind, PhoneRowKind::Paired);
    EXPECT_EQ(rows[1].kind, PhoneRowKind::Unpaired);
    EXPECT_EQ(rows[2].kind, PhoneRowKind::TooOld);  // paired, but protocol 1
    EXPECT_EQ(rows[3].kind, PhoneRowKind::Unpaired);  // announces no fingerprint
    for (const auto& row : rows) EXPECT_FALSE(row.connected || row.connecting);
    EXPECT_TRUE(phone_rows(engine::EngineSnapshot{}).empty());
}

TEST(PhonesMenu, TheConnectedPhoneIsAlwaysListedAndNamesakesAllShowConnected) {
    // Discovery no longer sees the phone in use: it gets a last, paired row.
    auto rows = phone_rows(listing({phone("A", "10.0.0.1", 7310, 1)}, "Pixel"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].name, "Pixel");
    EXPECT_EQ(rows[1].kind, PhoneRowKind::Paired);
    EXPECT_TRUE(rows[1].connected);
    EXPECT_FALSE(rows[0].connected);

    // A Hello not arrived yet names nobody.
    auto no_hello = listing({phone("A", "10.0.0.1", 7310, 1)});
    no_hello.session = engine::SessionView{};
    EXPECT_EQ(phone_rows(no_hello).size(), 1u);

    // Connected is matched by name, not by fingerprint: seed 3 isn't paired, yet its row is marked
    // too. Since a row matched, no extra one is added.
    rows = phone_rows(listing({phone("Twin", "10.0.0.1", 7310, 1), phone("Twin", "10.0.0.2", 7310, 3)}, "Twin"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].connected && rows[1].connected);
}

TEST(PhonesMenu, ConnectingMarksTheOtherRowsOfThatNameOnly) {
    auto snapshot = listing({phone("A", "10.0.0.1", 7310, 1), phone("B", "10.0.0.2", 7310, 2)}, "A");
    snapshot.connecting_to = "A";
    auto rows = phone_rows(snapshot);
    EXPECT_TRUE(rows[0].connected);
    EXPECT_FALSE(rows[0].connecting);  // connected wins
    snapshot.connecting_to = "B";
    rows = phone_rows(snapshot);
    EXPECT_TRUE(rows[1].connecting);
    snapshot.connecting_to = "b";  // byte for byte
    EXPECT_FALSE(phone_rows(snapshot)[1].connecting);
}

TEST(PhonesMenu, RowTargetsCarryTheAnnouncedFingerprint) {
    // Both twins share a name, so only the fingerprint in the target tells them apart. A phone
    // that announces none gets a target with the name alone.
    const auto rows = phone_rows(listing({phone("Twin", "10.0.0.1", 7310, 1, 2, "id-1"),
                                          phone("Twin", "10.0.0.2", 7310, 3, 2, "id-3"), phone("Bare", "10.0.0.3", 7310)}));
    EXPECT_EQ(row_target(rows[0]), engine::ConnectTarget(engine::connect_target::Phone{"Twin", fingerprint_of(1)}));
    EXPECT_EQ(row_target(rows[1]), engine::ConnectTarget(engine::connect_target::Phone{"Twin", fingerprint_of(3)}));
    EXPECT_EQ(row_target(rows[2]), engine::ConnectTarget(engine::connect_target::Phone{"Bare", std::nullopt}));
    EXPECT_EQ(rows[1].id, "id-3");
}

TEST(PhonesMenu, DisconnectedShowsOnlyWhenListedIdleAndTargetingNobody) {
    auto snapshot = listing({phone("A", "10.0.0.1", 7310, 1)});
    EXPECT_TRUE(shows_disconnected(snapshot));
    snapshot.target = engine::connect_target::LookForPhone{};
    EXPECT_FALSE(shows_disconnected(snapshot));
    snapshot.target = engine::connect_target::Phone{"A", std::nullopt};
    EXPECT_FALSE(shows_disconnected(snapshot));
    // An open session hides the label even when the target is Disconnect.
    snapshot.target = engine::connect_target::Disconnect{};
    snapshot.session = engine::SessionView{};
    EXPECT_FALSE(shows_disconnected(snapshot));
    EXPECT_FALSE(shows_disconnected(listing({})));
}

// Ten points a character, whatever the character.
struct TenPoints final : TextMeasurer {
    // Skips UTF-8 continuation bytes (10xxxxxx), so "é", two bytes, and "…", three bytes, each
    // count once and are 10 wide.
    ImVec2 measure(Family, float size, std::string_view text) const override {
        std::size_t n = 0;
        for (unsigned char c : text) n += (c & 0xC0) != 0x80;
        return ImVec2(10.0f * static_cast<float>(n), size);
    }
};

// The ellipsis counts towards the width: at 50, "Pixe" takes 40 and "…" the last 10. A name
// exactly as wide as the limit stays whole. At 5 not even the ellipsis fits, but it is still
// returned rather than an empty text.
TEST(PhonesMenu, LongNamesAreCutAtWholeCharactersWithAnEllipsis) {
    const TenPoints measure;
    EXPECT_EQ(elide_to_width("Pixel", 50, measure), "Pixel");
    EXPECT_EQ(elide_to_width("Pixel 8 Pro", 50, measure), "Pixe…");
    EXPECT_EQ(elide_to_width("Téléphone", 40, measure), "Tél…");  // never half a character
    EXPECT_EQ(elide_to_width("%s%s%s%n", 30, measure), "%s…");
    EXPECT_EQ(elide_to_width("Pixel", 5, measure), "…");
}

}  // namespace
}  // namespace quorvel::app
