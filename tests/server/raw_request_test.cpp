// Raw bytes through the HTTP parser with the service's limits: what the fuzzer drives.
#include "server/request_codec.hpp"
#include "support.hpp"

namespace qz::server::test {

namespace {
// Feeds whole HTTP requests, written out as byte strings, to handleRawRequest with the fixture's
// service and default limits, and checks the response that comes back. Working on bytes lets a
// test declare a body it does not send, cut a request short or break the protocol. The last test
// also reads the storage, to see what the parsed request left there.
class RawRequests : public ServiceFixture {
  protected:
    Response raw(const std::string& bytes) {
        return handleRawRequest(*service, ServerLimits{}, bytes);
    }
};
}  // namespace

TEST_F(RawRequests, OversizedBodiesGetTheEnvelopeOnTheApiAnd413Elsewhere) {
    // No body follows these headers, so the declared 70000 bytes alone must bring the refusal.
    Response api = raw("POST /api/user/login HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n");
    EXPECT_EQ(api.status, 200);
    EXPECT_EQ(error(api), "La requête est trop volumineuse.");
    Response photo =
        raw("POST /api/question HTTP/1.1\r\nHost: x\r\nContent-Length: 9000000\r\n\r\n");
    EXPECT_EQ(error(photo), "La photo est trop volumineuse (8 Mo au plus).");
    Response page =
        raw("POST /password/reset HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n\r\n");
    EXPECT_EQ(page.status, 413);
    // Chunked requests declare no total. The chunk size is hexadecimal: 20000 there is 0x20000, or
    // 131072 bytes.
    const std::string chunked =
        "POST /api/score HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
        std::string("20000\r\n") + std::string(0x20000, 'a') + "\r\n0\r\n\r\n";
    EXPECT_EQ(error(raw(chunked)), "La requête est trop volumineuse.");
}

TEST_F(RawRequests, OversizedHeadersAndGarbageAreRefused) {
    const std::string big =
        "GET /api/game/data HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n";
    EXPECT_EQ(raw(big).status, 431);
    EXPECT_EQ(raw("\x16\x03\x01 not http at all\r\n\r\n").status, 400);
    // The empty line that ends the headers is missing here.
    EXPECT_EQ(raw("GET /api/game/data HTTP/1.1\r\nHost: x\r\n").status, 400) << "cut short";
}

// The fields travel in headers, so their accented UTF-8 bytes must reach the storage unchanged.
TEST_F(RawRequests, AQuestionWithUtf8HeadersArrivesAsTyped) {
    const std::string id = registerPlayer("lea", "lea@exemple.ch");
    const std::string request = "POST /api/question HTTP/1.1\r\nHost: x\r\nidUser: " + id +
                                "\r\nquestion: Où coule l'Areuse ?\r\ncorrectAnswer: Neuchâtel"
                                "\r\nwrongAnswer1: Genève\r\nwrongAnswer2: Jura\r\nwrongAnswer3: "
                                "Fribourg\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(error(raw(request)), "OK");
    ASSERT_EQ(storage->submissions().size(), 1u);
    EXPECT_EQ(storage->submissions()[0].question, "Où coule l'Areuse ?");
    EXPECT_EQ(storage->submissions()[0].correctAnswer, "Neuchâtel");
}

}  // namespace qz::server::test
