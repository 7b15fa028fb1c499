// Engine::start_recording: what the recorder needs is copied out under each
// lock in turn (settings, then the session, then its records), never two
// locks at once; the key frame is asked for only once the recorder holds the
// new recording, so that it begins as soon as possible.

#include "engine/engine.hpp"
#include "engine/engine_shared.hpp"
#include "media/capture/recorder.hpp"
#include "storage/folders.hpp"

namespace quorvel::engine {

Result<void> Engine::start_recording() {
    const Settings settings = shared_->state.lock()->settings;
    std::shared_ptr<link::Session> session = *shared_->session.lock();
    if (!session) return std::unexpected(Error("no phone is connected"));
    std::optional<link::StreamFormat> format = session->info.lock()->stream_format;
    if (!format) return std::unexpected(Error("the video hasn't started yet"));

    const auto folder = videos_dir(settings);
    const auto path = capture_file_name(folder, capture_format_name(settings.capture_format), clock());
    const bool audio_capable = session->info.lock()->capabilities.audio.has_value();
    if (auto started = shared_->recorder->start(path, settings.capture_format, *format, audio_capable); !started)
        return started;
    request_keyframe();
    return {};
}

}  // namespace quorvel::engine
