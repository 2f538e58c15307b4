// Registrations waiting for their mailed confirmation in PgStorage: the account is only created
// when its link is spent (once, whichever node is given it).
#include <optional>

#include "pg_storage_impl.hpp"

namespace qz::server {

// Ignores case, like the unique index on lower(nickname). Only existing accounts are searched, so
// a nickname in a waiting registration does not count as taken.
bool PgStorage::nicknameTaken(std::string_view nickname) {
    Impl::Lease db(*impl_);
    return !db->query("SELECT 1 FROM users WHERE lower(nickname) = lower($1)",
                      Params().add(nickname))
                .empty();
}

// The table is unique by token hash alone, so several registrations may wait with the same
// nickname or email.
void PgStorage::addPendingAccount(const NewUser& user, std::string_view tokenHash,
                                  std::int64_t expiresMs) {
    Impl::Lease db(*impl_);
    Params p;
    p.add(tokenHash).add(user.id).add(user.publicId).add(user.firstName).add(user.lastName);
    p.add(user.nickname).add(user.email).add(user.passwordHash);
    // An age not given is stored as NULL, not 0; the placeholder must be filled either way to keep
    // the later ones in place.
    if (user.age) {
        p.add(static_cast<std::int64_t>(*user.age));
    } else {
        p.addNull();
    }
    p.add(user.gender).add(user.canton).add(user.createdMs).add(expiresMs);
    db->query(
        "INSERT INTO pending_accounts(token_hash, id, public_id, first_name, last_name, "
        "nickname, email, password_hash, age, gender, canton, created_ms, expires_ms) "
        "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
        p);
}

// Checks and marks the link, then hands back the user to create; it does not create the account.
// The outcome is set ahead of each test so that an early return already carries its reason.
std::optional<NewUser> PgStorage::spendPendingAccount(std::string_view tokenHash,
                                                      std::int64_t nowMs, ConfirmOutcome& outcome) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    // FOR UPDATE: two nodes given the same link at once; the second sees it used.
    const Result r = db->query("SELECT " QZ_PENDING_ACCOUNT_COLUMNS
                               " FROM pending_accounts WHERE token_hash = $1 FOR UPDATE",
                               Params().add(tokenHash));
    outcome = ConfirmOutcome::unknown;
    if (r.empty()) return std::nullopt;
    outcome = ConfirmOutcome::used;
    // Tested before the expiry, so a link both used and expired reports used.
    if (r.integer(0, rows::kPendingUsedColumn) != 0) return std::nullopt;
    outcome = ConfirmOutcome::expired;
    // The expiry moment itself is too late: a link expiring at 1000 is refused when nowMs is 1000.
    if (r.integer(0, rows::kPendingExpiresColumn) <= nowMs) return std::nullopt;
    NewUser user = rows::pendingAccount(RowAt{r, 0});
    // The row is marked, not deleted, so opening the link again reports used instead of unknown.
    db->query("UPDATE pending_accounts SET used_ms = $1 WHERE token_hash = $2",
              Params().add(nowMs).add(tokenHash));
    tx.commit();
    outcome = ConfirmOutcome::created;
    return user;
}

// Spending commits and gives up its lease before createUser runs. Its "created" only means the
// link was good; the final outcome comes from createUser.
ConfirmOutcome PgStorage::confirmPendingAccount(std::string_view tokenHash, std::int64_t nowMs) {
    ConfirmOutcome outcome = ConfirmOutcome::unknown;
    auto user = spendPendingAccount(tokenHash, nowMs, outcome);
    if (!user) return outcome;
    return confirmedAccountOutcome(createUser(*user));
}

// Removes used and unused rows alike; a purged link then reports unknown.
void PgStorage::purgePendingAccounts(std::int64_t notBeforeMs) {
    Impl::Lease db(*impl_);
    db->query("DELETE FROM pending_accounts WHERE expires_ms < $1", Params().add(notBeforeMs));
}

}  // namespace qz::server
