// Registrations waiting for their mailed confirmation in SqliteStorage: the account is only
// created when its link is spent.
#include "sqlite_storage_impl.hpp"

namespace qz::server {

// Holds a registration under the hash of its token until that token is confirmed, then turns it
// into a user. addPendingAccount writes the row, confirmPendingAccount marks it used and creates
// the account, and purgePendingAccounts deletes rows by expiry. The nickname check reads only
// users, so a name in a waiting registration does not count as taken.
bool SqliteStorage::nicknameTaken(std::string_view nickname) {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT 1 FROM users WHERE nickname = ?");
    s.bind(1, nickname);
    return s.step();
}

void SqliteStorage::addPendingAccount(const NewUser& user, std::string_view tokenHash,
                                      std::int64_t expiresMs) {
    Impl::Lease db(*impl_);
    // used_ms is left out, so it takes the schema's default 0, which confirmPendingAccount reads
    // as not yet spent.
    Statement insert(*db,
                     "INSERT INTO pending_accounts(token_hash, id, public_id, first_name, "
                     "last_name, nickname, email, password_hash, age, gender, canton, "
                     "created_ms, expires_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, tokenHash).bind(2, user.id).bind(3, user.publicId).bind(4, user.firstName);
    insert.bind(5, user.lastName).bind(6, user.nickname).bind(7, user.email);
    insert.bind(8, user.passwordHash);
    if (user.age) {
        insert.bind(9, static_cast<std::int64_t>(*user.age));
    } else {
        insert.bindNull(9);
    }
    insert.bind(10, user.gender).bind(11, user.canton).bind(12, user.createdMs);
    insert.bind(13, expiresMs);
    insert.run();
}

ConfirmOutcome SqliteStorage::confirmPendingAccount(std::string_view tokenHash,
                                                    std::int64_t nowMs) {
    NewUser user;
    {
        Impl::Lease db(*impl_);
        Transaction tx(*db);
        {
            Statement s(*db, "SELECT " QZ_PENDING_ACCOUNT_COLUMNS
                             " FROM pending_accounts WHERE token_hash = ?");
            s.bind(1, tokenHash);
            if (!s.step()) return ConfirmOutcome::unknown;
            // Tested before expiry, so a spent link still answers used after its time has passed.
            // A link expiring exactly at nowMs is already expired.
            if (s.integer(rows::kPendingUsedColumn) != 0) return ConfirmOutcome::used;
            if (s.integer(rows::kPendingExpiresColumn) <= nowMs) return ConfirmOutcome::expired;
            user = rows::pendingAccount(s);
        }
        // Spent before the account is made: a second click finds it used, never two accounts.
        Statement(*db, "UPDATE pending_accounts SET used_ms = ? WHERE token_hash = ?")
            .bind(1, nowMs)
            .bind(2, tokenHash)
            .run();
        tx.commit();
    }
    // Called after the lease has ended: in a pool of one connection, a second lease taken inside
    // the first would wait forever.
    return confirmedAccountOutcome(createUser(user));
}

// Spent and unspent rows both go; a purged token then answers unknown.
void SqliteStorage::purgePendingAccounts(std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    Statement(*db, "DELETE FROM pending_accounts WHERE expires_ms < ?").bind(1, notBeforeMs).run();
}

}  // namespace qz::server
