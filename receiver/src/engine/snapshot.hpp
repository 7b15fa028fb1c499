#pragma once
// EngineSnapshot: everything the user interface shows about the engine, as
// one deep copy taken per frame. Holding one blocks nobody and it never
// changes. The fields that come from the engine state were copied in one hold
// of its lock and agree with each other; the session's records and counters
// were copied in one hold of the session's lock, a moment later. The QR
// offer's secret is never part of a snapshot.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine_types.hpp"
#include "link/code_pairing.hpp"
#include "link/discovery.hpp"
#include "link/messages.hpp"
#include "link/paired_store.hpp"
#include "link/socket_address.hpp"
#include "storage/settings.hpp"

namespace quorvel::engine {

struct SessionView {
    std::optional<link::Hello> hello;
    link::Capabilities capabilities;  // empty until the phone sends them
    std::optional<link::State> state;
    std::optional<link::StreamFormat> stream_format;
    std::optional<link::AudioFormat> audio_format;
    std::optional<link::SocketAddress> peer;
    std::optional<double> rtt_ms;
    std::uint64_t frames_received = 0;
    std::uint64_t frames_skipped = 0;
    std::uint64_t video_bytes = 0;
    std::uint64_t audio_chunks = 0;
    bool skipped_recently = false;  // a skip-ahead less than 30 s ago
};

inline constexpr std::chrono::seconds skip_recent_window{30};

namespace pairing_view {
struct None {};
struct Code {
    std::string phone_name;
    link::CodePairing::Snapshot state;  // code, phone_accepted, finished, decision
};
struct Qr {
    std::string uri;  // the pairing link to show as a QR code; never logged
    std::chrono::nanoseconds time_left{0};  // zero once the offer expired
};
}  // namespace pairing_view
using PairingView = std::variant<pairing_view::None, pairing_view::Code, pairing_view::Qr>;

struct EngineSnapshot {
    std::optional<SessionView> session;
    VirtualCameraStatus camera = camera_status::Starting{};
    Settings settings;
    std::vector<link::DiscoveredPhone> phones;  // by name
    std::vector<link::PairedPhone> paired;      // empty without an identity
    std::optional<std::string> connecting_to;
    std::optional<std::string> error;
    std::optional<std::string> discovery_error;  // set while phones cannot be looked for on the network
    std::optional<std::string> mic_error;
    PairingView pairing = pairing_view::None{};
    ConnectTarget target = connect_target::Disconnect{};
};

// Whether a skip-ahead at `last_skip` counts as recent at `now`: fewer than
// 30 whole seconds ago, or a time after now.
bool skipped_recently(const std::optional<SteadyTime>& last_skip, SteadyTime now);

// `expires` minus `now`, zero once it has passed.
std::chrono::nanoseconds time_left(SteadyTime expires, SteadyTime now);

}  // namespace quorvel::engine
