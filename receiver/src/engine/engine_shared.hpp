#pragma once
// What every copy of an Engine shares. Internal to the engine's files.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/mutex.hpp"
#include "engine/control_sender.hpp"
#include "engine/engine.hpp"
#include "engine/work_thread.hpp"
#include "link/session.hpp"

namespace quorvel::engine {

struct Engine::Shared {
    // Made first, so that it goes last: it writes what it was handed while
    // the rest still stands.
    std::shared_ptr<WorkThread> file_work = std::make_shared<WorkThread>("saver");
    std::string mic_error = no_microphone_text;
    std::shared_ptr<const link::Identity> identity;
    std::optional<std::string> identity_error;
    Mutex<EngineState> state;
    link::SessionSlot session;
    std::shared_ptr<media::PreviewSlot> preview;
    std::shared_ptr<media::EffectsState> effects;
    std::shared_ptr<media::Recorder> recorder;
    Mutex<std::shared_ptr<media::OutputSink>> output;
    EngineSeams seams;
    ControlSenders senders;
    std::atomic<bool> side_pairing{false};  // a QR pairing beside a running session
};

}  // namespace quorvel::engine
