#pragma once
// What the console's benchmarks share: folders of their own for the console
// and the phone, and the plain player they are measured against.

#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.hpp"
#include "media/video/decoder_plan.hpp"
#include "scoped_env.hpp"
#include "stream_cost.hpp"
#include "temp_dir.hpp"

namespace quorvel::bench {

// Folders of their own for the console and the phone, and plain logs.
struct ConsoleHome {
    testing::TempDir home;
    testing::ScopedEnv roaming{"APPDATA", (home / "roaming").string()};
    testing::ScopedEnv local{"LOCALAPPDATA", (home / "local").string()};
    testing::ScopedEnv style{"QUORVEL_LOG_STYLE", "never"};
};

// gst-launch-1.0 playing the stream file in real time to a fakesink, decoded
// on the console's decoder threads and converted as its null output has it,
// its frames counted by `count`. `env` execs the player, so the child's pid
// is the player's.
inline Result<phone::ChildProcess> start_plain_player(const FrameCount& count) {
    std::vector<std::string> argv = {"env"};
    for (const auto& [name, value] : count.environment()) argv.push_back(name + "=" + value);
    argv.insert(argv.end(), {"gst-launch-1.0", "-q", "filesrc", "location=" + std::string(textured_stream_path()), "!",
                             "h264parse", "!", "avdec_h264"});
    if (const auto threads = media::decoder_threads(stream_width, stream_height, stream_fps))
        argv.push_back("max-threads=" + std::to_string(*threads));
    argv.insert(argv.end(), {"!", "videoconvert", "!", "video/x-raw,format=YUY2,width=1920,height=1080", "!",
                             "fakesink", "sync=true"});
    auto child = phone::ChildProcess::start(argv);
    if (!child) return child;
    if (!count.ready()) return fail("the frame counter did not start");
    ::close(child->stdin_fd());
    return child;
}

}  // namespace quorvel::bench
