// Score uploads bound to dealt games: a script that uploads at will counts nothing, a player
// counts one game per game played.
#include "support.hpp"

namespace qz::server::test {

namespace {

// The fixture swaps in a service with a 45 s minimum game and registers one player. A test then
// deals a ticket, moves the clock and uploads the ticket with a score.
class DealtGames : public ServiceFixture {
  protected:
    // The base set-up goes first because the lines below use its directory and storage.
    void SetUp() override {
        ServiceFixture::SetUp();
        Settings settings = testSettings(dir->path());
        // An upload sent less than 45 s after its deal gets kTooFast. The tests advance by exactly
        // 45'000 ms and expect "OK", so the bound itself is long enough.
        settings.minGameMs = 45'000;
        service = std::make_unique<Service>(settings, *storage, clock);
        id = registerPlayer("lea", "lea@exemple.ch");
    }
    /// The ticket of a game dealt to `player` (solo, or the duel of `room`), or "".
    std::string deal(const std::string& player, const std::string& room = "") {
        Request request;
        request.method = "GET";
        request.target = room.empty() ? "/api/game/data" : "/api/game/data/" + room;
        // An empty player leaves the header out altogether, which is how a deal without a
        // signed-in player is asked for.
        if (!player.empty()) request.headers["iduser"] = player;
        request.clientAddress = "10.0.0.1";
        Json answer = envelope(service->handle(request));
        EXPECT_EQ(answer["error"], "OK");
        EXPECT_TRUE(answer["data"]["gameData"].is_object());
        // A missing idGame reads as "", so a deal that carries no ticket can be compared like the
        // others.
        return answer["data"].value("idGame", std::string());
    }
    // Returns the error text of the answer, "OK" when the score counted. An empty player stands
    // for the fixture's own one.
    std::string upload(const std::string& ticket, Json points, const std::string& player = "") {
        return error(post("/api/score", {{"idUser", player.empty() ? id : player},
                                         {"score", std::move(points)},
                                         {"idGame", ticket}}));
    }
    // Read from the store and not from an answer, so a test sees what was really written.
    std::int64_t games() { return storage->standingOf(id)->gamesPlayed; }

    std::string id;
};

constexpr const char* kTooFast = "Cette partie a fini trop vite pour compter.";
constexpr const char* kNotDealt =
    "Cette partie n'a pas été donnée par le serveur : son score ne peut pas compter.";

}  // namespace

// The ticket is refused at 0 ms, counted once at 45 s, then refused as already counted: of the
// 1000 uploads in the loop one is "OK" and 999 are not.
TEST_F(DealtGames, AFloodOfUploadsCountsOnlyTheOneGameDealtAndPlayed) {
    const std::string ticket = deal(id);
    ASSERT_FALSE(ticket.empty());
    // Being too early does not use the ticket up: the same one counts below once the clock has
    // moved.
    EXPECT_EQ(upload(ticket, 270), kTooFast);
    clock.advanceMs(45'000);
    int counted = 0;
    for (int i = 0; i < 1000; ++i) counted += upload(ticket, 270) == "OK" ? 1 : 0;
    EXPECT_EQ(counted, 1);
    EXPECT_EQ(upload(ticket, 270), "Le score de cette partie a déjà compté.");
    EXPECT_EQ(games(), 1);
    // The score is that of one game, 270, however many uploads were sent.
    EXPECT_EQ(storage->standingOf(id)->score, 270);
}

// A game must be dealt no earlier than the player's last counted upload. The five tickets date
// from 0 ms and the first is uploaded at 60 s, so the other four started before that game ended.
TEST_F(DealtGames, GamesDealtTogetherCannotAllCountAsIfPlayedOneAfterTheOther) {
    std::vector<std::string> tickets;
    for (int i = 0; i < 5; ++i) tickets.push_back(deal(id));
    // 60 s is over the 45 s minimum, so the four refusals below cannot come from the too-fast
    // rule.
    clock.advanceMs(60'000);
    EXPECT_EQ(upload(tickets[0], 40), "OK");
    for (std::size_t i = 1; i < tickets.size(); ++i)
        EXPECT_EQ(upload(tickets[i], 40), "Cette partie a commencé avant la fin de la précédente.");
    // The next game, dealt after that upload and played, counts.
    const std::string next = deal(id);
    // This ticket was dealt with no clock advance since the counted upload, which shows that a
    // start at the very end of the previous game is accepted.
    clock.advanceMs(45'000);
    EXPECT_EQ(upload(next, 40), "OK");
    EXPECT_EQ(games(), 2);
}

TEST_F(DealtGames, UploadsWithoutAGameOfTheirOwnAreRefused) {
    const std::string other = registerPlayer("zoe", "zoe@exemple.ch");
    const std::string solo = deal(id);
    const std::string duel = deal(id, "salle-1");
    const std::string zoes = deal(other);
    // Only the kind letter differs from the real ticket, yet the answer is kNotDealt: the kind
    // cannot be changed without spoiling the ticket.
    std::string asDuel = solo;
    asDuel[3] = 'd';  // "g1.s..." claimed as a duel, to be allowed more points
    // Puts the dealt tickets past the minimum time, so no case below is refused for being early.
    clock.advanceMs(45'000);
    // Each row has a label for the failure trace, a raw body and the exact text expected. The last
    // row mints its ticket with a separate GameTickets, which the service treats like a made-up
    // one.
    const struct {
        const char* what;
        Json body;
        const char* error;
    } cases[] = {
        {"no game at all",
         {{"idUser", id}, {"score", 100}},
         "Cette version de l'application ne peut plus envoyer de score. Merci de la mettre à "
         "jour."},
        {"a game that is not text",
         {{"idUser", id}, {"score", 100}, {"idGame", 12}},
         "Cette version de l'application ne peut plus envoyer de score. Merci de la mettre à "
         "jour."},
        {"a made-up game", {{"idUser", id}, {"score", 100}, {"idGame", "g1.s.1.ab.cd"}}, kNotDealt},
        {"another player's game", {{"idUser", id}, {"score", 100}, {"idGame", zoes}}, kNotDealt},
        {"a solo game relabelled a duel",
         {{"idUser", id}, {"score", 405}, {"idGame", asDuel}},
         kNotDealt},
        {"more than a solo game gives",
         {{"idUser", id}, {"score", 405}, {"idGame", solo}},
         "Ce score est impossible pour cette partie."},
        {"a solo score no bets can make",
         {{"idUser", id}, {"score", 133}, {"idGame", solo}},
         "Ce score est impossible pour cette partie."},
        {"a game of an earlier run of the server",
         {{"idUser", id}, {"score", 100}, {"idGame", GameTickets().mint(GameKind::solo, id, 0)}},
         kNotDealt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Posted directly and not through upload(), since some bodies leave idGame out or give it
        // a wrong type.
        EXPECT_EQ(error(post("/api/score", c.body)), c.error);
    }
    // None of the eight refusals may leave a counted game behind.
    EXPECT_EQ(games(), 0);
    // The duel allows the finalist's bigger score; a halved solo final is fine.
    EXPECT_EQ(upload(duel, 405), "OK");
    // Dealt after the duel was counted, since the solo ticket from the start of the test would now
    // overlap it.
    const std::string later = deal(id);
    clock.advanceMs(45'000);
    // 135 / 2 = 67.5, so 68 has to be accepted as a possible solo score.
    EXPECT_EQ(upload(later, 68), "OK") << "135 halved, rounded up";
    clock.advanceMs(7 * 60 * 60 * 1000);
    const std::string expired = deal(id);
    // One millisecond more than six hours after the deal, the ticket is too old.
    clock.advanceMs(6 * 60 * 60 * 1000 + 1);
    EXPECT_EQ(upload(expired, 10), "Cette partie est trop ancienne pour compter.");
    // The two are the duel and the halved solo game; the expired one adds nothing.
    EXPECT_EQ(games(), 2);
}

// Without a player, or with "-1", the game data is still given, as deal() checks, but no ticket
// comes with it.
TEST_F(DealtGames, OnlyASignedInPlayersDealCarriesAGame) {
    EXPECT_EQ(deal(""), "");
    EXPECT_EQ(deal("-1"), "");
    EXPECT_NE(deal(id), "");
    EXPECT_NE(deal(id, "salle-2"), "");
}

// take() returns nullopt when it accepts a game and the refusal text otherwise. Both games are
// minted at 0, so accepting one shuts the other out until release() undoes it.
TEST(GameTickets, AnUploadThatDidNotCountGivesItsPlaceBack) {
    GameTickets tickets(GameRules{1000, 60'000});
    auto a = tickets.verify(tickets.mint(GameKind::solo, "lea", 0), "lea");
    auto b = tickets.verify(tickets.mint(GameKind::solo, "lea", 0), "lea");
    // Both results are dereferenced below, so the test stops here if either ticket did not verify.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(tickets.take("lea", *a, 20, 2000), std::nullopt);
    tickets.release("lea", *a);  // its batch failed
    // Had the release not undone the first take, this game would overlap it and be refused.
    EXPECT_EQ(tickets.take("lea", *b, 20, 2000), std::nullopt);
    // Now b holds the place, so a is refused although it had been accepted before its release.
    EXPECT_EQ(tickets.take("lea", *a, 20, 2000),
              std::optional<std::string>("Cette partie a commencé avant la fin de la précédente."));
}

}  // namespace qz::server::test

namespace qz::server::test {

namespace {

/// Two processes' worth of service on one store file, signing games with one shared key.
class CountedGames : public DealtGames {
  protected:
    // With one fixed key, a ticket signed by one service verifies in another that is built from
    // these settings.
    Settings shared() {
        Settings settings = testSettings(dir->path());
        settings.minGameMs = 45'000;
        settings.gameSecret = std::string(32, '\x5a');
        return settings;
    }
    std::string path() const { return (dir->path() / "quizoria.sqlite").string(); }
};

}  // namespace

TEST_F(CountedGames, AGameUploadedBeforeARestartIsRefusedAfterIt) {
    // Replaces the service of SetUp before the deal, so that the ticket is signed with the shared
    // key.
    service = std::make_unique<Service>(shared(), *storage, clock);
    const std::string ticket = deal(id);
    clock.advanceMs(45'000);
    ASSERT_EQ(upload(ticket, 270), "OK");
    // The server stops and starts again on the same file, with the same key: the player's
    // memory of uploads is gone, the record of counted games is not.
    service.reset();
    // Closed after the service, which was built on it, and before the file is opened again.
    storage.reset();
    storage = std::make_unique<SqliteStorage>(path(), 2);
    service = std::make_unique<Service>(shared(), *storage, clock);
    // The refusal says already counted and not kNotDealt: the ticket still verifies, and the
    // stored record is what stops it.
    EXPECT_EQ(upload(ticket, 270), "Le score de cette partie a déjà compté.");
    EXPECT_EQ(games(), 1);
    EXPECT_EQ(storage->standingOf(id)->score, 270);
}

TEST_F(CountedGames, TwoNodesOnOneStoreCountADealtGameOnce) {
    service = std::make_unique<Service>(shared(), *storage, clock);
    // A second storage object on the same file, so the two nodes meet through the database. It is
    // declared before its service and therefore destroyed after it.
    SqliteStorage otherStore(path(), 2);
    Service other(shared(), otherStore, clock);
    const std::string ticket = deal(id);
    clock.advanceMs(45'000);
    const Json body = {{"idUser", id}, {"score", 270}, {"idGame", ticket}};
    // Built by hand because the fixture's helpers talk to its own service, not to the other node.
    Request request;
    request.method = "POST";
    request.target = "/api/score";
    request.body = body.dump();
    request.clientAddress = "10.0.0.2";
    // The other node first, then this one, then the other again: one count in all.
    EXPECT_EQ(envelope(other.handle(request))["error"], "OK");
    EXPECT_EQ(upload(ticket, 270), "Le score de cette partie a déjà compté.");
    EXPECT_EQ(envelope(other.handle(request))["error"], "Le score de cette partie a déjà compté.");
    // Lets the other node finish its pending work before its store is read.
    other.waitIdle();
    EXPECT_EQ(otherStore.standingOf(id)->gamesPlayed, 1);
}

}  // namespace qz::server::test
