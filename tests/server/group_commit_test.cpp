// Group commit of score uploads: batching, failure of a batch, and every concurrent upload
// counted, from the committer alone up to the real server over HTTP.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "server/score_committer.hpp"
#include "support.hpp"

namespace qz::server::test {

namespace {

/// A commit step that blocks its first batch until released, so that the games submitted
/// meanwhile are known to wait together for the next one.
class HeldCommit {
  public:
    std::vector<GameWrite> operator()(const std::vector<GameScore>& games) {
        // exchange returns true for the first call alone, so later batches go straight through.
        if (first_.exchange(false)) {
            entered_.set_value();
            released_.get_future().wait();
        }
        // Recorded before the check for a failing game, so a batch that throws is listed too.
        sizes.push_back(games.size());
        // A game of 13 points makes the whole batch throw, before a result exists for its
        // neighbours.
        for (const GameScore& game : games)
            if (game.points == 13) throw std::runtime_error("disk full");
        // One result per game in the order given, which is how the committer can match results to
        // games.
        std::vector<GameWrite> known;
        for (const GameScore& game : games)
            known.push_back(game.userId != "nobody" ? GameWrite::counted
                                                    : GameWrite::unknownPlayer);
        return known;
    }
    // Can be called once per object, because a promise hands out its future a single time. The
    // same goes for release(), whose value can be set once.
    void waitEntered() { entered_.get_future().wait(); }
    void release() { released_.set_value(); }

    std::vector<std::size_t> sizes;  // only read once the committer is idle

  private:
    std::atomic<bool> first_{true};
    std::promise<void> entered_;
    std::promise<void> released_;
};

// Gathers outcomes in the order the callbacks run. The callbacks keep a pointer to this object, so
// it must outlive the committer; the tests declare it first.
struct Answers {
    std::mutex mutex;
    std::vector<ScoreOutcome> outcomes;
    ScoreCommitter::Done collect() {
        return [this](ScoreOutcome outcome) {
            // Callbacks may run on another thread than the test's, hence the lock.
            std::lock_guard lock(mutex);
            outcomes.push_back(outcome);
        };
    }
};

}  // namespace

TEST(ScoreCommitter, GamesWaitingTogetherAreWrittenInOneBatchAndEachAnswered) {
    HeldCommit held;
    Answers answers;
    // The lambda refers to held because its promises and atomic make it impossible to copy.
    ScoreCommitter committer([&](const auto& games) { return held(games); });
    committer.submit({"a", 1, 0}, answers.collect());
    // From here the first batch is known to be inside the commit step, so the next 51 games have
    // to wait and end up together. Without this wait the batch sizes would depend on timing.
    held.waitEntered();
    for (int i = 0; i < 50; ++i) committer.submit({"a", 2, 0}, answers.collect());
    committer.submit({"nobody", 2, 0}, answers.collect());
    held.release();
    committer.waitIdle();
    // The first game went alone; the 50 others and the unknown player make 51.
    EXPECT_EQ(held.sizes, (std::vector<std::size_t>{1, 51}));
    EXPECT_EQ(committer.batchCount(), 2u);
    EXPECT_EQ(committer.gameCount(), 52u);
    ASSERT_EQ(answers.outcomes.size(), 52u);
    // The 51 counted are the first game and the 50 after it.
    EXPECT_EQ(std::count(answers.outcomes.begin(), answers.outcomes.end(), ScoreOutcome::counted),
              51);
    // Submitted last and answered last: outcomes follow the order of submission within a batch.
    EXPECT_EQ(answers.outcomes.back(), ScoreOutcome::unknownPlayer);
}

TEST(ScoreCommitter, AFailingBatchReportsFailureToEachOfItsGamesAndTheNextOneGoesOn) {
    HeldCommit held;
    Answers answers;
    ScoreCommitter committer([&](const auto& games) { return held(games); });
    committer.submit({"a", 1, 0}, answers.collect());
    held.waitEntered();
    committer.submit({"a", 5, 0}, answers.collect());
    // The 13 makes the commit throw, so the games of 5 and 7 points around it fail with it.
    committer.submit({"a", 13, 0}, answers.collect());
    committer.submit({"b", 7, 0}, answers.collect());
    held.release();
    committer.waitIdle();
    // This outcome is returned and not collected, so answers keeps four entries: the first game
    // and the three that failed.
    EXPECT_EQ(committer.submitAndWait({"a", 3, 0}), ScoreOutcome::counted);
    ASSERT_EQ(answers.outcomes.size(), 4u);
    EXPECT_EQ(answers.outcomes[0], ScoreOutcome::counted);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(answers.outcomes[i], ScoreOutcome::failed) << i;
}

TEST(ScoreCommitter, AnswersEverythingAlreadySubmittedBeforeItStops) {
    HeldCommit held;
    Answers answers;
    {
        ScoreCommitter committer([&](const auto& games) { return held(games); });
        committer.submit({"a", 1, 0}, answers.collect());
        held.waitEntered();
        for (int i = 0; i < 20; ++i) committer.submit({"a", 2, 0}, answers.collect());
        // Must come before the scope ends, or the committer would be destroyed while its first
        // batch is still blocked.
        held.release();
    }
    // There is no waitIdle() here: the destructor alone has to see to it that the 1 + 20 games are
    // answered.
    ASSERT_EQ(answers.outcomes.size(), 21u);
    for (ScoreOutcome outcome : answers.outcomes) EXPECT_EQ(outcome, ScoreOutcome::counted);
}

namespace {

/// Commits that count themselves, and a log sync that remembers how many commits it covers
/// and holds its first run until released.
struct CountedCommits {
    // Guards the counters and flags, which commit() and sync() may touch from different threads.
    // The test's callback takes it too when it compares them.
    std::mutex mutex;
    int commits = 0;
    int durable = 0;  // commits covered by the syncs returned so far
    // Ten slots, so games passed to commit() must have 0 to 9 points; the test gives each game its
    // own number from 1 to 6.
    std::vector<int> commitOf = std::vector<int>(10, 0);  // by the game's points
    bool failNextSync = false;
    std::promise<void> firstSyncEntered;
    std::promise<void> firstSyncReleased;
    std::promise<void> secondCommit;
    bool firstSync = true;

    // Notes for each game the number of the commit that wrote it, to be compared later with
    // durable.
    std::vector<GameWrite> commit(const std::vector<GameScore>& games) {
        std::lock_guard lock(mutex);
        ++commits;
        for (const GameScore& game : games)
            commitOf[static_cast<std::size_t>(game.points)] = commits;
        // The count equals 2 once in the object's life, so the promise is not set twice.
        if (commits == 2) secondCommit.set_value();
        return std::vector<GameWrite>(games.size(), GameWrite::counted);
    }
    void sync() {
        int covered = 0;
        bool first = false;
        bool fail = false;
        {
            std::lock_guard lock(mutex);
            // Taken at the start because a sync vouches for nothing written after it began. If
            // commit 2 lands while the first sync is held, that sync still returns with durable at
            // 1.
            covered = commits;
            // exchange reads and clears the flag in one step under the lock, so just one sync is
            // held back.
            first = std::exchange(firstSync, false);
            fail = std::exchange(failNextSync, false);
        }
        // The wait happens outside the lock. Holding it here would block commit(), and the second
        // commit the test waits for could not take place.
        if (first) {
            firstSyncEntered.set_value();
            firstSyncReleased.get_future().wait();
        }
        // Thrown before durable is updated, so a failed sync covers nothing.
        if (fail) throw std::runtime_error("I/O error");
        std::lock_guard lock(mutex);
        // max keeps the number from going back if an older sync returns after a newer one.
        durable = std::max(durable, covered);
    }
};

}  // namespace

TEST(ScoreCommitter, WithALogSyncAnswersABatchOnlyOnceASyncBegunAfterItsCommitHasReturned) {
    CountedCommits log;
    std::mutex mutex;
    std::vector<std::pair<int, ScoreOutcome>> answered;  // points, outcome
    bool answeredBeforeItsSync = false;
    auto collect = [&](int points) {
        // points is copied because the callback runs after collect has returned; the rest is
        // captured by reference and outlives the committer.
        return [&, points](ScoreOutcome outcome) {
            {
                std::lock_guard lock(log.mutex);
                // If the game's commit is not yet covered by a returned sync, the answer came too
                // early. With the game in commit 2 and durable at 1, the flag is set.
                if (log.durable < log.commitOf[static_cast<std::size_t>(points)])
                    answeredBeforeItsSync = true;
            }
            std::lock_guard lock(mutex);
            answered.emplace_back(points, outcome);
        };
    };
    {
        ScoreCommitter committer([&](const auto& games) { return log.commit(games); }, 4096,
                                 [&] { log.sync(); });
        committer.submit({"a", 1, 0}, collect(1));
        log.firstSyncEntered.get_future().wait();
        // While the first batch is on its way to the disk, the next one is written.
        committer.submit({"b", 2, 0}, collect(2));
        committer.submit({"c", 3, 0}, collect(3));
        // Returns while the first sync is still held, which proves that a commit does not wait for
        // the sync before it.
        log.secondCommit.get_future().wait();
        {
            std::lock_guard lock(mutex);
            // The first batch is written but its sync has not returned, and the second has had no
            // sync of its own, so neither may be answered.
            EXPECT_TRUE(answered.empty());
        }
        log.firstSyncReleased.set_value();
        committer.waitIdle();
        EXPECT_EQ(answered.size(), 3u);
        // A sync that fails: its batch is not reported counted, and the next one goes on.
        log.failNextSync = true;
        // The commit itself succeeded; the failed sync alone turns the outcome into a failure.
        EXPECT_EQ(committer.submitAndWait({"d", 4, 0}), ScoreOutcome::failed);
        EXPECT_EQ(committer.submitAndWait({"e", 5, 0}), ScoreOutcome::counted);
        // Stopping answers what is still waiting for its sync.
        committer.submit({"f", 6, 0}, collect(6));
    }
    // Checked after the scope has ended, so the answers given while stopping are covered as well.
    EXPECT_FALSE(answeredBeforeItsSync);
    // Games 1, 2, 3 and 6 used the collecting callback; 4 and 5 were answered through
    // submitAndWait.
    ASSERT_EQ(answered.size(), 4u);
    EXPECT_EQ(answered[0], std::make_pair(1, ScoreOutcome::counted));
    for (const auto& [points, outcome] : answered)
        EXPECT_EQ(outcome, ScoreOutcome::counted) << points;
    EXPECT_EQ(answered.back().first, 6);
}

namespace {

class GroupCommit : public ServiceFixture {
  protected:
    /// Makes every game of `points` points fail to be written, as a full disk would.
    void breakGamesOf(int points) {
        // A connection of its own, apart from the one the storage holds. The trigger is saved in
        // the database file, so it also applies to the storage's inserts.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir->path() / "quizoria.sqlite").string().c_str(), &db), SQLITE_OK);
        // RAISE(ABORT) makes the insert fail with an error while games of other points still go
        // in. The trigger has a fixed name, so this can be called once per database.
        const std::string sql = "CREATE TRIGGER refuse BEFORE INSERT ON games WHEN NEW.points = " +
                                std::to_string(points) +
                                " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    std::int64_t scoreOf(const std::string& id) { return storage->standingOf(id)->score; }
};

}  // namespace

// Player a appears twice in one batch: 10 + 25 = 35 puts it above b with 30. The unknown player
// gets false in its own position and does not hold up the others.
TEST_F(GroupCommit, ABatchAddsUpRepeatedPlayersAndNamesTheUnknownOnes) {
    const std::string a = registerPlayer("alpha", "a@exemple.ch");
    const std::string b = registerPlayer("bravo", "b@exemple.ch");
    const auto known =
        storage->addGameScores({{a, 10, 1}, {b, 30, 1}, {"inconnu", 5, 1}, {a, 25, 2}});
    EXPECT_EQ(known, (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(scoreOf(a), 35);
    EXPECT_EQ(storage->standingOf(a)->gamesPlayed, 2);
    EXPECT_EQ(storage->standingOf(a)->rank, 1);
    EXPECT_EQ(storage->standingOf(b)->rank, 2);
}

TEST_F(GroupCommit, AFailedTransactionKeepsNothingOfItsBatch) {
    const std::string a = registerPlayer("alpha", "a@exemple.ch");
    const std::string b = registerPlayer("bravo", "b@exemple.ch");
    // Gives b a score first, so that a has rank 2 and a rank wrongly moved by the failed batch
    // would show.
    storage->addGameScores({{b, 20, 1}});
    breakGamesOf(13);
    // The 100 points come before the failing game and the 5 after it; neither may remain.
    EXPECT_THROW(storage->addGameScores({{a, 100, 1}, {b, 13, 1}, {a, 5, 1}}), std::runtime_error);
    EXPECT_EQ(scoreOf(a), 0);
    EXPECT_EQ(storage->standingOf(a)->gamesPlayed, 0);
    EXPECT_EQ(storage->standingOf(a)->rank, 2) << "the rank index moved for a rolled-back game";
    EXPECT_EQ(scoreOf(b), 20);
    // The storage has to stay usable after the rollback. The same 100 points now go in and lift a
    // above b's 20.
    EXPECT_EQ(storage->addGameScores({{a, 100, 2}}), std::vector<bool>{true});
    EXPECT_EQ(storage->standingOf(a)->rank, 1);
}

TEST_F(GroupCommit, AnUploadWhoseBatchFailsIsAnsweredWithAnErrorAndNotCounted) {
    const std::string a = registerPlayer("alpha", "a@exemple.ch");
    breakGamesOf(13);
    EXPECT_EQ(error(post("/api/score", scoreUpload(a, 13))), messages::kGeneric);
    EXPECT_EQ(scoreOf(a), 0);
    // The trigger refuses 13 points alone, so 12 shows that the service goes on after a failed
    // batch.
    EXPECT_EQ(error(post("/api/score", scoreUpload(a, 12))), "OK");
    EXPECT_EQ(scoreOf(a), 12);
}

// Eight threads send 150 uploads each, 1200 in total, to four shared players, so updates of one
// player meet from several threads.
TEST_F(GroupCommit, ConcurrentUploadsAreAllCounted) {
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(
            registerPlayer("joueur" + std::to_string(i), "j" + std::to_string(i) + "@exemple.ch"));
    constexpr int kThreads = 8;
    constexpr int kEach = 150;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Player and points follow from t and i, so the totals can be worked out
                // afterwards. Thread 3 at i = 2 uploads 3 points for player 1.
                const std::string& id = ids[static_cast<std::size_t>((t + i) % 4)];
                if (error(post("/api/score", scoreUpload(id, 1 + i % 7))) != "OK") ++refused;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refused.load(), 0);
    // Repeats the formulas of the threads in a single thread; a lost or doubled upload makes a sum
    // differ.
    std::int64_t expected[4] = {};
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) expected[(t + i) % 4] += 1 + i % 7;
    std::int64_t games = 0;
    for (std::size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(scoreOf(ids[p]), expected[p]) << p;
        games += storage->standingOf(ids[p])->gamesPlayed;
    }
    EXPECT_EQ(games, kThreads * kEach);
    // The committer's own count must agree with the rows counted in the store.
    EXPECT_EQ(service->context().scores.gameCount(), static_cast<std::uint64_t>(kThreads * kEach));
}

// A child process writes games and reports each counted one through a pipe. The parent kills it
// partway, reopens the store and looks for the reported games.
TEST(ScoreDurability, EveryAnsweredGameIsStoredWhenTheWriterIsKilledMidway) {
    TempDir dir;
    const std::string path = (dir.path() / "quizoria.sqlite").string();
    {
        // The scope closes this store before the file is read directly and before the fork.
        SqliteStorage store(path);
        store.seedSyntheticUsers(2000, [](std::int64_t) {});
    }
    std::vector<std::string> ids;
    std::int64_t seededScore = 0;
    std::int64_t seededGames = 0;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM users", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        // The seeded players already have points and games, so these sums are the baseline for the
        // totals at the end.
        sqlite3_prepare_v2(db, "SELECT SUM(score), SUM(games_played) FROM users", -1, &s, nullptr);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        seededScore = sqlite3_column_int64(s, 0);
        seededGames = sqlite3_column_int64(s, 1);
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    ASSERT_EQ(ids.size(), 2000u);
    constexpr int kGames = 40000;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The writing process, as the server runs it: its committer tells the parent the
        // number of every game it answered as counted, and is killed while it writes.
        ::close(pipeFds[0]);
        // Opened after the fork, because an SQLite connection must not be carried over into a
        // child process.
        SqliteStorage store(path);
        // Commit and sync are separate steps here. A game is reported as counted after its sync,
        // so what the parent reads is a promise that the game is stored.
        ScoreCommitter committer(
            [&](const std::vector<GameScore>& games) {
                return store.addDealtGameScoresBeforeSync(games);
            },
            4096, [&] { store.syncScores(); });
        for (int i = 0; i < kGames; ++i) {
            // A fixed-size number sent in one write. Writes this small to a pipe are not split or
            // mixed, so the parent can read them back one by one.
            const std::int32_t number = i;
            // Each game is worth 1 point and has a key of its own. Players repeat after 2000
            // games: game 2001 goes to ids[1].
            committer.submit({ids[static_cast<std::size_t>(i) % ids.size()], 1, i,
                              "game-" + std::to_string(i), i},
                             [fd = pipeFds[1], number](ScoreOutcome outcome) {
                                 if (outcome == ScoreOutcome::counted)
                                     (void)!::write(fd, &number, sizeof number);
                             });
            if (i % 64 == 0) std::this_thread::yield();
        }
        // The child must not leave this block, or it would run the parent's part of the test. It
        // waits here until it is killed.
        for (;;) ::pause();
    }
    ::close(pipeFds[1]);
    // The parent has closed its own write end, so once the child is dead the reads below come to
    // an end instead of blocking.
    std::vector<std::int32_t> answered;
    std::int32_t number = 0;
    // Stops at 2000 answers of a possible 40000, so that the kill falls while games are still
    // being written. A short or failed read ends the loop as well.
    while (answered.size() < 2000 && ::read(pipeFds[0], &number, sizeof number) == sizeof number)
        answered.push_back(number);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // What the writer answered before it died is still in the pipe.
    while (::read(pipeFds[0], &number, sizeof number) == sizeof number) answered.push_back(number);
    ::close(pipeFds[0]);
    ASSERT_GE(answered.size(), 2000u);

    SqliteStorage reopened(path);  // recovers the log as a restarted server does
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Returns the first column of the first row, or -1 if there is no row, a value no real count
    // can take.
    auto count = [&](const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
        std::int64_t n = -1;
        if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return n;
    };
    // A reported game must have exactly one record; both none and two are counted as missing.
    std::size_t missing = 0;
    for (std::int32_t game : answered)
        if (count("SELECT COUNT(*) FROM counted_games WHERE game_key = 'game-" +
                  std::to_string(game) + "'") != 1)
            ++missing;
    EXPECT_EQ(missing, 0u) << "of " << answered.size() << " answered games";
    // Whatever was written, it was written whole: a game row, its points and its record.
    const std::int64_t games = count("SELECT COUNT(*) FROM games");
    // There may be more games than answers: the child can die after a write but before it reports
    // it.
    EXPECT_GE(games, static_cast<std::int64_t>(answered.size()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM counted_games"), games);
    // With 1 point per game, score and games played must both have grown by the number of game
    // rows. A half-written game would break one of these equalities.
    EXPECT_EQ(count("SELECT SUM(score) FROM users"), seededScore + games);
    EXPECT_EQ(count("SELECT SUM(games_played) FROM users"), seededGames + games);
    sqlite3_close(db);
}

}  // namespace qz::server::test
