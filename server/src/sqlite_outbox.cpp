// The mail outbox of SqliteStorage: mails queued by the routes, sent and marked by the mailer.
#include "sqlite_storage_impl.hpp"

namespace qz::server {

// Returns the id by which markMailSent and markMailFailed later find the mail.
std::int64_t SqliteStorage::queueMail(std::string_view recipient, std::string_view subject,
                                      std::string_view body, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Statement(*db, "INSERT INTO outbox(recipient, subject, body, created_ms) VALUES(?, ?, ?, ?)")
        .bind(1, recipient)
        .bind(2, subject)
        .bind(3, body)
        .bind(4, nowMs)
        .run();
    return sqlite3_last_insert_rowid((*db).handle());
}

std::vector<MailRecord> SqliteStorage::mails(bool pendingOnly) {
    Impl::Lease db(*impl_);
    // Binding 0 makes the first condition true for every mail; binding 1 leaves those with sent_ms
    // = 0. The lowest id comes first.
    Statement s(*db,
                "SELECT " QZ_MAIL_COLUMNS " FROM outbox WHERE (? = 0 OR sent_ms = 0) ORDER BY id");
    s.bind(1, static_cast<std::int64_t>(pendingOnly ? 1 : 0));
    std::vector<MailRecord> out;
    while (s.step()) out.push_back(rows::mail(s));
    return out;
}

// The successful try counts as an attempt too. The body is erased, so a sent mail cannot be sent
// again from its row.
void SqliteStorage::markMailSent(std::int64_t id, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Statement(*db,
              "UPDATE outbox SET sent_ms = ?, attempts = attempts + 1, body = '', "
              "last_error = '' WHERE id = ?")
        .bind(1, nowMs)
        .bind(2, id)
        .run();
}

// sent_ms is not touched, so a pending mail is returned again by mails(true). Only the latest
// error is kept.
void SqliteStorage::markMailFailed(std::int64_t id, std::string_view error) {
    Impl::Lease db(*impl_);
    Statement(*db, "UPDATE outbox SET attempts = attempts + 1, last_error = ? WHERE id = ?")
        .bind(1, error)
        .bind(2, id)
        .run();
}

}  // namespace qz::server
