// The signed-in player's record and the account and score operations.
#include "backend/user.h"

#include "backend/api.h"
#include "game/game.h"
#include "shell/app.h"

namespace quiz {

namespace {

// Holds the player's record in memory and keeps it in step with the device's store and the
// back-end. The record is read once from the store, then rewritten as a whole by a sign-in, a
// registration or a sign-out, each of which ends by saving it. Network results come back through
// callbacks, so the fields change only when a successful answer arrives, while a failure leaves
// them as they were. The score operations read the player's id and the running game from the
// shared App, so the record must be loaded before them.
constexpr const char* kStoreKey = "user";
constexpr const char* kConfirmByMail =
    "Un mail de confirmation vous a été envoyé. Ouvrez le lien qu'il contient pour activer "
    "votre compte, puis connectez-vous.";

// An absent key and a value of another type, null included, both give the fallback, so callers
// need no type checks of their own.
std::string textOr(const engine::Json& o, const char* key, const std::string& fallback = "") {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A number, or a text holding one (the back-end may send either).
double numberOr(const engine::Json& o, const char* key, double fallback = 0) {
    auto it = o.find(key);
    if (it == o.end()) return fallback;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        const std::string& s = it->get_ref<const std::string&>();
        char* end = nullptr;
        // strtod reads the longest numeric start: "12.5" gives 12.5 and "12 pts" gives 12. When
        // nothing converts, as with "" or "abc", end stays at the start of the text and the
        // fallback is returned.
        double v = std::strtod(s.c_str(), &end);
        if (end != s.c_str()) return v;
    }
    return fallback;
}

}  // namespace

User::User(App& app) : app_(app) {}

// Each field is checked on its own, so one bad value does not cost the others. Without a stored
// object the members keep the defaults from their declarations.
void User::load() {
    auto stored = app_.device.store().get(kStoreKey);
    if (stored && stored->is_object()) {
        const auto& r = *stored;
        // A field of another type reads as its default rather than stopping the start-up.
        auto connected = r.find("isConnected");
        isConnected = connected != r.end() && connected->is_boolean() && connected->get<bool>();
        // The id keeps the type it was stored with, number or text. Anything else leaves it at -1,
        // the signed-out value.
        if (auto it = r.find("id"); it != r.end() && (it->is_number() || it->is_string())) id = *it;
        name = textOr(r, "name");
        auto nick = r.find("nickname");
        // Remembers whether the value was there, because an empty nickname and a missing one both
        // end up as "" in nickname.
        hasNickname = nick != r.end() && nick->is_string();
        nickname = hasNickname ? nick->get<std::string>() : std::string();
        publicId = textOr(r, "publicId");
        score = numberOr(r, "score");
        numGamesPlayed = numberOr(r, "numGamesPlayed");
    }
    // Set after the record and outside the check, so the platform's value is used even though
    // save() also writes a deviceID.
    deviceID = app_.device.system().profile().deviceId;
}

// Writes the nickname as a text even when it is empty, so the next load() finds one and sets
// hasNickname to true.
void User::save() {
    engine::Json record = {{"isConnected", isConnected},
                           {"id", id},
                           {"name", name},
                           {"nickname", nickname},
                           {"score", score},
                           {"numGamesPlayed", numGamesPlayed},
                           {"deviceID", deviceID},
                           {"publicId", publicId}};
    app_.device.store().set(kStoreKey, record);
}

void User::connect(const std::string& email, const std::string& password,
                   std::function<void()> onSuccess,
                   std::function<void(const std::string&)> onFailure) {
    engine::Json body = {{"email", email}, {"password", password}};
    app_.api->call(
        app_.api->login, body,
        [this, onSuccess](const engine::Json& data) {
            // An answer that is not an object is treated as an empty one: the sign-in still goes
            // through, with id -1, empty texts and zero scores.
            engine::Json d = data.is_object() ? data : engine::Json::object();
            isConnected = true;
            id = d.contains("idUser") ? d["idUser"] : engine::Json(-1);
            name = textOr(d, "name");
            nickname = textOr(d, "nickname");
            publicId = textOr(d, "publicId");
            hasNickname = true;
            score = numberOr(d, "score");
            numGamesPlayed = numberOr(d, "numGamesPlayed");
            // Saved before onSuccess runs, so whatever the callback starts already finds the new
            // record in the store.
            save();
            if (onSuccess) onSuccess();
        },
        onFailure);
}

void User::register_(const std::string& firstName, const std::string& lastName,
                     const std::string& nick, const std::string& email, const std::string& password,
                     const std::string& age, const std::optional<std::string>& gender,
                     const std::optional<std::string>& canton, std::function<void()> onSuccess,
                     std::function<void(const std::string&)> onFailure,
                     std::function<void(const std::string&)> onConfirmByMail) {
    engine::Json body = {{"firstName", firstName}, {"lastName", lastName}, {"pseudo", nick},
                         {"email", email},         {"password", password}, {"age", age}};
    // An unset gender or canton is left out of the body altogether rather than sent as an empty
    // value.
    if (gender) body["gender"] = *gender;
    if (canton) body["canton"] = *canton;
    app_.api->call(
        app_.api->register_, body,
        [this, firstName, lastName, nick, onSuccess, onFailure,
         onConfirmByMail](const engine::Json& data) {
            // The account only exists once the link mailed to the address is opened.
            if (data.is_object() && data.contains("confirm") && data["confirm"] == true) {
                // The back-end's own wording wins; kConfirmByMail is used when the answer has no
                // text under "message".
                const std::string message = textOr(data, "message", kConfirmByMail);
                if (onConfirmByMail) {
                    onConfirmByMail(message);
                } else if (onFailure) {
                    onFailure(message);
                }
                // Leaves before any field is touched, so the record in memory and in the store
                // stays as it was before the registration.
                return;
            }
            isConnected = true;
            id = data.is_object() && data.contains("idUser") ? data["idUser"] : engine::Json(-1);
            // The names come from the form, not from the answer, which supplies only the ids:
            // "Anna" and "Meier" give "Anna Meier".
            name = firstName + " " + lastName;
            nickname = nick;
            publicId = data.is_object() ? textOr(data, "publicId") : std::string();
            hasNickname = true;
            score = 0;
            numGamesPlayed = 0;
            save();
            if (onSuccess) onSuccess();
        },
        onFailure);
}

void User::disconnect(bool tellBackEnd) {
    // The back-end replaces the credential, so a copy of it (a lost phone's, a leaked one)
    // stops working. Signing out never waits for the answer: offline it is local all the same.
    if (tellBackEnd && isConnected && (id.is_string() || (id.is_number() && id != -1))) {
        const Route logout{"logout/" + Api::escapeGetParameter(id), "POST"};
        app_.api->call(
            logout, engine::Json::object(), [](const engine::Json&) {}, [](const std::string&) {},
            {}, true);
    }
    // From here on the sign-out is purely local and runs whether or not a request was sent.
    isConnected = false;
    id = -1;
    name.clear();
    nickname.clear();
    publicId.clear();
    hasNickname = true;
    score = 0;
    numGamesPlayed = 0;
    save();
}

void Score::getScores(std::function<void(const engine::Json&)> onSuccess,
                      std::function<void()> onFailure) {
    auto& ui = app_.device.ui();
    ui.setActivityIndicator(true);
    // The request's body is the bare id, not an object around it. The callbacks hold the ui by
    // reference and do not use this Score.
    app_.api->call(
        app_.api->getScores, app_.user->id,
        [&ui, onSuccess](const engine::Json& data) {
            // Turned off before onSuccess, so that an indicator started by the callback itself is
            // not switched off again.
            ui.setActivityIndicator(false);
            if (onSuccess) onSuccess(data);
        },
        [&ui, onFailure](const std::string&) {
            ui.setActivityIndicator(false);
            if (onFailure) onFailure();
        });
}

void Score::update() {
    auto& ui = app_.device.ui();
    ui.setActivityIndicator(true);
    engine::Json body = {{"idUser", app_.user->id}, {"score", app_.game->score}};
    // The game the back-end dealt: without it the score does not count.
    if (!app_.game->idGame.empty()) body["idGame"] = app_.game->idGame;
    // The callbacks capture the App rather than this, so they do not depend on the Score object
    // when the answer comes.
    App& app = app_;
    app_.api->call(
        app_.api->updateScore, body,
        [&app](const engine::Json&) {
            // Counted only once the back-end has accepted the score; a failed upload shows its
            // message and leaves the count alone.
            app.user->numGamesPlayed += 1;
            app.device.ui().setActivityIndicator(false);
        },
        [&app](const std::string& message) {
            app.device.ui().setActivityIndicator(false);
            app.device.ui().showAlert(Api::kAlertTitle, message, {Api::kAlertButton});
        });
}

}  // namespace quiz
