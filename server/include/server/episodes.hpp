// Broadcast play-along episodes on disk: the import of an episode folder into the data folder,
// the reading of a script's answer key, and where an episode's files lie.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "server/envelope.hpp"
#include "server/storage.hpp"

namespace qz::server {

/// Names of an episode's files below its folder, as the download addresses show them.
inline constexpr const char* kEpisodeFingerprintFile = "fingerprint.fpr";
inline constexpr const char* kEpisodeScriptFile = "script.json";
inline constexpr const char* kEpisodePhotosFolder = "photos/";

/// The correct choice of each section of a script, in order: 0 for A up to 3 for D.
using AnswerKey = std::vector<int>;

/// The answer key of a decoded script (stage.section[], four choices each, the first choice
/// whose `good` is present and neither false nor null is the correct one), or the reason in
/// French why it is not a usable script.
std::variant<AnswerKey, std::string> readAnswerKey(const Json& script);

/// A script as the server keeps the show's rules with it: each question's right answer and
/// its moments on the broadcast clock (ms from the programme's start), and the script as it
/// is served to the app, without its right answers (each one is revealed once its
/// countdown has ended).
struct EpisodeScript {
    AnswerKey key;
    std::vector<double> chronoMs;   ///< the countdown starts (4 s after displayPropositions)
    std::vector<double> resultsMs;  ///< displayResults
    std::string served;             ///< the script's JSON with no `good` in its choices
};

/// The length of a question's countdown.
inline constexpr double kCountdownMs = 10000;

/// The rules' view of a decoded script, or the reason in French why it cannot be followed
/// (no usable answer key, frame rate or timecodes).
std::variant<EpisodeScript, std::string> readEpisodeScript(const Json& script);

/// The folder of an episode's files: <dataDir>/episodes/<id>.
std::filesystem::path episodeFolder(const std::string& dataDir, std::int64_t id);

/// What an import did.
struct EpisodeImport {
    std::int64_t id = 0;
    std::string title;
    int sections = 0;
    std::vector<std::string> warnings;  ///< in French, one per line
};

/// Imports an episode folder (episode.json {title, message?}, script.json, episode.fpr,
/// photos/*): checks it, copies its files into the data folder and registers it, closed.
/// Throws std::runtime_error with the reason in French when the folder is refused; nothing
/// is kept then.
EpisodeImport importEpisodeFolder(Storage& storage, const std::string& dataDir,
                                  const std::filesystem::path& folder, std::int64_t nowMs);

}  // namespace qz::server
