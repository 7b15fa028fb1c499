#pragma once
// Logging of both programs, on spdlog with our own filter and line format.
//
// Every module logs through the logger of its log target
// ("quorvel_receiver::engine", "quorvel_app::tray", ...); the target decides
// what the filter lets through but is not written. All loggers share one
// output, which writes each record as one whole line (log_line.hpp) and
// flushes it before the logging call returns, so lines of different threads
// never interleave and a record is on disk even if the process ends at once.
//
// Until a program sets logging up, records go to standard error with the
// filter "info". The filter comes from QUORVEL_LOG and the colour choice from
// QUORVEL_LOG_STYLE ("always", "never", anything else automatic).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace quorvel {

// The logger of one log target, made on first use and kept for the process;
// also found by spdlog::get under the same name.
std::shared_ptr<spdlog::logger> log_target(std::string_view target);

// The windowed program's logging, set up once at start before other threads
// exist: standard error plus quorvel.log in data_dir(), rotated at start when
// it has grown past 1 MiB. With the log file open it writes the first record
// ("Quorvel <version> on <os> (<arch>)") and installs a failure hook that
// logs every broken internal rule before the standard report. Never fails.
void init_logging();

// The console program's logging: standard error only, same filter and style.
void init_console_logging();

// The windowed program's output: each write goes to standard error (under a
// process-wide lock) and then to the log file, which it owns. Errors on
// either side are ignored; a write always reports the full length.
class TeeWriter {
public:
    explicit TeeWriter(int log_file);
    ~TeeWriter();
    TeeWriter(const TeeWriter&) = delete;
    TeeWriter& operator=(const TeeWriter&) = delete;

    std::size_t write(std::string_view bytes);
    void flush();

private:
    int file_;
};

// Bytes past which quorvel.log is renamed to quorvel.old.log at start.
inline constexpr std::uintmax_t log_rotation_bytes = 1024 * 1024;

// Renames quorvel.log in `dir` over quorvel.old.log when it is larger than
// log_rotation_bytes; any failure leaves the files as they are.
void rotate_log_file(const std::filesystem::path& dir);

}  // namespace quorvel
