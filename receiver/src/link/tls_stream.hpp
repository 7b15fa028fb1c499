#pragma once
// TlsStream: the reading half of a Connection, owned by the one thread that
// reads frames (the pairing exchange, then the session loop).
//
// It waits for the network on its own descriptor of the socket without
// holding the connection's `tls` lock, and takes the lock only to hand the
// received bytes to the TLS state and to take plaintext out, so writers are
// never held up by a waiting reader. A shutdown of the socket (Connection::
// close) ends a pending receive at once; the socket's receive time-out bounds
// every receive. FrameReader wraps it in a 1 MiB buffer and is what
// read_frame reads from. Destroying them closes the reader's descriptor.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "link/byte_stream.hpp"
#include "link/connection.hpp"
#include "link/unique_fd.hpp"

namespace quorvel::link {

class TlsStream {
public:
    static constexpr std::size_t raw_capacity = 16 * 1024;

    TlsStream(std::shared_ptr<Connection> connection, UniqueFd socket);

    // Decrypted bytes into `out`: a count above 0, 0 when the phone closed
    // the TLS session cleanly, or an error. The end of the stream without the
    // phone's closing alert is ErrorKind::UnexpectedEof; a receive time-out is
    // ErrorKind::TimedOut.
    Result<std::size_t> read(std::span<std::uint8_t> out);

private:
    std::vector<std::uint8_t> raw_;
    std::size_t consumed_ = 0;
    std::size_t filled_ = 0;
    std::shared_ptr<Connection> connection_;
    UniqueFd socket_;
};

class FrameReader final : public ByteReader {
public:
    static constexpr std::size_t capacity = 1024 * 1024;

    explicit FrameReader(TlsStream stream);

    Result<void> read_exact(std::span<std::uint8_t> out) override;

private:
    TlsStream stream_;
    std::vector<std::uint8_t> buffer_;
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
};

}  // namespace quorvel::link
