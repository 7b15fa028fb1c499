#pragma once
// The two byte-stream operations the wire framing needs, apart from TLS: a
// reader that delivers exactly the bytes asked for or fails, and a writer that
// takes a whole buffer or fails. The TLS connection implements both; tests use
// memory buffers. A writer shared by several threads must write each buffer
// as a unit (under its own lock), so frames from different threads never mix.

#include <cstdint>
#include <span>

#include "core/error.hpp"

namespace quorvel::link {

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Fills all of `out`, or fails. A stream that ends cleanly first fails
    // with ErrorKind::UnexpectedEof, "failed to fill whole buffer".
    virtual Result<void> read_exact(std::span<std::uint8_t> out) = 0;
};

class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    // Writes all of `bytes` as one unit, or fails.
    virtual Result<void> write_all(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace quorvel::link
