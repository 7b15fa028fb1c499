// Frames read from a stream of hostile bytes: every frame is either read whole
// or refused, never more than the stream holds, and video and audio payloads
// parse within their bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "link/wire.hpp"

namespace {

class MemoryReader final : public quorvel::link::ByteReader {
public:
    explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    quorvel::Result<void> read_exact(std::span<std::uint8_t> out) override {
        if (out.size() > bytes_.size())
            return quorvel::fail(quorvel::ErrorKind::UnexpectedEof, "failed to fill whole buffer");
        std::memcpy(out.data(), bytes_.data(), out.size());
        bytes_ = bytes_.subspan(out.size());
        return {};
    }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::link;
    MemoryReader reader({data, size});
    std::size_t consumed = 0;
    for (;;) {
        auto frame = read_frame(reader);
        if (!frame) break;
        consumed += frame_header_size + frame->payload.size();
        if (consumed > size) std::abort();
        if (auto video = parse_video_frame(frame->payload)) {
            if (video->access_unit.size() + video_frame_header_size != frame->payload.size()) std::abort();
        }
        if (auto audio = parse_audio_chunk(frame->payload)) {
            if (audio->samples.size() % 2 != 0) std::abort();
        }
    }
    return 0;
}
