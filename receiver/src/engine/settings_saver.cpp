#include "engine/settings_saver.hpp"

#include "storage/logging.hpp"
#include "storage/settings_file.hpp"

namespace quorvel::engine {

QueuedSettingsSaver::QueuedSettingsSaver(std::shared_ptr<WorkThread> work, Write write, Ticket ticket)
    : work_(std::move(work)), write_(std::move(write)), ticket_(std::move(ticket)),
      pending_(std::make_shared<Pending>()) {}

std::uint64_t QueuedSettingsSaver::ticket() { return ticket_(); }

void QueuedSettingsSaver::save(std::uint64_t ticket, const Settings& settings) {
    {
        std::lock_guard lock(pending_->mutex);
        if (ticket < pending_->newest) return;
        pending_->newest = ticket;
        const bool waiting = pending_->ticket.has_value();
        pending_->ticket = ticket;
        pending_->settings = settings;
        if (waiting) return;  // the job already posted writes this copy
    }
    work_->post([pending = pending_, write = write_] {
        std::uint64_t ticket = 0;
        Settings settings;
        {
            std::lock_guard lock(pending->mutex);
            ticket = *pending->ticket;
            settings = std::move(pending->settings);
            pending->ticket.reset();
        }
        write(ticket, settings);
    });
}

std::shared_ptr<SettingsSaver> settings_file_saver(std::shared_ptr<WorkThread> work) {
    auto write = [](std::uint64_t ticket, const Settings& settings) {
        // A refused save (a path that cannot be stored as text) keeps the
        // file as it was; the user learns of it from the log.
        if (auto saved = save_settings(ticket, settings); !saved)
            log_target("quorvel_receiver::engine")->warn("could not save the settings: {}", saved.error());
    };
    return std::make_shared<QueuedSettingsSaver>(std::move(work), std::move(write),
                                                 [] { return settings_save_ticket(); });
}

}  // namespace quorvel::engine
