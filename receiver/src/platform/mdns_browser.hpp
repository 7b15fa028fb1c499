#pragma once
// The mDNS/DNS-SD service browser as the phone link sees it: a stream of
// resolved and removed events for one service type, delivered from the
// browser's own thread through an event channel. The channel closes when the
// browser stops or fails, and a receiver then learns that no more events will
// come once it has taken the ones already sent.
//
// Full instance names are the instance name, a dot, and the service type with
// its trailing dot ("Living Room._quorvel._tcp.local."). Each address carries
// the index of the interface it was seen on, so that an IPv6 link-local
// address can be connected to.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "link/socket_address.hpp"

namespace quorvel::platform {

struct MdnsAddress {
    link::IpAddress ip;
    std::uint32_t interface_index = 0;
};

// One TXT item: "key=value", or a key without a value (no '=').
struct TxtProperty {
    std::string key;
    std::optional<std::string> value;  // raw bytes, not yet checked as UTF-8
};

struct MdnsResolved {
    std::string full_name;
    std::vector<MdnsAddress> addresses;
    std::uint16_t port = 0;
    std::vector<TxtProperty> txt;
};

struct MdnsRemoved {
    std::string service_type;
    std::string full_name;
};

// Search started, instance seen but not yet resolved, search stopped.
struct MdnsOtherEvent {};

using MdnsEvent = std::variant<MdnsResolved, MdnsRemoved, MdnsOtherEvent>;

// Many senders, one receiver; unbounded, in order.
class MdnsEventChannel {
public:
    void send(MdnsEvent event);
    // No more events will be sent; those already sent can still be taken.
    void close();

    enum class Status { Event, TimedOut, Closed };
    struct Received {
        Status status;
        std::optional<MdnsEvent> event;
    };
    // Takes the oldest event, waiting until `deadline` at most. An event that
    // is already waiting is returned even when the deadline has passed;
    // Closed only once the channel is both closed and empty.
    Received receive_until(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<MdnsEvent> queue_;
    bool closed_ = false;
};

// A running browse. Destroying it stops the browse and closes its channel.
class MdnsBrowser {
public:
    virtual ~MdnsBrowser() = default;
    virtual std::shared_ptr<MdnsEventChannel> events() const = 0;
    // Asks the network again for the instance `full_name`, without waiting:
    // when no answer comes within `timeout`, the instance is reported removed
    // on the channel and stays away until it is announced anew. A request for
    // an instance the browser does not list, or one it cannot send, is
    // dropped.
    virtual void verify(const std::string& full_name, std::chrono::milliseconds timeout) = 0;
};

// Starts browsing for `service_type` ("_quorvel._tcp.local.").
Result<std::unique_ptr<MdnsBrowser>> start_mdns_browser(const std::string& service_type);

}  // namespace quorvel::platform
