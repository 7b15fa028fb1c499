// The camera's frame-feed reader against real shared memory, fed by the
// receiver's own writer or by hand where a test needs a header no writer makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/clock.hpp"
#include "feed.hpp"
#include "media/wincam/feed_layout.hpp"
#include "media/wincam/feed_writer.hpp"
#include "platform/shared_memory.hpp"
#include "scoped_env.hpp"
#include "shared.hpp"

namespace quorvel::wincam {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
constexpr std::uint8_t untouched = 0xCD;

bool exists(const std::string& name) {
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

Bytes numbered_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 0) {
    Bytes picture(packed_nv12_size(w, h));
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(((i + seed) * 2654435761u) >> 24);
    return picture;
}

// One sample buffer with padded rows, filled with a marker first.
struct Sample {
    std::uint32_t w, h;
    std::size_t pitch;
    Bytes bytes;
    Sample(std::uint32_t w_, std::uint32_t h_) : w(w_), h(h_), pitch(w_ + 64), bytes(pitched_nv12_size(h_, pitch), untouched) {}

    // The visible bytes, packed: what a viewer sees.
    Bytes picture() const {
        Bytes out;
        for (std::size_t row = 0; row < h + h / 2; ++row)
            out.insert(out.end(), bytes.begin() + row * pitch, bytes.begin() + row * pitch + w);
        return out;
    }
    bool is(const Bytes& src, std::uint32_t sw, std::uint32_t sh) const {
        Sample expected(w, h);
        scale_nv12(src.data(), src.size(), sw, sh, expected.bytes.data(), expected.bytes.size(), w, h, pitch);
        return expected.bytes == bytes;
    }
    bool is_placeholder() const { return picture() == make_placeholder(w, h).pixels; }
};

class FeedReader : public ::testing::Test {
protected:
    FeedReader() {
        static std::atomic<int> counter{0};
        name_ = "/quorvel-test-camfeed-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    }
    ~FeedReader() override { platform::remove_shared_memory(name_); }

    FrameFeed make_reader() {
        return FrameFeed(name_, [this] { return reader_tick_; });
    }
    media::FrameFeedWriter make_writer() {
        return media::FrameFeedWriter(name_, writer_clock_, [this] { return writer_tick_; });
    }
    Sample fill(FrameFeed& reader, std::uint32_t w = 1280, std::uint32_t h = 720) {
        Sample sample(w, h);
        EXPECT_TRUE(reader.fill_frame(sample.bytes.data(), sample.bytes.size(), w, h, sample.pitch));
        return sample;
    }
    // The reader's mapping, seen from the test.
    platform::SharedMemory view() {
        auto memory = platform::open_shared_memory(name_, media::feed_size);
        EXPECT_TRUE(memory.has_value()) << memory.error().text();
        return std::move(*memory);
    }
    void make_raw_object(mode_t mode, const char* magic) {
        int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(media::feed_size)), 0);
        ASSERT_EQ(pwrite(fd, magic, 4, 0), 4);
        ASSERT_EQ(fchmod(fd, mode), 0);
        close(fd);
    }

    std::string name_;
    std::uint64_t reader_tick_ = 100'000;
    std::uint64_t writer_tick_ = 100'000;
    ManualClock writer_clock_;
};

TEST_F(FeedReader, FirstFillCreatesAPrivateMarkedFeedAndShowsThePlaceholder) {
    FrameFeed reader = make_reader();
    EXPECT_TRUE(fill(reader).is_placeholder());
    ASSERT_TRUE(reader.mapped());

    int fd = shm_open(name_.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    close(fd);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(info.st_size), media::feed_size);

    platform::SharedMemory memory = view();
    EXPECT_EQ(std::memcmp(memory.data(), "QRV1", 4), 0);
    media::FeedHeader* header = media::feed_header(memory.data());
    EXPECT_EQ(header->consumer_tick_ms, 100'000u);
    EXPECT_EQ(header->frames_written, 0u);

    // No writer yet: still the placeholder, while the reader's tick moves on.
    reader_tick_ += 33;
    EXPECT_TRUE(fill(reader).is_placeholder());
    EXPECT_EQ(header->consumer_tick_ms, 100'033u);
}

TEST_F(FeedReader, ShowsTheWritersFramesScaledToTheSample) {
    FrameFeed reader = make_reader();
    fill(reader);  // creates the feed
    media::FrameFeedWriter writer = make_writer();
    const Bytes frame = numbered_picture(1280, 720);
    writer.write_frame(1280, 720, frame);
    ASSERT_TRUE(writer.is_open());

    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, {1280, 720}, {640, 360}}) {
        const Sample sample = fill(reader, w, h);
        EXPECT_TRUE(sample.is(frame, 1280, 720)) << w << "x" << h;
    }
    // Each new frame replaces the last.
    const Bytes next = numbered_picture(640, 480, 99);
    writer.write_frame(640, 480, next);
    EXPECT_TRUE(fill(reader).is(next, 640, 480));
}

TEST_F(FeedReader, FramesStayFreshForOneAndAHalfSeconds) {
    FrameFeed reader = make_reader();
    fill(reader);
    media::FrameFeedWriter writer = make_writer();
    const Bytes frame = numbered_picture(640, 360);
    writer.write_frame(640, 360, frame);

    struct Case { std::int64_t reader_offset; bool fresh; };
    // A writer tick ahead of the reader's counts as fresh.
    const Case cases[] = {{-5000, true}, {0, true}, {1500, true}, {1501, false}, {60'000, false}, {1000, true}};
    for (Case c : cases) {
        reader_tick_ = writer_tick_ + c.reader_offset;
        const Sample sample = fill(reader);
        EXPECT_EQ(sample.is(frame, 640, 360), c.fresh) << c.reader_offset;
        EXPECT_EQ(sample.is_placeholder(), !c.fresh) << c.reader_offset;
    }
}

// Headers no well-behaved writer makes, written by hand into the reader's feed.
TEST_F(FeedReader, ReadsTheLatestSlotModuloThreeAndRefusesUnusableSizes) {
    FrameFeed reader = make_reader();
    fill(reader);
    platform::SharedMemory memory = view();
    media::FeedHeader* header = media::feed_header(memory.data());
    const Bytes frame = numbered_picture(64, 32);
    std::memcpy(media::feed_slot_data(memory.data(), 1), frame.data(), frame.size());
    header->slots[1] = {2, 64, 32};
    header->latest_slot = 4;
    header->frames_written = 1;
    header->producer_tick_ms = reader_tick_;
    EXPECT_TRUE(fill(reader).is(frame, 64, 32));

    struct Size { std::uint32_t w, h; };
    for (Size size : {Size{0, 32}, Size{1, 32}, Size{1921, 32}, Size{64, 0}, Size{64, 1}, Size{64, 1081}}) {
        header->slots[1].width = size.w;
        header->slots[1].height = size.h;
        EXPECT_TRUE(fill(reader).is_placeholder()) << size.w << "x" << size.h;
    }
    header->slots[1] = {2, 64, 32};
    EXPECT_TRUE(fill(reader).is(frame, 64, 32));
}

TEST_F(FeedReader, ASlotBeingWrittenShowsThePreviousFrameAgain) {
    FrameFeed reader = make_reader();
    fill(reader);
    platform::SharedMemory memory = view();
    media::FeedHeader* header = media::feed_header(memory.data());
    media::FrameFeedWriter writer = make_writer();
    const Bytes first = numbered_picture(640, 360, 1);
    writer.write_frame(640, 360, first);
    EXPECT_TRUE(fill(reader).is(first, 640, 360));

    // A writer holding the newest slot odd on purpose, half-way through new data.
    media::FeedSlot& slot = header->slots[header->latest_slot];
    slot.write_seq += 1;
    std::memset(media::feed_slot_data(memory.data(), header->latest_slot), 0, 640 * 100);
    EXPECT_TRUE(fill(reader).is(first, 640, 360));
    EXPECT_TRUE(fill(reader, 1920, 1080).is(first, 640, 360));
    slot.write_seq += 1;
    EXPECT_FALSE(fill(reader).is(first, 640, 360));

    // With no good frame before it, an odd slot gives the placeholder.
    FrameFeed late_reader = make_reader();
    slot.write_seq += 1;
    EXPECT_TRUE(fill(late_reader).is_placeholder());
}

// A writer that ignores the slot rotation and rewrites the newest slot in
// place, each time with one value throughout: any mixed picture is a torn copy.
TEST_F(FeedReader, ACopyTheWriterOvertookIsNeverHandedOut) {
    FrameFeed reader = make_reader();
    fill(reader);
    platform::SharedMemory memory = view();
    media::FeedHeader* header = media::feed_header(memory.data());
    std::uint8_t* slot_data = media::feed_slot_data(memory.data(), 0);
    std::atomic_ref<std::uint64_t> seq(header->slots[0].write_seq);
    std::memset(slot_data, 1, media::feed_slot_size);
    header->slots[0] = {2, 1920, 1080};
    header->frames_written = 1;
    std::atomic_ref<std::uint64_t>(header->producer_tick_ms).store(reader_tick_);

    std::atomic<bool> stop{false};
    std::thread rogue([&] {
        for (std::uint8_t value = 2; !stop.load(); value = static_cast<std::uint8_t>(value % 250 + 1)) {
            seq.fetch_add(1);
            std::memset(slot_data, value, media::feed_slot_size);
            seq.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const Bytes placeholder = make_placeholder(1920, 1080).pixels;
    int mixed = 0, fed = 0;
    for (int i = 0; i < 300; ++i) {
        const Bytes picture = fill(reader, 1920, 1080).picture();
        if (picture == placeholder) continue;  // no good copy yet
        ++fed;
        const std::uint8_t first = picture[0];
        mixed += std::any_of(picture.begin(), picture.end(), [&](std::uint8_t b) { return b != first; });
    }
    stop = true;
    rogue.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(fed, 0);
}

TEST_F(FeedReader, ForeignOrUnsafeObjectsAreLeftAloneAndRetriedOnceASecond) {
    struct Case { const char* what; mode_t mode; const char* magic; };
    const Case cases[] = {{"another magic", 0600, "QRV0"}, {"writable by others", 0622, "QRV1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::remove_shared_memory(name_);
        make_raw_object(c.mode, c.magic);
        reader_tick_ = 100'000;
        FrameFeed reader = make_reader();
        EXPECT_TRUE(fill(reader).is_placeholder());
        EXPECT_FALSE(reader.mapped());

        // Made usable: picked up at the next whole second, not before, and
        // not when the clock goes back either.
        int fd = shm_open(name_.c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "QRV1", 4, 0), 4);
        ASSERT_EQ(fchmod(fd, 0600), 0);
        close(fd);
        for (std::uint64_t tick : {100'999ull, 99'000ull}) {
            reader_tick_ = tick;
            fill(reader);
            EXPECT_FALSE(reader.mapped()) << tick;
        }
        reader_tick_ = 101'000;
        fill(reader);
        EXPECT_TRUE(reader.mapped());
    }
    // The magic of an object the reader did not create is never written.
    platform::remove_shared_memory(name_);
    make_raw_object(0600, "QRV0");
    FrameFeed reader = make_reader();
    fill(reader);
    platform::SharedMemory memory = view();
    EXPECT_EQ(std::memcmp(memory.data(), "QRV0", 4), 0);
    EXPECT_EQ(media::feed_header(memory.data())->consumer_tick_ms, 0u);
}

// A reader that died between making the object and marking it leaves it
// unsized or unmarked with nobody holding it: the next reader makes it anew.
// While its creator still holds it, it is the creator's and left alone.
TEST_F(FeedReader, AnObjectLeftUnmarkedByADeadCreatorIsMadeAnew) {
    struct Case { const char* what; off_t size; };
    for (const Case c : {Case{"unsized", 0}, Case{"unmarked", static_cast<off_t>(media::feed_size)}}) {
        SCOPED_TRACE(c.what);
        platform::remove_shared_memory(name_);
        const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        ASSERT_EQ(flock(fd, LOCK_SH), 0);  // its creator, still at work
        {
            FrameFeed reader = make_reader();
            EXPECT_TRUE(fill(reader).is_placeholder());
            EXPECT_FALSE(reader.mapped());
            struct stat info {};
            ASSERT_EQ(fstat(fd, &info), 0);
            EXPECT_EQ(info.st_nlink, 1u) << "a creator's object keeps its name";
        }
        close(fd);  // the creator dies
        FrameFeed reader = make_reader();
        EXPECT_TRUE(fill(reader).is_placeholder());
        ASSERT_TRUE(reader.mapped());
        platform::SharedMemory memory = view();
        EXPECT_EQ(std::memcmp(memory.data(), "QRV1", 4), 0);
    }
}

// The feed exists only while some reader holds it, as the platform's mapping
// does: the receiver copies frames only while a program reads the camera, and
// nothing is left in /dev/shm once both have gone, whichever goes last.
TEST_F(FeedReader, TheFeedLivesOnlyWhileAReaderHoldsIt) {
    for (bool writer_goes_first : {false, true}) {
        SCOPED_TRACE(writer_goes_first ? "writer goes first" : "readers go first");
        std::optional<media::FrameFeedWriter> writer(make_writer());
        std::optional<FrameFeed> first, second;
        first.emplace(name_, [this] { return reader_tick_; });
        second.emplace(name_, [this] { return reader_tick_; });
        fill(*first);
        fill(*second);  // the same feed, held twice
        ASSERT_TRUE(first->mapped() && second->mapped());
        platform::SharedMemory seen = view();  // the test's own look, which holds nothing
        const auto frames = [&] { return std::atomic_ref(media::feed_header(seen.data())->frames_written).load(); };
        const Bytes frame = numbered_picture(640, 360);

        writer->write_frame(640, 360, frame);
        ASSERT_TRUE(writer->is_open());
        first.reset();  // one reader left: the feed stays and is written
        EXPECT_TRUE(exists(name_));
        writer->write_frame(640, 360, frame);
        EXPECT_EQ(frames(), 2u);
        EXPECT_TRUE(fill(*second).is(frame, 640, 360));

        if (writer_goes_first) writer.reset();
        second.reset();
        EXPECT_FALSE(exists(name_));
        if (writer) {
            // No reader: no copy, now or at the writer's later looks for a feed.
            for (int i = 0; i < 3; ++i, writer_clock_.advance(1100ms)) writer->write_frame(640, 360, frame);
            EXPECT_FALSE(writer->is_open());
            EXPECT_EQ(frames(), 2u);
            EXPECT_FALSE(exists(name_));

            // A new reader makes a new feed, which the writer finds at its next look.
            FrameFeed again = make_reader();
            fill(again);
            writer_clock_.advance(1100ms);
            writer->write_frame(640, 360, frame);
            EXPECT_TRUE(writer->is_open());
            EXPECT_TRUE(fill(again).is(frame, 640, 360));
            EXPECT_EQ(frames(), 2u);  // the old feed is not the new one
        }
        writer.reset();
        EXPECT_FALSE(exists(name_));
    }
}

// One child process per user, each with its own reader and writer on the
// name it derives for itself; exit 0 when it saw its own frame.
int feed_of_user(uid_t uid, int ready, int go) {
    if (setgid(uid) != 0 || setuid(uid) != 0) return 10;
    FrameFeed reader(media::feed_name());
    Sample sample(640, 360);
    reader.fill_frame(sample.bytes.data(), sample.bytes.size(), 640, 360, sample.pitch);
    if (!reader.mapped()) return 11;
    char token = 'r';
    // Both users' feeds exist before either writes.
    if (write(ready, &token, 1) != 1 || read(go, &token, 1) != 1) return 12;
    media::FrameFeedWriter writer;
    const Bytes frame = numbered_picture(640, 360, uid);
    writer.write_frame(640, 360, frame);
    if (!writer.is_open()) return 13;
    reader.fill_frame(sample.bytes.data(), sample.bytes.size(), 640, 360, sample.pitch);
    return sample.is(frame, 640, 360) ? 0 : 14;
}

TEST(FeedOfEachUser, TwoUsersSideBySideEachGetTheirOwnCamera) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two other users";
    testing::ScopedEnv default_name("QUORVEL_FEED_NAME", std::nullopt);
    // Users nobody else has, different for every run.
    const uid_t first_user = 3'000'000 + static_cast<uid_t>(getpid() % 100'000) * 2;
    struct Child {
        uid_t uid;
        pid_t pid = -1;
        int ready = -1;  // the child writes one byte once its feed exists
        int go = -1;     // and waits for one before it writes its frame
    };
    std::vector<Child> children{{first_user}, {first_user + 1}};
    for (Child& child : children) {
        // A pipe pair of its own, whose far ends only that child keeps: a
        // child that fails early ends its pipe instead of leaving us waiting.
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) _exit(feed_of_user(child.uid, ready[1], go[0]));
        close(ready[1]);
        close(go[0]);
        child.ready = ready[0];
        child.go = go[1];
    }
    std::vector<std::string> names;
    for (Child& child : children) names.push_back("/QuorvelCamera-" + std::to_string(child.uid));
    bool all_ready = true;
    for (Child& child : children) {
        char token = 0;
        all_ready = read(child.ready, &token, 1) == 1 && all_ready;
    }
    EXPECT_TRUE(all_ready);
    for (const std::string& name : names) EXPECT_TRUE(exists(name)) << name;
    for (Child& child : children) {
        close(child.ready);
        // Closing without a byte ends a waiting child's read too.
        if (all_ready) EXPECT_EQ(write(child.go, "g", 1), 1);
        close(child.go);
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "user " << child.uid << ": status " << status;
    }
    for (const std::string& name : names) {
        EXPECT_FALSE(exists(name)) << name;
        shm_unlink(name.c_str());
    }
}

}  // namespace
}  // namespace quorvel::wincam
