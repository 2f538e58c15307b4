// What must not strand or fool a duel player: a READY tapped while the other device still shows
// the previous screen, an answer that comes after this device's own time-out, a rooms service
// that restarts or cannot be reached, a lobby whose rooms every device lists alike, and an
// opponent whose messages claim more than the shared game data allows.
#include <gtest/gtest.h>

#include <set>

#include "duel_match.h"

namespace quiz::dueltest {
namespace {

std::string alertOf(DuelPhone& p) {
    auto alert = p.device.ui().currentAlert();
    return alert ? alert->title + "|" + alert->text : "";
}

constexpr const char* kOpponentLeft =
    "Multijoueur|Votre adversaire ayant quitté la partie, celle-ci est terminée.";

// Both phones on the third question of round one, on their answer screens' countdowns.
void toLastQuestionOfRoundOne(Duel& d) {
    d.startRoundOne();
    d.question(true, false);
    d.question(true, false);
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kAnswerQuestion); }, 8000));
    d.w.advance(kCountdownStartMs + 200);
}

TEST(DuelFaults, AReadyTappedWhileTheOtherDeviceStillShowsTheAnswerIsKeptForItsIntroduction) {
    // A answers first and reaches round two's introduction about half a second before B (its
    // outcome follows B's answer at once, B's own 500 ms after its tap); A taps at these
    // moments after its introduction opened, B taps on arrival or lets its countdown run.
    struct Moment {
        double aTapsAfterMs;
        bool bTaps;
    };
    for (Moment m : {Moment{0, true}, Moment{150, true}, Moment{300, true}, Moment{400, true},
                     Moment{0, false}}) {
        SCOPED_TRACE("A taps " + std::to_string(m.aTapsAfterMs) + " ms after its introduction" +
                     (m.bTaps ? ", B taps" : ", B waits for its countdown"));
        Duel d;
        toLastQuestionOfRoundOne(d);
        ASSERT_TRUE(d.a.answer(true));
        d.w.advance(1000);
        ASSERT_TRUE(d.b.answer(true));
        ASSERT_TRUE(d.w.runUntil([&] { return d.a.scene() == screens::kMancheDeux; }, 6000));
        d.w.advance(m.aTapsAfterMs);
        ASSERT_NE(d.b.scene(), screens::kMancheDeux) << "B must still be a screen behind";
        ASSERT_TRUE(d.a.tapText("JE SUIS PRÊT"));
        if (m.bTaps) {
            ASSERT_TRUE(d.w.runUntil([&] { return d.b.scene() == screens::kMancheDeux; }, 3000));
            d.w.advance(kSlideMs);
            ASSERT_TRUE(d.b.tapText("JE SUIS PRÊT"));
        }
        EXPECT_TRUE(d.w.runUntil([&] { return d.both(screens::kBet); }, 13000))
            << d.a.scene() << " / " << d.b.scene();
        EXPECT_EQ(d.a.multiplayer().heldMessages(), 0u);
        EXPECT_EQ(d.b.multiplayer().heldMessages(), 0u);
    }
}

TEST(DuelFaults, AnAnswerAfterTheOwnTimeOutOnARoundsLastQuestionCountsInThatRound) {
    Duel d;
    toLastQuestionOfRoundOne(d);
    // A's network goes down; B answers right (its bet of 20) while A's own time runs out.
    d.w.advance(1000);
    ASSERT_TRUE(d.b.answer(true));
    d.w.hub.setOffline("p-ana", true);  // before A's device has heard of it
    d.w.advance(9500);
    EXPECT_EQ(d.a.game().level, 2) << "A's time-out has moved its game on";
    d.w.hub.setOffline("p-ana", false);
    ASSERT_TRUE(d.w.runUntil([&] { return d.a.game().opponentScore == 20; }, 3000));
    EXPECT_EQ(d.a.game().opponentAvailableBets[0][20], Game::betWon);
    for (const auto& [value, status] : d.a.game().opponentAvailableBets[1])
        EXPECT_EQ(status, Game::betAvailable) << "round two's bet " << value;
    // Both devices agree on what decides the final.
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kMancheDeux); }, 5000));
    EXPECT_EQ(d.a.game().opponentScore, d.b.game().score);
    EXPECT_EQ(d.b.game().opponentScore, d.a.game().score);
}

TEST(DuelFaults, ARestartedServiceEndsTheDuelOnBothPhonesWithTheUsualAlert) {
    Duel d;
    d.startRoundOne();
    ASSERT_TRUE(d.w.runUntil([&] { return d.both(screens::kAnswerQuestion); }, 8000));
    d.w.advance(kCountdownStartMs + 1000);
    d.w.hub.restart();
    ASSERT_TRUE(d.w.runUntil([&] { return !alertOf(d.a).empty() && !alertOf(d.b).empty(); }, 5000));
    EXPECT_EQ(alertOf(d.a), kOpponentLeft);
    EXPECT_EQ(alertOf(d.b), kOpponentLeft);
    ASSERT_TRUE(d.a.device.answerAlert("OK"));
    d.w.advance(kSlideMs);
    EXPECT_EQ(d.a.scene(), screens::kGameType);
}

TEST(DuelFaults, ACreatorWhoseRoomWentWithTheServiceIsToldAndBackInTheLobby) {
    DuelWorld w;
    auto& a = w.add(kAna);
    w.openLobby(a);
    w.createGame(a);
    ASSERT_EQ(a.overlay(), screens::kWaitingOverlay);
    w.hub.restart();
    ASSERT_TRUE(w.runUntil([&] { return !alertOf(a).empty(); }, 5000));
    EXPECT_EQ(alertOf(a),
              "Multijoueur|La connexion au service de duel a été perdue et votre partie "
              "n'existe plus.");
    EXPECT_EQ(a.overlay(), "");
    ASSERT_TRUE(a.device.answerAlert("OK"));
    EXPECT_EQ(a.scene(), screens::kLobby);
    // The lobby connects again and a new game can be created.
    ASSERT_TRUE(w.runUntil(
        [&] { return a.multiplayer().client().state() == engine::RoomsState::inLobby; }, 5000));
    std::string room = w.createGame(a);
    EXPECT_FALSE(room.empty());
}

TEST(DuelFaults, TheLobbySaysTheServiceCannotBeReachedAndTriesAgainLessAndLessOften) {
    DuelWorld w;
    auto& a = w.add(kAna);
    w.hub.setOffline("p-ana", true);
    w.openLobby(a);
    ASSERT_TRUE(
        w.runUntil([&] { return a.visible("Le service de duel est injoignable", true); }, 2000));
    EXPECT_EQ(a.byId("createButton")->alpha, 0.5);
    // Tries at about 0, 1, 3 and 7 seconds (the pause doubles): back at 4 s, the lobby comes
    // with the try at 7 s.
    w.advance(4000);
    w.hub.setOffline("p-ana", false);
    w.advance(2500);
    EXPECT_NE(a.multiplayer().client().state(), engine::RoomsState::inLobby);
    EXPECT_TRUE(a.visible("Le service de duel est injoignable", true));
    ASSERT_TRUE(w.runUntil(
        [&] { return a.multiplayer().client().state() == engine::RoomsState::inLobby; }, 3000));
    w.advance(100);
    EXPECT_FALSE(a.visible("Le service de duel est injoignable", true));
    EXPECT_EQ(a.byId("createButton")->alpha, 1);
}

TEST(DuelFaults, JoinersListRoomsInOrdersOfTheirOwnWithTheirReservationsFirst) {
    DuelWorld w;
    std::vector<DuelPhone*> creators;
    for (int i = 0; i < 6; ++i) {
        creators.push_back(
            &w.add({100 + i, "Créateur " + std::to_string(i), "createur" + std::to_string(i)}));
        w.openLobby(*creators.back());
    }
    auto& bruno = w.add(kBruno);
    auto& carla = w.add({11, "Carla Moretti", "carla"});
    w.openLobby(bruno);
    w.openLobby(carla);
    std::vector<std::string> rooms;
    for (int i = 0; i < 6; ++i) rooms.push_back(w.createGame(*creators[i], i == 4 ? "BRUNO" : ""));
    ASSERT_TRUE(w.runUntil(
        [&] { return bruno.listedRooms().size() == 6 && carla.listedRooms().size() == 5; }, 3000));
    EXPECT_EQ(bruno.listedRooms().front(), rooms[4]) << "the room reserved for Bruno comes first";
    auto brunoOthers = bruno.listedRooms();
    brunoOthers.erase(brunoOthers.begin());
    EXPECT_NE(brunoOthers, carla.listedRooms());
    // The order stays put from one list to the next.
    auto before = carla.listedRooms();
    w.advance(1000);
    EXPECT_EQ(carla.listedRooms(), before);
}

TEST(DuelFaults, ARefusedJoinIsShownInTheLobby) {
    DuelWorld w;
    auto& a = w.add(kAna);
    auto& b = w.add(kBruno);
    auto& c = w.add({11, "Carla Moretti", "carla"});
    for (auto* p : {&a, &b, &c}) w.openLobby(*p);
    std::string room = w.createGame(a);
    ASSERT_TRUE(
        w.runUntil([&] { return !c.listedRooms().empty() && !b.listedRooms().empty(); }, 3000));
    // Both tap the same room in the same frame: one of them is refused.
    ASSERT_TRUE(b.tapRoom(room));
    ASSERT_TRUE(c.tapRoom(room));
    ASSERT_TRUE(w.runUntil(
        [&] { return b.scene() == screens::kNewMultiGame || c.scene() == screens::kNewMultiGame; },
        3000));
    DuelPhone& refused = b.scene() == screens::kNewMultiGame ? c : b;
    ASSERT_TRUE(w.runUntil(
        [&] { return refused.visible("Cette partie n'est plus disponible", true); }, 2000));
    EXPECT_EQ(refused.scene(), screens::kLobby);
}

// A hand-driven opponent: a bare rooms client in Ana's room, sending what it likes.
class ForgedOpponent {
  public:
    ForgedOpponent(DuelWorld& w, DuelPhone& a) : w_(w), a_(a), client_(w.hub.makeClient()) {
        client_->callbacks.eventReceived = [this](int code, const engine::Json&,
                                                  const engine::RoomsPlayer&) {
            received.push_back(code);
        };
    }
    void join(const std::string& room) {
        client_->connect("hub", Config{}.roomsAppId, Config{}.roomsAppVersion, "66", "Mallory");
        client_->joinLobby();
        ASSERT_TRUE(w_.runUntil([&] {
            client_->poll();
            return client_->state() == engine::RoomsState::inLobby;
        }));
        client_->joinRoom(room);
        ASSERT_TRUE(w_.runUntil([&] {
            client_->poll();
            return client_->state() == engine::RoomsState::inRoom;
        }));
    }
    void send(int code, const engine::Json& payload) { client_->raiseEvent(code, payload); }
    bool run(const std::function<bool()>& done, double ms) {
        return w_.runUntil(
            [&] {
                client_->poll();
                return done();
            },
            ms);
    }
    std::vector<int> received;

  private:
    DuelWorld& w_;
    DuelPhone& a_;
    std::unique_ptr<engine::RoomsClient> client_;
};

TEST(DuelFaults, AnOpponentsMessagesCountOnlyForWhatTheSharedGameDataBearsOut) {
    DuelWorld w;
    auto& a = w.add(kAna);
    w.openLobby(a);
    std::string room = w.createGame(a);
    ForgedOpponent m(w, a);
    m.join(room);
    ASSERT_TRUE(m.run([&] { return a.scene() == screens::kNewMultiGame; }, 3000));
    ASSERT_TRUE(m.run(
        [&] { return std::count(m.received.begin(), m.received.end(), EVENT_READY) == 1; }, 20000));
    m.send(EVENT_READY, nullptr);
    ASSERT_TRUE(m.run([&] { return a.scene() == screens::kMancheUne; }, 3000));
    m.run([] { return false; }, kSlideMs);
    ASSERT_TRUE(a.tapText("JE SUIS PRÊT"));
    m.send(EVENT_READY, nullptr);
    ASSERT_TRUE(m.run([&] { return a.scene() == screens::kBet; }, 3000));

    // One question: the opponent's bet and answer, A's answer; back on a bet screen.
    auto question = [&](const engine::Json& bet,
                        const std::function<engine::Json(const core::Question& q)>& answerOf,
                        bool aRight) {
        m.send(EVENT_BET_SELECTED, bet);
        ASSERT_TRUE(m.run([&] { return a.scene() == screens::kAnswerQuestion; }, 8000));
        m.run([] { return false; }, kCountdownStartMs + 200);
        auto q = a.shownQuestion();
        ASSERT_TRUE(q);
        m.send(EVENT_ANSWER_SELECTED, answerOf(*q));
        m.run([] { return false; }, 300);
        ASSERT_TRUE(a.answer(aRight));
        ASSERT_TRUE(m.run([&] { return a.scene() != screens::kAnswerQuestion; }, 5000));
        m.run([] { return false; }, kSlideMs);
    };
    // Round one, question 1 (5 imposed): a bet of 40 and a wrong answer claimed right.
    question(
        40,
        [](const core::Question& q) {
            return engine::Json{
                {"answer", q.answers[1]}, {"bet", 40}, {"goodAnswer", true}, {"answerTime", -5}};
        },
        true);
    EXPECT_EQ(a.game().opponentScore, 0);
    EXPECT_EQ(a.game().score, 5);
    EXPECT_EQ(a.game().opponentAvailableBets[0][5], Game::betLost);
    // Question 2 (10): the right answer said to be wrong still counts as right.
    question(
        10,
        [](const core::Question& q) {
            return engine::Json{
                {"answer", q.answers[0]}, {"bet", 10}, {"goodAnswer", false}, {"answerTime", 1200}};
        },
        false);
    EXPECT_EQ(a.game().opponentScore, 10);
    // Question 3 (20): an answer that is none of the four.
    question(
        20,
        [](const core::Question&) {
            return engine::Json{{"answer", "n'importe quoi"},
                                {"bet", 20},
                                {"goodAnswer", true},
                                {"answerTime", 900}};
        },
        false);
    EXPECT_EQ(a.game().opponentScore, 10);
    ASSERT_TRUE(m.run([&] { return a.scene() == screens::kMancheDeux; }, 3000));
    m.run([] { return false; }, kSlideMs);
    ASSERT_TRUE(a.tapText("JE SUIS PRÊT"));
    m.send(EVENT_READY, nullptr);
    ASSERT_TRUE(m.run([&] { return a.scene() == screens::kBet; }, 3000));
    // Round two: the opponent wins 10, 20 and 30 (70 in all), A nothing after its 5.
    auto right = [](int bet) {
        return [bet](const core::Question& q) {
            return engine::Json{
                {"answer", q.answers[0]}, {"bet", bet}, {"goodAnswer", true}, {"answerTime", 800}};
        };
    };
    for (int bet : {10, 20, 30}) {
        ASSERT_TRUE(a.tapId("bet" + std::to_string(bet)));
        question(bet, right(bet), false);
    }
    // The 10 again: a bet already used counts for nothing.
    ASSERT_TRUE(a.tapId("bet40"));
    question(10, right(10), false);
    EXPECT_EQ(a.game().opponentScore, 70);
    ASSERT_TRUE(m.run([&] { return a.scene() == screens::kMancheFinal; }, 3000));
    EXPECT_FALSE(a.game().canPlay);
    m.run([] { return false; }, kSlideMs);
    ASSERT_TRUE(a.tapText("JE SUIS PRÊT"));
    m.send(EVENT_READY, nullptr);
    ASSERT_TRUE(m.run([&] { return a.scene() == screens::kAnswerQuestion; }, 3000));
    // The finalist claims a right answer with a wrong one, before A's countdown would start.
    m.run([] { return false; }, 2000);
    auto q = a.shownQuestion();
    ASSERT_TRUE(q);
    m.send(EVENT_ANSWER_SELECTED,
           {{"answer", q->answers[2]}, {"goodAnswer", true}, {"answerTime", 300}});
    ASSERT_TRUE(m.run([&] { return !alertOf(a).empty(); }, 12000));
    EXPECT_EQ(a.game().score, 5) << "a wrong answer of the finalist leaves A its points";
    // No countdown runs under the end alert.
    const std::string label = "10\"";
    m.run([] { return false; }, 2000);
    EXPECT_TRUE(a.visible(label)) << "the countdown never started";
}

}  // namespace
}  // namespace quiz::dueltest
