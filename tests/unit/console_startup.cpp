// The console's start-up checks and the connect loop's rules: output bounds,
// the v4l2 hint, the background choice, GStreamer's environment, the error
// report, the phone list, host addresses, and which phone the loop picks or
// warns about.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console/connect_loop.hpp"
#include "console/startup.hpp"
#include "link/paired_store.hpp"
#include "link/pairing_offer.hpp"
#include "platform/folders.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace quorvel::console {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The bounds are inclusive: 16x16 at 1 fps and 7680x4320 at 240 fps are both accepted. 1921 lies
// inside the range and fails only because it is odd, while 7682, 4322 and 14 are even and each sit
// one step of two outside a limit.
TEST(ConsoleStartup, OutputFormatIsBoundedBeforeAnyPipeline) {
    EXPECT_TRUE(check_output_format({1920, 1080}, 30));
    EXPECT_TRUE(check_output_format({16, 16}, 1));
    EXPECT_TRUE(check_output_format({7680, 4320}, 240));
    for (media::FrameSize size : {media::FrameSize{0, 0}, media::FrameSize{4294967295u, 4294967295u},
                                  media::FrameSize{1921, 1080}, media::FrameSize{7682, 1080},
                                  media::FrameSize{1920, 4322}, media::FrameSize{14, 1080}}) {
        // The assertion has to stop the test here, because an accepted size has no error whose
        // message could be read below.
        auto checked = check_output_format(size, 30);
        ASSERT_FALSE(checked) << size.width << "x" << size.height;
        EXPECT_TRUE(checked.error().message().starts_with(
            "unsupported output size " + std::to_string(size.width) + "x" + std::to_string(size.height)));
    }
    // 0 and 241 are the nearest values on either side of the accepted 1 to 240. The largest 32-bit
    // value must also come back in the message unsigned and unchanged.
    for (std::uint32_t fps : {0u, 241u, 4294967295u})
        EXPECT_TRUE(check_output_format({1920, 1080}, fps).error().message().starts_with(
            "unsupported output frame rate " + std::to_string(fps)));
}

// The hint puts sudo in front of a script only if root owns the file and neither the group nor
// others may write to it. In every other case it falls back to the modprobe command, so a file
// that another user could change is never suggested for running as root.
TEST(ConsoleStartup, V4l2HintNeverRunsAUserWritableScriptAsRoot) {
    const std::string modprobe = "sudo modprobe v4l2loopback video_nr=10 card_label=Quorvel exclusive_caps=1";
    TempDir dir;
    const auto script = dir / "setup-v4l2loopback.sh";
    EXPECT_EQ(v4l2_setup_hint("/dev/video10", script), modprobe);  // missing
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before its mode is changed and the hint looks at it.
    std::ofstream(script) << "#!/bin/sh\n";
    ::chmod(script.c_str(), 0755);
    // Ours is the system's only when root owns it.
    EXPECT_EQ(v4l2_setup_hint("/dev/video10", script), ::geteuid() == 0 ? "sudo " + script.string() : modprobe);
    ::chmod(script.c_str(), 0775);
    // 0775 adds write access for the group, and 0757 below adds it for others. An ordinary user's
    // file is already ruled out by its owner, so these two bits decide the result only when the
    // tests run as root.
    EXPECT_EQ(v4l2_setup_hint("/dev/video10", script), modprobe);
    ::chmod(script.c_str(), 0757);
    EXPECT_EQ(v4l2_setup_hint("/dev/video10", script), modprobe);

    // A plain directory passes, so this check is about the path existing and not about it being a
    // video device.
    EXPECT_TRUE(check_v4l2_device(dir.path().string()));
    const auto missing = (dir / "video10").string();
    // The expected text calls the hint with its default script path, as the message does, so the
    // result does not depend on whether that script is installed on the machine running the tests.
    EXPECT_EQ(check_v4l2_device(missing).error().message(),
              missing + " does not exist. Load v4l2loopback first:\n  " + v4l2_setup_hint(missing));
    // The default script path must not lie under a user's .local folder, where the user could
    // rewrite what sudo would run.
    EXPECT_EQ(v4l2_setup_hint("/dev/video10").find(".local"), std::string::npos);
}

// The module is asked for the device that was named; a path it cannot make
// gets the plain command, never another device's number.
TEST(ConsoleStartup, V4l2HintNamesTheDevicesNumber) {
    // A script that does not exist forces the modprobe form, so the cases below differ only in the
    // number taken from the device path.
    const std::filesystem::path none = "/nonexistent/setup-v4l2loopback.sh";
    const std::string tail = " card_label=Quorvel exclusive_caps=1";
    // Only /dev/video followed by 0 to 255 in plain decimal yields a number. "05" is refused
    // because video_nr=5 would create /dev/video5, a different path from the one named; 256, a
    // missing number, trailing letters and another folder are refused as well.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/video5", "sudo modprobe v4l2loopback video_nr=5" + tail},
        {"/dev/video0", "sudo modprobe v4l2loopback video_nr=0" + tail},
        {"/dev/video255", "sudo modprobe v4l2loopback video_nr=255" + tail},
        {"/dev/video256", "sudo modprobe v4l2loopback" + tail},
        {"/dev/video05", "sudo modprobe v4l2loopback" + tail},
        {"/dev/video", "sudo modprobe v4l2loopback" + tail},
        {"/dev/video1x", "sudo modprobe v4l2loopback" + tail},
        {"/tmp/video7", "sudo modprobe v4l2loopback" + tail},
    };
    for (const auto& [device, hint] : cases) EXPECT_EQ(v4l2_setup_hint(device, none), hint) << device;
}

// Either variable alone is enough, and an empty value counts as not set. The first block mixes an
// unset DISPLAY with an empty WAYLAND_DISPLAY to cover both forms at once.
TEST(ConsoleStartup, AWindowNeedsADisplay) {
    const std::string refusal = "--output window needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is set";
    {
        ScopedEnv x("DISPLAY", std::nullopt);
        ScopedEnv wayland("WAYLAND_DISPLAY", "");
        EXPECT_EQ(check_window_display().error().message(), refusal);
    }
    {
        ScopedEnv x("DISPLAY", ":7");
        ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
        EXPECT_TRUE(check_window_display());
    }
    ScopedEnv x("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(check_window_display());
}

// The order of choice is picture, then --background, then off. A picture that cannot be used is an
// error and does not fall back to the next choice.
TEST(ConsoleStartup, BackgroundChoice) {
    Args args;
    EXPECT_TRUE(choose_background(args)->is_off());
    args.background = BackgroundEffect::Blur;
    EXPECT_EQ(choose_background(args)->blur()->strength, 0.6f);

    // A picture wins over --background.
    args.background_image = "builtin:ocean";
    EXPECT_EQ(choose_background(args)->image()->path, "builtin:ocean");
    // Built-in names are case-sensitive. substr(8) drops the eight characters of "builtin:", so
    // the first message names "Ocean" and the second has nothing between "background " and the
    // semicolon.
    for (const char* wrong : {"builtin:Ocean", "builtin:"})
        EXPECT_EQ(choose_background(Args{.background_image = wrong}).error().message(),
                  "unknown built-in background " + std::string(wrong).substr(8) +
                      "; pick one of: studio, warm-wall, dusk, ocean, mint");

    // The file holds only the text "png", which is no picture, and is still accepted: at this
    // point the path has to name an existing file, and its contents are not decoded.
    TempDir dir;
    const auto picture = dir / "me.png";
    std::ofstream(picture) << "png";
    EXPECT_EQ(choose_background(Args{.background_image = picture.string()})->image()->path, picture.string());
    EXPECT_EQ(choose_background(Args{.background_image = dir.path().string()}).error().message(),
              "background image " + dir.path().string() + " does not exist or is not a file");
    // An empty path is a given picture, unlike an absent one, so it is refused instead of leaving
    // the background off.
    EXPECT_TRUE(choose_background(Args{.background_image = ""}).error().message().starts_with("background image : "));
    // The message must contain the current folder, so that someone who typed a relative path can
    // see where it was looked for.
    const auto relative = choose_background(Args{.background_image = "surely-not-here.png"});
    EXPECT_TRUE(relative.error().message().find(std::filesystem::current_path().string()) != std::string::npos);

    // The look is carried over from the arguments, while a brightness nobody asked for stays at
    // the neutral 0.
    const Effects effects = effects_for(Args{.look = Look::Warm}, Background(Background::Off{}));
    EXPECT_EQ(effects.look, Look::Warm);
    EXPECT_EQ(effects.brightness, 0.0f);
}

// The registry file goes to Quorvel's folder under LOCALAPPDATA if that is set, and otherwise to
// the private temporary folder. Nothing is set unless the program folder contains
// gstreamer/plugins.
TEST(ConsoleStartup, GStreamerRegistryStaysInAPrivateFolder) {
    TempDir program;
    std::filesystem::create_directories(program / "gstreamer" / "plugins");
    // All three variables start cleared, so any value read later was put there by the call being
    // tested.
    ScopedEnv plugins("GST_PLUGIN_SYSTEM_PATH_1_0", std::nullopt);
    ScopedEnv scanner("GST_PLUGIN_SCANNER_1_0", std::nullopt);
    ScopedEnv registry("GST_REGISTRY_1_0", std::nullopt);
    {
        ScopedEnv local("LOCALAPPDATA", std::nullopt);
        set_gstreamer_environment(program.path());
        const auto temp = platform::private_temp_dir();
        ASSERT_TRUE(temp);
        EXPECT_EQ(std::string(std::getenv("GST_REGISTRY_1_0")), (*temp / "gstreamer-registry.bin").string());
        EXPECT_EQ(std::string(std::getenv("GST_PLUGIN_SYSTEM_PATH_1_0")), (program / "gstreamer" / "plugins").string());
        // The program folder was given plug-ins but no scanner, so the scanner variable must stay
        // unset and not point at a missing file.
        EXPECT_EQ(std::getenv("GST_PLUGIN_SCANNER_1_0"), nullptr);
    }
    TempDir local_dir;
    ScopedEnv local("LOCALAPPDATA", local_dir.path().string());
    // GST_REGISTRY_1_0 still holds the temporary path from the first call, so this also shows that
    // a later call replaces an earlier value.
    set_gstreamer_environment(program.path());
    EXPECT_EQ(std::string(std::getenv("GST_REGISTRY_1_0")), (local_dir / "Quorvel" / "gstreamer-registry.bin").string());
    struct stat info {};
    ASSERT_EQ(::stat((local_dir / "Quorvel").c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions. 0700 means that
    // only the owner can enter the folder or replace the registry in it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Without the plug-in folder nothing is set.
    ScopedEnv cleared("GST_REGISTRY_1_0", std::nullopt);
    // LOCALAPPDATA is still set here, so the missing plug-in folder is the only reason for the
    // registry to stay unset.
    TempDir bare;
    set_gstreamer_environment(bare.path());
    EXPECT_EQ(std::getenv("GST_REGISTRY_1_0"), nullptr);
}

// The outermost context becomes the headline and the causes follow from the outside in. A single
// cause is printed without a number; two or more are numbered from 0, so "low" wrapped in "middle"
// and "top" ends up as cause 1.
TEST(ConsoleStartup, ErrorReportListsTheCauses) {
    EXPECT_EQ(error_report(Error("no phone")), "Error: no phone\n");
    EXPECT_EQ(error_report(Error("low").wrap("starting output pipeline")),
              "Error: starting output pipeline\n\nCaused by:\n    low\n");
    EXPECT_EQ(error_report(Error("low").wrap("middle").wrap("top")),
              "Error: top\n\nCaused by:\n    0: middle\n    1: low\n");
}

// Builds a phone as discovery would report it. Every phone gets the same address, so tests can
// tell them apart only by name, protocol, fingerprint and tag. Protocol 2 passes as current and 1
// as too old.
link::DiscoveredPhone phone(std::string name, std::uint32_t protocol, std::optional<std::uint8_t> fp,
                            std::optional<std::string> tag = std::nullopt) {
    link::DiscoveredPhone p;
    p.name = std::move(name);
    p.protocol = protocol;
    p.address = link::SocketAddress(*link::IpAddress::parse("192.168.1.20"), 7310);
    if (fp) {
        link::Fingerprint f{};
        f.fill(*fp);
        p.fingerprint = f;
    }
    p.pair_tag = std::move(tag);
    return p;
}

// Gives the same fingerprint as phone() does for that byte, so storing filled(1) makes every phone
// built with 1 count as paired.
link::Fingerprint filled(std::uint8_t byte) {
    link::Fingerprint f{};
    f.fill(byte);
    return f;
}

TEST(ConsoleStartup, PhoneListShowsEachPhonesStanding) {
    link::PairedStore store(std::nullopt);
    store.add(filled(1), "Desk", std::nullopt);
    EXPECT_EQ(phone_list_lines({}, store),
              (std::vector<std::string>{"No phones found. Is the Quorvel app open and on the same Wi-Fi?"}));
    // The name contains a real escape character. It must be listed as the visible text \x1b, or a
    // phone's name could change the colours of the terminal or move its cursor.
    auto v6 = phone("Kitchen\x1b[31m", 2, std::nullopt);
    v6.address = link::SocketAddress(*link::IpAddress::parse("fe80::1"), 7310);
    // "Old" announces the paired fingerprint 1 and is still shown as too old, so the protocol
    // check comes before the pairing check.
    EXPECT_EQ(phone_list_lines({phone("Desk", 2, 1), phone("Old", 1, 1), v6}, store),
              (std::vector<std::string>{"Desk  192.168.1.20:7310  (paired)",
                                        "Old  192.168.1.20:7310  (app too old: update it)",
                                        "Kitchen\\x1b[31m  [fe80::1]:7310  (not paired: run with --pair)"}));
}

// Without a port, 7310 is used. An IPv6 address is full of colons itself, so it needs brackets
// before a port can follow; a bare "fe80::1" is read whole as an address.
TEST(ConsoleStartup, HostAddresses) {
    struct Case {
        const char* text;
        const char* address;
    };
    for (const Case& c : {Case{"192.168.1.20", "192.168.1.20:7310"}, Case{"192.168.1.20:9000", "192.168.1.20:9000"},
                          Case{"fe80::1", "[fe80::1]:7310"}, Case{"[fe80::1]:9000", "[fe80::1]:9000"},
                          Case{"::1", "[::1]:7310"}}) {
        auto address = parse_host_address(c.text);
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->to_string(), c.address);
    }
    // Host names are refused, not looked up. The others fail on an octet above 255, on empty text
    // and on a port above 65535.
    for (const char* wrong : {"phone.local", "192.168.1.300", "", "1.2.3.4:70000"})
        EXPECT_EQ(parse_host_address(wrong).error().message(), std::string("not an IP address or IP:port: ") + wrong);
}

// Outside pairing, a candidate needs a stored fingerprint, the current protocol and a name that
// fits the filter; the first in list order wins. Alpha drops out as unpaired and Old, though
// paired, by its protocol.
TEST(ConsoleStartup, LoopPicksPairedPhonesMatchingTheFilter) {
    link::PairedStore store(std::nullopt);
    store.add(filled(1), "Desk Phone 8", std::nullopt);
    store.add(filled(3), "Old", std::nullopt);
    const std::vector<link::DiscoveredPhone> phones = {phone("Alpha", 2, 2), phone("Desk Phone 8", 2, 1),
                                                       phone("Old", 1, 3), phone("Zed Phone", 2, 1)};
    LoopState state;
    EXPECT_EQ(select_phone(phones, state, store)->name, "Desk Phone 8");
    // The filter matches any part of the name and ignores case. "PHONE" fits both Desk Phone 8 and
    // Zed Phone, so list order decides between them.
    state.phone_filter = "PHONE";
    EXPECT_EQ(select_phone(phones, state, store)->name, "Desk Phone 8");
    state.phone_filter = "zed";
    EXPECT_EQ(select_phone(phones, state, store)->name, "Zed Phone");
    state.phone_filter = "";
    EXPECT_EQ(select_phone(phones, state, store)->name, "Desk Phone 8");
    // A code pairing takes the first matching current phone, paired or not.
    state.phone_filter = "a";
    state.pair_code = true;
    EXPECT_EQ(select_phone(phones, state, store)->name, "Alpha");
    EXPECT_TRUE(name_matches(std::nullopt, "anything"));
    // Ignoring case has to work beyond ASCII: ü must match Ü.
    EXPECT_TRUE(name_matches("büro", "Mein BÜRO"));

    // A device that announced a paired fingerprint but was not that phone
    // ("not paired") is tried after the other phones that fit, never before.
    LoopState after_refusal;
    const std::vector<link::DiscoveredPhone> copied = {phone("Aa Copy", 2, 1), phone("Desk Phone 8", 2, 1)};
    // The two phones differ only in name, so the key has to include it. With a shared key,
    // refusing the copy would refuse the real phone too.
    after_refusal.refused.insert(skip_key(copied[0]));
    EXPECT_EQ(select_phone(copied, after_refusal, store)->name, "Desk Phone 8");
    // A refusal only lowers the phone's rank: with no other candidate it is tried again, unlike
    // one in the skipped set.
    EXPECT_EQ(select_phone({copied[0]}, after_refusal, store)->name, "Aa Copy");
}

// The names already warned about are kept in the LoopState, so each scenario starts with a fresh
// one. Old is unpaired as well but gets only the update warning, since pairing would not help
// before the update.
TEST(ConsoleStartup, WarningsComeOncePerName) {
    link::PairedStore store(std::nullopt);
    const std::vector<link::DiscoveredPhone> phones = {phone("Alpha", 2, 2), phone("Beta", 2, std::nullopt),
                                                       phone("Old", 1, 3)};
    LoopState state;
    EXPECT_EQ(warning_pass(phones, state, store),
              (std::vector<std::string>{"Alpha isn't paired with this computer; run `quorvel --pair`",
                                        "Beta isn't paired with this computer; run `quorvel --pair`",
                                        "Old has an older Quorvel app; update it on the phone"}));
    EXPECT_TRUE(warning_pass(phones, state, store).empty());

    // Pairing by QR: no "isn't paired" warnings, but older apps still get theirs.
    LoopState qr;
    qr.qr = true;
    EXPECT_EQ(warning_pass(phones, qr, store),
              (std::vector<std::string>{"Old has an older Quorvel app; update it on the phone"}));
    LoopState filtered;
    filtered.phone_filter = "beta";
    EXPECT_EQ(warning_pass(phones, filtered, store).size(), 1u);
}

TEST(ConsoleStartup, QrPairingWaitsForTheTagThenFindsThePhoneByItsFingerprint) {
    link::PairedStore store(std::nullopt);
    LoopState state;
    state.qr = true;
    // The tag is made up and not derived from the empty secret: selection only compares it with
    // the tag each phone announces.
    state.offer = QrOffer{{}, "feedfacecafebeef", {}};
    std::vector<link::DiscoveredPhone> phones = {phone("Aaa Impostor", 1, 9, "feedfacecafebeef"),
                                                 phone("Other", 2, 4, "0000000000000000"),
                                                 phone("Scanned", 2, 5, "feedfacecafebeef")};
    // The matching tag alone decides here. Neither the older protocol nor the unknown fingerprint
    // rules this phone out, so the proof that follows has to expose it.
    EXPECT_EQ(select_phone(phones, state, store)->name, "Aaa Impostor");
    // It failed the proof: skipped from now on.
    state.skipped.insert(skip_key(phones[0]));
    EXPECT_EQ(select_phone(phones, state, store)->name, "Scanned");

    // Paired: the offer is gone and only that fingerprint is looked for, tag or not.
    store.add(filled(5), "Scanned", std::nullopt);
    state.offer.reset();
    state.qr_paired = filled(5);
    phones[2].pair_tag.reset();
    EXPECT_EQ(select_phone(phones, state, store)->name, "Scanned");
    // Knowing the fingerprint is not enough: once the pairing is removed from the store, the loop
    // has nobody left to connect to.
    store.remove(filled(5));
    EXPECT_FALSE(select_phone(phones, state, store));
}

// The manual clock makes the limit exact without waiting: after 299 seconds the offer still
// stands, and at 300 it has expired.
TEST(ConsoleStartup, QrOfferLastsTheFiveMinutesItAnnounces) {
    ManualClock clock;
    link::Identity identity;
    std::ostringstream out;
    LoopState state;
    state.qr = true;
    state.offer = show_pairing_qr(identity, out, clock);
    EXPECT_NE(out.str().find("Scan this with the Quorvel app on your phone"), std::string::npos);
    // The link carries the pairing secret, so it may appear only as the drawn code and never as
    // readable text that would stay in a log.
    EXPECT_EQ(out.str().find("quorvel://"), std::string::npos);
    EXPECT_EQ(state.offer->tag, link::pairing_offer_tag(state.offer->secret));

    EXPECT_FALSE(qr_offer_expired(state, clock.now()));
    clock.advance(std::chrono::seconds(299));
    EXPECT_FALSE(qr_offer_expired(state, clock.now()));
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(qr_offer_expired(state, clock.now()));
    // Once a phone paired, the offer's end no longer matters.
    state.qr_paired = link::Fingerprint{};
    EXPECT_FALSE(qr_offer_expired(state, clock.now()));
    // A state without an offer has nothing that could expire.
    LoopState plain;
    EXPECT_FALSE(qr_offer_expired(plain, clock.now()));
}

}  // namespace
}  // namespace quorvel::console
