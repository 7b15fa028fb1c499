#pragma once
// One TLS 1.3 connection of the test phone, over a blocking TCP socket.
//
// The TLS state works on memory buffers and is reached only under one lock;
// a writer holds it while it encrypts one whole write and sends the records,
// so writes from several threads never interleave on the wire. The reader
// takes it only to hand received bytes in and take plaintext out, never while
// it waits on the socket, so a blocked reader does not hold up writers.
// `close` and `drop` shut the socket down, which wakes a waiting reader.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/mutex.hpp"
#include "link/byte_stream.hpp"
#include "phone_identity.hpp"

namespace quorvel::phone {

using SslPtr = std::unique_ptr<SSL, link::ossl::Deleter<SSL_free>>;

// What the handshake learnt about the receiver.
struct PeerInfo {
    std::optional<Fingerprint> fingerprint;  // of its client certificate, when it sent one
    std::string server_name;                 // the SNI it sent, empty when none
    std::string address;                     // "ip:port"
};

class TlsConnection : public link::ByteWriter {
public:
    // Runs the server side of the handshake on the accepted socket `fd`, which
    // it takes over. Each receive of the handshake waits at most
    // `handshake_limit_ms`, and none once `stop_fd` is readable.
    static Result<std::unique_ptr<TlsConnection>> accept(SSL_CTX* context, int fd, std::string address, int stop_fd,
                                                         int handshake_limit_ms = 10'000);
    ~TlsConnection() override;
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    const PeerInfo& peer() const { return peer_; }

    // Reads some plaintext: a count, 0 when the receiver sent its TLS close,
    // or an error (also when the stream ends without the TLS close).
    Result<std::size_t> read_some(std::span<std::uint8_t> out);
    // Encrypts and sends all of `bytes` as one unit.
    Result<void> write_all(std::span<const std::uint8_t> bytes) override;

    // Sends the TLS close after the frame being written, then shuts the
    // socket down. A writer blocked because the receiver stopped reading gives
    // up its frame instead, and then no TLS close follows.
    void close();
    // Shuts the socket down without any TLS close, like a phone that vanished.
    void drop();

private:
    struct State {
        SslPtr ssl;
        BIO* in = nullptr;   // owned by ssl
        BIO* out = nullptr;  // owned by ssl
        bool broken = false;  // a send failed, maybe amid a record
    };
    TlsConnection(int fd, SslPtr ssl, BIO* in, BIO* out);
    // Sends every record waiting in the TLS state; the caller holds the lock.
    Result<void> flush_locked(State& state);

    int fd_;
    int closing_fd_;  // readable once close() has begun
    Mutex<State> state_;
    PeerInfo peer_;
    bool ended_ = false;  // the socket reported its end; only the reader touches it
};

// The reading side as the framing wants it: exact reads through a buffer.
// Owned by the one thread that reads frames.
class TlsReader : public link::ByteReader {
public:
    explicit TlsReader(TlsConnection& connection) : connection_(connection) {}
    Result<void> read_exact(std::span<std::uint8_t> out) override;

private:
    TlsConnection& connection_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace quorvel::phone
