/*
 * Each pass copies what it needs from the shared state, sees that an output exists, plans one
 * connection, runs that session to its end on this thread and records how it ended. The state lock
 * is taken in short separate holds and is free while the session runs, so the target may change
 * meanwhile. That is why record_outcome gets the copy made at the start and compares it with the
 * live state. ConnectionThreadState carries the output over, so a reconnect does not rebuild it.
 */
#include "engine/connection_thread.hpp"

#include <atomic>

#include "engine/output_setup.hpp"
#include "link/peer_text.hpp"
#include "media/video/output_sink.hpp"
#include "storage/logging.hpp"

namespace quorvel::engine {
namespace {

constexpr std::string_view engine_target = "quorvel_receiver::engine";

PassView take_pass_view(const Engine& engine) {
    auto state = engine.state().lock();
    PassView pass;
    // Read and cleared under one hold, so each rebuild request is taken once. One raised after
    // this stays set for the next pass and makes nothing_changed false.
    pass.output_stale = std::exchange(state->output_dirty, false);
    pass.settings = state->settings;
    pass.target = state->target.value_or(connect_target::Disconnect{});
    pass.phones = state->phones;
    pass.camera_stopped = state->camera_stopped;
    return pass;
}

// The first match wins when two listed phones share a name.
std::optional<std::string> listed_id(const PassView& pass, const std::string& name) {
    for (const auto& phone : pass.phones)
        if (phone.name == name) return phone.id;
    return std::nullopt;
}

}  // namespace

std::string unreachable_text(const std::string& name) {
    return fmt::format("Couldn't reach {}. Make sure Quorvel is open on the phone and both are on the same Wi-Fi.",
                       name);
}

std::string not_paired_text(const std::string& name) {
    return fmt::format("{} isn't paired with this computer any more. Pick it in the phone list to pair it again.",
                       name);
}

// Walks from the outermost error down its causes, so the user reads the specific reason without
// the wrapping context. With no match the outermost message is used.
std::string kind_message(const Error& error, ErrorKind kind) {
    for (const Error* e = &error; e != nullptr; e = e->cause())
        if (e->own_kind() == kind) return e->message();
    return error.message();
}

bool nothing_changed(const EngineState& state, const PassView& pass) {
    // An unset target counts as changed, even though the pass planned it as Disconnect.
    if (!state.target || state.output_dirty) return false;
    return *state.target == pass.target;
}

// Needs the state lock. Erasing takes effect at once, while discovery_cycle collects the pushed
// address later and turns it into a timed hold. Without the erase, the next plan could pick the
// same phone again before that cycle has run.
void hold_back(EngineState& state, const link::SocketAddress& address) {
    std::erase_if(state.phones, [&](const link::DiscoveredPhone& phone) { return phone.address == address; });
    state.unreachable.push_back(address);
}

void record_outcome(EngineState& state, const PassView& pass, const ConnectPlan& plan, const Error& error,
                    bool paired) {
    auto log = log_target(engine_target);
    const std::string shown = link::peer_text(plan.name);
    state.connecting_to.reset();
    // Both sides are checked so that only a code display is cleared here; a QR offer made during a
    // code attempt survives.
    if (std::holds_alternative<link::pairing_mode::Code>(plan.mode) &&
        std::holds_alternative<pairing_state::Code>(state.pairing))
        state.pairing = pairing_state::None{};

    // Tested before the general PairingFailed branch, which would drop the offer and change the
    // target. A QR attempt that did pair falls through and is judged like any other session.
    if (std::holds_alternative<link::pairing_mode::Qr>(plan.mode) && !paired) {
        // The offer stays: whoever answered it may have copied its public tag.
        if (error.is(ErrorKind::PairingFailed)) {
            log->warn("pairing with {} failed: {}", shown, error.full());
            state.error = kind_message(error, ErrorKind::PairingFailed);
        } else {
            log->warn("{}", error.full());
        }
        hold_back(state, plan.address);
        return;
    }
    if (error.is(ErrorKind::PairingFailed)) {
        log->warn("pairing with {} failed: {}", shown, error.full());
        state.pairing = pairing_state::None{};
        state.error = kind_message(error, ErrorKind::PairingFailed);
        // Moving off the picked phone or typed address keeps the next pass from starting the same
        // attempt over.
        state.target = connect_target::LookForPhone{};
    } else if (error.is(ErrorKind::NotPaired)) {
        log->warn("{}: {}", shown, error.full());
        state.error = not_paired_text(plan.name);
        state.target = connect_target::LookForPhone{};
    } else {
        log->warn("{}", error.full());
        // If the user chose phone B while the attempt on phone A was still running, A's failure is
        // only logged: no error text and no hold.
        if (!nothing_changed(state, pass)) return;
        hold_back(state, plan.address);
        if (!std::holds_alternative<connect_target::LookForPhone>(pass.target))
            state.error = unreachable_text(plan.name);
    }
}

std::chrono::milliseconds connection_pass(const Engine& engine, ConnectionThreadState& thread) {
    const PassView pass = take_pass_view(engine);

    // has_output also remembers a failed build. The stale flag was already consumed by the view,
    // so without it the next pass would not try again. The old output is let go before the new one
    // is built.
    if (!thread.has_output || pass.output_stale) {
        thread.output.reset();
        thread.has_output = false;
        auto built = build_output(pass, engine);
        if (!built) {
            engine.state().lock()->error =
                fmt::format("could not start the virtual camera: {}", built.error().full());
            return wait_after_failure;
        }
        thread.output = std::move(*built);
        thread.has_output = true;
    }

    // Checked after the output, so a missing identity does not stop the output from being built.
    const auto identity = engine.identity();
    if (!identity) {
        engine.state().lock()->error = engine.identity_error();
        return wait_after_failure;
    }

    std::optional<ConnectPlan> plan;
    {
        auto state = engine.state().lock();
        plan = plan_connection(pass, *state, *identity->paired_store, engine.clock().now());
    }
    if (!plan) return wait_for_someone;

    log_target(engine_target)->info("connecting to {} at {}", link::peer_text(plan->name), plan->address.to_string());
    {
        auto state = engine.state().lock();
        state->connecting_to = plan->name;
        // Cleared only when an attempt starts; a pass without a plan returns earlier and does not
        // wipe the message here.
        state->error.reset();
    }

    // Shared with the callback below, so a copy of the callback that outlives this pass still has
    // a valid flag to set.
    auto paired = std::make_shared<std::atomic<bool>>(false);
    link::ConnectRequest request;
    request.phone_name = plan->name;
    request.phone_id = plan->id;
    request.pairing = plan->mode;
    request.identity = identity;
    request.recorder = engine.recorder();
    request.hw_decode = pass.settings.hw_decode;
    request.want_microphone = pass.settings.mic_auto;
    request.timeouts = engine.seams().timeouts;
    if (!std::holds_alternative<connect_target::Address>(pass.target)) {
        // Engine(engine) makes a non-const copy, which remember_phone needs. The id from the hello
        // wins, and the listed one fills in when the hello has none.
        request.on_connected = [engine = Engine(engine), name = plan->name,
                                id = listed_id(pass, plan->name)](const link::Hello& hello) mutable {
            engine.remember_phone(name, hello.id ? hello.id : id);
        };
    }
    // Clears the pairing as soon as it succeeds; record_outcome runs only when the whole session
    // is over.
    request.on_paired = [engine, paired](const link::Fingerprint&) {
        paired->store(true);
        engine.state().lock()->pairing = pairing_state::None{};
    };

    auto media = engine.seams().session_media(thread.output);
    // Blocks for the whole session with no state lock held. It yields an Error however the session
    // ended, so there is no separate success path.
    const Error ended = engine.seams().connect(plan->address, *media, request, engine.session_slot());
    media.reset();

    // The temporary lock lives until the end of this statement, so the whole outcome is written
    // under one hold.
    record_outcome(*engine.state().lock(), pass, *plan, ended, paired->load());
    return wait_after_attempt;
}

void run_connection_passes(const Engine& engine, const std::function<bool()>& keep_going) {
    ConnectionThreadState thread;
    while (keep_going()) engine.clock().sleep_for(connection_pass(engine, thread));
}

void run_connection_thread(Engine engine) {
    run_connection_passes(engine, [] { return true; });
}

}  // namespace quorvel::engine
