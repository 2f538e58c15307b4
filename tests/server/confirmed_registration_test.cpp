// Registration confirmed by mail, on the real server over 127.0.0.1: the answer is the same,
// byte for byte, for an address with an account and one without; the account exists only once
// the link mailed to the address is opened, and then signs in.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/http_server.hpp"
#include "support.hpp"

namespace qz::server::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kSent =
    "Un mail de confirmation vous a été envoyé. Ouvrez le lien qu'il contient pour activer "
    "votre compte, puis connectez-vous.";

// Adds a real HTTP server to the shared fixture, so that the tests can compare complete answers,
// status line and headers included, and not just what the service returns.
class ConfirmedRegistration : public ServiceFixture {
  protected:
    void SetUp() override {
        // The base set-up comes first because it provides the directory, the storage and the
        // clock. Its service is then replaced by one that asks for confirmation, on the same
        // storage, so tests can look directly at what requests leave there.
        ServiceFixture::SetUp();
        Settings settings = testSettings(dir->path());
        settings.confirmRegistrations = true;
        service = std::make_unique<Service>(settings, *storage, clock);
        // Port 0 takes a free port; `exchange` asks the server which one it got.
        server = std::make_unique<HttpServer>(ServerLimits{}, "127.0.0.1", 0, 2);
        server->start(*service);
    }
    void TearDown() override {
        // The server was started on `*service`, so it has to go before the base fixture takes down
        // what it uses.
        server.reset();
        ServiceFixture::TearDown();
    }

    /// One request on a fresh connection; the answer exactly as it came off the wire.
    std::string exchange(const std::string& method, const std::string& target,
                         const std::string& body = "") {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(20));
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        // `Connection: close` makes the server end the connection after its answer, which is what
        // lets the read below run to the end without working out a length.
        std::string request =
            method + " " + target + " HTTP/1.1\r\nHost: quizoria.test\r\nConnection: close\r\n";
        if (!body.empty())
            request +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
        // The empty line ends the headers and is needed even when no body follows.
        request += "\r\n" + body;
        asio::write(stream, asio::buffer(request));
        std::string answer;
        // Reading until the peer closes ends with an end-of-file error, the expected outcome here.
        // Taking it in `ec` keeps the call from throwing; the bytes received are in `answer`.
        beast::error_code ec;
        asio::read(stream, asio::dynamic_buffer(answer), ec);  // to the server's close
        return answer;
    }
    // The body starts 4 characters after the start of the first empty line, past "\r\n\r\n". An
    // answer without one, such as an empty one, gives an empty string.
    static std::string bodyOf(const std::string& answer) {
        const auto end = answer.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : answer.substr(end + 4);
    }
    std::string signIn(const std::string& email, const std::string& password) {
        const std::string answer = exchange("POST", "/api/user/login",
                                            Json{{"email", email}, {"password", password}}.dump());
        return bodyOf(answer);
    }
    /// The path and query of the confirmation link in the newest mail to `recipient`.
    std::string linkMailedTo(const std::string& recipient) {
        // Walks back from the end of the list, where the newest mail stands, on its own copy of
        // it. If the newest mail to this recipient has no link the result is empty; older ones are
        // not tried.
        for (auto mails = storage->mails(false); !mails.empty(); mails.pop_back()) {
            if (mails.back().recipient != recipient) continue;
            const std::string& text = mails.back().body;
            const auto at = text.find("http://quizoria.test/account/confirm?token=");
            if (at == std::string::npos) return {};
            return "/" + text.substr(at + 21, std::string("account/confirm?token=").size() + 64);
        }
        return {};
    }

    std::unique_ptr<HttpServer> server;
};

}  // namespace

TEST_F(ConfirmedRegistration, ANewAccountSignsInOnlyOnceTheMailedLinkIsOpened) {
    const std::string answer =
        exchange("POST", "/api/user/register",
                 registration("zozo", "zoe@exemple.ch", "secret-de-zoe").dump());
    const Json sent = Json::parse(bodyOf(answer));
    EXPECT_EQ(sent["error"], "OK");
    // Compares the complete object, so a member added to `data` would fail the test as well.
    EXPECT_EQ(sent["data"], (Json{{"confirm", true}, {"message", kSent}}));
    EXPECT_FALSE(sent["data"].contains("idUser")) << "no credential before the confirmation";
    // Before the confirmation the right password gets the refusal used for an unknown address, so
    // a sign-in attempt does not show that a registration is pending.
    EXPECT_EQ(Json::parse(signIn("zoe@exemple.ch", "secret-de-zoe"))["error"],
              "Adresse mail ou mot de passe incorrect.");

    const auto mails = storage->mails(false);
    ASSERT_FALSE(mails.empty());
    EXPECT_EQ(mails.back().subject, "Quizoria : confirmez votre adresse mail");
    const std::string link = linkMailedTo("zoe@exemple.ch");
    ASSERT_FALSE(link.empty());
    const std::string page = exchange("GET", link);
    // The first 15 characters are exactly "HTTP/1.1 200 OK". The raw answer is checked because
    // `exchange` does not parse it.
    EXPECT_EQ(page.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(page.find("Votre compte Quizoria est activé."), std::string::npos);

    const Json signedIn = Json::parse(signIn("zoe@exemple.ch", "secret-de-zoe"));
    EXPECT_EQ(signedIn["error"], "OK");
    EXPECT_EQ(signedIn["data"]["nickname"], "zozo");
    EXPECT_EQ(signedIn["data"]["idUser"].get<std::string>().size(), 32u);
    // The link works once: opened again, it shows the used-link page, after the account has
    // already been made and has signed in.
    EXPECT_NE(exchange("GET", link).find("Ce lien a déjà servi"), std::string::npos);
    // A standing must exist for the new account, since the result is dereferenced, and it starts
    // with no games played.
    EXPECT_EQ(storage->standingOf(signedIn["data"]["idUser"].get<std::string>())->gamesPlayed, 0);
}

TEST_F(ConfirmedRegistration, ATakenAndAFreeAddressGetTheSameBytesAndOnlyTheMailsDiffer) {
    // An account on lea@…, made the confirmed way.
    exchange("POST", "/api/user/register", registration("lea", "lea@exemple.ch").dump());
    exchange("GET", linkMailedTo("lea@exemple.ch"));
    ASSERT_TRUE(storage->userByEmail("lea@exemple.ch"));
    // The count is taken after the first account's own mail, so the two mails to compare are at
    // `before` and `before + 1`.
    const std::size_t before = storage->mails(false).size();

    // The nickname is new and the address differs only in its capitals, so the address is the one
    // thing already taken.
    const std::string taken =
        exchange("POST", "/api/user/register", registration("lea2", "LEA@exemple.ch").dump());
    const std::string free =
        exchange("POST", "/api/user/register", registration("max", "max@exemple.ch").dump());
    // Compares the raw answers, so a header or a length that differed would give the taken address
    // away just as a different message would.
    EXPECT_EQ(taken, free);
    EXPECT_NE(taken.find(kSent), std::string::npos);

    const auto mails = storage->mails(false);
    ASSERT_EQ(mails.size(), before + 2);
    EXPECT_EQ(mails[before].recipient, "lea@exemple.ch");
    EXPECT_EQ(mails[before].subject, "Quizoria : votre adresse mail a déjà un compte");
    // The owner's mail must carry no confirmation link: opening it could otherwise act on an
    // account that somebody else tried to register. It points to the lost-password way instead.
    EXPECT_EQ(mails[before].body.find("token="), std::string::npos);
    EXPECT_NE(mails[before].body.find("Mot de passe oublié"), std::string::npos);
    EXPECT_EQ(mails[before + 1].recipient, "max@exemple.ch");
    EXPECT_EQ(storage->userByEmail("lea@exemple.ch")->nickname, "lea") << "the owner's stays";
    EXPECT_FALSE(storage->userByEmail("max@exemple.ch")) << "nothing until the link is opened";
}

TEST_F(ConfirmedRegistration, AStaleOrForgedLinkMakesNoAccount) {
    exchange("POST", "/api/user/register", registration("zozo", "zoe@exemple.ch").dump());
    const std::string link = linkMailedTo("zoe@exemple.ch");
    ASSERT_FALSE(link.empty());
    // No token, one of the right length that was never issued, and the same with extra characters
    // after it. The expected text starts after the apostrophe, so it does not depend on how the
    // page escapes it.
    const struct {
        std::string target;
        const char* page;
    } cases[] = {
        {"/account/confirm", "est pas valable. Vérifiez"},
        {"/account/confirm?token=" + std::string(64, 'a'), "est pas valable. Vérifiez"},
        {"/account/confirm?token=" + std::string(64, 'a') + "'--", "est pas valable. Vérifiez"},
    };
    for (const auto& c : cases) {
        const std::string page = exchange("GET", c.target);
        EXPECT_EQ(page.substr(0, 12), "HTTP/1.1 410") << c.target;
        EXPECT_NE(page.find(c.page), std::string::npos) << c.target;
    }
    // Exactly 24 hours, 86,400,000 ms, with the link unopened until now: its age is the one reason
    // left to refuse it, and the limit itself already counts as expired. The lookup after it shows
    // that opening it late made no account.
    clock.advanceMs(24 * 60 * 60 * 1000);
    EXPECT_NE(exchange("GET", link).find("Ce lien a expiré"), std::string::npos);
    EXPECT_FALSE(storage->userByEmail("zoe@exemple.ch"));
}

}  // namespace qz::server::test
