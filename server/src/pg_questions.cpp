// The question bank and the askers in PgStorage; each change raises the content version.
#include <string>
#include <vector>

#include "pg_storage_impl.hpp"

namespace qz::server {

// The result lines up with the input, one flag per question. False marks a text already in the
// bank or earlier in the same batch.
std::vector<bool> PgStorage::addQuestions(const std::vector<NewQuestion>& questions) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    std::vector<bool> added;
    added.reserve(questions.size());
    bool any = false;
    for (const NewQuestion& q : questions) {
        Params p;
        p.add(q.question);
        // The placeholders are fixed, so the answers must number exactly four to fill $2 to $5.
        for (const std::string& answer : q.answers) p.add(answer);
        p.add(q.theme).add(q.category).add(q.source);
        const Result r = db->query(
            "INSERT INTO questions(question, answer1, answer2, answer3, answer4, theme, "
            "category, source) VALUES($1, $2, $3, $4, $5, $6, $7, $8) "
            "ON CONFLICT(question) DO NOTHING",
            p);
        // A skipped conflict affects no row, which is how a duplicate is told from an insert.
        const bool isNew = r.affected() > 0;
        any = any || isNew;
        added.push_back(isNew);
    }
    // Raised in the same transaction, so the new version and the new questions become visible
    // together. A batch of duplicates leaves it alone.
    if (any) impl_->bumpContentVersion(*db);
    tx.commit();
    // Marked after the commit, since a reload before it could still read the old version.
    impl_->versionCache.markStale();
    return added;
}

std::int64_t PgStorage::questionCount() {
    Impl::Lease db(*impl_);
    return db->query("SELECT COUNT(*) FROM questions").integer(0, 0);
}

std::vector<QuestionRecord> PgStorage::allQuestions() {
    Impl::Lease db(*impl_);
    const Result r = db->query("SELECT " QZ_QUESTION_COLUMNS " FROM questions ORDER BY id");
    return pg::mapRows(r, rows::question<RowAt>);
}

// Unlike questions, askers have no conflict rule: adding the same one twice stores two rows.
void PgStorage::addAskers(const std::vector<NewAsker>& askers) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    for (const NewAsker& a : askers)
        db->query(
            "INSERT INTO askers(name, job, theme, photo_file, photo_size) "
            "VALUES($1, $2, $3, $4, $5)",
            Params().add(a.name).add(a.job).add(a.theme).add(a.photoFile).add(a.photoSize));
    if (!askers.empty()) impl_->bumpContentVersion(*db);
    tx.commit();
    impl_->versionCache.markStale();
}

std::vector<AskerRecord> PgStorage::askers() {
    Impl::Lease db(*impl_);
    const Result r = db->query("SELECT " QZ_ASKER_COLUMNS " FROM askers ORDER BY id");
    return pg::mapRows(r, rows::asker<RowAt>);
}

}  // namespace qz::server
