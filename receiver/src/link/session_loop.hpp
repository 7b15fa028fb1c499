#pragma once
// The session loop: the receiving side of a running session. It reads one
// frame at a time and, by type, keeps the phone's latest records in the
// Session, keeps the phone's name and id in the paired-phones store current,
// asks once for the microphone, echoes the phone's pings, measures the round
// trip from pongs and hands media to the session's MediaSink. It runs until a
// read fails or a frame ends the session, and returns the reason; it never
// succeeds. connect_phone calls it only once the phone is trusted and the
// receiver's Hello is sent.

#include <memory>

#include "core/error.hpp"
#include "link/byte_stream.hpp"
#include "link/connect.hpp"
#include "link/media_sink.hpp"
#include "link/session.hpp"

namespace quorvel::link {

// Owns `reader` and the media sink it opens, and releases both (the sink
// first) before it returns.
Error run_session(std::unique_ptr<ByteReader> reader, const std::shared_ptr<Session>& session, SessionMedia& media,
                  const ConnectRequest& request);

}  // namespace quorvel::link
