/*
 * Sends a Ping, sleeps and tests the session's flag again, on a thread that shares ownership of
 * the session and so keeps it alive until the loop ends.
 */
#include "link/keepalive.hpp"

#include <system_error>

#include "core/thread.hpp"
#include "link/messages.hpp"
#include "link/wire.hpp"

namespace quorvel::link {

void run_ping_thread(const std::shared_ptr<Session>& session, std::chrono::milliseconds interval) {
    while (session->running.load()) {
        if (!send_json(*session->connection, FrameType::Ping, to_json_value(Ping{session->elapsed_us()}))) break;
        // Clearing `running` does not cut this sleep short; the flag is seen afterwards.
        std::this_thread::sleep_for(interval);
    }
}

Result<std::thread> spawn_ping_thread(std::shared_ptr<Session> session, std::chrono::milliseconds interval) {
    // A broken rule inside ends only this thread.
    try {
        return std::thread([session = std::move(session), interval] {
            run_guarded([&] { run_ping_thread(session, interval); });
        });
    } catch (const std::system_error& error) {
        // std::thread reports a failed start by throwing; callers get a Result.
        return fail("could not start the ping thread: {}", error.code().message());
    }
}

}  // namespace quorvel::link
