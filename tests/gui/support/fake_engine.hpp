#pragma once
// A stand-in for the engine behind the user interface: the snapshot it
// returns is whatever the test put there, and every operation is recorded
// by name (with its argument where one matters), in call order. Safe from
// any thread, as the real engine is.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_api.hpp"
#include "media/capture/recorder.hpp"
#include "media/video/preview_slot.hpp"

namespace quorvel::testing {

class FakeEngine final : public engine::EngineApi {
public:
    FakeEngine();

    void set_snapshot(engine::EngineSnapshot snapshot);
    // The operations so far, e.g. "connect_to LookForPhone", "apply_settings".
    std::vector<std::string> operations() const;
    void clear_operations();

    engine::EngineSnapshot snapshot() const override;
    // While held, snapshot() waits until the hold ends (30 s at the most), as
    // an engine whose state is locked for long would; counts the calls that
    // had to wait.
    void hold_snapshots(bool held);
    std::size_t held_snapshot_calls() const;
    void connect_to(engine::ConnectTarget target) override;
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
    // Records "start_recording" and succeeds unless an error was set.
    Result<void> start_recording() override;
    void set_recording_error(std::optional<Error> error);
    std::shared_ptr<media::PreviewSlot> preview() const override { return preview_; }
    std::shared_ptr<media::Recorder> recorder() const override { return recorder_; }
    std::shared_ptr<link::PairedStore> paired_store() const override { return nullptr; }

    // The target of the last connect_to, whole (fingerprints and addresses included).
    std::optional<engine::ConnectTarget> last_target() const;

    // The last settings given to apply_settings, or the snapshot's.
    Settings applied_settings() const;
    // Every control sent and every set_effects call, in call order.
    std::vector<link::Control> controls() const;
    struct EffectsCall {
        Effects effects;
        bool commit = false;
    };
    std::vector<EffectsCall> effects_calls() const;

private:
    void record(std::string operation);

    mutable std::mutex mutex_;
    mutable std::condition_variable hold_ended_;
    engine::EngineSnapshot snapshot_;
    bool held_ = false;
    mutable std::size_t held_calls_ = 0;
    std::vector<std::string> operations_;
    std::optional<Settings> applied_;
    std::optional<Error> recording_error_;
    std::optional<engine::ConnectTarget> last_target_;
    std::vector<link::Control> controls_;
    std::vector<EffectsCall> effects_calls_;
    std::shared_ptr<media::PreviewSlot> preview_ = std::make_shared<media::PreviewSlot>();
    std::shared_ptr<media::Recorder> recorder_ = std::make_shared<media::Recorder>();
};

// The name of a connect target as operations() writes it.
std::string target_name(const engine::ConnectTarget& target);

}  // namespace quorvel::testing
