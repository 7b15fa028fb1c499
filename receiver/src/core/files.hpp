#pragma once
// Whole-file reading and replacement. A replaced file is always either its
// old contents or the complete new ones: the bytes go to a temporary file of
// the writer's own, reach the disk, and only then take the target's name.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quorvel {

// The files the programs keep for themselves (settings, identity, paired
// phones, the stand-in registry) are a few kilobytes; a larger one is not
// theirs to read.
inline constexpr std::size_t max_own_file_bytes = 1 << 20;

// Reads the whole of a regular file of at most `max_bytes`. The file is
// opened without blocking, so a FIFO or a device put in its place never
// stalls the caller: anything but a regular file is refused. ErrorKind::NotFound
// when the file does not exist, ErrorKind::InvalidData when it holds more than
// `max_bytes`; other failures carry the system's text.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// The rest of an open descriptor's bytes, at most `max_bytes` of them
// (ErrorKind::InvalidData beyond), for callers that check the file they opened.
Result<std::string> read_open_file(int fd, std::size_t max_bytes);

// Writes `bytes` to `temp` (which must not exist yet; created with `mode`),
// flushes it to disk and renames it over `target`. On failure the temporary
// file is removed and `target` keeps its old contents.
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes, mode_t mode);

// "<target>.<pid>.<n>.tmp": unique to this process and to each call, so
// concurrent writers never share a temporary file.
std::filesystem::path unique_temp_path(const std::filesystem::path& target);

// Creates `dir` and any missing parents; the folders it creates get `mode`.
Result<void> create_dirs(const std::filesystem::path& dir, mode_t mode = 0755);

// Puts /dev/null on each of descriptors 0, 1 and 2 that is closed. Called
// first thing in main: a program started with one closed would hand that
// number to the next file, socket or pipe it opens, and its log lines and
// answers would go into it (into the signal pipe they stop Ctrl+C working).
void open_missing_standard_streams();

}  // namespace quorvel
