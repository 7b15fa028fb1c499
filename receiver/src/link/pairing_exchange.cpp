/*
 * Pairs an unknown phone over an open connection, by QR proof or by comparing codes.
 * run_pairing_exchange picks the mode; either way a PairRequest goes out, a time-out for the
 * answer is set and one frame is read. Both modes end in succeed, the one place that stores the
 * phone, after an accepting PairResult has been sent. In code mode the CodePairing object carries
 * the code and the user's decision between this exchange and whoever decides.
 */
#include "link/pairing_exchange.hpp"

#include "link/fingerprint.hpp"
#include "storage/logging.hpp"
#include "link/paired_store.hpp"
#include "link/pairing.hpp"
#include "link/peer_text.hpp"
#include "link/wire.hpp"

namespace quorvel::link {
namespace {

constexpr std::string_view session_target = "quorvel_receiver::session";

Error pairing_failed(std::string text) { return Error(std::move(text), ErrorKind::PairingFailed); }

Error unexpected_message(std::uint8_t type) {
    return Error(fmt::format("unexpected message 0x{:02x} while pairing", type));
}

Error phone_could_not_pair(std::span<const std::uint8_t> payload) {
    // A payload that can't be read still gives the sentence, with nothing after the colon.
    auto message = read_record<ErrorMsg>(payload);
    return pairing_failed(fmt::format("The phone couldn't pair: {}", message ? peer_text(message->message) : ""));
}

// An acceptance carries no reason. Callers that refuse ignore the outcome, since the pairing has
// failed whether or not the phone hears why.
Result<void> send_result(Connection& connection, bool accepted, std::optional<std::string> reason = std::nullopt) {
    return connection.send(FrameType::PairResult, PairResult{accepted, std::move(reason)});
}

Result<void> succeed(Connection& connection, const ConnectRequest& request) {
    const Fingerprint& phone = connection.phone_fingerprint();
    // Stored before on_paired runs, so a callback that looks the phone up finds it.
    request.identity->paired_store->add(phone, request.phone_name, request.phone_id);
    log_target(session_target)->info("paired with {} ({})", peer_text(request.phone_name), fingerprint_text(phone));
    // The pairing modes set their own receive time-out for the phone's answer; the session's must
    // be back before normal reading starts.
    if (auto reset = connection.set_receive_timeout(request.timeouts.receive); !reset)
        return reset;
    if (request.on_paired) request.on_paired(phone);
    return {};
}

Result<void> pair_by_qr(const std::shared_ptr<Connection>& connection, ByteReader& reader,
                        const ConnectRequest& request, const pairing_mode::Qr& qr) {
    log_target(session_target)->info("pairing with {} by QR code", peer_text(request.phone_name));
    if (auto sent = connection->send(FrameType::PairRequest, PairRequest{"qr", computer_name()}); !sent) return sent;
    // The phone's answer gets a limit of its own, which lasts until succeed replaces it.
    if (auto set = connection->set_receive_timeout(request.timeouts.qr_answer); !set) return set;

    auto frame = read_frame(reader);
    if (!frame)
        return fail(pairing_failed(fmt::format("The phone didn't answer the pairing ({}).", frame.error().full())));
    switch (frame->type) {
        case static_cast<std::uint8_t>(FrameType::PairProof): {
            auto proof = read_record<PairProof>(frame->payload);
            if (!proof) return fail(proof.error());
            // A proof that does not decode is compared as empty, which never matches.
            const auto bytes = decode_proof(proof->proof).value_or(std::vector<std::uint8_t>{});
            // Phone first, then computer. Both have the same type, so the compiler accepts them
            // swapped, but the HMAC input would differ and every proof would fail.
            if (!pairing_proof_matches(qr.secret, connection->phone_fingerprint(), request.identity->fingerprint,
                                       bytes)) {
                (void)send_result(*connection, false, "wrong_proof");
                return fail(pairing_failed("The phone's answer didn't match this computer's code. Scan it again."));
            }
            // The acceptance goes out before the phone is stored: if it can't be sent, the phone
            // isn't added.
            if (auto sent = send_result(*connection, true); !sent) return sent;
            return succeed(*connection, request);
        }
        // At this point the phone owes a proof, so a PairResult counts as a refusal whatever its
        // accepted field says.
        case static_cast<std::uint8_t>(FrameType::PairResult):
            return fail(pair_refusal_text(frame->payload));
        case static_cast<std::uint8_t>(FrameType::ErrorMsg):
            return fail(phone_could_not_pair(frame->payload));
        default:
            return fail(unexpected_message(frame->type));
    }
}

Result<void> pair_by_code(const std::shared_ptr<Connection>& connection, ByteReader& reader,
                          const ConnectRequest& request, CodePairing& pairing) {
    // Computer first, the opposite of the proof's order; swapped, this screen would show another
    // code than the phone's.
    const std::string code = pairing_code(request.identity->fingerprint, connection->phone_fingerprint());
    log_target(session_target)->info("pairing with {} by code", peer_text(request.phone_name));
    // Published before the request is sent, so the code is already available on this side when the
    // phone learns of the pairing.
    pairing.publish(connection, code);
    // The clock starts before the request, so the phone's answering time uses up part of the
    // user's: with a limit of 60 s and a phone that answers after 20 s, 40 s remain for the
    // decision.
    const auto deadline = std::chrono::steady_clock::now() + request.timeouts.code_decision;

    if (auto sent = connection->send(FrameType::PairRequest, PairRequest{"code", computer_name()}); !sent) return sent;
    if (auto set = connection->set_receive_timeout(request.timeouts.code_answer); !set) return set;

    auto frame = read_frame(reader);
    if (!frame) {
        // A read can also fail once the user has cancelled; the decision is looked at first so
        // that the user isn't told the phone was too slow.
        if (pairing.snapshot().decision == CodePairing::Cancelled) return fail(pairing_failed("Pairing cancelled."));
        return fail(pairing_failed(fmt::format("The phone didn't answer in time ({}).", frame.error().full())));
    }
    switch (frame->type) {
        case static_cast<std::uint8_t>(FrameType::PairResult): {
            auto result = read_record<PairResult>(frame->payload);
            if (!result) return fail(result.error());
            if (!result->accepted) return fail(pair_refusal_text(frame->payload));
            // The phone has agreed; from here only the decision on this computer is awaited.
            pairing.mark_phone_accepted();
            // Both sides must agree: only CodesMatch stores the phone. Undecided means the
            // deadline passed, and any other value is treated as a cancel; the phone is told which
            // through the reason.
            switch (pairing.wait_decision(deadline)) {
                case CodePairing::CodesMatch:
                    if (auto sent = send_result(*connection, true); !sent) return sent;
                    return succeed(*connection, request);
                case CodePairing::Undecided:
                    (void)send_result(*connection, false, "timeout");
                    return fail(pairing_failed("Pairing timed out. Try again."));
                default:
                    (void)send_result(*connection, false, "declined");
                    return fail(pairing_failed("Pairing cancelled."));
            }
        }
        case static_cast<std::uint8_t>(FrameType::ErrorMsg):
            return fail(phone_could_not_pair(frame->payload));
        default:
            return fail(unexpected_message(frame->type));
    }
}

}  // namespace

// The phone's reason is only compared with known words and never shown, so it needs no escaping.
// An unreadable payload, a missing reason or an unknown one ends in the general sentence.
Error pair_refusal_text(std::span<const std::uint8_t> payload) {
    const auto result = read_record<PairResult>(payload);
    const std::string reason = result && result->reason ? *result->reason : "";
    if (reason == "timeout") return pairing_failed("The phone stopped waiting. Try again.");
    if (reason == "no_code" || reason == "wrong_computer")
        return pairing_failed(
            "The phone hasn't scanned this computer's code. Scan the code shown here, or pair with the 6-digit code.");
    if (reason == "declined") return pairing_failed("Pairing was declined on the phone.");
    return pairing_failed("The phone didn't accept the pairing.");
}

Result<void> run_pairing_exchange(const std::shared_ptr<Connection>& connection, ByteReader& reader,
                                  const ConnectRequest& request) {
    if (const auto* qr = std::get_if<pairing_mode::Qr>(&request.pairing))
        return pair_by_qr(connection, reader, request, *qr);
    if (const auto* code = std::get_if<pairing_mode::Code>(&request.pairing)) {
        CodePairing& pairing = *code->pairing;
        // The outcome is held so that finish runs after every return of pair_by_code, failures
        // included.
        auto outcome = pair_by_code(connection, reader, request, pairing);
        pairing.finish();
        return outcome;
    }
    // A request with neither pairing mode can't pair, so an unpaired phone is turned away.
    return fail(not_paired_error());
}

}  // namespace quorvel::link
