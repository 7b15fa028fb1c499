#pragma once
// One session of the test phone with one receiver, on an accepted TLS
// connection: it waits for the receiver's first frame, answers a pairing
// request, introduces itself after the receiver's Hello (Hello,
// Capabilities, State, StreamFormat) and then streams live video, and sound
// once the receiver asks for it. It answers Ping, KeyframeRequest and
// Control, commits the fault it was told to, and reports every event.
//
// `run` reads frames on the calling thread; the video, sound and ping senders
// run on threads of their own and write whole frames through the
// connection's lock. The session ends when the connection ends or `stop` is
// called; `run` joins every thread before it returns.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/mutex.hpp"
#include "link/messages.hpp"
#include "link/wire.hpp"
#include "media_sources.hpp"
#include "phone_identity.hpp"
#include "phone_options.hpp"
#include "tls_connection.hpp"

namespace quorvel::phone {

class PhoneSession {
public:
    // `stop_fd` becomes readable when the whole phone stops (it ends a wait for
    // a typed code answer).
    PhoneSession(const PhoneOptions& options, const PhoneIdentity& identity,
                 std::unique_ptr<TlsConnection> connection, int stop_fd);
    ~PhoneSession();
    PhoneSession(const PhoneSession&) = delete;
    PhoneSession& operator=(const PhoneSession&) = delete;

    // Runs the session to its end; returns why it ended.
    std::string run();
    // Ends the session from any thread.
    void stop();

private:
    // Handles one frame; false ends the session.
    bool dispatch(const link::Frame& frame);
    void answer_pairing(const link::PairRequest& request);
    void introduce();
    void apply_control(const link::Control& control);
    void start_audio();
    void stop_audio();

    void send_video();
    void send_audio();
    void send_pings();
    // Sends one frame unless the phone is stalled; false when the write failed.
    bool send(link::FrameType type, std::string_view payload);
    template <typename Record>
    bool send_record(link::FrameType type, const Record& record) {
        return send(type, link::write_record(record));
    }
    void commit_fault(std::uint64_t& timestamp_offset, bool& stop_sending);

    const PhoneOptions& options_;
    const PhoneIdentity& identity_;
    std::unique_ptr<TlsConnection> connection_;
    int stop_fd_;

    std::atomic<bool> running_{true};
    std::atomic<bool> stalled_{false};
    // When the stall began (steady clock), for the report of how long the receiver waited.
    std::atomic<std::chrono::steady_clock::rep> stalled_at_{0};
    std::atomic<bool> keyframe_wanted_{false};
    bool introduced_ = false;  // touched only by the reading thread

    Mutex<link::State> state_;
    Mutex<std::optional<std::string>> outstanding_ping_;

    std::optional<VideoSource> video_;  // made before the video thread starts, kept until it ends
    std::thread video_thread_;
    std::atomic<bool> audio_wanted_{false};
    std::thread audio_thread_;
    std::thread ping_thread_;
};

// The phone's records, as this test phone introduces itself.
link::Hello phone_hello(const PhoneOptions& options);
link::Capabilities phone_capabilities(const PhoneOptions& options);
link::State initial_state(const PhoneOptions& options);
link::StreamFormat stream_format(const PhoneOptions& options);

}  // namespace quorvel::phone
