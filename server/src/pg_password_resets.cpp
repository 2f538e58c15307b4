// Lost passwords in PgStorage: single-use expiring links; using one sets the new hash and
// replaces the account's credential in one transaction.
#include "pg_storage_impl.hpp"
#include "server/random.hpp"

namespace qz::server {

void PgStorage::createPasswordReset(std::string_view tokenHash, std::int64_t userRowId,
                                    std::int64_t createdMs, std::int64_t expiresMs) {
    Impl::Lease db(*impl_);
    db->query(
        "INSERT INTO password_resets(token_hash, user_row, created_ms, expires_ms) "
        "VALUES($1, $2, $3, $4)",
        Params().add(tokenHash).add(userRowId).add(createdMs).add(expiresMs));
}

ResetLinkState PgStorage::inspectPasswordReset(std::string_view tokenHash, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    const Result r = db->query(
        "SELECT r.expires_ms, r.used_ms, u.first_name FROM password_resets r "
        "JOIN users u ON u.row_id = r.user_row WHERE r.token_hash = $1",
        Params().add(tokenHash));
    ResetLinkState state;
    if (r.empty()) return state;
    state.firstName = r.text(0, 2);
    state.state = linkState(r.integer(0, 0), r.integer(0, 1), nowMs);
    return state;
}

ResetOutcome PgStorage::usePasswordReset(std::string_view tokenHash, std::int64_t nowMs,
                                         std::string_view newPasswordHash) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    // FOR UPDATE: two nodes given the same link at once; the second sees it used.
    const Result r = db->query(
        "SELECT user_row, expires_ms, used_ms FROM password_resets WHERE token_hash = $1 "
        "FOR UPDATE",
        Params().add(tokenHash));
    if (r.empty()) return ResetOutcome::unknown;
    const ResetOutcome link = linkState(r.integer(0, 1), r.integer(0, 2), nowMs);
    if (link != ResetOutcome::done) return link;
    const std::int64_t userRow = r.integer(0, 0);
    // A new credential with the new password: one that leaked stops working.
    db->query("UPDATE users SET password_hash = $1, id = $2 WHERE row_id = $3",
              Params().add(newPasswordHash).add(randomHex(16)).add(userRow));
    db->query("UPDATE password_resets SET used_ms = $1 WHERE user_row = $2 AND used_ms = 0",
              Params().add(nowMs).add(userRow));
    tx.commit();
    return ResetOutcome::done;
}

}  // namespace qz::server
