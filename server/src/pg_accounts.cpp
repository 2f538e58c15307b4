// Accounts in PgStorage: creation (a race between nodes decided by the unique indexes),
// look-ups by address and by credential, and the replacement of a credential.
#include <optional>

#include "pg_storage_impl.hpp"

namespace qz::server {

// Creates accounts, finds them by address or credential, and replaces credentials, each call
// holding one leased connection. Creation first asks whether the address or nickname is taken,
// then inserts; if the insert breaks a unique index, it asks again to learn which of the two was
// lost to another registration. The users.id column holds the credential, so replacing that value
// ends look-ups by the old one.
CreateUserResult PgStorage::createUser(const NewUser& user) {
    Impl::Lease db(*impl_);
    auto taken = [&]() -> std::optional<CreateUserResult> {
        // The address is tested first, so when both are in use the answer is emailTaken. Both
        // comparisons ignore case.
        if (!db->query("SELECT 1 FROM users WHERE lower(email) = lower($1)",
                       Params().add(user.email))
                 .empty())
            return CreateUserResult::emailTaken;
        if (!db->query("SELECT 1 FROM users WHERE lower(nickname) = lower($1)",
                       Params().add(user.nickname))
                 .empty())
            return CreateUserResult::nicknameTaken;
        return std::nullopt;
    };
    if (auto reason = taken()) return *reason;
    Params p;
    p.add(user.id).add(user.publicId).add(user.firstName).add(user.lastName);
    p.add(user.nickname).add(user.email).add(user.passwordHash);
    if (user.age) {
        // A missing age is stored as NULL, keeping it distinct from 0; either way one parameter is
        // added, so the later ones keep their numbers.
        p.add(static_cast<std::int64_t>(*user.age));
    } else {
        p.addNull();
    }
    p.add(user.gender).add(user.canton).add(user.createdMs);
    try {
        db->query(
            "INSERT INTO users(id, public_id, first_name, last_name, nickname, email, "
            "password_hash, age, gender, canton, created_ms) "
            "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
            p);
    } catch (const pg::Error& error) {
        // Another node registered the same address or nickname between the check and here.
        if (!error.uniqueViolation()) throw;
        // If neither value is found taken, the violation came from something else, such as another
        // unique column, and goes to the caller.
        if (auto reason = taken()) return *reason;
        throw;
    }
    return CreateUserResult::created;
}

std::optional<UserRecord> PgStorage::userByEmail(std::string_view email) {
    Impl::Lease db(*impl_);
    const Result r =
        db->query("SELECT " QZ_USER_COLUMNS " FROM users WHERE lower(email) = lower($1)",
                  Params().add(email));
    if (r.empty()) return std::nullopt;
    return rows::user(RowAt{r, 0});
}

std::optional<UserRecord> PgStorage::userById(std::string_view id) {
    Impl::Lease db(*impl_);
    const Result r =
        db->query("SELECT " QZ_USER_COLUMNS " FROM users WHERE id = $1", Params().add(id));
    if (r.empty()) return std::nullopt;
    return rows::user(RowAt{r, 0});
}

bool PgStorage::replaceCredential(std::string_view credential, std::string_view newCredential) {
    Impl::Lease db(*impl_);
    // RETURNING yields a row only if the old credential was found, so an unknown one gives false.
    const Result r = db->query("UPDATE users SET id = $1 WHERE id = $2 RETURNING row_id",
                               Params().add(newCredential).add(credential));
    return !r.empty();
}

}  // namespace qz::server
