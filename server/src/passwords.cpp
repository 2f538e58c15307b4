// Argon2id password hashing.
#include "server/passwords.hpp"

#include <sodium.h>

#include <stdexcept>

#include "server/random.hpp"

namespace qz::server {

// Hashes and checks passwords with libsodium's Argon2id. The resulting string carries its own salt
// and cost, so checking needs only that string and the password, and hashes made at different
// costs can stand side by side.
PasswordCost PasswordCost::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimum() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

std::string hashPassword(const std::string& password, const PasswordCost& cost) {
    ensureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.opsLimit,
                              cost.memLimitBytes, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verifyPassword(const std::string& stored, const std::string& password) {
    ensureSodium();
    // A hash and its terminator must fit in STRBYTES; an empty or longer text matches no password.
    if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

}  // namespace qz::server
