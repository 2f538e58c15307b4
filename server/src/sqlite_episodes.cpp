// Broadcast play-along episodes in SqliteStorage: the episodes with their files, which one is
// served, and the broadcast clock (opening, advertising breaks, the programme's start).
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlite_storage_impl.hpp"

namespace qz::server {

namespace {

// Appends to e.photos, so the record must come without photos. Ordering by rowid returns them in
// the order createEpisode inserted them.
void readEpisodePhotos(Connection& db, EpisodeRecord& e) {
    Statement s(db, "SELECT " QZ_EPISODE_PHOTO_COLUMNS
                    " FROM episode_photos WHERE episode_id = ? ORDER BY rowid");
    s.bind(1, e.id);
    while (s.step()) e.photos.push_back(rows::episodePhoto(s));
}

}  // namespace

// The episode and its photos are written in one transaction, so a failing photo insert leaves no
// episode without its pictures.
std::int64_t SqliteStorage::createEpisode(const NewEpisode& episode) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    Statement(*db,
              "INSERT INTO episodes(title, message, fingerprint_file, fingerprint_size, "
              "script_file, script_size, created_ms) VALUES(?, ?, ?, ?, ?, ?, ?)")
        .bind(1, episode.title)
        .bind(2, episode.message)
        .bind(3, episode.fingerprint.file)
        .bind(4, episode.fingerprint.size)
        .bind(5, episode.script.file)
        .bind(6, episode.script.size)
        .bind(7, episode.createdMs)
        .run();
    // Must be read before the photo inserts, which would replace it with their own row ids. The
    // value belongs to this connection, so inserts made on others do not disturb it.
    const std::int64_t id = sqlite3_last_insert_rowid((*db).handle());
    for (const EpisodeFile& photo : episode.photos) {
        Statement(*db,
                  "INSERT INTO episode_photos(episode_id, filename, file, size) "
                  "VALUES(?, ?, ?, ?)")
            .bind(1, id)
            .bind(2, photo.name)
            .bind(3, photo.file)
            .bind(4, photo.size)
            .run();
    }
    tx.commit();
    return id;
}

// Removes an episode only while nobody has answered it; otherwise it throws and deletes nothing.
// The check and the deletes share one write transaction, so no answer can slip in between. An
// unknown id passes without an error.
void SqliteStorage::deleteEpisode(std::int64_t id) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    {
        Statement s(*db, "SELECT 1 FROM episode_answers WHERE episode_id = ? LIMIT 1");
        s.bind(1, id);
        if (s.step()) throw std::runtime_error("an episode with answers is kept");
    }
    // Rows that refer to the episode go first, the episode itself last.
    Statement(*db, "DELETE FROM episode_photos WHERE episode_id = ?").bind(1, id).run();
    Statement(*db, "DELETE FROM episode_scores WHERE episode_id = ?").bind(1, id).run();
    Statement(*db, "DELETE FROM episodes WHERE id = ?").bind(1, id).run();
    tx.commit();
}

std::optional<EpisodeRecord> SqliteStorage::episode(std::int64_t id) {
    Impl::Lease db(*impl_);
    // Two queries build the record; the snapshot keeps the episode and its photos from different
    // moments from being mixed.
    ReadSnapshot snapshot(*db);
    std::optional<EpisodeRecord> e;
    {
        Statement s(*db, "SELECT " QZ_EPISODE_COLUMNS " FROM episodes WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        e = rows::episode(s);
    }
    readEpisodePhotos(*db, *e);
    return e;
}

std::vector<EpisodeRecord> SqliteStorage::episodes() {
    Impl::Lease db(*impl_);
    ReadSnapshot snapshot(*db);
    std::vector<EpisodeRecord> out;
    {
        Statement s(*db, "SELECT " QZ_EPISODE_COLUMNS " FROM episodes ORDER BY id");
        while (s.step()) out.push_back(rows::episode(s));
    }
    // The photos take one more query per episode, run after the list is complete and under the
    // same snapshot.
    for (EpisodeRecord& e : out) readEpisodePhotos(*db, e);
    return out;
}

// More than one episode may be open, as opening one does not close the others. The one opened last
// is served, and the higher id wins a tie: of episodes 4 and 7 opened at the same millisecond, 7
// is chosen.
std::optional<EpisodeRecord> SqliteStorage::servedEpisode() {
    Impl::Lease db(*impl_);
    ReadSnapshot snapshot(*db);
    std::optional<EpisodeRecord> e;
    {
        Statement s(*db, "SELECT " QZ_EPISODE_COLUMNS
                         " FROM episodes WHERE state = 'open' "
                         "ORDER BY opens_ms DESC, id DESC LIMIT 1");
        if (!s.step()) return std::nullopt;
        e = rows::episode(s);
    }
    readEpisodePhotos(*db, *e);
    return e;
}

// Returns false, changing nothing, for an unknown id. Opening an episode that is already open
// restarts its clock at nowMs; closing leaves the clock fields as they are. Without a message the
// old one is kept, while an empty one replaces it.
bool SqliteStorage::setEpisodeOpen(std::int64_t id, bool open, std::int64_t nowMs,
                                   const std::optional<std::string>& message) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    if (open) {
        // Opening puts the programme on the air now, out of any break.
        Statement(*db,
                  "UPDATE episodes SET state = 'open', opens_ms = ?1, on_air_ms = ?1, "
                  "in_ads = 0, ads_since_ms = 0 WHERE id = ?2")
            .bind(1, nowMs)
            .bind(2, id)
            .run();
    } else {
        Statement(*db, "UPDATE episodes SET state = 'closed' WHERE id = ?").bind(1, id).run();
    }
    // Counts the rows matched by the last UPDATE, even if their values stayed the same, so it has
    // to be read before the message is updated.
    if (sqlite3_changes((*db).handle()) != 1) return false;
    if (message)
        Statement(*db, "UPDATE episodes SET message = ? WHERE id = ?")
            .bind(1, *message)
            .bind(2, id)
            .run();
    tx.commit();
    return true;
}

bool SqliteStorage::setEpisodeAds(std::int64_t id, bool inAds, std::int64_t nowMs) {
    Impl::Lease db(*impl_);
    Transaction tx(*db);
    {
        // The existence check is separate because the updates below also match no row for a
        // repeated "on" or "off", which must still return true.
        Statement s(*db, "SELECT 1 FROM episodes WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return false;
    }
    // The programme stands still during a break: its end moves the programme's start on by
    // the break's length. A repeated "on" or "off" changes nothing.
    if (inAds) {
        // Without in_ads = 0 in the condition, a repeated "on" would move the start of the break
        // and its end would then count too little time.
        Statement(*db,
                  "UPDATE episodes SET in_ads = 1, ads_since_ms = ?1 WHERE id = ?2 AND in_ads = 0")
            .bind(1, nowMs)
            .bind(2, id)
            .run();
    } else {
        // With on_air_ms 1000 and a break from 5000 to 8000, the start moves to 1000 + 3000 =
        // 4000, so the programme is 4000 ms in both before and after the break. The right-hand
        // sides use the old values, so resetting ads_since_ms in the same statement does no harm.
        // MAX keeps a clock that ran backwards from pulling the start back.
        Statement(*db,
                  "UPDATE episodes SET in_ads = 0, on_air_ms = on_air_ms + "
                  "MAX(0, ?1 - ads_since_ms) * (ads_since_ms > 0), ads_since_ms = 0 "
                  "WHERE id = ?2 AND in_ads <> 0")
            .bind(1, nowMs)
            .bind(2, id)
            .run();
    }
    tx.commit();
    return true;
}

// Sets the start whatever the state. During a break the shift at its end is still added on top of
// this value. Returns false when no episode has the id.
bool SqliteStorage::setEpisodeOnAir(std::int64_t id, std::int64_t onAirMs) {
    Impl::Lease db(*impl_);
    Statement(*db, "UPDATE episodes SET on_air_ms = ? WHERE id = ?")
        .bind(1, onAirMs)
        .bind(2, id)
        .run();
    return sqlite3_changes((*db).handle()) == 1;
}

}  // namespace qz::server
