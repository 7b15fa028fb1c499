/*
 * Engine::snapshot copies the engine state and the session pointer under brief locks, then fills
 * the result from those copies. The session's records and the code pairing are read afterwards,
 * under locks of their own, so the engine state is never locked while they are. Time points become
 * a recent-or-not flag and a remaining time, both measured against the engine's clock.
 */
#include "engine/snapshot.hpp"

#include "engine/engine.hpp"
#include "engine/engine_shared.hpp"

namespace quorvel::engine {
namespace {

SessionView view_of(link::Session& session, SteadyTime now) {
    SessionView view;
    // This lock is held until the function returns, and the last_skip lock is taken inside it.
    // Code that needs both must take them in the same order, or the two can deadlock. The counters
    // are loaded one by one and may move between loads.
    auto info = session.info.lock();
    view.hello = info->hello;
    view.capabilities = info->capabilities;
    view.rtt_ms = info->round_trip_ms;
    view.state = info->state;
    view.stream_format = info->stream_format;
    view.audio_format = info->audio_format;
    view.peer = session.peer;
    view.frames_received = session.frames_received.load();
    view.frames_skipped = session.frames_skipped.load();
    view.video_bytes = session.video_bytes.load();
    view.audio_chunks = session.audio_chunks.load();
    {
        auto skipped = session.last_skip.lock();
        view.skipped_recently = skipped_recently(*skipped, now);
    }
    return view;
}

PairingView pairing_view_of(const PairingState& pairing, SteadyTime now) {
    // The state can hold a phone name without a CodePairing; the view then shows no code and an
    // undecided decision.
    if (const auto* code = std::get_if<pairing_state::Code>(&pairing))
        return pairing_view::Code{code->phone_name, code->pairing ? code->pairing->snapshot()
                                                                  : link::CodePairing::Snapshot{}};
    if (const auto* qr = std::get_if<pairing_state::Qr>(&pairing))
        return pairing_view::Qr{qr->offer.uri, time_left(qr->offer.expires, now)};
    return pairing_view::None{};
}

}  // namespace

bool skipped_recently(const std::optional<SteadyTime>& last_skip, SteadyTime now) {
    if (!last_skip) return false;
    // A skip can be stamped after the caller read the clock, so a later time counts as recent.
    if (*last_skip > now) return true;
    // A skip 29.9 s ago is cut to 29 and counts as recent; one exactly 30 s ago does not.
    return std::chrono::duration_cast<std::chrono::seconds>(now - *last_skip) < skip_recent_window;
}

std::chrono::nanoseconds time_left(SteadyTime expires, SteadyTime now) {
    return expires > now ? std::chrono::nanoseconds(expires - now) : std::chrono::nanoseconds{0};
}

EngineSnapshot Engine::snapshot() const {
    EngineState copy = *shared_->state.lock();
    // The shared pointer keeps the session alive for view_of even if the slot is reset meanwhile.
    std::shared_ptr<link::Session> session = *shared_->session.lock();

    EngineSnapshot snapshot;
    if (session) snapshot.session = view_of(*session, clock().now());
    snapshot.camera = copy.camera.value_or(camera_status::Starting{});
    snapshot.settings = std::move(copy.settings);
    snapshot.phones = std::move(copy.phones);
    snapshot.connecting_to = std::move(copy.connecting_to);
    snapshot.error = std::move(copy.error);
    snapshot.discovery_error = std::move(copy.discovery_error);
    snapshot.mic_error = shared_->mic_error;
    snapshot.pairing = pairing_view_of(copy.pairing, clock().now());
    // A state with no target yet is shown as Disconnect.
    snapshot.target = copy.target.value_or(connect_target::Disconnect{});
    if (shared_->identity) snapshot.paired = shared_->identity->paired_store->list();
    return snapshot;
}

}  // namespace quorvel::engine
