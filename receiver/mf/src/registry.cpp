/*
 * Offers registry calls on top of a file-backed store. key_path turns a root and sub key into one
 * text path; the writing calls then change the data inside update_registry, and the reading calls
 * load it with load_registry and search it. The wide-character functions report status codes and
 * turn a failed allocation into ERROR_OUTOFMEMORY, while read_registry_text gives other code UTF-8
 * text and Result errors.
 */
#include "mf/registry.hpp"

#include <cstring>

#include "platform/folders.hpp"
#include "registry_file.hpp"

namespace {

using namespace quorvel::mf::detail;
using quorvel::mf::to_utf8;

// Joins root and sub key, so "Software\App\" under the current user becomes
// "HKEY_CURRENT_USER\Software\App". A null sub key, or one of backslashes alone, names the root
// itself; other roots give no path.
std::optional<std::string> key_path(HKEY root, LPCWSTR sub_key) {
    std::string path;
    if (root == HKEY_LOCAL_MACHINE)
        path = "HKEY_LOCAL_MACHINE";
    else if (root == HKEY_CURRENT_USER)
        path = "HKEY_CURRENT_USER";
    else
        return std::nullopt;
    std::string sub = sub_key == nullptr ? std::string() : to_utf8(sub_key);
    while (!sub.empty() && sub.back() == '\\') sub.pop_back();
    if (!sub.empty()) {
        // A leading or doubled backslash would mean a key without a name. Trailing ones are gone
        // by now, so they do no harm.
        if (sub.front() == '\\' || sub.find("\\\\") != std::string::npos) return std::nullopt;
        path += "\\" + sub;
    }
    return path;
}

bool fits_type(DWORD type, DWORD bytes) {
    switch (type) {
        // Text comes in 2-byte units, and at least one is required; RegSetKeyValueW relies on this
        // when it looks at the last two bytes.
        case REG_SZ: return bytes >= 2 && bytes % 2 == 0;
        case REG_DWORD: return bytes == 4;
        case REG_QWORD: return bytes == 8;
        default: return type <= REG_QWORD;
    }
}

DWORD filter_bit(DWORD type) {
    switch (type) {
        case REG_SZ: return RRF_RT_REG_SZ;
        case REG_BINARY: return RRF_RT_REG_BINARY;
        case REG_DWORD: return RRF_RT_REG_DWORD;
        case REG_QWORD: return RRF_RT_REG_QWORD;
        // Types without a filter bit of their own pass as soon as the caller allows at least one
        // type.
        default: return RRF_RT_ANY;
    }
}

}  // namespace

LSTATUS RegSetKeyValueW(HKEY root, LPCWSTR sub_key, LPCWSTR value_name, DWORD type, const void* data,
                        DWORD bytes) noexcept {
    try {
        auto path = key_path(root, sub_key);
        if (!path || (data == nullptr && bytes != 0) || !fits_type(type, bytes)) return ERROR_INVALID_PARAMETER;
        RegistryValue value{value_name == nullptr ? std::string() : to_utf8(value_name), type, {}};
        value.data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes);
        // Text sent as 4 bytes for two characters is stored as 6; text that already ends in a zero
        // unit is stored as it came.
        if (type == REG_SZ && (value.data[bytes - 1] != 0 || value.data[bytes - 2] != 0)) {
            value.data.push_back(0);  // the platform adds a missing terminator too
            value.data.push_back(0);
        }
        auto result = update_registry([&](RegistryData& registry) {
            RegistryKey& key = registry.key(*path);
            for (RegistryValue& old : key.values) {
                // An existing value keeps its place and the spelling of its name; just type and
                // data are replaced. This keeps a second write under the same name from adding a
                // duplicate.
                if (same_name(old.name, value.name)) {
                    old.type = value.type;
                    old.data = value.data;
                    return ERROR_SUCCESS;
                }
            }
            key.values.push_back(value);
            return ERROR_SUCCESS;
        });
        // Two layers of outcome: the result holds the status the callback returned, or else the
        // reason the store could not be updated.
        return result ? *result : registry_failure(result.error());
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegDeleteTreeW(HKEY root, LPCWSTR sub_key) noexcept {
    try {
        auto path = key_path(root, sub_key);
        if (!path) return ERROR_INVALID_PARAMETER;
        auto result = update_registry(
            [&](RegistryData& registry) { return registry.delete_tree(*path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
        return result ? *result : registry_failure(result.error());
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegGetValueW(HKEY root, LPCWSTR sub_key, LPCWSTR value_name, DWORD flags, DWORD* type, void* data,
                     DWORD* bytes) noexcept {
    try {
        auto path = key_path(root, sub_key);
        if (!path || (data != nullptr && bytes == nullptr)) return ERROR_INVALID_PARAMETER;
        auto registry = load_registry();
        if (!registry) return registry_failure(registry.error());
        const RegistryKey* key = registry->find_key(*path);
        if (key == nullptr) return ERROR_FILE_NOT_FOUND;
        const RegistryValue* value = find_value(*key, value_name == nullptr ? "" : to_utf8(value_name));
        if (value == nullptr) return ERROR_FILE_NOT_FOUND;
        // Checked before anything is written, so a refused type leaves the caller's outputs
        // unchanged.
        if ((filter_bit(value->type) & flags) == 0) return ERROR_UNSUPPORTED_TYPE;
        if (type != nullptr) *type = value->type;
        auto size = static_cast<DWORD>(value->data.size());
        // Without a size pointer the call only tests that the value exists and reports its type.
        if (bytes == nullptr) return ERROR_SUCCESS;
        // A null buffer asks for the size, so callers can query, allocate and call again.
        if (data == nullptr) {
            *bytes = size;
            return ERROR_SUCCESS;
        }
        // Nothing is copied in part: a 6-byte value and a 4-byte buffer give ERROR_MORE_DATA with
        // the size set to 6. The type has been reported already.
        if (*bytes < size) {
            *bytes = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, value->data.data(), size);
        *bytes = size;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

namespace quorvel::mf {

Result<std::filesystem::path> registry_file_path() {
    auto base = platform::local_data_dir();
    if (!base) return fail("no folder for the registry: neither LOCALAPPDATA, XDG_DATA_HOME nor HOME is set");
    return *base / "quorvel" / "registry.json";
}

Result<std::string> read_registry_text(HKEY root, std::string_view sub_key, std::string_view value_name) {
    // key_path takes wide text, so the sub key is widened here and converted back there.
    std::u16string wide = to_utf16(sub_key);
    auto path = key_path(root, wide.c_str());
    if (!path) return fail("not a registry key: {}", sub_key);
    auto registry = load_registry();
    if (!registry) return fail(registry.error());
    const RegistryKey* key = registry->find_key(*path);
    // A missing key and a missing value both carry NotFound, which load_registered_server depends
    // on; a value of the wrong type does not.
    if (key == nullptr) return fail(ErrorKind::NotFound, fmt::format("no registry key {}", *path));
    const RegistryValue* value = find_value(*key, value_name);
    if (value == nullptr)
        return fail(ErrorKind::NotFound,
                    fmt::format("no value {} under {}", value_name.empty() ? "(default)" : value_name, *path));
    if (value->type != REG_SZ) return fail("the value {} under {} is not text", value_name, *path);
    std::u16string text(value->data.size() / 2, u'\0');
    // Copies the bytes into real char16_t storage instead of casting the byte buffer's pointer.
    // Stored terminators are then stripped: 6 bytes make 3 units, of which 2 remain for a
    // two-character text.
    std::memcpy(text.data(), value->data.data(), text.size() * sizeof(char16_t));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return to_utf8(text);
}

}  // namespace quorvel::mf
