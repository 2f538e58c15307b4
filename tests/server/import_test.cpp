// Import of questions from JSON and CSV, with the report of refused lines.
#include <fstream>
#include <sstream>

#include "server/cli.hpp"
#include "support.hpp"

namespace qz::server::test {

namespace {
// Feeds question files and texts to the importer and checks both the report and the store. Good
// entries are added while bad ones are listed with their position and reason, and a text that
// cannot be read at all sets the fatal message instead. The last test goes through the command
// line, where the outcome shows as printed text and an exit status.
class Import : public ServiceFixture {};
}  // namespace

TEST_F(Import, CsvImportAddsTheGoodLinesAndNamesEveryRefusedOne) {
    const std::int64_t before = storage->questionCount();
    ImportReport report =
        importQuestionFile(*storage, (fixtures() / "import" / "questions.csv").string());
    EXPECT_TRUE(report.fatal.empty());
    EXPECT_EQ(report.added, 3) << "a quoted separator and a line without theme are fine";
    ASSERT_EQ(report.rejected.size(), 3u);
    // Compares the start of the message only: rfind with position 0 gives 0 when the text begins
    // with this prefix.
    EXPECT_EQ(report.rejected[0].rfind("ligne 4 : 3 colonne(s)", 0), 0u) << report.rejected[0];
    EXPECT_EQ(report.rejected[1], "ligne 5 : les réponses 1 et 3 sont identiques");
    EXPECT_EQ(report.rejected[2], "ligne 6 : la question est vide");
    EXPECT_EQ(storage->questionCount(), before + 3);

    // The same file again: its three good lines now count as duplicates, neither added nor
    // refused, so an import can be repeated without doubling questions.
    ImportReport again =
        importQuestionFile(*storage, (fixtures() / "import" / "questions.csv").string());
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(again.duplicates, 3);
    EXPECT_EQ(storage->questionCount(), before + 3);
}

TEST_F(Import, JsonImportChecksEveryElement) {
    const std::string text = R"([
      {"question": "Quelle rivière traverse Genève ?", "answers": ["Le Rhône", "La Sarine", "L'Aar", "La Reuss"], "theme": "Géographie", "category": "Suisse"},
      {"question": "Trois réponses ?", "answers": ["A", "B", "C"]},
      {"question": 5, "answers": ["A", "B", "C", "D"]},
      "pas un objet",
      {"question": "Réponse vide ?", "answers": ["A", " ", "C", "D"]}
    ])";
    ImportReport report = importQuestionsJson(*storage, text, "import");
    EXPECT_EQ(report.added, 1);
    // Positions count from 1 and include the good element, so the first bad one is question 2. In
    // question 5 the second answer is a single space, which counts as empty.
    const std::vector<std::string> expected = {
        "question 2 : il faut exactement 4 réponses dans « answers »",
        "question 3 : « question », « theme » et « category » doivent être des textes",
        "question 4 : ce n'est pas un objet JSON",
        "question 5 : la réponse 2 est vide",
    };
    EXPECT_EQ(report.rejected, expected);
    // Broken JSON has no elements to number, so the error goes to fatal and not to the list of
    // refusals.
    EXPECT_FALSE(importQuestionsJson(*storage, "{oops", "import").fatal.empty());
}

TEST_F(Import, ImportCommandPrintsTheReportAndTellsByItsStatus) {
    std::ostringstream out, err;
    auto line = parseCommandLine({"import", (fixtures() / "import" / "questions.csv").string(),
                                  "--data", dir->path().string()},
                                 err);
    ASSERT_TRUE(line);
    storage.reset();
    service.reset();
    // Status 1 means a partial import: the three good lines are stored even though the command
    // does not return 0.
    EXPECT_EQ(runCommand(*line, out, err), 1) << "some lines were refused";
    EXPECT_NE(out.str().find("refusée, ligne 5 : les réponses 1 et 3 sont identiques"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("3 question(s) ajoutée(s), 3 refusée(s)."), std::string::npos);

    // A second stream, so the search below cannot match text printed by the first run.
    std::ostringstream out2;
    auto missing =
        parseCommandLine({"import", "/nonexistent.csv", "--data", dir->path().string()}, err);
    // Status 2 sets a file that could not be imported apart from one with some refused lines.
    EXPECT_EQ(runCommand(*missing, out2, err), 2);
    EXPECT_NE(out2.str().find("Import impossible"), std::string::npos);
}

}  // namespace qz::server::test
