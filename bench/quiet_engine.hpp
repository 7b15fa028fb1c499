#pragma once
// The window benchmarks run the real application object on an engine that
// only answers with a snapshot: every operation is ignored, so that what is
// timed is the window's own work. A benchmark derives from it and says what
// its snapshot holds.

#include <memory>

#include "engine/engine_api.hpp"
#include "media/capture/recorder.hpp"
#include "media/video/preview_slot.hpp"

namespace quorvel::bench {

class QuietEngine : public engine::EngineApi {
public:
    void connect_to(engine::ConnectTarget) override {}
    void disconnect() override {}
    void send_camera_settings(link::Control) override {}
    void request_keyframe() override {}
    void set_effects(const Effects&, bool) override {}
    void apply_settings(const Settings&) override {}
    void update_settings(const std::function<void(Settings&)>&) override {}
    void forget_phone(const link::PairedPhone&) override {}
    void remember_phone(std::string, std::optional<std::string>) override {}
    void new_pairing_offer() override {}
    void cancel_pairing() override {}
    void confirm_codes() override {}
    void set_virtual_camera(bool) override {}
    Result<void> start_recording() override { return fail("no recording in the benchmark"); }
    std::shared_ptr<media::PreviewSlot> preview() const override { return preview_; }
    std::shared_ptr<media::Recorder> recorder() const override { return recorder_; }
    std::shared_ptr<link::PairedStore> paired_store() const override { return nullptr; }

protected:
    std::shared_ptr<media::PreviewSlot> preview_ = std::make_shared<media::PreviewSlot>();
    std::shared_ptr<media::Recorder> recorder_ = std::make_shared<media::Recorder>();
};

}  // namespace quorvel::bench
