// The console receiver: start-up in order (logging, command line, the
// one-shot modes, GStreamer, identity, output, effects, console commands),
// then the connect loop for the rest of the run. The program ends through
// end_program, never by returning through static destructors while other
// threads are still inside GStreamer.

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "console/commands.hpp"
#include "console/connect_loop.hpp"
#include "console/options.hpp"
#include "console/output_choice.hpp"
#include "console/remove_camera.hpp"
#include "console/signals.hpp"
#include "console/startup.hpp"
#include "console/terminal_pairing.hpp"
#include "core/files.hpp"
#include "core/invariant.hpp"
#include "core/thread.hpp"
#include "link/identity.hpp"
#include "link/phone_search.hpp"
#include "storage/logging.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::console;

// _Exit runs no destructors or atexit handlers and flushes no streams, so text still buffered, for
// instance when output goes to a pipe, would be lost without these flushes.
[[noreturn]] void end_program(int status) {
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// Status 101 keeps a broken program apart from an ordinary failure (1) and a refused command line
// (2). The view need not end in a zero byte, so its length is passed as the precision.
[[noreturn]] void internal_failure(std::string_view message) {
    std::fprintf(stderr, "thread 'main' failed: %.*s\n", static_cast<int>(message.size()), message.data());
    end_program(101);
}

// The link names the running binary whatever argv[0] or the working directory says. The path is
// empty when the link cannot be read.
std::filesystem::path program_dir() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path();
}

// Success comes back only from the one-shot modes; the path through the connect loop ends in an
// error, which main prints before exiting with 1.
Result<void> run(const Args& args) {
    const auto log = log_target("quorvel");
    // Done before GStreamer and the identity are touched, so removing the camera works even where
    // either of them would fail.
    if (args.remove_camera) return remove_virtual_camera();

    // GStreamer reads its environment variables while it initialises, so this has to come before
    // gst_init_check.
    set_gstreamer_environment(program_dir());
    GError* gst_error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &gst_error)) {
        Error error(gst_error != nullptr ? gst_error->message : "GStreamer could not start");
        if (gst_error != nullptr) g_error_free(gst_error);
        return fail(error);
    }

    auto identity = link::load_identity();
    if (!identity) return fail(identity.error());

    // Listing needs the identity, because its paired store is handed to phone_list_lines, but it
    // needs no output, so it returns before one is started.
    if (args.list) {
        auto phones = link::discover_phones();
        if (!phones) return fail(phones.error());
        for (const auto& line : phone_list_lines(*phones, *(*identity)->paired_store)) std::cout << line << '\n';
        std::cout.flush();
        return {};
    }

    // The format, device and display checks come before any picture is chosen or pipeline started,
    // so a bad setting ends the run early.
    if (auto bounded = check_output_format(args.size, args.fps); !bounded) return bounded;
    if (args.output == OutputTarget::V4l2)
        if (auto device = check_v4l2_device(args.device); !device) return device;
    if (args.output == OutputTarget::Window)
        if (auto display = check_window_display(); !display) return display;
    auto background = choose_background(args);
    if (!background) return fail(background.error());

    auto output = start_output(args, effects_for(args, std::move(*background)));
    if (!output) return fail(output.error());
    log->info("{}", output_ready_line(args));

    // The console thread is detached and shares this slot with the connect loop; its own
    // shared_ptr copy keeps the slot alive whichever of them finishes first.
    auto slot = std::make_shared<link::SessionSlot>();
    if (!args.pair) {
        spawn_named("console", [slot] {
            run_console(std::cin, std::cout, *slot, [] { end_program(0); });
        }).detach();
        log->info("type `help` for commands");
    }
    if (!args.no_mic) log->warn("no virtual microphone: {}", "the phone's microphone is not available on this system yet");

    std::optional<QrOffer> offer;
    // An offer is made only when no phone was named. With --host or --phone it stays empty.
    if (args.pair && !args.host && !args.phone) offer = show_pairing_qr(**identity, std::cout);

    LoopContext context{args, *identity, *output, slot, offer, end_program, &system_clock()};
    return fail(run_connect_loop(context));
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before anything opens a file: the system hands out the lowest free descriptor, so a
    // later file could otherwise take the place of a closed standard stream.
    open_missing_standard_streams();
    std::set_terminate([] {
        std::fprintf(stderr, "the program failed: an exception escaped a thread\n");
        end_program(101);
    });
    init_console_logging();

    // With argc 0 both ends of the range are argv, which gives an empty list; otherwise argv[0] is
    // left out.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine command_line = parse_command_line(arguments, program_file_name(argc > 0 ? argv[0] : nullptr));
    if (!command_line.args) {
        std::fputs(command_line.text.c_str(), command_line.exit_code == 0 ? stdout : stderr);
        end_program(command_line.exit_code);
    }

    try {
        if (auto caught = end_on_termination_signals(); !caught) {
            std::fputs(error_report(caught.error()).c_str(), stderr);
            end_program(1);
        }
        auto outcome = run(*command_line.args);
        if (!outcome) {
            std::fputs(error_report(outcome.error()).c_str(), stderr);
            end_program(1);
        }
        end_program(0);
    } catch (const InvariantBroken& broken) {
        internal_failure(broken.what());
    } catch (const std::system_error& error) {
        internal_failure(error.what());
    } catch (const std::exception& error) {
        internal_failure(error.what());
    }
}
