// Broadcast play-along episodes in PgStorage: the episodes with their files, which one is
// served, and the broadcast clock (opening, advertising breaks, the programme's start).
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pg_storage_impl.hpp"

namespace qz::server {

namespace {

// Fills the photos from the id already in `e`, so the episode's row must be mapped first. This is
// a second statement, so callers run it in the same REPEATABLE READ transaction as their episode
// query.
void readEpisodePhotos(Connection& db, EpisodeRecord& e) {
    const Result r = db.query("SELECT " QZ_EPISODE_PHOTO_COLUMNS
                              " FROM episode_photos WHERE episode_id = $1 ORDER BY position",
                              Params().add(e.id));
    e.photos = pg::mapRows(r, rows::episodePhoto<RowAt>);
}

}  // namespace

std::int64_t PgStorage::createEpisode(const NewEpisode& episode) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    // RETURNING hands back the generated id, which the photo rows below need. A photo insert that
    // throws rolls the episode back too.
    const std::int64_t id =
        db->query(
              "INSERT INTO episodes(title, message, fingerprint_file, fingerprint_size, "
              "script_file, script_size, created_ms) VALUES($1, $2, $3, $4, $5, $6, $7) "
              "RETURNING id",
              Params()
                  .add(episode.title)
                  .add(episode.message)
                  .add(episode.fingerprint.file)
                  .add(episode.fingerprint.size)
                  .add(episode.script.file)
                  .add(episode.script.size)
                  .add(episode.createdMs))
            .integer(0, 0);
    for (const EpisodeFile& photo : episode.photos)
        db->query(
            "INSERT INTO episode_photos(episode_id, filename, file, size) "
            "VALUES($1, $2, $3, $4)",
            Params().add(id).add(photo.name).add(photo.file).add(photo.size));
    tx.commit();
    return id;
}

void PgStorage::deleteEpisode(std::int64_t id) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    // Checked before anything is deleted; the throw leaves the transaction to roll back. An id
    // that doesn't exist passes through and deletes nothing.
    if (!db->query("SELECT 1 FROM episode_answers WHERE episode_id = $1 LIMIT 1", Params().add(id))
             .empty())
        throw std::runtime_error("an episode with answers is kept");
    db->query("DELETE FROM episode_photos WHERE episode_id = $1", Params().add(id));
    db->query("DELETE FROM episode_scores WHERE episode_id = $1", Params().add(id));
    db->query("DELETE FROM episodes WHERE id = $1", Params().add(id));
    tx.commit();
}

std::optional<EpisodeRecord> PgStorage::episode(std::int64_t id) {
    Impl::Lease db(*impl_);
    // Under PostgreSQL's default READ COMMITTED each statement has its own snapshot, so the photos
    // could come from a later state than the episode. The early return below just rolls back a
    // read-only transaction.
    Transaction snapshot(*db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const Result r =
        db->query("SELECT " QZ_EPISODE_COLUMNS " FROM episodes WHERE id = $1", Params().add(id));
    if (r.empty()) return std::nullopt;
    EpisodeRecord e = rows::episode(RowAt{r, 0});
    readEpisodePhotos(*db, e);
    snapshot.commit();
    return e;
}

std::vector<EpisodeRecord> PgStorage::episodes() {
    Impl::Lease db(*impl_);
    Transaction snapshot(*db, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const Result r = db->query("SELECT " QZ_EPISODE_COLUMNS " FROM episodes ORDER BY id");
    std::vector<EpisodeRecord> out = pg::mapRows(r, rows::episode<RowAt>);
    // One more query per episode: ten episodes cost eleven SELECTs on the same connection.
    for (EpisodeRecord& e : out) readEpisodePhotos(*db, e);
    snapshot.commit();
    return out;
}

std::optional<EpisodeRecord> PgStorage::servedEpisode() {
    // Every play-along request reads it: one statement (one snapshot), a row per photo.
    Impl::Lease db(*impl_);
    // Several episodes may be open, as opening one doesn't close the others: the latest opened
    // wins, the higher id on a tie. LIMIT sits in the subquery so that it cuts episodes, not the
    // joined photo rows.
    const Result r =
        db->query("SELECT e.*, p.filename, p.file, p.size FROM (SELECT " QZ_EPISODE_COLUMNS
                  " FROM episodes WHERE state = 'open' ORDER BY opens_ms DESC, id DESC LIMIT 1) e "
                  "LEFT JOIN episode_photos p ON p.episode_id = e.id ORDER BY p.position");
    if (r.empty()) return std::nullopt;
    EpisodeRecord e = rows::episode(RowAt{r, 0});
    // The episode fills columns 0 to 12, so the photo's three are 13 to 15, and RowAt shifts the
    // mapper's column 0 to 13. Adding a column to the macro must move this number as well.
    constexpr int kPhoto = 13;  // the photo's columns follow QZ_EPISODE_COLUMNS
    for (int i = 0; i < r.rows(); ++i) {
        // The LEFT JOIN returns an episode without photos as one row with NULL here.
        if (r.isNull(i, kPhoto)) continue;
        e.photos.push_back(rows::episodePhoto(RowAt{r, i, kPhoto}));
    }
    return e;
}

bool PgStorage::setEpisodeOpen(std::int64_t id, bool open, std::int64_t nowMs,
                               const std::optional<std::string>& message) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    // Closing changes the state alone; the clock and break columns keep their values until the
    // next opening resets them.
    const Result r =
        // Opening puts the programme on the air now, out of any break.
        open ? db->query(
                   "UPDATE episodes SET state = 'open', opens_ms = $1, on_air_ms = $1, "
                   "in_ads = 0, ads_since_ms = 0 WHERE id = $2",
                   Params().add(nowMs).add(id))
             : db->query("UPDATE episodes SET state = 'closed' WHERE id = $1", Params().add(id));
    // No such episode: leaving without commit() rolls back.
    if (r.affected() != 1) return false;
    // No message keeps the stored one, while an empty string replaces it.
    if (message)
        db->query("UPDATE episodes SET message = $1 WHERE id = $2", Params().add(*message).add(id));
    tx.commit();
    return true;
}

bool PgStorage::setEpisodeAds(std::int64_t id, bool inAds, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    // The row stays locked to the commit: two nodes ending the same break move the
    // programme's start once.
    if (db->query("SELECT 1 FROM episodes WHERE id = $1 FOR UPDATE", Params().add(id)).empty())
        return false;
    // The programme stands still during a break: its end moves the programme's start on by
    // the break's length. A repeated "on" or "off" changes nothing.
    if (inAds) {
        // The in_ads = 0 condition keeps a repeated "on" from moving the break's start.
        db->query("UPDATE episodes SET in_ads = 1, ads_since_ms = $1 WHERE id = $2 AND in_ads = 0",
                  Params().add(nowMs).add(id));
    } else {
        // With on_air_ms 1000 and a break since 5000, ending it at 8000 gives 4000. GREATEST stops
        // a node whose clock is behind from moving the start back. The right-hand sides read the
        // old row, so clearing ads_since_ms here doesn't affect the sum.
        db->query(
            "UPDATE episodes SET in_ads = 0, on_air_ms = on_air_ms + "
            "CASE WHEN ads_since_ms > 0 THEN GREATEST(0, $1::bigint - ads_since_ms) ELSE 0 END, "
            "ads_since_ms = 0 WHERE id = $2 AND in_ads <> 0",
            Params().add(nowMs).add(id));
    }
    tx.commit();
    return true;
}

// Sets the start outright and leaves a running break alone, so that break's end still adds its
// length to this value.
bool PgStorage::setEpisodeOnAir(std::int64_t id, std::int64_t onAirMs) {
    Impl::Lease db(*impl_);
    return db->query("UPDATE episodes SET on_air_ms = $1 WHERE id = $2",
                     Params().add(onAirMs).add(id))
               .affected() == 1;
}

}  // namespace qz::server
