// A duel's start through the real rooms service over WebSocket on 127.0.0.1: the service runs
// in this process on a free port, on an event loop the test turns before every frame, with
// the test's clock.
#include <gtest/gtest.h>

#include "duel_fixture.h"

#ifdef QZ_APP_TESTS_ROOMS_SERVICE
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "qz/rooms/service.h"
#include "qz/rooms/ticket.h"
#endif

namespace quiz::dueltest {
namespace {

#ifdef QZ_APP_TESTS_ROOMS_SERVICE
// The service on a free port of 127.0.0.1, turned before every frame of the world.
struct ServiceDuel {
    ServiceDuel() {
        qz::rooms::Config cfg;
        cfg.bindAddress = "127.0.0.1";
        cfg.appId = Config{}.roomsAppId;
        cfg.nowMs = [this] { return w.nowMs(); };
        cfg.ticketSecret = secret;
        service = std::make_unique<qz::rooms::Service>(ioc, cfg);
        // The phones get their tickets from the back-end, as a signed-in player does.
        w.ticketFor = [this](const Player& p) {
            return qz::rooms::mintTicket(secret, "p-" + p.nickname, p.nickname,
                                         qz::rooms::wallClockMs() + qz::rooms::kTicketLifetimeMs);
        };
        const auto port = service->listen(0);
        w.endpoint = "ws://127.0.0.1:" + std::to_string(port) + "/";
        w.clientFactory = [this] {
            return engine::makeWebSocketRoomsClient([this] { return w.nowMs(); });
        };
        // The sockets and the address resolver's thread work in real time: every virtual
        // frame also lets 2 ms of real time pass, so the virtual clock cannot outrun them on a
        // busy machine (a connection must not seem to take longer than the test waits for it).
        w.pump = [this] {
            if (ioc.stopped()) ioc.restart();
            ioc.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
    }
    const std::string secret = qz::rooms::randomTicketSecret();
    ~ServiceDuel() {
        w.phones.clear();
        if (service) service->stop();
        for (int i = 0; i < 100; ++i) w.pump();
    }
    DuelWorld w;
    boost::asio::io_context ioc;
    std::unique_ptr<qz::rooms::Service> service;
};
#endif

TEST(DuelService, TwoPhonesMeetAndStartRoundOneThroughTheWebSocketService) {
#ifndef QZ_APP_TESTS_ROOMS_SERVICE
    GTEST_SKIP() << "the rooms service is not part of this build";
#else
    DuelWorld w;
    boost::asio::io_context ioc;
    qz::rooms::Config cfg;
    cfg.bindAddress = "127.0.0.1";
    cfg.appId = Config{}.roomsAppId;
    cfg.nowMs = [&w] { return w.nowMs(); };
    const std::string secret = qz::rooms::randomTicketSecret();
    cfg.ticketSecret = secret;
    auto service = std::make_unique<qz::rooms::Service>(ioc, cfg);
    // The phones get their tickets from the back-end, as a signed-in player does.
    w.ticketFor = [&secret](const Player& p) {
        return qz::rooms::mintTicket(secret, "p-" + p.nickname, p.nickname,
                                     qz::rooms::wallClockMs() + qz::rooms::kTicketLifetimeMs);
    };
    const auto port = service->listen(0);
    w.endpoint = "ws://127.0.0.1:" + std::to_string(port) + "/";
    w.clientFactory = [&w] { return engine::makeWebSocketRoomsClient([&w] { return w.nowMs(); }); };
    // The sockets and the address resolver's thread work in real time: every virtual frame
    // also lets 2 ms of real time pass, so the virtual clock cannot outrun them on a busy
    // machine (a connection must not seem to take longer than the test waits for it).
    w.pump = [&ioc] {
        if (ioc.stopped()) ioc.restart();
        ioc.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    auto& a = w.add({7, "Ana Lopes", "ana"});
    auto& b = w.add({9, "Bruno Kerr", "bruno"});
    w.openLobby(a);
    w.openLobby(b);
    const std::string room = w.createGame(a);
    ASSERT_FALSE(room.empty());
    ASSERT_TRUE(w.runUntil(
        [&] {
            auto rooms = b.listedRooms();
            return std::find(rooms.begin(), rooms.end(), room) != rooms.end();
        },
        5000));
    ASSERT_TRUE(b.tapRoom(room));
    ASSERT_TRUE(w.runUntil(
        [&] { return a.scene() == screens::kMancheUne && b.scene() == screens::kMancheUne; },
        20000));
    // The service names players as their tickets do: by nickname.
    EXPECT_EQ(a.game().opponentName, "bruno");
    EXPECT_EQ(b.game().opponentName, "ana");
    // READY both ways through the service.
    w.advance(kSlideMs);
    ASSERT_TRUE(a.tapText("JE SUIS PRÊT"));
    ASSERT_TRUE(b.tapText("JE SUIS PRÊT"));
    EXPECT_TRUE(
        w.runUntil([&] { return a.scene() == screens::kBet && b.scene() == screens::kBet; }, 3000));
    w.phones.clear();
    service->stop();
    for (int i = 0; i < 100; ++i) w.pump();
#endif
}

TEST(DuelService, AServiceGoneMidDuelEndsItOnBothPhonesWithTheUsualAlert) {
#ifndef QZ_APP_TESTS_ROOMS_SERVICE
    GTEST_SKIP() << "the rooms service is not part of this build";
#else
    ServiceDuel sd;
    DuelWorld& w = sd.w;
    auto& a = w.add({7, "Ana Lopes", "ana"});
    auto& b = w.add({9, "Bruno Kerr", "bruno"});
    w.openLobby(a);
    w.openLobby(b);
    const std::string room = w.createGame(a);
    ASSERT_TRUE(w.runUntil(
        [&] {
            auto rooms = b.listedRooms();
            return std::find(rooms.begin(), rooms.end(), room) != rooms.end();
        },
        5000));
    ASSERT_TRUE(b.tapRoom(room));
    ASSERT_TRUE(w.runUntil(
        [&] { return a.scene() == screens::kMancheUne && b.scene() == screens::kMancheUne; },
        20000));
    sd.service->stop();
    sd.service.reset();
    // The phones try to come back for 30 seconds, then learn that the duel is over.
    auto alertOf = [](DuelPhone& p) {
        auto alert = p.device.ui().currentAlert();
        return alert ? alert->title + "|" + alert->text : std::string();
    };
    ASSERT_TRUE(w.runUntil([&] { return !alertOf(a).empty() && !alertOf(b).empty(); }, 40000));
    EXPECT_EQ(alertOf(a),
              "Multijoueur|Votre adversaire ayant quitté la partie, celle-ci est terminée.");
    EXPECT_EQ(alertOf(b), alertOf(a));
#endif
}

// The rematch's offer, answer and new room through the service. The phones start from a duel
// just met (its end stands in for the whole duel, which the hub tests play).
TEST(DuelService, ARematchAcceptedThroughTheWebSocketServiceStartsANewDuelOnBothPhones) {
#ifndef QZ_APP_TESTS_ROOMS_SERVICE
    GTEST_SKIP() << "the rooms service is not part of this build";
#else
    ServiceDuel sd;
    DuelWorld& w = sd.w;
    auto& a = w.add({7, "Ana Lopes", "ana"});
    auto& b = w.add({9, "Bruno Kerr", "bruno"});
    for (auto* p : {&a, &b})
        p->device.fakeHttp()->setAnswers("GET api/game/data/*", duelGameDataAnswers());
    w.openLobby(a);
    w.openLobby(b);
    const std::string room = w.createGame(a);
    ASSERT_TRUE(w.runUntil(
        [&] {
            auto rooms = b.listedRooms();
            return std::find(rooms.begin(), rooms.end(), room) != rooms.end();
        },
        5000));
    ASSERT_TRUE(b.tapRoom(room));
    ASSERT_TRUE(w.runUntil(
        [&] { return a.scene() == screens::kMancheUne && b.scene() == screens::kMancheUne; },
        20000));
    a.multiplayer().duelOver();
    b.multiplayer().duelOver();
    a.multiplayer().proposeRematch();
    auto alertOf = [](DuelPhone& p) {
        auto alert = p.device.ui().currentAlert();
        return alert ? alert->title + "|" + alert->text : std::string();
    };
    ASSERT_TRUE(
        w.runUntil([&] { return alertOf(b) == "Revanche|ana vous propose une revanche."; }, 5000));
    EXPECT_EQ(a.overlay(), screens::kRematchOverlay);
    ASSERT_TRUE(b.device.ui().pressAlertButton("Accepter"));
    ASSERT_TRUE(w.runUntil(
        [&] { return a.scene() == screens::kNewMultiGame && b.scene() == screens::kNewMultiGame; },
        5000));
    ASSERT_TRUE(w.runUntil(
        [&] { return a.scene() == screens::kMancheUne && b.scene() == screens::kMancheUne; },
        20000));
    EXPECT_NE(a.multiplayer().client().roomName(), room);
    EXPECT_EQ(a.multiplayer().client().roomName(), b.multiplayer().client().roomName());
    EXPECT_TRUE(a.game().isFirstPlayer);
    EXPECT_EQ(b.game().opponentName, "ana");
#endif
}

}  // namespace
}  // namespace quiz::dueltest
