#include "link/paired_store.hpp"

#include <cstdio>
#include <new>
#include <span>

#include "core/files.hpp"
#include "link/json_reader.hpp"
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
        std::filesystem::path aside = *path;
        aside += ".broken";
        if (std::rename(path->c_str(), aside.c_str()) == 0) {
            logger->warn("could not read the paired phones in {}, kept it as {}: {}", path->string(), aside.string(),
                         stored.error().full());
            return std::make_shared<PairedStore>(std::move(path));
        }
        logger->warn("could not read the paired phones in {}: {}; pairings are kept in memory only", path->string(),
                     stored.error().full());
        return std::make_shared<PairedStore>(std::nullopt);
    }

    std::vector<PairedPhone> phones;
    for (PairedPhone& phone : *stored) {
        auto fingerprint = parse_fingerprint(phone.fingerprint);
        if (!fingerprint) continue;
        phone.fingerprint = fingerprint_text(*fingerprint);
        phones.push_back(std::move(phone));
    }
    return std::make_shared<PairedStore>(std::move(path), std::move(phones));
}

PairedStore::PairedStore(std::optional<std::filesystem::path> path, std::vector<PairedPhone> phones)
    : path_(std::move(path)), phones_(std::move(phones)) {}

bool PairedStore::is_paired(const Fingerprint& fingerprint) {
    const std::string text = fingerprint_text(fingerprint);
    auto phones = phones_.lock();
    return std::any_of(phones->begin(), phones->end(), [&](const PairedPhone& p) { return p.fingerprint == text; });
}

void PairedStore::add(const Fingerprint& fingerprint, std::string name, std::optional<std::string> id) {
    PairedPhone phone{fingerprint_text(fingerprint), std::move(name), std::move(id)};
    auto phones = phones_.lock();
    std::erase_if(*phones, [&](const PairedPhone& p) { return p.fingerprint == phone.fingerprint; });
    phones->push_back(std::move(phone));
    save(*phones);
}

bool PairedStore::remove(const Fingerprint& fingerprint) { return remove_text(fingerprint_text(fingerprint)); }

bool PairedStore::remove_text(std::string_view text) {
    auto phones = phones_.lock();
    if (std::erase_if(*phones, [&](const PairedPhone& p) { return p.fingerprint == text; }) == 0) return false;
    save(*phones);
    return true;
}

std::vector<PairedPhone> PairedStore::list() { return *phones_.lock(); }

void PairedStore::save(const std::vector<PairedPhone>& phones) {
    if (!path_) return;
    if (auto written = write_atomically(*path_, paired_phones_json(phones)); !written)
        log_target(pairing_log_target)->warn("could not save the paired phones to {}: {}", path_->string(),
                                        written.error().full());
}

}  // namespace quorvel::link
