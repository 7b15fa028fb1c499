#pragma once
// How the engine's operations have settings.json written. A ticket is taken
// together with each copy of the settings, under the state lock, so the
// file ends up with the copy taken last.
//
// The engine's own saver never writes on the caller's thread (the window's):
// it keeps the newest copy handed to it and has the engine's work thread
// write it. A copy with an older ticket than one already handed over is
// dropped, so an older copy never overwrites a newer one, and copies that
// came while a write was under way are written as one, the newest.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/work_thread.hpp"
#include "storage/settings.hpp"

namespace quorvel::engine {

class SettingsSaver {
public:
    virtual ~SettingsSaver() = default;
    virtual std::uint64_t ticket() = 0;
    virtual void save(std::uint64_t ticket, const Settings& settings) = 0;
};

class QueuedSettingsSaver final : public SettingsSaver {
public:
    using Write = std::function<void(std::uint64_t ticket, const Settings& settings)>;
    using Ticket = std::function<std::uint64_t()>;

    QueuedSettingsSaver(std::shared_ptr<WorkThread> work, Write write, Ticket ticket);

    std::uint64_t ticket() override;
    void save(std::uint64_t ticket, const Settings& settings) override;

private:
    struct Pending {
        std::mutex mutex;
        std::optional<std::uint64_t> ticket;  // of `settings`, when one waits
        Settings settings;
        std::uint64_t newest = 0;  // the newest ticket handed over so far
    };

    std::shared_ptr<WorkThread> work_;
    Write write_;
    Ticket ticket_;
    std::shared_ptr<Pending> pending_;
};

// The engine's saver of settings.json: writes through save_settings and
// logs a save that fails.
std::shared_ptr<SettingsSaver> settings_file_saver(std::shared_ptr<WorkThread> work);

}  // namespace quorvel::engine
