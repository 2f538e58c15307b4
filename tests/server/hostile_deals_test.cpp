// Duel room deals against a flood of room names: bounded per client, cleaned up off the
// request path, and the clean-up served by an index.
#include <sqlite3.h>

#include "support.hpp"

namespace qz::server::test {

namespace {

// Asks for game data by room name, then counts the stored deals, so that what a client is told and
// what is kept are checked separately. The counting helper reads the SQLite file through a
// read-only connection of its own, beside the running service. Tests move the fixture's clock to
// age deals and limits, and run the housekeeping by hand.
class HostileDeals : public ServiceFixture {
  protected:
    std::int64_t count(const std::string& sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2((dir->path() / "quizoria.sqlite").c_str(), &db,
                                  SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        // Stays -1 when no row comes back, a value no COUNT can give, so a failed query cannot
        // pass for an empty table.
        std::int64_t value = -1;
        if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
        // Finalized before the close, because sqlite3_close refuses a connection that still has
        // statements.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return value;
    }
};

constexpr const char* kTooManyRooms =
    "Trop de parties créées depuis cette adresse. Merci de réessayer dans quelques minutes.";

}  // namespace

TEST_F(HostileDeals, OneClientCanOnlyCreateSoManyRoomsWhileItsRoomsStayServed) {
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(error(get("/api/game/data/salle-" + std::to_string(i), "10.4.0.1")), "OK") << i;
    EXPECT_EQ(error(get("/api/game/data/salle-encore", "10.4.0.1")), kTooManyRooms);
    // Rooms already dealt are still served to it, and another client creates rooms freely.
    EXPECT_EQ(error(get("/api/game/data/salle-7", "10.4.0.1")), "OK");
    EXPECT_EQ(error(get("/api/game/data/salle-encore", "10.4.0.2")), "OK");
    // 100 rooms of the first client plus one of the second: neither the refused request nor the
    // repeated salle-7 added a row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM room_deals"), 101);
    clock.advanceMs(10 * 60 * 1000);
    EXPECT_EQ(error(get("/api/game/data/salle-suite", "10.4.0.1")), "OK");
}

TEST_F(HostileDeals, OldDealsAreDroppedByTheHousekeepingNotByTheNextRequest) {
    ASSERT_EQ(error(get("/api/game/data/ancienne", "10.4.0.1")), "OK");
    // One millisecond past three hours, so ancienne is just old enough to go while nouvelle, dealt
    // now, has age zero.
    clock.advanceMs(3 * 60 * 60 * 1000 + 1);
    ASSERT_EQ(error(get("/api/game/data/nouvelle", "10.4.0.1")), "OK");
    EXPECT_EQ(count("SELECT COUNT(*) FROM room_deals"), 2) << "a request deletes nothing";
    service->context().housekeeping.runNow();
    EXPECT_EQ(count("SELECT COUNT(*) FROM room_deals"), 1);
    // The total alone would not tell which deal survived.
    EXPECT_EQ(count("SELECT COUNT(*) FROM room_deals WHERE room = 'nouvelle'"), 1);
}

TEST_F(HostileDeals, TheCleanUpOfOldDealsUsesAnIndex) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir->path() / "quizoria.sqlite").c_str(), &db, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    sqlite3_stmt* plan = nullptr;
    // EXPLAIN QUERY PLAN describes the DELETE without running it, so a read-only connection is
    // enough and the 5 is arbitrary.
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN DELETE FROM room_deals WHERE created_ms < 5", -1,
                           &plan, nullptr),
        SQLITE_OK);
    std::string details;
    // Column 3 of each plan row is the readable detail, which names any index used.
    while (sqlite3_step(plan) == SQLITE_ROW)
        details += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)) + std::string("\n");
    sqlite3_finalize(plan);
    sqlite3_close(db);
    EXPECT_NE(details.find("room_deals_by_age"), std::string::npos) << details;
}

}  // namespace qz::server::test
