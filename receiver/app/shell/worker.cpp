/*
 * Turns an exception caught on a worker thread into one error log line with the thread's name and
 * the reason.
 */
#include "shell/worker.hpp"

#include <stdexcept>

#include "storage/logging.hpp"

namespace quorvel::app {

void report_worker_failure(std::string_view name, std::exception_ptr failure) {
    std::string why = "an exception of unknown type";
    try {
        // Rethrowing is how the type behind an exception_ptr is recovered; anything not derived
        // from std::exception keeps the default text.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
    }
    log_target("quorvel_app")->error("the work of thread {} ended unexpectedly: {}", name, why);
}

}  // namespace quorvel::app
