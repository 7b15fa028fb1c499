#pragma once
// The session keep-alive: a thread that sends the phone a Ping holding the
// microseconds since the session's start, once right away and then after
// every interval, while the session's `running` flag is set. A failed send
// ends it silently: the session loop learns of a broken connection from its
// own reads. connect_phone joins it after clearing `running`, so the join
// waits at most one interval.

#include <chrono>
#include <memory>
#include <thread>

#include "link/session.hpp"

namespace quorvel::link {

std::thread spawn_ping_thread(std::shared_ptr<Session> session, std::chrono::milliseconds interval);
void run_ping_thread(const std::shared_ptr<Session>& session, std::chrono::milliseconds interval);

}  // namespace quorvel::link
