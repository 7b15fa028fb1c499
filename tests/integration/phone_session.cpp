// The session with the test phone over loopback TLS: records, keep-alive,
// the store kept current, and every way a session ends.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstddef>

#include "link/connect.hpp"
#include "link/paired_store.hpp"
#include "phone_link_fixture.hpp"

namespace quorvel::testing {
namespace {

class PhoneSessionTest : public PhoneLinkTest {};

TEST_F(PhoneSessionTest, RecordsThePhoneAndKeepsTheLinkAlive) {
    start_phone({"--ping-interval-ms", "100"});
    pair_phone("Old Name");
    request = make_request();
    std::vector<link::Hello> connected;
    request.on_connected = [&](const link::Hello& hello) { connected.push_back(hello); };
    connect_async();

    auto session = wait_for_session([](link::Session& s) {
        auto info = s.info.lock();
        return info->hello && info->state && !info->capabilities.cameras.empty() && info->round_trip_ms;
    });
    ASSERT_TRUE(session);
    {
        auto info = session->info.lock();
        EXPECT_EQ(info->hello->name, "Test Phone");
        EXPECT_EQ(info->hello->id, "test-phone-1");
        EXPECT_EQ(info->capabilities.cameras.size(), 2u);
        EXPECT_EQ(info->capabilities.cameras[0].name, "Back Camera");
        EXPECT_EQ(info->state->camera, "back");
        EXPECT_GE(*info->round_trip_ms, 0.0);
        EXPECT_LT(*info->round_trip_ms, 5'000.0);
    }
    EXPECT_EQ(session->peer, phone_address());

    // The receiver's Hello came first, byte for byte.
    auto hello = phone->wait_for("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->get("json"), R"({"protocol":2,"name":")" + link::computer_name() +
                                      R"(","app":"Quorvel Receiver","appVersion":"0.2.0","platform":"linux"})");
    // The phone's own pings (not JSON) come back unchanged; ours carry a growing `t`.
    auto pong = phone->wait_for("pong", 30s, [](const phone::Event& e) { return e.get("matched") == "true"; });
    ASSERT_TRUE(pong);
    EXPECT_TRUE(pong->get("payload").starts_with("phone ping "));
    auto first = phone->wait_for("ping");
    auto second = phone->wait_for("ping");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->get("payload").starts_with(R"({"t":)"));
    EXPECT_LT(std::stoull(first->get("payload").substr(5)), std::stoull(second->get("payload").substr(5)));
    // The microphone is not asked for: this system has no sink for it.
    EXPECT_FALSE(phone->wait_for("control", 0ms));

    // The store follows the phone's name and id.
    auto stored = identity->paired_store->list();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "Test Phone");
    EXPECT_EQ(stored[0].id, "test-phone-1");

    session->connection->close();
    EXPECT_EQ(finish().full(), "phone disconnected");
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].name, "Test Phone");
    {
        std::lock_guard lock(record->mutex);
        ASSERT_EQ(record->stream_formats.size(), 1u);
        EXPECT_EQ(record->stream_formats[0].codec, "h264");
        EXPECT_EQ(record->open_sinks, 0);
    }
    // Slot emptied, ping thread ended: nothing holds the session any more.
    EXPECT_FALSE(current_session());
    EXPECT_FALSE(session->running.load());
    std::weak_ptr<link::Session> gone = session;
    session.reset();
    EXPECT_TRUE(gone.expired());
}

TEST_F(PhoneSessionTest, MicrophoneIsAskedForOnceWhenWantedAndPresent) {
    start_phone({});
    pair_phone();
    request = make_request();
    request.microphone = std::make_shared<link::AudioSink>();
    request.want_microphone = true;
    connect_async();
    auto control = phone->wait_for("control");
    ASSERT_TRUE(control);
    EXPECT_EQ(control->get("json"), R"({"audio":true})");
    ASSERT_TRUE(wait_for_session([&](link::Session&) {
        std::lock_guard lock(record->mutex);
        return record->audio_chunks > 0;
    }));
    EXPECT_EQ(record->audio_formats.at(0).sample_rate, 48000u);
    EXPECT_FALSE(phone->wait_for("control", 0ms));
}

struct Ending {
    const char* name;
    std::vector<std::string> options;
    std::string error;
    bool not_paired = false;
    // Short only where the phone goes quiet, so it is noticed quickly; the
    // other endings must not turn into a time-out on a loaded machine.
    std::chrono::milliseconds receive = 10s;
};

class SessionEndings : public PhoneSessionTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(SessionEndings, EndWithTheirTextEmptySlotAndJoinPings) {
    const Ending& ending = GetParam();
    start_phone(ending.options);
    pair_phone();
    request = make_request();
    request.timeouts.receive = ending.receive;
    std::weak_ptr<link::Session> seen;
    request.on_connected = [&](const link::Hello&) { seen = *slot.lock(); };
    const Error ended = connect_and_wait();
    EXPECT_EQ(ended.full(), ending.error);
    EXPECT_EQ(ended.is(ErrorKind::NotPaired), ending.not_paired);
    EXPECT_FALSE(current_session());
    EXPECT_TRUE(seen.expired());
}

INSTANTIATE_TEST_SUITE_P(
    Phone, SessionEndings,
    ::testing::Values(Ending{"stall", {"--fault", "stall", "--fault-after", "3"}, "phone stopped responding", false, 600ms},
                      Ending{"drop", {"--fault", "drop", "--fault-after", "3"}, "phone disconnected"},
                      Ending{"oversize", {"--fault", "oversize", "--fault-after", "3"}, "payload too large: 16777217 bytes"},
                      Ending{"notpaired", {"--unpaired"}, "this phone isn't paired with this computer", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhoneSessionTest, NotPairedPhoneIsForgotten) {
    start_phone({"--unpaired"});
    pair_phone();
    request = make_request();
    EXPECT_TRUE(connect_and_wait().is(ErrorKind::NotPaired));
    EXPECT_FALSE(identity->paired_store->is_paired(phone_fingerprint()));
    EXPECT_TRUE(identity->paired_store->list().empty());
}

TEST_F(PhoneSessionTest, OtherProtocolIsRefusedWithOneErrorMessage) {
    start_phone({"--fault", "protocol3"});
    pair_phone();
    request = make_request();
    bool connected = false;
    request.on_connected = [&](const link::Hello&) { connected = true; };
    record->keep_sessions = true;
    EXPECT_EQ(connect_and_wait().full(), "phone speaks protocol v3, we speak v2");
    auto error = phone->wait_for("error-msg");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->get("json"), R"({"code":"version","message":"unsupported protocol version"})");
    EXPECT_FALSE(connected);
    std::lock_guard lock(record->mutex);
    ASSERT_EQ(record->sessions.size(), 1u);
    EXPECT_FALSE(record->sessions[0]->info.lock()->hello);
}

// The phone is frozen, so it can neither send nor answer the close, and the
// receive limit is far beyond the wait for connect_phone: only the close
// itself can end the blocked read in time.
TEST_F(PhoneSessionTest, CloseFromAnotherThreadWakesABlockedRead) {
    start_phone({});
    pair_phone();
    request = make_request();
    request.timeouts.receive = 30min;
    connect_async();
    auto session = wait_for_session([](link::Session& s) { return s.info.lock()->hello.has_value(); });
    ASSERT_TRUE(session);
    ASSERT_EQ(::kill(phone->pid(), SIGSTOP), 0);
    session->connection->close();
    const Error ended = finish();
    ::kill(phone->pid(), SIGCONT);
    EXPECT_EQ(ended.full(), "phone disconnected");
}

// Every thread started while the default stack is larger than the address
// space fails to start, as it would when the system is out of threads.
class NoNewThreads {
public:
    NoNewThreads() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 47);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~NoNewThreads() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

private:
    pthread_attr_t saved_;
};

TEST_F(PhoneSessionTest, APingThreadThatCannotStartEndsTheSessionWithAnError) {
    start_phone({});
    pair_phone();
    request = make_request();
    record->keep_sessions = true;
    Error ended("not run");
    {
        NoNewThreads no_threads;
        ended = link::connect_phone(phone_address(), media, request, slot);
    }
    EXPECT_EQ(ended.full(), "could not start the ping thread: Resource temporarily unavailable");
    EXPECT_FALSE(current_session());
    EXPECT_TRUE(record->sessions.empty());  // the session loop never ran
    ASSERT_TRUE(phone->wait_for("disconnected"));
}

TEST_F(PhoneSessionTest, UnpairedPhoneIsRefusedBeforeAnyFrame) {
    start_phone({});
    request = make_request();
    const Error refused = connect_and_wait();
    EXPECT_TRUE(refused.is(ErrorKind::NotPaired));
    EXPECT_EQ(refused.full(), "this phone isn't paired with this computer");
    ASSERT_TRUE(phone->wait_for("disconnected"));
    for (const auto& event : phone->events())
        EXPECT_TRUE(event.name == "listening" || event.name == "connected" || event.name == "disconnected")
            << event.name;
}

}  // namespace
}  // namespace quorvel::testing
