// One behaviour, two stores: every test here runs on SQLite and on a real PostgreSQL server
// (started once for the whole suite, see pg_instance.hpp), through the Storage interface only.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "pg_instance.hpp"
#include "server/pg_storage.hpp"
#include "server/random.hpp"
#include "server/sqlite_storage.hpp"
#include "server/synthetic_users.hpp"

namespace qz::server::test {

namespace {

// Each test runs once per value of this parameter, which picks the store in SetUp and open() and
// the name suffix in backendName. SetUp prepares an empty database or folder and opens the main
// handle on it; a test then fills it, often through addPlayer, and checks what the store answers.
// Tests about restarts, several nodes or concurrent writers call open() again for another handle
// on the same data. Clock values are small integers passed in by the tests, so expiry and ordering
// are checked without waiting.
enum class Backend { sqlite, postgresql };

// GoogleTest accepts only letters, digits and underscores in this suffix, and it must differ for
// each parameter.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::sqlite ? "Sqlite" : "Postgresql";
}

// Of url_ and folder_ only the one belonging to the current backend is filled; TearDown uses an
// empty folder_ to know that there is nothing to delete.
class StoreConformance : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (GetParam() == Backend::postgresql) {
            PgInstance* pg = PgInstance::shared();
            // Skipping here leaves SetUp at once and GoogleTest does not run the test body, so no
            // test meets the null store. TearDown still runs and copes with it.
            if (!pg) GTEST_SKIP() << "PostgreSQL skipped: " << PgInstance::whyNot();
            url_ = pg->freshDatabase();
        } else {
            // The process id and a random part keep test processes running side by side, and
            // successive tests, out of each other's folder.
            folder_ = std::filesystem::temp_directory_path() /
                      ("qz-conformance-" + std::to_string(::getpid()) + "-" + randomHex(6));
            std::filesystem::create_directories(folder_);
        }
        // This has to come last, because open() reads the url_ or folder_ set just above.
        store = open();
    }
    void TearDown() override {
        // The handle is closed before its folder goes, so the database file is not removed under
        // an open connection of the fixture.
        store.reset();
        if (!folder_.empty()) {
            // The error_code overload reports a failed removal here instead of throwing; a
            // leftover temporary folder does not fail the test.
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }
    /// A second handle on the same data (as a restart, or another node, would have).
    std::unique_ptr<Storage> open() {
        if (GetParam() == Backend::postgresql) return std::make_unique<PgStorage>(url_, 4);
        return std::make_unique<SqliteStorage>((folder_ / "store.sqlite").string(), 4);
    }
    std::string addPlayer(int n, const std::string& nickname = "") {
        const std::string tag = std::to_string(n);
        const std::string id = "id" + tag;
        // EXPECT rather than ASSERT, since the ASSERT macros return without a value and cannot be
        // used in a function that returns a string.
        EXPECT_EQ(store->createUser({id, "p" + tag, "Prénom", "Nom" + tag,
                                     nickname.empty() ? "nick" + tag : nickname,
                                     "joueur" + tag + "@exemple.ch", "!", 20, "F", "GE", n}),
                  CreateUserResult::created);
        return id;
    }

    std::unique_ptr<Storage> store;
    std::string url_;
    std::filesystem::path folder_;
};

}  // namespace

TEST_P(StoreConformance, AccountsAreFoundByIdAndByEmailWithoutRegardToCase) {
    EXPECT_EQ(store->createUser({"a1", "p1", "Léa", "Dupont", "Léa_42", "Lea@Exemple.ch", "hash",
                                 31, "F", "VD", 5}),
              CreateUserResult::created);
    const auto byEmail = store->userByEmail("lea@exemple.CH");
    ASSERT_TRUE(byEmail);
    EXPECT_EQ(byEmail->id, "a1");
    EXPECT_EQ(byEmail->nickname, "Léa_42");
    EXPECT_EQ(byEmail->passwordHash, "hash");
    EXPECT_EQ(byEmail->firstName, "Léa");
    ASSERT_TRUE(store->userById("a1"));
    // Both lookups must reach the same row, not merely two accounts that look alike.
    EXPECT_EQ(store->userById("a1")->rowId, byEmail->rowId);
    EXPECT_FALSE(store->userById("A1")) << "the account key is compared exactly";
    EXPECT_FALSE(store->userByEmail("nobody@exemple.ch"));
    // Id, public id and nickname are all new here, so only the address, differing by case alone,
    // can cause the refusal.
    EXPECT_EQ(
        store->createUser({"a2", "p2", "X", "Y", "autre", "LEA@exemple.ch", "!", {}, "", "", 6}),
        CreateUserResult::emailTaken);
    // L and A fold to l and a, but É and é stay different characters, so this nickname is not the
    // one of a1.
    EXPECT_EQ(
        store->createUser({"a3", "p3", "X", "Y", "LÉA_42", "x@exemple.ch", "!", {}, "", "", 6}),
        CreateUserResult::created)
        << "only ASCII letters are folded, in both stores";
    // Only the first letter differs from Léa_42, and it is ASCII, so this one does clash.
    EXPECT_EQ(
        store->createUser({"a4", "p4", "X", "Y", "léa_42", "y@exemple.ch", "!", {}, "", "", 6}),
        CreateUserResult::nicknameTaken);
}

TEST_P(StoreConformance, RankCountsOnlyStrictlyBetterPlayersAndTiesKeepTheEarlierAccountFirst) {
    // The two 50s make the tie, and the 0 stands for a player who never uploads a game.
    const int scores[] = {50, 10, 50, 0, 400};
    for (int i = 0; i < 5; ++i) {
        addPlayer(i);
        if (scores[i] > 0) {
            EXPECT_TRUE(store->addGameScore("id" + std::to_string(i), scores[i], 7));
        }
    }
    // A rank is one plus the number of players with a higher score. Both 50s have only 400 above
    // them and share rank 2, nobody is third, 10 has three players above it and 0 has four.
    const int expected[] = {2, 4, 2, 5, 1};
    for (int i = 0; i < 5; ++i) {
        const auto standing = store->standingOf("id" + std::to_string(i));
        ASSERT_TRUE(standing);
        EXPECT_EQ(standing->rank, expected[i]) << i;
        EXPECT_EQ(standing->score, scores[i]);
        EXPECT_EQ(standing->gamesPlayed, scores[i] > 0 ? 1 : 0);
    }
    // An unknown id yields no standing at all, which differs from the last place given to a player
    // without games.
    EXPECT_FALSE(store->standingOf("nobody"));
    EXPECT_FALSE(store->addGameScore("nobody", 5, 7));
    // Equal ranks still need a fixed order on the board: id0 and id2 both have 50, and id0
    // registered first.
    const auto top = store->topScores(3);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].id, "id4");
    EXPECT_EQ(top[0].displayName, "nick4");
    EXPECT_EQ(top[0].publicId, "p4");
    EXPECT_EQ(top[1].id, "id0");
    EXPECT_EQ(top[2].id, "id2");
    // A limit above the population returns everybody, including the player with no points.
    EXPECT_EQ(store->topScores(100).size(), 5u);
}

TEST_P(StoreConformance, AScoreBatchAnswersPerGameAndAPlayerTwiceInItAddsUp) {
    addPlayer(1);
    addPlayer(2);
    // The answers follow the order of the batch. The unknown player in second place gets false
    // without undoing the games around it, and id1 collects 10 + 30 = 40 over two games.
    const auto known =
        store->addGameScores({{"id1", 10, 1}, {"ghost", 99, 1}, {"id2", 5, 1}, {"id1", 30, 2}});
    EXPECT_EQ(known, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(store->standingOf("id1")->score, 40);
    EXPECT_EQ(store->standingOf("id1")->gamesPlayed, 2);
    EXPECT_EQ(store->standingOf("id2")->rank, 2);
    // The first handle is still open, so this one can only see the scores if they have reached the
    // shared data.
    auto reopened = open();
    EXPECT_EQ(reopened->standingOf("id1")->score, 40) << "committed, so kept";
    EXPECT_EQ(reopened->userById("id1")->gamesPlayed, 2);
}

TEST_P(StoreConformance, ConcurrentScoreBatchesOverTheSamePlayersAllCount) {
    // Two handles, as two nodes of a cluster would write; each batch names the players in
    // another order.
    constexpr int kPlayers = 20;
    // Four writers each send 40 batches giving every player one point, so each player must end
    // with 4 * 40 = 160 points and as many games. A lost update shows up as a lower total.
    constexpr int kBatches = 40;
    for (int i = 0; i < kPlayers; ++i) addPlayer(i);
    auto second = open();
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // Odd writers use the second handle and even ones the first, so there is contention both
        // within a handle and between handles.
        Storage& target = w % 2 ? *second : *store;
        writers.emplace_back([&target, w] {
            for (int b = 0; b < kBatches; ++b) {
                std::vector<GameScore> batch;
                for (int i = 0; i < kPlayers; ++i) {
                    // Odd writers name the players backwards. If rows were locked in batch order,
                    // two transactions could each hold a row the other is waiting for.
                    const int player = (w % 2 ? kPlayers - 1 - i : i);
                    batch.push_back({"id" + std::to_string(player), 1, b});
                }
                target.addGameScores(batch);
            }
        });
    }
    // All writers must have finished before the totals are read, and before the handles they refer
    // to go away.
    for (auto& t : writers) t.join();
    for (int i = 0; i < kPlayers; ++i) {
        // A fresh handle per player reads what was stored, not anything the writing handles may
        // hold in memory.
        const auto reread = open()->userById("id" + std::to_string(i));
        EXPECT_EQ(reread->score, 4 * kBatches) << i;
        EXPECT_EQ(reread->gamesPlayed, 4 * kBatches) << i;
    }
}

TEST_P(StoreConformance, AResetLinkIsSingleUseExpiresAndSpendsTheOtherLinks) {
    addPlayer(1);
    // Reset links are tied to the numeric row id, not to the account key, which stops working once
    // the reset is done.
    const std::int64_t row = store->userById("id1")->rowId;
    // The last two numbers are the creation and expiry times: at 500 the links ending at 1000 are
    // valid and the one ending at 200 is not.
    store->createPasswordReset("h1", row, 100, 1000);
    store->createPasswordReset("h2", row, 100, 1000);
    store->createPasswordReset("old", row, 100, 200);
    // Inspecting does not spend a link: h1 is inspected twice here and can still be used below.
    EXPECT_EQ(store->inspectPasswordReset("h1", 500).state, ResetOutcome::done);
    EXPECT_EQ(store->inspectPasswordReset("h1", 500).firstName, "Prénom");
    EXPECT_EQ(store->inspectPasswordReset("old", 500).state, ResetOutcome::expired);
    EXPECT_EQ(store->inspectPasswordReset("nope", 500).state, ResetOutcome::unknown);
    // A refused attempt must leave the other links alone, as h1 has to work right after it.
    EXPECT_EQ(store->usePasswordReset("old", 500, "new"), ResetOutcome::expired);
    EXPECT_EQ(store->usePasswordReset("h1", 500, "new-hash"), ResetOutcome::done);
    // The reset also replaces the credential: the account is found by its address.
    EXPECT_FALSE(store->userById("id1"));
    EXPECT_EQ(store->userByEmail("joueur1@exemple.ch")->passwordHash, "new-hash");
    EXPECT_EQ(store->usePasswordReset("h1", 501, "again"), ResetOutcome::used);
    // h2 was never used and would run until 1000; the successful use of h1 is what spent it.
    EXPECT_EQ(store->usePasswordReset("h2", 501, "again"), ResetOutcome::used);
    // Neither refused attempt may have written its own hash over the one set by h1.
    EXPECT_EQ(store->userByEmail("joueur1@exemple.ch")->passwordHash, "new-hash");
}

TEST_P(StoreConformance, TheOutboxKeepsMailsUntilSentAndThenDropsTheirBody) {
    // The tab, line break and backslash would come back changed if the store escaped or unescaped
    // the text on only one side.
    const auto a = store->queueMail("a@exemple.ch", "Objet", "corps\tavec\nlien \\ ici", 10);
    const auto b = store->queueMail("b@exemple.ch", "Objet 2", "corps 2", 11);
    EXPECT_LT(a, b);
    // With true, mails() lists only those still to be sent; with false, the sent ones as well.
    ASSERT_EQ(store->mails(true).size(), 2u);
    EXPECT_EQ(store->mails(true)[0].body, "corps\tavec\nlien \\ ici");
    // A failure leaves the mail pending, counts one attempt and keeps the error text, while a
    // success takes it off the pending list.
    store->markMailFailed(a, "relay down");
    store->markMailSent(b, 20);
    const auto pending = store->mails(true);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].attempts, 1);
    EXPECT_EQ(pending[0].lastError, "relay down");
    const auto all = store->mails(false);
    ASSERT_EQ(all.size(), 2u);
    // The sent mail keeps its row and its sending time, and only the text is emptied. It comes
    // second because mails are listed in the order they were queued.
    EXPECT_EQ(all[1].sentMs, 20);
    EXPECT_EQ(all[1].body, "");
}

TEST_P(StoreConformance, QuestionsAreAddedOnceAndChangesRaiseTheContentVersion) {
    const auto before = store->contentVersion();
    NewQuestion q{"Quelle est la capitale de la Suisse ?",
                  {"Berne", "Zurich", "Genève", "Bâle"},
                  "Géographie",
                  "Capitales",
                  "seed"};
    NewQuestion r = q;
    r.question = "Combien de cantons ?";
    // The third entry repeats the first one of the same call, so duplicates must be noticed within
    // a batch and not only against questions already stored.
    EXPECT_EQ(store->addQuestions({q, r, q}), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(store->addQuestions({q}), (std::vector<bool>{false}));
    EXPECT_EQ(store->questionCount(), 2);
    const auto all = store->allQuestions();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].answers[3], "Bâle");
    EXPECT_LT(all[0].id, all[1].id);
    // Read again between the two kinds of change, so that adding askers has to raise the version
    // by itself.
    const auto afterQuestions = store->contentVersion();
    EXPECT_GT(afterQuestions, before);
    store->addAskers({{"Anne", "Pilote", "Sport", "anne.jpg", 1234}, {"Marc", "Chef", "", "", 0}});
    EXPECT_GT(store->contentVersion(), afterQuestions);
    const auto askers = store->askers();
    ASSERT_EQ(askers.size(), 2u);
    EXPECT_EQ(askers[0].photoFile, "anne.jpg");
    EXPECT_EQ(askers[0].photoSize, 1234);
    EXPECT_EQ(askers[1].name, "Marc");
}

TEST_P(StoreConformance, ARoomDealKeepsTheFirstOneWhileFresh) {
    // The arguments after the deal are the current time and the oldest time at which a kept deal
    // still counts as fresh.
    EXPECT_EQ(store->keepRoomDeal("r", "first", 1000, 0), "first");
    // The caller gets back the deal in force, not the one it proposed, so everyone asking for the
    // same room ends up with the same deal.
    EXPECT_EQ(store->keepRoomDeal("r", "second", 2000, 0), "first");
    EXPECT_EQ(*store->roomDeal("r", 0), "first");
    // The first deal dates from 1000, before the bound of 5000, so it gives way to the new one
    // dated 9000.
    EXPECT_EQ(store->keepRoomDeal("r", "third", 9000, 5000), "third") << "a stale deal is replaced";
    EXPECT_EQ(*store->roomDeal("r", 5000), "third");
    // Reading applies the same bound: a deal made at 9000 is too old once 9500 is asked for, and
    // is then reported as absent.
    EXPECT_FALSE(store->roomDeal("r", 9500));
    EXPECT_FALSE(store->roomDeal("other", 0));
}

TEST_P(StoreConformance, SubmissionsCarryTheirAuthorAndAudienceHitsAddUpPerPlatform) {
    addPlayer(1);
    // An author without an account gives 0 in place of an id, and nothing is stored: the list
    // below holds a single item.
    EXPECT_EQ(store->addSubmission({"ghost", "Q ?", "A", {"B", "C", "D"}, "", "", 0, 1}), 0);
    const auto id =
        store->addSubmission({"id1", "Q ?", "A", {"B", "C", "D"}, "s1.jpg", "photo.jpg", 42, 77});
    EXPECT_GT(id, 0);
    const auto items = store->submissions();
    ASSERT_EQ(items.size(), 1u);
    // The nickname and address are not part of the submission; they are taken from the author's
    // account.
    EXPECT_EQ(items[0].nickname, "nick1");
    EXPECT_EQ(items[0].email, "joueur1@exemple.ch");
    EXPECT_EQ(items[0].wrongAnswers[2], "D");
    EXPECT_EQ(items[0].photoOriginal, "photo.jpg");
    EXPECT_EQ(items[0].photoSize, 42);
    // Hits are counted by platform and day, but read back over all days: 2 + 1 = 3 for ios.
    store->countAudienceHit("ios", "2026-12-24");
    store->countAudienceHit("ios", "2026-12-24");
    store->countAudienceHit("ios", "2026-12-25");
    store->countAudienceHit("android", "2026-12-25");
    EXPECT_EQ(store->audienceHits("ios"), 3);
    EXPECT_EQ(store->audienceHits("android"), 1);
    // A platform never counted gives zero, not an error.
    EXPECT_EQ(store->audienceHits("web"), 0);
}

TEST_P(StoreConformance, EpisodesKeepTheirPhotosInOrderAndTheLastOpenedIsServed) {
    // The photo names are deliberately out of alphabetical order, so a store that sorted them
    // would fail the checks below.
    NewEpisode first{"Épisode 1",
                     "",
                     {"fp.bin", "fp.bin", 10},
                     {"script.json", "script.json", 20},
                     {{"z.jpg", "z.jpg", 1}, {"a.jpg", "a.jpg", 2}, {"m.jpg", "m.jpg", 3}},
                     5};
    NewEpisode second = first;
    second.title = "Épisode 2";
    second.photos.clear();
    const auto one = store->createEpisode(first);
    const auto two = store->createEpisode(second);
    // A new episode is closed, so with two of them stored there is still none to serve.
    EXPECT_FALSE(store->servedEpisode());
    const auto e = store->episode(one);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->photos.size(), 3u);
    EXPECT_EQ(e->photos[0].name, "z.jpg");
    EXPECT_EQ(e->photos[2].name, "m.jpg");
    EXPECT_EQ(e->script.size, 20);
    EXPECT_FALSE(e->open);
    // A message given at opening is stored with the episode.
    EXPECT_TRUE(store->setEpisodeOpen(one, true, 100, std::string("Bienvenue")));
    EXPECT_TRUE(store->setEpisodeOpen(two, true, 200, std::nullopt));
    // Both episodes are open now; the one opened at 200 wins over the one opened at 100.
    EXPECT_EQ(store->servedEpisode()->id, two);
    EXPECT_EQ(store->episode(one)->message, "Bienvenue");
    EXPECT_EQ(store->episode(one)->opensMs, 100);
    // Closing the served episode falls back to the other one, which has stayed open all along.
    EXPECT_TRUE(store->setEpisodeOpen(two, false, 300, std::nullopt));
    EXPECT_EQ(store->servedEpisode()->id, one);
    EXPECT_TRUE(store->setEpisodeAds(one, true, 400));
    EXPECT_TRUE(store->episode(one)->inAds);
    // An unknown episode gives false here, whereas a repeated change to an existing one gives
    // true.
    EXPECT_FALSE(store->setEpisodeAds(999, true, 400));
    EXPECT_FALSE(store->setEpisodeOpen(999, true, 1, std::nullopt));
    EXPECT_FALSE(store->episode(999));
    ASSERT_EQ(store->episodes().size(), 2u);
    // This episode has no answers; one that has answers cannot be deleted.
    store->deleteEpisode(two);
    EXPECT_EQ(store->episodes().size(), 1u);
}

TEST_P(StoreConformance, TheBroadcastClockStartsAtOpeningAndStandsStillThroughEachBreak) {
    const auto ep = store->createEpisode({"É", "", {}, {}, {}, 1});
    EXPECT_TRUE(store->setEpisodeOpen(ep, true, 1000, std::nullopt));
    EXPECT_EQ(store->episode(ep)->onAirMs, 1000);
    EXPECT_TRUE(store->setEpisodeAds(ep, true, 5000));
    // Had the second start replaced the first, the break would be measured from 6000 and the clock
    // would end one second short.
    EXPECT_TRUE(store->setEpisodeAds(ep, true, 6000)) << "a repeated start keeps the first";
    EXPECT_EQ(store->episode(ep)->adsSinceMs, 5000);
    // The break lasted 185000 - 5000 = 180000 ms, so the clock's starting point moves from 1000 to
    // 181000 and the time elapsed on air does not include the break.
    EXPECT_TRUE(store->setEpisodeAds(ep, false, 185000));
    auto e = store->episode(ep);
    EXPECT_FALSE(e->inAds);
    EXPECT_EQ(e->onAirMs, 181000) << "moved on by the three minutes of the break";
    EXPECT_EQ(e->adsSinceMs, 0);
    EXPECT_TRUE(store->setEpisodeAds(ep, false, 200000));
    EXPECT_EQ(store->episode(ep)->onAirMs, 181000) << "a repeated end changes nothing";
    // The starting point can also be set directly, replacing what openings and breaks have made of
    // it.
    EXPECT_TRUE(store->setEpisodeOnAir(ep, 42));
    EXPECT_EQ(store->episode(ep)->onAirMs, 42);
    EXPECT_FALSE(store->setEpisodeOnAir(ep + 100, 42));
    EXPECT_FALSE(store->setEpisodeAds(ep + 100, false, 1));
    // A break is left running on purpose: the new opening must end it and restart the clock at
    // 400000, without adding the length of the break.
    EXPECT_TRUE(store->setEpisodeAds(ep, true, 300000));
    EXPECT_TRUE(store->setEpisodeOpen(ep, true, 400000, std::nullopt));
    e = store->episode(ep);
    EXPECT_FALSE(e->inAds) << "opening puts the programme on the air, out of any break";
    EXPECT_EQ(e->onAirMs, 400000);
}

TEST_P(StoreConformance, MissedAnswersCountNothingButTheFinalHalvesAndTakeTheWholeCountdown) {
    for (int i = 1; i <= 3; ++i) addPlayer(i);
    const auto ep = store->createEpisode({"É", "", {}, {}, {}, 1});
    // Records an answer that is always accepted, with a bet of 5, a time of 1000 ms and the given
    // points, so the scores before settling are known exactly.
    auto give = [&](const std::string& user, std::int64_t question, std::int64_t point) {
        return store->addEpisodeAnswer({ep, user, question, "A", 1000, "device", 1000},
                                       [&](const EpisodeStanding&) {
                                           return AnswerDecision{true, "", 5, point};
                                       });
    };
    // This leaves id1 with 21, id2 with 10 + 10 = 20 and id3 with 7.
    give("id1", 1, 21);
    give("id2", 1, 10);
    give("id2", 2, 10);
    give("id3", 1, 7);
    // id1 and id3 skipped question 2; id3 settles alone first.
    EXPECT_EQ(store->settleMissedAnswers(ep, {2}, 12, std::string("id3"), 5000), 1);
    // An unknown player settles nothing and causes no error.
    EXPECT_EQ(store->settleMissedAnswers(ep, {2}, 12, std::string("ghost"), 5000), 0);
    // Without a player, everyone is settled: id1 lacks 2 and 12, id2 and id3 lack only 12, which
    // makes four. Question 12 is passed as the final, so only that one halves a score.
    EXPECT_EQ(store->settleMissedAnswers(ep, {2, 12}, 12, std::nullopt, 6000), 4);
    EXPECT_EQ(store->settleMissedAnswers(ep, {2, 12}, 12, std::nullopt, 7000), 0) << "settled once";
    const auto one = store->episodeStanding(ep, "id1");
    EXPECT_EQ(one->score, 11) << "21 halved, rounded up";
    // One real answer of 1000 ms plus the full countdown for each of the two missed questions.
    EXPECT_DOUBLE_EQ(one->totalResponseMs, 1000 + 2 * kMissedAnswerMs);
    // Missed questions are kept as answers too, which is why settling twice finds nothing and a
    // late answer is refused.
    ASSERT_EQ(one->answers.size(), 3u);
    // 20 halves to 10 exactly, while 7 gives 3.5 and is rounded up to 4.
    EXPECT_EQ(store->episodeStanding(ep, "id2")->score, 10);
    EXPECT_EQ(store->episodeStanding(ep, "id3")->score, 4);
    EXPECT_EQ(store->episodeStanding(ep, "id1")->rank, 1);
    EXPECT_EQ(store->episodeStanding(ep, "id2")->rank, 2);
    EXPECT_EQ(give("id1", 12, 50).outcome, AnswerOutcome::alreadyAnswered)
        << "a settled question takes no late answer";
}

TEST_P(StoreConformance, AnEpisodeAnswerCountsOnceAndRanksByScoreThenAnsweringTime) {
    for (int i = 1; i <= 3; ++i) addPlayer(i);
    const auto ep = store->createEpisode({"É", "", {}, {}, {}, 1});
    // Negative points make the callback refuse the answer. The bet is one more than the number of
    // answers the store showed it, so the stored bet reveals what the callback saw.
    auto give = [&](const std::string& user, std::int64_t question, std::int64_t point, double ms) {
        return store->addEpisodeAnswer(
            {ep, user, question, "A", ms, "device", 1000}, [&](const EpisodeStanding& before) {
                AnswerDecision d;
                d.accepted = point >= 0;
                d.refusal = "refusé";
                d.bet = static_cast<std::int64_t>(before.answers.size()) + 1;
                d.point = point;
                return d;
            });
    };
    // A known player without answers has a standing with rank 0, while an unknown player has none
    // at all.
    EXPECT_EQ(store->episodeStanding(ep, "id1")->rank, 0) << "no rank before the first answer";
    EXPECT_EQ(give("id1", 1, 10, 900.5).outcome, AnswerOutcome::counted);
    // Same points as id1 in less than half the time; this pair decides the tie below.
    EXPECT_EQ(give("id2", 1, 10, 400.25).outcome, AnswerOutcome::counted);
    EXPECT_EQ(give("id3", 1, 20, 5000).outcome, AnswerOutcome::counted);
    // The repeat offers more points and a faster time, yet neither may touch what was counted
    // first.
    const auto again = give("id1", 1, 50, 1);
    EXPECT_EQ(again.outcome, AnswerOutcome::alreadyAnswered);
    EXPECT_EQ(again.standing.score, 10);
    // A refused answer leaves no trace: the same question is accepted from id1 further down, and
    // the 1 ms is not in its total time.
    const auto refused = give("id1", 2, -1, 1);
    EXPECT_EQ(refused.outcome, AnswerOutcome::refused);
    EXPECT_EQ(refused.refusal, "refusé");
    EXPECT_EQ(give("ghost", 1, 1, 1).outcome, AnswerOutcome::unknownPlayer);
    EXPECT_EQ(give("id1", 1, 1, 1).outcome == AnswerOutcome::alreadyAnswered, true);
    EXPECT_EQ(store
                  ->addEpisodeAnswer({ep + 100, "id1", 1, "A", 1, "d", 1},
                                     [](const EpisodeStanding&) { return AnswerDecision{}; })
                  .outcome,
              AnswerOutcome::unknownEpisode);
    // Points come before time: id3 took 5000 ms, the slowest of the three, but has 20 points.
    EXPECT_EQ(store->episodeStanding(ep, "id3")->rank, 1);
    EXPECT_EQ(store->episodeStanding(ep, "id2")->rank, 2) << "as many points, answered faster";
    EXPECT_EQ(store->episodeStanding(ep, "id1")->rank, 3);
    // 10 + 15 = 25 passes the 20 points of id3, and the returned standing already includes the new
    // answer and the new rank.
    const auto second = give("id1", 2, 15, 100);
    EXPECT_EQ(second.outcome, AnswerOutcome::counted);
    EXPECT_EQ(second.standing.score, 25);
    EXPECT_EQ(second.standing.rank, 1);
    // 900.5 + 100; fractions of a millisecond have to survive storage, since they can decide a
    // tie.
    EXPECT_DOUBLE_EQ(second.standing.totalResponseMs, 1000.5);
    ASSERT_EQ(second.standing.answers.size(), 2u);
    // A bet of 2 shows that the callback was given one earlier answer, the counted one.
    EXPECT_EQ(second.standing.answers[1].bet, 2);
    EXPECT_FALSE(store->episodeStanding(ep, "ghost"));
    EXPECT_THROW(store->deleteEpisode(ep), std::runtime_error) << "answers keep an episode";
}

TEST_P(StoreConformance, OnePlayersAnswersArrivingTogetherCountOnce) {
    addPlayer(1);
    const auto ep = store->createEpisode({"É", "", {}, {}, {}, 1});
    auto other = open();
    // Atomic because the eight threads may increment it at the same time.
    std::atomic<int> counted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        Storage& target = t % 2 ? *other : *store;
        // The loop variable t is copied since it changes while the threads run; target is bound by
        // reference to the handle itself, which outlives the threads.
        threads.emplace_back([&, t, &target = target] {
            const auto result = target.addEpisodeAnswer({ep, "id1", 1, "A", 100.0 + t, "d", 1},
                                                        [](const EpisodeStanding&) {
                                                            return AnswerDecision{true, "", 1, 10};
                                                        });
            if (result.outcome == AnswerOutcome::counted) ++counted;
        });
    }
    for (auto& t : threads) t.join();
    // Exactly one of the eight attempts may win, whichever handle it came through, and the score
    // shows its 10 points once.
    EXPECT_EQ(counted.load(), 1);
    EXPECT_EQ(store->episodeStanding(ep, "id1")->score, 10);
}

// The rules decide on the answers given so far (round two's bets may not repeat, the final
// doubles what is there): answers of one player to different questions, taken by two handles
// at once, must each be decided on all those committed before it.
TEST_P(StoreConformance, OnePlayersAnswersToSeveralQuestionsAtOnceAreEachDecidedOnThoseBefore) {
    addPlayer(1);
    const auto ep = store->createEpisode({"É", "", {}, {}, {}, 1});
    auto other = open();
    constexpr int kQuestions = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kQuestions; ++t) {
        Storage& target = t % 2 ? *other : *store;
        threads.emplace_back([&, t, &target = target] {
            // Yielding a few times gives the other threads a chance to get going, so that the
            // calls are more likely to overlap; the expected result does not depend on it.
            for (int round = 0; round < 3; ++round) std::this_thread::yield();
            target.addEpisodeAnswer(
                {ep, "id1", t + 1, "A", 100, "d", 1}, [](const EpisodeStanding& before) {
                    const auto n = static_cast<std::int64_t>(before.answers.size());
                    // The bet is the answer's place; it doubles the score.
                    return AnswerDecision{true, "", n + 1, before.score + 1};
                });
        });
    }
    for (auto& t : threads) t.join();
    const auto standing = store->episodeStanding(ep, "id1");
    ASSERT_EQ(standing->answers.size(), static_cast<std::size_t>(kQuestions));
    std::set<std::int64_t> bets;
    for (const auto& answer : standing->answers) bets.insert(answer.bet);
    // The set drops repeats, so two answers decided on the same earlier state would leave fewer
    // than eight bets.
    EXPECT_EQ(bets.size(), static_cast<std::size_t>(kQuestions)) << "no two saw the same past";
    // Bets start at 1, so eight different ones with a maximum of 8 are exactly 1 to 8.
    EXPECT_EQ(*bets.rbegin(), kQuestions);
    // The points given are 1, 2, 4 and so on up to 128, adding up to 255. A single decision taken
    // on an outdated score would fall short of that.
    EXPECT_EQ(standing->score, (1 << kQuestions) - 1) << "each doubled what was there, plus one";
    EXPECT_DOUBLE_EQ(standing->totalResponseMs, 100.0 * kQuestions);
}

TEST_P(StoreConformance, SyntheticPlayersAreSeededInOneGoAndRanked) {
    std::int64_t reported = 0;
    // Seeding is reached through an interface of its own, which both stores are expected to offer.
    SyntheticUsers* seeder = syntheticUsersOf(*store);
    ASSERT_NE(seeder, nullptr);
    // The callback receives the running total, so the last value it leaves behind must be the full
    // 2500.
    seeder->seedSyntheticUsers(2500, [&](std::int64_t done) { reported = done; });
    EXPECT_EQ(reported, 2500);
    const auto top = store->topScores(1);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(store->standingOf(top[0].id)->rank, 1);
    // The progress callback may be null. The ten new players must not reuse keys of the first
    // 2500, or the total of 2510 would not be reached.
    seeder->seedSyntheticUsers(10, nullptr);
    EXPECT_EQ(store->topScores(5000).size(), 2510u) << "a second batch adds, never clashes";
}

TEST_P(StoreConformance, DataOutlivesTheHandleAndNewRowsFollowTheOldOnes) {
    addPlayer(1);
    store->addGameScore("id1", 12, 3);
    const auto firstRow = store->userById("id1")->rowId;
    // The old handle is closed before the new one opens, so this is a true restart, not two
    // handles side by side.
    store.reset();
    store = open();
    EXPECT_EQ(store->standingOf("id1")->score, 12);
    addPlayer(2);
    // Row numbers keep growing across a restart, so a new account still sorts after the old ones.
    EXPECT_GT(store->userById("id2")->rowId, firstRow);
}

TEST_P(StoreConformance, APendingAccountExistsOnlyOnceItsSingleUseLinkIsSpentInTime) {
    addPlayer(1, "pris");
    EXPECT_TRUE(store->nicknameTaken("PRIS"));
    EXPECT_FALSE(store->nicknameTaken("libre"));
    const NewUser zoe{"zid",  "pz", "Zoé", "Martin", "zozo", "Zoe@Exemple.ch",
                      "hash", {},   "",    "",       100};
    store->addPendingAccount(zoe, "tokenA", 1000);
    EXPECT_FALSE(store->userByEmail("zoe@exemple.ch")) << "no account before the link";
    // A waiting registration does not reserve its nickname; a clash is only found when the link is
    // opened.
    EXPECT_FALSE(store->nicknameTaken("zozo"));
    // A wrong token must leave the waiting registration as it was, for the right one is accepted
    // next.
    EXPECT_EQ(store->confirmPendingAccount("nope", 500), ConfirmOutcome::unknown);
    EXPECT_EQ(store->confirmPendingAccount("tokenA", 500), ConfirmOutcome::created);
    const auto made = store->userByEmail("zoe@exemple.ch");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id, "zid");
    EXPECT_EQ(made->publicId, "pz");
    EXPECT_EQ(made->passwordHash, "hash");
    EXPECT_TRUE(store->standingOf("zid")) << "ranked like any account";
    // A spent link is told apart from one that never existed.
    EXPECT_EQ(store->confirmPendingAccount("tokenA", 600), ConfirmOutcome::used);

    // Two registrations of one address waiting together: the first link opened wins.
    store->addPendingAccount({"b1", "pb1", "B", "B", "bee", "b@exemple.ch", "h", 30, "M", "VD", 1},
                             "tokenB1", 1000);
    store->addPendingAccount({"b2", "pb2", "B", "B", "bee2", "b@exemple.ch", "h", {}, "", "", 2},
                             "tokenB2", 1000);
    // The nickname already belongs to player 1, and the registration is accepted all the same;
    // confirming it is what fails.
    store->addPendingAccount({"c1", "pc1", "C", "C", "pris", "c@exemple.ch", "h", {}, "", "", 3},
                             "tokenC", 1000);
    store->addPendingAccount({"d1", "pd1", "D", "D", "dee", "d@exemple.ch", "h", {}, "", "", 4},
                             "tokenD", 1000);
    // The second registration is confirmed first, so the order of opening the links decides, not
    // the order of registering.
    EXPECT_EQ(store->confirmPendingAccount("tokenB2", 900), ConfirmOutcome::created);
    EXPECT_EQ(store->confirmPendingAccount("tokenB1", 900), ConfirmOutcome::emailTaken);
    EXPECT_EQ(store->confirmPendingAccount("tokenC", 900), ConfirmOutcome::nicknameTaken);
    // The expiry time itself is already too late: a link ending at 1000 is refused at 1000.
    EXPECT_EQ(store->confirmPendingAccount("tokenD", 1000), ConfirmOutcome::expired);
    store->purgePendingAccounts(1001);
    // Time 10 lies well before the expiry, so the answer can only be unknown because the row was
    // removed.
    EXPECT_EQ(open()->confirmPendingAccount("tokenD", 10), ConfirmOutcome::unknown)
        << "an expired registration is dropped";
}

TEST_P(StoreConformance, ADealtGameCountsOnceAcrossHandlesAndBatches) {
    addPlayer(1);
    addPlayer(2);
    addPlayer(3);
    // (Each game is dealt no sooner than its player's previous upload: the PostgreSQL store
    // refuses the others, see below.)
    GameScore first{"id1", 10, 1, "nonce-a", 1};
    // Its nonce is used again further down by a known player, to show that this refusal left no
    // record.
    GameScore ghost{"ghost", 10, 5, "nonce-g", 1};
    // The same game appears twice in one call, so the repeat must be caught within the batch as
    // well as against stored records.
    EXPECT_EQ(store->addDealtGameScores({first, ghost, first, {"id2", 20, 5, "nonce-b", 1}}),
              (std::vector<GameWrite>{GameWrite::counted, GameWrite::unknownPlayer,
                                      GameWrite::alreadyCounted, GameWrite::counted}));
    EXPECT_EQ(store->standingOf("id1")->score, 10);
    // Another handle on the same data (a restart, another node) refuses the same game.
    auto other = open();
    EXPECT_EQ(other->addDealtGameScores({first, {"id1", 30, 6, "nonce-c", 2}}),
              (std::vector<GameWrite>{GameWrite::alreadyCounted, GameWrite::counted}));
    EXPECT_EQ(other->standingOf("id1")->gamesPlayed, 2);
    const GameScore third{"id3", 10, 1, "nonce-g", 1};
    EXPECT_EQ(other->addDealtGameScores({third}), std::vector<GameWrite>{GameWrite::counted})
        << "a game refused for an unknown player was not recorded";
    // The records of nonce-a, nonce-b and nonce-g were dealt at 1 and are forgotten; nonce-c was
    // dealt at 2, the bound itself, and stays.
    other->purgeCountedGames(2);
    EXPECT_EQ(other->addDealtGameScores({third, {"id1", 30, 8, "nonce-c", 2}}),
              (std::vector<GameWrite>{GameWrite::counted, GameWrite::alreadyCounted}))
        << "only records dealt before the bound are forgotten";
}

// No two games at once, across the nodes sharing a PostgreSQL store: a game dealt before the
// player's previous counted upload (by whichever node) does not count. (One SQLite process
// keeps that rule in memory, GameTickets.)
TEST_P(StoreConformance, AGameDealtBeforeThePlayersLastCountedUploadDoesNotCountOnAnyNode) {
    if (GetParam() == Backend::sqlite) GTEST_SKIP() << "kept by the one process's GameTickets";
    addPlayer(1);
    addPlayer(2);
    // Two handles stand for two nodes, so the time of a player's last counted upload has to be
    // shared through the database.
    auto other = open();
    // Two games dealt at 100 and 200; the first uploaded at 300 through one node...
    EXPECT_EQ(store->addDealtGameScores({{"id1", 10, 300, "game-1", 100}}),
              std::vector<GameWrite>{GameWrite::counted});
    // ... so the second, dealt before that upload, does not count on another node, nor a
    // game in the same batch dealt before an upload counted earlier in that batch.
    EXPECT_EQ(other->addDealtGameScores({{"id1", 20, 400, "game-2", 200},
                                         {"id2", 5, 500, "game-3", 100},
                                         {"id2", 5, 600, "game-4", 450},
                                         {"id1", 20, 700, "game-5", 300}}),
              (std::vector<GameWrite>{GameWrite::overlapping, GameWrite::counted,
                                      GameWrite::overlapping, GameWrite::counted}));
    // 10 from game-1 and 20 from game-5. The latter was dealt at 300, exactly when game-1 was
    // uploaded, which is not too early; it also shows that the refused game-2, uploaded at 400,
    // did not move the limit.
    EXPECT_EQ(store->standingOf("id1")->score, 30);
    // Only game-3 counts: it was uploaded at 500, and game-4 had been dealt at 450, before that.
    EXPECT_EQ(store->standingOf("id2")->gamesPlayed, 1);
    // A refused game was not recorded as counted, and an upload told it already counted
    // stays that (not "overlapping") however late it is retried.
    EXPECT_EQ(store->addDealtGameScores({{"id1", 10, 800, "game-1", 100}}),
              std::vector<GameWrite>{GameWrite::alreadyCounted});
}

// Both instances are registered whether or not a PostgreSQL server can be had; SetUp decides that
// when each test runs.
INSTANTIATE_TEST_SUITE_P(Stores, StoreConformance,
                         ::testing::Values(Backend::sqlite, Backend::postgresql), backendName);

}  // namespace qz::server::test
