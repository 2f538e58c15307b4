// Password hashing with Argon2id (libsodium crypto_pwhash_str). Passwords are never stored.
#pragma once

#include <cstddef>
#include <string>

namespace qz::server {

/// Work factors of the hash; the interactive defaults suit a server, the minimum is for tests.
struct PasswordCost {
    unsigned long long opsLimit;
    std::size_t memLimitBytes;
    static PasswordCost interactive();
    static PasswordCost minimum();
};

/// The crypto_pwhash_str text of a password; throws when memory is short.
std::string hashPassword(const std::string& password, const PasswordCost& cost);
/// True when the password matches the stored text.
bool verifyPassword(const std::string& stored, const std::string& password);

}  // namespace qz::server
