// A player's identities: the credential (idUser) the app sends, the public id other players may
// see, and rooms tickets that carry the public id only.
#include "qz/rooms/ticket.h"
#include "support.hpp"

namespace qz::server::test {

namespace {

// Drives the service through its HTTP routes to check what a player's credential opens and when it
// stops working. The first tests use this fixture directly: registration, sign-in, then a rooms
// ticket that is decoded with the service's own secret. The later ones use a derived fixture that
// adds a ticket request as a yes/no probe and a sign-in helper, and compare the credential before
// and after a sign-out, a password reset and a reopened store. Each test registers its players
// first, since the credential from that answer is what later requests carry.
class Identity : public ServiceFixture {};

}  // namespace

TEST_F(Identity, SignInAndRegistrationAnswerThePublicIdBesideTheCredential) {
    Json registered = envelope(post("/api/user/register", registration("lea", "lea@exemple.ch")));
    // Stops the test here on a refusal, since the fields read below come from the data of a
    // successful answer.
    ASSERT_EQ(registered["error"], "OK");
    const std::string id = registered["data"]["idUser"];
    const std::string publicId = registered["data"]["publicId"];
    EXPECT_FALSE(publicId.empty());
    // Other players may see the public id, so an equal value would hand them the credential.
    EXPECT_NE(publicId, id);
    Json signedIn = envelope(
        post("/api/user/login", {{"email", "lea@exemple.ch"}, {"password", "secret-pass-123"}}));
    // A plain sign-in returns the existing credential and does not issue a new one; sign-out and
    // password reset are what replace it.
    EXPECT_EQ(signedIn["data"]["idUser"], id);
    EXPECT_EQ(signedIn["data"]["publicId"], publicId);
}

TEST_F(Identity, ATicketNamesThePlayerByPublicIdAndNicknameForAValidCredentialOnly) {
    const std::string id = registerPlayer("lea", "lea@exemple.ch");
    const std::string publicId =
        envelope(post("/api/user/login", {{"email", "lea@exemple.ch"},
                                          {"password", "secret-pass-123"}}))["data"]["publicId"];
    // Read before the request so that the expiry can be bracketed without a fixed clock. If the
    // ticket is made between 1000 and 1005, its expiry must lie between 1000 and 1005 plus the
    // lifetime.
    const std::int64_t before = qz::rooms::wallClockMs();
    Json answer = envelope(get("/api/rooms/ticket/" + id));
    ASSERT_EQ(answer["error"], "OK");
    const Json& data = answer["data"];
    EXPECT_EQ(data["publicId"], publicId);
    EXPECT_EQ(data["nickname"], "lea");
    const std::int64_t expires = data["expiresMs"];
    EXPECT_GE(expires, before + qz::rooms::kTicketLifetimeMs);
    EXPECT_LE(expires, qz::rooms::wallClockMs() + qz::rooms::kTicketLifetimeMs);
    const std::string ticket = data["ticket"];
    EXPECT_EQ(ticket.find(id), std::string::npos) << "the credential is not in the ticket";

    const std::string& secret = service->context().roomsSecret;
    // The time is an argument, so the same ticket can be tested as fresh and as expired without
    // waiting.
    auto claims = qz::rooms::verifyTicket(secret, ticket, before);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->pid, publicId);
    EXPECT_EQ(claims->nick, "lea");
    EXPECT_EQ(claims->exp, expires);
    // The limit is exclusive: at exactly expiresMs the ticket is already refused.
    EXPECT_FALSE(qz::rooms::verifyTicket(secret, ticket, expires)) << "expired at expiresMs";
    // A ticket is bound to the secret that signed it; another secret of 32 characters must not
    // verify it, even within its lifetime.
    EXPECT_FALSE(qz::rooms::verifyTicket(std::string(32, 'x'), ticket, before));

    // A short string, a real public id and an overlong string get the same answer. The public id
    // matters most: knowing a player's visible id must not be enough to get a ticket in that
    // player's name.
    for (const std::string& wrong : {std::string("0123"), publicId, std::string(200, 'a')}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(error(get("/api/rooms/ticket/" + wrong)),
                  "Joueur inconnu. Merci de vous reconnecter.");
    }
    // The credential is valid here, so the 405 comes from the method alone.
    EXPECT_EQ(post("/api/rooms/ticket/" + id, Json::object()).status, 405);
}

namespace {

constexpr const char* kUnknown = "Joueur inconnu. Merci de vous reconnecter.";

}  // namespace

// What a credential opens: the rooms ticket, a score upload, the player's own standing.
class Credentials : public Identity {
  protected:
    // Uses the ticket route as the probe because asking for a ticket leaves the score alone, so
    // the totals checked by the tests stay exact.
    bool works(const std::string& idUser) {
        return error(get("/api/rooms/ticket/" + idUser)) == "OK";
    }
    // Tied to lea's address; a test with a second player has to post its own login.
    Json signIn(const std::string& password = "secret-pass-123") {
        return envelope(
            post("/api/user/login", {{"email", "lea@exemple.ch"}, {"password", password}}));
    }
};

TEST_F(Credentials, SigningOutReplacesTheCredentialAndTheOldOneStopsAtOnce) {
    const std::string old = registerPlayer("lea", "lea@exemple.ch");
    // Gives the account a score before the sign-out, so that the test can tell a kept account from
    // a fresh one.
    ASSERT_EQ(error(post("/api/score", scoreUpload(old, 40))), "OK");
    const std::string publicId = signIn()["data"]["publicId"];

    ASSERT_EQ(error(post("/api/logout/" + old, Json::object())), "OK");
    EXPECT_FALSE(works(old));
    EXPECT_EQ(error(post("/api/score", scoreUpload(old, 40))), kUnknown);
    // A replaced credential cannot sign out again, so a repeated request does not replace the new
    // one.
    EXPECT_EQ(error(post("/api/logout/" + old, Json::object())), kUnknown);

    Json again = signIn();
    const std::string current = again["data"]["idUser"];
    EXPECT_NE(current, old) << "signing in answers the new credential";
    EXPECT_EQ(again["data"]["publicId"], publicId) << "the account is the same";
    // Still 40 and not 80: the upload refused above added nothing, and the first one survived the
    // change of credential.
    EXPECT_EQ(again["data"]["score"], 40);
    EXPECT_TRUE(works(current));
    EXPECT_EQ(error(post("/api/score", scoreUpload(current, 10))), "OK");
    Json board = envelope(get("/api/scores/" + current));
    // Searches the whole answer as text, so the old credential is found in whichever field it
    // might appear.
    EXPECT_EQ(board.dump().find(old), std::string::npos);
    // 40 from before the sign-out plus 10 sent with the new credential: both count for the same
    // account.
    EXPECT_EQ(signIn()["data"]["score"], 50);
    EXPECT_EQ(get("/api/logout/" + current).status, 405);
}

TEST_F(Credentials, APasswordResetReplacesTheCredential) {
    const std::string old = registerPlayer("lea", "lea@exemple.ch", "ancien-secret");
    post("/api/user/passwordLost", {{"email", "lea@exemple.ch"}});
    const std::string token = tokenFromOutbox();
    Request submit;
    submit.method = "POST";
    submit.target = "/password/reset";
    // Sent as a form body, as the reset page would, so it bypasses the JSON post helper. The
    // password is given twice, and the token comes from the mail queued by the request above.
    submit.body = "token=" + token + "&password=nouveau-secret-1&confirmation=nouveau-secret-1";
    ASSERT_EQ(service->handle(submit).status, 200);
    EXPECT_FALSE(works(old)) << "a leaked credential stops working with the reset";
    // Signing in with the new password proves that the reset took effect, and gives the credential
    // to compare.
    const std::string current = signIn("nouveau-secret-1")["data"]["idUser"];
    EXPECT_NE(current, old);
    EXPECT_TRUE(works(current));
}

TEST_F(Credentials, ACredentialSurvivesARestartOfTheStoreAndItsReplacementToo) {
    const std::string kept = registerPlayer("lea", "lea@exemple.ch");
    const std::string other = registerPlayer("max", "max@exemple.ch");
    // Leaves two cases to read back: lea's credential as first issued, and max's after a
    // replacement.
    ASSERT_EQ(error(post("/api/logout/" + other, Json::object())), "OK");
    const std::string replaced =
        envelope(post("/api/user/login", {{"email", "max@exemple.ch"},
                                          {"password", "secret-pass-123"}}))["data"]["idUser"];
    // The same data file, opened again (the rank index and the credentials are read back).
    service.reset();
    // The service was built on *storage, so it goes first; the store is then closed before the
    // same file is opened again.
    storage.reset();
    storage = std::make_unique<SqliteStorage>((dir->path() / "quizoria.sqlite").string(), 2);
    service = std::make_unique<Service>(testSettings(dir->path()), *storage, clock);
    EXPECT_TRUE(works(kept));
    EXPECT_TRUE(works(replaced));
    // The replaced credential must stay dead: the restart must not bring back the value from
    // registration.
    EXPECT_FALSE(works(other));
    EXPECT_EQ(error(post("/api/score", scoreUpload(replaced, 10))), "OK");
}

}  // namespace qz::server::test
