#pragma once
// The phones this computer has paired with, kept in memory behind one lock
// and on disk in paired-phones.json in the per-user configuration folder. A
// phone is trusted when the text of its certificate fingerprint is in the
// list. Every stored fingerprint is in its canonical 43-character text, and
// after `add` no other entry has the same one: the list is in the order the
// phones were last paired. Changes and their file writes happen one at a time
// under the lock, so the file always ends up with the latest list.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/mutex.hpp"
#include "link/fingerprint.hpp"

namespace quorvel::link {

struct PairedPhone {
    std::string fingerprint;        // fingerprint_text of the phone's certificate
    std::string name;               // as the phone introduced itself
    std::optional<std::string> id;  // the phone's own id, when it gave one
    bool operator==(const PairedPhone&) const = default;
};

// APPDATA (or its Linux counterpart) plus "Quorvel"; absent when there is none.
// It is not created here: write_atomically creates it with the first file.
std::optional<std::filesystem::path> config_dir();

// Replaces `target` as a whole: the bytes go to a temporary file of this
// writer's own (mode `mode`), reach the disk and take the target's name in
// one step, so the target is always either the old file or the complete new
// one. Missing folders above it are created private to the user (0700).
Result<void> write_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600);

// The text of a paired-phones file: a pretty-printed array of objects with
// `fingerprint`, `name` and, when present, `id`.
std::string paired_phones_json(const std::vector<PairedPhone>& phones);

// The entries of a paired-phones file, or why it is broken.
Result<std::vector<PairedPhone>> parse_paired_phones(std::string_view text);

class PairedStore {
public:
    // The store of config_dir()/paired-phones.json.
    static std::shared_ptr<PairedStore> load();
    // The store of `path`, or one kept only in memory when absent. A missing
    // file gives an empty list. A file whose content does not parse is set
    // aside as "<name>.broken" (replacing an older broken copy) with a
    // warning, and the list starts empty, so the next save cannot destroy
    // the pairings it held. A file that cannot be read, or cannot be set
    // aside, gives a warning and an empty list kept in memory only: the file
    // is never written over in that run. Entries whose fingerprint does not
    // parse are dropped; the others get their canonical text.
    static std::shared_ptr<PairedStore> load_file(std::optional<std::filesystem::path> path);

    explicit PairedStore(std::optional<std::filesystem::path> path, std::vector<PairedPhone> phones = {});

    bool is_paired(const Fingerprint& fingerprint);
    // Drops every entry of the fingerprint, appends the new one and saves.
    void add(const Fingerprint& fingerprint, std::string name, std::optional<std::string> id);
    // Drops every entry of the fingerprint and saves when one was dropped.
    bool remove(const Fingerprint& fingerprint);
    // Drops every entry whose fingerprint text is exactly `text` and saves
    // when one was dropped: an entry that no fingerprint matches can still go.
    bool remove_text(std::string_view text);
    std::vector<PairedPhone> list();

    // For callers that change entries in place: hold the guard, change the
    // list, call save with it, then release the guard.
    Mutex<std::vector<PairedPhone>>::Guard lock() { return phones_.lock(); }
    // Writes `phones` to the file; a failure is logged as a warning and the
    // list in memory keeps the change.
    void save(const std::vector<PairedPhone>& phones);

    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    std::optional<std::filesystem::path> path_;
    Mutex<std::vector<PairedPhone>> phones_;
};

}  // namespace quorvel::link
