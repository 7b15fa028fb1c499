#pragma once
// The program's media side of phone sessions: each session gets a
// MediaHandoff whose decoders are real decoder pipelines feeding the shared
// output, and which feeds the request's recorder. The output outlives every
// session; a session's decoders hold their own reference to it.

#include <memory>

#include "core/clock.hpp"
#include "link/connect.hpp"
#include "link/media_sink.hpp"
#include "media/handoff/media_handoff.hpp"

namespace quorvel::media {

class OutputSink;

// Decoder pipelines for the hand-off: each one decodes into `output`.
DecoderFactory pipeline_decoders(std::shared_ptr<OutputSink> output, bool hw_decode);

class PhoneMedia final : public link::SessionMedia {
public:
    explicit PhoneMedia(std::shared_ptr<OutputSink> output, Clock& clock = system_clock());

    std::unique_ptr<link::MediaSink> open(std::shared_ptr<link::Session> session,
                                          const link::ConnectRequest& request) override;

private:
    std::shared_ptr<OutputSink> output_;
    Clock& clock_;
};

}  // namespace quorvel::media
