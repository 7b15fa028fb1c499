// The TLS connection to a phone: the time limits and texts of a failed
// connection, the texts of its ends, and frames written by several threads
// while the reader runs.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "link/unique_fd.hpp"
#include "link/wire.hpp"
#include "phone_identity.hpp"
#include "phone_link_fixture.hpp"
#include "tls_connection.hpp"
#include "tls_server.hpp"

namespace quorvel::testing {
namespace {

// A loopback TCP listener that does what the test says with each connection
// instead of speaking TLS.
class RawListener {
public:
    // Both behaviours accept a single connection. CloseAtOnce lets the accepted socket go out of
    // scope straight away, while StaySilent holds it open and discards what arrives, so the
    // client's handshake gets no answer.
    enum class Behaviour { CloseAtOnce, StaySilent };

    explicit RawListener(Behaviour behaviour) : behaviour_(behaviour) {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The zeroed address leaves the port at 0, which makes the kernel pick a free one at bind.
        // getsockname then reads it back for address(), so parallel runs cannot collide on a fixed
        // port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_.get(), 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started after listen, so a client that connects before the thread reaches accept waits
        // in the backlog instead of being refused.
        thread_ = std::thread([this] {
            link::UniqueFd accepted(::accept(fd_.get(), nullptr, nullptr));
            if (behaviour_ == Behaviour::StaySilent) {
                char byte;
                // recv blocks until the client sends or closes, and stop_ is looked at only
                // between bytes. A return of 0 (the client closed) or -1 (an error, or no accepted
                // socket) ends the loop.
                while (!stop_ && ::recv(accepted.get(), &byte, 1, 0) > 0) {
                }
            }
        });
    }
    ~RawListener() {
        // The flag is set before the shutdown so a thread that wakes sees it. On Linux, shutting
        // down a listening socket makes a blocked accept return. It does not touch an accepted
        // connection, so a StaySilent client has to close its own end before the join can finish.
        stop_ = true;
        ::shutdown(fd_.get(), SHUT_RDWR);
        thread_.join();
    }
    link::SocketAddress address() const { return {*link::IpAddress::parse("127.0.0.1"), port_}; }

private:
    Behaviour behaviour_;
    link::UniqueFd fd_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A phone played here over real TLS: it takes one connection, reads frames
// until one of type `until`, then ends the way it is told to.
class ScriptedPhone {
public:
    enum class Ending {
        CloseTls,   // the TLS close, then the socket's end
        Vanish,     // the socket's end without the TLS close
        BadRecord,  // a record that does not decrypt
    };

    // The thread starts last because serve uses the identity, the context, the listener and the
    // stop descriptor. The listener asks for port 0 and address() reports the port it got.
    ScriptedPhone(link::FrameType until, Ending ending) {
        auto identity = phone::make_phone_identity();
        EXPECT_TRUE(identity) << identity.error().full();
        identity_ = std::move(*identity);
        auto context = phone::make_server_context(identity_);
        EXPECT_TRUE(context) << context.error().full();
        context_ = std::move(*context);
        auto listener = phone::Listener::open("127.0.0.1", 0);
        EXPECT_TRUE(listener) << listener.error().full();
        listener_.emplace(std::move(*listener));
        stop_.reset(::eventfd(0, EFD_CLOEXEC));
        thread_ = std::thread([this, until, ending] { serve(until, ending); });
    }
    // An eventfd takes an eight-byte integer, hence the 64-bit value. The write makes stop_
    // readable, which is the signal for the accept and the TLS connection that were given this
    // descriptor. The join comes before the members that serve uses are destroyed.
    ~ScriptedPhone() {
        const std::uint64_t one = 1;
        (void)::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }

    const link::Fingerprint& fingerprint() const { return identity_.fingerprint; }
    link::SocketAddress address() const { return {*link::IpAddress::parse("127.0.0.1"), listener_->port()}; }

private:
    // Runs on thread_ for the one connection. A failed accept, handshake or read returns early
    // without the scripted ending, and the test then sees a different error text from the one it
    // expects.
    void serve(link::FrameType until, Ending ending) {
        std::string peer;
        auto accepted = listener_->accept(stop_.get(), peer);
        if (!accepted || !*accepted) return;
        // A second descriptor for the same socket, through which BadRecord writes beneath the TLS
        // layer. As long as it is open, closing the other descriptor alone would not end the TCP
        // connection.
        link::UniqueFd raw(::dup(**accepted));
        auto tls = phone::TlsConnection::accept(context_.get(), **accepted, peer, stop_.get());
        if (!tls) return;
        phone::TlsReader reader(**tls);
        for (;;) {
            auto frame = link::read_frame(reader);
            if (!frame) return;
            // The frame carries its type as a plain byte, so the enum is cast for the comparison.
            // Frames of other types are read and dropped.
            if (frame->type == static_cast<std::uint8_t>(until)) break;
        }
        switch (ending) {
        case Ending::CloseTls: (*tls)->close(); break;
        case Ending::Vanish: (*tls)->drop(); break;
        case Ending::BadRecord: {
            // Application data of 32 bytes that no key decrypts.
            std::vector<std::uint8_t> record = {0x17, 0x03, 0x03, 0x00, 0x20};
            // The 5 header bytes and 32 bytes of filler make 37 in all. The header's last two
            // bytes, 0x0020, give the length 32 and must change together with this resize.
            // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of killing the
            // test process with SIGPIPE.
            record.resize(record.size() + 32, 0x5a);
            (void)::send(raw.get(), record.data(), record.size(), MSG_NOSIGNAL);
            break;
        }
        }
        // Until the receiver is done with the connection.
        while (link::read_frame(reader)) {
        }
    }

    phone::PhoneIdentity identity_;
    link::ossl::SslCtx context_;
    // Optional because the listener exists only once open has succeeded in the constructor body.
    std::optional<phone::Listener> listener_;
    link::UniqueFd stop_;
    std::thread thread_;
};

class PhoneConnectionTest : public PhoneLinkTest {
protected:
    // Runs connect_phone on the calling thread, so `running` stays invalid and TearDown has
    // nothing to wait for. The 300 ms receive limit keeps the silent-listener case short.
    Error connect_to(const link::SocketAddress& address) {
        request = make_request();
        request.timeouts.receive = 300ms;
        return link::connect_phone(address, media, request, slot);
    }
};

TEST_F(PhoneConnectionTest, RefusedAddressFailsWithItsContext) {
    link::SocketAddress closed;
    {
        RawListener listener(RawListener::Behaviour::CloseAtOnce);
        // Copied out because the listener is destroyed at the end of this block, and its port is
        // then known to be a real one with nobody listening.
        closed = listener.address();
        // Connect once so the listener's thread ends; then nothing listens there.
        link::UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
        socklen_t length = 0;
        auto target = closed.to_sockaddr(length);
        ::connect(probe.get(), reinterpret_cast<sockaddr*>(&target), length);
    }
    const Error failed = connect_to(closed);
    EXPECT_EQ(failed.full(), "connecting to " + closed.to_string() + ": Connection refused");
}

TEST_F(PhoneConnectionTest, HandshakeFailuresSayWhatHappened) {
    {
        RawListener listener(RawListener::Behaviour::CloseAtOnce);
        EXPECT_EQ(connect_to(listener.address()).full(),
                  "the phone closed the connection during the encrypted handshake. Its Quorvel app may be too old "
                  "for this computer's: update both");
    }
    {
        // The listener accepts and never replies, so the 300 ms limit set in connect_to is what
        // ends this handshake.
        RawListener listener(RawListener::Behaviour::StaySilent);
        EXPECT_EQ(connect_to(listener.address()).full(),
                  "encrypted handshake with the phone failed: Connection timed out");
    }
    EXPECT_FALSE(current_session());
}

TEST_F(PhoneConnectionTest, RsaPhoneKeysMustHaveASizeTheSignatureSchemesAllow) {
    struct Case {
        const char* key;
        // The phone is not paired in either case. A handshake that completes therefore goes on to
        // the pairing check and ends as NotPaired, which is how the test tells that rsa2048 got
        // through.
        bool handshake_done;
    };
    for (const Case& c : {Case{"rsa1024", false}, Case{"rsa2048", true}}) {
        SCOPED_TRACE(c.key);
        start_phone({"--key", c.key});
        const Error ended = connect_to(phone_address());
        if (c.handshake_done)
            EXPECT_TRUE(ended.is(ErrorKind::NotPaired)) << ended.full();
        else
            EXPECT_TRUE(ended.full().starts_with("encrypted handshake with the phone failed: ")) << ended.full();
    }
}

// The reading half's own texts for the two ends of a stream, as a pairing
// failure shows them.
TEST_F(PhoneConnectionTest, TheEndsOfTheEncryptedStreamHaveTheirOwnTexts) {
    struct Case {
        ScriptedPhone::Ending ending;
        const char* text;
    };
    for (const Case& c : {Case{ScriptedPhone::Ending::CloseTls, "failed to fill whole buffer"},
                          Case{ScriptedPhone::Ending::Vanish,
                               "the phone closed the connection without ending the encrypted session"}}) {
        SCOPED_TRACE(c.text);
        // The phone ends the stream only after the pair request has arrived, so the receiver is
        // already waiting for the answer. The reader's text then shows up in the brackets of the
        // pairing error.
        ScriptedPhone scripted(link::FrameType::PairRequest, c.ending);
        request = make_request(link::pairing_mode::Qr{link::PairingSecret{}});
        const Error ended = link::connect_phone(scripted.address(), media, request, slot);
        EXPECT_TRUE(ended.is(ErrorKind::PairingFailed)) << ended.full();
        EXPECT_EQ(ended.full(), std::string("The phone didn't answer the pairing (") + c.text + ").");
    }
}

// A TLS failure met by the reader stays the reason of every later write.
TEST_F(PhoneConnectionTest, AnEarlierTlsFailureKeepsItsText) {
    ScriptedPhone scripted(link::FrameType::Hello, ScriptedPhone::Ending::BadRecord);
    // Stored by fingerprint beforehand, since an unpaired phone is refused before any frame and
    // the Hello that triggers the bad record would not be sent.
    identity->paired_store->add(scripted.fingerprint(), "Scripted", std::nullopt);
    request = make_request();
    // Keeps the session, and with it the failed connection, alive after connect_phone returns, so
    // that a write can still be tried on it.
    record->keep_sessions = true;
    const Error ended = link::connect_phone(scripted.address(), media, request, slot);
    EXPECT_TRUE(ended.is(ErrorKind::InvalidData)) << ended.full();
    EXPECT_FALSE(ended.full().empty());

    std::lock_guard lock(record->mutex);
    ASSERT_EQ(record->sessions.size(), 1u);
    auto written = link::write_frame(*record->sessions[0]->connection, link::FrameType::Ping, std::string_view("{}"));
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is(ErrorKind::InvalidData));
    EXPECT_EQ(written.error().full(), "the encrypted connection failed earlier: " + ended.full());
}

TEST_F(PhoneConnectionTest, ConcurrentWritersNeverInterleaveWhileTheReaderRuns) {
    start_phone({});
    pair_phone();
    request = make_request();
    connect_async();
    // The session itself is ignored. The first counted video frame shows that the reader is at
    // work before the writers start.
    auto session = wait_for_session([&](link::Session&) {
        std::lock_guard lock(record->mutex);
        return record->video_frames > 0;
    });
    ASSERT_TRUE(session);

    // Two writers with frames of different types and sizes, each spanning
    // several TLS records, while the phone streams video to the reader.
    constexpr int frames = 40;
    // A TLS record holds at most 16,384 bytes of data, so 70,000 bytes need at least 5 records and
    // 50,001 at least 4. That leaves room for the other writer to cut in if a frame were not
    // written as a whole. A failed ASSERT returns from this lambda only, not from the test.
    auto writer = [&](std::uint8_t type, std::size_t size) {
        const std::vector<std::uint8_t> payload(size, type);
        for (int i = 0; i < frames; ++i) ASSERT_TRUE(link::write_frame(*session->connection, type, payload));
    };
    std::thread a(writer, 90, 70'000);
    std::thread b(writer, 91, 50'001);
    a.join();
    b.join();

    int seen_a = 0, seen_b = 0;
    // The two writers' frames may arrive in any order, but type and size must belong together.
    // After 80 frames each writer must account for exactly 40.
    for (int i = 0; i < 2 * frames; ++i) {
        auto frame = phone->wait_for("frame");
        ASSERT_TRUE(frame) << "frame " << i;
        const std::string type = frame->get("type");
        const std::string size = frame->get("size");
        ASSERT_TRUE((type == "90" && size == "70000") || (type == "91" && size == "50001")) << type << " " << size;
        (type == "90" ? seen_a : seen_b)++;
    }
    EXPECT_EQ(seen_a, frames);
    EXPECT_EQ(seen_b, frames);
    EXPECT_FALSE(phone->wait_for("bad-record", 0ms));
    session->connection->close();
    EXPECT_EQ(finish().full(), "phone disconnected");
}

}  // namespace
}  // namespace quorvel::testing
