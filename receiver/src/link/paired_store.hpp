#pragma once
// The phones this computer has paired with, kept in memory behind a short
// lock of their own and on disk in paired-phones.json in the per-user configuration folder. A
// phone is trusted when the text of its certificate fingerprint is in the
// list. Every stored fingerprint is in its canonical 43-character text, and
// after `add` no other entry has the same one: the list is in the order the
// phones were last paired.
//
// The windowed program and the console may run at once over one file. So a
// change (add, update, forget) is made to the list the file holds at that
// moment, read again under an exclusive lock on paired-phones.lock beside
// it, and the result is written before the lock is let go: no program's
// change is lost to another's save, and the list in memory takes up what the
// others changed. A change that could not be written stays in memory and is
// made again with the next change.
//
// The file work of this store's changes is serialised by a second lock, and
// the list in memory is never held while the file is locked, read or
// written: a reader (every frame of the window) never waits for the disk,
// another program's lock or a change being saved. A change is in memory as
// soon as it is made and the list takes up the merged result when the write
// returns.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    // The name, and the id when one is given, of the fingerprint's entry
    // become these; nothing is saved unless that changed something, and a
    // phone that is no longer in the list is not put back.
    void update(const Fingerprint& fingerprint, std::string name, std::optional<std::string> id);
    // Drops every entry of the fingerprint and saves when one was dropped.
    bool remove(const Fingerprint& fingerprint);
    // Drops every entry whose fingerprint text is exactly `text` and saves
    // when one was dropped: an entry that no fingerprint matches can still go.
    bool remove_text(std::string_view text);
    std::vector<PairedPhone> list();

    // As remove_text, in memory only, at once: the file follows with
    // save_pending(), which a caller that must not wait for the disk has run
    // elsewhere. Whether an entry went from the list in memory.
    bool remove_text_unsaved(std::string_view text);
    // Brings the changes made in memory and not yet in the file into it, as
    // the next change would.
    void save_pending();

    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    // Makes its change to the list it is given and says whether it changed
    // anything. Every change is idempotent, so it can be made again.
    using Change = std::function<bool(std::vector<PairedPhone>&)>;
    struct Unsaved {
        std::uint64_t number = 0;
        Change change;
        bool changed_memory = false;
        bool failed = false;  // a save of it failed already
    };
    struct Entries {
        std::vector<PairedPhone> phones;
        std::vector<Unsaved> unsaved;  // made in memory, not yet in the file, oldest first
        std::uint64_t next_number = 1;
    };

    // Whether `change` changed the list in memory or the one in the file.
    bool apply(const Change& change);
    // Makes the change in memory and notes it as unsaved; its number and
    // whether it changed the list.
    std::pair<std::uint64_t, bool> make_in_memory(const Change& change);
    // Brings the unsaved changes into the file under its lock; whether the
    // change numbered `mine` changed the file's list. Call with file_work_.
    bool save_unsaved(std::uint64_t mine);

    std::optional<std::filesystem::path> path_;
    std::mutex file_work_;  // taken before entries_, never the other way
    Mutex<Entries> entries_;
};

}  // namespace quorvel::link
