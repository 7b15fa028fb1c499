/*
 * Asks the phone for a key frame by writing a frame without payload.
 */
#include "link/media_sink.hpp"

#include "link/wire.hpp"

namespace quorvel::link {

Result<void> request_keyframe(Connection& connection) {
    return write_frame(connection, FrameType::KeyframeRequest, std::span<const std::uint8_t>{});
}

}  // namespace quorvel::link
