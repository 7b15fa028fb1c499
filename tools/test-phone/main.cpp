// quorvel-test-phone: plays a phone of the Quorvel phone link for tests.
// See phone_options.cpp (or --help) for what it can be told, and
// event_line.hpp for the lines it prints.

#include <csignal>
#include <cstdio>
#include <thread>

#include <gst/gst.h>

#include "core/termination.hpp"
#include "event_line.hpp"
#include "phone.hpp"
#include "phone_options.hpp"

int main(int argc, char** argv) {
    using namespace quorvel::phone;
    gst_init(nullptr, nullptr);

    ParsedOptions parsed = parse_phone_options(argc, argv);
    if (parsed.exit_text) {
        std::fputs(parsed.exit_text->c_str(), parsed.exit_code == 0 ? stdout : stderr);
        std::fputc('\n', parsed.exit_code == 0 ? stdout : stderr);
        return parsed.exit_code;
    }

    if (auto caught = quorvel::catch_termination_signals(); !caught) {
        std::fprintf(stderr, "quorvel-test-phone: %s\n", caught.error().full().c_str());
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);

    auto phone = Phone::create(parsed.options);
    if (!phone) {
        print_event("failed", {{"error", phone.error().full()}});
        std::fprintf(stderr, "quorvel-test-phone: %s\n", phone.error().full().c_str());
        return 1;
    }
    // The stopper calls into the phone, so it is woken and joined before the
    // phone is destroyed, however run ends.
    std::thread stopper([raw = phone->get()] {
        if (quorvel::wait_for_termination() != 0) raw->stop();
    });
    struct JoinedFirst {
        std::thread& thread;
        ~JoinedFirst() {
            quorvel::wake_termination_waiter();
            thread.join();
        }
    } joined_first{stopper};

    auto served = (*phone)->run();
    if (!served) {
        print_event("failed", {{"error", served.error().full()}});
        std::fprintf(stderr, "quorvel-test-phone: %s\n", served.error().full().c_str());
        return 1;
    }
    return 0;
}
