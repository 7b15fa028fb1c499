/*
 * Keeps a small registry in one JSON file and lets several processes read and change it in turn.
 * Both entry points take a lock on a separate file and then call load_locked, which checks the
 * registry file, parses its text and gives an empty registry when there is no file. load_registry
 * stops there under a shared lock. update_registry holds an exclusive lock while a callback edits
 * the RegistryData, which is then rendered and put in place of the old file.
 * ErrorKind::InvalidData marks a file as refused or broken, and update_registry sets a file aside
 * for that kind alone.
 */
#include "registry_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "mf/com.hpp"
#include "mf/registry.hpp"

namespace quorvel::mf::detail {
namespace {

using nlohmann::json;

// The shape render_registry writes is five levels deep (document, key list, key, value list,
// value), so 8 leaves some room.
constexpr std::size_t max_depth = 8;
constexpr int file_format = 1;
// Broken files set aside are kept up to this many copies; the last is then replaced.
constexpr int max_aside_copies = 100;

// Folds ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 letters,
// must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool below(std::string_view path, std::string_view parent) {
    // The length test comes first so that path[parent.size()] is in range. The backslash test
    // keeps "A\BC" from counting as below "A\B".
    return path.size() > parent.size() && path[parent.size()] == '\\' &&
           same_name(path.substr(0, parent.size()), parent);
}

bool known_hive(std::string_view path) {
    for (std::string_view hive : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"})
        if (same_name(path, hive) || below(path, hive)) return true;
    return false;
}

// Rejects deeply nested text before the parser sees it: the file's shape
// is shallow, and a planted file must not cost the reader its stack.
bool nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so the quote in "a\"[" does not end the string and the
            // bracket after it is not counted. A backslash at the very end just moves i past the
            // end and stops the loop.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') {
            // A stray closing bracket must not take the unsigned depth below zero, where it would
            // wrap to a huge number. Unbalanced text is left for the parser to refuse.
            if (depth > 0) --depth;
        }
    }
    return true;
}

// Writes two lower-case digits per byte, high half first: 167 is 10 * 16 + 7 and becomes "a7".
std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Reverses hex_of and takes only what that writes: an odd length, an upper-case digit or any other
// character gives nullopt. Empty text gives an empty byte list, which is a valid result.
std::optional<std::vector<std::uint8_t>> bytes_of_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int h = digit(text[i]), l = digit(text[i + 1]);
        if (h < 0 || l < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(h * 16 + l));
    }
    return out;
}

std::vector<std::uint8_t> utf16_bytes(std::u16string_view text) {
    // The extra zeroed unit is the terminator that stored REG_SZ data carries: "AB" takes 6 bytes,
    // the last two of them zero.
    std::vector<std::uint8_t> out((text.size() + 1) * sizeof(char16_t), 0);
    std::memcpy(out.data(), text.data(), text.size() * sizeof(char16_t));
    return out;
}

std::string text_of_sz(const std::vector<std::uint8_t>& data) {
    // The division drops an odd last byte, so the copy below stays within the data. Zero units at
    // the end are then stripped, however many there are; zeros inside the text stay.
    std::u16string wide(data.size() / 2, u'\0');
    std::memcpy(wide.data(), data.data(), wide.size() * sizeof(char16_t));
    while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    return to_utf8(wide);
}

// Width must be 4 or 8, because the copy reads that many bytes from a 64-bit number. Negative
// numbers, fractions and strings are refused, as is a number too large for a width of 4. For
// example, 258 with width 4 becomes the bytes 2, 1, 0, 0.
std::optional<std::vector<std::uint8_t>> number_bytes(const json& data, std::size_t width) {
    if (!data.is_number_unsigned()) return std::nullopt;
    std::uint64_t n = data.get<std::uint64_t>();
    if (width == 4 && n > 0xFFFFFFFFu) return std::nullopt;
    std::vector<std::uint8_t> out(width);
    std::memcpy(out.data(), &n, width);  // little-endian, as the platform stores them
    return out;
}

std::uint64_t bytes_number(const std::vector<std::uint8_t>& data) {
    std::uint64_t n = 0;
    // Starting from zero lets short data fill just the low bytes; bytes after the eighth are
    // ignored.
    std::memcpy(&n, data.data(), std::min<std::size_t>(data.size(), 8));
    return n;
}

// An fd closed on scope exit.
struct Fd {
    int fd = -1;
    // Closing the descriptor also drops a flock taken through it, so the lock lasts as long as its
    // Fd. A copy would close the same descriptor twice, which is why lock_registry fills the
    // caller's object by reference.
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Locks a file of its own rather than the registry file: that one is replaced on each write, and a
// lock on the replaced file would no longer keep out a process that opens the new one. `how` is
// LOCK_SH or LOCK_EX, and the call waits until the lock is granted.
Result<void> lock_registry(Fd& lock, const std::filesystem::path& dir, int how) {
    if (auto made = create_dirs(dir, 0700); !made) return fail(made.error().wrap("creating " + dir.string()));
    std::filesystem::path path = dir / "registry.lock";
    lock.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock.fd < 0) return fail("opening {}: {}", path.string(), std::strerror(errno));
    // A signal can interrupt the wait; only that case is tried again.
    while (::flock(lock.fd, how) != 0)
        if (errno != EINTR) return fail("locking {}: {}", path.string(), std::strerror(errno));
    return {};
}

// The file's bytes, or why it is refused; NotFound when it does not exist.
Result<std::string> read_checked(const std::filesystem::path& path) {
    Fd file;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file test
    // below then refuses it. O_NOFOLLOW makes a symbolic link fail with ELOOP.
    file.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) {
        int error = errno;
        if (error == ENOENT) return fail(ErrorKind::NotFound, "no registry file");
        if (error == ELOOP) return fail(ErrorKind::InvalidData, "it is a symbolic link");
        return fail("{}", std::strerror(error));
    }
    struct stat info{};
    if (::fstat(file.fd, &info) != 0) return fail("{}", std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail(ErrorKind::InvalidData, "it is not a regular file");
    if (info.st_uid != ::geteuid()) return fail(ErrorKind::InvalidData, "it belongs to another user");
    // Tests the write bits of group and others: mode 0644 passes, while 0664 leaves 020 and is
    // refused.
    if ((info.st_mode & 022) != 0) return fail(ErrorKind::InvalidData, "others may write to it");
    // Read from the descriptor just checked: the name may meanwhile stand for another file.
    auto text = read_open_file(file.fd, max_own_file_bytes);
    if (!text && text.error().is(ErrorKind::InvalidData)) return fail(ErrorKind::InvalidData, "it is larger than 1 MiB");
    return text;
}

// The caller must hold the registry lock. Apart from an absent file and a lack of memory while
// parsing, failures come out as InvalidData, and update_registry answers that by moving the file
// away.
Result<RegistryData> load_locked(const std::filesystem::path& path) {
    auto text = read_checked(path);
    if (!text) {
        if (text.error().own_kind() == ErrorKind::NotFound) return RegistryData{};
        return fail(ErrorKind::InvalidData,
                    fmt::format("the registry file {} is refused: {}", path.string(), text.error().message()));
    }
    // A placeholder, since the result has to be declared outside the try block; parse_registry's
    // answer replaces it.
    Result<RegistryData> data = fail(Error("not read"));
    try {
        data = parse_registry(*text);
    } catch (const std::bad_alloc&) {
        // Short of memory, not broken: never set aside for that.
        return fail("the registry file {} could not be read: not enough memory", path.string());
    }
    if (!data)
        return fail(ErrorKind::InvalidData,
                    fmt::format("the registry file {} is broken: {}", path.string(), data.error().message()));
    return data;
}

}  // namespace

// Compares byte by byte without regard to ASCII case. Key paths and value names both go through
// here, so lookups and duplicate checks agree on what counts as the same name.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

const RegistryValue* find_value(const RegistryKey& key, std::string_view name) {
    for (const RegistryValue& v : key.values)
        if (same_name(v.name, name)) return &v;
    return nullptr;
}

// Searches from the front and returns a pointer into `keys`. Adding or deleting keys can
// invalidate it, so it must not be held across key() or delete_tree().
RegistryKey* RegistryData::find_key(std::string_view path) {
    for (RegistryKey& k : keys)
        if (same_name(k.path, path)) return &k;
    return nullptr;
}

const RegistryKey* RegistryData::find_key(std::string_view path) const {
    // The other overload changes nothing itself, and its pointer becomes const again on return.
    return const_cast<RegistryData*>(this)->find_key(path);
}

// Parents need no entry of their own. With just "HKEY_CURRENT_USER\A\B" stored,
// "HKEY_CURRENT_USER\A" exists here although find_key returns null for it.
bool RegistryData::key_exists(std::string_view path) const {
    for (const RegistryKey& k : keys)
        if (same_name(k.path, path) || below(k.path, path)) return true;
    return false;
}

// Finds the key or appends an empty one, keeping the spelling of the first caller. The reference
// is valid until `keys` next changes.
RegistryKey& RegistryData::key(std::string_view path) {
    if (RegistryKey* k = find_key(path)) return *k;
    keys.push_back(RegistryKey{std::string(path), {}});
    return keys.back();
}

bool RegistryData::delete_tree(std::string_view path) {
    std::size_t before = keys.size();
    std::erase_if(keys, [&](const RegistryKey& k) { return same_name(k.path, path) || below(k.path, path); });
    return keys.size() != before;
}

// Checks the whole text and stops at the first mismatch, so a partly read registry is never
// returned. Allocation failures may still be thrown; load_locked catches them.
Result<RegistryData> parse_registry(std::string_view text) {
    if (!nesting_within(text, max_depth)) return fail("it is nested too deeply");
    // The false argument turns parse errors into a discarded value instead of an exception.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return fail("it is not JSON");
    if (!doc.is_object()) return fail("it is not a JSON object");
    auto format = doc.find("format");
    if (format == doc.end() || !format->is_number_integer() || format->get<std::int64_t>() != file_format)
        return fail("its \"format\" is not {}", file_format);
    auto keys = doc.find("keys");
    if (keys == doc.end() || !keys->is_array()) return fail("it has no \"keys\" list");
    RegistryData data;
    for (const json& k : *keys) {
        if (!k.is_object()) return fail("a key is not an object");
        auto path = k.find("key");
        auto values = k.find("values");
        if (path == k.end() || !path->is_string()) return fail("a key has no name");
        if (values == k.end() || !values->is_array()) return fail("key {} has no \"values\" list", path->dump());
        std::string p = path->get<std::string>();
        if (!known_hive(p)) return fail("key {} is under no known root", path->dump());
        // Lookups return the first match, so a second key of the same name, even in other case,
        // could never be reached. Value names are held to the same rule below.
        if (data.find_key(p) != nullptr) return fail("key {} appears twice", path->dump());
        RegistryKey key{p, {}};
        for (const json& v : *values) {
            if (!v.is_object()) return fail("a value of key {} is not an object", path->dump());
            auto name = v.find("name");
            auto type = v.find("type");
            auto value = v.find("data");
            if (name == v.end() || !name->is_string() || type == v.end() || !type->is_number_unsigned() ||
                value == v.end())
                return fail("a value of key {} lacks its name, type or data", path->dump());
            RegistryValue out{name->get<std::string>(), 0, {}};
            if (find_value(key, out.name) != nullptr)
                return fail("value {} of key {} appears twice", name->dump(), path->dump());
            // Kept in 64 bits until the type has been checked. Cut to 32 bits at once, 4294967300
            // would turn into 4 and pass as REG_DWORD.
            std::uint64_t t = type->get<std::uint64_t>();
            std::optional<std::vector<std::uint8_t>> bytes;
            if (t == REG_SZ && value->is_string())
                bytes = utf16_bytes(to_utf16(value->get<std::string>()));
            else if (t == REG_DWORD)
                bytes = number_bytes(*value, 4);
            else if (t == REG_QWORD)
                bytes = number_bytes(*value, 8);
            else if (t != REG_SZ && t <= REG_QWORD && value->is_string())
                bytes = bytes_of_hex(value->get<std::string>());
            // Reached with no bytes for a type above REG_QWORD, for a string type holding a
            // number, for an oversized number and for malformed hex.
            if (!bytes) return fail("value {} of key {} has data that does not fit its type", name->dump(), path->dump());
            out.type = static_cast<DWORD>(t);
            out.data = std::move(*bytes);
            key.values.push_back(std::move(out));
        }
        data.keys.push_back(std::move(key));
    }
    return data;
}

// Writes each type in the form parse_registry expects: text for REG_SZ, a number for REG_DWORD and
// REG_QWORD, and hex for the others.
std::string render_registry(const RegistryData& data) {
    json keys = json::array();
    for (const RegistryKey& k : data.keys) {
        json values = json::array();
        for (const RegistryValue& v : k.values) {
            json d;
            if (v.type == REG_SZ)
                d = text_of_sz(v.data);
            else if (v.type == REG_DWORD || v.type == REG_QWORD)
                d = bytes_number(v.data);
            else
                d = hex_of(v.data);
            values.push_back({{"name", v.name}, {"type", v.type}, {"data", std::move(d)}});
        }
        keys.push_back({{"key", k.path}, {"values", std::move(values)}});
    }
    json doc = {{"format", file_format}, {"keys", std::move(keys)}};
    // With the replace handler, invalid UTF-8 is written as the replacement character; the default
    // handler would throw.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Returns a snapshot: the shared lock ends with this call, so another process may change the file
// right after. Even a read creates the directory and the lock file when they are absent.
Result<RegistryData> load_registry() {
    auto file = registry_file_path();
    if (!file) return fail(file.error());
    Fd lock;
    if (auto locked = lock_registry(lock, file->parent_path(), LOCK_SH); !locked) return fail(locked.error());
    return load_locked(*file);
}

// The outer Result reports trouble with the file, the inner status what `change` decided. `change`
// must not call load_registry or update_registry: they would open the lock file anew and wait for
// the lock held here.
Result<LSTATUS> update_registry(const std::function<LSTATUS(RegistryData&)>& change) {
    auto file = registry_file_path();
    if (!file) return fail(file.error());
    Fd lock;
    if (auto locked = lock_registry(lock, file->parent_path(), LOCK_EX); !locked) return fail(locked.error());
    auto data = load_locked(*file);
    if (!data) {
        if (!data.error().is(ErrorKind::InvalidData)) return fail(data.error());
        // Never write over what we could not read: keep it for whoever wants
        // to look, beside any copy set aside before (the lock is held).
        std::filesystem::path aside = *file;
        aside += ".broken";
        struct stat taken{};
        // Tries ".broken", then ".broken.1", ".broken.2" and so on until a name is free. lstat
        // also counts a dangling link as taken.
        for (int n = 1; ::lstat(aside.c_str(), &taken) == 0 && n <= max_aside_copies; ++n) {
            aside = *file;
            aside += ".broken." + std::to_string(n);
        }
        if (::rename(file->c_str(), aside.c_str()) != 0)
            return fail(data.error().wrap(fmt::format("setting it aside as {}: {}", aside.string(), std::strerror(errno))));
        std::fprintf(stderr, "%s; it was set aside as %s and a new one started\n", data.error().message().c_str(),
                     aside.c_str());
        data = RegistryData{};
    }
    LSTATUS status = change(*data);
    // Returning before the write is how `change` cancels an edit.
    if (status != ERROR_SUCCESS) return status;
    auto written = replace_file(*file, unique_temp_path(*file), render_registry(*data), 0600);
    if (!written) return fail(written.error().wrap("writing " + file->string()));
    return ERROR_SUCCESS;
}

// Stores the full error text for the caller first, then reduces the error to one of two codes:
// corrupt for InvalidData, and ERROR_CANTWRITE for the rest, failed reads included.
LSTATUS registry_failure(const Error& error) {
    set_error_description(error.full());
    return error.is(ErrorKind::InvalidData) ? ERROR_REGISTRY_CORRUPT : ERROR_CANTWRITE;
}

}  // namespace quorvel::mf::detail
