/*
 * Gives the session's age in microseconds, the clock its Pong times are measured on.
 */
#include "link/session.hpp"

namespace quorvel::link {

std::uint64_t Session::elapsed_us() const {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Tested while still signed; a negative count would become a huge unsigned number.
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

}  // namespace quorvel::link
