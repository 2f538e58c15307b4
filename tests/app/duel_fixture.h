// Duels on headless phones: each phone is a device with its own app and a fixture back-end
// (the solo fixture's askers and photos; the game data of a room is added once the room is
// named), and all phones of a test meet through one in-process rooms hub. The phones run in
// lockstep, one frame at a time each, so a message sent by one reaches the other a frame later.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answer_taps.h"
#include "engine/rooms_client.h"
#include "rooms_hub.h"
#include "test_phone.h"

namespace quiz::dueltest {

constexpr const char* kBase = testing::kBackendBase;
using testing::kFrameMs;
using testing::kLaunchMs;
using testing::kSlideMs;
/// From the bet screen's creation until its bet is sent (0.5 + 1.2 + 3 s), with a margin.
constexpr double kBetSentMs = 4750;
/// From the answer screen's creation until the countdown runs.
constexpr double kCountdownStartMs = 6500;

using fixtures::fixtureDir;
using fixtures::soloFixture;

/// The fixture's game-data answer cut to the 8 questions of a duel.
inline engine::Json duelGameDataAnswers() {
    engine::Json answers = soloFixture()["GET api/game/data"];
    auto& questions = answers[0]["body"]["data"]["gameData"]["questions"];
    questions.erase(questions.begin() + 8, questions.end());
    return answers;
}

/// A fixture without game data outside a room (a room's data is added by its name).
inline engine::Json duelFixture(double photoDelayMs = 0) {
    engine::Json fixture = soloFixture();
    fixture.erase("GET api/game/data");
    if (photoDelayMs > 0) {
        for (auto& [key, answers] : fixture.items())
            if (key.rfind("GET photos/", 0) == 0)
                for (auto& a : answers) a["delayMs"] = photoDelayMs;
    }
    return fixture;
}

struct Player {
    engine::Json id;
    std::string name, nickname;
};

class DuelPhone : public testing::TestPhone {
  public:
    DuelPhone(engine::RoomsHub& hub, const Player& player, engine::Json fixture = duelFixture())
        : TestPhone(
              {engine::DeviceProfile::named("iphone4"), std::move(fixture), fixtureDir(), 11}) {
        device.log().setMinLevel(engine::LogLevel::Error);
        device.store().set("user", {{"isConnected", true},
                                    {"id", player.id},
                                    {"name", player.name},
                                    {"nickname", player.nickname},
                                    {"publicId", "p-" + player.nickname},
                                    {"score", 120},
                                    {"numGamesPlayed", 4}});
        app = std::make_unique<App>(device, Config{});
        app->roomsClientFactory = [&hub] { return hub.makeClient(); };
    }

    Game& game() const { return *app->game; }
    Multiplayer& multiplayer() const { return *app->multiplayer; }

    engine::TableView* roomList() { return dynamic_cast<engine::TableView*>(byId("roomList")); }
    /// The room names of the lobby's rows, in row order.
    std::vector<std::string> listedRooms() {
        std::vector<std::string> names;
        auto* list = roomList();
        if (!list) return names;
        for (std::size_t i = 0; i < list->rowCount(); ++i)
            if (auto* row = list->rowGroup(i); row && row->id.rfind("room:", 0) == 0)
                names.push_back(row->id.substr(5));
        return names;
    }
    /// The visible texts of the lobby's rows, in row order.
    std::vector<std::string> rowTexts() {
        std::vector<std::string> texts;
        auto* list = roomList();
        if (!list) return texts;
        for (std::size_t i = 0; i < list->rowCount(); ++i) {
            auto* row = list->rowGroup(i);
            for (std::size_t c = 0; row && c < row->numChildren(); ++c)
                if (auto* t = dynamic_cast<engine::Text*>(&row->child(c)))
                    texts.push_back(t->text());
        }
        return texts;
    }
    bool tapRoom(const std::string& room) {
        auto* list = roomList();
        if (!list) return false;
        for (std::size_t i = 0; i < list->rowCount(); ++i)
            if (auto* row = list->rowGroup(i); row && row->id == "room:" + room)
                return device.tap(*row);
        return false;
    }

    /// The question record shown on the answer screen.
    std::optional<core::Question> shownQuestion() { return quiz::testing::shownQuestionOn(*this); }
    /// Taps the correct answer, or the first wrong one in display order.
    bool answer(bool right) { return quiz::testing::tapAnswerOn(*this, right); }
};

/// Several phones and the rooms hub they meet through.
class DuelWorld {
  public:
    DuelWorld() : hub([this] { return clockMs_; }) {}

    DuelPhone& add(const Player& player, engine::Json fixture = duelFixture()) {
        if (ticketFor) {
            // What the back-end answers the phone's ticket request.
            fixture["GET api/rooms/ticket/" + Api::escapeGetParameter(player.id)] =
                engine::Json::array({{{"status", 200},
                                      {"body",
                                       {{"error", "OK"},
                                        {"data",
                                         {{"ticket", ticketFor(player)},
                                          {"publicId", "p-" + player.nickname},
                                          {"nickname", player.nickname}}}}}}});
        }
        phones.push_back(std::make_unique<DuelPhone>(hub, player, std::move(fixture)));
        if (clientFactory) {
            phones.back()->app->roomsClientFactory = clientFactory;
            phones.back()->app->config.roomsEndpoint = endpoint;
        }
        return *phones.back();
    }
    /// The rooms ticket the back-end gives a player (none: the ticket request fails and the
    /// phone connects without, as the hub allows).
    std::function<std::string(const Player&)> ticketFor;
    /// The world's clock, in milliseconds (the hub's and a service's time).
    double nowMs() const { return clockMs_; }
    ~DuelWorld() { phones.clear(); }

    /// Runs every phone for `ms`, one frame at a time each, in turn.
    void advance(double ms) {
        const double end = clockMs_ + ms;
        while (clockMs_ < end) {
            double step = std::min(kFrameMs, end - clockMs_);
            clockMs_ += step;
            if (pump) pump();
            for (auto& p : phones) p->device.advance(step);
        }
    }
    /// Runs until `done` holds or `limitMs` has passed; true when it held.
    template <typename F>
    bool runUntil(F done, double limitMs = 20000) {
        for (double t = 0; t < limitMs; t += kFrameMs) {
            if (done()) return true;
            advance(kFrameMs);
        }
        return done();
    }

    /// Starts a phone's app and opens the lobby from the game-type screen.
    void openLobby(DuelPhone& phone) {
        phone.app->start();
        advance(kLaunchMs);
        phone.app->utils->goTo(screens::kGameType);
        advance(kSlideMs);
        ASSERT_TRUE(phone.tapText("JOUER EN DUEL"));
        advance(kSlideMs);
        ASSERT_EQ(phone.scene(), screens::kLobby);
    }

    /// Creates a game on `creator` (reserved for `nickname` unless empty) and waits for its
    /// room; gives every phone's back-end that room's game data. Returns the room's name.
    std::string createGame(DuelPhone& creator, const std::string& nickname = "") {
        EXPECT_TRUE(runUntil([&] {
            return creator.visible("Créer une partie") && creator.byId("createButton")->alpha == 1;
        }));
        EXPECT_TRUE(creator.tapText("Créer une partie"));
        advance(500);
        EXPECT_EQ(creator.overlay(), screens::kCreateGameOverlay);
        auto* field = dynamic_cast<engine::TextField*>(creator.byId("opponentNickname"));
        EXPECT_TRUE(field);
        if (field && !nickname.empty()) creator.device.typeText(*field, nickname);
        EXPECT_TRUE(creator.tapText("Créer la partie"));
        EXPECT_TRUE(runUntil(
            [&] { return creator.multiplayer().client().state() == engine::RoomsState::inRoom; }));
        std::string room = creator.multiplayer().client().roomName();
        for (auto& p : phones)
            p->device.fakeHttp()->setAnswers("GET api/game/data/" + room, duelGameDataAnswers());
        return room;
    }

  private:
    double clockMs_ = 0;  // before the hub, which reads it

  public:
    engine::RoomsHub hub;
    /// Instead of the hub's: the clients phones added from now on are given, and their endpoint.
    std::function<std::unique_ptr<engine::RoomsClient>()> clientFactory;
    std::string endpoint;
    /// Runs before every frame (a service's own turn).
    std::function<void()> pump;
    std::vector<std::unique_ptr<DuelPhone>> phones;
};

}  // namespace quiz::dueltest
