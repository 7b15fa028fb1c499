/*
 * Checks how the link's JSON records are read and written, how a control message is framed and how
 * records look as debug text. The reading tests hand tables of payloads to one checker, which runs
 * read_record and compares either the whole record or a fragment of the error text. The writing
 * tests pin the exact bytes of write_record, then send records through both functions and expect
 * an equal value back. The tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "link/messages.hpp"
#include "link/peer_text.hpp"
#include "link/wire.hpp"
#include "storage/text.hpp"

namespace quorvel::link {
namespace {

// A case: the payload, and either the record it reads as or a text its error must contain.
template <typename T>
struct ReadCase {
    std::string payload;
    // The alternative held picks the expected outcome: a T means the read must succeed with an
    // equal record, a string means it must fail with that text somewhere in its full error.
    std::variant<T, std::string> expected;
};

// Callers have to name T, as in check_reads<Hello>, because it cannot be deduced from a braced
// list of cases.
template <typename T>
void check_reads(const std::vector<ReadCase<T>>& cases) {
    for (const auto& c : cases) {
        // All cases fail at the same source lines, so the trace is what tells a reader which
        // payload was being read.
        SCOPED_TRACE(c.payload);
        Result<T> read = read_record<T>(c.payload);
        if (const T* want = std::get_if<T>(&c.expected)) {
            // Fatal, because the next line dereferences the result. An ASSERT returns from this
            // function alone: the remaining cases of the table are skipped, but the calling test
            // goes on to its next table.
            ASSERT_TRUE(read) << read.error().full();
            EXPECT_EQ(*read, *want);
        } else {
            ASSERT_FALSE(read);
            // A substring is enough, so a case may spell out the path, as in "expected u32 at
            // /protocol", or leave it off when the wording alone matters.
            EXPECT_NE(read.error().full().find(std::get<std::string>(c.expected)), std::string::npos)
                << read.error().full();
        }
    }
}

TEST(ReadHello, KeysKindsAndPayloadRules) {
    // Absent text keys read as empty strings and an absent id as nullopt. Several cases must give
    // this same value: keys in another order, a null id, surrounding whitespace and unknown keys.
    const Hello minimal{2, "Pixel", "", "", "", std::nullopt};
    // 4294967295 is the largest u32, so it reads while 4294967296 is refused. 2.0 and 2e0 are
    // refused although their value is whole, because a fraction or exponent makes the number
    // floating point. Null stands for absence in id but is an error in app, which may be left out
    // yet must be a string when present. The 200 nested arrays sit under an unknown key, which
    // shows that the depth limit holds for skipped values too.
    check_reads<Hello>({
        {R"({"protocol":2,"name":"Pixel"})", minimal},
        {R"({"name":"Pixel","protocol":2,"id":null})", minimal},
        {R"({"protocol":2,"name":"Pixel","app":"Quorvel","appVersion":"2.1","platform":"android","id":"a1"})",
         Hello{2, "Pixel", "Quorvel", "2.1", "android", "a1"}},
        {R"({"protocol":4294967295,"name":"P\u00e9\n"})", Hello{4294967295u, "P\xc3\xa9\n", "", "", "", {}}},
        {" \t\r\n{\"protocol\":2,\"name\":\"Pixel\"}\n", minimal},
        // Unknown keys are skipped whatever they hold, even when repeated.
        {R"({"protocol":2,"extra":[1,{"a":[null,{"b":{"b":2,"b":3}}]},null,-1.5],"name":"Pixel","extra":true})",
         minimal},
        {R"({"protocol":2})", "missing field `name`"},
        {R"({"protocol":2,"Name":"Pixel"})", "missing field `name`"},
        {R"({"name":"Pixel"})", "missing field `protocol`"},
        {R"({"protocol":2.0,"name":"P"})", "invalid type: floating point `2.0`, expected u32 at /protocol"},
        {R"({"protocol":2e0,"name":"P"})", "expected u32"},
        {R"({"protocol":-1,"name":"P"})", "invalid value: integer `-1`, expected u32"},
        {R"({"protocol":4294967296,"name":"P"})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"protocol":"2","name":"P"})", "invalid type: string, expected u32"},
        {R"({"protocol":2,"name":null})", "invalid type: null, expected a string at /name"},
        {R"({"protocol":2,"name":"P","app":null})", "expected a string at /app"},
        {R"({"protocol":2,"name":"P","id":5})", "expected a string at /id"},
        {R"({"protocol":2,"name":"P","name":"P"})", "duplicate field `name`"},
        {R"({"protocol":2,"name":"Pixel"}x)", "end of input"},
        {R"({"protocol":2,"name":"Pixel"}{})", "end of input"},
        {R"([2,"Pixel"])", "invalid type: sequence, expected struct Hello"},
        {R"("Pixel")", "expected struct Hello"},
        {"", "syntax error"},
        {"{\"protocol\":2,\"name\":\"\xff\"}", "UTF-8"},
        {"\xef\xbb\xbf{\"protocol\":2,\"name\":\"Pixel\"}", "expected value"},
        {"{\"protocol\":2,\"name\":\"Pixel\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
         "recursion limit exceeded"},
    });
}

// The parser quotes the token it stopped at; a phone chooses that token.
TEST(ReadHello, ParseErrorsQuotePeerBytesOnlyEscapedAndCut) {
    // One mebibyte, so an error that quoted the whole token would be far over the length bound
    // checked below.
    const std::string huge(1 << 20, 'a');
    // In order: a string that never ends, a complete string followed by a huge stray token, an
    // unfinished string holding a terminal escape sequence, and bytes that are not UTF-8.
    for (const std::string& payload : {
             "{\"protocol\":2,\"name\":\"" + huge,
             "{\"protocol\":2,\"name\":\"" + huge + "\"" + huge,
             std::string("{\"protocol\":2,\"name\":\"\x1b[2J"),
             std::string("{\"protocol\":2,\"name\":\"\xff\xfe\"}"),
         }) {
        // Cut to 40 bytes because the first two payloads are over a mebibyte and would swamp the
        // failure output.
        SCOPED_TRACE(payload.substr(0, 40));
        Result<Hello> read = read_record<Hello>(payload);
        ASSERT_FALSE(read);
        const std::string text = read.error().full();
        // The bound applies to the finished text, after escaping, which can turn one byte into
        // four characters, as 0xff becomes \xff in the last check of this test.
        EXPECT_LE(text.size(), 4 * peer_text_limit) << text.substr(0, 300);
        EXPECT_TRUE(quorvel::is_valid_utf8(text)) << text;
        // A raw escape byte in a log could drive the terminal that shows it, so it must not come
        // through unescaped.
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_NE(text.find("syntax error"), std::string::npos) << text;
    }
    Result<Hello> not_utf8 = read_record<Hello>("{\"protocol\":2,\"name\":\"\xff\"}");
    ASSERT_FALSE(not_utf8);
    // This looks for the four characters backslash, x, f, f. The raw byte would not match.
    EXPECT_NE(not_utf8.error().full().find("\\xff"), std::string::npos) << not_utf8.error().full();
}

TEST(ReadCapabilities, NestedRecordsAndTheirErrors) {
    const char* back_camera =
        R"({"id":"0","name":"Back","position":"back","lens":"wide","formats":[{"width":1920,"height":1080,"fps":[30,60]}]})";
    // The payload has no zoom and no features, so they must read as nullopt and an empty list.
    Camera back{"0", "Back", "back", "wide", std::nullopt, {Format{1920, 1080, {30, 60}}}, {}};
    Capabilities only_cameras{{back}, {}, std::nullopt, std::nullopt};
    // The zoom minimum is written as 1 in the JSON and read as 1.0: a floating-point field takes
    // whole numbers, although an integer field refuses 2.0. The bitrate maximum is 2^64 - 1, the
    // largest u64, and one more is refused in a later case.
    Capabilities full{{Camera{"1", "Front", "front", "wide", Range<double>{1.0, 10.5}, {}, {"stabilization"}}},
                      {"h264", "hevc"},
                      Range<std::uint64_t>{500000, 18446744073709551615ull},
                      AudioCapabilities{{"pcm_s16le"}, {48000}, {1, 2}}};
    // An audio object without keys is present with empty lists. That differs from a null or absent
    // audio, which reads as nullopt.
    Capabilities empty_audio{{}, {}, std::nullopt, AudioCapabilities{}};
    auto with_camera = [](const std::string& camera) { return R"({"cameras":[)" + camera + "]}"; };
    // Error paths go through keys and array indexes, so a number in place of the fps list is
    // reported at /cameras/0/formats/0/fps. A missing or duplicate key is reported at the object
    // that should hold it: a zoom without max gives /cameras/0/zoom.
    check_reads<Capabilities>({
        {with_camera(back_camera), only_cameras},
        {R"({"cameras":[],"audio":{}})", empty_audio},
        {R"({"cameras":[],"bitrate":null,"audio":null})", Capabilities{}},
        {R"({"cameras":[{"id":"1","name":"Front","position":"front","lens":"wide","zoom":{"min":1,"max":10.5},)"
         R"("formats":[],"features":["stabilization"]}],"codecs":["h264","hevc"],)"
         R"("bitrate":{"min":500000,"max":18446744073709551615},)"
         R"("audio":{"codecs":["pcm_s16le"],"sampleRates":[48000],"channels":[1,2]}})",
         full},
        {R"({"codecs":[]})", "missing field `cameras`"},
        {with_camera(R"({"id":"0","name":"B","position":"back","lens":"wide","formats":[{"width":1,"height":2,"fps":30}]})"),
         "invalid type: integer `30`, expected a sequence at /cameras/0/formats/0/fps"},
        {with_camera(R"({"id":"0","name":"B","position":"back","lens":"wide","formats":[{"width":1,"height":2}]})"),
         "missing field `fps` at /cameras/0/formats/0"},
        {with_camera(R"({"id":"0","id":"0","name":"B","position":"back","lens":"wide","formats":[]})"),
         "duplicate field `id` at /cameras/0"},
        {with_camera(R"({"id":"0","name":"B","position":"back","lens":"wide","formats":[],"zoom":{"min":1}})"),
         "missing field `max` at /cameras/0/zoom"},
        {R"({"cameras":[],"bitrate":{"min":1.5,"max":2}})", "expected u64 at /bitrate/min"},
        {R"({"cameras":[],"bitrate":{"min":1,"max":18446744073709551616}})", "expected u64 at /bitrate/max"},
        {R"({"cameras":[],"audio":{"sampleRates":[-48000]}})", "expected u32 at /audio/sampleRates/0"},
        {R"({"cameras":[5]})", "invalid type: integer `5`, expected struct Camera at /cameras/0"},
        {R"({"cameras":{}})", "expected a sequence at /cameras"},
        {R"({"cameras":[],"codecs":["h264",1]})", "expected a string at /codecs/1"},
    });
}

TEST(ReadState, DefaultsOptionalBatteryAndKinds) {
    // Left without its braces so that each case can append more keys, starting with a comma,
    // before closing the object.
    const std::string required = R"("camera":"0","width":1920,"height":1080,"fps":30,"codec":"h264","bitrate":8000000)";
    // The fields not assigned here keep the defaults of State, which is what a payload with just
    // the required keys must produce.
    State minimal;
    minimal.camera = "0";
    minimal.width = 1920;
    minimal.height = 1080;
    minimal.fps = 30;
    minimal.codec = "h264";
    minimal.bitrate = 8000000;
    State full = minimal;
    full.zoom = 2.0;
    full.torch = full.stabilization = full.mirror = full.charging = full.audio = true;
    full.thermal = "serious";
    // Battery is optional, so a null reads like an absent key. Thermal is a plain string, and a
    // null there is an error.
    full.battery = 0.5;
    full.mic_permission = "denied";
    full.camera_paused = "call";
    // 1e400 is beyond the range of a double and must be refused instead of becoming infinity. The
    // second width is refused even though it repeats the same value.
    check_reads<State>({
        {"{" + required + "}", minimal},
        {"{" + required + R"(,"battery":null})", minimal},
        {"{" + required + R"(,"zoom":2,"torch":true,"stabilization":true,"mirror":true,"thermal":"serious",)"
                          R"("battery":0.5,"charging":true,"audio":true,"micPermission":"denied","cameraPaused":"call"})",
         full},
        {"{" + required + R"(,"thermal":null})", "invalid type: null, expected a string at /thermal"},
        {"{" + required + R"(,"zoom":"2"})", "expected f64 at /zoom"},
        {"{" + required + R"(,"zoom":1e400})", "number overflow"},
        {"{" + required + R"(,"torch":1})", "expected a boolean at /torch"},
        {R"({"camera":"0","width":1920.0,"height":1080,"fps":30,"codec":"h264","bitrate":1})",
         "invalid type: floating point `1920.0`, expected u32 at /width"},
        {R"({"camera":"0","width":1920,"height":1080,"fps":30,"codec":"h264"})", "missing field `bitrate`"},
        {"{" + required + R"(,"width":1920})", "duplicate field `width`"},
    });
}

TEST(ReadMediaFormats, DefaultsAndRefusals) {
    // Without their keys, rotation reads as 0 and mirror as false. The rotation of -90 fails
    // because it is negative, not because of the angle itself.
    check_reads<StreamFormat>({
        {R"({"codec":"hevc","width":1280,"height":720,"fps":30})", StreamFormat{"hevc", 1280, 720, 30, 0, false}},
        {R"({"codec":"h264","width":1280,"height":720,"fps":30,"rotation":270,"mirror":true})",
         StreamFormat{"h264", 1280, 720, 30, 270, true}},
        {R"({"codec":"h264","width":1280,"height":720,"fps":30,"rotation":-90})", "integer `-90`, expected u32"},
        {R"({"codec":"h264","width":1280,"height":720})", "missing field `fps`"},
    });
    // Keys match by exact spelling: sample_rate is skipped as unknown, and the error is then about
    // the missing sampleRate.
    check_reads<AudioFormat>({
        {R"({"codec":"pcm_s16le","sampleRate":48000,"channels":1})", AudioFormat{"pcm_s16le", 48000, 1}},
        {R"({"codec":"pcm_s16le","sampleRate":48000})", "missing field `channels`"},
        {R"({"codec":"pcm_s16le","sample_rate":48000,"channels":1})", "missing field `sampleRate`"},
    });
}

TEST(ReadPairingAndErrors, RequiredAndOptionalKeys) {
    // A null reason equals an absent one, while accepted has to be there and be a real boolean,
    // not the string "false".
    check_reads<PairResult>({
        {R"({"accepted":true})", PairResult{true, std::nullopt}},
        {R"({"accepted":false,"reason":null})", PairResult{false, std::nullopt}},
        {R"({"accepted":false,"reason":"declined"})", PairResult{false, "declined"}},
        {R"({"reason":"declined"})", "missing field `accepted`"},
        {R"({"accepted":"false"})", "expected a boolean"},
    });
    check_reads<PairProof>({
        {R"({"proof":"abc_-"})", PairProof{"abc_-"}},
        {R"({"proof":null})", "expected a string at /proof"},
        {R"({})", "missing field `proof`"},
    });
    // An absent message reads as an empty string, so an error may consist of its code alone.
    check_reads<ErrorMsg>({
        {R"({"code":"not_paired"})", ErrorMsg{"not_paired", ""}},
        {R"({"code":"busy","message":"in a call"})", ErrorMsg{"busy", "in a call"}},
        {R"({"message":"x"})", "missing field `code`"},
    });
    // What the test phone reads of the receiver's records.
    check_reads<PairRequest>({
        {R"({"mode":"qr","name":"Desk"})", PairRequest{"qr", "Desk"}},
        {R"({"mode":"qr"})", "missing field `name`"},
    });
    // No key of Control is required, and a null counts as not set, so the payload with a null
    // torch must equal this record. A key that is present is still checked, as the width of -1
    // shows.
    Control zoom_only;
    zoom_only.zoom = 1.5;
    check_reads<Control>({
        {R"({})", Control{}},
        {R"({"zoom":1.5,"torch":null})", zoom_only},
        {R"({"width":-1})", "expected u32 at /width"},
    });
    check_reads<Ping>({{R"({"t":42})", Ping{42}}, {R"({})", "missing field `t`"}});
}

// Where read_record returns an error, read_pong_time returns nullopt, whether the payload is
// malformed, has no t or holds another kind of number. Zero is a valid time and must stay distinct
// from nullopt, and unknown keys are allowed beside t.
TEST(ReadPongTime, IgnoresAnythingButANonNegativeInteger) {
    struct Case {
        std::string payload;
        std::optional<std::uint64_t> t;
    };
    const Case cases[] = {
        {R"({"t":123456})", 123456}, {R"({"t":0,"x":[1]})", 0}, {R"({"t":-1})", std::nullopt},
        {R"({"t":1.0})", std::nullopt}, {R"({"t":"5"})", std::nullopt}, {R"({"x":5})", std::nullopt},
        {R"([5])", std::nullopt}, {"garbage", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // The span borrows the bytes of the case's string, which outlives the call.
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.payload.data()), c.payload.size());
        EXPECT_EQ(read_pong_time(bytes), c.t) << c.payload;
    }
}

// Keys come out in a fixed order without spaces, and optional values that are not set are left out
// instead of being written as null. A whole double keeps its fraction, so a zoom of 2 is written
// as 2.0.
TEST(WriteRecord, GoldenBytesOfWhatTheReceiverSends) {
    Control zoom;
    zoom.zoom = 1.5;
    Control size;
    size.width = 1280;
    size.height = 720;
    size.fps = 30;
    Control audio;
    audio.audio = true;
    // Torch and mirror are set to false here, not left unset, so both must appear in the output:
    // false asks for a change, an absent key does not.
    Control all{"1", 1920, 1080, 60, "hevc", 8000000, 2.0, false, true, false, true};
    EXPECT_EQ(write_record(zoom), R"({"zoom":1.5})");
    EXPECT_EQ(write_record(size), R"({"width":1280,"height":720,"fps":30})");
    EXPECT_EQ(write_record(audio), R"({"audio":true})");
    EXPECT_EQ(write_record(Control{}), "{}");
    EXPECT_EQ(write_record(all),
              R"({"camera":"1","width":1920,"height":1080,"fps":60,"codec":"hevc","bitrate":8000000,"zoom":2.0,)"
              R"("torch":false,"stabilization":true,"mirror":false,"audio":true})");

    EXPECT_EQ(write_record(PairResult{true, std::nullopt}), R"({"accepted":true})");
    EXPECT_EQ(write_record(PairResult{false, std::nullopt}), R"({"accepted":false})");
    EXPECT_EQ(write_record(PairResult{false, "declined"}), R"({"accepted":false,"reason":"declined"})");
    EXPECT_EQ(write_record(PairRequest{"code", "Desk \"2\""}), R"({"mode":"code","name":"Desk \"2\""})");
    EXPECT_EQ(write_record(Hello{2, "Desk", "Quorvel Receiver", "0.2.0", "linux", std::nullopt}),
              R"({"protocol":2,"name":"Desk","app":"Quorvel Receiver","appVersion":"0.2.0","platform":"linux"})");
    EXPECT_EQ(write_record(ErrorMsg{"version", "unsupported protocol version"}),
              R"({"code":"version","message":"unsupported protocol version"})");
    // A detour through a double would round this value up to 18446744073709551616, so the exact
    // digits show that it is written as an integer.
    EXPECT_EQ(write_record(Ping{18446744073709551615ull}), R"({"t":18446744073709551615})");
}

TEST(WriteRecord, PhoneRecordsReadBackUnchanged) {
    Capabilities capabilities{{Camera{"0", "Back", "back", "wide", Range<double>{1.0, 8.0},
                                      {Format{1920, 1080, {30, 60}}, Format{640, 480, {}}}, {"stabilization"}}},
                              {"h264"},
                              Range<std::uint64_t>{1, 20000000},
                              AudioCapabilities{{"pcm_s16le"}, {48000}, {1}}};
    EXPECT_EQ(read_record<Capabilities>(write_record(capabilities)).value(), capabilities);
    // The two lists are written even when empty, and reading depends on that for cameras, which is
    // a required key. The optional bitrate and audio are left out.
    EXPECT_EQ(write_record(Capabilities{}), R"({"cameras":[],"codecs":[]})");

    State state;
    state.camera = "0";
    state.zoom = 1e-7;
    state.battery = 0.25;
    EXPECT_EQ(read_record<State>(write_record(state)).value(), state);
    // The comma after the number is part of the search, so extra digits behind 1e-7 would not
    // match.
    EXPECT_NE(write_record(state).find(R"("zoom":1e-7,)"), std::string::npos);
    state.battery.reset();
    EXPECT_EQ(write_record(state).find("battery"), std::string::npos);

    Hello hello{2, "Pixel", "Quorvel", "2.0", "android", "id-1"};
    EXPECT_EQ(read_record<Hello>(write_record(hello)).value(), hello);
    StreamFormat stream{"h264", 1280, 720, 30, 90, true};
    EXPECT_EQ(read_record<StreamFormat>(write_record(stream)).value(), stream);
    EXPECT_EQ(read_record<AudioFormat>(write_record(AudioFormat{"pcm_s16le", 48000, 1})).value(),
              (AudioFormat{"pcm_s16le", 48000, 1}));
}

TEST(SendControl, WritesOneControlFrame) {
    // Keeps one string per write_all call, so the number of frames is also the number of writes. A
    // header and payload sent separately would show up as two entries.
    struct Writer : ByteWriter {
        Result<void> write_all(std::span<const std::uint8_t> bytes) override {
            frames.emplace_back(bytes.begin(), bytes.end());
            return {};
        }
        std::vector<std::string> frames;
    } out;
    Control torch;
    torch.torch = true;
    ASSERT_TRUE(send_control(out, torch));
    // A control with nothing set is still sent, as a frame holding an empty object.
    ASSERT_TRUE(send_control(out, Control{}));
    ASSERT_EQ(out.frames.size(), 2u);
    // A byte 3 comes first, then the payload length in four bytes, highest first: {"torch":true}
    // has 14 characters, hence 0x0e. The explicit 5 is needed because a string built from the bare
    // literal would stop at its first zero byte.
    EXPECT_EQ(out.frames[0], std::string("\x03\x00\x00\x00\x0e", 5) + R"({"torch":true})");
    EXPECT_EQ(out.frames[1], std::string("\x03\x00\x00\x00\x02{}", 7));
}

TEST(DebugText, NamesFieldsInOrderAndEscapesPeerText) {
    State state;
    state.camera = "back\n";
    state.width = 1920;
    state.zoom = 1.0;
    state.battery = 0.5;
    state.thermal = "serious";
    // Names are those of the C++ fields, mic_permission and not the JSON key micPermission.
    // Optional values show as Some(...) or None, and the newline in the camera text appears as a
    // backslash and an n, which keeps the text on one line.
    EXPECT_EQ(debug_text(state),
              "State { camera: \"back\\n\", width: 1920, height: 0, fps: 0, codec: \"\", bitrate: 0, zoom: 1.0, "
              "torch: false, stabilization: false, mirror: false, thermal: \"serious\", battery: Some(0.5), "
              "charging: false, audio: false, mic_permission: \"\", camera_paused: \"\" }");
    state.battery.reset();
    EXPECT_NE(debug_text(state).find("battery: None,"), std::string::npos);
    EXPECT_EQ(debug_text(AudioFormat{"opus\x1b", 44100, 2}),
              "AudioFormat { codec: \"opus\\u{1b}\", sample_rate: 44100, channels: 2 }");
}

}  // namespace
}  // namespace quorvel::link
