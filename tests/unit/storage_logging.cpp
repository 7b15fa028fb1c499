// Under AddressSanitizer g++ 12 reports std::function members of <regex>'s
// own automaton as maybe uninitialized, inside the library's templates that
// this file instantiates: a false positive of that compiler in a system
// header, silenced for this file only and only in that build.
#if defined(__SANITIZE_ADDRESS__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/invariant.hpp"
#include "core/thread.hpp"
#include "storage/log_filter.hpp"
#include "storage/log_line.hpp"
#include "storage/logging.hpp"

#include <spdlog/spdlog.h>
#include "temp_dir.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A bare level is the default for all targets, and a bare module name lets everything of that
// module through. A directive covers its module and the ones below it, split at "::", so engine
// covers engine::plan but not engineer. An empty filter, or one with no valid part, passes errors
// only, and of two directives for one module the later wins.
TEST(LogFilter, PicksTheDirectiveOfTheLongestModulePath) {
    const struct {
        const char* wanted;
        const char* target;
        LogLevel level;
        bool passes;
    } cases[] = {
        {"info", "quorvel_receiver::engine", LogLevel::Info, true},
        {"info", "quorvel_receiver::engine", LogLevel::Debug, false},
        {"INFO", "quorvel_app", LogLevel::Info, true},
        {"", "quorvel_app", LogLevel::Error, true},
        {"", "quorvel_app", LogLevel::Warn, false},
        {"x=loud", "quorvel_app", LogLevel::Warn, false},
        {"off", "quorvel_app", LogLevel::Error, false},
        {"warn,quorvel_receiver::engine=trace", "quorvel_receiver::engine", LogLevel::Trace, true},
        {"warn,quorvel_receiver::engine=trace", "quorvel_receiver::engine::plan", LogLevel::Debug, true},
        {"warn,quorvel_receiver::engine=trace", "quorvel_receiver::engineer", LogLevel::Debug, false},
        {"warn,quorvel_receiver::engine=trace", "quorvel_receiver::video", LogLevel::Info, false},
        {"quorvel_app", "quorvel_app::tray", LogLevel::Trace, true},
        {"quorvel_app", "quorvel_receiver", LogLevel::Error, false},
        {"info,quorvel_app=off", "quorvel_app::tray", LogLevel::Error, false},
        {"quorvel_app=debug, quorvel_app=error", "quorvel_app", LogLevel::Warn, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        const LogFilter filter = LogFilter::parse(c.wanted, warnings);
        EXPECT_EQ(filter.allows(c.target, c.level), c.passes) << c.wanted << " / " << c.target;
    }
}

TEST(LogFilter, LeavesOutMalformedPartsAndReportsEach) {
    std::vector<std::string> warnings;
    // Four warnings: =warn, x=loud and a=b=c are malformed, and the pattern after the slash has an
    // open group. The empty part between two commas is skipped without one, and debug still
    // applies.
    const LogFilter filter = LogFilter::parse("debug,=warn,x=loud,a=b=c,,/(", warnings);
    EXPECT_EQ(warnings.size(), 4u);
    EXPECT_TRUE(filter.allows("anything", LogLevel::Debug));
    EXPECT_TRUE(filter.message_passes("no pattern survived"));
    EXPECT_EQ(filter.max_level(), LogLevel::Debug);

    warnings.clear();
    // Text after the slash is a pattern for the message. The anchor makes "disconnected" fail
    // although it contains "conn". The highest level is Trace, from a::b, although the default is
    // only warn.
    const LogFilter patterned = LogFilter::parse("warn,a::b=trace/^conn", warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(patterned.max_level(), LogLevel::Trace);
    EXPECT_TRUE(patterned.message_passes("connected to Pixel"));
    EXPECT_FALSE(patterned.message_passes("disconnected"));
}

TEST(LogFilter, RefusesAPatternTooCostlyForTheRegexLibrary) {
    // One group deeper than the limit; the table also holds a pattern of exactly 32, which must
    // pass.
    const std::string nested_deep = std::string(33, '(') + "a" + std::string(33, ')');
    // Sixteen loops inside one another, each a "*" and none a count.
    std::string nested_loops = "x";
    for (int i = 0; i < 16; ++i) nested_loops = "(?:" + nested_loops + ")*";
    // The length is judged before the nesting, as the first pattern breaks both limits and reports
    // its length. Counts multiply: (a{40}){40} holds 1600 letters and x{2}{30}{30} holds 1800,
    // both below 2000 on their own, so the steps of the groups and repeats around them count as
    // well.
    const struct {
        std::string pattern;
        std::string reason;  // empty: accepted
    } cases[] = {
        {std::string(30000, '(') + std::string(30000, ')'), "it is longer than 512 bytes"},
        {nested_deep, "it nests groups more than 32 deep"},
        {"a{99999999999999999999}", "it holds a number of more than 5 digits"},
        {"(a)\\99999999999999999999", "it holds a number of more than 5 digits"},
        {"(?:a?){1000}", "it unrolls into more than 2000 steps"},
        {"(a{40}){40}", "it unrolls into more than 2000 steps"},
        {"x{2}{30}{30}", "it unrolls into more than 2000 steps"},
        {std::string(32, '(') + "a" + std::string(32, ')'), ""},
        {"^(connected|paired) to [[:alpha:]]{1,40}.*$", ""},
        {"(?:frame|unit)s? [^,]+, \\d{1,6}", ""},
        {nested_loops, ""},  // a loop adds to the states, a count copies them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 80));
        std::vector<std::string> warnings;
        const LogFilter filter = LogFilter::parse("info/" + c.pattern, warnings);
        // Refusing the pattern must not cost the level directive before the slash.
        EXPECT_TRUE(filter.allows("quorvel_app", LogLevel::Info));
        if (c.reason.empty()) {
            // The front() is evaluated only when the check fails, which is when there is a warning
            // to show.
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], "message pattern in the log filter refused: " + c.reason);
            // Without its pattern the filter lets messages of any text through, so a mistake in it
            // does not hide records.
            EXPECT_TRUE(filter.message_passes("anything"));
        }
    }
}

TEST(LogFilter, MatchesWithoutBacktrackingAndRefusesBackReferences) {
    std::vector<std::string> warnings;
    // Backtracking would try every split of the run of letters: 2^40 ways.
    const LogFilter nested = LogFilter::parse("info/(a+)+b", warnings);
    ASSERT_TRUE(warnings.empty());
    EXPECT_FALSE(nested.message_passes(std::string(40, 'a')));
    EXPECT_TRUE(nested.message_passes(std::string(40, 'a') + "b"));

    // A back reference cannot be matched without backtracking, so the pattern is refused, unlike
    // the nested loops above.
    const LogFilter back = LogFilter::parse("info/(a)\\1", warnings);
    ASSERT_EQ(warnings.size(), 1u);
    // Only the start is compared, since the text in the brackets describes the error and may
    // differ between libraries.
    EXPECT_TRUE(warnings[0].starts_with("invalid message pattern `(a)\\1` in the log filter (")) << warnings[0];
    EXPECT_TRUE(back.message_passes("anything"));
}

TEST(LogFilter, MatchesTheStartOfALongMessageOnly) {
    std::vector<std::string> warnings;
    const LogFilter filter = LogFilter::parse("info/(a|b)*x", warnings);
    ASSERT_TRUE(warnings.empty());
    // Matching recurses about once a character: a long message would overflow the stack.
    const std::string long_message(100000, 'a');
    EXPECT_FALSE(filter.message_passes(long_message));
    // The x is the last byte inside the bound and is seen; one byte further on, in the next check,
    // it is not.
    EXPECT_TRUE(filter.message_passes(std::string(max_matched_message_bytes - 1, 'a') + "x"));
    EXPECT_FALSE(filter.message_passes(std::string(max_matched_message_bytes, 'a') + "x"));
}

TEST(LogLine, HasTheTimeLevelAndIndentedContinuations) {
    using namespace std::chrono;
    // The 900 ms are cut off, so the lines show second 09.
    const auto time = sys_days{2025y / January / 31} + 14h + 5min + 9s + 900ms;
    // Level names are padded to five characters to keep messages aligned. A line break inside a
    // message is followed by four spaces, so a continuation cannot pass for a new record. A tab is
    // kept, but other control characters are spelled out, including U+009B, which arrives as the
    // two bytes c2 9b; otherwise a phone's name could send commands to the terminal.
    const struct {
        LogLevel level;
        const char* message;
        const char* line;
    } cases[] = {
        {LogLevel::Info, "hello", "[2025-01-31T14:05:09Z INFO ] hello\n"},
        {LogLevel::Warn, "careful", "[2025-01-31T14:05:09Z WARN ] careful\n"},
        {LogLevel::Error, "two\nlines", "[2025-01-31T14:05:09Z ERROR] two\n    lines\n"},
        {LogLevel::Trace, "tab\tkept", "[2025-01-31T14:05:09Z TRACE] tab\tkept\n"},
        {LogLevel::Debug, "phone \x1b[2J\r\xc2\x9b name", "[2025-01-31T14:05:09Z DEBUG] phone \\x1b[2J\\x0d\\u{9b} name\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_log_line(time, c.level, c.message, false), c.line);

    const std::string coloured = format_log_line(time, LogLevel::Info, "hello", true);
    EXPECT_NE(coloured.find("\x1b["), std::string::npos);
    // The colour is reset before the message, so only the part in brackets is coloured.
    EXPECT_TRUE(coloured.ends_with("] \x1b[0mhello\n")) << coloured;
}

TEST(LogRotation, RotatesOnlyPastOneMebibyte) {
    // The limit itself, 1024 * 1024 = 1048576 bytes, and one byte more: a file of exactly the
    // limit stays in place.
    for (std::uintmax_t size : {std::uintmax_t{1048576}, std::uintmax_t{1048577}}) {
        testing::TempDir dir;
        std::ofstream(dir / "quorvel.log").put('x');
        // Sets the exact size without writing a mebibyte.
        fs::resize_file(dir / "quorvel.log", size);
        std::ofstream(dir / "quorvel.old.log") << "older run";
        rotate_log_file(dir.path());
        if (size == log_rotation_bytes) {
            EXPECT_EQ(fs::file_size(dir / "quorvel.log"), size);
            // The 9 bytes are "older run", so the old file was left alone. In the other case the
            // rotated log replaces it.
            EXPECT_EQ(fs::file_size(dir / "quorvel.old.log"), 9u);
        } else {
            EXPECT_FALSE(fs::exists(dir / "quorvel.log"));
            EXPECT_EQ(fs::file_size(dir / "quorvel.old.log"), size);
        }
    }
}

// What one run of init_logging left behind.
constexpr int hold_slot_twice_line = __LINE__ + 1;
[[noreturn]] void hold_slot_twice() { fail_invariant("slot held twice"); }

// Filled in by run_scenario once logging is over, then read by the scenario's check.
struct Run {
    // Tells a missing log from an empty one, as both leave the text empty.
    bool log_exists = false;
    std::string log;
    std::string err;
    std::string fifo;  // what reached a FIFO in the log file's place
};

// One set-up of the environment and the check that judges its Run.
struct Scenario {
    const char* name;
    // No value unsets the variable, while an empty text sets it to nothing. The two differ: unset
    // lets info through, empty only errors.
    std::optional<const char*> filter;
    std::optional<const char*> style;
    // Puts a file where the folder named by LOCALAPPDATA should be, so no log folder can be made.
    bool block_log_folder;
    // Returns one text for each thing found wrong; an empty list is a pass.
    std::function<std::vector<std::string>(const Run&)> problems;
    // Last and defaulted, so that only the FIFO scenario has to name it. It has no effect when
    // block_log_folder is set.
    bool fifo_log = false;
};

// Counts overlapping matches too, as the search resumes one character after each hit: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Runs in a fresh copy of this program (see the death tests below): sets up
// logging, logs from three threads, breaks a rule on a named thread, and
// returns 0 when `problems` finds nothing wrong.
int run_scenario(const Scenario& scenario) {
    Run run;
    // Outside the block, as they are printed after the temporary folder is gone.
    std::vector<std::string> problems;
    {
        testing::TempDir dir;
        ::setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
        int fifo_reader = -1;
        if (scenario.block_log_folder) std::ofstream(dir / "local").put('x');
        else if (scenario.fifo_log) {
            // With a reader the writer's open cannot block, so a program that
            // writes into the FIFO fails this run instead of hanging it.
            fs::create_directories(dir / "local/Quorvel");
            ::mkfifo((dir / "local/Quorvel/quorvel.log").c_str(), 0600);
            // O_NONBLOCK lets this open return although there is no writer yet, and later lets the
            // read loop end when the FIFO is empty.
            fifo_reader = ::open((dir / "local/Quorvel/quorvel.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else {
            fs::create_directories(dir / "local/Quorvel");
            // Text from before the run; check_defaults wants it still on top, which shows that the
            // log is appended to.
            std::ofstream(dir / "local/Quorvel/quorvel.log") << "earlier run\n";
        }
        // The variables are set before init_logging runs and are unset where the scenario gives
        // none, so the environment of whoever runs the tests has no say.
        if (scenario.filter) ::setenv("QUORVEL_LOG", *scenario.filter, 1);
        else ::unsetenv("QUORVEL_LOG");
        if (scenario.style) ::setenv("QUORVEL_LOG_STYLE", *scenario.style, 1);
        else ::unsetenv("QUORVEL_LOG_STYLE");

        // Kept so that the problems found can be printed to the real standard error later.
        const int saved_stderr = ::dup(STDERR_FILENO);
        // A file takes any amount of output without a reader, where a pipe could fill up and block
        // the loggers.
        const int captured = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(captured, STDERR_FILENO);

        // A module that made its logger before the set-up, from spdlog's own default.
        auto early = spdlog::default_logger()->clone("quorvel_receiver::pairing");
        // Registered by name, so spdlog's registry holds it when init_logging runs; check_defaults
        // then looks for its record in the log file.
        spdlog::register_logger(early);

        init_logging();
        early->info("early logger record");
        auto engine = log_target("quorvel_receiver::engine");
        engine->debug("debug record");
        engine->info("info record");
        engine->error("error record\nsecond line");
        std::vector<std::thread> loggers;
        // Two threads of 200 records make the 400 lines that check_defaults counts. Each record
        // looks its logger up again, so log_target is called from both threads at once as well.
        for (int t = 0; t < 2; ++t)
            loggers.emplace_back([t] {
                for (int i = 0; i < 200; ++i) log_target("quorvel_app")->error("thread {} line {}", t, i);
            });
        for (auto& thread : loggers) thread.join();
        // The broken rule must end only its own thread: join has to return for the checks to run
        // at all. Standard error is still captured here, so the report lands in run.err.
        spawn_named("worker", [] { hold_slot_twice(); }).join();

        ::dup2(saved_stderr, STDERR_FILENO);
        ::close(captured);
        run.err = read_file(dir / "stderr.txt").value_or("");
        if (fifo_reader >= 0) {
            char buffer[4096];
            // All writers are done by now, so a read of 0 or -1 means that nothing is left.
            for (ssize_t got; (got = ::read(fifo_reader, buffer, sizeof buffer)) > 0;) run.fifo.append(buffer, got);
            ::close(fifo_reader);
        }
        // With a FIFO at this path, check_no_file expects log_exists to be false, so read_file has
        // to give no value for it.
        auto log = read_file(dir / "local/Quorvel/quorvel.log");
        run.log_exists = log.has_value();
        run.log = log.value_or("");
        problems = scenario.problems(run);
    }
    for (const auto& problem : problems) fprintf(stderr, "%s: %s\n", scenario.name, problem.c_str());
    // Both texts are shown only on failure, as the files they came from no longer exist.
    if (!problems.empty()) fprintf(stderr, "log:\n%s\nstandard error:\n%s\n", run.log.c_str(), run.err.c_str());
    return problems.empty() ? 0 : 1;
}

// Spells out the version and the platform, so it has to change along with either.
const std::string first_record = "Quorvel 0.2.0 on linux (x86_64)";
// The file, line and column of the broken rule, then its text on a line of its own.
const std::string bug_line = "the app hit a bug and may stop working: a broken rule stopped a thread at ";
// A regex fragment, hence the escaped dot; any column will do. The line number comes from __LINE__
// + 1, so hold_slot_twice must stay directly below that constant, with nothing in between.
const std::string bug_place = "tests/unit/storage_logging\\.cpp:" + std::to_string(hold_slot_twice_line) + ":\\d+:";

std::vector<std::string> check_defaults(const Run& run) {
    std::vector<std::string> p;
    // The brackets in first_record would form a regex group, so a backslash is put before each.
    // The match starts at the top of the log, which fixes the order: the earlier run's text, then
    // the first record.
    const std::regex first("^earlier run\n\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ INFO \\] " +
                           std::regex_replace(first_record, std::regex(R"([()])"), R"(\$&)") + "\n");
    if (!std::regex_search(run.log, first)) p.push_back("no first record after the earlier run");
    if (count(run.log, "debug record") != 0) p.push_back("a debug record passed the default filter");
    if (count(run.log, "INFO ] info record\n") != 1) p.push_back("no info record");
    if (count(run.log, "INFO ] early logger record\n") != 1) p.push_back("a logger made early missed the file");
    if (count(run.log, "ERROR] error record\n    second line\n") != 1) p.push_back("no indented continuation");
    // The \S* admits whatever path prefix the compiler put before tests/unit. The bug text serves
    // both as a regex and as plain text for count, which works because it has no special
    // characters.
    if (!std::regex_search(run.log, std::regex("ERROR\\] " + bug_line + "\\S*" + bug_place + "\n    slot held twice\n")) ||
        count(run.log, bug_line) != 1)
        p.push_back("the broken rule was not logged once with its place");
    if (count(run.err, bug_line) != 1) p.push_back("standard error lacks the logged bug");
    // Twice: once as the continuation of the logged record, and once in the standard report that
    // comes after it.
    if (count(run.err, "slot held twice") != 2) p.push_back("the standard report did not follow");
    // Allows the earlier run's text, a stamped record or an indented continuation. Two records
    // merged by racing threads, or one cut short, fit none of these or fail the count of 400.
    const std::regex line(R"(^(earlier run|\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN |INFO |DEBUG|TRACE)\] .*|    .*)$)");
    std::size_t thread_lines = 0;
    for (std::size_t start = 0; start < run.log.size();) {
        // If the last line has no line break, end is npos, substr takes the rest and start moves
        // to the end of the log.
        const std::size_t end = run.log.find('\n', start);
        const std::string text = run.log.substr(start, end - start);
        if (!std::regex_match(text, line)) p.push_back("a broken line: " + text);
        if (text.find("] thread ") != std::string::npos) ++thread_lines;
        start = end == std::string::npos ? run.log.size() : end + 1;
    }
    if (thread_lines != 400) p.push_back("lines of the two threads were lost or merged");
    if (run.log.find('\x1b') != std::string::npos) p.push_back("colour codes without being asked");
    return p;
}

std::vector<std::string> check_warn(const Run& run) {
    std::vector<std::string> p;
    // The first record is logged at info, so this filter holds it back, while the bug record is an
    // error and still has to appear.
    if (count(run.log, first_record) != 0) p.push_back("the first record passed a warn filter");
    if (count(run.log, "info record") != 0) p.push_back("an info record passed a warn filter");
    if (count(run.log, bug_line) != 1) p.push_back("the failure hook is missing");
    // Matched with its line break, so the warning has to stand complete on standard error.
    if (count(run.err, "warning: invalid log filter directive `x=loud`, ignoring it\n") != 1)
        p.push_back("no warning for the malformed directive");
    return p;
}

std::vector<std::string> check_errors_only(const Run& run) {
    std::vector<std::string> p;
    // Searches the whole log for the level names, so one stray record of either kind is enough to
    // fail.
    if (count(run.log, "WARN") + count(run.log, "INFO") != 0) p.push_back("more than errors passed");
    if (count(run.log, "error record") != 1) p.push_back("the error record is missing");
    return p;
}

std::vector<std::string> check_no_file(const Run& run) {
    std::vector<std::string> p;
    if (run.log_exists) p.push_back("a log file was made");
    if (count(run.err, "INFO ] info record\n") != 1) p.push_back("records did not reach standard error");
    // The first record and the failure hook come only with a log file, so neither may show up here
    // although other records do.
    if (count(run.err, first_record) != 0) p.push_back("a first record without a log file");
    if (count(run.err, "the app hit a bug") != 0) p.push_back("a failure hook without a log file");
    // Once, not twice as in check_defaults, because no logged copy comes before the report.
    if (count(run.err, "slot held twice") != 1) p.push_back("the standard report is missing");
    return p;
}

std::vector<std::string> check_fifo_untouched(const Run& run) {
    // A FIFO has to be treated as if no log file could be opened, so all of those checks apply,
    // and nothing may have been written into it.
    std::vector<std::string> p = check_no_file(run);
    if (!run.fifo.empty()) p.push_back("records went into the FIFO");
    return p;
}

std::vector<std::string> check_colour(const Run& run) {
    std::vector<std::string> p;
    // "always" holds for the file too, although it is not a terminal.
    if (count(run.log, "\x1b[") == 0) p.push_back("no colour codes in the log file");
    return p;
}

const Scenario scenarios[] = {
    {"defaults", std::nullopt, std::nullopt, false, check_defaults},
    {"warn", "warn,x=loud", std::nullopt, false, check_warn},
    {"empty filter", "", std::nullopt, false, check_errors_only},
    {"no log folder", std::nullopt, std::nullopt, true, check_no_file},
    {"a FIFO as the log file", std::nullopt, std::nullopt, false, check_fifo_untouched, true},
    {"colour", std::nullopt, "always", false, check_colour},
};

// Each run sets up the process-wide logger once, as a program does, so it runs
// in a fresh copy of this test program.
TEST(InitLogging, SetsUpTheLogFileTheFirstRecordAndTheFailureHook) {
    // This style starts the program anew for each death test instead of only forking, so spdlog's
    // registry starts fresh each time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any output, so the exit code alone decides: 0 when the scenario's
    // check found no problem.
    for (const Scenario& scenario : scenarios)
        EXPECT_EXIT(std::exit(run_scenario(scenario)), ::testing::ExitedWithCode(0), "") << scenario.name;
}

}  // namespace
}  // namespace quorvel
