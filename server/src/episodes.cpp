// Episode folders: the checks and the copy of an import, and the answer key of a script.
#include "server/episodes.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "core/episode_script.h"
#include "server/random.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace fs = std::filesystem;

namespace {

// Checks an episode folder, copies it into the data folder and registers it in storage, and splits
// a script into the text to serve and the answers and times kept apart. readAnswerKey() proves the
// shape of the script, and readEpisodeScript() builds on that proof to read times and drop the
// answer marks. importEpisodeFolder() finishes its checks of the source folder before it writes
// anything, then copies, registers and renames in that order. The script readers return a problem
// as text, while the import turns it into an exception.
constexpr std::size_t kMaxTitleBytes = 200;
constexpr std::size_t kMaxMessageBytes = 500;
constexpr std::size_t kRoundsSections = 11;  // six questions, four, then the final

// Being noreturn, it lets a caller use a value right after its check. The filesystem calls without
// an error code throw filesystem_error, itself a runtime_error, so one handler catches both.
[[noreturn]] void refuse(const std::string& reason) {
    throw std::runtime_error(reason);
}

// Binary mode keeps the bytes as they are on disk. An empty file gives an empty string, which
// readJsonFile() then refuses as invalid JSON.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse("le fichier " + path.string() + " ne peut pas être lu");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The parser is told not to throw and hands back a discarded value instead, so the refusal can
// name the file. Any valid JSON passes, even a bare null: the caller checks for an object.
Json readJsonFile(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) refuse("il manque le fichier " + path.string());
    Json value = Json::parse(readWhole(path), nullptr, false);
    if (value.is_discarded()) refuse(path.filename().string() + " n'est pas du JSON valide");
    return value;
}

// A missing key and a null both give nullopt, while a wrong type stops the import. The limit is in
// bytes after trimming: at 200 bytes, a title holds only 100 letters like é, two bytes each in
// UTF-8.
std::optional<std::string> optionalText(const Json& object, const char* key, std::size_t maxBytes,
                                        const std::string& file) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) refuse(file + " : « " + key + " » doit être un texte");
    std::string text = trim(found->get<std::string>());
    if (!isValidUtf8(text) || hasControlCharacter(text) || text.size() > maxBytes)
        refuse(file + " : « " + key + " » doit être un texte d'au plus " +
               std::to_string(maxBytes) + " octets, sans caractère de contrôle");
    return text;
}

void copyInto(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) refuse("copie de " + from.string() + " impossible : " + error.message());
}

}  // namespace

// Gives one index from 0 to 3 per section, in script order, or the text of the first problem met.
// A section whose third choice is the good one adds 2.
std::variant<AnswerKey, std::string> readAnswerKey(const Json& script) {
    if (!script.is_object()) return std::string("le script doit être un objet JSON");
    auto stage = script.find("stage");
    if (stage == script.end() || !stage->is_object())
        return std::string("le script n'a pas d'objet « stage »");
    auto sections = stage->find("section");
    if (sections == stage->end() || !sections->is_array() || sections->empty())
        return std::string("le script n'a pas de liste « section » dans « stage »");
    AnswerKey key;
    for (std::size_t i = 0; i < sections->size(); ++i) {
        const std::string label = "question " + std::to_string(i + 1);
        const Json& section = (*sections)[i];
        if (!section.is_object()) return label + " : ce n'est pas un objet JSON";
        auto choices = section.find("choiceList");
        // The loop below indexes choices 0 to 3 without a bounds check, and relies on this exact
        // count.
        if (choices == section.end() || !choices->is_array() || choices->size() != 4)
            return label + " : il faut exactement 4 réponses dans « choiceList »";
        int correct = -1;
        for (int c = 0; c < 4 && correct < 0; ++c) {
            const Json& choice = (*choices)[static_cast<std::size_t>(c)];
            if (!choice.is_object()) return label + " : une réponse n'est pas un objet JSON";
            // The app's own rule: the first choice whose `good` is there and neither false nor
            // null.
            if (quiz::core::readChoice(choice).good) correct = c;
        }
        if (correct < 0) return label + " : aucune réponse n'est marquée « good »";
        key.push_back(correct);
    }
    return key;
}

namespace {

// "HH:MM:SS.FF" (FF in frames) as ms; nothing when the text is not of that form.
std::optional<double> timecodeMs(const Json& value, double msPerFrame) {
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    unsigned h = 0, m = 0, sec = 0, f = 0;
    char end = 0;
    // Exactly four conversions must succeed: the final %c catches trailing text. "00:01:02.123"
    // reads 12 as frames, then 3 as the extra character, returns 5 and is refused.
    if (std::sscanf(text.c_str(), "%u:%2u:%2u.%2u%c", &h, &m, &sec, &f, &end) != 4 || m > 59 ||
        sec > 59)
        return std::nullopt;
    // At 25 frames per second a frame lasts 40 ms, so "00:01:02.12" gives 60000 + 2000 + 480 =
    // 62480. Working in double keeps the fraction of a frame's length at rates such as 30.
    return h * 3600000.0 + m * 60000.0 + sec * 1000.0 + f * msPerFrame;
}

// Takes a number or a text that starts with one, as std::stod reads it. Any other type leaves
// value at 0, which the range check refuses.
std::optional<double> framesPerSecond(const Json& script) {
    auto fps = script.find("videoFramePerSecond");
    if (fps == script.end()) return std::nullopt;
    double value = 0;
    if (fps->is_number()) {
        value = fps->get<double>();
    } else if (fps->is_string()) {
        try {
            value = std::stod(fps->get<std::string>());
        } catch (...) {
            return std::nullopt;
        }
    }
    // Written as a negation so that NaN, which std::stod accepts as text, is refused too. The
    // result is above zero, so callers can divide by it.
    if (!(value > 0) || value > 1000) return std::nullopt;
    return value;
}

}  // namespace

// The answer key is read first because it proves that stage.section is a non-empty array of
// objects, which the loop needs. In the result, key, chronoMs and resultsMs share the same index:
// one entry per section.
std::variant<EpisodeScript, std::string> readEpisodeScript(const Json& script) {
    auto key = readAnswerKey(script);
    if (auto* problem = std::get_if<std::string>(&key)) return *problem;
    const auto fps = framesPerSecond(script);
    if (!fps) return std::string("le script n'a pas de « videoFramePerSecond » utilisable");
    EpisodeScript out;
    out.key = std::get<AnswerKey>(std::move(key));
    Json served = script;
    Json& sections = served["stage"]["section"];
    for (std::size_t i = 0; i < sections.size(); ++i) {
        Json& section = sections[i];
        // A missing time becomes a null value, which timecodeMs() refuses like any other non-text,
        // so both cases end in the same message.
        const auto propositions =
            timecodeMs(section.value("displayPropositions", Json()), 1000 / *fps);
        const auto results = timecodeMs(section.value("displayResults", Json()), 1000 / *fps);
        if (!propositions || !results)
            return "question " + std::to_string(i + 1) +
                   " : « displayPropositions » et « displayResults » doivent être des "
                   "temps HH:MM:SS.FF";
        // Only this time is shifted: propositions at 10 s are stored as 14000, while the results
        // time is kept as read.
        out.chronoMs.push_back(*propositions + 4000);
        out.resultsMs.push_back(*results);
        // The marks leave the served copy only; the answers stay in out.key and the caller's
        // script is untouched.
        for (Json& choice : section["choiceList"]) choice.erase("good");
    }
    out.served = served.dump();
    return out;
}

// Only computes the path, without touching the disk: id 12 gives episodes/12 under the data
// folder.
fs::path episodeFolder(const std::string& dataDir, std::int64_t id) {
    return fs::path(dataDir) / "episodes" / std::to_string(id);
}

EpisodeImport importEpisodeFolder(Storage& storage, const std::string& dataDir,
                                  const fs::path& folder, std::int64_t nowMs) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) refuse(folder.string() + " n'est pas un dossier");

    EpisodeImport report;
    NewEpisode episode;
    episode.createdMs = nowMs;
    const Json about = readJsonFile(folder / "episode.json");
    if (!about.is_object()) refuse("episode.json doit être un objet JSON");
    auto title = optionalText(about, "title", kMaxTitleBytes, "episode.json");
    if (!title || title->empty()) refuse("episode.json : il faut un titre (« title »)");
    episode.title = *title;
    episode.message =
        optionalText(about, "message", kMaxMessageBytes, "episode.json").value_or(std::string());

    const Json script = readJsonFile(folder / "script.json");
    // The parsed rules serve here to validate and count. The file stored further down is
    // script.json itself, `good` marks included, so the text to serve has to come from
    // readEpisodeScript().
    auto rules = readEpisodeScript(script);
    if (auto* problem = std::get_if<std::string>(&rules)) refuse("script.json : " + *problem);
    report.sections = static_cast<int>(std::get<EpisodeScript>(rules).key.size());
    if (static_cast<std::size_t>(report.sections) < kRoundsSections)
        report.warnings.push_back("le script n'a que " + std::to_string(report.sections) +
                                  " question(s) : la finale est la 11e");

    const fs::path fingerprint = folder / "episode.fpr";
    if (!fs::is_regular_file(fingerprint, error)) refuse("il manque le fichier episode.fpr");

    // Photos: plain files with names the app keeps as they are (letters, digits, . - _ ~).
    std::vector<fs::path> photos;
    std::set<std::string> photoNames;
    const fs::path photoDir = folder / "photos";
    // The folder is optional. Without it the photo list stays empty and each photo named by the
    // script gets a warning below.
    if (fs::is_directory(photoDir, error)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(photoDir)) {
            const std::string name = entry.path().filename().string();
            if (!name.empty() && name[0] == '.') continue;  // hidden files of the desktop
            if (!entry.is_regular_file()) {
                report.warnings.push_back("photos/" + name + " ignoré : ce n'est pas un fichier");
                continue;
            }
            // The name is reused to build the destination path, so a bad one stops the import,
            // where a subfolder is merely skipped with a warning.
            if (!isSafeFileName(name) || name.size() > 128)
                refuse("photos/" + name +
                       " : un nom de photo ne peut contenir que des lettres sans accent, des "
                       "chiffres et . - _ ~ (128 caractères au plus)");
            photos.push_back(entry.path());
            photoNames.insert(name);
        }
    }
    // Directory iteration has no set order; sorting hands the photos to storage in the same order
    // each time.
    std::sort(photos.begin(), photos.end());
    const Json& sections = script["stage"]["section"];
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Json& section = sections[i];
        auto presentation = section.find("presentation");
        if (presentation == section.end() || !presentation->is_object()) continue;
        auto photo = presentation->find("photo");
        if (photo == presentation->end() || !photo->is_string() ||
            photo->get<std::string>().empty())
            continue;
        // The comparison is exact, so "Photo.jpg" in the script does not match a file named
        // "photo.jpg". It only warns.
        if (!photoNames.count(photo->get<std::string>()))
            report.warnings.push_back("question " + std::to_string(i + 1) + " : la photo « " +
                                      photo->get<std::string>() +
                                      " » n'est pas dans photos/ (l'application montrera "
                                      "la photo par défaut)");
    }

    // Copy into a folder of its own first, register, then give the folder the episode's id:
    // a closed episode is not served, so nobody looks in between.
    const fs::path episodesDir = fs::path(dataDir) / "episodes";
    fs::create_directories(episodesDir);
    // Staging sits beside the final folder so that the closing rename stays within one directory,
    // and the random part keeps two imports apart.
    const fs::path staging = episodesDir / (".import-" + randomHex(8));
    auto dropStaging = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    // Zero means not registered yet; the handler below reads it to know whether there is a record
    // to delete.
    std::int64_t id = 0;
    try {
        fs::create_directories(staging / kEpisodePhotosFolder);
        copyInto(fingerprint, staging / kEpisodeFingerprintFile);
        copyInto(folder / "script.json", staging / kEpisodeScriptFile);
        // Sizes are taken from the copies, and the paths are relative to the episode's folder, so
        // they still hold after the rename.
        episode.fingerprint = {
            kEpisodeFingerprintFile, kEpisodeFingerprintFile,
            static_cast<std::int64_t>(fs::file_size(staging / kEpisodeFingerprintFile))};
        episode.script = {kEpisodeScriptFile, kEpisodeScriptFile,
                          static_cast<std::int64_t>(fs::file_size(staging / kEpisodeScriptFile))};
        for (const fs::path& photo : photos) {
            const std::string name = photo.filename().string();
            // Plain text joining: the separator has to come from kEpisodePhotosFolder itself.
            const std::string file = std::string(kEpisodePhotosFolder) + name;
            copyInto(photo, staging / file);
            episode.photos.push_back(
                {name, file, static_cast<std::int64_t>(fs::file_size(staging / file))});
        }
        // Registered only once every file is copied, so a failed copy leaves no record. The final
        // folder's name needs the id this returns.
        id = storage.createEpisode(episode);
        const fs::path target = episodeFolder(dataDir, id);
        // A rename onto a folder that still has files in it would fail.
        fs::remove_all(target);  // left by an older store of this data folder, if any
        fs::rename(staging, target);
    } catch (...) {
        dropStaging();
        if (id != 0) {
            // An error while deleting the record is swallowed so that the rethrow below still
            // carries the first failure.
            try {
                storage.deleteEpisode(id);
            } catch (...) {
            }
        }
        throw;
    }
    report.id = id;
    report.title = episode.title;
    return report;
}

}  // namespace qz::server
