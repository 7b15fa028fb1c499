#pragma once
// Giving the memory the allocator keeps free back to the system.
//
// glibc gives each thread a heap of its own, and memory freed inside a heap
// (anywhere but at its end) stays resident for the process's life. A burst of
// work that is over, such as the window's fonts baked on a thread that then
// ends and their pixels freed once the renderer holds them, leaves megabytes
// so. One call after such a burst returns them; steady per-frame work, which
// frees and takes the same blocks every frame, is not to be trimmed (its
// pages would be faulted in again).

namespace quorvel::platform {

// Returns the whole free pages of every thread's heap to the system. Takes
// a few milliseconds; nothing where the allocator offers no such call.
void release_free_memory();

}  // namespace quorvel::platform
