// The console program on a network: the real quorvel binary finds the test
// phone by mDNS, lists phones, and pairs by QR code, with the phone given the
// secret read from the QR code the program drew (decoded by a real QR
// reader, never taken from a log). Runs inside a private network namespace
// with its own mDNS daemon (netns-run); without root it is skipped.

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "console_test.hpp"
#include "core/base64.hpp"
#include "core/files.hpp"
#include "phone_process.hpp"
#include "netns_rerun.hpp"
#include "private_netns.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "../e2e/trusted_phone.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// The modules of a QR code read back from the drawn lines: two rows per
// line, a quiet zone of two modules; blocks are light, a space dark.
std::vector<std::vector<bool>> modules_of(const std::vector<std::string>& lines) {
    // Each drawn line yields two grid rows, and true stands for a dark module. With 15 lines the
    // grid has 30 rows, so the row count is always even even if the code's own side is odd.
    std::vector<std::vector<bool>> rows;
    for (const auto& line : lines) {
        std::vector<bool> top, bottom;
        // Two leading bytes are dropped before the walk starts. They have to be single-byte
        // characters, or the three-byte steps below would cut characters apart. A line shorter
        // than two bytes makes substr throw.
        std::string_view rest = std::string_view(line).substr(2);
        while (!rest.empty()) {
            if (rest.front() == ' ') {
                // A space lights neither half of the cell, so both the upper and the lower module
                // are dark.
                top.push_back(true), bottom.push_back(true);
                rest.remove_prefix(1);
                continue;
            }
            // Each block character takes three bytes in UTF-8, so anything but a space must be a
            // whole three-byte character. The lower half block lights the bottom and leaves the
            // top dark, the upper half block does the reverse, and a full block matches neither
            // test, so both modules are light.
            const std::string_view ch = rest.substr(0, 3);
            rest.remove_prefix(3);
            top.push_back(ch == "\u2584");
            bottom.push_back(ch == "\u2580");
        }
        rows.push_back(top);
        rows.push_back(bottom);
    }
    return rows;
}

// Decodes a module grid with GStreamer's QR reader: dark modules black on
// white, 8 pixels each, with a wide white margin.
std::optional<std::string> read_qr(const std::vector<std::vector<bool>>& modules) {
    const int scale = 8, margin = 32;
    const int side = static_cast<int>(modules.size());
    // GStreamer's default layout pads GRAY8 rows to four bytes, so the width must be a multiple of
    // four for the tightly packed buffer to match. A side of 30 gives 30 * 8 + 64 = 304, already a
    // multiple; the rounding matters once scale or margin changes.
    const int size = (side * scale + 2 * margin + 3) & ~3;
    // Everything starts white and only dark modules are painted, which leaves the margin clear.
    // The side comes from the row count, so a row may be at most four modules longer than that
    // before it leaves the right margin.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size * size), 255);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < static_cast<int>(modules[r].size()); ++c)
            if (modules[r][c])
                for (int y = 0; y < scale; ++y)
                    for (int x = 0; x < scale; ++x)
                        pixels[static_cast<std::size_t>((margin + r * scale + y) * size + margin + c * scale + x)] = 0;

    GError* error = nullptr;
    // With message=true the reader posts what it decodes on the bus, so the frames themselves can
    // end in a fakesink.
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src format=time ! videoconvert ! zbar message=true cache=false ! fakesink", &error);
    if (pipeline == nullptr) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    // This returns a reference of our own, released separately from the pipeline at the end.
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "GRAY8", "width", G_TYPE_INT, size,
                                        "height", G_TYPE_INT, size, "framerate", GST_TYPE_FRACTION, 1, 1, nullptr);
    // The pushed buffers are bare bytes, so the source must be told format and size before the
    // first one flows.
    gst_app_src_set_caps(GST_APP_SRC(src), caps);
    gst_caps_unref(caps);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (int i = 0; i < 3; ++i) {
        // The buffer gets its own copy of the pixels, and pushing it hands over ownership, so it
        // is not released here.
        GstBuffer* buffer = gst_buffer_new_memdup(pixels.data(), pixels.size());
        // The same picture is sent three times, stamped 0, 1 and 2 seconds to agree with the 1/1
        // frame rate in the caps.
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(i) * GST_SECOND;
        GST_BUFFER_DURATION(buffer) = GST_SECOND;
        gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    }
    // Ending the stream is what makes the loop below finish when no code is found in the picture.
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    std::optional<std::string> symbol;
    GstBus* bus = gst_element_get_bus(pipeline);
    // Runs until end of stream, an error, or ten seconds without a matching message. Element
    // messages keep it going, and only the first symbol is kept.
    for (;;) {
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 10 * GST_SECOND,
            static_cast<GstMessageType>(GST_MESSAGE_ELEMENT | GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message == nullptr) break;
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_ELEMENT && !symbol) {
            // The structure and its text belong to the message, so the symbol is copied into the
            // string before the message is released.
            const GstStructure* s = gst_message_get_structure(message);
            if (gst_structure_has_name(s, "barcode"))
                if (const gchar* text = gst_structure_get_string(s, "symbol")) symbol = text;
        }
        gst_message_unref(message);
        if (type != GST_MESSAGE_ELEMENT) break;
    }
    gst_object_unref(bus);
    // An element has to be back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipeline);
    return symbol;
}

// Returns the raw text between "&key=" and the next "&", or an empty string when the key is
// absent. Percent escapes stay as they are, and the first parameter after "?" is not found because
// no "&" precedes it. For the last parameter the subtraction gives a huge count, which substr cuts
// to the end of the link.
std::string query_value(const std::string& link, const std::string& key) {
    const std::size_t at = link.find("&" + key + "=");
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size() + 2;
    return link.substr(start, link.find('&', start) - start);
}

// Hashes the decoded bytes, not their text, and writes the first 8 bytes of the SHA-256 digest as
// 16 hex digits. Text that does not decode is hashed as empty input instead of being reported.
std::string tag_of(const std::string& secret_text) {
    const auto secret = base64url_decode(secret_text).value_or(std::vector<std::uint8_t>{});
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(secret.data(), secret.size(), digest);
    std::string tag;
    for (int i = 0; i < 8; ++i) tag += fmt::format("{:02x}", digest[i]);
    return tag;
}

using ConsoleNetns = ConsoleTest;

TEST_F(ConsoleNetns, ListsPhonesOnTheNetwork) {
    // Outside the helper namespace the test only hands its own full name to the rerun, so that
    // string must change together with the test's name.
    if (!inside_helper_namespace()) return run_inside_namespace("ConsoleNetns.ListsPhonesOnTheNetwork");
    ASSERT_TRUE(phone::check_private_network_namespace());

    // Run before any phone is started, so the list has to be empty; finding nothing still exits
    // with 0.
    auto empty = run({"--list"});
    EXPECT_EQ(empty->wait_exit(), 0);
    EXPECT_NE(empty->output().find("No phones found. Is the Quorvel app open and on the same Wi-Fi?\n"),
              std::string::npos)
        << empty->output();
    struct stat info {};
    ASSERT_EQ(::stat((config_dir() / "identity.pem").c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto paired = start_trusted_phone({"--announce", "--name", "Desk Phone"}, config_dir(), "Desk Phone");
    ASSERT_TRUE(paired) << paired.error().full();
    // The name carries a terminal control sequence, the kind that sets a window title. The listing
    // must print it as visible escapes, with no raw escape byte reaching the terminal.
    auto other = phone::PhoneProcess::start({"--announce", "--name", "Attic\x1b]0;x\x07"});
    ASSERT_TRUE(other) << other.error().full();
    ASSERT_TRUE(paired->process->wait_for("announced"));
    ASSERT_TRUE((*other)->wait_for("announced"));

    std::string listed;
    // One listing may miss a phone that has only just announced itself, so up to five are tried
    // until both appear.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto list = run({"--list"});
        EXPECT_EQ(list->wait_exit(), 0);
        listed = list->output();
        if (listed.find("(paired)") != std::string::npos && listed.find("Attic") != std::string::npos) break;
    }
    EXPECT_NE(listed.find("Attic\\x1b]0;x\\x07  127.0.0.1:" + std::to_string((*other)->port()) +
                          "  (not paired: run with --pair)\n"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("Desk Phone  127.0.0.1:" + std::to_string(paired->process->port()) + "  (paired)\n"),
              std::string::npos)
        << listed;
    // Attic was started second yet is listed first, so the order does not follow the start order.
    EXPECT_LT(listed.find("Attic"), listed.find("Desk Phone"));
    EXPECT_EQ(listed.find('\x1b'), std::string::npos);
}

TEST_F(ConsoleNetns, FindsThePairedPhoneAndWarnsOnceAboutOthers) {
    if (!inside_helper_namespace()) return run_inside_namespace("ConsoleNetns.FindsThePairedPhoneAndWarnsOnceAboutOthers");
    ASSERT_TRUE(phone::check_private_network_namespace());
    auto paired = start_trusted_phone({"--announce", "--name", "Living Room", "--width", "320", "--height", "180"},
                                      config_dir(), "Living Room");
    ASSERT_TRUE(paired) << paired.error().full();
    auto stranger = phone::PhoneProcess::start({"--announce", "--name", "Attic"});
    ASSERT_TRUE(stranger) << stranger.error().full();
    ASSERT_TRUE((*stranger)->wait_for("announced"));
    // Only the stranger is there at first: it gets one warning, however many searches follow.
    paired->process->stop();
    auto console = run({"--output", "null", "--no-mic"});
    ASSERT_TRUE(console->wait_for("WARN ] Attic isn't paired with this computer; run `quorvel --pair`", 30s))
        << console->output();
    // Leaves time for further searches, so that a repeated warning would show up in the output.
    std::this_thread::sleep_for(7s);
    const std::string before = console->output();
    const std::string warning = "Attic isn't paired";
    // The first and last match coincide only if the text does not repeat; the wait above has
    // already proved that it occurs.
    EXPECT_EQ(before.find(warning), before.rfind(warning)) << before;
    EXPECT_EQ(before.find("INFO ] searching for phones on the network..."),
              before.rfind("INFO ] searching for phones on the network..."));
    console->send_line("quit");
    EXPECT_EQ(console->wait_exit(), 0);

    auto living = start_trusted_phone({"--announce", "--name", "Living Room", "--width", "320", "--height", "180"},
                                      config_dir(), "Living Room");
    ASSERT_TRUE(living) << living.error().full();
    // "ROOM" has to select Living Room, so the option matches part of a name and ignores case.
    auto again = run({"--output", "null", "--no-mic", "--phone", "ROOM"});
    ASSERT_TRUE(again->wait_for("INFO ] found Living Room at 127.0.0.1:" + std::to_string(living->process->port()), 40s))
        << again->output();
    EXPECT_TRUE(living->process->wait_for("streaming"));
    // The stranger is still announcing, but a search narrowed to one phone must not mention it.
    EXPECT_EQ(again->output().find("Attic"), std::string::npos) << again->output();
}

TEST_F(ConsoleNetns, PairsByTheDrawnQrCodeAndSkipsAPhoneWithoutTheSecret) {
    if (!inside_helper_namespace())
        return run_inside_namespace("ConsoleNetns.PairsByTheDrawnQrCodeAndSkipsAPhoneWithoutTheSecret");
    ASSERT_TRUE(phone::check_private_network_namespace());
    // The QR reader runs in this process, so GStreamer is initialised here and not just in the
    // program under test.
    gst_init(nullptr, nullptr);
    // Set before the program starts, so that the secrecy checks below cover its most talkative
    // output.
    ScopedEnv debug("QUORVEL_LOG", "debug");

    auto console = run({"--pair", "--output", "null", "--no-mic"});
    ASSERT_TRUE(console->wait_for("waiting for a phone to scan the code (valid for 5 minutes)")) << console->output();
    const std::string output = console->output();
    EXPECT_EQ(output.find("type `help` for commands"), std::string::npos);

    // The QR lines: after the heading and a blank line, up to the next blank line.
    const std::string heading = "Scan this with the Quorvel app on your phone (Settings > Pair with a computer):\n\n";
    const std::size_t start = output.find(heading);
    ASSERT_NE(start, std::string::npos) << output;
    std::istringstream drawn(output.substr(start + heading.size()));
    std::vector<std::string> lines;
    // The blank line that ends the drawing also ends the loop, so the text after the code never
    // reaches the module reader.
    for (std::string line; std::getline(drawn, line) && !line.empty();) lines.push_back(line);
    auto link = read_qr(modules_of(lines));
    ASSERT_TRUE(link) << "the drawn QR code does not read";
    ASSERT_TRUE(link->starts_with("quorvel://pair?v=2&fp=")) << *link;
    EXPECT_EQ(query_value(*link, "n"), "Console%20Test");
    const std::string secret = query_value(*link, "s");
    // 16 bytes are 128 bits, which take 22 base64url characters of 6 bits each without padding.
    ASSERT_EQ(secret.size(), 22u);
    const std::string tag = tag_of(secret);
    // Not even the debug log shows the link; it names the offer by its tag.
    // That line is written just after the waiting line, so wait for it too.
    EXPECT_TRUE(console->wait_for("pairing offer made, tag " + tag)) << console->output();
    // Read again because the earlier copy was taken before the offer's debug line was sure to be
    // there.
    const std::string logged = console->output();
    EXPECT_EQ(logged.find("quorvel://"), std::string::npos);
    EXPECT_EQ(logged.find(secret), std::string::npos);

    // A phone that announces the tag but never saw the code: its proof fails
    // and it is skipped; the program goes on waiting.
    auto impostor = phone::PhoneProcess::start(
        {"--announce", "--name", "Aaa Impostor", "--pair-tag", tag, "--pair-secret", "AAAAAAAAAAAAAAAAAAAAAA"});
    ASSERT_TRUE(impostor) << impostor.error().full();
    ASSERT_TRUE(console->wait_for("WARN ] The phone's answer didn't match this computer's code. Scan it again.", 40s))
        << console->output();
    // Gives the program time to stop if the failed proof were to end it.
    std::this_thread::sleep_for(4s);
    EXPECT_TRUE(console->running());

    // This phone gets the secret read from the drawing, and its drop fault supplies the
    // disconnection that the reconnect checks further down depend on.
    auto scanned = phone::PhoneProcess::start({"--announce", "--name", "Scanned", "--pair-tag", tag, "--pair-secret",
                                               secret, "--width", "320", "--height", "180", "--fault", "drop",
                                               "--fault-after", "20"});
    ASSERT_TRUE(scanned) << scanned.error().full();
    EXPECT_TRUE((*scanned)->wait_for("pair-request", 40s));
    auto result = (*scanned)->wait_for("pair-result", 40s);
    ASSERT_TRUE(result) << console->output();
    EXPECT_EQ(result->fields.at("accepted"), "true");
    EXPECT_TRUE((*scanned)->wait_for("hello"));
    EXPECT_TRUE((*scanned)->wait_for("streaming"));
    auto store = read_file(config_dir() / "paired-phones.json");
    ASSERT_TRUE(store);
    // Only the phone that proved the secret may be stored; a failed attempt must leave no trace in
    // the file.
    EXPECT_NE(store->find((*scanned)->fingerprint()), std::string::npos);
    EXPECT_EQ(store->find((*impostor)->fingerprint()), std::string::npos);

    // The phone drops the session; it is found again by its fingerprint and
    // connected without a new pairing, and the impostor is never tried again.
    ASSERT_TRUE(console->wait_for("WARN ] phone disconnected", 30s)) << console->output();
    EXPECT_TRUE((*scanned)->wait_for("hello", 30s)) << console->output();
    // A second request within this second would mean the phone was paired anew instead of being
    // recognised.
    EXPECT_FALSE((*scanned)->wait_for("pair-request", 1s));
    std::size_t impostor_connections = 0;
    for (const auto& event : (*impostor)->events()) impostor_connections += event.name == "connected";
    // The single connection is the failed proof from before.
    EXPECT_EQ(impostor_connections, 1u);
    console->send_line("quit");  // no command thread with --pair: the program keeps running
    EXPECT_TRUE(console->running());
}

}  // namespace
}  // namespace quorvel::testing
