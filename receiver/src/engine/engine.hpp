#pragma once
// Engine: the hub of the windowed receiver. One handle, made once and copied
// into every thread that works for it (connection, discovery, camera retry,
// notification area); all copies share the same state, session slot, preview
// slot, effects, recorder and output slot, and keep them alive. There is no
// event queue to the user interface: it calls the operations and takes a
// snapshot per frame. Nothing in the engine stops: its threads run until the
// process ends. The files the operations change are written on the engine's
// work thread, never on the caller's; a program flushes them before it ends.
//
// The seams let tests replace what talks to the world (the clock, the
// virtual-camera registration, the phone link, the output builder, the mDNS
// browser, the settings file, the random generator); a default-made seam is
// the real thing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/mutex.hpp"
#include "engine/engine_api.hpp"
#include "engine/engine_state.hpp"
#include "engine/settings_saver.hpp"
#include "link/connect.hpp"
#include "link/identity.hpp"
#include "link/media_sink.hpp"
#include "link/pairing.hpp"
#include "link/session.hpp"
#include "media/video/output_kind.hpp"
#include "platform/mdns_browser.hpp"
#include "storage/settings.hpp"

namespace quorvel::media {
class EffectsState;
class OutputSink;
}  // namespace quorvel::media

namespace quorvel::engine {

class ControlSenders;

struct EngineSeams {
    std::shared_ptr<Clock> clock;  // the system clock when null
    std::function<Result<void>()> register_camera;
    std::function<Error(const link::SocketAddress&, link::SessionMedia&, const link::ConnectRequest&,
                        link::SessionSlot&)>
        connect;
    std::function<Result<std::shared_ptr<media::OutputSink>>(const media::OutputKind&, std::uint32_t width,
                                                             std::uint32_t height, std::uint32_t fps)>
        create_output;
    std::function<std::unique_ptr<link::SessionMedia>(std::shared_ptr<media::OutputSink>)> session_media;
    std::function<Result<std::unique_ptr<platform::MdnsBrowser>>(const std::string& service_type)> start_browser;
    std::shared_ptr<SettingsSaver> saver;
    std::function<link::PairingSecret()> random_secret;
    std::function<std::string()> computer_name;
    link::LinkTimeouts timeouts;
    // Where the camera feed goes when the camera runs: the shared-memory
    // feed of the virtual camera unless a test says otherwise.
    std::optional<media::OutputKind> camera_kind;
};

class Engine final : public EngineApi {
public:
    // `identity` is load_identity()'s result; a failure is kept as its text.
    Engine(Settings settings, std::shared_ptr<media::EffectsState> effects,
           Result<std::shared_ptr<const link::Identity>> identity, EngineSeams seams = {});

    // Copies share everything.
    Engine(const Engine&) = default;
    Engine& operator=(const Engine&) = default;

    EngineSnapshot snapshot() const override;
    void connect_to(ConnectTarget target) override;
    void disconnect() override;
    void send_camera_settings(link::Control control) override;
    void request_keyframe() override;
    void set_effects(const Effects& effects, bool commit) override;
    void apply_settings(const Settings& settings) override;
    void update_settings(const std::function<void(Settings&)>& change) override;
    void forget_phone(const link::PairedPhone& phone) override;
    void remember_phone(std::string name, std::optional<std::string> id) override;
    void new_pairing_offer() override;
    void cancel_pairing() override;
    void confirm_codes() override;
    void set_virtual_camera(bool on) override;
    Result<void> start_recording() override;
    std::shared_ptr<media::PreviewSlot> preview() const override;
    std::shared_ptr<media::Recorder> recorder() const override;
    std::shared_ptr<link::PairedStore> paired_store() const override;

    // For the engine's threads and tests.
    Mutex<EngineState>& state() const;
    link::SessionSlot& session_slot() const;
    Mutex<std::shared_ptr<media::OutputSink>>& output_slot() const;
    std::shared_ptr<media::EffectsState> effects() const;
    // Null without an identity; then identity_error() says why.
    std::shared_ptr<const link::Identity> identity() const;
    const std::optional<std::string>& identity_error() const;
    const std::string& mic_error() const;
    const EngineSeams& seams() const;
    Clock& clock() const;
    ControlSenders& senders() const;
    std::atomic<bool>& side_pairing_flag() const;

    // Waits, at most `limit`, until the files that operations changed
    // (settings, paired phones) are written as they were asked for so far:
    // for a program about to end. True when they are.
    bool flush_saves(std::chrono::milliseconds limit) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The text the engine keeps for a microphone it cannot offer.
inline constexpr const char* no_microphone_text = "the phone's microphone is not available on this system yet";

// The thread bodies; each takes its own copy of the engine and never returns.
void run_connection_thread(Engine engine);
void run_discovery_thread(Engine engine);
void run_camera_retry_thread(Engine engine);

// Starts the three threads, detached, in the order discovery, connection,
// camera retry.
void start_engine_threads(const Engine& engine);

}  // namespace quorvel::engine
