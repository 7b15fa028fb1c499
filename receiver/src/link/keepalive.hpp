#pragma once
// The session keep-alive: a thread that sends the phone a Ping holding the
// microseconds since the session's start, once right away and then after
// every interval, while the session's `running` flag is set. A failed send
// ends it silently: the session loop learns of a broken connection from its
// own reads. connect_phone joins it after clearing `running`, so the join
// waits at most one interval. When no thread can be started, the session
// ends with that error like any other session failure.

#include <chrono>
#include <memory>
#include <thread>

#include "core/error.hpp"
#include "link/session.hpp"

namespace quorvel::link {

Result<std::thread> spawn_ping_thread(std::shared_ptr<Session> session, std::chrono::milliseconds interval);
void run_ping_thread(const std::shared_ptr<Session>& session, std::chrono::milliseconds interval);

}  // namespace quorvel::link
