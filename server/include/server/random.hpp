// Unguessable identifiers and tokens from libsodium's system generator.
#pragma once

#include <cstdint>
#include <string>

namespace qz::server {

/// Makes sure libsodium is initialised; safe to call from any thread, any number of times.
void ensureSodium();
/// `bytes` random bytes written as 2 * bytes lower-case hex digits.
std::string randomHex(std::size_t bytes);
std::uint64_t randomU64();
/// BLAKE2b-256 of a text as hex: how reset tokens are kept in the store.
std::string hashToken(const std::string& token);

}  // namespace qz::server
