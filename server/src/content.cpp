// Question validation, JSON and CSV import, and seeding from the content folder.
#include "server/content.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/text.hpp"

namespace qz::server {

namespace {

// Turns JSON or CSV text into questions, validates them one by one and stores the accepted ones in
// a single batch. Both importers share checkQuestion for clean-up and checks, and storeValid for
// the write, where duplicates come to light. A bad entry lands in the report's rejected list and
// the import carries on; fatal is kept for input that cannot be used at all. Seeding sends
// questions.json through the same JSON importer when the bank is empty, then loads the askers and
// copies their photos.
constexpr std::size_t kMaxQuestionLength = 300;
constexpr std::size_t kMaxAnswerLength = 100;
constexpr std::size_t kMaxLabelLength = 60;
constexpr const char* kDefaultTheme = "Culture générale";

// Binary mode keeps line ends as they are in the file. An empty file gives an empty string, while
// nullopt means it could not be opened.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Returns the error message, or nullopt when the text is accepted. Encoding is tested first so
// that the later checks work on well-formed UTF-8, and the limit is compared with utf8Length, not
// with the byte count.
std::optional<std::string> checkText(const std::string& text, const char* what,
                                     std::size_t maxLength) {
    if (!isValidUtf8(text)) return std::string(what) + " n'est pas un texte UTF-8 valide";
    if (text.empty()) return std::string(what) + " est vide";
    if (hasControlCharacter(text)) return std::string(what) + " contient un caractère de contrôle";
    if (utf8Length(text) > maxLength)
        return std::string(what) + " dépasse " + std::to_string(maxLength) + " caractères";
    return std::nullopt;
}

// Relies on addQuestions returning one flag per question in the order of valid, and on labels
// running parallel to it. A duplicate is counted in duplicates and also listed in rejected, which
// print depends on.
void storeValid(Storage& storage, std::vector<NewQuestion>& valid, std::vector<std::string>& labels,
                ImportReport& report) {
    const std::vector<bool> added = storage.addQuestions(valid);
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (added[i]) {
            ++report.added;
        } else {
            ++report.duplicates;
            report.rejected.push_back(labels[i] + " : déjà dans la banque de questions");
        }
    }
}

// Splits CSV text into rows of fields (RFC 4180 quoting, any of \n, \r\n line ends).
std::vector<std::pair<int, std::vector<std::string>>> parseCsv(const std::string& text,
                                                               char separator, std::string& error) {
    std::vector<std::pair<int, std::vector<std::string>>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    bool fieldStarted = false;
    int line = 1;
    // A quoted field may span several lines, so the row's starting line is kept apart from the
    // current one and used in messages.
    int rowLine = 1;
    auto endRow = [&] {
        row.push_back(std::move(field));
        field.clear();
        // Only a row with a single blank field is dropped; a line made of separators alone is kept
        // and later refused for its content or column count.
        bool blank = row.size() == 1 && trim(row[0]).empty();
        if (!blank) rows.emplace_back(rowLine, std::move(row));
        row.clear();
        fieldStarted = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // Inside quotes a doubled quote stands for one: "a ""b""" becomes a "b". The extra
                // increment skips the second character so it cannot close the field.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field.push_back('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == '\n') ++line;
                field.push_back(c);
            }
            continue;
        }
        // A quote opens a quoted field only as its first character; later ones, as in 5" pipe, are
        // kept literally. fieldStarted stays true after the closing quote, so text following it is
        // appended to the same field.
        if (c == '"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (c == separator) {
            row.push_back(std::move(field));
            field.clear();
            fieldStarted = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // handled by the line feed
        } else if (c == '\n' || c == '\r') {
            // A lone carriage return ends the row as well. The one in a \r\n pair was skipped
            // above, so the pair counts as one line.
            endRow();
            ++line;
            rowLine = line;
        } else {
            field.push_back(c);
            fieldStarted = true;
        }
    }
    // The unfinished row is left out, but the rows completed before it are returned along with the
    // error.
    if (quoted) {
        error = "ligne " + std::to_string(rowLine) + " : guillemet ouvert jamais fermé";
        return rows;
    }
    // Flushes a last row that has no line end.
    if (!field.empty() || !row.empty()) endRow();
    return rows;
}

char guessSeparator(const std::string& text) {
    // Looks at the first line only and ignores separators inside quotes: in q;a;"b,c,d" it counts
    // two semicolons and no comma.
    const std::string firstLine = text.substr(0, text.find('\n'));
    std::size_t best = 0;
    char choice = ',';
    for (char candidate : {';', ',', '\t'}) {
        std::size_t count = 0;
        bool quoted = false;
        for (char c : firstLine) {
            if (c == '"') quoted = !quoted;
            if (!quoted && c == candidate) ++count;
        }
        // The strict comparison lets the earlier candidate win a tie, semicolon first, and leaves
        // the comma when no candidate occurs.
        if (count > best) {
            best = count;
            choice = candidate;
        }
    }
    return choice;
}

}  // namespace

// Trims the fields and fills in defaults in place, so the question must be stored after this call,
// not before. It stops at the first problem, which may leave q only partly cleaned up.
std::optional<std::string> checkQuestion(NewQuestion& q) {
    q.question = trim(q.question);
    if (auto error = checkText(q.question, "la question", kMaxQuestionLength)) return error;
    for (std::size_t i = 0; i < 4; ++i) {
        q.answers[i] = trim(q.answers[i]);
        const std::string what = "la réponse " + std::to_string(i + 1);
        if (auto error = checkText(q.answers[i], what.c_str(), kMaxAnswerLength)) return error;
    }
    // Compares the six distinct pairs, after trimming, so answers differing only in outer spaces
    // count as identical.
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j)
            if (sameAnswer(q.answers[i], q.answers[j]))
                return "les réponses " + std::to_string(i + 1) + " et " + std::to_string(j + 1) +
                       " sont identiques";
    q.theme = trim(q.theme);
    q.category = trim(q.category);
    // The theme must get its default before the category copies it; with both empty, both end up
    // as kDefaultTheme.
    if (q.theme.empty()) q.theme = kDefaultTheme;
    if (q.category.empty()) q.category = q.theme;
    if (auto error = checkText(q.theme, "le thème", kMaxLabelLength)) return error;
    if (auto error = checkText(q.category, "la catégorie", kMaxLabelLength)) return error;
    return std::nullopt;
}

void ImportReport::print(std::ostream& out) const {
    if (!fatal.empty()) {
        out << "Import impossible : " << fatal << "\n";
        return;
    }
    for (const std::string& line : rejected) out << "refusée, " << line << "\n";
    // Rejected already includes the duplicates. Twelve entries with two invalid and three already
    // stored print 7 added, 5 refused, 3 of them already present.
    out << added << " question(s) ajoutée(s), " << rejected.size() << " refusée(s)";
    if (duplicates > 0) out << " dont " << duplicates << " déjà présente(s)";
    out << ".\n";
}

ImportReport importQuestionsJson(Storage& storage, const std::string& text,
                                 const std::string& source) {
    ImportReport report;
    // With exceptions turned off, a syntax error comes back as a discarded value instead of being
    // thrown.
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        report.fatal = "le fichier n'est pas du JSON valide";
        return report;
    }
    // Accepts a bare array as well as an object that wraps it under "questions".
    if (doc.is_object() && doc.contains("questions")) doc = doc["questions"];
    if (!doc.is_array()) {
        report.fatal = "le fichier doit contenir un tableau de questions";
        return report;
    }
    std::vector<NewQuestion> valid;
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const Json& item = doc[i];
        const std::string label = "question " + std::to_string(i + 1);
        if (!item.is_object()) {
            report.rejected.push_back(label + " : ce n'est pas un objet JSON");
            continue;
        }
        NewQuestion q;
        q.source = source;
        // Fails only for a value that is present and not a string. A missing or null key leaves
        // the field empty, so a missing question is refused later by checkQuestion while a missing
        // theme gets the default.
        auto text_of = [&](const char* key, std::string& out) -> bool {
            auto found = item.find(key);
            if (found == item.end() || found->is_null()) return true;
            if (!found->is_string()) return false;
            out = found->get<std::string>();
            return true;
        };
        if (!text_of("question", q.question) || !text_of("theme", q.theme) ||
            !text_of("category", q.category)) {
            report.rejected.push_back(label +
                                      " : « question », « theme » et « category » "
                                      "doivent être des textes");
            continue;
        }
        auto answers = item.find("answers");
        if (answers == item.end() || !answers->is_array() || answers->size() != 4) {
            report.rejected.push_back(label + " : il faut exactement 4 réponses dans « answers »");
            continue;
        }
        bool texts = true;
        for (std::size_t k = 0; k < 4; ++k) {
            if (!(*answers)[k].is_string()) {
                texts = false;
                break;
            }
            q.answers[k] = (*answers)[k].get<std::string>();
        }
        if (!texts) {
            report.rejected.push_back(label + " : les réponses doivent être des textes");
            continue;
        }
        if (auto error = checkQuestion(q)) {
            report.rejected.push_back(label + " : " + *error);
            continue;
        }
        // Question and label are pushed together, so storeValid can still name the original entry
        // after refused ones were skipped.
        valid.push_back(std::move(q));
        labels.push_back(label);
    }
    storeValid(storage, valid, labels, report);
    return report;
}

ImportReport importQuestionsCsv(Storage& storage, const std::string& input,
                                const std::string& source) {
    ImportReport report;
    std::string text = input;
    // Left in place, the mark would become part of the first cell, hiding the header word and
    // making an opening quote literal.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // spreadsheet byte-order mark
    std::string error;
    auto rows = parseCsv(text, guessSeparator(text), error);
    // An unclosed quote is not fatal: the complete rows before it are still imported.
    if (!error.empty()) report.rejected.push_back(error);
    std::vector<NewQuestion> valid;
    std::vector<std::string> labels;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& [line, fields] = rows[r];
        const std::string label = "ligne " + std::to_string(line);
        // A header is recognised only in the first row kept by the parser; blank lines above it do
        // not matter.
        if (r == 0 && !fields.empty() && asciiLower(trim(fields[0])) == "question") continue;
        // Five columns are the question and four answers; the sixth and seventh, theme and
        // category, are optional.
        if (fields.size() < 5 || fields.size() > 7) {
            report.rejected.push_back(label + " : " + std::to_string(fields.size()) +
                                      " colonne(s) au lieu de 5 à 7 (question, bonne réponse, "
                                      "3 mauvaises réponses, thème, catégorie)");
            continue;
        }
        NewQuestion q;
        q.source = source;
        q.question = fields[0];
        // The correct answer comes first in the row and therefore lands in answers[0].
        for (std::size_t k = 0; k < 4; ++k) q.answers[k] = fields[1 + k];
        if (fields.size() > 5) q.theme = fields[5];
        if (fields.size() > 6) q.category = fields[6];
        if (auto problem = checkQuestion(q)) {
            report.rejected.push_back(label + " : " + *problem);
            continue;
        }
        valid.push_back(std::move(q));
        labels.push_back(label);
    }
    storeValid(storage, valid, labels, report);
    return report;
}

ImportReport importQuestionFile(Storage& storage, const std::string& path) {
    auto text = readWholeFile(path);
    if (!text) {
        ImportReport report;
        report.fatal = "le fichier " + path + " ne peut pas être lu";
        return report;
    }
    // Lower-casing makes .CSV and .csv equivalent; a .txt file is read as CSV.
    const std::string ext = asciiLower(std::filesystem::path(path).extension().string());
    if (ext == ".csv" || ext == ".txt") return importQuestionsCsv(storage, *text, "import");
    if (ext == ".json") return importQuestionsJson(storage, *text, "import");
    ImportReport report;
    report.fatal = "extension inconnue (attendu : .json ou .csv)";
    return report;
}

// Questions and askers are seeded independently, each only while the storage has none of its kind,
// so a later run does not load them on top of existing data. Problems are written to the log and
// do not stop the remaining work.
void seedContent(Storage& storage, const std::string& contentDir, const std::string& photosDir,
                 std::ostream& log) {
    namespace fs = std::filesystem;
    const fs::path root(contentDir);
    if (storage.questionCount() == 0) {
        if (auto text = readWholeFile(root / "questions.json")) {
            ImportReport report = importQuestionsJson(storage, *text, "seed");
            log << "question bank: " << report.added << " questions loaded from "
                << (root / "questions.json").string();
            if (!report.rejected.empty()) log << ", " << report.rejected.size() << " refused";
            if (!report.fatal.empty()) log << " (" << report.fatal << ")";
            log << "\n";
            for (const std::string& line : report.rejected) log << "  refused " << line << "\n";
        } else {
            log << "question bank: no " << (root / "questions.json").string() << "\n";
        }
    }
    if (!storage.askers().empty()) return;
    auto text = readWholeFile(root / "askers.json");
    if (!text) {
        log << "askers: no " << (root / "askers.json").string() << "\n";
        return;
    }
    Json doc = Json::parse(*text, nullptr, false);
    // Invalid JSON yields a discarded value, which is not an array either, so both cases end here.
    if (!doc.is_array()) {
        log << "askers: " << (root / "askers.json").string() << " is not a JSON array\n";
        return;
    }
    std::error_code error;
    // A failure here is not reported at once; it shows up when a photo copy fails.
    fs::create_directories(photosDir, error);
    std::vector<NewAsker> askers;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const Json& item = doc[i];
        // Gives an empty string for a missing key, a non-string value or an entry that is no
        // object, so such an entry falls to the name check below.
        auto textOf = [&](const char* key) {
            auto found = item.is_object() ? item.find(key) : item.end();
            return found != item.end() && found->is_string() ? trim(found->get<std::string>())
                                                             : std::string();
        };
        NewAsker asker{textOf("name"), textOf("job"), textOf("theme"), "", 0};
        if (asker.name.empty() || !isValidUtf8(asker.name) || !isValidUtf8(asker.job) ||
            !isValidUtf8(asker.theme)) {
            log << "askers: entry " << i + 1 << " has no valid name, skipped\n";
            continue;
        }
        const std::string photo = textOf("photo");
        if (!photo.empty()) {
            // Only the last path component is used, so the photo is looked up directly in the
            // photos folder whatever directories the entry names.
            const fs::path from = root / "photos" / fs::path(photo).filename();
            const std::string name = safeFileName(fs::path(photo).filename().string());
            const fs::path to = fs::path(photosDir) / name;
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
            // A failed copy costs the asker only the photo: photoFile stays empty and the entry is
            // still added.
            if (error) {
                log << "askers: photo " << from.string() << " of " << asker.name
                    << " cannot be copied: " << error.message() << "\n";
            } else {
                // Stores the cleaned-up name, since that is what the copy is called on disk and it
                // may differ from the one in the JSON.
                asker.photoFile = name;
                asker.photoSize = static_cast<std::int64_t>(fs::file_size(to, error));
            }
        }
        askers.push_back(std::move(asker));
    }
    storage.addAskers(askers);
    log << "askers: " << askers.size() << " loaded from " << (root / "askers.json").string()
        << "\n";
}

}  // namespace qz::server
