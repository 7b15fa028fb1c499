#include "storage/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "core/invariant.hpp"
#include "core/version.hpp"
#include "storage/folders.hpp"
#include "storage/log_filter.hpp"
#include "storage/log_line.hpp"
#include "storage/text.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view logging_target = "quorvel_receiver::logging";
constexpr std::string_view default_target = "quorvel_receiver";
constexpr mode_t log_folder_mode = 0700;
constexpr mode_t log_file_mode = 0600;

std::mutex& stderr_lock() {
    static std::mutex lock;
    return lock;
}

// Writes every byte it can; a missing or broken descriptor is not an error here.
void write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void write_stderr(std::string_view bytes) {
    std::lock_guard lock(stderr_lock());
    write_fully(STDERR_FILENO, bytes);
}

LogLevel from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace: return LogLevel::Trace;
    case spdlog::level::debug: return LogLevel::Debug;
    case spdlog::level::info: return LogLevel::Info;
    case spdlog::level::warn: return LogLevel::Warn;
    case spdlog::level::off: return LogLevel::Off;
    default: return LogLevel::Error;
    }
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Off: break;
    }
    return spdlog::level::off;
}

// The one output of every logger. The logger name is the record's target; the
// filter is applied here in full, the loggers' own levels only cut records
// that no directive could let through.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    void configure(std::shared_ptr<const LogFilter> filter, std::unique_ptr<TeeWriter> tee, bool colour) {
        std::lock_guard lock(mutex_);
        filter_ = std::move(filter);
        tee_ = std::move(tee);
        colour_ = colour;
    }

    std::shared_ptr<const LogFilter> filter() {
        std::lock_guard lock(mutex_);
        return filter_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const LogLevel level = from_spdlog(msg.level);
        const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        const std::string_view message(msg.payload.data(), msg.payload.size());
        if (!filter_->allows(target, level) || !filter_->message_passes(message)) return;
        const std::string line = format_log_line(msg.time, level, message, colour_);
        if (tee_) {
            tee_->write(line);
            tee_->flush();
        } else {
            write_stderr(line);
        }
    }
    void flush_() override {}

private:
    std::shared_ptr<const LogFilter> filter_;
    std::unique_ptr<TeeWriter> tee_;
    bool colour_ = false;
};

struct LogState {
    std::mutex mutex;  // guards the loggers' creation and reconfiguration
    std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
    bool failure_hook_installed = false;
};

std::shared_ptr<const LogFilter> parse_filter(std::string_view wanted, bool report) {
    std::vector<std::string> warnings;
    auto filter = std::make_shared<const LogFilter>(LogFilter::parse(wanted, warnings));
    if (report)
        for (const auto& warning : warnings) write_stderr(fmt::format("warning: {}, ignoring it\n", warning));
    return filter;
}

std::shared_ptr<spdlog::logger> make_logger(LogState& state, std::string_view target, const LogFilter& filter) {
    auto logger = std::make_shared<spdlog::logger>(std::string(target), state.sink);
    logger->set_level(to_spdlog(filter.level_for(target)));
    return logger;
}

LogState& state() {
    static LogState* instance = [] {
        auto* created = new LogState;  // kept until the process ends, like the loggers
        auto filter = parse_filter("info", false);
        created->sink->configure(filter, nullptr, false);
        auto fallback = make_logger(*created, default_target, *filter);
        fallback->set_level(to_spdlog(filter->max_level()));
        spdlog::set_default_logger(fallback);
        return created;
    }();
    return *instance;
}

std::shared_ptr<spdlog::logger> log_target_locked(LogState& s, std::string_view target) {
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = make_logger(s, target, *s.sink->filter());
    spdlog::register_logger(logger);
    return logger;
}

// Colour on standard error alone follows the terminal; a tee to the file never
// colours unless asked, so the file stays plain text.
bool colour_wanted(bool tee) {
    const char* style = std::getenv("QUORVEL_LOG_STYLE");
    const std::string_view choice = style ? style : "";
    if (choice == "always") return true;
    if (choice == "never" || tee) return false;
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && term != nullptr && std::string_view(term) != "dumb";
}

std::string filter_spec() {
    const char* wanted = std::getenv("QUORVEL_LOG");
    if (wanted == nullptr || !is_valid_utf8(wanted)) return "info";
    return wanted;
}

// Sets the shared output and brings every logger's level in line with the new filter.
void install(LogState& s, std::shared_ptr<const LogFilter> filter, std::unique_ptr<TeeWriter> tee) {
    const bool colour = colour_wanted(tee != nullptr);
    s.sink->configure(filter, std::move(tee), colour);
    // Loggers that modules made before this point (clones of an earlier
    // default logger included) are moved onto the shared output too.
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
        logger->sinks() = {s.sink};
        logger->set_level(to_spdlog(filter->level_for(logger->name())));
    });
    spdlog::default_logger()->set_level(to_spdlog(filter->max_level()));
}

std::optional<int> open_log_file() {
    const auto found = data_dir();
    if (!found) return std::nullopt;
    const fs::path& dir = *found;
    if (!create_dirs(dir, log_folder_mode)) return std::nullopt;
    rotate_log_file(dir);
    // Opened without blocking: a FIFO without a reader in the file's place
    // would hold the program at start. Only a regular file is written.
    const int fd = ::open((dir / "quorvel.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          log_file_mode);
    if (fd < 0) return std::nullopt;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

void install_failure_hook(LogState& s) {
    if (s.failure_hook_installed) return;
    s.failure_hook_installed = true;
    // The hook's own slot is what set_failure_hook gives back, so take the old
    // hook out by installing the new one and hand it over afterwards.
    auto previous = std::make_shared<FailureHook>();
    *previous = set_failure_hook([previous](std::string_view message) {
        auto logger = log_target(logging_target);
        if (state().sink->filter()->max_level() != LogLevel::Off)
            logger->error("the app hit a bug and may stop working: {}", message);
        if (*previous) (*previous)(message);
    });
}

}  // namespace

TeeWriter::TeeWriter(int log_file) : file_(log_file) {}

TeeWriter::~TeeWriter() {
    if (file_ >= 0) ::close(file_);
}

std::size_t TeeWriter::write(std::string_view bytes) {
    write_stderr(bytes);
    write_fully(file_, bytes);
    return bytes.size();
}

void TeeWriter::flush() {
    // Both sides are written straight to the system; nothing is held back here.
}

void rotate_log_file(const fs::path& dir) {
    const fs::path current = dir / "quorvel.log";
    const fs::path old = dir / "quorvel.old.log";
    struct stat info{};
    if (::stat(current.c_str(), &info) != 0) return;
    if (static_cast<std::uintmax_t>(info.st_size) <= log_rotation_bytes) return;
    ::unlink(old.c_str());
    ::rename(current.c_str(), old.c_str());
}

std::shared_ptr<spdlog::logger> log_target(std::string_view target) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return log_target_locked(s, target);
}

void init_logging() {
    LogState& s = state();
    auto filter = parse_filter(filter_spec(), true);
    std::optional<int> file = open_log_file();
    {
        std::lock_guard lock(s.mutex);
        install(s, filter, file ? std::make_unique<TeeWriter>(*file) : nullptr);
    }
    if (!file) return;
    log_target(logging_target)->info("Quorvel {} on {} ({})", version, os_name, arch_name);
    install_failure_hook(s);
}

void init_console_logging() {
    LogState& s = state();
    auto filter = parse_filter(filter_spec(), true);
    std::lock_guard lock(s.mutex);
    install(s, filter, nullptr);
}

}  // namespace quorvel
