#pragma once
// The stand-in's one work thread: asynchronous callbacks (event queues,
// virtual-camera start) run on it in the order they were posted, never on
// the caller's thread and never under the caller's locks. The thread starts
// with the first post and lives as long as the process.

#include <functional>

namespace quorvel::mf::detail {

void post_work(std::function<void()> work);

}  // namespace quorvel::mf::detail
