// Giving free memory back to the system.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/free_memory.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SANITIZER_ALLOCATOR 1
#endif
#endif

namespace quorvel::platform {
namespace {

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Memory a thread took, freed by another after the first one ended (as the
// fonts' bake leaves its pixels), stays resident in the ended thread's heap
// below the block it still holds: 16 MB in written 64 KB blocks here.
TEST(FreeMemory, PagesFreedInsideAThreadsHeapGoBackToTheSystem) {
#if defined(SANITIZER_ALLOCATOR) || !defined(__GLIBC__)
    GTEST_SKIP() << "glibc's allocator only";
#else
    constexpr std::size_t block = 64 << 10, total = 16 << 20;
    std::vector<void*> blocks;
    void* kept = nullptr;
    std::thread([&] {
        for (std::size_t made = 0; made < total; made += block) {
            blocks.push_back(std::malloc(block));
            if (blocks.back() != nullptr) std::fill_n(static_cast<char*>(blocks.back()), block, 1);
        }
        kept = std::malloc(64);
    }).join();
    for (void* b : blocks) std::free(b);
    const std::size_t freed = resident_bytes();
    release_free_memory();
    EXPECT_LT(resident_bytes() + total / 4, freed);
    std::free(kept);
#endif
}

}  // namespace
}  // namespace quorvel::platform
