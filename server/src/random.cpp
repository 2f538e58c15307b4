// Random identifiers and token hashing on libsodium.
#include "server/random.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace qz::server {

// Each function here calls ensureSodium before using the library. The static runs sodium_init
// once, even with several threads arriving together, and a failure is remembered, so every later
// call throws too.
void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::string randomHex(std::size_t bytes) {
    ensureSodium();
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex also writes a closing NUL: 16 bytes need 33 characters, and pop_back leaves
    // 32.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

std::uint64_t randomU64() {
    ensureSodium();
    std::uint64_t value = 0;
    randombytes_buf(&value, sizeof value);
    return value;
}

std::string hashToken(const std::string& token) {
    ensureSodium();
    // Without a key or salt, the same token always gives the same 64 hex digits.
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace qz::server
