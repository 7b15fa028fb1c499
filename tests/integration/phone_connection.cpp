// The TLS connection to a phone: the time limits and texts of a failed
// connection, and frames written by several threads while the reader runs.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "link/unique_fd.hpp"
#include "link/wire.hpp"
#include "phone_link_fixture.hpp"

namespace quorvel::testing {
namespace {

// A loopback TCP listener that does what the test says with each connection
// instead of speaking TLS.
class RawListener {
public:
    enum class Behaviour { CloseAtOnce, StaySilent };

    explicit RawListener(Behaviour behaviour) : behaviour_(behaviour) {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_.get(), 4);
        socklen_t length = sizeof address;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            link::UniqueFd accepted(::accept(fd_.get(), nullptr, nullptr));
            if (behaviour_ == Behaviour::StaySilent) {
                char byte;
                while (!stop_ && ::recv(accepted.get(), &byte, 1, 0) > 0) {
                }
            }
        });
    }
    ~RawListener() {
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

class PhoneConnectionTest : public PhoneLinkTest {
protected:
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
        RawListener listener(RawListener::Behaviour::StaySilent);
        EXPECT_EQ(connect_to(listener.address()).full(),
                  "encrypted handshake with the phone failed: Connection timed out");
    }
    EXPECT_FALSE(current_session());
}

TEST_F(PhoneConnectionTest, RsaPhoneKeysMustHaveASizeTheSignatureSchemesAllow) {
    struct Case {
        const char* key;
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

TEST_F(PhoneConnectionTest, ConcurrentWritersNeverInterleaveWhileTheReaderRuns) {
    start_phone({});
    pair_phone();
    request = make_request();
    connect_async();
    auto session = wait_for_session([&](link::Session&) {
        std::lock_guard lock(record->mutex);
        return record->video_frames > 0;
    });
    ASSERT_TRUE(session);

    // Two writers with frames of different types and sizes, each spanning
    // several TLS records, while the phone streams video to the reader.
    constexpr int frames = 40;
    auto writer = [&](std::uint8_t type, std::size_t size) {
        const std::vector<std::uint8_t> payload(size, type);
        for (int i = 0; i < frames; ++i) ASSERT_TRUE(link::write_frame(*session->connection, type, payload));
    };
    std::thread a(writer, 90, 70'000);
    std::thread b(writer, 91, 50'001);
    a.join();
    b.join();

    int seen_a = 0, seen_b = 0;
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
