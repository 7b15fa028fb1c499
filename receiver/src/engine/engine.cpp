/*
 * Builds the one Shared block that every Engine handle points to and gives the threads access to
 * its parts. The constructor fills the block in order: identity or its error text, the first
 * state, the media objects, and last the seams, whose defaults capture those objects. The
 * discovery, connection and camera-retry loops do not run until start_engine_threads is called.
 * The lookups kept here, such as offer_phone and phone_is_paired, only read.
 */
#include "engine/engine.hpp"

#include <sys/stat.h>

#include "core/thread.hpp"
#include "engine/camera_registration.hpp"
#include "engine/engine_shared.hpp"
#include "engine/pairing_link.hpp"
#include "link/pairing_offer.hpp"
#include "media/capture/recorder.hpp"
#include "media/effects/looks.hpp"
#include "media/handoff/phone_media.hpp"
#include "media/video/output_sink.hpp"
#include "media/video/preview_slot.hpp"
#include "platform/autostart.hpp"
#include "platform/folders.hpp"
#include "storage/logging.hpp"

namespace quorvel::engine {
namespace {

constexpr std::string_view engine_target = "quorvel_receiver::engine";

// Fills only what the caller left unset, so a test can replace one seam and keep the rest real.
void fill_default_seams(EngineSeams& seams, const std::shared_ptr<media::EffectsState>& effects,
                        const std::shared_ptr<media::PreviewSlot>& preview,
                        const std::shared_ptr<WorkThread>& file_work) {
    // Must come first: the output and media defaults below copy this pointer and would otherwise
    // capture null. The empty deleter is there because the system clock is not owned by the
    // pointer.
    if (!seams.clock) seams.clock = std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
    if (!seams.register_camera) seams.register_camera = register_camera;
    if (!seams.connect) seams.connect = link::connect_phone;
    if (!seams.create_output)
        seams.create_output = [effects, preview, clock = seams.clock](const media::OutputKind& kind,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      std::uint32_t fps) {
            return media::OutputSink::create(kind, width, height, fps, effects, preview, clock);
        };
    if (!seams.session_media)
        seams.session_media = [clock = seams.clock](std::shared_ptr<media::OutputSink> output) {
            // PhoneMedia is handed the clock itself, not a share in it; the closure's copy keeps
            // the clock alive as long as the seam exists.
            return std::unique_ptr<link::SessionMedia>(std::make_unique<media::PhoneMedia>(std::move(output), *clock));
        };
    if (!seams.start_browser) seams.start_browser = platform::start_mdns_browser;
    if (!seams.saver) seams.saver = settings_file_saver(file_work);
    if (!seams.random_secret) seams.random_secret = random_secret;
    if (!seams.computer_name) seams.computer_name = link::computer_name;
    if (!seams.camera_kind) seams.camera_kind = media::output_kind::WindowsCamera{};
}

}  // namespace

// The target is set in both cases, so the first pass already has one to compare with. auto_connect
// is read before the settings are moved away.
EngineState initial_state(Settings settings) {
    EngineState state;
    if (settings.auto_connect)
        state.target = connect_target::LookForPhone{};
    else
        state.target = connect_target::Disconnect{};
    state.settings = std::move(settings);
    return state;
}

// Call with the state lock held, since it reads both the pairing and the phone list. The result is
// a copy and stays usable after the lock is released.
std::optional<link::DiscoveredPhone> EngineState::offer_phone(SteadyTime now) const {
    const auto* qr = std::get_if<pairing_state::Qr>(&pairing);
    // An offer that expires exactly at `now` is already over: with expiry at 60 s, 59 s still
    // matches and 60 s does not.
    if (qr == nullptr || qr->offer.expires <= now) return std::nullopt;
    const std::string tag = link::pairing_offer_tag(qr->offer.secret);
    for (const auto& phone : phones)
        if (phone.protocol == 2 && phone.pair_tag && *phone.pair_tag == tag) return phone;
    return std::nullopt;
}

Engine::Engine(Settings settings, std::shared_ptr<media::EffectsState> effects,
               Result<std::shared_ptr<const link::Identity>> identity, EngineSeams seams)
    : shared_(std::make_shared<Shared>()) {
    auto log = log_target(engine_target);
    log->warn("no virtual microphone: {}", shared_->mic_error);
    // A missing identity does not stop construction. The engine runs on, and each connection pass
    // puts identity_error into the state in place of connecting.
    if (identity) {
        shared_->identity = std::move(*identity);
    } else {
        log->warn("no pairing identity: {}", identity.error());
        shared_->identity_error =
            fmt::format("Quorvel couldn't set up this computer's encryption key: {}", identity.error().full());
    }
    *shared_->state.lock() = initial_state(std::move(settings));
    shared_->preview = std::make_shared<media::PreviewSlot>();
    shared_->recorder = std::make_shared<media::Recorder>();
    shared_->effects = std::move(effects);
    // Has to follow the effects and preview assignments, because the default create_output
    // captures those pointers by value and would keep nulls.
    fill_default_seams(seams, shared_->effects, shared_->preview, shared_->file_work);
    shared_->seams = std::move(seams);
}

// These const accessors hand out mutable parts because constness does not reach through the shared
// pointer. The references point into Shared, so they hold only while some copy of the engine
// lives.
Mutex<EngineState>& Engine::state() const { return shared_->state; }
link::SessionSlot& Engine::session_slot() const { return shared_->session; }
Mutex<std::shared_ptr<media::OutputSink>>& Engine::output_slot() const { return shared_->output; }
std::shared_ptr<media::EffectsState> Engine::effects() const { return shared_->effects; }
std::shared_ptr<const link::Identity> Engine::identity() const { return shared_->identity; }
const std::optional<std::string>& Engine::identity_error() const { return shared_->identity_error; }
const std::string& Engine::mic_error() const { return shared_->mic_error; }
const EngineSeams& Engine::seams() const { return shared_->seams; }
Clock& Engine::clock() const { return *shared_->seams.clock; }
ControlSenders& Engine::senders() const { return shared_->senders; }
std::atomic<bool>& Engine::side_pairing_flag() const { return shared_->side_pairing; }
std::shared_ptr<media::PreviewSlot> Engine::preview() const { return shared_->preview; }
std::shared_ptr<media::Recorder> Engine::recorder() const { return shared_->recorder; }
bool Engine::flush_saves(std::chrono::milliseconds limit) const { return shared_->file_work->flush(limit); }
std::shared_ptr<link::PairedStore> Engine::paired_store() const {
    // Null exactly when there is no identity, or when the identity itself carries no store;
    // callers must check.
    return shared_->identity ? shared_->identity->paired_store : nullptr;
}

// Matches on the announced fingerprint and ignores the name: a renamed phone still counts as
// paired, while a phone with a familiar name and another key does not. Without an announced
// fingerprint the answer is false.
bool phone_is_paired(const std::vector<link::PairedPhone>& paired, const link::DiscoveredPhone& phone) {
    if (!phone.fingerprint) return false;
    // The paired entries keep their fingerprints as text, so the announced one is converted once
    // before the loop.
    const std::string text = link::fingerprint_text(*phone.fingerprint);
    for (const auto& entry : paired)
        if (entry.fingerprint == text) return true;
    return false;
}

bool autostart_enabled() {
    const auto path = platform::autostart_entry_path();
    if (!path) return false;
    struct stat info {};
    // Only the presence of a regular file counts, not its content. stat follows links, so a link
    // to a regular file counts too; a folder or any stat failure reads as off.
    return ::stat(path->c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Each lambda holds its own copy of the engine, so Shared outlives the caller's handle for as long
// as a thread runs. Call it once per engine: nothing here checks for threads already started.
void start_engine_threads(const Engine& engine) {
    spawn_named("discovery", [engine] { run_discovery_thread(engine); }).detach();
    spawn_named("connection", [engine] { run_connection_thread(engine); }).detach();
    spawn_named("camera-retry", [engine] { run_camera_retry_thread(engine); }).detach();
}

}  // namespace quorvel::engine
