// Questions proposed by players, with an optional JPEG photo.
#include <filesystem>
#include <sstream>

#include "server/cli.hpp"
#include "support.hpp"

namespace qz::server::test {

namespace {

// Posts question proposals to an in-process service and checks three things: the error text of the
// answer, the rows the storage holds afterwards and the files left on disk. The texts travel as
// request headers and the photo as the raw body, so a proposal without a photo has an empty body.
// A test registers a player, since the iduser header must name a known one, takes the complete
// request from proposal() and changes just the parts it is about. The last test reads the same
// data folder through the command line instead of the storage object.
class Submissions : public ServiceFixture {
  protected:
    Request proposal(const std::string& id) {
        Request request;
        request.method = "POST";
        request.target = "/api/question";
        request.headers = {{"iduser", id},
                           {"question", "Quel est le plus haut sommet de Suisse ?"},
                           {"correctanswer", "La pointe Dufour"},
                           {"wronganswer1", "Le Cervin"},
                           {"wronganswer2", "L'Eiger"},
                           {"wronganswer3", "Le Moléson"}};
        return request;
    }
    // Eleven bytes: a four-byte JPEG opening, the five letters of "photo" and the two-byte end
    // marker. The listing test below relies on that size.
    static std::string jpeg() { return std::string("\xFF\xD8\xFF\xE0", 4) + "photo" + "\xFF\xD9"; }
    // Counts the entries of the submissions folder. A folder that does not exist sets ec and gives
    // 0 instead of throwing, so this also works when no photo was ever stored.
    std::size_t storedFiles() {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(dir->path() / "submissions", ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }
};

}  // namespace

TEST_F(Submissions, AProposalWithAPhotoIsStoredWhole) {
    const std::string id = registerPlayer("lea", "lea@exemple.ch");
    Request request = proposal(id);
    request.headers["content-type"] = "image/jpeg";
    request.headers["filename"] = "1700000000.jpg";
    request.body = jpeg();
    EXPECT_EQ(error(service->handle(request)), "OK");
    auto items = storage->submissions();
    // ASSERT, because items[0] is read next and must exist.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].nickname, "lea");
    EXPECT_EQ(items[0].correctAnswer, "La pointe Dufour");
    EXPECT_EQ(items[0].wrongAnswers[2], "Le Moléson");
    EXPECT_EQ(items[0].photoOriginal, "1700000000.jpg");
    // Two names are kept: photoOriginal repeats the filename header, while photoFile is the name
    // used on disk.
    EXPECT_EQ(std::filesystem::file_size(dir->path() / "submissions" / items[0].photoFile),
              jpeg().size());

    EXPECT_EQ(error(service->handle(proposal(id))), "OK") << "the photo is optional";
    // The second proposal repeats the texts of the first and is still stored: duplicates are not
    // refused.
    EXPECT_EQ(storage->submissions().size(), 2u);
}

TEST_F(Submissions, OnlyAWellFormedProposalFromAKnownPlayerIsKept) {
    const std::string id = registerPlayer("lea", "lea@exemple.ch");
    struct Case {
        const char* what;
        const char* header;
        const char* value;
        std::string body;
        const char* error;
    };
    const std::string notJpeg = "\x89PNG\r\n\x1a\n....";
    // Opens like a JPEG but lacks the end marker, so a check of the first bytes alone would let it
    // through.
    const std::string truncated = std::string("\xFF\xD8\xFF\xE0", 4) + "cut off";
    // In the UTF-8 row, C3 announces a two-byte character but 28 is a plain "(", not a
    // continuation byte. The question made of one space shows that blank counts as missing.
    const Case cases[] = {
        {"unknown player", "iduser", "0000", "", "Joueur inconnu. Merci de vous reconnecter."},
        {"no player", "iduser", "", "", "Joueur inconnu. Merci de vous reconnecter."},
        {"no question", "question", " ", "", "Merci de renseigner la question."},
        {"no right answer", "correctanswer", "", "", "Merci de renseigner la bonne réponse."},
        {"a wrong answer missing", "wronganswer2", "", "",
         "Merci de renseigner les 3 mauvaises réponses."},
        {"bad UTF-8", "question", "\xC3\x28", "",
         "La question contient des caractères non valides."},
        {"PNG sent as JPEG", "content-type", "image/jpeg", notJpeg,
         "La photo envoyée n'est pas une image JPEG valide."},
        {"JPEG without its end", "content-type", "image/jpeg", truncated,
         "La photo envoyée n'est pas une image JPEG valide."},
        {"photo of another type", "content-type", "image/png", jpeg(),
         "La photo doit être une image JPEG."},
    };
    for (const Case& c : cases) {
        Request request = proposal(id);
        // Replaces a header that proposal() set, or adds one it lacks: the photo rows add
        // content-type. The request is built anew for each row, so one fault never carries into
        // the next.
        request.headers[c.header] = c.value;
        request.body = c.body;
        EXPECT_EQ(error(service->handle(request)), c.error) << c.what;
    }
    Request tooLong = proposal(id);
    // One character over the limit of 300.
    tooLong.headers["question"] = std::string(301, 'q');
    EXPECT_EQ(error(service->handle(tooLong)),
              "La question est trop longue (300 caractères au plus).");
    // Looked at once, after ten refusals: nine rows and the long question.
    EXPECT_TRUE(storage->submissions().empty());
    EXPECT_EQ(storedFiles(), 0u) << "nothing half written";
}

TEST_F(Submissions, TheSubmissionsCommandListsTheProposals) {
    const std::string id = registerPlayer("lea", "lea@exemple.ch");
    Request request = proposal(id);
    request.headers["content-type"] = "image/jpeg";
    request.body = jpeg();
    ASSERT_EQ(error(service->handle(request)), "OK");
    std::ostringstream out, err;
    auto line = parseCommandLine({"submissions", "--data", dir->path().string()}, err);
    ASSERT_TRUE(line);
    EXPECT_EQ(runCommand(*line, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("Quel est le plus haut sommet de Suisse ?"), std::string::npos);
    EXPECT_NE(out.str().find("par lea <lea@exemple.ch>"), std::string::npos);
    // 11 is jpeg().size(). No filename header was sent, so the .jpg does not come from a name
    // given by the player.
    EXPECT_NE(out.str().find(".jpg (11 octets"), std::string::npos) << out.str();
}

}  // namespace qz::server::test
