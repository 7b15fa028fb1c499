#pragma once
// The stand-in registry's file: its shape in memory, reading it (refusing a
// file that is damaged or not ours), and changing it under the lock with an
// atomic replacement. See mf/registry.hpp for the rules callers see.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "mf/base.hpp"

namespace quorvel::mf::detail {

struct RegistryValue {
    std::string name;  // "" for the default value
    DWORD type = 0;
    std::vector<std::uint8_t> data;  // as the platform stores it: REG_SZ is UTF-16 with its terminator
};

struct RegistryKey {
    std::string path;  // "HKEY_LOCAL_MACHINE\Software\..."
    std::vector<RegistryValue> values;
};

struct RegistryData {
    std::vector<RegistryKey> keys;

    // Case-insensitive lookups; null when absent.
    RegistryKey* find_key(std::string_view path);
    const RegistryKey* find_key(std::string_view path) const;
    // Whether the key or any key below it is there.
    bool key_exists(std::string_view path) const;
    RegistryKey& key(std::string_view path);
    // Removes the key and everything below; false when none was there.
    bool delete_tree(std::string_view path);
};

bool same_name(std::string_view a, std::string_view b);
const RegistryValue* find_value(const RegistryKey& key, std::string_view name);

// The file's text and back. `parse_registry` refuses anything but the exact
// shape `render_registry` writes, with the reason.
Result<RegistryData> parse_registry(std::string_view text);
std::string render_registry(const RegistryData& data);

// Reads the registry (empty when the file does not exist yet). A refused
// file gives ErrorKind::InvalidData with a text naming the file.
Result<RegistryData> load_registry();

// Reads, lets `change` edit, and writes back, all under the exclusive lock.
// A file that cannot be read is set aside first (see mf/registry.hpp).
// `change` returns a Win32 status; anything but ERROR_SUCCESS leaves the
// file as it was and is returned.
Result<LSTATUS> update_registry(const std::function<LSTATUS(RegistryData&)>& change);

// What a failed registry call puts in the thread's error information and
// returns.
LSTATUS registry_failure(const Error& error);

}  // namespace quorvel::mf::detail
