// The mDNS browser on Linux: the Avahi client library talking to avahi-daemon
// over D-Bus. Avahi's callbacks run on its threaded poll's own thread; they
// turn browser and resolver results into the events of the channel. One
// resolver is kept per announced instance and (interface, protocol), so an
// instance seen on several interfaces or over IPv4 and IPv6 is reported with
// all its addresses; it stays while the browser lists the instance, even
// after a failure, because it reports the instance again when its records
// come back (the browser itself does not announce it a second time while the
// daemon still holds its pointer record).
//
// A verification is a fresh resolve of the instance with a time limit of its
// own. The daemon answers it from its cache while the instance's service
// record is fresh there; once that has lapsed it asks the network, and an
// instance that does not answer in time is reported removed. A phone killed
// without a goodbye thus leaves the list at the first verification after its
// service record lapsed, instead of when its pointer record does, which may
// take more than an hour.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <cstring>
#include <map>
#include <tuple>

#include "platform/mdns_browser.hpp"

namespace quorvel::platform {
namespace {

struct PollDeleter {
    void operator()(AvahiThreadedPoll* poll) const { avahi_threaded_poll_free(poll); }
};
struct ClientDeleter {
    void operator()(AvahiClient* client) const { avahi_client_free(client); }
};
struct BrowserDeleter {
    void operator()(AvahiServiceBrowser* browser) const { avahi_service_browser_free(browser); }
};
struct ResolverDeleter {
    void operator()(AvahiServiceResolver* resolver) const { avahi_service_resolver_free(resolver); }
};
using ResolverHandle = std::unique_ptr<AvahiServiceResolver, ResolverDeleter>;

class AvahiBrowser;

// One verification under way: its resolvers and its time limit.
struct Verification {
    AvahiBrowser* browser = nullptr;
    std::string full_name;
    const AvahiPoll* api = nullptr;
    AvahiTimeout* deadline = nullptr;
    std::vector<ResolverHandle> resolvers;

    Verification() = default;
    Verification(const Verification&) = delete;
    Verification& operator=(const Verification&) = delete;
    ~Verification() {
        resolvers.clear();
        if (deadline != nullptr) api->timeout_free(deadline);
    }
};

std::vector<TxtProperty> txt_properties(AvahiStringList* list) {
    std::vector<TxtProperty> properties;
    for (AvahiStringList* item = list; item != nullptr; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0) continue;
        TxtProperty property{key, std::nullopt};
        if (value != nullptr) property.value = std::string(value, size);
        avahi_free(key);
        avahi_free(value);
        properties.push_back(std::move(property));
    }
    return properties;
}

std::optional<link::IpAddress> ip_of(const AvahiAddress& address) {
    if (address.proto == AVAHI_PROTO_INET) {
        std::array<std::uint8_t, 4> octets{};
        std::memcpy(octets.data(), &address.data.ipv4.address, 4);
        return link::IpAddress::v4(octets);
    }
    if (address.proto == AVAHI_PROTO_INET6) {
        std::array<std::uint8_t, 16> octets{};
        std::memcpy(octets.data(), address.data.ipv6.address, 16);
        return link::IpAddress::v6(octets);
    }
    return std::nullopt;
}

class AvahiBrowser final : public MdnsBrowser {
public:
    explicit AvahiBrowser(std::string service_type) : service_type_(std::move(service_type)) {
        // "_quorvel._tcp.local." is the type "_quorvel._tcp" in the domain "local".
        std::string trimmed = service_type_;
        while (trimmed.ends_with('.')) trimmed.pop_back();
        const auto first = trimmed.find('.');
        const auto second = first == std::string::npos ? first : trimmed.find('.', first + 1);
        type_ = trimmed.substr(0, second);
        if (second != std::string::npos) domain_ = trimmed.substr(second + 1);
    }

    ~AvahiBrowser() override {
        if (poll_) avahi_threaded_poll_stop(poll_.get());
        verifications_.clear();
        resolvers_.clear();
        browser_.reset();
        client_.reset();
        poll_.reset();
        channel_->close();
    }

    Result<void> start() {
        poll_.reset(avahi_threaded_poll_new());
        if (!poll_) return fail("could not start the mDNS browser: out of memory");
        int error = 0;
        client_.reset(avahi_client_new(avahi_threaded_poll_get(poll_.get()), AvahiClientFlags(0),
                                       &AvahiBrowser::on_client, this, &error));
        if (!client_) return fail("could not reach the mDNS service: {}", avahi_strerror(error));
        browser_.reset(avahi_service_browser_new(client_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                                 domain_.empty() ? nullptr : domain_.c_str(), AvahiLookupFlags(0),
                                                 &AvahiBrowser::on_browse, this));
        if (!browser_)
            return fail("could not browse for {}: {}", service_type_, avahi_strerror(avahi_client_errno(client_.get())));
        if (avahi_threaded_poll_start(poll_.get()) < 0) return fail("could not start the mDNS browser thread");
        return {};
    }

    std::shared_ptr<MdnsEventChannel> events() const override { return channel_; }

    void verify(const std::string& full_name, std::chrono::milliseconds timeout) override {
        avahi_threaded_poll_lock(poll_.get());
        start_verification(full_name, timeout);
        avahi_threaded_poll_unlock(poll_.get());
    }

private:
    using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string>;  // interface, protocol, full name

    struct Instance {
        std::string label;  // the instance name as the daemon gave it
        std::map<std::pair<AvahiIfIndex, AvahiProtocol>, MdnsAddress> addresses;
        std::uint16_t port = 0;
        std::vector<TxtProperty> txt;
    };

    // The instance name as announced, unescaped, before the service type.
    std::string full_name(const char* name) const { return std::string(name) + "." + service_type_; }

    void publish(const std::string& name, const Instance& instance) {
        MdnsResolved resolved{name, {}, instance.port, instance.txt};
        for (const auto& [where, address] : instance.addresses) resolved.addresses.push_back(address);
        channel_->send(std::move(resolved));
    }

    // With the poll lock held (or on the poll thread).
    void start_verification(const std::string& full_name, std::chrono::milliseconds timeout) {
        const auto found = instances_.find(full_name);
        if (found == instances_.end() || verifications_.contains(full_name)) return;
        auto verification = std::make_unique<Verification>();
        verification->browser = this;
        verification->full_name = full_name;
        verification->api = avahi_threaded_poll_get(poll_.get());
        for (const auto& [where, address] : found->second.addresses) {
            const auto [interface, protocol] = where;
            ResolverHandle resolver(avahi_service_resolver_new(
                client_.get(), interface, protocol, found->second.label.c_str(), type_.c_str(),
                domain_.empty() ? nullptr : domain_.c_str(), protocol, AvahiLookupFlags(0),
                &AvahiBrowser::on_verify_resolve, verification.get()));
            if (resolver) verification->resolvers.push_back(std::move(resolver));
        }
        if (verification->resolvers.empty()) return;
        struct timeval when {};
        avahi_elapse_time(&when, static_cast<unsigned>(timeout.count()), 0);
        verification->deadline =
            verification->api->timeout_new(verification->api, &when, &AvahiBrowser::on_verify_deadline, verification.get());
        if (verification->deadline == nullptr) return;
        verifications_.emplace(full_name, std::move(verification));
    }

    // Ends the verification of `full_name`; without an answer the instance goes.
    void end_verification(const std::string& full_name, bool answered) {
        const auto found = verifications_.find(full_name);
        if (found == verifications_.end()) return;
        verifications_.erase(found);
        if (answered) return;
        if (instances_.erase(full_name) > 0) channel_->send(MdnsRemoved{service_type_, full_name});
    }

    static void on_verify_resolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                                  const char*, const char*, const char*, const char*, const AvahiAddress* address,
                                  uint16_t, AvahiStringList*, AvahiLookupResultFlags, void* data) {
        // A failure is no answer yet: the time limit decides.
        if (event != AVAHI_RESOLVER_FOUND || address == nullptr) return;
        auto* verification = static_cast<Verification*>(data);
        const std::string full_name = verification->full_name;
        verification->browser->end_verification(full_name, true);
    }

    static void on_verify_deadline(AvahiTimeout*, void* data) {
        auto* verification = static_cast<Verification*>(data);
        const std::string full_name = verification->full_name;
        verification->browser->end_verification(full_name, false);
    }

    static void on_client(AvahiClient*, AvahiClientState state, void* self) {
        if (state == AVAHI_CLIENT_FAILURE) static_cast<AvahiBrowser*>(self)->channel_->close();
    }

    static void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                          AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<AvahiBrowser*>(data);
        switch (event) {
            case AVAHI_BROWSER_NEW: {
                Key key{interface, protocol, self->full_name(name)};
                if (self->resolvers_.contains(key)) break;
                // Resolve the address family of the announcement, so IPv4 and
                // IPv6 announcements each yield their own address.
                ResolverHandle resolver(avahi_service_resolver_new(self->client_.get(), interface, protocol, name,
                                                                   type, domain, protocol, AvahiLookupFlags(0),
                                                                   &AvahiBrowser::on_resolve, self));
                if (resolver) self->resolvers_.emplace(std::move(key), std::move(resolver));
                self->channel_->send(MdnsOtherEvent{});
                break;
            }
            case AVAHI_BROWSER_REMOVE: {
                const std::string full = self->full_name(name);
                self->resolvers_.erase(Key{interface, protocol, full});
                const auto found = self->instances_.find(full);
                if (found == self->instances_.end()) {
                    self->channel_->send(MdnsRemoved{self->service_type_, full});
                    break;
                }
                found->second.addresses.erase({interface, protocol});
                if (found->second.addresses.empty()) {
                    self->instances_.erase(found);
                    self->channel_->send(MdnsRemoved{self->service_type_, full});
                } else {
                    self->publish(full, found->second);
                }
                break;
            }
            case AVAHI_BROWSER_FAILURE:
                self->channel_->close();
                break;
            case AVAHI_BROWSER_ALL_FOR_NOW:
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
                self->channel_->send(MdnsOtherEvent{});
                break;
        }
    }

    static void on_resolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol,
                           AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                           const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                           AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<AvahiBrowser*>(data);
        const std::string full = self->full_name(name);
        if (event != AVAHI_RESOLVER_FOUND || address == nullptr) {
            // Kept: it reports the instance again when its records come back.
            self->channel_->send(MdnsOtherEvent{});
            return;
        }
        const auto ip = ip_of(*address);
        if (!ip) return;
        Instance& instance = self->instances_[full];
        instance.label = name;
        instance.addresses[{interface, protocol}] =
            MdnsAddress{*ip, interface >= 0 ? static_cast<std::uint32_t>(interface) : 0};
        instance.port = port;
        instance.txt = txt_properties(txt);
        self->publish(full, instance);
    }

    std::string service_type_;
    std::string type_;
    std::string domain_;
    std::shared_ptr<MdnsEventChannel> channel_ = std::make_shared<MdnsEventChannel>();
    std::unique_ptr<AvahiThreadedPoll, PollDeleter> poll_;
    std::unique_ptr<AvahiClient, ClientDeleter> client_;
    std::unique_ptr<AvahiServiceBrowser, BrowserDeleter> browser_;
    // Touched only on the poll thread once it runs.
    std::map<Key, ResolverHandle> resolvers_;
    std::map<std::string, Instance> instances_;
    std::map<std::string, std::unique_ptr<Verification>> verifications_;
};

}  // namespace

Result<std::unique_ptr<MdnsBrowser>> start_mdns_browser(const std::string& service_type) {
    auto browser = std::make_unique<AvahiBrowser>(service_type);
    if (auto started = browser->start(); !started) return std::unexpected(started.error());
    return std::unique_ptr<MdnsBrowser>(std::move(browser));
}

}  // namespace quorvel::platform
