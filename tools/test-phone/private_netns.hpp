#pragma once
// Whether this process runs inside a private network namespace of its own:
// one that is not the outer system's, and where the only interface is the
// loopback. mDNS traffic and the daemons of a test may only run there, so
// nothing ever reaches a real network or a daemon outside.

#include "core/error.hpp"

namespace quorvel::phone {

// Succeeds inside such a namespace; otherwise says why not.
Result<void> check_private_network_namespace();

}  // namespace quorvel::phone
