// The leaderboard ranks shared in Redis over PostgreSQL: the same rank from every node, and
// ranks that stay right while Redis is away and after it comes back empty.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pg_instance.hpp"
#include "redis_instance.hpp"
#include "server/redis_board.hpp"
#include "server/redis_throttle.hpp"
#include "server/sign_in_guard.hpp"

namespace qz::server::test {

namespace {

// Runs two storage nodes over one PostgreSQL database and one Redis server, writes through either,
// and compares the ranks they give with those counted by the PostgreSQL storage underneath. SetUp
// prepares the database, Redis and both nodes before a test; two of the tests then take Redis away
// or empty it between writes and wait for the shared ranks to return. The throttle and sign-in
// tests further down need Redis alone: several objects share counts through it, then the server
// stops and each must count for itself.
class SharedBoard : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the null node
    // pointers are not used when a server is missing.
    void SetUp() override {
        PgInstance* pg = PgInstance::shared();
        if (!pg) GTEST_SKIP() << "PostgreSQL skipped: " << PgInstance::whyNot();
        redis = std::make_unique<RedisInstance>();
        if (!redis->running()) GTEST_SKIP() << "Redis skipped: " << redis->whyNot();
        url = pg->freshDatabase();
        nodeA = node();
        nodeB = node();
    }
    // Each node owns a PgStorage of its own. Two nodes have only the database and the Redis server
    // in common, as separate processes would.
    std::unique_ptr<SharedBoardStorage> node() {
        return std::make_unique<SharedBoardStorage>(std::make_unique<PgStorage>(url, 2),
                                                    redis->address(), 2);
    }
    // Even players are created through node A and odd ones through node B. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    void addPlayers(int n) {
        for (int i = 0; i < n; ++i) {
            const std::string t = std::to_string(i);
            Storage& via = i % 2 ? *nodeB : *nodeA;
            ASSERT_EQ(via.createUser({"id" + t,
                                      "p" + t,
                                      "F",
                                      "L",
                                      "nick" + t,
                                      t + "@exemple.ch",
                                      "!",
                                      {},
                                      "",
                                      "",
                                      i}),
                      CreateUserResult::created);
        }
    }
    /// The rank as PostgreSQL alone counts it.
    std::int64_t countedRank(const std::string& id) {
        // The result is dereferenced unchecked, so the id must belong to a player already created.
        return nodeA->records().standingOf(id)->rank;
    }

    // Members are destroyed in reverse order, so both nodes are gone before the Redis server they
    // talk to.
    std::unique_ptr<RedisInstance> redis;
    std::string url;
    std::unique_ptr<SharedBoardStorage> nodeA;
    std::unique_ptr<SharedBoardStorage> nodeB;
};

}  // namespace

TEST_F(SharedBoard, EveryNodeGivesTheRankPostgresqlCounts) {
    addPlayers(30);
    ASSERT_TRUE(nodeA->waitForBoard(10000));
    for (int round = 0; round < 3; ++round) {
        std::vector<GameScore> a;
        std::vector<GameScore> b;
        // The points depend only on i modulo 5, so the three rounds leave five totals, each shared
        // by six players. Player 1 gets 20 + 30 + 40 = 90, and so does player 6; the totals 90,
        // 70, 60, 50 and 30 take ranks 1, 7, 13, 19 and 25.
        for (int i = 0; i < 30; ++i) {
            // Many ties on purpose: ranks are shared by equal totals.
            (i % 3 ? a : b).push_back({"id" + std::to_string(i), (i * 7 + round) % 5 * 10, 1});
        }
        nodeA->addGameScores(a);
        nodeB->addGameScores(b);
    }
    // Ranks can also be counted in PostgreSQL, so without this check the comparisons below could
    // pass without the shared board.
    ASSERT_TRUE(nodeA->boardReady());
    for (int i = 0; i < 30; ++i) {
        const std::string id = "id" + std::to_string(i);
        const auto fromA = nodeA->standingOf(id);
        const auto fromB = nodeB->standingOf(id);
        ASSERT_TRUE(fromA && fromB);
        EXPECT_EQ(fromA->rank, fromB->rank) << id;
        EXPECT_EQ(fromA->rank, countedRank(id)) << id;
        EXPECT_EQ(fromA->score, fromB->score);
        // The leaderboard route's read (standing and list in one Redis round trip) agrees.
        const auto board = nodeB->board(id, 5);
        ASSERT_TRUE(board.standing) << id;
        EXPECT_EQ(board.standing->rank, fromA->rank) << id;
        EXPECT_EQ(board.top.size(), 5u);
    }
    EXPECT_FALSE(nodeB->standingOf("nobody"));
    EXPECT_FALSE(nodeB->board(std::string("nobody"), 5).standing);

    // The top of the board: each node keeps its list until a write on any node moves it.
    const auto before = nodeA->topScores(5);
    EXPECT_EQ(nodeB->topScores(5).front().id, before.front().id);
    EXPECT_EQ(nodeA->topScores(3).size(), 3u);
    nodeB->addGameScores({{"id7", 1000, 9}});
    EXPECT_EQ(nodeA->topScores(5).front().id, "id7") << "a write on another node shows at once";
    EXPECT_EQ(nodeA->topScores(5).front().score, nodeB->topScores(5).front().score);
    nodeA->addGameScores({{"id8", 2000, 10}});
    EXPECT_EQ(nodeB->board(std::nullopt, 5).top.front().id, "id8");
    // With the rounds above, id8 stands at 60 + 2000 and id7 at 50 + 1000, so id7 comes second.
    EXPECT_EQ(nodeA->board(std::string("id7"), 5).standing->rank, 2);
}

TEST_F(SharedBoard, RanksStayRightWhileRedisIsAwayAndAfterItComesBackEmpty) {
    addPlayers(12);
    ASSERT_TRUE(nodeA->waitForBoard(10000));
    nodeA->addGameScores({{"id3", 50, 1}, {"id4", 20, 1}});
    redis->stop();
    // Away: scores still commit, ranks are counted in PostgreSQL.
    EXPECT_EQ(nodeB->addGameScores({{"id5", 70, 1}}), std::vector<bool>{true});
    EXPECT_EQ(nodeA->standingOf("id5")->rank, 1);
    EXPECT_EQ(nodeB->standingOf("id3")->rank, 2);
    EXPECT_EQ(nodeB->board(std::string("id3"), 2).standing->rank, 2);
    EXPECT_EQ(nodeB->board(std::string("id3"), 2).top.front().id, "id5");
    ASSERT_TRUE(redis->restartEmpty());
    // This puts id4 at 20 + 100 = 120. A set holding id4 alone would misplace the others, so both
    // nodes are waited for before comparing: id4, id5 and id3 lead, and the nine players without
    // points share rank 4.
    nodeA->addGameScores({{"id4", 100, 2}});  // lands in the empty set before any rebuild
    ASSERT_TRUE(nodeB->waitForBoard(10000));
    ASSERT_TRUE(nodeA->waitForBoard(10000));
    for (int i = 0; i < 12; ++i) {
        const std::string id = "id" + std::to_string(i);
        EXPECT_EQ(nodeA->standingOf(id)->rank, countedRank(id)) << id;
        EXPECT_EQ(nodeB->standingOf(id)->rank, countedRank(id)) << id;
        EXPECT_EQ(nodeA->board(id, 3).standing->rank, countedRank(id)) << id;
    }
    EXPECT_EQ(nodeB->standingOf("id4")->rank, 1);
}

TEST_F(SharedBoard, PlayAlongRanksAgreeOnEveryNodeAndComeBackAfterRedisRestartsEmpty) {
    addPlayers(40);
    const auto episode = nodeA->createEpisode({"É", "", {}, {}, {}, 1});
    // The callback ignores the standing it is handed and grants the points passed in, so the test
    // decides each score and time itself.
    auto answer = [&](Storage& via, int player, std::int64_t question, std::int64_t point,
                      double ms) {
        return via
            .addEpisodeAnswer({episode, "id" + std::to_string(player), question, "A", ms, "d", 1},
                              [&](const EpisodeStanding&) {
                                  return AnswerDecision{true, "", 1, point};
                              })
            .outcome;
    };
    // Four point values and three times make twelve combinations for 40 players: players 0, 12, 24
    // and 36 all have 0 points in 1000 ms.
    for (int i = 0; i < 40; ++i) {
        // Points in few values and times in few values: ties on both on purpose.
        ASSERT_EQ(answer(i % 2 ? *nodeA : *nodeB, i, 1, i % 4 * 10, 1000.0 + i % 3 * 250.5),
                  AnswerOutcome::counted);
    }
    // Every third player answers again through the other node than before, so one player's total
    // is built from writes on both.
    for (int i = 0; i < 40; i += 3)
        ASSERT_EQ(answer(i % 2 ? *nodeB : *nodeA, i, 2, 5, 333.25), AnswerOutcome::counted);
    auto expectCounted = [&] {
        for (int i = 0; i < 40; ++i) {
            const std::string id = "id" + std::to_string(i);
            const auto counted = nodeA->records().episodeStanding(episode, id)->rank;
            EXPECT_EQ(nodeA->episodeStanding(episode, id)->rank, counted) << id;
            EXPECT_EQ(nodeB->episodeStanding(episode, id)->rank, counted) << id;
        }
    };
    expectCounted();
    ASSERT_TRUE(redis->restartEmpty());
    // Player 1 goes from 10 to 50 points, above the 35 that the best of the others can have, hence
    // rank 1 below.
    ASSERT_EQ(answer(*nodeB, 1, 3, 40, 10), AnswerOutcome::counted);  // before any rebuild
    // Asking for a standing again and again gives the node occasion to rebuild. A matching rank
    // may merely have been counted in PostgreSQL, so the loop also sleeps at least 61 times 20 ms,
    // about 1.2 s, before it may stop. It gives up after 500 passes without failing; the check
    // after it decides.
    for (int spin = 0; spin < 500; ++spin) {
        (void)nodeA->episodeStanding(episode, "id0");
        if (nodeA->episodeStanding(episode, "id0")->rank ==
                nodeA->records().episodeStanding(episode, "id0")->rank &&
            spin > 60)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    expectCounted();
    EXPECT_EQ(nodeB->episodeStanding(episode, "id1")->rank, 1);

    // The final missed by everyone but player 2 halves the others' scores on the store: the
    // shared ranks follow, on both nodes, during the index's rebuild and after it.
    ASSERT_EQ(answer(*nodeA, 2, 12, 60, 10), AnswerOutcome::counted);
    EXPECT_EQ(nodeB->settleMissedAnswers(episode, {12}, 12, std::nullopt, 2), 39);
    expectCounted();
    // Player 2 has 20 + 60 = 80 points, while the best of the others, player 1, had 50 before the
    // halving.
    EXPECT_EQ(nodeA->episodeStanding(episode, "id2")->rank, 1);
    for (int spin = 0; spin < 60; ++spin) {  // time for the rebuild
        (void)nodeA->episodeStanding(episode, "id0");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    expectCounted();
}

}  // namespace qz::server::test

namespace qz::server::test {

TEST(SharedThrottle, NodesCountTogetherAndCountAloneWhileRedisIsAway) {
    RedisInstance redis;
    if (!redis.running()) GTEST_SKIP() << "Redis skipped: " << redis.whyNot();
    auto counters = makeRedisCounters(redis.address());
    // Times are passed in as arguments, so the test crosses the two-minute lock without waiting.
    Throttle nodeA(3, 60'000, 120'000);
    Throttle nodeB(3, 60'000, 120'000);
    nodeA.share(counters, "login");
    // Node B gets a counters object of its own; what it learns of node A's events can come only
    // through Redis.
    nodeB.share(makeRedisCounters(redis.address()), "login");
    nodeA.record("lea@exemple.ch", 1000);
    nodeB.record("lea@exemple.ch", 1001);
    EXPECT_FALSE(nodeA.blocked("lea@exemple.ch", 1002));
    nodeA.record("lea@exemple.ch", 1002);
    EXPECT_TRUE(nodeB.blocked("lea@exemple.ch", 1003)) << "three events over two nodes";
    // The third event, at 1002, starts the lock. At exactly 1002 + 120000 it is already over.
    EXPECT_FALSE(nodeB.blocked("lea@exemple.ch", 1002 + 120'000)) << "the lock runs out";
    EXPECT_FALSE(nodeB.blocked("other@exemple.ch", 1003));
    nodeB.clear("lea@exemple.ch");
    EXPECT_FALSE(nodeA.blocked("lea@exemple.ch", 1004));

    redis.stop();
    for (int i = 0; i < 3; ++i) nodeA.record("max@exemple.ch", 2000 + i);
    EXPECT_TRUE(nodeA.blocked("max@exemple.ch", 2010)) << "counted on the node alone";
    EXPECT_FALSE(nodeB.blocked("max@exemple.ch", 2010));
}

TEST(SharedSignIn, GuessesSpreadOverNodesAreSlowedAsOnOneAndAloneWhileRedisIsAway) {
    RedisInstance redis;
    if (!redis.running()) GTEST_SKIP() << "Redis skipped: " << redis.whyNot();
    SignInPolicy policy;
    policy.freeFailures = 3;
    policy.firstDelayMs = 1000;
    SignInGuard nodes[3] = {SignInGuard(policy), SignInGuard(policy), SignInGuard(policy)};
    for (auto& n : nodes) n.share(makeRedisSignInCounts(redis.address()));
    const std::int64_t t = 1'000'000;
    // Each node sees a single failure, too few for a delay by itself. Together they make three,
    // and the wait of 1000 ms runs from the last one, at t + 2.
    for (int i = 0; i < 3; ++i) nodes[i].failed("lea", "10.0.0.9", t + i);
    EXPECT_EQ(nodes[0].waitMs("lea", "10.0.0.9", t + 2), 1000) << "three guesses, three nodes";
    // The fourth failure comes just as the first wait ends, at t + 2 + 1000.
    nodes[1].failed("lea", "10.0.0.9", t + 1002);
    EXPECT_EQ(nodes[2].waitMs("lea", "10.0.0.9", t + 1002), 2000) << "the delay doubles";
    EXPECT_EQ(nodes[2].waitMs("lea", "10.0.0.7", t + 1002), 0) << "the owner's address is free";
    nodes[0].succeeded("lea", "10.0.0.9");
    EXPECT_EQ(nodes[1].waitMs("lea", "10.0.0.9", t + 1003), 0) << "a right password clears it";

    redis.stop();
    for (int i = 0; i < 3; ++i) nodes[0].failed("max", "10.0.0.9", t + i);
    EXPECT_EQ(nodes[0].waitMs("max", "10.0.0.9", t + 2), 1000) << "counted on the node alone";
    // Node 1 was told of no failure for this name, and cannot hear of node 0's while Redis is
    // stopped.
    EXPECT_EQ(nodes[1].waitMs("max", "10.0.0.9", t + 2), 0);
}

}  // namespace qz::server::test
