// What only the PostgreSQL store has: its schema versions, and the move of a SQLite store.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <filesystem>
#include <sstream>

#include "pg_instance.hpp"
#include "server/cli.hpp"
#include "server/pg_migrate.hpp"
#include "server/pg_storage.hpp"
#include "server/random.hpp"
#include "server/sqlite_storage.hpp"

namespace qz::server::test {

namespace {

// Runs the PostgreSQL store against a real server, with a new database for each test, or skips
// where the server cannot start. The tests cover the creation of the schema, the refusal of a
// newer one, and the move of a SQLite file: a source store is filled and closed, the migration
// copies it, and a PostgreSQL store opened on the result is compared value by value. Raw SQL and
// direct SQLite calls produce states that the stores would not create themselves. The option
// checks at the end need no server.
void execOn(const std::string& url, const std::string& sql) {
    PGconn* conn = PQconnectdb(url.c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PGresult* result = PQexec(conn, sql.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
}

class PgStore : public ::testing::Test {
  protected:
    void SetUp() override {
        pg = PgInstance::shared();
        // The skip returns from SetUp, so the test body does not run, but TearDown still does and
        // finds an empty folder path.
        if (!pg) GTEST_SKIP() << "PostgreSQL skipped: " << PgInstance::whyNot();
        url = pg->freshDatabase();
        // The process id and a random part keep parallel runs and successive tests out of each
        // other's files.
        folder = std::filesystem::temp_directory_path() /
                 ("qz-pgstore-" + std::to_string(::getpid()) + "-" + randomHex(6));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
    PgInstance* pg = nullptr;
    std::string url;
    std::filesystem::path folder;
};

}  // namespace

TEST_F(PgStore, CreatesTheNewestSchemaOnceEvenWhenNodesStartTogether) {
    std::vector<std::thread> nodes;
    std::atomic<int> failures{0};
    // All four nodes open the same empty database, so they compete to create its schema; each must
    // succeed, whether it creates the tables or finds them made.
    for (int i = 0; i < 4; ++i)
        nodes.emplace_back([&] {
            try {
                // An exception leaving a thread would end the whole test process, so it is caught
                // and counted here.
                PgStorage store(url, 1);
            } catch (const std::exception&) {
                ++failures;
            }
        });
    for (auto& t : nodes) t.join();
    EXPECT_EQ(failures.load(), 0);
    PgStorage store(url, 1);
    EXPECT_EQ(store.schemaVersion(), kPgSchemaVersion);
}

TEST_F(PgStore, RefusesADatabaseOfANewerVersionAndAnUnreachableServer) {
    { PgStorage store(url, 1); }
    // The store opened and closed above has created the table that this changes; 99 plays a
    // version the program does not know yet.
    execOn(url, "UPDATE qz_schema SET version = 99");
    EXPECT_THROW(PgStorage(url, 1), std::runtime_error);
    // The server runs, but this database was never created: the constructor must throw and not
    // leave a store without a connection.
    EXPECT_THROW(PgStorage(pg->urlOf("no_such_database"), 1), std::runtime_error);
}

TEST_F(PgStore, MigrateMovesEveryRowOfASqliteStoreAndNewRowsFollowTheOldIds) {
    const std::string file = (folder / "quizoria.sqlite").string();
    std::int64_t episodeId = 0;
    {
        SqliteStorage source(file, 2);
        for (int i = 1; i <= 3; ++i) {
            const std::string n = std::to_string(i);
            // The second player has no value for the optional number, so the copy meets both a
            // present and an absent one.
            source.createUser({"id" + n, "p" + n, "Zoé", "L'Éplattenier", "nick" + n,
                               n + "@exemple.ch", "$argon2id$v=19$x",
                               i == 2 ? std::optional<int>() : std::optional<int>(40), "F", "NE",
                               i});
        }
        // id1 gets 70 + 60 = 130 in two games and id2 gets 120 in one, which fixes ranks 1 and 2
        // for the checks after the move.
        source.addGameScores({{"id1", 70, 1}, {"id2", 120, 2}, {"id1", 60, 3}});
        // The nonce has to move with the score: the same game is sent again to the new store
        // below.
        source.addDealtGameScores({{"id3", 5, 4, "nonce-1", 3}});
        source.addPendingAccount(
            {"id9", "p9", "Zoé", "M", "zozo", "9@exemple.ch", "h", {}, "", "", 9}, "pending-token",
            1'000'000);
        source.createPasswordReset("tok", source.userById("id3")->rowId, 1, 1'000'000);
        // A line break, a tab, a backslash and the quotes and accents elsewhere are characters
        // that a copy through text could damage.
        source.queueMail("3@exemple.ch", "Sujet", "ligne 1\nligne\t2 \\ fin", 4);
        source.addQuestions({{"Q1 ?", {"a", "b", "c", "d"}, "T", "C", "seed"}});
        source.addAskers({{"Anne", "Pilote", "Sport", "anne.jpg", 12}});
        source.keepRoomDeal("room", "{\"deal\":1}", 5, 0);
        source.addSubmission({"id2", "Q ?", "A", {"B", "C", "D"}, "", "", 0, 6});
        source.countAudienceHit("ios", "2026-12-25");
        // Put in as b then a, so a copy that sorted the photos by name would be noticed.
        episodeId = source.createEpisode(
            {"Épisode", "", {}, {}, {{"b.jpg", "b.jpg", 1}, {"a.jpg", "a.jpg", 2}}, 7});
        source.setEpisodeOpen(episodeId, true, 1000, std::nullopt);
        source.setEpisodeAds(episodeId, true, 5000);  // a break in progress when copied
        // The callback decides the points, so the 3 it returns is the score expected after the
        // move. The long fraction shows a loss of precision: with six significant digits it would
        // become 1234.57.
        source.addEpisodeAnswer({episodeId, "id1", 1, "B", 1234.5678901234, "dev", 8},
                                [](const EpisodeStanding&) {
                                    return AnswerDecision{true, "", 1, 3};
                                });
    }
    std::ostringstream out;
    std::ostringstream err;
    // The parsed command is kept because the same one is run again at the end, against the filled
    // database.
    auto line = parseCommandLine({"migrate", "--from", file, "--to", url}, err);
    ASSERT_TRUE(line) << err.str();
    ASSERT_EQ(runCommand(*line, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("copied"), std::string::npos);

    // The source was closed at the end of its block, so what is read from here on comes from
    // PostgreSQL.
    PgStorage moved(url, 2);
    EXPECT_EQ(moved.standingOf("id1")->rank, 1);
    EXPECT_EQ(moved.standingOf("id2")->rank, 2);
    EXPECT_EQ(moved.standingOf("id1")->score, 130);
    EXPECT_EQ(moved.standingOf("id1")->gamesPlayed, 2);
    EXPECT_EQ(moved.userByEmail("3@exemple.ch")->lastName, "L'Éplattenier");
    // The reset points to its player by row number, so it stays usable only if that link survives
    // the copy.
    EXPECT_EQ(moved.inspectPasswordReset("tok", 10).state, ResetOutcome::done);
    ASSERT_EQ(moved.mails(true).size(), 1u);
    EXPECT_EQ(moved.mails(true)[0].body, "ligne 1\nligne\t2 \\ fin");
    EXPECT_EQ(moved.questionCount(), 1);
    EXPECT_EQ(moved.askers().at(0).photoSize, 12);
    EXPECT_EQ(*moved.roomDeal("room", 0), "{\"deal\":1}");
    EXPECT_EQ(moved.submissions().at(0).nickname, "nick2");
    EXPECT_EQ(moved.audienceHits("ios"), 1);
    EXPECT_GT(moved.contentVersion(), 0);
    const auto e = moved.episode(episodeId);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->photos.size(), 2u);
    EXPECT_EQ(e->photos[0].name, "b.jpg") << "the photos keep their order";
    EXPECT_EQ(e->onAirMs, 1000) << "the broadcast clock";
    EXPECT_EQ(e->adsSinceMs, 5000);
    EXPECT_TRUE(e->inAds);
    const auto standing = moved.episodeStanding(episodeId, "id1");
    EXPECT_EQ(standing->score, 3);
    EXPECT_DOUBLE_EQ(standing->totalResponseMs, 1234.5678901234);
    EXPECT_EQ(moved.addDealtGameScores({{"id3", 5, 4, "nonce-1", 3}}),
              std::vector<GameWrite>{GameWrite::alreadyCounted})
        << "a game counted before the move stays counted";

    // The sequences were moved past the copied ids.
    EXPECT_EQ(
        moved.createUser({"id4", "p4", "A", "B", "nick4", "4@exemple.ch", "!", {}, "", "", 9}),
        CreateUserResult::created);
    // Rows inserted with explicit ids do not advance a PostgreSQL sequence. With ids 1 to 3
    // copied, a sequence left at its start would offer 1 again and collide; the next player must
    // get 4.
    EXPECT_EQ(moved.userById("id4")->rowId, 4);
    EXPECT_GT(moved.queueMail("x@exemple.ch", "s", "b", 1), 1);
    EXPECT_GT(moved.createEpisode({"Deux", "", {}, {}, {{"c.jpg", "c.jpg", 1}}, 1}), episodeId);

    // The unconfirmed registration moved with its token, so a link mailed before the move still
    // creates the account.
    EXPECT_EQ(moved.confirmPendingAccount("pending-token", 10), ConfirmOutcome::created);
    EXPECT_EQ(moved.userByEmail("9@exemple.ch")->nickname, "zozo");

    // A database that already holds data is refused, and nothing of it is touched.
    std::ostringstream again;
    EXPECT_EQ(runCommand(*line, out, again), 1);
    EXPECT_NE(again.str().find("already holds data"), std::string::npos) << again.str();
    // id1, id2 and id3 were copied, id4 was created here and id9 was confirmed: five players, so
    // the refused second run added none.
    EXPECT_EQ(moved.topScores(10).size(), 5u) << "the four players and the one confirmed";
}

TEST_F(PgStore, MigrateRefusesATableItDoesNotKnowAndLeavesTheDatabaseEmpty) {
    const std::string file = (folder / "quizoria.sqlite").string();
    {
        SqliteStorage source(file, 1);
        source.createUser({"id1", "p1", "A", "B", "n", "1@exemple.ch", "!", {}, "", "", 1});
    }
    sqlite3* db = nullptr;
    // Adds the table behind the store's back, once the store has closed the file and its normal
    // tables exist.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE extra(x INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // An unknown table stops the move, since leaving it out silently would lose its rows.
    EXPECT_THROW(migrateSqliteToPostgres(file, url, nullptr), std::runtime_error);
    PgStorage store(url, 1);
    // The source does hold id1, so its absence here shows that no player was left behind by the
    // refused move.
    EXPECT_FALSE(store.userById("id1"));
}

// A plain TEST without the fixture: it only parses options, so it also runs where PostgreSQL is
// missing.
TEST(PgStoreCommandLine, StoreAndMigrateOptionsAreChecked) {
    std::ostringstream err;
    // serve takes a PostgreSQL address for --store; a file path is refused with a message that
    // shows the expected form.
    EXPECT_FALSE(parseCommandLine({"serve", "--store", "/tmp/x.sqlite"}, err));
    EXPECT_NE(err.str().find("postgresql://"), std::string::npos);
    const auto serve = parseCommandLine({"serve", "--store", "postgresql://h/db"}, err);
    ASSERT_TRUE(serve);
    EXPECT_EQ(serve->settings.store, "postgresql://h/db");
    // migrate needs both ends, and --from belongs to migrate alone.
    EXPECT_FALSE(parseCommandLine({"migrate", "--from", "a.sqlite"}, err));
    EXPECT_FALSE(parseCommandLine({"serve", "--from", "a.sqlite"}, err));
    EXPECT_TRUE(parseCommandLine({"migrate", "--from", "a", "--to", "postgres://h/d"}, err));
}

}  // namespace qz::server::test
