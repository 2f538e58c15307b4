// The real server on 127.0.0.1 (ephemeral port), spoken to over HTTP.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "server/http_server.hpp"
#include "support.hpp"

namespace qz::server::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Starts a real server over the fixture's service for each test and checks the answers as a client
// receives them. One helper opens a fresh connection per exchange; the other reuses a given
// stream, which the keep-alive and many-client cases need. The refusal cases write raw header text
// instead, because the helpers would send a complete request with a matching length. Server and
// service live side by side, so the server starts after the service and is destroyed before it.
class RealServer : public ServiceFixture {
  protected:
    void SetUp() override {
        // First, because the base fixture provides the service that the server is started with.
        ServiceFixture::SetUp();
        limits.headerTimeoutMs = 300;  // short, so that the slow-client case ends quickly
        // Port 0 lets the system pick a free port, which connect reads back from the server.
        server = std::make_unique<HttpServer>(limits, "127.0.0.1", 0, 2);
        server->start(*service);
    }
    void TearDown() override {
        // The server goes before the base fixture tears down the service it is using.
        server.reset();
        ServiceFixture::TearDown();
    }

    /// A connected stream with a generous bound on every operation.
    beast::tcp_stream connect() {
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(10));
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        return stream;
    }

    // Takes the request by value, so it can add the host and length without touching the caller's
    // copy. The body must already be set, since prepare_payload computes the length from it.
    // Network errors throw, which ends the exchange.
    http::response<http::string_body> send(beast::tcp_stream& stream,
                                           http::request<http::string_body> request) {
        request.set(http::field::host, "127.0.0.1");
        request.prepare_payload();
        stream.expires_after(std::chrono::seconds(10));
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return response;
    }

    // One request on a connection of its own, closed when stream goes out of scope. An empty body
    // also means no content type.
    http::response<http::string_body> call(http::verb verb, const std::string& target,
                                           const std::string& body = "") {
        auto stream = connect();
        http::request<http::string_body> request{verb, target, 11};
        if (!body.empty()) request.set(http::field::content_type, "application/json");
        request.body() = body;
        return send(stream, std::move(request));
    }

    ServerLimits limits;
    asio::io_context io;
    std::unique_ptr<HttpServer> server;
};

}  // namespace

TEST_F(RealServer, ServesAPlayersWholeVisitOverHttp) {
    auto reg = call(http::verb::post, "/api/user/register",
                    registration("lea", "lea@exemple.ch", "secret-pass-123").dump());
    ASSERT_EQ(reg.result_int(), 200);
    Json answer = Json::parse(reg.body());
    ASSERT_EQ(answer["error"], "OK");
    const std::string id = answer["data"]["idUser"];

    auto login = call(http::verb::post, "/api/user/login",
                      Json{{"email", "lea@exemple.ch"}, {"password", "secret-pass-123"}}.dump());
    EXPECT_EQ(Json::parse(login.body())["data"]["idUser"], id);

    auto game = call(http::verb::get, "/api/game/data");
    Json data = Json::parse(game.body())["data"]["gameData"];
    ASSERT_EQ(data["questions"].size(), 32u);
    const Json& person = data["persons"][0];
    const std::string photo = person["photo"];
    // Photo addresses are absolute and carry the test host, so the prefix is cut off and the
    // remaining path is requested from the local server.
    auto file = call(http::verb::get, photo.substr(std::string("http://quizoria.test").size()));
    EXPECT_EQ(file.result_int(), 200);
    // The announced size must equal the bytes actually served.
    EXPECT_EQ(static_cast<std::int64_t>(file.body().size()),
              person["filesize"].get<std::int64_t>());

    auto score = call(http::verb::post, "/api/score", scoreUpload(id, 85).dump());
    EXPECT_EQ(Json::parse(score.body())["error"], "OK");
    auto board = call(http::verb::get, "/api/scores/" + id);
    Json scores = Json::parse(board.body())["data"];
    // The only player in the store, so a single score puts this one first.
    EXPECT_EQ(scores["userScore"]["rank"], 1);
    EXPECT_EQ(scores["topScores"][0]["idUser"], id);
}

TEST_F(RealServer, KeepsTheConnectionAliveBetweenRequests) {
    auto stream = connect();
    for (int i = 0; i < 3; ++i) {
        // The same stream carries all three requests, so a server that closed after an answer
        // would make the next exchange throw.
        auto response = send(stream, {http::verb::get, "/api/scores/-1", 11});
        EXPECT_EQ(response.result_int(), 200);
        EXPECT_TRUE(response.keep_alive());
    }
}

TEST_F(RealServer, CountsEveryScoreUploadedOnManyConnectionsAtOnce) {
    const std::string a = registerPlayer("alpha", "a@exemple.ch");
    const std::string b = registerPlayer("bravo", "b@exemple.ch");
    constexpr int kConnections = 12;
    constexpr int kEach = 60;
    std::atomic<int> answeredOk{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        // The index is captured by value because the loop changes it while threads run. The other
        // captures are references, which stay valid since every thread is joined before the test
        // ends.
        clients.emplace_back([&, c] {
            auto stream = connect();
            for (int i = 0; i < kEach; ++i) {
                http::request<http::string_body> request{http::verb::post, "/api/score", 11};
                request.set(http::field::content_type, "application/json");
                // Odd connections upload for a and even ones for b, so updates to the same player
                // collide on purpose.
                request.body() = scoreUpload(c % 2 ? a : b, 3).dump();
                auto response = send(stream, std::move(request));
                if (response.result_int() == 200 && Json::parse(response.body())["error"] == "OK")
                    ++answeredOk;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(answeredOk.load(), kConnections * kEach);
    // Of 12 * 60 = 720 uploads each player gets 360, worth 3 points each, so 1080. A lost update
    // would leave less.
    EXPECT_EQ(storage->standingOf(a)->score, 3 * kEach * kConnections / 2);
    EXPECT_EQ(storage->standingOf(b)->gamesPlayed, kEach * kConnections / 2);
}

TEST_F(RealServer, AnswersUnknownRoutesAndTheAudiencePath) {
    EXPECT_EQ(call(http::verb::get, "/api/inconnu").result_int(), 404);
    EXPECT_EQ(call(http::verb::get, "/inconnu").result_int(), 404);
    auto hit = call(http::verb::get, "/cgi-bin/ivw/CP/apps/quizoria/ios/universal");
    EXPECT_EQ(hit.result_int(), 200);
    // The audience path answers with success and nothing in the body, unlike the unknown routes
    // above.
    EXPECT_TRUE(hit.body().empty());
}

TEST_F(RealServer, RefusesAHugeBodyWithTheEnvelopeBeforeReadingIt) {
    auto stream = connect();
    // Announces 50,000,000 bytes and sends none, so a server that waited for the body would not
    // answer.
    const std::string head =
        "POST /api/user/register HTTP/1.1\r\nHost: x\r\n"
        "Content-Type: application/json\r\nContent-Length: 50000000\r\n\r\n";
    asio::write(stream, asio::buffer(head));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    // The refusal travels in the JSON error field with status 200, so the status alone does not
    // show it.
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(Json::parse(response.body())["error"], "La requête est trop volumineuse.");
    // The link cannot be reused: body bytes sent late would be taken for the next request.
    EXPECT_FALSE(response.keep_alive());
}

TEST_F(RealServer, RefusesHeadersOverTheLimit) {
    auto stream = connect();
    // The padding alone exceeds the limit by 10 bytes, whatever the other header lines add.
    const std::string head = "GET /api/game/data HTTP/1.1\r\nHost: x\r\nX-Pad: " +
                             std::string(limits.headerBytes + 10, 'a') + "\r\n\r\n";
    beast::error_code ec;
    // The result of this write is not checked, as the server may refuse before taking all of it;
    // ec is overwritten by the read, and that one counts.
    asio::write(stream, asio::buffer(head), ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(response.result_int(), 431);
}

TEST_F(RealServer, DropsAClientThatNeverFinishesItsHeader) {
    auto stream = connect();
    asio::write(stream, asio::buffer(std::string("GET /api/game/data HTTP/1.1\r\nHost:")));
    // The server closes the link at its header deadline; our own bound is far longer.
    stream.expires_after(std::chrono::seconds(10));
    char byte;
    beast::error_code ec;
    stream.read_some(asio::buffer(&byte, 1), ec);
    // An orderly close and a reset both count as dropped. If the server sent an answer instead, ec
    // would be clear and the test would fail.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

}  // namespace qz::server::test
