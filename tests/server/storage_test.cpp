// The SQLite store: creation, migration, WAL, rank index and the benchmark seeding.
#include <sqlite3.h>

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

TEST(SqliteStore, RoomDealKeepsTheFirstOneWhileFresh) {
    SqliteStorage store(":memory:");
    EXPECT_EQ(store.keepRoomDeal("r", "first", 1000, 0), "first");
    EXPECT_EQ(store.keepRoomDeal("r", "second", 2000, 0), "first");
    EXPECT_EQ(store.keepRoomDeal("r", "third", 9000, 5000), "third") << "an old deal is replaced";
    EXPECT_EQ(*store.roomDeal("r", 5000), "third");
}

}  // namespace qz::server::test
