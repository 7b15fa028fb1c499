// The connection-health window's figures: value texts from the ring and the
// phone's State, the series with their gaps, and the plain facts.

#include <gtest/gtest.h>

#include "panels/health_window.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;

// Feeds hand-built samples and session values to the functions that word the health window's rows,
// then compares the exact strings. A missing figure comes back either as an empty optional or as a
// dash, depending on the function. Times are offsets from a fixed time point, so no result depends
// on when the tests run.
HealthRing ring_of(std::initializer_list<HealthSample> list) {
    HealthRing ring;
    for (const auto& s : list) ring.samples.push_back(s);
    return ring;
}

TEST(HealthWindow, MetricValuesUseTheNewestSampleAndThePhonesSetting) {
    const auto t = std::chrono::steady_clock::time_point{} + 1h;
    // Each sample holds round trip, time, frame rate and megabits per second. The newest is last,
    // so 29.6 becomes 30 fps and 7.94 becomes 7.9 Mbps, while the first sample's 25 and 7.0 must
    // not show.
    const HealthRing ring = ring_of({{std::nullopt, t, 25, 7.0}, {31.0, t + 1s, 29.6, 7.94}});
    engine::SessionView session;
    // The ring's newest round trip is 31 ms, yet there is no value: latency is read from the
    // session, which has none so far.
    EXPECT_EQ(latency_value(session), std::nullopt);
    EXPECT_EQ(frame_rate_value(session, ring), "30 fps");
    EXPECT_EQ(bitrate_value(session, ring), "7.9 Mbps");
    EXPECT_EQ(frame_rate_value(session, HealthRing{}), std::nullopt);
    EXPECT_EQ(bitrate_value(session, HealthRing{}), std::nullopt);

    session.rtt_ms = 41.5;
    link::State state;
    state.fps = 30;
    // The setting is in bits per second, so 8,000,000 reads as 8 Mbps beside the measured 7.9.
    state.bitrate = 8'000'000;
    session.state = state;
    EXPECT_EQ(latency_value(session), "42 ms");
    EXPECT_EQ(frame_rate_value(session, ring), "30 of 30 fps");
    EXPECT_EQ(bitrate_value(session, ring), "7.9 of 8 Mbps");

    // Older samples without a round trip are gaps in the latency series only.
    const HealthSeries series = health_series(ring);
    ASSERT_EQ(series.latency.size(), 2u);
    EXPECT_FALSE(series.latency[0].value);
    EXPECT_EQ(series.latency[1].value, 31.0);
    EXPECT_EQ(series.fps[0].value, 25.0);
    EXPECT_EQ(series.mbps[1].value, 7.94);
    EXPECT_EQ(series.mbps[1].at, t + 1s);
}

TEST(HealthWindow, DroppedFramesShareOfAllFrames) {
    // The share is taken of both counts together: 10 / (990 + 10) is 1.0%. With both at zero there
    // is nothing to divide by, hence the dash.
    EXPECT_EQ(dropped_frames_text(990, 10), "10 (1.0%)");
    EXPECT_EQ(dropped_frames_text(0, 0), "—");
    EXPECT_EQ(dropped_frames_text(0, 4), "4 (100.0%)");
    EXPECT_EQ(dropped_frames_text(100, 0), "0 (0.0%)");
}

TEST(HealthWindow, ConnectionIsACableOnlyOverLoopback) {
    const struct {
        const char* address;
        const char* text;
    } cases[] = {
        {"127.0.0.1:7310", "USB cable"}, {"127.9.8.7:1", "USB cable"}, {"[::1]:7310", "USB cable"},
        {"192.168.1.20:7310", "Wi-Fi"},  {"[::ffff:127.0.0.1]:7310", "Wi-Fi"}, {"128.0.0.1:7310", "Wi-Fi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(connection_text(link::SocketAddress::parse(c.address)), c.text);
    }
    EXPECT_EQ(connection_text(std::nullopt), "—");
}

TEST(HealthWindow, MicrophoneRowOnlyForPhonesWithSound) {
    engine::SessionView session;
    link::State state;
    state.mic_permission = "denied";
    session.state = state;
    // Without the audio capability there is no row at all, even though the state reports a denied
    // permission.
    EXPECT_EQ(microphone_text(session), std::nullopt);
    session.capabilities.audio = link::AudioCapabilities{};
    EXPECT_EQ(microphone_text(session), "Blocked on the phone");
    // The match is case-sensitive, so the capitalised word falls through to the general text, as
    // does a missing state.
    session.state->mic_permission = "Denied";
    EXPECT_EQ(microphone_text(session), "Unavailable");
    session.state.reset();
    EXPECT_EQ(microphone_text(session), "Unavailable");
}

TEST(HealthWindow, BatteryAndTemperatureFromTheState) {
    link::State state;
    EXPECT_EQ(battery_text(std::nullopt), "—");
    // A state that carries no battery level reads the same as no state.
    EXPECT_EQ(battery_text(state), "—");
    state.battery = 1.0;
    state.charging = true;
    EXPECT_EQ(battery_text(state), "100% (charging)");
    // The level is a fraction of one: 0.456 is 45.6%, rounded to 46%.
    state.battery = 0.456;
    state.charging = false;
    EXPECT_EQ(battery_text(state), "46%");

    const struct {
        const char* thermal;
        const char* text;
    } cases[] = {{"nominal", "Normal"}, {"fair", "Warm"}, {"serious", "Hot"}, {"critical", "Too hot"},
                 {"Serious", "—"},      {"", "—"},        {"%n", "—"}};
    // Only the exact lower-case words have a text; anything else, including an empty word, gives
    // the dash.
    for (const auto& c : cases) {
        state.thermal = c.thermal;
        EXPECT_EQ(temperature_text(state), c.text) << c.thermal;
    }
    EXPECT_EQ(temperature_text(std::nullopt), "—");
}

}  // namespace
}  // namespace quorvel::app
