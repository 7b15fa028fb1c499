// quorvel-frame-server: opens the registered virtual camera as the
// platform's camera frame server would, pulls samples from it, checks them
// and prints one summary line per run (see frame_server.hpp).

#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "frame_server.hpp"

// Returns 2 for a class id that does not parse, 1 as soon as a run fails, so the runs after it do
// not happen, and 0 once all have passed. Errors go to stderr, which leaves stdout with the
// summary lines alone.
int main(int argc, char** argv) {
    CLI::App app{"Loads the registered virtual camera like the camera frame server and pulls samples from it."};
    unsigned type = 1;
    unsigned frames = 60;
    unsigned runs = 1;
    unsigned pitch = 0;
    std::string writer = "none";
    std::string clsid_text;
    app.add_option("--type", type, "media type to choose: 0 1920x1080, 1 1280x720, 2 640x360")
        ->check(CLI::Range(0u, 2u));
    app.add_option("--frames", frames, "samples to pull per run")->check(CLI::Range(1u, 100000u));
    app.add_option("--runs", runs, "runs; every second run waits for events asynchronously")
        ->check(CLI::Range(1u, 1000u));
    app.add_option("--pitch", pitch, "row pitch of the sample buffers (default: wider than the width)");
    app.add_option("--writer", writer, "pattern: write test frames into the frame feed and expect them; none: don't")
        ->check(CLI::IsMember({"none", "pattern"}));
    app.add_option("--clsid", clsid_text, "class to load instead of the registered virtual camera's");
    CLI11_PARSE(app, argc, argv);

    std::optional<GUID> clsid;
    if (!clsid_text.empty()) {
        clsid = quorvel::mf::guid_from_string(clsid_text);
        if (!clsid) {
            std::fprintf(stderr, "quorvel-frame-server: --clsid %s is not a class id in braces\n", clsid_text.c_str());
            return 2;
        }
    }
    for (unsigned run = 0; run < runs; ++run) {
        // A new server for each run, so no source, stream or last sample time carries over; the
        // library itself stays loaded between runs.
        quorvel::frame_server::FrameServer server;
        auto result = [&]() -> quorvel::Result<quorvel::frame_server::Summary> {
            if (clsid) {
                // With a class given, load() has to come first: run() takes no class id, so it is
                // told through !clsid to skip its own load.
                if (auto loaded = server.load(clsid); !loaded) return quorvel::fail(loaded.error());
            }
            // run counts from 0: the first run (0 % 2 is 0) waits synchronously, the second (1 % 2
            // is 1) asynchronously. With --runs 1 the asynchronous wait is not used.
            return server.run(type, frames, pitch, writer == "pattern", run % 2 == 1, !clsid);
        }();
        if (!result) {
            std::fprintf(stderr, "quorvel-frame-server: run %u: %s\n", run + 1, result.error().full().c_str());
            return 1;
        }
        std::printf("%s\n", result->line().c_str());
        std::fflush(stdout);
    }
    return 0;
}
