// The built camera library as the platform's frame server meets it: its
// exports and registration, and its samples while the receiver's own camera
// output, fed by a decoded phone stream, writes the frame feed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The platform stand-in's headers go before GStreamer's, whose TRUE and FALSE
// are macros.
#include "frame_server_fixture.hpp"
#include "mf/library.hpp"
#include "mf/registry.hpp"

#include <gst/gst.h>

#include "encoded_stream.hpp"
#include "eventually.hpp"
#include "feed.hpp"
#include "link/messages.hpp"
#include "media/effects/looks.hpp"
#include "media/video/output_kind.hpp"
#include "media/video/output_sink.hpp"
#include "media/video/preview_slot.hpp"
#include "media/video/video_decoder.hpp"
#include "media/wincam/camera_id.hpp"
#include "media/wincam/feed_layout.hpp"
#include "platform/shared_memory.hpp"
#include "shared.hpp"
#include "stepped_clock.hpp"

namespace quorvel::wincam {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string library = QUORVEL_CAMERA_LIBRARY;
const std::string class_key = "Software\\Classes\\CLSID\\{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}";

HRESULT call_export(const char* name) {
    auto handle = mf::load_library(library);
    EXPECT_TRUE(handle) << handle.error().full();
    if (!handle) return E_FAIL;
    auto function = mf::library_export(*handle, name, library);
    EXPECT_TRUE(function) << function.error().full();
    if (!function) return E_FAIL;
    return reinterpret_cast<HRESULT (*)()>(*function)();
}

TEST(CameraLibrary, ExportsExactlyTheFourEntryPoints) {
    FILE* nm = ::popen(("nm -D --defined-only " + library).c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        names.insert(text.substr(text.find_last_of(' ') + 1));
    }
    ASSERT_EQ(::pclose(nm), 0);
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"}));
}

class CameraThroughFrameServer : public testing::FrameServerTest {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void register_and_start(DWORD type) {
        ASSERT_EQ(call_export("DllRegisterServer"), S_OK);
        ASSERT_TRUE(server_.load(media::camera_class_id));
        ASSERT_TRUE(server_.activate());
        ASSERT_TRUE(server_.choose_type(type));
        ASSERT_TRUE(server_.give_allocator());
        ASSERT_TRUE(server_.start());
    }
    void restart_with(DWORD type) {
        ASSERT_TRUE(server_.stop());
        ASSERT_TRUE(server_.choose_type(type));
        ASSERT_TRUE(server_.start());
    }
    Bytes pull() {
        auto sample = server_.pull(nullptr);
        EXPECT_TRUE(sample) << sample.error().full();
        if (!sample) return {};
        EXPECT_TRUE(sample->written);
        return sample->picture;
    }
    // The feed the library made, as the test sees it.
    platform::SharedMemory feed() {
        auto memory = platform::open_shared_memory(feed_name_, media::feed_size);
        EXPECT_TRUE(memory) << memory.error().text();
        return std::move(*memory);
    }
};

TEST_F(CameraThroughFrameServer, RegistrationNamesThisLibraryAndIsRemovedWhole) {
    ASSERT_EQ(call_export("DllRegisterServer"), S_OK);
    ASSERT_EQ(call_export("DllRegisterServer"), S_OK);
    auto path = mf::read_registry_text(HKEY_LOCAL_MACHINE, class_key + "\\InprocServer32", "");
    ASSERT_TRUE(path) << path.error().full();
    EXPECT_EQ(std::filesystem::path(*path), std::filesystem::canonical(library));
    auto model = mf::read_registry_text(HKEY_LOCAL_MACHINE, class_key + "\\InprocServer32", "ThreadingModel");
    ASSERT_TRUE(model);
    EXPECT_EQ(*model, "Both");
    auto name = mf::read_registry_text(HKEY_LOCAL_MACHINE, class_key, "");
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "Quorvel camera");
    EXPECT_EQ(call_export("DllCanUnloadNow"), S_FALSE);

    EXPECT_EQ(call_export("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(mf::read_registry_text(HKEY_LOCAL_MACHINE, class_key, ""));
    EXPECT_EQ(call_export("DllUnregisterServer"), hresult(0x80070002));
}

TEST_F(CameraThroughFrameServer, WithoutAWriterEverySampleIsThePlaceholder) {
    register_and_start(0);
    const Bytes expected = make_placeholder(1920, 1080).pixels;
    for (int i = 0; i < 5; ++i) {
        const Bytes picture = pull();
        ASSERT_EQ(picture.size(), expected.size());
        EXPECT_EQ(picture, expected) << "sample " << i;
    }
    const Bytes picture = pull();
    auto y = [&](std::size_t x, std::size_t row) { return picture[row * 1920 + x]; };
    EXPECT_EQ(y(0, 0), 40);
    EXPECT_EQ(y(960, 540), 54);
    EXPECT_EQ(y(960, 540 - 154), 182);
    EXPECT_EQ(picture[1920 * 1080], 129);
    EXPECT_EQ(picture[1920 * 1080 + 1], 128);
    EXPECT_EQ(picture[1920 * 1080 + 210 * 1920 + 960], 32);  // a chroma pair on the ring
    EXPECT_EQ(picture[1920 * 1080 + 210 * 1920 + 961], 166);
    ASSERT_TRUE(server_.stop());
    ASSERT_TRUE(server_.shut_down());
}

// The receiver's newest complete feed frame.
struct FeedFrame {
    std::uint32_t width = 0, height = 0;
    Bytes nv12;
};
FeedFrame newest(platform::SharedMemory& memory) {
    auto* header = media::feed_header(memory.data());
    const std::uint32_t slot = std::atomic_ref(header->latest_slot).load() % 3;
    FeedFrame frame{header->slots[slot].width, header->slots[slot].height, {}};
    const std::uint8_t* data = media::feed_slot_data(memory.data(), slot);
    frame.nv12.assign(data, data + packed_nv12_size(frame.width, frame.height));
    return frame;
}

// Mean absolute difference between a sample and the feed frame scaled to it.
double difference(const Bytes& picture, const FeedFrame& frame, std::uint32_t w, std::uint32_t h) {
    Bytes expected(pitched_nv12_size(h, w));
    EXPECT_TRUE(scale_nv12(frame.nv12.data(), frame.nv12.size(), frame.width, frame.height, expected.data(),
                           expected.size(), w, h, w));
    if (picture.size() != expected.size()) return 255;
    double total = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) total += std::abs(int{picture[i]} - int{expected[i]});
    return total / static_cast<double>(picture.size());
}

TEST_F(CameraThroughFrameServer, DecodedPhoneStreamReachesSamplesOfEverySize) {
    const auto units = testing::encode_stream({.width = 640, .height = 360, .frames = 20, .pattern = "smpte"});
    ASSERT_EQ(units.size(), 20u);

    // The frame server opens the camera first: its first sample makes the feed.
    register_and_start(0);
    EXPECT_EQ(pull(), make_placeholder(1920, 1080).pixels);
    platform::SharedMemory memory = feed();
    auto* header = media::feed_header(memory.data());

    // The receiver: the real camera output behind a real decoder. The frame
    // keeper's clock never moves, so only decoded frames reach the feed.
    auto clock = std::make_shared<testing::SteppedClock>();
    auto output = media::OutputSink::create(media::output_kind::WindowsCamera{}, 1280, 720, 30,
                                            std::make_shared<media::EffectsState>(Effects{}),
                                            std::make_shared<media::PreviewSlot>(), clock);
    ASSERT_TRUE(output) << output.error().full();
    {
        auto decoder = media::VideoDecoder::create({"h264", 640, 360, 30, 0, false}, *output, false);
        ASSERT_TRUE(decoder) << decoder.error().full();
        const std::uint64_t before = std::atomic_ref(header->frames_written).load();
        for (const auto& unit : units) {
            auto pushed = decoder->push(unit.bytes, unit.timestamp_us, unit.key_frame);
            ASSERT_TRUE(pushed) << pushed.error().full();
        }
        // Units pushed in one burst may be thinned by the outputs' leaky
        // queues, as a live stream that falls behind is; what counts here is
        // that decoded frames reach the feed, and that the feed has settled
        // before its newest frame is compared with the samples.
        const auto written = [&] { return std::atomic_ref(header->frames_written).load(); };
        ASSERT_TRUE(testing::eventually([&] { return written() > before; }));
        std::uint64_t last = 0;
        ASSERT_TRUE(testing::eventually([&] {
            const std::uint64_t now = written();
            if (now == last) return true;
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return false;
        }));
    }
    const FeedFrame frame = newest(memory);
    EXPECT_EQ(frame.width, 1280u);
    EXPECT_EQ(frame.height, 720u);

    struct Size { DWORD type; std::uint32_t w, h; };
    for (Size size : {Size{0, 1920, 1080}, Size{1, 1280, 720}, Size{2, 640, 360}}) {
        SCOPED_TRACE(size.w);
        if (size.type != 0) restart_with(size.type);
        for (int i = 0; i < 3; ++i) EXPECT_LE(difference(pull(), frame, size.w, size.h), 1.0);
    }

    // A writer holding the newest slot odd, half-way through other data: the
    // camera shows the last good frame again, never the slot.
    const std::uint32_t slot = header->latest_slot % 3;
    std::atomic_ref(header->slots[slot].write_seq).fetch_add(1);
    std::memset(media::feed_slot_data(memory.data(), slot), 0, 1280 * 360);
    std::atomic_ref(header->producer_tick_ms).store(platform::boot_tick_ms());
    for (int i = 0; i < 3; ++i) EXPECT_LE(difference(pull(), frame, 640, 360), 1.0);
    std::atomic_ref(header->slots[slot].write_seq).fetch_add(1);

    // The writer stopped: after 1.5 s without a frame, the placeholder.
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(pull(), make_placeholder(640, 360).pixels);

    ASSERT_TRUE(server_.stop());
    ASSERT_TRUE(server_.shut_down());
    output->reset();
    clock->release_all();
}

}  // namespace
}  // namespace quorvel::wincam
