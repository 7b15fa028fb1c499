/*
 * Stands in for the engine: hands out a snapshot that the test sets and notes operations by name.
 * Calls that keep their arguments store them first and record the name last, so a test that sees
 * the name can already read the data. One mutex guards this state, and record() locks it itself,
 * so callers do not hold it when they record.
 */
#include "fake_engine.hpp"

#include "engine/settings_apply.hpp"

#include <chrono>
#include <type_traits>
#include <variant>

namespace quorvel::testing {

FakeEngine::FakeEngine() = default;

std::string target_name(const engine::ConnectTarget& target) {
    return std::visit(
        [](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            // The last branch reads t.name, so a further kind of target without a name fails to
            // compile instead of being mislabelled. A phone named Pixel gives "Phone Pixel".
            if constexpr (std::is_same_v<T, engine::connect_target::Address>) return "Address";
            else if constexpr (std::is_same_v<T, engine::connect_target::Disconnect>) return "Disconnect";
            else if constexpr (std::is_same_v<T, engine::connect_target::LookForPhone>) return "LookForPhone";
            else return "Phone " + t.name;
        },
        target);
}

void FakeEngine::set_snapshot(engine::EngineSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
}

std::vector<std::string> FakeEngine::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

void FakeEngine::clear_operations() {
    std::lock_guard lock(mutex_);
    operations_.clear();
}

void FakeEngine::record(std::string operation) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(operation));
}

engine::EngineSnapshot FakeEngine::snapshot() const {
    std::unique_lock lock(mutex_);
    if (held_) {
        // Counted before the wait, which frees the mutex, so a test can learn from
        // held_snapshot_calls() that a caller is blocked.
        ++held_calls_;
        // The limit keeps a hold that is never ended from blocking the caller for good. The
        // snapshot is copied after the wait, so it includes changes made meanwhile.
        hold_ended_.wait_for(lock, std::chrono::seconds(30), [this] { return !held_; });
    }
    return snapshot_;
}

void FakeEngine::hold_snapshots(bool held) {
    {
        std::lock_guard lock(mutex_);
        held_ = held;
    }
    // Waiters check held_ again, so the notification at the start of a hold releases nobody.
    hold_ended_.notify_all();
}

std::size_t FakeEngine::held_snapshot_calls() const {
    std::lock_guard lock(mutex_);
    return held_calls_;
}

void FakeEngine::connect_to(engine::ConnectTarget target) {
    {
        std::lock_guard lock(mutex_);
        last_target_ = target;
    }
    record("connect_to " + target_name(target));
}

std::optional<engine::ConnectTarget> FakeEngine::last_target() const {
    std::lock_guard lock(mutex_);
    return last_target_;
}
void FakeEngine::disconnect() { record("disconnect"); }
void FakeEngine::send_camera_settings(link::Control control) {
    {
        std::lock_guard lock(mutex_);
        controls_.push_back(std::move(control));
    }
    record("send_camera_settings");
}
void FakeEngine::request_keyframe() { record("request_keyframe"); }
void FakeEngine::set_effects(const Effects& effects, bool commit) {
    {
        // As the engine does, later snapshots carry the effects.
        std::lock_guard lock(mutex_);
        // The snapshot takes the effects whether or not they are committed; commit changes just
        // the stored flag and the recorded name.
        effects_calls_.push_back({effects, commit});
        snapshot_.settings.effects = effects;
    }
    record(commit ? "set_effects commit" : "set_effects");
}
void FakeEngine::apply_settings(const Settings& settings) {
    {
        std::lock_guard lock(mutex_);
        // Kept whole for applied_settings(), while the snapshot takes a part.
        applied_ = settings;
        // As the engine does: only the Settings window's fields are taken.
        snapshot_.settings = engine::settings_window_fields(snapshot_.settings, settings);
    }
    record("apply_settings");
}
void FakeEngine::update_settings(const std::function<void(Settings&)>& change) {
    {
        std::lock_guard lock(mutex_);
        // Runs with the mutex held, so the change must not call back into this object.
        change(snapshot_.settings);
    }
    record("update_settings");
}
// This is recorded without touching the snapshot; a test that needs the phone gone from it must
// change it separately.
void FakeEngine::forget_phone(const link::PairedPhone& phone) { record("forget_phone " + phone.fingerprint); }
void FakeEngine::remember_phone(std::string name, std::optional<std::string> id) {
    record("remember_phone " + name + " id " + id.value_or("none"));
}
void FakeEngine::new_pairing_offer() { record("new_pairing_offer"); }
void FakeEngine::cancel_pairing() { record("cancel_pairing"); }
void FakeEngine::confirm_codes() { record("confirm_codes"); }
void FakeEngine::set_virtual_camera(bool on) { record(on ? "set_virtual_camera on" : "set_virtual_camera off"); }
Result<void> FakeEngine::start_recording() {
    // The attempt is recorded even when it then fails. The error stays in force for later calls
    // until set_recording_error() replaces or clears it.
    record("start_recording");
    std::lock_guard lock(mutex_);
    if (recording_error_) return std::unexpected(*recording_error_);
    return {};
}
void FakeEngine::set_recording_error(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    recording_error_ = std::move(error);
}

std::vector<link::Control> FakeEngine::controls() const {
    std::lock_guard lock(mutex_);
    return controls_;
}

std::vector<FakeEngine::EffectsCall> FakeEngine::effects_calls() const {
    std::lock_guard lock(mutex_);
    return effects_calls_;
}

Settings FakeEngine::applied_settings() const {
    std::lock_guard lock(mutex_);
    // Until the first apply_settings() the snapshot's settings answer; after it, other changes to
    // the snapshot do not show here.
    return applied_ ? *applied_ : snapshot_.settings;
}

}  // namespace quorvel::testing
