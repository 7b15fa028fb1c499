/*
 * Runs avahi-publish-service as a child process and turns what it prints into event lines. start()
 * passes the namespace check before it spawns anything, then hands the child to an Announcer whose
 * watcher thread reads the pipe until it ends. The destructor depends on that order in reverse: it
 * stops the child first, which ends the pipe, and only then joins the thread.
 */
#include "announcer.hpp"

#include <unistd.h>

#include "event_line.hpp"
#include "private_netns.hpp"

namespace quorvel::phone {

Result<std::unique_ptr<Announcer>> Announcer::start(const Announcement& a) {
    if (auto private_ns = check_private_network_namespace(); !private_ns)
        return fail(private_ns.error().wrap("refusing to announce by mDNS"));
    // Each TXT entry is an argument of its own and no shell is involved, so a name with spaces or
    // quotes needs no escaping.
    std::vector<std::string> argv = {"avahi-publish-service", a.name,         "_quorvel._tcp",
                                     std::to_string(a.port),  "id=" + a.id,   "v=" + a.version,
                                     "fp=" + a.fingerprint};
    if (a.pair_tag) argv.push_back("pair=" + *a.pair_tag);
    // A phone killed outright must not leave its announcement behind.
    auto child = ChildProcess::start(argv, /*merge_stderr=*/true, Lifetime::EndsWithParent);
    if (!child) return fail(child.error());
    std::unique_ptr<Announcer> announcer(new Announcer(std::move(*child)));
    // The thread keeps a plain pointer. That holds because the object stays at one heap address
    // and its destructor joins the thread before the members go.
    announcer->watcher_ = std::thread([raw = announcer.get()] { raw->watch(); });
    return announcer;
}

Announcer::~Announcer() {
    child_.stop();
    // The pipe reaches its end once the publisher is gone.
    if (watcher_.joinable()) watcher_.join();
}

void Announcer::watch() {
    std::string pending, last;
    char chunk[512];
    for (;;) {
        ssize_t got = ::read(child_.stdout_fd(), chunk, sizeof chunk);
        if (got <= 0) break;
        // A read can end in the middle of a line, so the unfinished tail waits in pending for the
        // next chunk.
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            constexpr std::string_view established = "Established under name '";
            // The prefix is 24 characters long: for a 30-character line naming 'phone', substr(24,
            // 30 - 24 - 1) takes the 5 letters and drops the closing quote.
            if (line.starts_with(established) && line.ends_with("'"))
                print_event("announced",
                            {{"name", line.substr(established.size(), line.size() - established.size() - 1)}});
            else if (!line.empty())
                last = line;
        }
    }
    print_event("announce-ended", {{"output", last}});
}

}  // namespace quorvel::phone
