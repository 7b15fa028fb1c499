#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gst/gst.h>
#include <gst/video/video.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "core/clock.hpp"
#include "media/gst_ptr.hpp"
#include "media/wincam/feed_layout.hpp"
#include "media/wincam/feed_sample.hpp"
#include "media/wincam/feed_writer.hpp"
#include "platform/shared_memory.hpp"

namespace quorvel::media {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A private object name, removed (with whatever the test left there) at the end.
class ShmName {
public:
    ShmName() {
        static std::atomic<int> counter{0};
        name_ = "/quorvel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    }
    ~ShmName() { platform::remove_shared_memory(name_); }
    const std::string& str() const { return name_; }

private:
    std::string name_;
};

// Creates an object by hand, the way a careless or hostile process could.
void make_raw_object(const std::string& name, std::size_t size, mode_t mode, const char* magic = "QRV1") {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    if (size >= 4) {
        ASSERT_EQ(pwrite(fd, magic, 4, 0), 4);
    }
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

// A tight NV12 sample of width x height whose every byte is `value`, in a
// buffer of `bytes` bytes (the whole picture when 0): the frames the camera
// output hands to the feed.
GstSamplePtr nv12_sample(int width, int height, std::uint8_t value, gsize bytes = 0) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, width, height);
    const gsize size = bytes != 0 ? bytes : GST_VIDEO_INFO_SIZE(&info);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    gst_buffer_memset(buffer, 0, value, size);
    GstCapsPtr caps(gst_video_info_to_caps(&info));
    GstSamplePtr sample(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
    gst_buffer_unref(buffer);
    return sample;
}

void feed_frame(FrameFeedWriter& writer, int width, int height, std::uint8_t value, gsize bytes = 0) {
    GstSamplePtr sample = nv12_sample(width, height, value, bytes);
    write_nv12_sample(writer, sample.get());
}

class FrameFeed : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override {
        log_sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        auto logger = std::make_shared<spdlog::logger>("quorvel_receiver::wincam", log_sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::drop("quorvel_receiver::wincam");
        spdlog::register_logger(logger);
    }
    void TearDown() override { spdlog::drop("quorvel_receiver::wincam"); }

    FrameFeedWriter make_writer() {
        return FrameFeedWriter(name_.str(), clock_, [this] { return tick_; });
    }

    platform::SharedMemory make_feed() {
        auto feed = create_feed(name_.str());
        EXPECT_TRUE(feed.has_value()) << feed.error().text();
        return std::move(*feed);
    }

    std::vector<std::string> log_lines() { return log_sink_->last_formatted(); }

    long count_lines(const std::string& text) {
        auto lines = log_lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    ShmName name_;
    ManualClock clock_;
    std::uint64_t tick_ = 1000;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_sink_;
};

const std::string bad_magic_warning = "the installed camera doesn't match this app version; reinstall Quorvel";

TEST_F(FrameFeed, CreatedFeedIsPrivateZeroFilledAndMarked) {
    auto feed = make_feed();
    EXPECT_EQ(std::memcmp(feed.data(), "QRV1", 4), 0);
    EXPECT_TRUE(std::all_of(feed.data() + 4, feed.data() + feed_size, [](std::uint8_t b) { return b == 0; }));
    int fd = shm_open(name_.str().c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    close(fd);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(info.st_size), feed_size);

    auto again = create_feed(name_.str());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().failure, platform::SharedMemoryFailure::AlreadyExists);
}

// A /dev/shm with too little room for the feed (a container's, say) refuses
// to create it. Given its size on credit, the feed took the first frame
// written past the room left as a SIGBUS that ended the writing program.
TEST_F(FrameFeed, AFeedWithoutRoomInSharedMemoryIsNotCreated) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private /dev/shm needs root";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("quorvel-test-shm", "/dev/shm", "tmpfs", 0, "size=1m") != 0)
            ::_exit(3);
        auto feed = create_feed(name_.str());
        if (!feed)
            ::_exit(feed.error().failure == platform::SharedMemoryFailure::System && feed.error().error_number == ENOSPC
                        ? 0
                        : 2);
        std::memset(feed->data(), 1, feed_size);  // frames in every slot
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the creator ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FrameFeed, FramesRotateThroughTheSlotsAfterTheLatest) {
    auto feed = make_feed();
    FeedHeader* header = feed_header(feed.data());
    FrameFeedWriter writer = make_writer();
    const std::uint32_t expected_slot[] = {1, 2, 0, 1};
    const std::uint64_t expected_seqs[][3] = {{0, 2, 0}, {0, 2, 2}, {2, 2, 2}, {2, 4, 2}};
    for (int i = 0; i < 4; ++i) {
        tick_ = 5000 + i;
        const auto value = static_cast<std::uint8_t>(10 + i);
        feed_frame(writer, 640, 480, value);
        EXPECT_TRUE(writer.is_open());
        EXPECT_EQ(header->latest_slot, expected_slot[i]);
        EXPECT_EQ(header->frames_written, static_cast<std::uint64_t>(i + 1));
        EXPECT_EQ(header->producer_tick_ms, tick_);
        for (int s = 0; s < 3; ++s) EXPECT_EQ(header->slots[s].write_seq, expected_seqs[i][s]) << i << "," << s;
        const FeedSlot& slot = header->slots[expected_slot[i]];
        EXPECT_EQ(slot.width, 640u);
        EXPECT_EQ(slot.height, 480u);
        const std::uint8_t* data = feed_slot_data(feed.data(), expected_slot[i]);
        EXPECT_EQ(data[0], value);
        EXPECT_EQ(data[460'799], value);
        EXPECT_EQ(data[460'800], 0);  // the rest of the slot is left as it was
    }
    EXPECT_EQ(count_lines("an app opened the Quorvel camera"), 1);
}

TEST_F(FrameFeed, FramesThatDoNotFitChangeNothing) {
    auto feed = make_feed();
    FrameFeedWriter writer = make_writer();
    struct Case { int width, height; gsize bytes; };
    // Too tall, too wide, and a buffer one byte short of its picture.
    const Case cases[] = {{1920, 1082, 0}, {1922, 1080, 0}, {640, 480, 460'799}};
    const Bytes before(feed.data(), feed.data() + feed_header_size);
    for (const Case& c : cases) {
        feed_frame(writer, c.width, c.height, 7, c.bytes);
        EXPECT_TRUE(Bytes(feed.data(), feed.data() + feed_header_size) == before) << c.width << "x" << c.height;
        EXPECT_EQ(feed_slot_data(feed.data(), 1)[0], 0);
    }
}

TEST_F(FrameFeed, ALargestFrameFillsItsSlotExactly) {
    auto feed = make_feed();
    FrameFeedWriter writer = make_writer();
    feed_frame(writer, 1920, 1080, 9);
    const std::uint8_t* slot = feed_slot_data(feed.data(), 1);
    EXPECT_EQ(slot[0], 9);
    EXPECT_EQ(slot[feed_slot_size - 1], 9);
    EXPECT_EQ(slot[feed_slot_size], 0);  // the next slot begins here
}

TEST_F(FrameFeed, ClosedFeedIsLookedForOnceASecond) {
    FrameFeedWriter writer = make_writer();
    feed_frame(writer, 2, 2, 1);  // nothing there yet: this is the attempt at 0 s
    auto feed = make_feed();
    int first_written = -1;
    for (int frame = 1; frame < 40 && first_written < 0; ++frame) {
        clock_.advance(33ms);
        feed_frame(writer, 2, 2, 1);
        if (feed_header(feed.data())->frames_written != 0) first_written = frame;
    }
    EXPECT_EQ(first_written, 31);  // the first frame at least 1 s after the failed attempt
}

TEST_F(FrameFeed, ForeignMagicWarnsAtMostOnceASecondAndIsNeverWritten) {
    make_raw_object(name_.str(), feed_size, 0600, "QRV0");
    FrameFeedWriter writer = make_writer();
    for (int frame = 0; frame < 64; ++frame, clock_.advance(33ms)) feed_frame(writer, 2, 2, 1);
    EXPECT_EQ(count_lines(bad_magic_warning), 3);  // at 0 ms, 1023 ms and 2046 ms
    EXPECT_FALSE(writer.is_open());

    auto opened = platform::open_shared_memory(name_.str(), feed_size);
    ASSERT_TRUE(opened.has_value());
    FeedHeader* header = feed_header(opened->data());
    EXPECT_EQ(header->frames_written, 0u);
    EXPECT_EQ(header->slots[1].write_seq, 0u);
}

// A feed that no reader holds is one nobody reads: its reader died without
// removing it. The writer neither copies into it nor calls it an app opening
// the camera, and removes it. A feed its creator holds but has not marked yet
// is no foreign one: no warning, and it is left to its creator.
TEST_F(FrameFeed, AbandonedOrUnmarkedFeedsAreNotWritten) {
    make_raw_object(name_.str(), feed_size, 0600);
    auto seen = platform::open_shared_memory(name_.str(), feed_size);
    ASSERT_TRUE(seen.has_value());
    FrameFeedWriter writer = make_writer();
    for (int frame = 0; frame < 40; ++frame, clock_.advance(33ms)) feed_frame(writer, 2, 2, 1);
    EXPECT_FALSE(writer.is_open());
    EXPECT_EQ(feed_header(seen->data())->frames_written, 0u);
    EXPECT_EQ(count_lines("an app opened"), 0);
    EXPECT_EQ(shm_open(name_.str().c_str(), O_RDONLY, 0), -1);

    ShmName unmarked;
    auto creating = platform::create_shared_memory(unmarked.str(), feed_size);
    ASSERT_TRUE(creating.has_value());
    FrameFeedWriter early(unmarked.str(), clock_, [] { return 1; });
    feed_frame(early, 2, 2, 1);
    EXPECT_FALSE(early.is_open());
    EXPECT_EQ(count_lines(bad_magic_warning), 0);
    int fd = shm_open(unmarked.str().c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST_F(FrameFeed, UnsafeOrShortObjectsAreNeverWritten) {
    struct Case { const char* what; std::size_t size; mode_t mode; bool needs_root; uid_t owner; };
    const Case cases[] = {
        {"empty", 0, 0600, false, 0},
        {"header only", feed_header_size, 0600, false, 0},
        {"one byte short", feed_size - 1, 0600, false, 0},
        {"writable by others", feed_size, 0602, false, 0},
        {"writable by the group", feed_size, 0620, false, 0},
        {"owned by another user", feed_size, 0600, true, 65534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) {
            std::printf("skipping \"%s\": needs root to give the object away\n", c.what);
            continue;
        }
        ShmName name;
        make_raw_object(name.str(), c.size, c.mode);
        if (c.needs_root) {
            int fd = shm_open(name.str().c_str(), O_RDWR, 0);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchown(fd, c.owner, c.owner), 0);
            close(fd);
        }
        FrameFeedWriter writer(name.str(), clock_, [] { return 1; });
        feed_frame(writer, 2, 2, 1);  // would die of SIGBUS if a short object were mapped
        EXPECT_FALSE(writer.is_open());
        EXPECT_EQ(count_lines("an app opened"), 0);
    }
}

TEST_F(FrameFeed, ALinkToAFeedIsNotFollowed) {
    auto feed = make_feed();
    ShmName link;
    const std::string target = "/dev/shm" + name_.str();
    const std::string path = "/dev/shm" + link.str();
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    FrameFeedWriter writer(link.str(), clock_, [] { return 1; });
    feed_frame(writer, 2, 2, 1);
    EXPECT_FALSE(writer.is_open());
    EXPECT_EQ(feed_header(feed.data())->frames_written, 0u);
}

TEST_F(FrameFeed, ASlotLeftOddByADeadWriterBecomesEvenWhenComplete) {
    auto feed = make_feed();
    FeedHeader* header = feed_header(feed.data());
    header->slots[1].write_seq = 5;  // a writer died in the middle of slot 1
    header->slots[2].write_seq = 8;
    FrameFeedWriter writer = make_writer();
    feed_frame(writer, 2, 2, 1);
    feed_frame(writer, 2, 2, 1);
    EXPECT_EQ(header->slots[1].write_seq, 6u);
    EXPECT_EQ(header->slots[2].write_seq, 10u);
}

// An NV12 sample whose rows are `stride` bytes apart: Y(r, c) = 10 r + c + 1,
// UV(r, c) = 100 + 10 r + c, padding 0xEE. A stride of 0 leaves it to the
// caps (rows rounded up to 4 bytes); any other stride comes with a video meta.
GstSamplePtr padded_sample(int width, int height, int stride) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, width, height);
    gsize offsets[GST_VIDEO_MAX_PLANES] = {0, 0};
    gint strides[GST_VIDEO_MAX_PLANES] = {GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), GST_VIDEO_INFO_PLANE_STRIDE(&info, 1)};
    if (stride != 0) strides[0] = strides[1] = stride;
    offsets[1] = static_cast<gsize>(strides[0]) * height;
    const gsize size = offsets[1] + static_cast<gsize>(strides[1]) * (height / 2);

    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    std::memset(map.data, 0xEE, size);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) map.data[r * strides[0] + c] = static_cast<std::uint8_t>(10 * r + c + 1);
    for (int r = 0; r < height / 2; ++r)
        for (int c = 0; c < width; ++c)
            map.data[offsets[1] + r * strides[1] + c] = static_cast<std::uint8_t>(100 + 10 * r + c);
    gst_buffer_unmap(buffer, &map);
    if (stride != 0)
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_NV12, width, height, 2,
                                       offsets, strides);
    GstCapsPtr caps(gst_video_info_to_caps(&info));
    GstSamplePtr sample(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
    gst_buffer_unref(buffer);
    return sample;
}

TEST_F(FrameFeed, PaddedRowsArriveTight) {
    auto feed = make_feed();
    FrameFeedWriter writer = make_writer();
    const int height = 4;
    int written = 0;
    // Rows rounded up by the caps, rows set apart by a video meta, and rows
    // with no gap (each plane goes in one copy).
    struct Case { int width, stride; };
    for (auto [width, stride] : {Case{6, 0}, Case{6, 16}, Case{8, 0}, Case{8, 8}}) {
        SCOPED_TRACE(testing::Message() << width << " wide, stride " << stride);
        GstSamplePtr sample = padded_sample(width, height, stride);
        write_nv12_sample(writer, sample.get());
        ++written;
        FeedHeader* header = feed_header(feed.data());
        ASSERT_EQ(header->frames_written, static_cast<std::uint64_t>(written));
        const std::uint8_t* slot = feed_slot_data(feed.data(), header->latest_slot);
        EXPECT_EQ(header->slots[header->latest_slot].width, static_cast<std::uint32_t>(width));
        Bytes expected;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) expected.push_back(static_cast<std::uint8_t>(10 * r + c + 1));
        for (int r = 0; r < height / 2; ++r)
            for (int c = 0; c < width; ++c) expected.push_back(static_cast<std::uint8_t>(100 + 10 * r + c));
        EXPECT_EQ(Bytes(slot, slot + expected.size()), expected);
    }
}

// The camera library's reader: use the newest slot only when a frame has been
// written, it is fresh, its number is even and its size is sane; and, beyond
// that, only when the number is the same after the copy as before it.
bool read_newest(std::uint8_t* base, Bytes& out) {
    FeedHeader* header = feed_header(base);
    const std::uint64_t now = platform::boot_tick_ms();
    std::atomic_ref(header->consumer_tick_ms).store(now, std::memory_order_relaxed);
    if (std::atomic_ref(header->frames_written).load(std::memory_order_acquire) == 0) return false;
    const std::uint64_t produced = std::atomic_ref(header->producer_tick_ms).load(std::memory_order_acquire);
    if (now > produced && now - produced > feed_fresh_ms) return false;
    const std::uint32_t s = std::atomic_ref(header->latest_slot).load(std::memory_order_acquire) % 3;
    FeedSlot& slot = header->slots[s];
    const std::uint64_t before = std::atomic_ref(slot.write_seq).load(std::memory_order_acquire);
    if (before % 2 != 0) return false;
    const std::uint32_t width = std::atomic_ref(slot.width).load(std::memory_order_relaxed);
    const std::uint32_t height = std::atomic_ref(slot.height).load(std::memory_order_relaxed);
    if (width < 1 || width > feed_max_width || height < 1 || height > feed_max_height) return false;
    out.resize(std::size_t{width} * height * 3 / 2);
    // Copied in pieces with a pause between them, as a reader that is
    // preempted would, so that writes overlap the copy often.
    for (std::size_t at = 0; at < out.size(); at += 4096) {
        std::memcpy(out.data() + at, feed_slot_data(base, s) + at, std::min<std::size_t>(4096, out.size() - at));
        std::this_thread::yield();
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::atomic_ref(slot.write_seq).load(std::memory_order_relaxed) == before;
}

TEST_F(FrameFeed, AReaderNeverAcceptsATornFrame) {
    auto feed = make_feed();
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::thread writer_thread([&] {
        FrameFeedWriter writer(name_.str());
        // Sizes change too, so a torn frame could also mix sizes.
        const std::array<std::pair<int, int>, 2> sizes{{{320, 240}, {160, 120}}};
        // Go on until the reader has met enough frames, however the threads are scheduled.
        for (int i = 0; i < 4000 || accepted < 100; ++i) {
            auto [width, height] = sizes[i % 2];
            feed_frame(writer, width, height, static_cast<std::uint8_t>(i % 251));
            // An uneven pace: some reads overlap no write, others several.
            for (int pause = 0; pause < (i * 7919) % 64; ++pause) std::this_thread::yield();
        }
        done = true;
    });
    Bytes copy;
    int torn = 0;
    while (!done) {
        if (!read_newest(feed.data(), copy)) continue;
        ++accepted;
        if (!std::all_of(copy.begin(), copy.end(), [&](std::uint8_t b) { return b == copy[0]; })) ++torn;
    }
    writer_thread.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace quorvel::media
