// The SQLite store: creation, migration, WAL, rank index and the benchmark seeding.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "support.hpp"

namespace qz::server::test {

TEST(SqliteStore, CreatesTheNewestSchemaInWalModeOnFirstOpen) {
    TempDir dir;
    const std::string path = (dir.path() / "store.sqlite").string();
    {
        SqliteStorage store(path, 2);
        EXPECT_EQ(store.schemaVersion(), kSchemaVersion);
        EXPECT_EQ(store.journalMode(), "wal");
        NewUser user{"a1", "p1", "Léa", "Dupont", "lea", "lea@exemple.ch", "!", 30, "F", "VD", 1};
        EXPECT_EQ(store.createUser(user), CreateUserResult::created);
    }
    SqliteStorage reopened(path, 2);
    EXPECT_EQ(reopened.schemaVersion(), kSchemaVersion);
    ASSERT_TRUE(reopened.userById("a1"));
    EXPECT_EQ(reopened.userById("a1")->nickname, "lea");
}

TEST(SqliteStore, RefusesADataFolderOfANewerVersion) {
    TempDir dir;
    const std::string path = (dir.path() / "store.sqlite").string();
    { SqliteStorage store(path, 1); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_THROW(SqliteStorage(path, 1), std::runtime_error);
}

TEST(SqliteStore, RankCountsOnlyStrictlyBetterPlayers) {
    SqliteStorage store(":memory:");
    const int scores[] = {50, 10, 50, 0, 400};
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(i);
        store.createUser(
            {"id" + n, "p" + n, "F", "L", "nick" + n, n + "@exemple.ch", "!", {}, "", "", 0});
        if (scores[i] > 0) store.addGameScore("id" + n, scores[i], 0);
    }
    const int expected[] = {2, 4, 2, 5, 1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(store.standingOf("id" + std::to_string(i))->rank, expected[i]) << i;
    EXPECT_FALSE(store.standingOf("nobody"));
    auto top = store.topScores(3);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].id, "id4");
    EXPECT_EQ(top[1].id, "id0") << "ties: the earlier account first";
    EXPECT_EQ(top[2].id, "id2");
}

TEST(SqliteStore, SeedsSyntheticPlayersInOneGoAndRanksThem) {
    SqliteStorage store(":memory:");
    std::int64_t reported = 0;
    store.seedSyntheticUsers(2500, [&](std::int64_t done) { reported = done; });
    EXPECT_EQ(reported, 2500);
    auto top = store.topScores(1);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(store.standingOf(top[0].id)->rank, 1);
    store.seedSyntheticUsers(10, nullptr);
    EXPECT_EQ(store.topScores(5000).size(), 2510u) << "a second batch adds, never clashes";
}

// The top of the board is republished by each batch, not rebuilt by the readers: after every
// batch (players repeated within it, unknown ones mixed in) it must be exactly the board a
// full sort of the store gives, names included, on a file store and after reopening it.
TEST(SqliteStore, TopOfTheBoardFollowsEveryBatchLikeAFullSort) {
    TempDir dir;
    const std::string path = (dir.path() / "store.sqlite").string();
    constexpr int kPlayers = 60;
    std::vector<std::int64_t> points(kPlayers, 0);
    std::vector<int> games(kPlayers, 0);
    int created = kPlayers;  // the players registered so far
    auto expectBoard = [&](SqliteStorage& store, int limit, const std::string& when) {
        std::vector<int> order(static_cast<std::size_t>(created));
        for (int i = 0; i < created; ++i) order[static_cast<std::size_t>(i)] = i;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return points[static_cast<std::size_t>(a)] > points[static_cast<std::size_t>(b)];
        });
        auto top = store.topScores(limit);
        ASSERT_EQ(top.size(), static_cast<std::size_t>(std::min(limit, created))) << when;
        for (std::size_t r = 0; r < top.size(); ++r) {
            const int i = order[r];
            EXPECT_EQ(top[r].id, "id" + std::to_string(i)) << when << ", place " << r;
            EXPECT_EQ(top[r].displayName, "nick" + std::to_string(i)) << when;
            EXPECT_EQ(top[r].publicId, "p" + std::to_string(i)) << when;
            EXPECT_EQ(top[r].score, points[static_cast<std::size_t>(i)]) << when;
            EXPECT_EQ(top[r].gamesPlayed, games[static_cast<std::size_t>(i)]) << when;
        }
    };
    {
        SqliteStorage store(path, 2);
        for (int i = 0; i < kPlayers; ++i) {
            const std::string n = std::to_string(i);
            created = i + 1;
            ASSERT_EQ(store.createUser({"id" + n,
                                        "p" + n,
                                        "F",
                                        "L",
                                        "nick" + n,
                                        n + "@exemple.ch",
                                        "!",
                                        {},
                                        "",
                                        "",
                                        0}),
                      CreateUserResult::created);
            if (i < 12) expectBoard(store, 10, "a short board, player " + n + " added");
        }
        std::uint64_t mix = 7;
        for (int batch = 0; batch < 80; ++batch) {
            std::vector<GameScore> games_;
            for (int g = 0; g < 1 + batch % 9; ++g) {
                mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
                // Late batches favour a few players, so the same ones climb several times.
                const int i = static_cast<int>((mix >> 33) % (batch > 40 ? 8 : kPlayers));
                const std::int64_t p = static_cast<std::int64_t>((mix >> 20) % 60);
                games_.push_back({"id" + std::to_string(i), p, 0});
                points[static_cast<std::size_t>(i)] += p;
                games[static_cast<std::size_t>(i)] += 1;
            }
            games_.push_back({"nobody", 5, 0});
            store.addGameScores(games_);
            expectBoard(store, 10, "after batch " + std::to_string(batch));
        }
        expectBoard(store, 25, "a deeper board asked for");
        expectBoard(store, 3, "a shorter one");
    }
    SqliteStorage reopened(path, 2);
    expectBoard(reopened, 10, "after reopening");
}

// The log must really be copied into the database in the background: a connection that has not
// read the file yet takes it for a rollback journal and its checkpoints do nothing, which left
// the log growing until the writer had to truncate it in one long pause. The main file, read
// alone (immutable, the log ignored), must catch up with the games by itself.
TEST(SqliteStore, CopiesTheLogIntoTheDatabaseInTheBackground) {
    TempDir dir;
    const std::string path = (dir.path() / "store.sqlite").string();
    {
        SqliteStorage created(path, 2);
        ASSERT_EQ(
            created.createUser({"a", "pa", "F", "L", "nick", "a@exemple.ch", "!", {}, "", "", 0}),
            CreateUserResult::created);
    }
    SqliteStorage store(path, 2);  // an existing data folder, as a server starts
    std::vector<GameScore> games(50, GameScore{"a", 3, 0});
    store.addGameScores(games);
    auto gamesInTheMainFile = [&]() -> std::int64_t {
        sqlite3* db = nullptr;
        const std::string uri = "file:" + path + "?immutable=1";
        std::int64_t n = -1;
        if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM games", -1, &s, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                n = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return n;
    };
    // The checkpointer looks at least once a second: allow a busy machine 30 s.
    std::int64_t seen = gamesInTheMainFile();
    for (int i = 0; i < 300 && seen != 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = gamesInTheMainFile();
    }
    EXPECT_EQ(seen, 50) << "the games are still only in the log";
}

TEST(SqliteStore, RoomDealKeepsTheFirstOneWhileFresh) {
    SqliteStorage store(":memory:");
    EXPECT_EQ(store.keepRoomDeal("r", "first", 1000, 0), "first");
    EXPECT_EQ(store.keepRoomDeal("r", "second", 2000, 0), "first");
    EXPECT_EQ(store.keepRoomDeal("r", "third", 9000, 5000), "third") << "an old deal is replaced";
    EXPECT_EQ(*store.roomDeal("r", 5000), "third");
}

}  // namespace qz::server::test
