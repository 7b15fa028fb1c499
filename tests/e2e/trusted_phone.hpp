#pragma once
// Starts the test phone and makes this computer's identity in `config_dir`
// with that phone already paired, as a receiver that paired before would be.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "link/fingerprint.hpp"
#include "link/identity.hpp"
#include "link/paired_store.hpp"
#include "phone_process.hpp"

namespace quorvel::testing {

struct TrustedPhone {
    std::unique_ptr<phone::PhoneProcess> process;
    std::shared_ptr<const link::Identity> identity;
};

inline Result<TrustedPhone> start_trusted_phone(const std::vector<std::string>& options,
                                                const std::filesystem::path& config_dir,
                                                const std::string& name = "Test Phone") {
    auto started = phone::PhoneProcess::start(options);
    if (!started) return fail(started.error());
    auto identity = link::load_identity_in(config_dir);
    if (!identity) return fail(identity.error());
    auto fingerprint = link::parse_fingerprint((*started)->fingerprint());
    if (!fingerprint) return fail(fingerprint.error());
    (*identity)->paired_store->add(*fingerprint, name, std::nullopt);
    return TrustedPhone{std::move(*started), *identity};
}

}  // namespace quorvel::testing
