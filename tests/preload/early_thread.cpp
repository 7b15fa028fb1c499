// Loaded into a program under test with LD_PRELOAD: starts one thread before
// the program's main runs, with every signal open, the way a library's worker
// threads start while it loads. A program that takes its termination signals
// by blocking them in main and waiting on one thread dies when the kernel
// hands the signal to this thread instead.

#include <pthread.h>
#include <unistd.h>

namespace {

void* idle(void*) {
    for (;;) ::pause();
}

__attribute__((constructor)) void start_early_thread() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, idle, nullptr) == 0) pthread_detach(thread);
}

}  // namespace
