// Questions proposed by players, in PgStorage.
#include <vector>

#include "pg_storage_impl.hpp"

namespace qz::server {

// Stores a proposal and lists them all, both tied to the player's row in users. The insert selects
// that row by the account id, so an unknown account inserts nothing and returns 0 instead of an
// id.
std::int64_t PgStorage::addSubmission(const NewSubmission& submission) {
    Impl::Lease db(*impl_);
    // The order of the add calls fixes the placeholders: $1 to $3, then the wrong answers as $4 to
    // $6, the photo as $7 to $9 and the time as $10. wrongAnswers must therefore hold exactly
    // three.
    Params p;
    p.add(submission.userId).add(submission.question).add(submission.correctAnswer);
    for (const std::string& wrong : submission.wrongAnswers) p.add(wrong);
    p.add(submission.photoFile).add(submission.photoOriginal).add(submission.photoSize);
    p.add(submission.createdMs);
    const Result r = db->query(
        "INSERT INTO submissions(user_row, question, correct_answer, wrong_answer1, "
        "wrong_answer2, wrong_answer3, photo_file, photo_original, photo_size, created_ms) "
        "SELECT row_id, $2, $3, $4, $5, $6, $7, $8, $9, $10 FROM users WHERE id = $1 "
        "RETURNING id",
        p);
    return r.empty() ? 0 : r.integer(0, 0);
}

std::vector<SubmissionRecord> PgStorage::submissions() {
    Impl::Lease db(*impl_);
    const Result r =
        db->query("SELECT " QZ_SUBMISSION_COLUMNS
                  " FROM submissions s JOIN users u ON u.row_id = s.user_row ORDER BY s.id");
    return pg::mapRows(r, rows::submission<RowAt>);
}

}  // namespace qz::server
