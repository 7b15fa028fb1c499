/*
 * Turns the argument list into a filled Args record or a text to print with an exit status. One
 * option table supplies the names, help, value names and word lists to the help pages, the CLI11
 * set-up and the refusals. The arguments are first scanned for help and version, then for options
 * lacking a value, then joined values are split off, and only after that does CLI11 parse them.
 * Value checks run inside CLI11 but record the first refusal in a local, so that the message can
 * be worded here. Texts that passed are converted into Args at the very end.
 */
#include "console/options.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <span>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "console/terminal_text.hpp"
#include "storage/text.hpp"

namespace quorvel::console {
namespace {

struct Word {
    std::string_view word;
    std::string_view help;
};

// A word added here also needs a branch in output_of, which turns a word it does not know into
// V4l2.
constexpr std::array output_words{
    Word{"v4l2", "Virtual webcam (v4l2loopback)"},
    Word{"window", "Preview window, for testing without v4l2loopback"},
    Word{"null", "Discard video, for headless testing"},
    Word{"camera", "The Quorvel virtual camera's shared-memory frame feed"},
};
// The parser compares the chosen word with "blur" alone and takes the other one as Off, so a third
// word needs a new case there.
constexpr std::array background_words{
    Word{"off", "Background left as it is"},
    Word{"blur", "Background blurred"},
};

// One row of the option table; `value_name` is empty for a flag.
struct OptionSpec {
    // The fields are views, so the texts behind them must live as long as the table: literals, or
    // statics such as fps_default.
    std::string_view name;
    std::string_view value_name;
    // Empty means that the help shows no default. The text is also the starting value for
    // --output, --size, --fps, --look and --background, so it must pass that option's own check.
    std::string_view default_text;
    std::string_view help;
    // Empty when the value is free text or has a check of its own; otherwise exactly these words
    // are accepted, case included.
    std::span<const Word> words;
};

// The defaults of --output and --background are their first words, as the
// help shows them.
const std::array<OptionSpec, 14>& option_table() {
    // Static because the table keeps only a view of this string; a local one would leave that view
    // dangling after the first call.
    static const std::string fps_default = std::to_string(30);
    // parse_command_line addresses these rows by position, t[0] to t[13]. Moving or inserting a
    // row means renumbering there, or a value would land in the wrong setting.
    static const std::array<OptionSpec, 14> table{{
        {"--list", "", "", "List phones on the network and exit", {}},
        {"--host", "HOST", "", "Connect to this address instead of discovering (IP or IP:PORT)", {}},
        {"--phone", "PHONE", "", "Only connect to a phone whose name contains this text", {}},
        {"--output", "OUTPUT", output_words[0].word, "Where the video goes", output_words},
        {"--device", "DEVICE", "/dev/video10", "v4l2loopback device for `--output v4l2`", {}},
        {"--size", "SIZE", "1920x1080", "Virtual camera resolution. Phone video is scaled (letterboxed) to fit", {}},
        {"--fps", "FPS", fps_default, "Frame rate the virtual camera advertises to apps", {}},
        {"--hw-decode", "", "", "Decode on the GPU via VA-API (falls back to software if unavailable)", {}},
        {"--look", "LOOK", "none", "Colour look for the virtual camera: none, warm, cool, bw, vivid, studio, fade", {}},
        {"--background", "BACKGROUND", background_words[0].word,
         "Background effect: off or blur (blurs what's behind you)", background_words},
        {"--background-image", "PATH", "",
         "Replace the background with a picture (overrides `--background`). A file path, or `builtin:<id>` for a "
         "built-in one: studio, warm-wall, dusk, ocean, mint",
         {}},
        {"--pair", "", "",
         "Pair a phone with this computer: shows a QR code to scan with the Quorvel app. With `--host` or "
         "`--phone`, pairs that phone by comparing a 6-digit code instead",
         {}},
        {"--no-mic", "", "", "Don't turn on the phone's microphone or create \"Quorvel Microphone\"", {}},
        {"--remove-camera", "", "",
         "Remove the \"Quorvel\" virtual camera from this user's camera list and exit (the uninstaller runs this)",
         {}},
    }};
    return table;
}

// Matches the whole name only, so a caller holding "--size=720p" must cut it at the "=" first. The
// result is null for unknown names and also for help and version, which have no row.
const OptionSpec* find_option(std::string_view name) {
    for (const auto& entry : option_table())
        if (entry.name == name) return &entry;
    return nullptr;
}

// Gives "--size <SIZE>" for an option with a value and plain "--list" for a flag.
std::string option_with_value(const OptionSpec& entry) {
    return entry.value_name.empty() ? std::string(entry.name) : fmt::format("{} <{}>", entry.name, entry.value_name);
}

std::string word_list(std::span<const Word> words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : ", ") + std::string(w.word);
    return out;
}

// Counts the fewest single-byte insertions, deletions and replacements that turn a into b. One row
// is enough: after round i, row[j] is the distance between the first i bytes of a and the first j
// of b. "windw" to "window" gives 1, and two swapped letters count as 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is saved before it is overwritten, since the next column needs it as
            // its diagonal neighbour.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The closest of `candidates` to `typed`, when it is close enough to be a typo.
std::optional<std::string_view> similar(std::string_view typed, const std::vector<std::string_view>& candidates) {
    std::optional<std::string_view> best;
    // Starting at 3 with a strict comparison lets through distances of 2 or less, and the earlier
    // candidate wins a tie. "on" is 2 away from "off" and gets that tip; "x" is 3 away and gets
    // none.
    std::size_t best_distance = 3;
    for (auto candidate : candidates) {
        const std::size_t d = edit_distance(typed, candidate);
        if (d < best_distance) best = candidate, best_distance = d;
    }
    return best;
}

std::string usage_line(std::string_view program) { return fmt::format("Usage: {} [OPTIONS]", program); }

// The text ends in a newline of its own because main prints it with fputs, which adds none.
std::string refusal(std::string_view reason, std::string_view program) {
    return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", reason, usage_line(program));
}

std::string possible_values_line(std::span<const Word> words) {
    return fmt::format("  [possible values: {}]", word_list(words));
}

// What a value check refused, kept by the check so that the message can name
// the value as typed and the option with its value name.
struct Refusal {
    std::string value;
    // Points into the static table, so it stays valid after the check has returned. The check sets
    // it whenever it stores a refusal, and refusal_reason relies on that.
    const OptionSpec* option = nullptr;
    std::string reason;  // empty for a word that is not in the list
};

// A check with a reason yields one line, "invalid value '...' for '--fps <FPS>': reason". An empty
// reason marks a word outside the list, so the possible words follow, and a tip if one is close.
std::string refusal_reason(const Refusal& r) {
    if (!r.reason.empty())
        return fmt::format("invalid value '{}' for '{}': {}", r.value, option_with_value(*r.option), r.reason);
    std::vector<std::string_view> words;
    for (const auto& w : r.option->words) words.push_back(w.word);
    std::string text = fmt::format("invalid value '{}' for '{}'\n{}", r.value, option_with_value(*r.option),
                                   possible_values_line(r.option->words));
    if (auto tip = similar(r.value, words)) text += fmt::format("\n\n  tip: a similar value exists: '{}'", *tip);
    return text;
}

std::string missing_value_reason(const OptionSpec& entry) {
    std::string text = fmt::format("a value is required for '{}' but none was supplied", option_with_value(entry));
    if (!entry.words.empty()) text += "\n" + possible_values_line(entry.words);
    return text;
}

std::string unexpected_reason(std::string_view argument) {
    std::string text = fmt::format("unexpected argument '{}' found", argument);
    std::vector<std::string_view> names;
    for (const auto& entry : option_table()) names.push_back(entry.name);
    // Help and version have no row in the table, so they are added by hand to be offered as tips.
    names.push_back("--help");
    names.push_back("--version");
    // Only the part before "=" is compared, so "--outptu=null" is measured as "--outptu", 2 away
    // from "--output". The message still shows the argument whole.
    const std::string_view name = argument.substr(0, argument.find('='));
    // A stray word without dashes gets no tip, as it was probably not meant as an option.
    if (name.starts_with("--"))
        if (auto tip = similar(name, names)) text += fmt::format("\n\n  tip: a similar argument exists: '{}'", *tip);
    return text;
}

bool is_help_or_version(std::string_view a) { return a == "-h" || a == "--help" || a == "-V" || a == "--version"; }

// An argument that names one of our options (with or without "=value").
bool names_an_option(std::string_view a) {
    // This is what tells a forgotten value from a given one: "--host --pair" lacks a value, while
    // "--host pair" has one.
    return is_help_or_version(a) || find_option(a.substr(0, a.find('='))) != nullptr;
}

// The help keeps within this many columns; only a word longer than a line
// can pass it.
constexpr std::size_t help_columns = 100;

// `text` broken at spaces into lines that start at `column`, the first one
// already indented by the caller. A "[...]" note is kept whole.
std::string wrapped(std::string_view text, std::size_t column) {
    // Guards against the unsigned subtraction wrapping round when the column lies at or beyond the
    // limit. The short help starts at 30 and so has 70 columns, the long help starts at 10 and has
    // 90.
    const std::size_t width = help_columns > column ? help_columns - column : 1;
    std::string out;
    std::size_t line = 0;
    while (!text.empty()) {
        std::size_t end = text.find(' ');
        // The search for a space restarts at the closing bracket, so "[default: none]" counts as
        // one word. Without a closing bracket the text is split like any other.
        if (text.front() == '[' && text.find(']') != std::string_view::npos) end = text.find(' ', text.find(']'));
        const std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Two spaces in a row leave an empty word between them, which is dropped.
        if (word.empty()) continue;
        // The 1 is the joining space: with a width of 70 and 65 columns used, a word of 4 fits
        // exactly and one of 5 moves down. Requiring line > 0 keeps an overlong word from causing
        // an empty line before it.
        if (line > 0 && line + 1 + word.size() > width) {
            out += "\n" + std::string(column, ' ');
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
    }
    return out;
}

// Both forms walk the table in its order. The short one puts name and help side by side with the
// notes in brackets; the long one gives each option a block with its words explained.
std::string help_text(std::string_view program, bool long_form) {
    std::string out = fmt::format("{}\n\n{}\n\nOptions:\n", about_text, usage_line(program));
    auto line_for = [&](const OptionSpec& entry) {
        std::string head = "      " + option_with_value(entry);
        if (!long_form) {
            std::string text(entry.help);
            if (!entry.default_text.empty()) text += fmt::format(" [default: {}]", entry.default_text);
            if (!entry.words.empty()) text += fmt::format(" [possible values: {}]", word_list(entry.words));
            const std::size_t column = 30;
            // At least two spaces must separate the name from its help. "--list" with its indent
            // takes 12 columns and gets 18 spaces; "--background-image <PATH>" takes 31, so its
            // help starts on the next line.
            head += head.size() + 2 <= column ? std::string(column - head.size(), ' ') : "\n" + std::string(column, ' ');
            return head + wrapped(text, column) + "\n";
        }
        std::string block = head + "\n          " + wrapped(entry.help, 10) + "\n";
        if (!entry.words.empty()) {
            // The longest word sets the column of the explanations. For --output that is 6, so
            // "v4l2:" is followed by three spaces and "window:" by one.
            std::size_t width = 0;
            for (const auto& w : entry.words) width = std::max(width, w.word.size());
            block += "\n          Possible values:\n";
            for (const auto& w : entry.words)
                block += fmt::format("          - {}:{}{}\n", w.word, std::string(width - w.word.size() + 1, ' '), w.help);
        }
        if (!entry.default_text.empty()) block += fmt::format("\n          [default: {}]\n", entry.default_text);
        return block + "\n";
    };
    for (const auto& entry : option_table()) out += line_for(entry);
    if (long_form) {
        out += "  -h, --help\n          Print help (see a summary with '-h')\n\n";
        out += "  -V, --version\n          Print version\n";
    } else {
        // These two lines are padded by hand to column 30 and must follow if that column changes.
        out += "  -h, --help                  Print help (see more with '--help')\n";
        out += "  -V, --version               Print version\n";
    }
    return out;
}

// The word check has already turned away everything outside output_words, so the last return is
// reached only by "v4l2".
OutputTarget output_of(std::string_view word) {
    if (word == "window") return OutputTarget::Window;
    if (word == "null") return OutputTarget::Null;
    if (word == "camera") return OutputTarget::Camera;
    return OutputTarget::V4l2;
}

}  // namespace

// Checks the form and not the range: run passes the result to check_output_format before it starts
// an output.
Result<media::FrameSize> parse_resolution(std::string_view text) {
    const std::string lowered = lower_unicode(text);
    if (lowered == "2160p" || lowered == "4k") return media::FrameSize{3840, 2160};
    if (lowered == "1080p") return media::FrameSize{1920, 1080};
    if (lowered == "720p") return media::FrameSize{1280, 720};
    // Only the first x divides the text: "800X600" gives 800 and 600, and whatever follows a
    // second x is left for parse_u32 to judge.
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return fail("expected WxH, e.g. 1920x1080");
    auto width = parse_u32(text.substr(0, x));
    if (!width) return fail(width.error());
    auto height = parse_u32(text.substr(x + 1));
    if (!height) return fail(height.error());
    return media::FrameSize{*width, *height};
}

// Cleans a copy first, so " B&W " is looked up as "b&w" and gives BlackWhite. The error quotes the
// cleaned word, so "Sepia" is reported as 'sepia'.
Result<Look> parse_look(std::string_view text) {
    std::string word(trim_unicode_whitespace(text));
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Several spellings lead to one look, while the error text names just the main ones. A new
    // look has to be added to that text and to the --look help as well.
    static const std::array<std::pair<std::string_view, Look>, 14> words{{
        {"warm", Look::Warm},
        {"cool", Look::Cool},
        {"bw", Look::BlackWhite},
        {"b&w", Look::BlackWhite},
        {"mono", Look::BlackWhite},
        {"blackwhite", Look::BlackWhite},
        {"black_white", Look::BlackWhite},
        {"black-white", Look::BlackWhite},
        {"vivid", Look::Vivid},
        {"studio", Look::Studio},
        {"fade", Look::Fade},
        {"none", Look::None},
        {"off", Look::None},
        {"original", Look::None},
    }};
    for (const auto& [name, look] : words)
        if (name == word) return look;
    return fail("unknown look '{}' (choose from: none, warm, cool, bw, vivid, studio, fade)", word);
}

std::string short_help(std::string_view program) { return help_text(program, false); }
std::string long_help(std::string_view program) { return help_text(program, true); }

std::string program_file_name(const char* argv0) {
    if (argv0 == nullptr || *argv0 == '\0') return "quorvel";
    // A path that ends in a slash has an empty file name, which the next line replaces.
    const std::string name = std::filesystem::path(argv0).filename().string();
    return name.empty() ? "quorvel" : name;
}

// Help and version return status 0 and refusals 2; args is set only on the last return. Each pass
// over the list relies on the one before it.
CommandLine parse_command_line(const std::vector<std::string>& arguments, std::string_view program) {
    // Help and version win over everything else and run nothing.
    for (const auto& a : arguments) {
        // Nothing after "--" is an option, so a "--help" there is not a request for help.
        if (a == "--") break;
        if (a == "-h") return {std::nullopt, short_help(program), 0};
        if (a == "--help") return {std::nullopt, long_help(program), 0};
        if (a == "-V" || a == "--version") return {std::nullopt, fmt::format("{} {}\n", command_name, command_version), 0};
    }
    // An option followed by another option has no value: the parser would take
    // the second as the first one's value.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The whole argument is compared, so "--host=" is not found and passes here: its value is
        // joined to it, even if empty.
        const OptionSpec* entry = find_option(arguments[i]);
        if (entry == nullptr || entry->value_name.empty()) continue;
        if (i + 1 == arguments.size() || names_an_option(arguments[i + 1]))
            return {std::nullopt, refusal(missing_value_reason(*entry), program), 2};
        // Steps over the value so that it is not examined as an option itself.
        ++i;
    }

    // CLI11 reads "--host=" as "--host" alone and takes the next argument as
    // its value; a joined value, empty or not, goes to it as an argument of
    // its own instead, which CLI11 takes as it stands.
    std::vector<std::string> separated;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--") {
            // The marker and all that follows it go to CLI11 untouched.
            separated.insert(separated.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
            break;
        }
        const std::size_t equals = a.find('=');
        const OptionSpec* entry = find_option(std::string_view(a).substr(0, equals));
        // Flags and unknown names are passed on whole, with any "=value" still attached, and CLI11
        // decides about them.
        if (entry == nullptr || entry->value_name.empty()) {
            separated.push_back(a);
        } else if (equals == std::string::npos) {
            separated.push_back(a);  // its value follows (checked above)
            if (i + 1 < arguments.size()) separated.push_back(arguments[++i]);
        } else {
            // The cut is at the first "=" only: "--phone=a=b" becomes "--phone" and "a=b", and
            // "--host=" becomes "--host" and an empty string.
            separated.push_back(a.substr(0, equals));
            separated.push_back(a.substr(equals + 1));
        }
    }

    Args args;
    // The validators hold a reference to this, so it must be declared before them and outlive the
    // parse.
    std::optional<Refusal> refused;
    CLI::App app{std::string(about_text), std::string(command_name)};
    // Called without a name, this removes CLI11's built-in help option, since help has been dealt
    // with above.
    app.set_help_flag();
    // Unknown arguments are gathered instead of raising an error, so that they can be refused
    // below in this program's own words.
    app.allow_extras();

    // Wraps a test as a CLI11 validator. The test returns nothing to accept and a reason to
    // refuse, and that reason may be empty for a word list.
    auto check = [&](const OptionSpec& entry, std::function<std::optional<std::string>(const std::string&)> test) {
        return CLI::Validator(
            [&refused, &entry, test](std::string& value) -> std::string {
                auto reason = test(value);
                if (!reason) return {};
                // Only the first refusal is kept, so the message is about the first value that
                // failed.
                if (!refused) refused = Refusal{value, &entry, *reason};
                // CLI11 takes an empty string as acceptance, so an empty reason needs some text in
                // its place. The user does not see it, because the stored refusal is reported
                // instead.
                return reason->empty() ? std::string("not one of the possible values") : *reason;
            },
            std::string(entry.value_name));
    };
    auto word_check = [&](const OptionSpec& entry) {
        return check(entry, [&entry](const std::string& value) -> std::optional<std::string> {
            for (const auto& w : entry.words)
                if (w.word == value) return std::nullopt;
            return std::string();
        });
    };

    // These options are read as text and converted after the parse. Each starts from its table
    // default, so the conversions below work whether or not the option was given.
    std::string host, phone, output(find_option("--output")->default_text), size(find_option("--size")->default_text);
    std::string fps(find_option("--fps")->default_text), look(find_option("--look")->default_text);
    std::string background(find_option("--background")->default_text), background_image;
    const auto& t = option_table();
    app.add_flag(std::string(t[0].name), args.list);
    app.add_option(std::string(t[1].name), host);
    app.add_option(std::string(t[2].name), phone);
    app.add_option(std::string(t[3].name), output)->check(word_check(t[3]));
    // Written straight into Args, so the default in effect is the one in that struct; the table's
    // text is only what the help shows and has to match it.
    app.add_option(std::string(t[4].name), args.device);
    app.add_option(std::string(t[5].name), size)->check(check(t[5], [](const std::string& v) -> std::optional<std::string> {
        if (auto r = parse_resolution(v); !r) return r.error().message();
        return std::nullopt;
    }));
    app.add_option(std::string(t[6].name), fps)->check(check(t[6], [](const std::string& v) -> std::optional<std::string> {
        if (auto r = parse_u32(v); !r) return r.error().message();
        return std::nullopt;
    }));
    app.add_flag(std::string(t[7].name), args.hw_decode);
    app.add_option(std::string(t[8].name), look)->check(check(t[8], [](const std::string& v) -> std::optional<std::string> {
        if (auto r = parse_look(v); !r) return r.error().message();
        return std::nullopt;
    }));
    app.add_option(std::string(t[9].name), background)->check(word_check(t[9]));
    app.add_option(std::string(t[10].name), background_image);
    app.add_flag(std::string(t[11].name), args.pair);
    app.add_flag(std::string(t[12].name), args.no_mic);
    app.add_flag(std::string(t[13].name), args.remove_camera);

    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(separated.rbegin(), separated.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // Comes first because a failed check also surfaces as a CLI11 error, whose wording would
        // lack the value name and the tip.
        if (refused) return {std::nullopt, refusal(refusal_reason(*refused), program), 2};
        // CLI11 puts the option's name before the first colon. The tests below depend on its
        // wording; a text that fits none of them is shown as it is.
        const std::string what = e.what();
        const std::string name = what.substr(0, what.find(':'));
        const OptionSpec* entry = find_option(name);
        if (entry != nullptr && what.ends_with("missing"))
            return {std::nullopt, refusal(missing_value_reason(*entry), program), 2};
        // CLI11 says "At Most" when an option that takes one value was given more than once, as in
        // "--fps 30 --fps 60".
        if (entry != nullptr && !entry->value_name.empty() && what.find("At Most") != std::string::npos)
            return {std::nullopt,
                    refusal(fmt::format("the argument '{}' cannot be used multiple times", option_with_value(*entry)),
                            program),
                    2};
        return {std::nullopt, refusal(what, program), 2};
    }
    if (const auto extras = app.remaining(); !extras.empty())
        return {std::nullopt, refusal(unexpected_reason(extras.front()), program), 2};

    // The count tells an option given with an empty value from one left out; the string is empty
    // in both cases.
    if (app.count("--host") > 0) args.host = host;
    if (app.count("--phone") > 0) args.phone = phone;
    if (app.count("--background-image") > 0) args.background_image = background_image;
    args.output = output_of(output);
    // Dereferenced without a test: the text either passed this same function in its check or is
    // the table's default. The next two lines rest on the same rule.
    args.size = *parse_resolution(size);
    args.fps = *parse_u32(fps);
    args.look = *parse_look(look);
    args.background = background == "blur" ? BackgroundEffect::Blur : BackgroundEffect::Off;
    return {std::move(args), {}, 0};
}

}  // namespace quorvel::console
