#pragma once
// The JSON records that frames carry, both ways. Each record is a plain
// value. Reading is strict (link/json_reader.hpp): required keys must be
// there, default keys take their empty value when left out, optional keys may
// be left out or null, unknown keys are skipped. Writing is compact, with the
// keys in the record's fixed order and an optional key only when it is set;
// the phone reads exactly these bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "link/byte_stream.hpp"

namespace quorvel::link {

// Each side's introduction.
struct Hello {
    std::uint32_t protocol = 0;      // required
    std::string name;                // required
    std::string app;                 // default
    std::string app_version;         // default, key "appVersion"
    std::string platform;            // default
    std::optional<std::string> id;   // optional; the receiver never sends one
    bool operator==(const Hello&) const = default;
};

// A closed interval: u64 for bit rates, f64 for zoom factors. Both keys required.
template <typename T>
struct Range {
    T min{};
    T max{};
    bool operator==(const Range&) const = default;
};

// One picture size of a camera. All keys required.
struct Format {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> fps;
    bool operator==(const Format&) const = default;
};

struct Camera {
    std::string id;                        // required
    std::string name;                      // required
    std::string position;                  // required
    std::string lens;                      // required
    std::optional<Range<double>> zoom;     // optional
    std::vector<Format> formats;           // required
    std::vector<std::string> features;     // default
    bool operator==(const Camera&) const = default;
};

// What the phone's microphone can deliver. All keys default.
struct AudioCapabilities {
    std::vector<std::string> codecs;
    std::vector<std::uint32_t> sample_rates;  // key "sampleRates"
    std::vector<std::uint32_t> channels;
    bool operator==(const AudioCapabilities&) const = default;
};

struct Capabilities {
    std::vector<Camera> cameras;                     // required
    std::vector<std::string> codecs;                 // default
    std::optional<Range<std::uint64_t>> bitrate;     // optional
    std::optional<AudioCapabilities> audio;          // optional; present when the phone can send sound
    bool operator==(const Capabilities&) const = default;
};

// What the phone is doing now.
struct State {
    std::string camera;               // required
    std::uint32_t width = 0;          // required
    std::uint32_t height = 0;         // required
    std::uint32_t fps = 0;            // required
    std::string codec;                // required
    std::uint64_t bitrate = 0;        // required
    double zoom = 0.0;                // default
    bool torch = false;               // default
    bool stabilization = false;       // default
    bool mirror = false;              // default
    std::string thermal;              // default
    std::optional<double> battery;    // optional, a fraction
    bool charging = false;            // default
    bool audio = false;               // default
    std::string mic_permission;       // default, key "micPermission"
    std::string camera_paused;        // default, key "cameraPaused"
    bool operator==(const State&) const = default;
};

// The form of the video frames that follow.
struct StreamFormat {
    std::string codec;                // required: "h264" or "hevc"
    std::uint32_t width = 0;          // required
    std::uint32_t height = 0;         // required
    std::uint32_t fps = 0;            // required
    std::uint32_t rotation = 0;       // default, degrees
    bool mirror = false;              // default
    bool operator==(const StreamFormat&) const = default;
};

// The form of the audio chunks that follow. All keys required.
struct AudioFormat {
    std::string codec;
    std::uint32_t sample_rate = 0;    // key "sampleRate"
    std::uint32_t channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

// The receiver's request to change the phone's camera; an unset key asks for no change.
struct Control {
    std::optional<std::string> camera;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint32_t> fps;
    std::optional<std::string> codec;
    std::optional<std::uint64_t> bitrate;
    std::optional<double> zoom;
    std::optional<bool> torch;
    std::optional<bool> stabilization;
    std::optional<bool> mirror;
    std::optional<bool> audio;
    bool operator==(const Control&) const = default;
};

// The receiver's keep-alive: microseconds since the session started.
struct Ping {
    std::uint64_t t = 0;
    bool operator==(const Ping&) const = default;
};

// Asks the phone to start pairing. Both keys always written.
struct PairRequest {
    std::string mode;                 // "qr" or "code"
    std::string name;                 // this computer's name
    bool operator==(const PairRequest&) const = default;
};

// The phone's proof after scanning the pairing link.
struct PairProof {
    std::string proof;                // required, base64url without padding
    bool operator==(const PairProof&) const = default;
};

// The outcome of a pairing, from either side.
struct PairResult {
    bool accepted = false;            // required
    std::optional<std::string> reason;  // optional
    bool operator==(const PairResult&) const = default;
};

// An error report that ends the conversation.
struct ErrorMsg {
    std::string code;                 // required
    std::string message;              // default
    bool operator==(const ErrorMsg&) const = default;
};

// Reads one record from the whole payload of a frame. Defined for every
// record above (Range and Format only inside their records). The error
// carries the reader's description and the JSON pointer of the place.
template <typename T>
Result<T> read_record(std::span<const std::uint8_t> payload);
template <typename T>
Result<T> read_record(std::string_view payload) {
    return read_record<T>(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// The `t` of a Pong, read leniently: absent unless the payload is an object
// with a non-negative integer `t`.
std::optional<std::uint64_t> read_pong_time(std::span<const std::uint8_t> payload);

// The record as a JSON object with its keys in writing order.
nlohmann::ordered_json to_json_value(const Hello& hello);
nlohmann::ordered_json to_json_value(const Capabilities& capabilities);
nlohmann::ordered_json to_json_value(const Camera& camera);
nlohmann::ordered_json to_json_value(const Format& format);
nlohmann::ordered_json to_json_value(const AudioCapabilities& audio);
nlohmann::ordered_json to_json_value(const State& state);
nlohmann::ordered_json to_json_value(const StreamFormat& format);
nlohmann::ordered_json to_json_value(const AudioFormat& format);
nlohmann::ordered_json to_json_value(const Control& control);
nlohmann::ordered_json to_json_value(const Ping& ping);
nlohmann::ordered_json to_json_value(const PairRequest& request);
nlohmann::ordered_json to_json_value(const PairProof& proof);
nlohmann::ordered_json to_json_value(const PairResult& result);
nlohmann::ordered_json to_json_value(const ErrorMsg& error);

// The record's compact JSON text, as it goes on the wire.
template <typename T>
std::string write_record(const T& record);

// Writes `control` and sends it as a Control frame (type 3). A write error is
// returned unchanged; nothing is logged.
Result<void> send_control(ByteWriter& out, const Control& control);

// The debug forms the session loop logs: the record's name and its fields in
// order, texts quoted with control characters escaped.
std::string debug_text(const State& state);
std::string debug_text(const AudioFormat& format);

}  // namespace quorvel::link
