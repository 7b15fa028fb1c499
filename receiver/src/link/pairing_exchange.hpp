#pragma once
// The pairing exchange: run by connect_phone on a connection whose phone is
// not yet paired, before anything else is said. A QR pairing checks the
// phone's proof that it knows the pairing link's secret; a code pairing
// shows a 6-digit code on both sides and waits for the phone and the user to
// agree. One request and one answer at most; only success stores the phone.
// Every outcome meant for the user is a PairingFailed with a whole sentence;
// text the phone chose is escaped and shortened before it enters one.

#include <cstdint>
#include <memory>
#include <span>

#include "core/error.hpp"
#include "link/byte_stream.hpp"
#include "link/connect.hpp"
#include "link/connection.hpp"

namespace quorvel::link {

// Pairs by the request's mode (Qr or Code). On success the phone is in the
// store, the receive time-out is back to the session's, and on_paired ran.
Result<void> run_pairing_exchange(const std::shared_ptr<Connection>& connection, ByteReader& reader,
                                  const ConnectRequest& request);

// The PairingFailed for a refusing PairResult payload, chosen by its reason.
Error pair_refusal_text(std::span<const std::uint8_t> payload);

}  // namespace quorvel::link
