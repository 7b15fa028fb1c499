/*
 * Converts the link's message records from and to JSON. Incoming, read_record parses the payload
 * and passes the root to the read_value overload of the record type, which reads its members
 * through ObjectReader and nested records through further overloads. Outgoing, write_record builds
 * an ordered tree with to_json_value and prints it with compact_json, so the order of assignments
 * in those functions is the order of keys sent. A field added to a record needs the same key in
 * its reader and its writer. The debug_text functions produce log text, not JSON.
 */
#include "link/messages.hpp"

#include <cmath>

#include "link/json_reader.hpp"
#include "link/json_text.hpp"
#include "link/wire.hpp"

// Record readers live beside the scalar readers so that the list and member
// templates of json_reader.hpp find them.
namespace quorvel::link::json_read {

// Both bounds are required once a range is given. The optional `zoom` and `bitrate` members that
// hold ranges may themselves be absent or null.
template <typename T>
Result<void> read_value(const Node& node, Range<T>& out) {
    ObjectReader object(node, "struct Range");
    object.required("min", out.min);
    object.required("max", out.max);
    return object.finish();
}

// {"protocol":1,"name":"A"} is enough. The defaulted keys may be absent but not null; `id` may be
// either.
Result<void> read_value(const Node& node, Hello& out) {
    ObjectReader object(node, "struct Hello");
    object.required("protocol", out.protocol);
    object.required("name", out.name);
    object.defaulted("app", out.app);
    object.defaulted("appVersion", out.app_version);
    object.defaulted("platform", out.platform);
    object.optional("id", out.id);
    return object.finish();
}

// Read as an element of a camera's `formats`, so one format without `fps` fails the camera and the
// capabilities around it.
Result<void> read_value(const Node& node, Format& out) {
    ObjectReader object(node, "struct Format");
    object.required("width", out.width);
    object.required("height", out.height);
    object.required("fps", out.fps);
    return object.finish();
}

// `formats` must be present but may be an empty list, while `features` may be left out. Errors
// carry the full place, such as "missing field `fps` at /cameras/0/formats/2".
Result<void> read_value(const Node& node, Camera& out) {
    ObjectReader object(node, "struct Camera");
    object.required("id", out.id);
    object.required("name", out.name);
    object.required("position", out.position);
    object.required("lens", out.lens);
    object.optional("zoom", out.zoom);
    object.required("formats", out.formats);
    object.defaulted("features", out.features);
    return object.finish();
}

// An empty object is a valid record here, because no key is required; a value that is not an
// object still fails.
Result<void> read_value(const Node& node, AudioCapabilities& out) {
    ObjectReader object(node, "struct AudioCapabilities");
    object.defaulted("codecs", out.codecs);
    object.defaulted("sampleRates", out.sample_rates);
    object.defaulted("channels", out.channels);
    return object.finish();
}

// A phone without cameras has to send an empty `cameras` list, since leaving the key out is an
// error. `bitrate` and `audio` stay empty when absent or null.
Result<void> read_value(const Node& node, Capabilities& out) {
    ObjectReader object(node, "struct Capabilities");
    object.required("cameras", out.cameras);
    object.defaulted("codecs", out.codecs);
    object.optional("bitrate", out.bitrate);
    object.optional("audio", out.audio);
    return object.finish();
}

// The first six keys are required. An absent defaulted key leaves the field at its initial value,
// which users of the record cannot tell from the same value sent by the phone; `battery` stays
// empty instead, so a missing level differs from 0.
Result<void> read_value(const Node& node, State& out) {
    ObjectReader object(node, "struct State");
    object.required("camera", out.camera);
    object.required("width", out.width);
    object.required("height", out.height);
    object.required("fps", out.fps);
    object.required("codec", out.codec);
    object.required("bitrate", out.bitrate);
    object.defaulted("zoom", out.zoom);
    object.defaulted("torch", out.torch);
    object.defaulted("stabilization", out.stabilization);
    object.defaulted("mirror", out.mirror);
    object.defaulted("thermal", out.thermal);
    object.optional("battery", out.battery);
    object.defaulted("charging", out.charging);
    object.defaulted("audio", out.audio);
    object.defaulted("micPermission", out.mic_permission);
    object.defaulted("cameraPaused", out.camera_paused);
    return object.finish();
}

// Without `rotation` or `mirror` the record keeps the initial values of those fields; the other
// four keys have no fallback.
Result<void> read_value(const Node& node, StreamFormat& out) {
    ObjectReader object(node, "struct StreamFormat");
    object.required("codec", out.codec);
    object.required("width", out.width);
    object.required("height", out.height);
    object.required("fps", out.fps);
    object.defaulted("rotation", out.rotation);
    object.defaulted("mirror", out.mirror);
    return object.finish();
}

// The codec text is not compared with known codecs here, so whoever uses the record must handle
// one it does not know.
Result<void> read_value(const Node& node, AudioFormat& out) {
    ObjectReader object(node, "struct AudioFormat");
    object.required("codec", out.codec);
    object.required("sampleRate", out.sample_rate);
    object.required("channels", out.channels);
    return object.finish();
}

// Every key is optional, so {} is valid. A null is read like an absent key, and a key of the wrong
// kind still fails the whole record.
Result<void> read_value(const Node& node, Control& out) {
    ObjectReader object(node, "struct Control");
    object.optional("camera", out.camera);
    object.optional("width", out.width);
    object.optional("height", out.height);
    object.optional("fps", out.fps);
    object.optional("codec", out.codec);
    object.optional("bitrate", out.bitrate);
    object.optional("zoom", out.zoom);
    object.optional("torch", out.torch);
    object.optional("stabilization", out.stabilization);
    object.optional("mirror", out.mirror);
    object.optional("audio", out.audio);
    return object.finish();
}

// Strict about `t`, unlike read_pong_time below, which answers a bad value with nullopt rather
// than an error.
Result<void> read_value(const Node& node, Ping& out) {
    ObjectReader object(node, "struct Ping");
    object.required("t", out.t);
    return object.finish();
}

// Checks that `mode` and `name` are present and of the right kind; what they say is left to the
// caller.
Result<void> read_value(const Node& node, PairRequest& out) {
    ObjectReader object(node, "struct PairRequest");
    object.required("mode", out.mode);
    object.required("name", out.name);
    return object.finish();
}

// The proof is taken as sent, without a look at its length or form.
Result<void> read_value(const Node& node, PairProof& out) {
    ObjectReader object(node, "struct PairProof");
    object.required("proof", out.proof);
    return object.finish();
}

// `reason` is not tied to `accepted`: a refusal without a reason is read without error.
Result<void> read_value(const Node& node, PairResult& out) {
    ObjectReader object(node, "struct PairResult");
    object.required("accepted", out.accepted);
    object.optional("reason", out.reason);
    return object.finish();
}

// `message` may be missing, so callers must be ready for an empty one and rely on `code`.
Result<void> read_value(const Node& node, ErrorMsg& out) {
    ObjectReader object(node, "struct ErrorMsg");
    object.required("code", out.code);
    object.defaulted("message", out.message);
    return object.finish();
}

}  // namespace quorvel::link::json_read

namespace quorvel::link {
namespace {

using Json = nlohmann::ordered_json;

// Leaves the key out when there is no value, instead of writing null.
template <typename T>
void put_optional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// Starts from an explicit array, because a default JSON value would print an empty list as null
// instead of []. The element's to_json_value is found when the template is instantiated, so its
// definition may stand further down.
template <typename T>
Json list_json(const std::vector<T>& list) {
    Json array = Json::array();
    for (const T& element : list) array.push_back(to_json_value(element));
    return array;
}

template <typename T>
Json range_json(const Range<T>& range) {
    Json object = Json::object();
    object["min"] = range.min;
    object["max"] = range.max;
    return object;
}

// Quoted with the quote, the backslash and control characters escaped, so
// text from a phone cannot break a log line.
std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

// Names the values format_f64 cannot take, so a log line shows NaN or inf where the JSON text
// would have null.
std::string debug_f64(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return format_f64(value);
}

}  // namespace

// The parsed document lives only during this call. That is enough because the readers copy strings
// and numbers into the record. On an error the partly filled record is dropped and the caller gets
// the error alone.
template <typename T>
Result<T> read_record(std::span<const std::uint8_t> payload) {
    auto doc = json_read::parse_document(payload);
    if (!doc) return std::unexpected(doc.error());
    T record{};
    // The Node argument makes argument-dependent lookup find the overloads in json_read. Its path
    // is empty for the root, so an error about the root itself has no " at" part.
    if (auto read = read_value(json_read::Node{*doc, doc->root, ""}, record); !read)
        return std::unexpected(read.error());
    return record;
}

// The template's body is in this .cpp, so other files can link only to the types listed here; a
// new message type needs its own line. Format is not listed because it is read inside a Camera.
template Result<Hello> read_record<Hello>(std::span<const std::uint8_t>);
template Result<Capabilities> read_record<Capabilities>(std::span<const std::uint8_t>);
template Result<Camera> read_record<Camera>(std::span<const std::uint8_t>);
template Result<AudioCapabilities> read_record<AudioCapabilities>(std::span<const std::uint8_t>);
template Result<State> read_record<State>(std::span<const std::uint8_t>);
template Result<StreamFormat> read_record<StreamFormat>(std::span<const std::uint8_t>);
template Result<AudioFormat> read_record<AudioFormat>(std::span<const std::uint8_t>);
template Result<Control> read_record<Control>(std::span<const std::uint8_t>);
template Result<Ping> read_record<Ping>(std::span<const std::uint8_t>);
template Result<PairRequest> read_record<PairRequest>(std::span<const std::uint8_t>);
template Result<PairProof> read_record<PairProof>(std::span<const std::uint8_t>);
template Result<PairResult> read_record<PairResult>(std::span<const std::uint8_t>);
template Result<ErrorMsg> read_record<ErrorMsg>(std::span<const std::uint8_t>);

// Reads `t` straight from the tree, without ObjectReader, so any problem gives nullopt and a
// repeated key is no error: {"t":1,"t":2} gives 2.
std::optional<std::uint64_t> read_pong_time(std::span<const std::uint8_t> payload) {
    auto doc = json_read::parse_document(payload);
    if (!doc || !doc->root.is_object()) return std::nullopt;
    auto it = doc->root.find("t");
    if (it == doc->root.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // Numbers with a minus sign arrive as signed integers; of these just -0 passes, as 0. A float
    // such as 5.0 falls through to nullopt.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// `app`, `appVersion` and `platform` are written even when empty, although the reader would accept
// their absence; `id` appears only when set.
Json to_json_value(const Hello& hello) {
    Json object = Json::object();
    object["protocol"] = hello.protocol;
    object["name"] = hello.name;
    object["app"] = hello.app;
    object["appVersion"] = hello.app_version;
    object["platform"] = hello.platform;
    put_optional(object, "id", hello.id);
    return object;
}

Json to_json_value(const Format& format) {
    Json object = Json::object();
    object["width"] = format.width;
    object["height"] = format.height;
    object["fps"] = format.fps;
    return object;
}

// `zoom`, when present, must be added between `lens` and `formats` to keep its place in the text.
// Writing the camera back after a null zoom was read leaves the key out.
Json to_json_value(const Camera& camera) {
    Json object = Json::object();
    object["id"] = camera.id;
    object["name"] = camera.name;
    object["position"] = camera.position;
    object["lens"] = camera.lens;
    if (camera.zoom) object["zoom"] = range_json(*camera.zoom);
    object["formats"] = list_json(camera.formats);
    object["features"] = camera.features;
    return object;
}

Json to_json_value(const AudioCapabilities& audio) {
    Json object = Json::object();
    object["codecs"] = audio.codecs;
    object["sampleRates"] = audio.sample_rates;
    object["channels"] = audio.channels;
    return object;
}

// `bitrate` and `audio` hold records, not plain values, so they go through their own converters
// rather than put_optional.
Json to_json_value(const Capabilities& capabilities) {
    Json object = Json::object();
    object["cameras"] = list_json(capabilities.cameras);
    object["codecs"] = capabilities.codecs;
    if (capabilities.bitrate) object["bitrate"] = range_json(*capabilities.bitrate);
    if (capabilities.audio) object["audio"] = to_json_value(*capabilities.audio);
    return object;
}

// Everything but `battery` is always written, so the text shows defaults for keys the phone may
// have left out.
Json to_json_value(const State& state) {
    Json object = Json::object();
    object["camera"] = state.camera;
    object["width"] = state.width;
    object["height"] = state.height;
    object["fps"] = state.fps;
    object["codec"] = state.codec;
    object["bitrate"] = state.bitrate;
    object["zoom"] = state.zoom;
    object["torch"] = state.torch;
    object["stabilization"] = state.stabilization;
    object["mirror"] = state.mirror;
    object["thermal"] = state.thermal;
    put_optional(object, "battery", state.battery);
    object["charging"] = state.charging;
    object["audio"] = state.audio;
    object["micPermission"] = state.mic_permission;
    object["cameraPaused"] = state.camera_paused;
    return object;
}

Json to_json_value(const StreamFormat& format) {
    Json object = Json::object();
    object["codec"] = format.codec;
    object["width"] = format.width;
    object["height"] = format.height;
    object["fps"] = format.fps;
    object["rotation"] = format.rotation;
    object["mirror"] = format.mirror;
    return object;
}

Json to_json_value(const AudioFormat& format) {
    Json object = Json::object();
    object["codec"] = format.codec;
    object["sampleRate"] = format.sample_rate;
    object["channels"] = format.channels;
    return object;
}

// Writes just the fields that are set. With none set the result is {} and not null, because the
// value starts as an explicit object. Setting zoom to 2 and nothing else gives {"zoom":2.0}.
Json to_json_value(const Control& control) {
    Json object = Json::object();
    put_optional(object, "camera", control.camera);
    put_optional(object, "width", control.width);
    put_optional(object, "height", control.height);
    put_optional(object, "fps", control.fps);
    put_optional(object, "codec", control.codec);
    put_optional(object, "bitrate", control.bitrate);
    put_optional(object, "zoom", control.zoom);
    put_optional(object, "torch", control.torch);
    put_optional(object, "stabilization", control.stabilization);
    put_optional(object, "mirror", control.mirror);
    put_optional(object, "audio", control.audio);
    return object;
}

// Serves the keep-alive thread, which passes this tree to send_json without going through
// write_record.
Json to_json_value(const Ping& ping) {
    Json object = Json::object();
    object["t"] = ping.t;
    return object;
}

Json to_json_value(const PairRequest& request) {
    Json object = Json::object();
    object["mode"] = request.mode;
    object["name"] = request.name;
    return object;
}

Json to_json_value(const PairProof& proof) {
    Json object = Json::object();
    object["proof"] = proof.proof;
    return object;
}

// An acceptance without a reason is written as {"accepted":true}.
Json to_json_value(const PairResult& result) {
    Json object = Json::object();
    object["accepted"] = result.accepted;
    put_optional(object, "reason", result.reason);
    return object;
}

// An empty message is still written as "", so the key is always there for the receiving side.
Json to_json_value(const ErrorMsg& error) {
    Json object = Json::object();
    object["code"] = error.code;
    object["message"] = error.message;
    return object;
}

// Works for any type with a to_json_value overload, but other files can use it only for the types
// instantiated below, Format included.
template <typename T>
std::string write_record(const T& record) {
    return compact_json(to_json_value(record));
}

template std::string write_record(const Hello&);
template std::string write_record(const Capabilities&);
template std::string write_record(const Camera&);
template std::string write_record(const Format&);
template std::string write_record(const AudioCapabilities&);
template std::string write_record(const State&);
template std::string write_record(const StreamFormat&);
template std::string write_record(const AudioFormat&);
template std::string write_record(const Control&);
template std::string write_record(const Ping&);
template std::string write_record(const PairRequest&);
template std::string write_record(const PairProof&);
template std::string write_record(const PairResult&);
template std::string write_record(const ErrorMsg&);

// Puts the record's JSON text into one Control frame; a failed write comes back as the error of
// write_frame.
Result<void> send_control(ByteWriter& out, const Control& control) {
    return write_frame(out, FrameType::Control, write_record(control));
}

// One line for the log, with the record's field names rather than the JSON keys. Texts are quoted
// through debug_quote because they come from the phone. A battery of 0.5 shows as Some(0.5), an
// unknown one as None.
std::string debug_text(const State& s) {
    return fmt::format(
        "State {{ camera: {}, width: {}, height: {}, fps: {}, codec: {}, bitrate: {}, zoom: {}, torch: {}, "
        "stabilization: {}, mirror: {}, thermal: {}, battery: {}, charging: {}, audio: {}, mic_permission: {}, "
        "camera_paused: {} }}",
        debug_quote(s.camera), s.width, s.height, s.fps, debug_quote(s.codec), s.bitrate, debug_f64(s.zoom), s.torch,
        s.stabilization, s.mirror, debug_quote(s.thermal),
        s.battery ? fmt::format("Some({})", debug_f64(*s.battery)) : std::string("None"), s.charging, s.audio,
        debug_quote(s.mic_permission), debug_quote(s.camera_paused));
}

// The codec is the one text here and is quoted for the same reason as in State; the two numbers
// need no escaping.
std::string debug_text(const AudioFormat& f) {
    return fmt::format("AudioFormat {{ codec: {}, sample_rate: {}, channels: {} }}", debug_quote(f.codec),
                       f.sample_rate, f.channels);
}

}  // namespace quorvel::link
