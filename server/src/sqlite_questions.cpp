// The question bank and the askers in SqliteStorage; each change raises the content version.
#include "sqlite_storage_impl.hpp"

namespace qz::server {

// The result runs parallel to the input: false marks a question the table's constraints refused,
// such as a duplicate. The rest are still added, as a refused row does not stop the batch.
std::vector<bool> SqliteStorage::addQuestions(const std::vector<NewQuestion>& questions) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::vector<bool> added;
    added.reserve(questions.size());
    bool any = false;
    for (const NewQuestion& q : questions) {
        Statement s(*db,
                    "INSERT OR IGNORE INTO questions(question, answer1, answer2, answer3, "
                    "answer4, theme, category, source) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        s.bind(1, q.question);
        // The four answers fill parameters 2 to 5.
        for (int i = 0; i < 4; ++i) s.bind(2 + i, q.answers[static_cast<std::size_t>(i)]);
        s.bind(6, q.theme).bind(7, q.category).bind(8, q.source);
        s.run();
        bool isNew = sqlite3_changes((*db).handle()) > 0;
        any = any || isNew;
        added.push_back(isNew);
    }
    // Raised in the same transaction, so new questions and the new version become visible
    // together. A batch of nothing but refused rows leaves the version alone.
    if (any) impl_->bumpContentVersion(*db);
    tx.commit();
    // Comes after the commit: marked earlier, the cache could be refilled with the old version by
    // a reader and keep it.
    impl_->versionCache.markStale();
    return added;
}

std::int64_t SqliteStorage::questionCount() {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT COUNT(*) FROM questions");
    return s.step() ? s.integer(0) : 0;
}

// Reads the whole bank into memory, in id order.
std::vector<QuestionRecord> SqliteStorage::allQuestions() {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT " QZ_QUESTION_COLUMNS " FROM questions ORDER BY id");
    std::vector<QuestionRecord> out;
    while (s.step()) out.push_back(rows::question(s));
    return out;
}

// Unlike addQuestions, a row refused by a constraint throws here and undoes the whole batch.
void SqliteStorage::addAskers(const std::vector<NewAsker>& askers) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    for (const NewAsker& a : askers) {
        Statement(*db,
                  "INSERT INTO askers(name, job, theme, photo_file, photo_size) "
                  "VALUES(?, ?, ?, ?, ?)")
            .bind(1, a.name)
            .bind(2, a.job)
            .bind(3, a.theme)
            .bind(4, a.photoFile)
            .bind(5, a.photoSize)
            .run();
    }
    // An empty list changes no content, so it does not raise the version.
    if (!askers.empty()) impl_->bumpContentVersion(*db);
    tx.commit();
    impl_->versionCache.markStale();
}

std::vector<AskerRecord> SqliteStorage::askers() {
    Impl::Lease db(*impl_);
    Statement s(*db, "SELECT " QZ_ASKER_COLUMNS " FROM askers ORDER BY id");
    std::vector<AskerRecord> out;
    while (s.step()) out.push_back(rows::asker(s));
    return out;
}

}  // namespace qz::server
