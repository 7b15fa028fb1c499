/*
 * Fills in the session and snapshot of one streaming phone, with capabilities, reported state and
 * stream format that agree with each other. streaming_snapshot wraps the session from
 * streaming_phone and passes its frame count on.
 */
#include "phone_state.hpp"

namespace quorvel::testing {

engine::SessionView streaming_phone(std::uint64_t frames) {
    engine::SessionView session;
    link::Hello hello;
    hello.protocol = 2;
    hello.name = "Pixel";
    session.hello = hello;
    link::Camera wide{"back", "Wide", "back", "wide", link::Range<double>{1.0, 10.0},
                      {{1920, 1080, {30, 60}}, {1280, 720, {24, 30}}, {3840, 2160, {30}}},
                      {"torch", "stabilization"}};
    link::Camera front{"front", "Front", "front", "wide", std::nullopt, {{1280, 720, {30}}}, {}};
    session.capabilities.cameras = {wide, front};
    session.capabilities.codecs = {"h264", "hevc"};
    // The state names a camera, size, rate and codec that the capabilities above list; when one
    // side changes, the other has to follow, as does stream_format.
    link::State state;
    state.camera = "back";
    state.width = 1920;
    state.height = 1080;
    state.fps = 30;
    state.codec = "h264";
    state.bitrate = 8'000'000;
    state.zoom = 1.0;
    state.thermal = "nominal";
    state.battery = 0.8;
    session.state = state;
    session.stream_format = link::StreamFormat{"h264", 1920, 1080, 30, 0, false};
    session.peer = link::SocketAddress::parse("192.168.1.20:7310");
    session.rtt_ms = 24;
    session.frames_received = frames;
    // The default 100 frames give 3,300,000 bytes.
    session.video_bytes = frames * 33'000;
    return session;
}

engine::EngineSnapshot streaming_snapshot(std::uint64_t frames) {
    engine::EngineSnapshot snapshot;
    snapshot.settings.onboarded = true;
    snapshot.camera = engine::camera_status::Ready{"Quorvel"};
    snapshot.session = streaming_phone(frames);
    return snapshot;
}

}  // namespace quorvel::testing
