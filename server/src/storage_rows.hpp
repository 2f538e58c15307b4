// The stored rows as records, once for both stores: each mapper reads the columns its list
// names, in that order, from a row of either store (SQLite's statement, PostgreSQL's
// pg::RowAt: anything with integer(column), text(column) and isNull(column)). A query selects
// a list's columns first, then hands each row to the list's mapper. The SQL around the lists
// stays each store's own: the dialects differ in placeholders, conflicts and collation.
#pragma once

#include "server/storage.hpp"

// Column lists, as literals so that queries are put together at compile time.
#define QZ_USER_COLUMNS                                                                     \
    "row_id, id, public_id, first_name, last_name, nickname, email, password_hash, score, " \
    "games_played"
// A registration waiting for its link, then the link's expiry and use (read by the caller).
#define QZ_PENDING_ACCOUNT_COLUMNS                                                        \
    "id, public_id, first_name, last_name, nickname, email, password_hash, age, gender, " \
    "canton, created_ms, expires_ms, used_ms"
#define QZ_MAIL_COLUMNS "id, recipient, subject, body, created_ms, sent_ms, attempts, last_error"
#define QZ_QUESTION_COLUMNS "id, question, answer1, answer2, answer3, answer4, theme, category"
#define QZ_ASKER_COLUMNS "id, name, job, theme, photo_file, photo_size"
// Of `submissions s JOIN users u ON u.row_id = s.user_row`.
#define QZ_SUBMISSION_COLUMNS                                                          \
    "s.id, u.nickname, u.email, s.question, s.correct_answer, s.wrong_answer1, "       \
    "s.wrong_answer2, s.wrong_answer3, s.photo_file, s.photo_original, s.photo_size, " \
    "s.created_ms"
#define QZ_EPISODE_COLUMNS                                                                 \
    "id, title, message, state, in_ads, fingerprint_file, fingerprint_size, script_file, " \
    "script_size, opens_ms, created_ms, on_air_ms, ads_since_ms"
#define QZ_EPISODE_PHOTO_COLUMNS "filename, file, size"
#define QZ_EPISODE_ANSWER_COLUMNS "question, choice, bet, point"

namespace qz::server::rows {

// Designated initialisers: the record's fields in their declared order (the compiler checks
// it), each from its column of the list above.

template <class Row>
UserRecord user(Row&& row) {
    return {.rowId = row.integer(0),
            .id = row.text(1),
            .publicId = row.text(2),
            .firstName = row.text(3),
            .lastName = row.text(4),
            .nickname = row.text(5),
            .email = row.text(6),
            .passwordHash = row.text(7),
            .score = row.integer(8),
            .gamesPlayed = row.integer(9)};
}

/// The registration's account; its expiry and use are columns 11 and 12.
template <class Row>
NewUser pendingAccount(Row&& row) {
    return {
        .id = row.text(0),
        .publicId = row.text(1),
        .firstName = row.text(2),
        .lastName = row.text(3),
        .nickname = row.text(4),
        .email = row.text(5),
        .passwordHash = row.text(6),
        .age = row.isNull(7) ? std::nullopt : std::optional<int>(static_cast<int>(row.integer(7))),
        .gender = row.text(8),
        .canton = row.text(9),
        .createdMs = row.integer(10)};
}
constexpr int kPendingExpiresColumn = 11;
constexpr int kPendingUsedColumn = 12;

template <class Row>
MailRecord mail(Row&& row) {
    return {.id = row.integer(0),
            .recipient = row.text(1),
            .subject = row.text(2),
            .body = row.text(3),
            .createdMs = row.integer(4),
            .sentMs = row.integer(5),
            .attempts = static_cast<int>(row.integer(6)),
            .lastError = row.text(7)};
}

template <class Row>
QuestionRecord question(Row&& row) {
    return {.id = row.integer(0),
            .question = row.text(1),
            .answers = {row.text(2), row.text(3), row.text(4), row.text(5)},
            .theme = row.text(6),
            .category = row.text(7)};
}

template <class Row>
AskerRecord asker(Row&& row) {
    return {.id = row.integer(0),
            .name = row.text(1),
            .job = row.text(2),
            .theme = row.text(3),
            .photoFile = row.text(4),
            .photoSize = row.integer(5)};
}

template <class Row>
SubmissionRecord submission(Row&& row) {
    return {.id = row.integer(0),
            .nickname = row.text(1),
            .email = row.text(2),
            .question = row.text(3),
            .correctAnswer = row.text(4),
            .wrongAnswers = {row.text(5), row.text(6), row.text(7)},
            .photoFile = row.text(8),
            .photoOriginal = row.text(9),
            .photoSize = row.integer(10),
            .createdMs = row.integer(11)};
}

/// An episode without its photos (QZ_EPISODE_PHOTO_COLUMNS, read apart).
template <class Row>
EpisodeRecord episode(Row&& row) {
    return {.id = row.integer(0),
            .title = row.text(1),
            .message = row.text(2),
            .open = row.text(3) == "open",
            .inAds = row.integer(4) != 0,
            .fingerprint = {row.text(5), row.text(5), row.integer(6)},
            .script = {row.text(7), row.text(7), row.integer(8)},
            .opensMs = row.integer(9),
            .createdMs = row.integer(10),
            .onAirMs = row.integer(11),
            .adsSinceMs = row.integer(12)};
}

template <class Row>
EpisodeFile episodePhoto(Row&& row) {
    return {.name = row.text(0), .file = row.text(1), .size = row.integer(2)};
}

template <class Row>
EpisodeAnswerRecord episodeAnswer(Row&& row) {
    return {.question = row.integer(0),
            .choice = row.text(1),
            .bet = row.integer(2),
            .point = row.integer(3)};
}

}  // namespace qz::server::rows
