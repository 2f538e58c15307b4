// Questions proposed by players, in SqliteStorage.
#include "sqlite_storage_impl.hpp"

namespace qz::server {

// Stores the questions players propose and reads them back with their authors. A submission points
// to its player by users.row_id, so addSubmission first turns the user's id into that row, in the
// same transaction as the insert, and submissions joins back to recover nickname and email.
std::int64_t SqliteStorage::addSubmission(const NewSubmission& submission) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::int64_t userRow = 0;
    {
        Statement s(*db, "SELECT row_id FROM users WHERE id = ?");
        s.bind(1, submission.userId);
        // An unknown player ends the call with nothing inserted and 0 as the answer.
        if (!s.step()) return 0;
        userRow = s.integer(0);
    }
    Statement(*db,
              "INSERT INTO submissions(user_row, question, correct_answer, wrong_answer1, "
              "wrong_answer2, wrong_answer3, photo_file, photo_original, photo_size, "
              "created_ms) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, userRow)
        .bind(2, submission.question)
        .bind(3, submission.correctAnswer)
        .bind(4, submission.wrongAnswers[0])
        .bind(5, submission.wrongAnswers[1])
        .bind(6, submission.wrongAnswers[2])
        .bind(7, submission.photoFile)
        .bind(8, submission.photoOriginal)
        .bind(9, submission.photoSize)
        .bind(10, submission.createdMs)
        .run();
    // SQLite keeps this value per connection: read it on the leased one, before any other insert
    // there.
    std::int64_t id = sqlite3_last_insert_rowid((*db).handle());
    tx.commit();
    return id;
}

std::vector<SubmissionRecord> SqliteStorage::submissions() {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT " QZ_SUBMISSION_COLUMNS
                     " FROM submissions s JOIN users u ON u.row_id = s.user_row ORDER BY s.id");
    std::vector<SubmissionRecord> out;
    while (s.step()) out.push_back(rows::submission(s));
    return out;
}

}  // namespace qz::server
