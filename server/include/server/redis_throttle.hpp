// The throttles' counters in Redis, shared by the nodes of a cluster: a guesser spreading
// sign-in attempts over the nodes meets one count.
#pragma once

#include <memory>
#include <string>

#include "server/sign_in_guard.hpp"
#include "server/throttle.hpp"

namespace qz::server {

/// Counters at `redisAddress` (redis://HOST:PORT or unix:PATH); keys are hashed, so neither
/// e-mail addresses nor client addresses are written to Redis.
std::shared_ptr<SharedCounters> makeRedisCounters(const std::string& redisAddress);

/// The sign-in guard's counts at `redisAddress`, hashed the same way.
std::shared_ptr<SharedSignInCounts> makeRedisSignInCounts(const std::string& redisAddress);

}  // namespace qz::server
