// The question bank and askers: validation of questions, import from JSON or CSV with a
// report of every refused line, and the seeding of an empty store from the content folder.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "server/envelope.hpp"
#include "server/storage.hpp"

namespace qz::server {

/// What an import did: how many questions were added, and why each other one was not.
struct ImportReport {
    int added = 0;
    int duplicates = 0;
    std::vector<std::string> rejected;  ///< "ligne 4 : ..." / "question 4 : ...", in order
    std::string fatal;                  ///< set when the file could not be read at all
    void print(std::ostream& out) const;
};

/// Checks and tidies one question; returns the reason in French when it is refused.
std::optional<std::string> checkQuestion(NewQuestion& question);

/// Imports a JSON array of {"question", "answers": [4 texts, first correct], "theme",
/// "category"}.
ImportReport importQuestionsJson(Storage& storage, const std::string& text,
                                 const std::string& source);
/// Imports CSV lines: question, right answer, three wrong answers[, theme[, category]];
/// separator ",", ";" or tab, an optional header line, quoted fields as usual.
ImportReport importQuestionsCsv(Storage& storage, const std::string& text,
                                const std::string& source);
/// Imports a file by its extension (.json or .csv).
ImportReport importQuestionFile(Storage& storage, const std::string& path);

/// Fills an empty bank and an empty list of askers from the content folder (questions.json,
/// askers.json, photos/); copies the photos into `photosDir`. Safe to call at every start.
void seedContent(Storage& storage, const std::string& contentDir, const std::string& photosDir,
                 std::ostream& log);

}  // namespace qz::server
