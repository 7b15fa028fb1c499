// A soak of the engine: for two minutes the test phone drops its connection
// every couple of seconds and the engine keeps finding and reconnecting to
// it. Threads, file descriptors and memory are counted at the same moment of
// a session early and late, and again once the engine is gone: nothing may
// pile up (every GStreamer pipeline brings threads and descriptors of its
// own, so a pipeline left over shows in both counts). What the process keeps
// once for good (the plugins and the worker pools their libraries start) is
// loaded before the first count.

#include <gtest/gtest.h>
#include <gst/gst.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "engine_harness.hpp"
#include "eventually.hpp"
#include "trusted_phone.hpp"

namespace quorvel::engine {
namespace {

using namespace std::chrono_literals;

struct Counts {
    std::size_t threads = 0;
    std::size_t fds = 0;
    std::size_t rss_bytes = 0;
};

std::size_t entries(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// The names of the process's threads, for a failure to say which remain.
std::string thread_names() {
    std::map<std::string, int> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        ++names[name];
    }
    std::string text;
    for (const auto& [name, n] : names) text += " " + name + (n > 1 ? " x" + std::to_string(n) : "");
    return text;
}

// The mapped libraries whose worker threads outlive whoever loaded them.
std::string thread_keeping_libraries() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash + 1);
        if (file.find("blas") != std::string::npos || file.find("lapack") != std::string::npos ||
            file.find("gomp") != std::string::npos)
            found.insert(file);
    }
    std::string text;
    for (const auto& file : found) text += " " + file;
    return text;
}

// GStreamer loads a plugin once per process and keeps it. Some plugins bring
// libraries that start a pool of worker threads as they load and keep it for
// the process's life: the libav plugin's filter library links a BLAS, and
// where that BLAS is OpenBLAS it starts one thread per core but one. Those
// threads belong to the process, not to the engine, so the plugins of the
// engine's pipelines are loaded before the first count.
void load_pipeline_plugins() {
    for (const char* factory : {"appsrc", "appsink", "h264parse", "avdec_h264", "videoconvert", "videoflip",
                                "videoscale", "videorate", "tee", "queue", "fakesink", "videotestsrc", "textoverlay"})
        if (GstElement* element = gst_element_factory_make(factory, nullptr))
            gst_object_unref(gst_object_ref_sink(element));
}

Counts count_now() {
    Counts c;
    c.threads = entries("/proc/self/task");
    c.fds = entries("/proc/self/fd");
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    c.rss_bytes = resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return c;
}

// Counts taken a moment into a running session.
std::optional<Counts> counts_in_session(Engine& engine) {
    const bool streaming = testing::eventually([&] {
        auto s = engine.snapshot();
        return s.session && s.session->frames_received > 10;
    });
    if (!streaming) return std::nullopt;
    return count_now();
}

Counts highest(const std::vector<Counts>& samples, std::size_t from, std::size_t to) {
    Counts top;
    for (std::size_t i = from; i < to && i < samples.size(); ++i) {
        top.threads = std::max(top.threads, samples[i].threads);
        top.fds = std::max(top.fds, samples[i].fds);
        top.rss_bytes = std::max(top.rss_bytes, samples[i].rss_bytes);
    }
    return top;
}

TEST(EngineSoak, ReconnectsForTwoMinutesWithoutPilingUp) {
    QUORVEL_IN_PRIVATE_NETWORK();
    testing::EngineHarness harness;
    auto trusted = testing::start_trusted_phone({"--announce", "--fault", "drop", "--fault-after", "60"},
                                                harness.identity_dir());
    ASSERT_TRUE(trusted) << trusted.error().full();
    auto& phone = *trusted->process;
    ASSERT_TRUE(phone.wait_for("announced", 15s));
    load_pipeline_plugins();
    const Counts before = count_now();

    Engine& engine = harness.start(trusted->identity, /*with_discovery=*/true);
    engine.connect_to(connect_target::LookForPhone{});

    // One sample in every session.
    std::vector<Counts> samples;
    const auto end = std::chrono::steady_clock::now() + 2min;
    while (std::chrono::steady_clock::now() < end) {
        if (!phone.wait_for("connected", 1s)) continue;
        auto counts = counts_in_session(engine);
        ASSERT_TRUE(counts) << "a session never streamed";
        samples.push_back(*counts);
        ASSERT_TRUE(phone.wait_for("disconnected", 30s));
    }
    harness.stop();
    ASSERT_GE(samples.size(), 9u);

    // The first sessions warm up what GStreamer keeps for the process; the
    // last third may not hold more than the second.
    const std::size_t third = samples.size() / 3;
    const Counts steady = highest(samples, third, 2 * third);
    const Counts late = highest(samples, 2 * third, samples.size());
    for (const auto& c : samples) std::printf("session: threads %zu, fds %zu, rss MiB %zu\n", c.threads, c.fds, c.rss_bytes >> 20);
    EXPECT_LE(late.threads, steady.threads + 2);
    EXPECT_LE(late.fds, steady.fds + 2);
    EXPECT_LE(late.rss_bytes, steady.rss_bytes + 32u * 1024 * 1024);
    // With the engine gone, so are its pipelines, threads and descriptors.
    Counts after;
    EXPECT_TRUE(testing::eventually([&] {
        after = count_now();
        return after.fds <= before.fds && after.threads <= before.threads + 4;
    })) << "fds " << before.fds << " -> " << after.fds << ", threads " << before.threads << " -> " << after.threads
        << ":" << thread_names() << "; libraries with worker pools:" << thread_keeping_libraries();
    std::printf("after: threads %zu:%s; libraries with worker pools:%s\n", after.threads, thread_names().c_str(),
                thread_keeping_libraries().c_str());
}

}  // namespace
}  // namespace quorvel::engine
