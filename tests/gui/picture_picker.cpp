// The background picture picker: the header check of the chosen file, the
// worker and its collect step with a stand-in dialog, and the system's own
// dialog under Xvfb, which must leave the window's thread free while open.

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <span>
#include <thread>

#include "captures/picture_picker.hpp"
#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "media/background/image_loader.hpp"
#include "panels/effects_tab_state.hpp"
#include "temp_dir.hpp"
#include "x11_probe.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;

void put_be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
void put_le32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}
void put_le16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

// A PNG's signature and header chunk: enough for a header reader, nothing to decode.
std::string png_header(std::uint32_t width, std::uint32_t height, char bit_depth = 8, char colour_type = 6) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    put_be32(png, 13);
    png += "IHDR";
    put_be32(png, width);
    put_be32(png, height);
    png += bit_depth;
    png += colour_type;                             // 6: RGBA, 0: grey
    png += std::string(3, '\0');
    put_be32(png, 0);                               // CRC, not checked by header readers
    return png;
}

// A BMP file and info header for a 24-bit picture of that size.
std::string bmp_header(std::uint32_t width, std::uint32_t height) {
    std::string bmp = "BM";
    put_le32(bmp, 54);
    put_le32(bmp, 0);
    put_le32(bmp, 54);
    put_le32(bmp, 40);
    put_le32(bmp, width);
    put_le32(bmp, height);
    put_le16(bmp, 1);
    put_le16(bmp, 24);
    for (int i = 0; i < 6; ++i) put_le32(bmp, 0);
    return bmp;
}

// A real JPEG of 16 x 8 pixels.
std::string jpeg_file() {
    std::vector<unsigned char> rgb(16 * 8 * 3, 128);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, rgb.data(), 16, 0, 8, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0), 0);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

class Picker : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    // Runs one picker to its end with `dialog` and collects it.
    void pick(OpenPictureDialog dialog) {
        start_picker(tab_, std::move(dialog), [this] { ++repaints_; });
        ASSERT_TRUE(tab_.picker_worker);
        for (int i = 0; i < 500 && !tab_.picker_worker->finished(); ++i) std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(collect_picker(tab_, pending_, current_, engine_)) << "a finished worker is collected";
        EXPECT_FALSE(tab_.picker_worker);
    }
    testing::TempDir dir_;
    EffectsTabState tab_;
    std::optional<Effects> pending_;
    Effects current_;
    testing::FakeEngine engine_;
    int repaints_ = 0;
};

TEST_F(Picker, HeaderCheckOfTheChosenFile) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> message;
    };
    const std::string too_large = picture_size_message();
    EXPECT_EQ(too_large, "That image is too large (over 12000 pixels wide or tall).");
    const std::vector<Case> cases = {
        {"edge.png", png_header(12000, 10), std::nullopt},
        {"wide.png", png_header(12001, 10), too_large},
        {"tall.png", png_header(10, 12001), too_large},
        {"typed.bmp", bmp_header(640, 480), std::nullopt},
        {"wide.bmp", bmp_header(12001, 2), too_large},
        {"photo.jpg", jpeg_file(), std::nullopt},
        {"photo-without-extension", jpeg_file(), std::nullopt},
        {"notes.png", "just some text, not a picture\n", picture_open_message},
        {"cut.png", png_header(100, 100).substr(0, 20), picture_open_message},
        {"empty.jpeg", "", picture_open_message},
    };
    for (const auto& c : cases) EXPECT_EQ(picture_file_message(write(c.name, c.bytes)), c.message) << c.name;

    // Within the side limit, the background loader still refuses what needs
    // more than its memory limit to decode; the picker refuses the same files.
    const std::vector<Case> memory_cases = {
        {"huge.png", png_header(11000, 11000), picture_memory_message},
        {"deep.png", png_header(6000, 6000, 16), picture_memory_message},  // 16-bit samples count double
        {"grey.png", png_header(9000, 9000, 8, 0), std::nullopt},         // 405,000,000 bytes fits
    };
    for (const auto& c : memory_cases) {
        EXPECT_EQ(picture_file_message(write(c.name, c.bytes)), c.message) << c.name;
        const auto loaded = background::decode_picture(
            std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
        ASSERT_FALSE(loaded) << c.name;
        EXPECT_EQ(loaded.error().full().find("needs") != std::string::npos, c.message.has_value())
            << c.name << ": " << loaded.error().full();
    }
    EXPECT_EQ(picture_file_message((dir_ / "missing.png").string()), picture_open_message);
    EXPECT_EQ(picture_file_message(dir_.path().string()), picture_open_message) << "a folder";
}

TEST_F(Picker, AUsablePictureBecomesTheBackgroundWithLookAndAdjustmentsKept) {
    current_.look = Look::Warm;
    current_.brightness = 0.25f;
    pending_ = current_;
    tab_.background_message = "old";
    const std::string path = write("edge.png", png_header(12000, 10));
    pick([path] { return std::optional<std::string>(path); });
    EXPECT_GE(repaints_, 1) << "the worker asks for a frame when it is done";
    EXPECT_FALSE(tab_.background_message);
    EXPECT_EQ(tab_.own_picture_path, path);
    EXPECT_FALSE(pending_);
    const auto calls = engine_.effects_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].commit);
    EXPECT_EQ(calls[0].effects.look, Look::Warm);
    EXPECT_EQ(calls[0].effects.brightness, 0.25f);
    ASSERT_TRUE(calls[0].effects.background.image());
    EXPECT_EQ(calls[0].effects.background.image()->path, path);
}

TEST_F(Picker, RefusalsCancelsAndFailuresChangeNoBackground) {
    const std::string wide = write("wide.png", png_header(12001, 12001));
    pick([wide] { return std::optional<std::string>(wide); });
    EXPECT_EQ(tab_.background_message, picture_size_message());

    const std::string huge = write("huge.png", png_header(11000, 11000));
    pick([huge] { return std::optional<std::string>(huge); });
    EXPECT_EQ(tab_.background_message, picture_memory_message);

    const std::string text = write("notes.png", "text");
    pick([text] { return std::optional<std::string>(text); });
    EXPECT_EQ(tab_.background_message, picture_open_message);

    // A name that is not UTF-8 is refused after the dialog returned.
    const std::string odd = write("bild-\xff.png", png_header(10, 10));
    pick([odd] { return std::optional<std::string>(odd); });
    EXPECT_EQ(tab_.background_message, picture_name_message);

    // Cancel: no message change, nothing else either; a new click clears the message first.
    pick([] { return std::optional<std::string>(); });
    EXPECT_FALSE(tab_.background_message);
    pick([]() -> std::optional<std::string> { throw std::runtime_error("dialog broke"); });
    EXPECT_FALSE(tab_.background_message);
    EXPECT_TRUE(engine_.effects_calls().empty());
    EXPECT_FALSE(tab_.own_picture_path);
}

TEST_F(Picker, OneWorkerAtATimeAndItsResultWaitsToBeCollected) {
    std::promise<std::optional<std::string>> answer;
    auto future = answer.get_future().share();
    start_picker(tab_, [future] { return future.get(); }, [] {});
    PickerWorker* first = tab_.picker_worker.get();
    start_picker(tab_, [] { return std::optional<std::string>(); }, [] {});
    EXPECT_EQ(tab_.picker_worker.get(), first) << "a second click starts nothing";
    EXPECT_TRUE(collect_picker(tab_, pending_, current_, engine_)) << "still choosing";
    const std::string path = write("a.png", png_header(10, 10));
    answer.set_value(path);
    for (int i = 0; i < 500 && !first->finished(); ++i) std::this_thread::sleep_for(5ms);
    // Not collected until the tab runs its collect step.
    EXPECT_TRUE(tab_.picker_worker);
    EXPECT_FALSE(collect_picker(tab_, pending_, current_, engine_));
    EXPECT_EQ(tab_.own_picture_path, path);
}

// The system's dialog opens on the worker while the window's thread keeps
// drawing, and closing it counts as a cancel.
TEST(SystemDialog, OpensAndCancelsWithoutHoldingTheWindowsThread) {
    testing::X11Probe probe;
    ASSERT_TRUE(probe.connected());
    testing::GuiDriver driver;
    EffectsTabState tab;
    std::atomic<int> repaints = 0;
    start_picker(tab, system_picture_dialog, [&] { ++repaints; });
    std::optional<unsigned long> dialog;
    int frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!dialog && std::chrono::steady_clock::now() < deadline) {
        driver.frame([] { ImGui::TextUnformatted("still drawing"); });
        ++frames;
        if (auto shown = probe.viewable_top_levels(); !shown.empty()) dialog = shown.front();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(dialog) << "no dialog window appeared";
    EXPECT_GT(frames, 0);
    EXPECT_FALSE(tab.picker_worker->finished()) << "the dialog waits for the user";
    // Frames go on while it is open.
    for (int i = 0; i < 10; ++i) driver.frame([] {});
    probe.request_close(*dialog);
    for (int i = 0; i < 1000 && !tab.picker_worker->finished(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(tab.picker_worker->finished());
    testing::FakeEngine engine;
    std::optional<Effects> pending;
    EXPECT_FALSE(collect_picker(tab, pending, Effects{}, engine));
    EXPECT_FALSE(tab.background_message);
    EXPECT_TRUE(engine.effects_calls().empty());
    EXPECT_GE(repaints.load(), 1);
}

}  // namespace
}  // namespace quorvel::app
