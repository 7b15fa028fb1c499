/*
 * Makes one extra connection attempt on a detached thread, with a request that carries the QR
 * secret and a media object that ends any session that opens. Whether the pairing worked is read
 * from a flag set by the request's callback, not from the error the attempt ends with. On success
 * the engine's target is changed before the running session is disconnected. A second flag,
 * reached through the engine, is taken before the thread starts and given back when its work ends.
 */
#include "engine/qr_pairing.hpp"

#include <atomic>
#include <system_error>

#include "core/invariant.hpp"
#include "core/thread.hpp"
#include "engine/connection_thread.hpp"
#include "engine/engine_shared.hpp"
#include "link/peer_text.hpp"
#include "storage/logging.hpp"

namespace quorvel::engine {
namespace {

constexpr std::string_view engine_target = "quorvel_receiver::engine";

// The pairing connection carries no media: a session that starts on it
// after the pairing is closed at once.
class ClosingSink final : public link::MediaSink {
public:
    Result<void> on_stream_format(const link::StreamFormat&) override { return {}; }
    Result<void> on_video_frame(std::span<const std::uint8_t>) override { return {}; }
    void on_audio_format(const link::AudioFormat&) override {}
    void on_audio_chunk(std::span<const std::uint8_t>) override {}
};

class ClosingMedia final : public link::SessionMedia {
public:
    std::unique_ptr<link::MediaSink> open(std::shared_ptr<link::Session> session, const link::ConnectRequest&) override {
        // The sink returned after the close drops whatever still arrives and reports success for
        // it.
        session->connection->close();
        return std::make_unique<ClosingSink>();
    }
};

}  // namespace

void run_side_qr_pairing(const Engine& engine, const link::DiscoveredPhone& phone,
                         const link::PairingSecret& secret) {
    const auto identity = engine.identity();
    // The attempt needs the identity's TLS configuration and paired store, so without one it ends
    // here and the offer stays as it was.
    if (!identity) return;
    const std::string shown = link::peer_text(phone.name);
    log_target(engine_target)->info("pairing with {} at {} beside the running session", shown,
                                    phone.address.to_string());

    // The callback below keeps a reference to this local, so it must not be called once connect
    // has returned.
    std::atomic<bool> paired{false};
    link::ConnectRequest request;
    request.phone_name = phone.name;
    request.phone_id = phone.id;
    request.pairing = link::pairing_mode::Qr{secret};
    request.identity = identity;
    request.timeouts = engine.seams().timeouts;
    request.on_paired = [&paired](const link::Fingerprint&) { paired.store(true); };

    ClosingMedia media;
    // connect publishes its session in the slot it is given; a local one leaves the engine's
    // running session in place.
    link::SessionSlot slot;
    const Error ended = engine.seams().connect(phone.address, media, request, slot);

    // connect returns an Error even after a pairing that worked, because ClosingMedia closes the
    // session that follows.
    if (paired.load()) {
        {
            // The lock ends with this block, before disconnect is called, and the new target is
            // already set when the running session ends.
            auto state = engine.state().lock();
            state->pairing = pairing_state::None{};
            state->target = connect_target::Phone{phone.name, phone.fingerprint};
        }
        Engine(engine).disconnect();
        return;
    }
    auto state = engine.state().lock();
    if (ended.is(ErrorKind::PairingFailed))
        log_target(engine_target)->warn("pairing with {} failed: {}", shown, ended.full());
    else
        log_target(engine_target)->warn("{}", ended.full());
    hold_back(*state, phone.address);
}

void start_side_qr_pairing(const Engine& engine, const link::DiscoveredPhone& phone,
                           const link::PairingSecret& secret) {
    auto& busy = engine.side_pairing_flag();
    // Testing and setting in one step means two callers at the same moment cannot both go on.
    if (busy.exchange(true)) return;
    try {
        spawn_named("qr-pairing", [engine, phone, secret, &busy] {
            // The destructor clears the flag on every way out, including the early return without
            // an identity and an exception.
            struct Done {
                std::atomic<bool>& flag;
                ~Done() { flag.store(false); }
            } done{busy};
            run_side_qr_pairing(engine, phone, secret);
        }).detach();
    } catch (const std::system_error& e) {
        // Without a thread no Done exists to clear the flag, and leaving it set would turn away
        // every later pairing.
        busy.store(false);
        fail_invariant(std::string("could not start a thread: ") + e.what());
    }
}

}  // namespace quorvel::engine
