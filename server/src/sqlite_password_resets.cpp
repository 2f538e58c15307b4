// Lost passwords in SqliteStorage: single-use expiring links; using one sets the new hash and
// replaces the account's credential in one transaction.
#include <string>

#include "server/random.hpp"
#include "sqlite_storage_impl.hpp"

namespace qz::server {

// Earlier links of the same account stay valid until they expire or one of them is used.
void SqliteStorage::createPasswordReset(std::string_view tokenHash, std::int64_t userRowId,
                                        std::int64_t createdMs, std::int64_t expiresMs) {
    Impl::Lease db(*impl_);
    Statement(*db,
              "INSERT INTO password_resets(token_hash, user_row, created_ms, expires_ms) "
              "VALUES(?, ?, ?, ?)")
        .bind(1, tokenHash)
        .bind(2, userRowId)
        .bind(3, createdMs)
        .bind(4, expiresMs)
        .run();
}

// Only looks: the link is not spent, so usePasswordReset checks it again. An unknown link returns
// the default state with no name.
ResetLinkState SqliteStorage::inspectPasswordReset(std::string_view tokenHash, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Statement s(*db,
                "SELECT r.expires_ms, r.used_ms, u.first_name FROM password_resets r "
                "JOIN users u ON u.row_id = r.user_row WHERE r.token_hash = ?");
    s.bind(1, tokenHash);
    ResetLinkState state;
    if (!s.step()) return state;
    state.firstName = s.text(2);
    state.state = linkState(s.integer(0), s.integer(1), nowMs);
    return state;
}

ResetOutcome SqliteStorage::usePasswordReset(std::string_view tokenHash, std::int64_t nowMs,
                                             std::string_view newPasswordHash) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::int64_t userRow = 0;
    {
        Statement s(*db,
                    "SELECT user_row, expires_ms, used_ms FROM password_resets "
                    "WHERE token_hash = ?");
        s.bind(1, tokenHash);
        if (!s.step()) return ResetOutcome::unknown;
        const ResetOutcome link = linkState(s.integer(1), s.integer(2), nowMs);
        // From linkState, done means the link may be used. Since the check runs inside the write
        // transaction, two simultaneous uses of one link cannot both pass.
        if (link != ResetOutcome::done) return link;
        userRow = s.integer(0);
    }
    std::string oldCredential;
    {
        Statement s(*db, "SELECT id FROM users WHERE row_id = ?");
        s.bind(1, userRow);
        if (s.step()) oldCredential = s.text(0);
    }
    // The account gets a new id along with its password, so the old credential no longer finds it,
    // while everything tied to the row id stays.
    const std::string newCredential = randomHex(16);
    Statement(*db, "UPDATE users SET password_hash = ?, id = ? WHERE row_id = ?")
        .bind(1, newPasswordHash)
        .bind(2, newCredential)
        .bind(3, userRow)
        .run();
    // Spends every unused link of the account, not just this one.
    Statement(*db, "UPDATE password_resets SET used_ms = ? WHERE user_row = ? AND used_ms = 0")
        .bind(1, nowMs)
        .bind(2, userRow)
        .run();
    tx.commit();
    // Memory is changed only after the commit; a rollback would otherwise leave the index naming a
    // credential the store does not have.
    impl_->renameCredential(oldCredential, newCredential, userRow);
    // The connection is passed on because this call still holds its lease, which the refreshTop()
    // without arguments does not allow.
    impl_->republishTop(*db);
    return ResetOutcome::done;
}

}  // namespace qz::server
