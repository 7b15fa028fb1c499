#pragma once
// Connection: one TLS 1.3 connection to one phone, shared by everyone who
// writes to it (the session loop, the ping thread, the engine's jobs, the code
// pairing) and by its reading half (TlsStream).
//
// The TLS state sits behind the `tls` lock, which is the write lock of every
// frame: a writer holds it while it encrypts one frame and sends the records,
// so frames never interleave. The reader takes it only to feed received bytes
// in and take plaintext out, never while it waits for the network. close()
// never waits for the lock: it sends the closing alert only when the lock is
// free, then shuts the socket down, which wakes a reader blocked in a receive
// and any writer blocked in a send. After close every write fails.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "core/mutex.hpp"
#include "link/byte_stream.hpp"
#include "link/fingerprint.hpp"
#include "link/messages.hpp"
#include "link/tls_io.hpp"
#include "link/unique_fd.hpp"
#include "link/wire.hpp"

namespace quorvel::link {

// What the `tls` lock guards.
struct TlsState {
    SslHandle ssl;     // with memory buffers for both directions
    // The fatal TLS error that happened, if one did; nothing more can be written.
    std::optional<Error> failure;
    bool peer_eof = false;  // the socket reported the end of the stream
};

class Connection final : public ByteWriter {
public:
    // `socket` is the connection's own descriptor of the connected TCP socket
    // (the reader keeps another one); `ssl` has completed its handshake.
    Connection(UniqueFd socket, SslHandle ssl, const Fingerprint& phone_fingerprint);

    // One frame's bytes, encrypted and sent under the write lock.
    Result<void> write_all(std::span<const std::uint8_t> bytes) override;

    // Writes `record` as compact JSON in one frame of `type`.
    template <typename Record>
    Result<void> send(FrameType type, const Record& record) {
        return write_frame(*this, type, write_record(record));
    }

    // Ends the connection from any thread; may run more than once.
    void close();

    // The socket's receive time-out, which governs the reader's receives too.
    Result<void> set_receive_timeout(std::chrono::milliseconds timeout);

    const Fingerprint& phone_fingerprint() const { return phone_fingerprint_; }
    // close() has run: a failing receive then means the end of the stream.
    bool closed_locally() const { return closed_.load(); }

private:
    friend class TlsStream;
    UniqueFd socket_;
    Mutex<TlsState> tls_;
    Fingerprint phone_fingerprint_;
    std::atomic<bool> closed_{false};
};

}  // namespace quorvel::link
