/*
 * Passes one fixed request between two processes over a Unix stream socket, with both ends here.
 * The sender connects, writes, half-closes and waits for the other end to hang up. The listener
 * binds the path, then its thread sleeps in poll on the socket and a stop pipe, answering one
 * connection at a time. Destruction writes to that pipe and joins the thread before the socket
 * file goes.
 */
#include "shell/instance_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/thread.hpp"
#include "platform/folders.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using link::UniqueFd;

// How long a connected peer may take to send its few bytes.
constexpr int request_timeout_ms = 500;

Result<sockaddr_un> address_of(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socket.string();
    // The terminating NUL needs a byte too, hence >=: with Linux's 108-byte sun_path, a path of
    // 107 bytes fits and one of 108 is refused.
    if (text.size() >= sizeof address.sun_path) return fail("socket path too long: {}", text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Also serves start as its test of life: a connect that succeeds there means somebody still
// listens, and the descriptor closes at once with nothing sent.
Result<UniqueFd> connect_to(const fs::path& socket) {
    auto address = address_of(socket);
    if (!address) return fail(address.error());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail("socket: {}", std::strerror(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return fail("connecting to {}: {}", socket.string(), std::strerror(errno));
    return fd;
}

}  // namespace

Result<fs::path> instance_socket_path() {
    auto dir = platform::private_temp_dir();
    if (!dir) return fail(dir.error());
    return *dir / "quorvel-app.sock";
}

Result<void> ask_to_show(const fs::path& socket) {
    auto fd = connect_to(socket);
    if (!fd) return fail(fd.error());
    // With MSG_NOSIGNAL a listener that has already hung up gives an EPIPE error here instead of a
    // SIGPIPE, which would by default end the process.
    const ssize_t sent = ::send(fd->get(), show_request.data(), show_request.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(show_request.size())) return fail("sending to {}: {}", socket.string(), std::strerror(errno));
    ::shutdown(fd->get(), SHUT_WR);
    // Wait for the listener to close its end, so the request has been read
    // when this returns; bounded by the listener's own timeout.
    pollfd p{fd->get(), POLLIN, 0};
    ::poll(&p, 1, request_timeout_ms * 2);
    return {};
}

Result<std::unique_ptr<InstanceListener>> InstanceListener::start(const fs::path& socket,
                                                                  std::function<void()> on_show) {
    auto address = address_of(socket);
    if (!address) return fail(address.error());
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path is refused as not a socket.
    if (::lstat(socket.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return fail("{} is not a socket", socket.string());
        if (connect_to(socket)) return fail("another instance answers on {}", socket.string());
        ::unlink(socket.c_str());  // left by an instance that is gone
    }
    std::unique_ptr<InstanceListener> listener(new InstanceListener());
    listener->path_ = socket;
    listener->on_show_ = std::move(on_show);
    listener->listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener->listen_) return fail("socket: {}", std::strerror(errno));
    if (::bind(listener->listen_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return fail("binding {}: {}", socket.string(), std::strerror(errno));
    // The folder is private already; the mode keeps the socket so wherever it is.
    if (::chmod(socket.c_str(), 0600) != 0 || ::lstat(socket.c_str(), &st) != 0) {
        ::unlink(socket.c_str());
        return fail("securing {}: {}", socket.string(), std::strerror(errno));
    }
    // From here on an early return makes the destructor remove the socket file. Before, inode_ is
    // 0 and the path is left alone, so a failed bind deletes nobody else's file.
    listener->inode_ = st.st_ino;
    if (::listen(listener->listen_.get(), 4) != 0) return fail("listening on {}: {}", socket.string(), std::strerror(errno));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("pipe: {}", std::strerror(errno));
    listener->stop_read_.reset(pipe_fds[0]);
    listener->stop_write_.reset(pipe_fds[1]);
    // Started last, because serve reads the descriptors and the callback without a lock. The raw
    // pointer stays good when the unique_ptr moves, and the destructor joins before the object
    // goes.
    listener->thread_ = spawn_named("instance-listen", [l = listener.get()] { l->serve(); });
    return listener;
}

// Must not run from within on_show: that is the listener's own thread, which cannot join itself.
InstanceListener::~InstanceListener() {
    if (stop_write_) {
        const char byte = 0;
        (void)!::write(stop_write_.get(), &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    struct stat st {};
    if (inode_ != 0 && ::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
}

void InstanceListener::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the listening socket, so a connection arriving together with the stop
        // byte goes unanswered.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        UniqueFd connection(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) answer(connection.get());
    }
}

void InstanceListener::answer(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) return;
    // Read at most one byte past the request: more than that is not the request.
    std::string received;
    char buffer[8];
    // Pieces add up: "sh" then "ow\n" makes the 5 bytes, and the peer's half-close ends the loop.
    // A sixth byte ends it too and spoils the match. The timeout applies to each wait, not to the
    // whole request.
    while (received.size() <= show_request.size()) {
        pollfd p{connection, POLLIN, 0};
        if (::poll(&p, 1, request_timeout_ms) <= 0) break;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    // The connection is still open during the callback, so a slow one delays the sender, later
    // connections and the destructor's join.
    if (received == show_request) on_show_();
}

}  // namespace quorvel::app
