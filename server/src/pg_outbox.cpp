// The mail outbox of PgStorage: mails queued by the routes, sent and marked by the mailer.
#include <vector>

#include "pg_storage_impl.hpp"

namespace qz::server {

// Returns the id PostgreSQL gave the mail. sent_ms is left to its default of 0, which is what
// marks a mail as pending.
std::int64_t PgStorage::queueMail(std::string_view recipient, std::string_view subject,
                                  std::string_view body, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    const Result r = db->query(
        "INSERT INTO outbox(recipient, subject, body, created_ms) VALUES($1, $2, $3, $4) "
        "RETURNING id",
        Params().add(recipient).add(subject).add(body).add(nowMs));
    return r.integer(0, 0);
}

// One statement serves both cases: with $1 = 0 the first condition holds for every row, with 1
// only unsent mails pass. Ordering by id puts the oldest ids first.
std::vector<MailRecord> PgStorage::mails(bool pendingOnly) {
    Impl::Lease db(*impl_);
    const Result r = db->query("SELECT " QZ_MAIL_COLUMNS
                               " FROM outbox WHERE ($1 = 0 OR sent_ms = 0) ORDER BY id",
                               Params().add(static_cast<std::int64_t>(pendingOnly ? 1 : 0)));
    return pg::mapRows(r, rows::mail<RowAt>);
}

// The successful try counts too: two failures and a success leave attempts at 3. The body is
// emptied once sent.
void PgStorage::markMailSent(std::int64_t id, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    db->query(
        "UPDATE outbox SET sent_ms = $1, attempts = attempts + 1, body = '', last_error = '' "
        "WHERE id = $2",
        Params().add(nowMs).add(id));
}

// sent_ms and the body stay as they are, so the mail remains pending and can be tried again.
void PgStorage::markMailFailed(std::int64_t id, std::string_view error) {
    Impl::Lease db(*impl_);
    db->query("UPDATE outbox SET attempts = attempts + 1, last_error = $1 WHERE id = $2",
              Params().add(error).add(id));
}

}  // namespace qz::server
