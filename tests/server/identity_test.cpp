// A player's identities: the credential (idUser) the app sends, the public id other players may
// see, and rooms tickets that carry the public id only.
#include "qz/rooms/ticket.h"
#include "support.hpp"

namespace qz::server::test {

namespace {

class Identity : public ServiceFixture {};

}  // namespace

TEST_F(Identity, SignInAndRegistrationAnswerThePublicIdBesideTheCredential) {
    Json registered = envelope(post("/api/user/register", registration("lea", "lea@exemple.ch")));
    ASSERT_EQ(registered["error"], "OK");
    const std::string id = registered["data"]["idUser"];
    const std::string publicId = registered["data"]["publicId"];
    EXPECT_FALSE(publicId.empty());
    EXPECT_NE(publicId, id);
    Json signedIn = envelope(
        post("/api/user/login", {{"email", "lea@exemple.ch"}, {"password", "secret-123"}}));
    EXPECT_EQ(signedIn["data"]["idUser"], id);
    EXPECT_EQ(signedIn["data"]["publicId"], publicId);
}

TEST_F(Identity, ATicketNamesThePlayerByPublicIdAndNicknameForAValidCredentialOnly) {
    const std::string id = registerPlayer("lea", "lea@exemple.ch");
    const std::string publicId =
        envelope(post("/api/user/login", {{"email", "lea@exemple.ch"},
                                          {"password", "secret-123"}}))["data"]["publicId"];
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
    auto claims = qz::rooms::verifyTicket(secret, ticket, before);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->pid, publicId);
    EXPECT_EQ(claims->nick, "lea");
    EXPECT_EQ(claims->exp, expires);
    EXPECT_FALSE(qz::rooms::verifyTicket(secret, ticket, expires)) << "expired at expiresMs";
    EXPECT_FALSE(qz::rooms::verifyTicket(std::string(32, 'x'), ticket, before));

    for (const std::string& wrong : {std::string("0123"), publicId, std::string(200, 'a')}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(error(get("/api/rooms/ticket/" + wrong)),
                  "Joueur inconnu. Merci de vous reconnecter.");
    }
    EXPECT_EQ(post("/api/rooms/ticket/" + id, Json::object()).status, 405);
}

}  // namespace qz::server::test
