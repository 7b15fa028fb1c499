/*
 * Lets a test hold on to the objects its engine works with. FakeWorld shares its clock and saver
 * with the engine through the seams, so the test can still reach both after make_engine returns.
 * Fingerprints and the pairing secret follow fixed patterns, which keeps results repeatable.
 */
#pragma once
// Fakes for engine tests: an identity that lives only in memory, a settings
// saver that records what it was asked to write, discovered phones, and an
// engine whose world (clock, camera registration, phone link, output,
// browser, randomness) is the test's.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "engine/engine.hpp"
#include "link/discovery.hpp"
#include "link/identity.hpp"
#include "link/paired_store.hpp"
#include "media/effects/looks.hpp"
#include "storage/settings.hpp"

namespace quorvel::testing {

// Every method takes the mutex, so a test may read the record while another thread saves.
class RecordingSaver final : public engine::SettingsSaver {
public:
    std::uint64_t ticket() override {
        std::lock_guard lock(mutex_);
        // The first ticket is 1, and each later one is higher by one.
        return ++next_;
    }
    void save(std::uint64_t ticket, const Settings& settings) override {
        std::lock_guard lock(mutex_);
        // Kept in call order without comparing tickets, so a save arriving late with an older
        // ticket still becomes last().
        saves_.push_back({ticket, settings});
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return saves_.size();
    }
    Settings last() const {
        std::lock_guard lock(mutex_);
        // Needs at least one save, since back() on an empty vector is undefined; check count()
        // first.
        return saves_.back().second;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::vector<std::pair<std::uint64_t, Settings>> saves_;
};

// Equal seeds give equal fingerprints. memory_identity() uses 0xC0, so a phone meant to differ
// from this computer needs another seed.
inline link::Fingerprint fingerprint_of(std::uint8_t seed) {
    link::Fingerprint fingerprint{};
    fingerprint.fill(seed);
    return fingerprint;
}

// This computer's identity with an in-memory paired store; no TLS.
inline std::shared_ptr<const link::Identity> memory_identity() {
    auto identity = std::make_shared<link::Identity>();
    identity->paired_store = std::make_shared<link::PairedStore>(std::nullopt);
    identity->fingerprint = fingerprint_of(0xC0);
    return identity;
}

inline link::DiscoveredPhone phone(std::string name, std::string ip, std::uint16_t port,
                                   std::optional<std::uint8_t> fingerprint_seed = std::nullopt,
                                   std::uint32_t protocol = 2, std::optional<std::string> id = std::nullopt) {
    link::DiscoveredPhone p;
    p.name = std::move(name);
    p.address = *link::SocketAddress::parse(ip + ":" + std::to_string(port));
    p.protocol = protocol;
    p.id = std::move(id);
    if (fingerprint_seed) p.fingerprint = fingerprint_of(*fingerprint_seed);
    return p;
}

struct FakeWorld {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RecordingSaver> saver = std::make_shared<RecordingSaver>();
    std::optional<Result<void>> registration;  // success when empty

    engine::EngineSeams seams() {
        engine::EngineSeams s;
        s.clock = clock;
        s.saver = saver;
        // Reads registration at each call, so a test can change the outcome later. It captures
        // this, so the world must stay alive and in place while the callback can run.
        s.register_camera = [this]() -> Result<void> { return registration.value_or(Result<void>{}); };
        s.random_secret = [] {
            link::PairingSecret secret{};
            // Counts up in sevens from 1 (1, 8, 15, ...), cut to eight bits.
            for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
            return secret;
        };
        s.computer_name = [] { return std::string("My PC"); };
        return s;
    }
};

// Seams passed here replace the world's whole set; to change one entry, start from world.seams().
// The identity is a Result, so a test can also pass an error.
inline engine::Engine make_engine(FakeWorld& world, Settings settings = {},
                                  Result<std::shared_ptr<const link::Identity>> identity = memory_identity(),
                                  std::optional<engine::EngineSeams> seams = std::nullopt) {
    // Built first because the next statement moves settings away.
    auto effects = std::make_shared<media::EffectsState>(settings.effects);
    return engine::Engine(std::move(settings), std::move(effects), std::move(identity),
                          seams ? std::move(*seams) : world.seams());
}

}  // namespace quorvel::testing
