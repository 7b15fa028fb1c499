#pragma once
// Stands in for the platform registry: a per-user JSON file,
// `<local data>/quorvel/registry.json` (LOCALAPPDATA, else $XDG_DATA_HOME,
// else ~/.local/share), holding keys under HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER with typed values. Key and value names compare without
// regard to ASCII case and keep the case they were first written with.
//
// Every change is a read-modify-write under an exclusive lock on a lock file
// beside it, and the new file replaces the old one atomically (mode 0600).
// The file comes from disk and may be damaged or planted: one that is not a
// regular file of this user, too large, or not in the expected shape is
// refused with ERROR_REGISTRY_CORRUPT and a description in the thread's
// error information naming the file and what is wrong. A change never writes
// over such a file: it first renames it aside ("registry.json.broken", then
// ".broken.1" ...) and says so in the error information, then starts afresh.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "mf/base.hpp"

using HKEY = struct HKEY__*;
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_QWORD = 11;

// RegGetValueW type filter.
inline constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
inline constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
inline constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
inline constexpr DWORD RRF_RT_ANY = 0x0000FFFF;

// Writes one value, creating the key and its parents. `value_name` null or
// empty is the key's default value. REG_SZ data is UTF-16 with its
// terminator; REG_DWORD 4 bytes, REG_QWORD 8. Only the two roots above.
LSTATUS RegSetKeyValueW(HKEY root, LPCWSTR sub_key, LPCWSTR value_name, DWORD type, const void* data,
                        DWORD bytes) noexcept;
// Removes the key, its values and every key below it; ERROR_FILE_NOT_FOUND
// when the key does not exist.
LSTATUS RegDeleteTreeW(HKEY root, LPCWSTR sub_key) noexcept;
// Reads one value. `data` null asks only for the size; too small a buffer
// gives ERROR_MORE_DATA with the size needed in `bytes`. A value whose type
// the filter leaves out gives ERROR_UNSUPPORTED_TYPE.
LSTATUS RegGetValueW(HKEY root, LPCWSTR sub_key, LPCWSTR value_name, DWORD flags, DWORD* type, void* data,
                     DWORD* bytes) noexcept;

namespace quorvel::mf {

// Where the registry file of this user lives.
Result<std::filesystem::path> registry_file_path();

// A REG_SZ value as UTF-8 text: the shape callers outside the camera library
// want. NotFound when the key or value is missing; a broken file or a value of
// another type gives the clear error described above.
Result<std::string> read_registry_text(HKEY root, std::string_view sub_key, std::string_view value_name);

}  // namespace quorvel::mf
