/*
 * Drives connect_phone against a phone process and lets the test watch from outside. SetUp hooks
 * the log and loads the identity; the test then starts the phone, fills in `request` and connects,
 * either on its own thread or through connect_async. While the link runs, the session is found by
 * polling the slot, and media callbacks add to a MediaRecord guarded by its mutex. The phone must
 * be started before its address or fingerprint is asked for, and `request` must not change while
 * connect_async's thread uses it. finish collects the final error, and TearDown closes a
 * connection the test left running.
 */
#pragma once
// What the phone-link suites share: this computer's identity in a temporary
// folder, the test phone started as a child, a session slot, a media side that
// records what the session loop hands it, connect_phone run on a thread of its
// own, and a capture of every log line the link writes.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/connect.hpp"
#include "link/fingerprint.hpp"
#include "link/identity.hpp"
#include "link/media_sink.hpp"
#include "link/session.hpp"
#include "storage/logging.hpp"
#include "phone_process.hpp"
#include "temp_dir.hpp"

namespace quorvel::testing {

using namespace std::chrono_literals;

// Every line logged in this process from the first use on, at every level.
class LogCapture {
public:
    // Built once, on the first call. SetUp makes that call so the sink is in place before a test
    // opens a link. The text keeps growing across all tests of the process.
    static LogCapture& instance() {
        static LogCapture capture;
        return capture;
    }
    std::string text() { return sink_->text(); }

private:
    // base_sink's log takes mutex_ before it calls sink_it_, so sink_it_ must not lock it again: a
    // std::mutex locked twice by one thread deadlocks. text() is called from outside and has to
    // take the lock itself.
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            spdlog::memory_buf_t line;
            formatter_->format(message, line);
            text_.append(line.data(), line.size());
        }
        void flush_() override {}

    private:
        std::string text_;
    };

    LogCapture() {
        // apply_all reaches only loggers that are already registered, so the link's targets are
        // looked up first.
        for (const char* target : {"quorvel_receiver::session", "quorvel_receiver::pairing"}) log_target(target);
        spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
            logger->sinks().push_back(sink_);
            logger->set_level(spdlog::level::trace);
        });
        // The default logger is normally registered and was handled above. Adding the sink again
        // would capture each of its lines twice, so this covers only a default logger the registry
        // doesn't know by name.
        if (!spdlog::get(spdlog::default_logger()->name())) {
            spdlog::default_logger()->sinks().push_back(sink_);
            spdlog::default_logger()->set_level(spdlog::level::trace);
        }
    }
    std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

// What the session loop handed over, kept for the test to read.
struct MediaRecord {
    // Guards the fields below, which the session's callbacks change while the test thread reads
    // them.
    std::mutex mutex;
    std::vector<link::StreamFormat> stream_formats;
    std::vector<link::AudioFormat> audio_formats;
    std::size_t video_frames = 0;
    std::size_t audio_chunks = 0;
    // Raised by the sink's constructor and lowered by its destructor, so 0 after a session shows
    // that its sink was destroyed.
    int open_sinks = 0;
    // Every session a sink was opened for, when the test asks to keep them.
    bool keep_sessions = false;
    // An entry here keeps its session alive. Tests that expect a session to expire must leave
    // keep_sessions off.
    std::vector<std::shared_ptr<link::Session>> sessions;
};

class RecordingMedia final : public link::SessionMedia {
public:
    explicit RecordingMedia(std::shared_ptr<MediaRecord> record) : record_(std::move(record)) {}

    std::unique_ptr<link::MediaSink> open(std::shared_ptr<link::Session> session,
                                          const link::ConnectRequest&) override {
        {
            // The inner block releases the lock before the Sink is made, because the Sink's
            // constructor locks the same mutex and would otherwise deadlock.
            std::lock_guard lock(record_->mutex);
            if (record_->keep_sessions) record_->sessions.push_back(std::move(session));
        }
        return std::make_unique<Sink>(record_);
    }

private:
    class Sink final : public link::MediaSink {
    public:
        explicit Sink(std::shared_ptr<MediaRecord> record) : record_(std::move(record)) {
            std::lock_guard lock(record_->mutex);
            ++record_->open_sinks;
        }
        ~Sink() override {
            std::lock_guard lock(record_->mutex);
            --record_->open_sinks;
        }
        Result<void> on_stream_format(const link::StreamFormat& format) override {
            std::lock_guard lock(record_->mutex);
            record_->stream_formats.push_back(format);
            return {};
        }
        // Only counts; the frame's bytes are not looked at. Returning success reports no error to
        // the session.
        Result<void> on_video_frame(std::span<const std::uint8_t>) override {
            std::lock_guard lock(record_->mutex);
            ++record_->video_frames;
            return {};
        }
        void on_audio_format(const link::AudioFormat& format) override {
            std::lock_guard lock(record_->mutex);
            record_->audio_formats.push_back(format);
        }
        void on_audio_chunk(std::span<const std::uint8_t>) override {
            std::lock_guard lock(record_->mutex);
            ++record_->audio_chunks;
        }

    private:
        std::shared_ptr<MediaRecord> record_;
    };
    std::shared_ptr<MediaRecord> record_;
};

class PhoneLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::instance();
        auto loaded = link::load_identity_in(dir.path());
        ASSERT_TRUE(loaded) << loaded.error().full();
        identity = *loaded;
    }

    // `running` is invalid if connect_async was never called or finish has already taken the
    // result. Otherwise the close wakes a blocked read, and the wait keeps the thread from using
    // members of the test after they are destroyed.
    void TearDown() override {
        if (running.valid()) {
            if (auto session = current_session()) session->connection->close();
            running.wait();
        }
    }

    // A failed ASSERT leaves only this helper and the test body goes on. A second call replaces
    // the phone of the first.
    void start_phone(const std::vector<std::string>& options) {
        auto started = phone::PhoneProcess::start(options);
        ASSERT_TRUE(started) << started.error().full();
        phone = std::move(*started);
    }

    link::Fingerprint phone_fingerprint() const { return *link::parse_fingerprint(phone->fingerprint()); }

    // Writes the phone straight into the store, so a test can reach the session without going
    // through a pairing exchange.
    void pair_phone(std::string name = "Test Phone", std::optional<std::string> id = std::nullopt) {
        identity->paired_store->add(phone_fingerprint(), std::move(name), std::move(id));
    }

    link::SocketAddress phone_address() const {
        return link::SocketAddress(*link::IpAddress::parse("127.0.0.1"), phone->port());
    }

    // Short limits where a test would otherwise wait for the real ones.
    link::ConnectRequest make_request(link::PairingMode pairing = link::pairing_mode::None{}) {
        link::ConnectRequest request;
        request.phone_name = "Test Phone";
        request.pairing = std::move(pairing);
        request.identity = identity;
        request.timeouts.ping_interval = 200ms;
        return request;
    }

    // Runs connect_phone on its own thread; `request` lives in the fixture.
    void connect_async() {
        // The async policy is needed: a deferred call would not start until get(), and the slot
        // would stay empty while tests poll it.
        running = std::async(std::launch::async,
                             [this] { return link::connect_phone(phone_address(), media, request, slot); });
    }

    Error connect_and_wait() {
        connect_async();
        return finish();
    }

    // Running past the limit only records a failure; get() still blocks until connect_phone
    // returns. It also leaves `running` invalid, so TearDown skips its part.
    Error finish(std::chrono::seconds limit = 30s) {
        EXPECT_EQ(running.wait_for(limit), std::future_status::ready) << "connect_phone did not return";
        return running.get();
    }

    // The slot is locked just long enough to copy the pointer. The caller's copy keeps the session
    // alive after the slot is emptied.
    std::shared_ptr<link::Session> current_session() { return *slot.lock(); }

    // Polls the slot until `ready` holds for its session, or `limit` passes.
    std::shared_ptr<link::Session> wait_for_session(
        const std::function<bool(link::Session&)>& ready = [](link::Session&) { return true; },
        std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto session = current_session(); session && ready(*session)) return session;
            // Once connect_phone has returned, no session will appear, so the poll gives up at
            // once instead of using up its 20 seconds. The 0 s wait only asks for the state.
            if (running.valid() && running.wait_for(0s) == std::future_status::ready) return nullptr;
            std::this_thread::sleep_for(10ms);
        }
        return nullptr;
    }

    TempDir dir;
    std::shared_ptr<const link::Identity> identity;
    std::unique_ptr<phone::PhoneProcess> phone;
    // Declared before `media`, which copies this pointer when it is initialised.
    std::shared_ptr<MediaRecord> record = std::make_shared<MediaRecord>();
    RecordingMedia media{record};
    link::SessionSlot slot;
    link::ConnectRequest request;
    // Declared last so it is destroyed first: the destructor of a future from std::async waits for
    // its thread, which still uses the members above.
    std::future<Error> running;
};

}  // namespace quorvel::testing
