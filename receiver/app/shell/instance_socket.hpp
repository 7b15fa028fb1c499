#pragma once
// The hand-over from a second start to the instance that already runs.
//
// The running instance listens on a Unix socket in this user's private
// runtime folder (mode 0600). A second start connects, sends the literal
// request "show\n" and ends; the running instance shows, restores and raises
// its window. The listener believes nobody: a peer whose uid is not ours is
// dropped (SO_PEERCRED), and anything but the exact request bytes does
// nothing. A socket file left by a dead instance is replaced.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "core/error.hpp"
#include "link/unique_fd.hpp"

namespace quorvel::app {

inline constexpr std::string_view show_request = "show\n";

// `quorvel-app.sock` in the private temporary folder.
Result<std::filesystem::path> instance_socket_path();

// The second start's side: asks the instance listening on `socket` to show
// its window. An error when nobody listens there.
Result<void> ask_to_show(const std::filesystem::path& socket);

class InstanceListener {
public:
    // Binds `socket` (replacing a dead one, never a live one or a file that
    // is not a socket) and calls `on_show` on its own thread, named
    // "instance-listen", for every valid request.
    static Result<std::unique_ptr<InstanceListener>> start(const std::filesystem::path& socket,
                                                           std::function<void()> on_show);
    // Stops the thread and removes the socket file if it is still ours.
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

private:
    InstanceListener() = default;
    void serve();
    void answer(int connection);

    std::filesystem::path path_;
    ino_t inode_ = 0;
    link::UniqueFd listen_;
    link::UniqueFd stop_read_, stop_write_;
    std::function<void()> on_show_;
    std::thread thread_;
};

}  // namespace quorvel::app
