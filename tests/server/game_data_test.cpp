// Game data: the deal of a solo game and of a duel room, and the askers' photos.
#include <filesystem>
#include <set>

#include "server/text.hpp"
#include "support.hpp"

namespace qz::server::test {

namespace {

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class GameData : public ServiceFixture {};

/// Checks the shape every deal must have and returns its gameData.
Json checkDeal(const Json& answer, std::size_t questions) {
    // These are EXPECT checks, so one wrong value does not hide the next, and the caller still
    // gets the data back.
    EXPECT_EQ(answer["error"], "OK") << answer.dump();
    const Json& data = answer["data"]["gameData"];
    const Json& persons = data["persons"];
    const Json& list = data["questions"];
    EXPECT_EQ(list.size(), questions);
    // Questions come in runs of four, so 32 make eight sets and 8 make two. The indexing needs a
    // count that is a multiple of four.
    for (std::size_t set = 0; set * 4 < list.size(); ++set) {
        // A set drops repeats, so it reaches four entries only if the four askers differ.
        std::set<int> askers;
        for (std::size_t k = 0; k < 4; ++k) askers.insert(list[set * 4 + k]["person"].get<int>());
        EXPECT_EQ(askers.size(), 4u) << "set " << set << " has four different askers";
    }
    std::set<std::string> texts;
    for (const Json& q : list) {
        // The number is 1-based: 1 is the first entry of persons, and persons.size() is still
        // valid.
        const int person = q["person"];
        EXPECT_GE(person, 1);
        EXPECT_LE(person, static_cast<int>(persons.size()));
        EXPECT_EQ(q["answers"].size(), 4u);
        // The skipped question is also left out of texts, so the count of distinct questions fails
        // too.
        if (q["answers"].size() != 4) continue;
        std::set<std::string> answers(q["answers"].begin(), q["answers"].end());
        EXPECT_EQ(answers.size(), 4u) << q.dump();
        texts.insert(q["question"].get<std::string>());
    }
    EXPECT_EQ(texts.size(), list.size()) << "no question twice in a game";
    for (const Json& p : persons) {
        for (const char* key : {"name", "job", "theme", "photo", "filename"})
            EXPECT_TRUE(p[key].is_string()) << key;
        EXPECT_TRUE(p["filesize"].is_number_integer());
        EXPECT_TRUE(isSafeFileName(p["filename"].get<std::string>()));
    }
    return data;
}

}  // namespace

TEST_F(GameData, SoloGameDealsEightSetsOfFourWithFourDifferentAskers) {
    // One good deal could be luck, so five in a row are checked.
    for (int round = 0; round < 5; ++round) {
        Json data = checkDeal(envelope(get("/api/game/data")), 32);
        EXPECT_EQ(data["persons"].size(), 5u) << "every asker of the fixture gets a turn";
    }
}

TEST_F(GameData, QuestionsFollowTheAskersTheme) {
    Json data = checkDeal(envelope(get("/api/game/data")), 32);
    for (const Json& q : data["questions"]) {
        // The minus one turns the 1-based number into an index: person 1 is persons[0].
        const Json& person = data["persons"][q["person"].get<std::size_t>() - 1];
        const std::string theme = person["theme"];
        // rfind with position 0 looks at the start of the text alone, so a result of 0 means the
        // question begins with the theme. This relies on fixture questions being worded that way.
        EXPECT_EQ(q["question"].get<std::string>().rfind(theme, 0), 0u)
            << q["question"] << " asked by " << person["name"];
    }
    EXPECT_EQ(data["questions"][0]["answers"][0].get<std::string>().rfind("Bonne réponse", 0), 0u)
        << "the first answer is the right one";
}

// Follows the photo address as a client would and compares the size, the name and the original
// file with what is served.
TEST_F(GameData, PhotoAddressSizeAndNameMatchTheServedFile) {
    Json data = checkDeal(envelope(get("/api/game/data")), 32);
    for (const Json& p : data["persons"]) {
        const std::string photo = p["photo"];
        // Has to stop on failure, because the next step cuts this many leading characters off
        // without looking.
        ASSERT_EQ(photo.rfind("http://quizoria.test/photos/", 0), 0u) << photo;
        // Removes scheme and host but keeps the leading slash, leaving a target such as /photos/
        // plus the file name.
        const std::string path = photo.substr(std::string("http://quizoria.test").size());
        Response file = get(path);
        ASSERT_EQ(file.status, 200) << path;
        EXPECT_EQ(file.contentType, "image/jpeg");
        EXPECT_EQ(static_cast<std::int64_t>(file.body.size()), p["filesize"].get<std::int64_t>());
        EXPECT_EQ(photo.substr(photo.rfind('/') + 1), p["filename"]);
        const auto original = fixtures() / "content" / "photos" / p["filename"].get<std::string>();
        // Compared with the file on disk as well, since a wrong filesize could agree with an
        // equally wrong body.
        EXPECT_EQ(std::filesystem::file_size(original), file.body.size());
    }
}

// The bodies are compared whole, so the order of questions and answers must stay the same too, not
// just their choice.
TEST_F(GameData, ARoomGetsTheSameEightQuestionsForAtLeastAnHour) {
    Response first = get("/api/game/data/salle-42");
    Json deal = checkDeal(envelope(first), 8);
    clock.advanceMs(59 * 60 * 1000);
    EXPECT_EQ(get("/api/game/data/salle-42").body, first.body);
    // 59 and 61 minutes add up to two hours since the first deal.
    clock.advanceMs(61 * 60 * 1000);
    EXPECT_EQ(get("/api/game/data/salle-42").body, first.body) << "two hours on, still the same";
    // A room name may hold an encoded space. A name of 201 characters or a broken percent escape
    // is refused as an unknown game.
    checkDeal(envelope(get("/api/game/data/autre%20salle")), 8);
    EXPECT_EQ(error(get("/api/game/data/" + std::string(201, 'x'))), "Cette partie n'existe pas.");
    EXPECT_EQ(error(get("/api/game/data/%zz")), "Cette partie n'existe pas.");
}

TEST_F(GameData, ABankTooSmallForAGameIsReportedInsteadOfAShortFeed) {
    TempDir empty;
    // Starts again on an empty folder, so there are no questions to deal from.
    start(empty.path());
    EXPECT_EQ(error(get("/api/game/data")),
              "Le jeu n'est pas disponible pour le moment. Merci de réessayer plus tard.");
    EXPECT_EQ(error(get("/api/game/data/salle")),
              "Le jeu n'est pas disponible pour le moment. Merci de réessayer plus tard.");
}

TEST_F(GameData, PersonsListsEveryAsker) {
    Json answer = envelope(post("/api/persons", Json::object()));
    ASSERT_EQ(answer["error"], "OK");
    EXPECT_EQ(answer["data"]["persons"].size(), 5u);
}

// Covers a plain and an encoded parent folder, a hidden file, an empty name and a missing file.
// They share one 404, so the answer does not tell a forbidden path from an absent one.
TEST_F(GameData, PhotoPathsOutsideThePhotoFolderAreNotServed) {
    for (const char* target : {"/photos/../quizoria.sqlite", "/photos/%2e%2e%2fquizoria.sqlite",
                               "/photos/.hidden", "/photos/", "/photos/absent.jpg"})
        EXPECT_EQ(get(target).status, 404) << target;
}

}  // namespace qz::server::test
