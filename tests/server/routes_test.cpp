// The envelope on every API route, unknown routes, bad bodies, and the web pages.
#include "support.hpp"

namespace qz::server::test {

namespace {
// Sends requests straight to the service and checks the outer shape of the answers: status,
// content type, and envelope or page. The garbage test runs a list of bad bodies against a list of
// routes, while the others take one kind of answer each. Only the audience test looks past the
// response, into the hit counts of the storage.
class Routes : public ServiceFixture {};
}  // namespace

TEST_F(Routes, EveryApiRouteAnswersTheEnvelopeEvenToGarbage) {
    const char* postRoutes[] = {"/api/user/login", "/api/user/register", "/api/user/passwordLost",
                                "/api/score", "/api/persons"};
    // From an empty body and cut-off JSON, through valid JSON that is no object and fields of the
    // wrong type, to bytes that are not UTF-8.
    const char* bodies[] = {"",
                            "{",
                            "[]",
                            "null",
                            "42",
                            "\"texte\"",
                            "{\"email\": []}",
                            "{\"idUser\": {}, \"score\": \"x\"}",
                            "\xff\xfe{}"};
    for (const char* route : postRoutes) {
        for (const char* body : bodies) {
            Response response = postRaw(route, body);
            EXPECT_EQ(response.status, 200) << route << " " << body;
            EXPECT_EQ(response.contentType, "application/json; charset=utf-8");
            Json value = envelope(response);
            // For /api/persons the test asks only for a well-formed envelope; the other routes
            // must also report an error.
            if (std::string(route) != "/api/persons") {
                EXPECT_NE(value["error"], "OK") << route << " " << body;
            }
        }
    }
    for (const char* target : {"/api/scores/-1", "/api/game/data", "/api/game/data/salle"}) {
        Json value = envelope(get(target));
        EXPECT_EQ(value["error"], "OK") << target;
        EXPECT_TRUE(value["data"].is_object()) << target;
    }
    // A question's fields come in as headers, so this request without headers lacks them all.
    Request question;
    question.method = "POST";
    question.target = "/api/question";
    EXPECT_NE(error(service->handle(question)), "OK");
}

TEST_F(Routes, MalformedJsonGetsTheUpdateMessage) {
    EXPECT_EQ(error(postRaw("/api/user/login", "{\"email\": ")),
              "La requête est mal formée. Merci de mettre à jour l'application.");
}

TEST_F(Routes, UnknownRoutesAre404AndWrongMethods405) {
    // Under /api/ an unknown address gets the envelope along with its 404, so the app can show the
    // message.
    Response api = get("/api/nothing/here");
    EXPECT_EQ(api.status, 404);
    EXPECT_EQ(error(api), "Cette adresse n'existe pas.");
    EXPECT_EQ(get("/nothing").status, 404);
    EXPECT_EQ(get("/").status, 404);
    Response wrong = get("/api/user/login");
    EXPECT_EQ(wrong.status, 405);
    EXPECT_NE(error(wrong), "OK");
    // The reverse case: a route that is read with GET refuses a POST.
    EXPECT_EQ(post("/api/game/data", Json::object()).status, 405);
}

TEST_F(Routes, WebPagesAreServedFromTheContentFolder) {
    // The rules page must also be found under the /quizo prefix.
    for (const char* target : {"/webviews/reglement.html", "/webviews/comment_jouer.html",
                               "/quizo/webviews/reglement.html"}) {
        Response page = get(target);
        EXPECT_EQ(page.status, 200) << target;
        EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
        EXPECT_NE(page.body.find("<html lang=\"fr\">"), std::string::npos);
    }
    EXPECT_EQ(get("/webviews/absent.html").status, 404);
    // Decoded, %2f is a slash, and the path would climb out of the webviews folder to
    // questions.json.
    EXPECT_EQ(get("/webviews/..%2fquestions.json").status, 404);
}

TEST_F(Routes, AudienceHitIsCountedAndAnsweredEmpty) {
    for (int i = 0; i < 3; ++i) {
        Response hit = get("/cgi-bin/ivw/CP/apps/quizoria/android/universal");
        EXPECT_EQ(hit.status, 200);
        EXPECT_TRUE(hit.body.empty());
    }
    get("/cgi-bin/ivw/CP/apps/quizoria/ios/universal");
    // Hits are kept apart by the name in the path: three for android, and one for ios.
    EXPECT_EQ(storage->audienceHits("android"), 3);
    EXPECT_EQ(storage->audienceHits("ios"), 1);
    // The name decodes to "a b", with a space, and is refused.
    EXPECT_EQ(get("/cgi-bin/ivw/CP/apps/quizoria/a%20b/universal").status, 404);
    EXPECT_EQ(get("/cgi-bin/ivw/CP/apps/quizoria//universal").status, 404);
}

}  // namespace qz::server::test
