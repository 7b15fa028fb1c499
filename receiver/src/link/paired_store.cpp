#include "link/paired_store.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <span>

#include "core/files.hpp"
#include "link/json_reader.hpp"
#include "link/unique_fd.hpp"
#include "storage/logging.hpp"
#include "platform/folders.hpp"
#include "storage/json_writer.hpp"

namespace quorvel::link {

namespace json_read {

Result<void> read_value(const Node& node, PairedPhone& out) {
    ObjectReader object(node, "struct PairedPhone");
    object.required("fingerprint", out.fingerprint);
    object.required("name", out.name);
    object.optional("id", out.id);
    return object.finish();
}

}  // namespace json_read

namespace {

constexpr std::string_view pairing_log_target = "quorvel_receiver::pairing";

// The entries whose fingerprint parses, in its canonical text.
std::vector<PairedPhone> canonical(std::vector<PairedPhone> stored) {
    std::vector<PairedPhone> phones;
    for (PairedPhone& phone : stored) {
        auto fingerprint = parse_fingerprint(phone.fingerprint);
        if (!fingerprint) continue;
        phone.fingerprint = fingerprint_text(*fingerprint);
        phones.push_back(std::move(phone));
    }
    return phones;
}

std::filesystem::path aside_path(const std::filesystem::path& path) {
    std::filesystem::path aside = path;
    aside += ".broken";
    return aside;
}

// Every program's changes to one paired-phones file take this exclusive lock
// on a file beside it; the lock goes with the descriptor.
Result<UniqueFd> lock_beside(const std::filesystem::path& path) {
    if (path.has_parent_path())
        if (auto made = create_dirs(path.parent_path(), 0700); !made) return std::unexpected(made.error());
    std::filesystem::path lock_file = path;
    lock_file.replace_extension(".lock");
    UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail("opening {}: {}", lock_file.string(), std::strerror(errno));
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return fail("locking {}: {}", lock_file.string(), std::strerror(errno));
    return fd;
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
    auto base = platform::roaming_data_dir();
    if (!base) return std::nullopt;
    return *base / "Quorvel";
}

Result<void> write_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    if (target.has_parent_path())
        if (auto made = create_dirs(target.parent_path(), 0700); !made) return made;
    return replace_file(target, unique_temp_path(target), bytes, mode);
}

std::string paired_phones_json(const std::vector<PairedPhone>& phones) {
    JsonWriter writer;
    writer.begin_array();
    for (const PairedPhone& phone : phones) {
        writer.begin_object();
        write_str_field(writer, "fingerprint", phone.fingerprint);
        write_str_field(writer, "name", phone.name);
        if (phone.id) write_opt_str_field(writer, "id", *phone.id);
        writer.end_object();
    }
    writer.end_array();
    return writer.take();
}

Result<std::vector<PairedPhone>> parse_paired_phones(std::string_view text) {
    auto doc = json_read::parse_document(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!doc) return std::unexpected(doc.error());
    std::vector<PairedPhone> phones;
    if (auto read = read_value(json_read::Node{*doc, doc->root, ""}, phones); !read)
        return std::unexpected(read.error());
    return phones;
}

std::shared_ptr<PairedStore> PairedStore::load() {
    auto dir = config_dir();
    if (!dir) return load_file(std::nullopt);
    return load_file(*dir / "paired-phones.json");
}

std::shared_ptr<PairedStore> PairedStore::load_file(std::optional<std::filesystem::path> path) {
    if (!path) return std::make_shared<PairedStore>(std::nullopt);

    auto text = read_file(*path, max_own_file_bytes);
    if (!text && text.error().is(ErrorKind::NotFound)) return std::make_shared<PairedStore>(std::move(path));

    auto logger = log_target(pairing_log_target);
    auto memory_only = [&](const Error& error) {
        // It may hold every pairing and read fine next time: trust nobody
        // from it in this run and never write over it.
        logger->warn("could not read the paired phones in {}: {}; pairings are kept in memory only", path->string(),
                     error.full());
        return std::make_shared<PairedStore>(std::nullopt);
    };
    // A file too large to be ours counts as broken; any other failure to read
    // it (a FIFO or device in its place, no access) as unreadable.
    if (!text && !text.error().is(ErrorKind::InvalidData)) return memory_only(text.error());
    Result<std::vector<PairedPhone>> stored = fail(Error("not read"));
    try {
        stored = text ? parse_paired_phones(*text) : fail(text.error());
    } catch (const std::bad_alloc&) {
        return memory_only(Error("not enough memory to read it"));
    }
    if (!stored) {
        // Saving over it would lose every pairing it holds: keep it aside, or
        // when even that fails, never write over it in this run.
        const std::filesystem::path aside = aside_path(*path);
        if (std::rename(path->c_str(), aside.c_str()) == 0) {
            logger->warn("could not read the paired phones in {}, kept it as {}: {}", path->string(), aside.string(),
                         stored.error().full());
            return std::make_shared<PairedStore>(std::move(path));
        }
        logger->warn("could not read the paired phones in {}: {}; pairings are kept in memory only", path->string(),
                     stored.error().full());
        return std::make_shared<PairedStore>(std::nullopt);
    }

    return std::make_shared<PairedStore>(std::move(path), canonical(std::move(*stored)));
}

PairedStore::PairedStore(std::optional<std::filesystem::path> path, std::vector<PairedPhone> phones)
    : path_(std::move(path)), entries_(Entries{std::move(phones), {}}) {}

bool PairedStore::is_paired(const Fingerprint& fingerprint) {
    const std::string text = fingerprint_text(fingerprint);
    auto entries = entries_.lock();
    return std::any_of(entries->phones.begin(), entries->phones.end(),
                       [&](const PairedPhone& p) { return p.fingerprint == text; });
}

void PairedStore::add(const Fingerprint& fingerprint, std::string name, std::optional<std::string> id) {
    const PairedPhone phone{fingerprint_text(fingerprint), std::move(name), std::move(id)};
    apply([phone](std::vector<PairedPhone>& phones) {
        if (!phones.empty() && phones.back() == phone &&
            std::count_if(phones.begin(), phones.end(),
                          [&](const PairedPhone& p) { return p.fingerprint == phone.fingerprint; }) == 1)
            return false;
        std::erase_if(phones, [&](const PairedPhone& p) { return p.fingerprint == phone.fingerprint; });
        phones.push_back(phone);
        return true;
    });
}

void PairedStore::update(const Fingerprint& fingerprint, std::string name, std::optional<std::string> id) {
    apply([text = fingerprint_text(fingerprint), name = std::move(name), id = std::move(id)](
              std::vector<PairedPhone>& phones) {
        bool changed = false;
        for (PairedPhone& phone : phones) {
            if (phone.fingerprint != text) continue;
            if (phone.name != name) phone.name = name, changed = true;
            if (id && phone.id != id) phone.id = id, changed = true;
        }
        return changed;
    });
}

bool PairedStore::remove(const Fingerprint& fingerprint) { return remove_text(fingerprint_text(fingerprint)); }

namespace {

auto removal_of(std::string_view text) {
    return [text = std::string(text)](std::vector<PairedPhone>& phones) {
        return std::erase_if(phones, [&](const PairedPhone& p) { return p.fingerprint == text; }) > 0;
    };
}

}  // namespace

bool PairedStore::remove_text(std::string_view text) { return apply(removal_of(text)); }

bool PairedStore::remove_text_unsaved(std::string_view text) { return make_in_memory(removal_of(text)).second; }

void PairedStore::save_pending() {
    std::lock_guard file_work(file_work_);
    if (path_) save_unsaved(0);  // no change is numbered 0
}

std::vector<PairedPhone> PairedStore::list() { return entries_.lock()->phones; }

bool PairedStore::apply(const Change& change) {
    std::lock_guard file_work(file_work_);
    const auto [number, changed_in_memory] = make_in_memory(change);
    if (!path_) return changed_in_memory;
    return save_unsaved(number) || changed_in_memory;
}

std::pair<std::uint64_t, bool> PairedStore::make_in_memory(const Change& change) {
    auto entries = entries_.lock();
    const bool changed = change(entries->phones);
    const std::uint64_t number = entries->next_number++;
    if (path_) entries->unsaved.push_back(Unsaved{number, change, changed, false});
    return {number, changed};
}

bool PairedStore::save_unsaved(std::uint64_t mine) {
    // The changes to save and the list they made, taken together.
    std::vector<Unsaved> batch;
    std::vector<PairedPhone> in_memory;
    {
        auto entries = entries_.lock();
        batch = entries->unsaved;
        in_memory = entries->phones;
    }
    if (batch.empty()) return false;
    const std::uint64_t last = batch.back().number;
    const bool to_save =
        std::any_of(batch.begin(), batch.end(), [](const Unsaved& u) { return u.changed_memory || u.failed; });
    const auto logger = log_target(pairing_log_target);

    // The batch leaves the unsaved changes, or stays there to be made again
    // with the next change; a list read from the file becomes the one in
    // memory, with the changes made since the batch was taken.
    auto settle = [&](bool keep, std::optional<std::vector<PairedPhone>> merged) {
        auto entries = entries_.lock();
        auto& unsaved = entries->unsaved;
        auto later = std::find_if(unsaved.begin(), unsaved.end(), [&](const Unsaved& u) { return u.number > last; });
        if (keep)
            std::for_each(unsaved.begin(), later, [](Unsaved& u) { u.failed = true; });
        else
            later = unsaved.erase(unsaved.begin(), later);
        if (!merged) return;
        std::for_each(later, unsaved.end(), [&](const Unsaved& u) { u.change(*merged); });
        entries->phones = std::move(*merged);
    };
    auto kept_in_memory = [&](const Error& why) {
        logger->warn("could not save the paired phones to {}: {}", path_->string(), why.full());
        settle(true, std::nullopt);
        return false;
    };
    // Changes that changed nothing in memory are not worth a warning or a retry.
    auto nothing_to_save = [&] {
        settle(false, std::nullopt);
        return false;
    };
    // Without a folder there is no file to change.
    std::error_code ec;
    if (!to_save && path_->has_parent_path() && !std::filesystem::exists(path_->parent_path(), ec))
        return nothing_to_save();

    auto lock = lock_beside(*path_);
    if (!lock) return to_save ? kept_in_memory(lock.error()) : nothing_to_save();

    // What the file holds now is what every program has saved so far. With
    // no file, or one that does not read, the list in memory is the best one
    // left to change.
    std::vector<PairedPhone> base = in_memory;
    std::optional<std::vector<PairedPhone>> on_disk;
    std::optional<Error> broken;
    auto text = read_file(*path_, max_own_file_bytes);
    // As at loading: a file too large to be ours is broken, any other failure
    // to read it leaves it unread, and it may hold every pairing and read
    // fine next time, so it is never written over.
    if (!text && !text.error().is(ErrorKind::NotFound) && !text.error().is(ErrorKind::InvalidData))
        return to_save ? kept_in_memory(text.error()) : nothing_to_save();
    if (text) {
        Result<std::vector<PairedPhone>> stored = fail(Error("not read"));
        try {
            stored = parse_paired_phones(*text);
        } catch (const std::bad_alloc&) {
            return to_save ? kept_in_memory(Error("not enough memory to read it")) : nothing_to_save();
        }
        if (stored) {
            on_disk = *stored;
            base = canonical(std::move(*stored));
        } else {
            broken = stored.error();
        }
    } else if (text.error().is(ErrorKind::InvalidData)) {
        broken = text.error();
    }

    std::vector<PairedPhone> merged = base;
    bool changed_in_file = false;
    for (const Unsaved& unsaved : batch) {
        const bool changed = unsaved.change(merged);
        if (unsaved.number == mine) changed_in_file = changed;
    }
    // The list in memory already holds the batch: without a file that reads,
    // there is something to write when the batch changed it.
    if (on_disk ? merged != *on_disk : to_save) {
        if (broken) {
            const std::filesystem::path aside = aside_path(*path_);
            if (std::rename(path_->c_str(), aside.c_str()) != 0) {
                const int error = errno;
                return kept_in_memory(
                    Error::format("setting the unreadable file aside as {}: {}", aside.string(), std::strerror(error)));
            }
            logger->warn("could not read the paired phones in {}, kept it as {}: {}", path_->string(), aside.string(),
                         broken->full());
        }
        if (auto written = write_atomically(*path_, paired_phones_json(merged)); !written) {
            logger->warn("could not save the paired phones to {}: {}", path_->string(), written.error().full());
            settle(true, std::move(merged));
            return changed_in_file;
        }
    }
    settle(false, std::move(merged));
    return changed_in_file;
}

}  // namespace quorvel::link
