// Two phones in one duel: Ana creates the game, Bruno joins it from his lobby; helpers play
// the round introductions and the questions from both sides.
#pragma once
#include "duel_fixture.h"

namespace quiz::dueltest {

inline const Player kAna{7, "Ana Lopes", "ana"};
inline const Player kBruno{9, "Bruno Kerr", "bruno"};

class Duel {
  public:
    explicit Duel(engine::Json joinerFixture = duelFixture())
        : a(w.add(kAna)), b(w.add(kBruno, std::move(joinerFixture))) {}
    /// A duel whose world is first set up by `setup` (another rooms service, say).
    explicit Duel(const std::function<void(DuelWorld&)>& setup)
        : a((setup(w), w.add(kAna))), b(w.add(kBruno)) {}

    bool both(const std::string& scene) const { return a.scene() == scene && b.scene() == scene; }

    /// A creates a game, B joins it from its lobby.
    void meet() {
        w.openLobby(a);
        w.openLobby(b);
        room = w.createGame(a);
        ASSERT_TRUE(w.runUntil(
            [&] {
                auto rooms = b.listedRooms();
                return std::find(rooms.begin(), rooms.end(), room) != rooms.end();
            },
            3000));
        ASSERT_TRUE(b.tapRoom(room));
    }

    /// Both players tap "JE SUIS PRÊT" on a round introduction; true once both have left it.
    bool ready() {
        const std::string intro = a.scene();
        w.advance(kSlideMs);
        if (!a.tapText("JE SUIS PRÊT") || !b.tapText("JE SUIS PRÊT")) return false;
        bool left = w.runUntil([&] { return a.scene() != intro && b.scene() != intro; }, 2000);
        w.advance(kSlideMs);
        return left;
    }

    /// One question from both bet screens: the bets (round two), both answers (B's `bLaterMs`
    /// after A's), then the move to the next screen.
    void question(bool aRight, bool bRight, int aBet = 0, int bBet = 0, double bLaterMs = 0) {
        ASSERT_TRUE(both(screens::kBet)) << a.scene() << " / " << b.scene();
        if (aBet) {
            ASSERT_TRUE(a.tapId("bet" + std::to_string(aBet)));
        }
        if (bBet) {
            ASSERT_TRUE(b.tapId("bet" + std::to_string(bBet)));
        }
        ASSERT_TRUE(w.runUntil([&] { return both(screens::kAnswerQuestion); }, 8000));
        w.advance(kCountdownStartMs + 200);
        ASSERT_TRUE(a.answer(aRight));
        if (bLaterMs > 0) w.advance(bLaterMs);
        ASSERT_TRUE(b.answer(bRight));
        ASSERT_TRUE(w.runUntil(
            [&] {
                return a.scene() != screens::kAnswerQuestion &&
                       b.scene() != screens::kAnswerQuestion;
            },
            6000));
        w.advance(kSlideMs);
    }

    /// From the lobbies to both phones on the first bet screen.
    void startRoundOne() {
        meet();
        ASSERT_TRUE(w.runUntil([&] { return both(screens::kMancheUne); }, 20000));
        ASSERT_TRUE(ready());
        ASSERT_TRUE(both(screens::kBet));
    }

    /// A whole duel to "Partie terminée" on both phones: A wins the first question, nothing
    /// else is won, A plays the final and wins it.
    void playToTheEnd() {
        startRoundOne();
        question(true, false);
        question(false, false);
        question(false, false);
        ASSERT_TRUE(w.runUntil([&] { return both(screens::kMancheDeux); }, 3000));
        ASSERT_TRUE(ready());
        for (int bet : {10, 20, 30, 40}) question(false, false, bet, bet);
        ASSERT_TRUE(w.runUntil([&] { return both(screens::kMancheFinal); }, 3000));
        ASSERT_TRUE(ready());
        ASSERT_TRUE(both(screens::kAnswerQuestion));
        w.advance(kCountdownStartMs + 200);
        ASSERT_TRUE(a.answer(true));
        ASSERT_TRUE(w.runUntil(
            [&] {
                return alertTitle(a) == "Partie terminée" && alertTitle(b) == "Partie terminée";
            },
            8000));
    }

    static std::string alertTitle(DuelPhone& p) {
        auto alert = p.device.ui().currentAlert();
        return alert ? alert->title : "";
    }

    std::string alertText(DuelPhone& p) {
        auto alert = p.device.ui().currentAlert();
        return alert ? alert->title + "|" + alert->text : "";
    }

    DuelWorld w;
    DuelPhone& a;
    DuelPhone& b;
    std::string room;
};

}  // namespace quiz::dueltest
