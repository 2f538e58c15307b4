// The command line of quizoria-server: serving, and the maintenance subcommands.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "server/settings.hpp"
#include "server/storage.hpp"

namespace qz::server {

/// A parsed command line.
struct CommandLine {
    std::string command = "serve";  ///< serve, outbox, import, submissions, seed-users, episode,
                                    ///< help
    std::vector<std::string> operands;   ///< FILE of import, N of seed-users, the episode action
                                         ///< and its arguments
    std::optional<std::string> message;  ///< --message of `episode open`
    std::string migrateFrom;             ///< --from of `migrate`: the SQLite file
    std::string migrateTo;               ///< --to of `migrate`: the postgresql:// address
    Settings settings;
};

/// Parses arguments (without the program name) and the QZ_* environment; on a mistake
/// returns nothing and writes the reason to `err`.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args,
                                            std::ostream& err);
/// The usage text.
std::string usageText();
/// Imports and opens the episode folder of the settings (--episode), if any, telling `out`;
/// false, with the reason on `err`, when the folder is refused.
bool openStartupEpisode(Storage& storage, const Settings& settings, std::ostream& out,
                        std::ostream& err);
/// Runs a parsed command; returns the process exit status.
int runCommand(const CommandLine& command, std::ostream& out, std::ostream& err);

}  // namespace qz::server
