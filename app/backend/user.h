// The signed-in player's record, kept in the key-value store under "user", and the three
// account operations on top of the back-end routes.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "engine/json.h"

namespace quiz {

struct App;

class User {
  public:
    explicit User(App& app);

    bool isConnected = false;
    engine::Json id = -1;  // the back-end's identifier as received; -1 while signed out
    std::string name;
    std::string nickname;
    /// The public id the back-end gave at sign-in or registration: who this player is to the
    /// rooms service and the other players (never the id above, which is a credential).
    std::string publicId;
    double score = 0;
    double numGamesPlayed = 0;
    std::string deviceID;
    /// Whether the stored record had a `nickname` value at all (start-up repairs it if not).
    bool hasNickname = true;

    /// Reads the stored record (defaults otherwise) and sets deviceID from the platform.
    void load();
    /// Stores the whole record under "user".
    void save();
    void connect(const std::string& email, const std::string& password,
                 std::function<void()> onSuccess,
                 std::function<void(const std::string&)> onFailure);
    /// Creates the account and signs the player in (onSuccess); when the back-end confirms
    /// accounts by mail instead, nobody is signed in and onConfirmByMail gets its message
    /// (absent: onFailure does).
    void register_(const std::string& firstName, const std::string& lastName,
                   const std::string& nickname, const std::string& email,
                   const std::string& password, const std::string& age,
                   const std::optional<std::string>& gender,
                   const std::optional<std::string>& canton, std::function<void()> onSuccess,
                   std::function<void(const std::string&)> onFailure,
                   std::function<void(const std::string& message)> onConfirmByMail = {});
    /// Signs out and saves; tellBackEnd asks the back-end to replace the credential (the
    /// answer is not awaited).
    void disconnect(bool tellBackEnd = true);

  private:
    App& app_;
};

/// The two score operations: uploading a finished game's score and fetching the leaderboard.
class Score {
  public:
    explicit Score(App& app) : app_(app) {}
    /// Shows the indicator, calls getScores with the user's id; the failure gets no message.
    void getScores(std::function<void(const engine::Json& data)> onSuccess,
                   std::function<void()> onFailure);
    /// Uploads the current game's score; on success numGamesPlayed goes up by one.
    void update();

  private:
    App& app_;
};

}  // namespace quiz
