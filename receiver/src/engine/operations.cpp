// The operations the user interface calls. Each locks the engine state only
// to copy in or out; saves happen after the lock is released, with the
// ticket taken together with the copy, so the file ends up with the copy
// taken last.

#include "engine/camera_state.hpp"
#include "engine/engine.hpp"
#include "engine/engine_shared.hpp"
#include "engine/output_setup.hpp"
#include "engine/pairing_link.hpp"
#include "engine/settings_apply.hpp"
#include "link/pairing_offer.hpp"
#include "media/effects/looks.hpp"
#include "media/video/output_sink.hpp"
#include "link/peer_text.hpp"
#include "storage/logging.hpp"

namespace quorvel::engine {
namespace {

struct SavedCopy {
    std::uint64_t ticket = 0;
    Settings settings;
};

// Call this with the state lock held. The ticket and the copy then belong together, and tickets
// rise in the order the copies were taken, even when two threads reach save() the other way round.
SavedCopy copy_for_saving(const EngineSeams& seams, const Settings& settings) {
    return SavedCopy{seams.saver->ticket(), settings};
}

void save(const EngineSeams& seams, const SavedCopy& copy) { seams.saver->save(copy.ticket, copy.settings); }

}  // namespace

// Covers the size and rate the output is created with, plus the decoder and device choices. Going
// from 30 to 60 fps gives true; a new mic_gain_db alone gives false, so the session keeps running.
bool output_differs(const Settings& a, const Settings& b) {
    return a.width != b.width || a.height != b.height || a.fps != b.fps || a.hw_decode != b.hw_decode ||
           a.device != b.device;
}

// Starts from the current settings, so whatever is not listed here survives an edited copy that
// has gone stale. A new field of the Settings window has to be added to this list, or its edits
// are dropped without an error.
Settings settings_window_fields(const Settings& current, const Settings& edited) {
    Settings next = current;
    next.width = edited.width;
    next.height = edited.height;
    next.fps = edited.fps;
    next.hw_decode = edited.hw_decode;
    next.device = edited.device;
    next.auto_connect = edited.auto_connect;
    next.close_to_tray = edited.close_to_tray;
    next.captures_dir = edited.captures_dir;
    next.capture_format = edited.capture_format;
    next.mic_auto = edited.mic_auto;
    next.mic_gain_db = edited.mic_gain_db;
    // Onboarding is only ever completed; a stale copy never undoes it.
    next.onboarded = current.onboarded || edited.onboarded;
    return next;
}

void Engine::connect_to(ConnectTarget target) {
    {
        auto state = shared_->state.lock();
        // Stored before the session is closed, so a pass that follows the close already finds the
        // new target.
        state->target = std::move(target);
        state->error.reset();
    }
    // Runs after the state lock is released, because the session slot is never taken while another
    // lock is held.
    disconnect();
}

void Engine::disconnect() {
    auto slot = shared_->session.lock();
    // The slot may be empty, or hold a session that has no connection; both count as nothing to
    // close. The session itself stays in the slot.
    if (*slot && (*slot)->connection) (*slot)->connection->close();
}

void Engine::send_camera_settings(link::Control control) {
    // The slot is locked for this statement only. The copied pointer keeps the session alive while
    // the control is queued, even if the slot is emptied meanwhile.
    std::shared_ptr<link::Session> session = *shared_->session.lock();
    if (!session) return;
    shared_->senders.for_session(session)->push(std::move(control));
}

void Engine::request_keyframe() {
    std::shared_ptr<link::Session> session = *shared_->session.lock();
    if (!session) return;
    // Goes through the same per-session sender as the camera controls, not straight to the
    // connection.
    shared_->senders.for_session(session)->push(KeyframeRequest{});
}

void Engine::set_effects(const Effects& effects, bool commit) {
    shared_->effects->set(effects);
    std::optional<SavedCopy> copy;
    {
        auto state = shared_->state.lock();
        // Reads the shared effects back instead of storing the argument. If one thread sets A,
        // another sets B, and the first reaches this lock last, the settings still get B, matching
        // what the video shows.
        state->settings.effects = shared_->effects->effects();
        // Without `commit` the settings in memory have changed all the same, so the next save for
        // whatever reason writes these effects too.
        if (commit) copy = copy_for_saving(shared_->seams, state->settings);
    }
    if (copy) save(shared_->seams, *copy);
}

void Engine::apply_settings(const Settings& edited) {
    bool rebuild = false;
    SavedCopy copy;
    {
        auto state = shared_->state.lock();
        Settings next = settings_window_fields(state->settings, edited);
        // Compared before the move below overwrites the old settings.
        rebuild = output_differs(state->settings, next);
        state->settings = std::move(next);
        // Only ever raised here: a later edit that leaves the output alone must not clear a
        // rebuild still waiting.
        if (rebuild) state->output_dirty = true;
        copy = copy_for_saving(shared_->seams, state->settings);
    }
    save(shared_->seams, copy);
    if (rebuild) disconnect();
}

void Engine::update_settings(const std::function<void(Settings&)>& change) {
    SavedCopy copy;
    {
        auto state = shared_->state.lock();
        // Nothing is compared here and output_dirty is not set, so a size changed this way does
        // not by itself rebuild the output; apply_settings does that.
        change(state->settings);
        copy = copy_for_saving(shared_->seams, state->settings);
    }
    save(shared_->seams, copy);
}

void Engine::forget_phone(const link::PairedPhone& phone) {
    const std::shared_ptr<link::PairedStore> store = paired_store();
    if (!store) return;
    // Parsing brings the text to its standard form for the removal. Text that does not parse is
    // looked up as it stands, so a damaged entry can still be removed.
    const Result<link::Fingerprint> fingerprint = link::parse_fingerprint(phone.fingerprint);
    // Gone from the list at once; the file, which another program may have
    // locked, is the work thread's.
    const bool removed =
        store->remove_text_unsaved(fingerprint ? link::fingerprint_text(*fingerprint) : phone.fingerprint);
    // The task holds its own pointer to the store, so the store outlives this call until the save
    // has run.
    shared_->file_work->post([store] { store->save_pending(); });
    if (removed)
        log_target("quorvel_receiver::engine")
            ->info("forgot phone {}", fingerprint ? link::fingerprint_text(*fingerprint) : link::peer_text(phone.fingerprint));
    if (!fingerprint) return;  // no phone can present a fingerprint of that text

    // Trust ends now: the session with that phone goes whoever found it, and
    // with the phone on the network any session is replanned without it.
    bool running = false, with_that_phone = false;
    {
        // The session slot and the state are locked one after the other in separate blocks, never
        // nested.
        auto slot = shared_->session.lock();
        if (*slot) {
            running = true;
            with_that_phone = (*slot)->connection && (*slot)->connection->phone_fingerprint() == *fingerprint;
        }
    }
    bool listed = false;
    {
        auto state = shared_->state.lock();
        listed = std::any_of(state->phones.begin(), state->phones.end(),
                             [&](const link::DiscoveredPhone& p) { return p.fingerprint == *fingerprint; });
    }
    // A session with that phone is replanned even if discovery does not list it; another session
    // only if the phone is listed. Listed with no session running, nothing happens. The previous
    // target, perhaps this very phone, is replaced.
    if (with_that_phone || (listed && running)) connect_to(connect_target::LookForPhone{});
}

void Engine::remember_phone(std::string name, std::optional<std::string> id) {
    SavedCopy copy;
    {
        auto state = shared_->state.lock();
        Settings& settings = state->settings;
        // Both name and id must match. Returning before a ticket is taken means reconnecting to
        // the same phone writes no file.
        if (settings.last_phone == name && settings.last_phone_id == id) return;
        settings.last_phone = std::move(name);
        settings.last_phone_id = std::move(id);
        copy = copy_for_saving(shared_->seams, settings);
    }
    save(shared_->seams, copy);
}

void Engine::new_pairing_offer() {
    if (!shared_->identity) return;
    PairingOffer offer;
    offer.secret = shared_->seams.random_secret();
    // The name is the one unbounded part of the link: capped, the link always fits in a QR code.
    offer.uri = pairing_link(shared_->identity->fingerprint, offer.secret,
                             link::shorten_at_char_boundary(shared_->seams.computer_name()));
    // An offer made at second 1000 expires at 1300, and at exactly 1300 it no longer counts as
    // live.
    offer.expires = clock().now() + offer_lifetime;
    auto state = shared_->state.lock();
    state->pairing = pairing_state::Qr{std::move(offer)};
}

void Engine::cancel_pairing() {
    PairingState taken;
    {
        auto state = shared_->state.lock();
        // Taking the pairing out under the lock means a second cancel finds None, and the answer
        // below is given with the lock released.
        taken = std::exchange(state->pairing, pairing_state::None{});
    }
    if (auto* code = std::get_if<pairing_state::Code>(&taken); code != nullptr && code->pairing)
        code->pairing->decide(false);
}

void Engine::confirm_codes() {
    // A copy of the pointer keeps the pairing alive if it is cancelled or replaced before the
    // answer is given. The state keeps its Code entry here.
    std::shared_ptr<link::CodePairing> pairing;
    {
        auto state = shared_->state.lock();
        if (auto* code = std::get_if<pairing_state::Code>(&state->pairing)) pairing = code->pairing;
    }
    if (pairing) pairing->decide(true);
}

void Engine::set_virtual_camera(bool on) {
    std::shared_ptr<media::OutputSink> output;
    {
        auto state = shared_->state.lock();
        if (camera_request_is_done(*state, on)) return;
        state->camera_stopped = !on;
        // The flag is written and the slot read under one hold of the state lock, the same hold
        // build_output publishes under. So either the new output is already visible here, or
        // build_output sees the changed flag before it publishes.
        output = *shared_->output.lock();
    }
    if (!output) return;  // the next output set-up follows camera_stopped
    // Building a pipeline can take time, so it runs without the state lock; only the resulting
    // status is stored under it.
    VirtualCameraStatus status = restart_camera(*output, on, *this);
    shared_->state.lock()->camera = std::move(status);
}

}  // namespace quorvel::engine
