// Accounts: registration, sign-in with throttling, and the lost-password link.
#include <optional>

#include "server/client_address.hpp"
#include "server/envelope.hpp"
#include "server/passwords.hpp"
#include "server/random.hpp"
#include "server/service.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace {

constexpr const char* kWrongCredentials = "Adresse mail ou mot de passe incorrect.";
constexpr const char* kTooManyAttempts =
    "Trop de tentatives de connexion. Merci de réessayer dans 15 minutes.";
constexpr const char* kMissingCredentials =
    "Merci de renseigner votre adresse mail et votre mot de passe.";
constexpr const char* kInvalidEmail = "Merci de renseigner une adresse mail valide.";
constexpr const char* kEmailTaken = "Un compte existe déjà avec cette adresse mail.";
constexpr const char* kTooManyRegistrations =
    "Trop d'inscriptions depuis cette adresse. Merci de réessayer dans une heure.";

/// The wait a throttled sign-in is told, rounded up to the second or the minute.
std::string tooManyAttemptsFor(std::int64_t waitMs) {
    const std::int64_t seconds = (waitMs + 999) / 1000;
    std::string when;
    if (seconds < 60) {
        when = seconds <= 1 ? "1 seconde" : std::to_string(seconds) + " secondes";
    } else {
        const std::int64_t minutes = (seconds + 59) / 60;
        when = minutes == 1 ? "1 minute" : std::to_string(minutes) + " minutes";
    }
    return "Trop de tentatives de connexion. Merci de réessayer dans " + when + ".";
}

// OWASP ASVS 4.0.3 level 2, 2.1.1 and 2.1.2: at least 12 characters once runs of spaces
// count as one, and at least 64 allowed (128 here; the byte bound keeps Argon2's input small).
constexpr std::size_t kMinPasswordLength = 12;
constexpr std::size_t kMaxPasswordLength = 128;
constexpr std::size_t kMaxPasswordBytes = 4 * kMaxPasswordLength;

const char* const kCantons[] = {"BE", "FR", "GE", "JU", "NE", "VS", "VD", "CH"};

/// One text member of the registration: its key, what the player calls it, its limits.
struct TextMember {
    const char* key;
    const char* missing;  // message when absent or empty
    const char* notText;  // message when not a JSON string
    const char* tooLong;  // message when over maxLength code points
    std::size_t maxLength;
};

const TextMember kFirstName{"firstName", "Merci de renseigner votre prénom.",
                            "Le prénom doit être un texte.",
                            "Le prénom est trop long (50 caractères au plus).", 50};
const TextMember kLastName{"lastName", "Merci de renseigner votre nom de famille.",
                           "Le nom de famille doit être un texte.",
                           "Le nom de famille est trop long (50 caractères au plus).", 50};
const TextMember kNickname{"pseudo", "Merci de renseigner un pseudo.",
                           "Le pseudo doit être un texte.",
                           "Le pseudo est trop long (20 caractères au plus).", 20};
const TextMember kEmail{"email", "Merci de renseigner votre adresse mail.",
                        "L'adresse mail doit être un texte.", kInvalidEmail, 254};

/// Reads a required text member; returns the error message, or nothing when fine.
std::optional<std::string> readText(const Json& body, const TextMember& member, std::string& out) {
    auto found = body.find(member.key);
    if (found == body.end() || found->is_null()) return member.missing;
    if (!found->is_string()) return member.notText;
    out = trim(found->get<std::string>());
    if (out.empty()) return member.missing;
    if (utf8Length(out) > member.maxLength) return member.tooLong;
    if (hasControlCharacter(out)) {
        return std::string("Le champ « ") + member.key +
               " » contient des caractères non autorisés.";
    }
    return std::nullopt;
}

/// The length in characters, a run of spaces counting as one.
std::size_t lengthWithSpacesCombined(const std::string& password) {
    std::string combined;
    for (char c : password)
        if (c != ' ' || combined.empty() || combined.back() != ' ') combined.push_back(c);
    return utf8Length(combined);
}

std::optional<std::string> checkNewPassword(const Json& body, std::string& out) {
    auto found = body.find("password");
    if (found == body.end() || found->is_null()) return "Merci de renseigner un mot de passe.";
    if (!found->is_string()) return "Le mot de passe doit être un texte.";
    out = found->get<std::string>();
    if (out.empty()) return "Merci de renseigner un mot de passe.";
    if (out.size() > kMaxPasswordBytes || utf8Length(out) > kMaxPasswordLength)
        return "Le mot de passe est trop long (128 caractères au plus).";
    if (lengthWithSpacesCombined(out) < kMinPasswordLength)
        return "Le mot de passe doit compter au moins 12 caractères.";
    return std::nullopt;
}

std::string displayName(const UserRecord& user) {
    return user.firstName + " " + user.lastName;
}

}  // namespace

std::optional<std::string> validateNewPassword(const std::string& password) {
    Json body = {{"password", password}};
    std::string ignored;
    return checkNewPassword(body, ignored);
}

Response routeRegister(Context& ctx, const Request& request) {
    auto body = parseJsonObject(request.body);
    if (!body) return envelopeError(messages::kMalformed);

    NewUser user;
    for (auto [member, out] :
         {std::pair{&kLastName, &user.lastName}, std::pair{&kFirstName, &user.firstName},
          std::pair{&kNickname, &user.nickname}, std::pair{&kEmail, &user.email}}) {
        if (auto error = readText(*body, *member, *out)) return envelopeError(*error);
    }
    if (!isEmailAddress(user.email)) return envelopeError(kInvalidEmail);
    std::string password;
    if (auto error = checkNewPassword(*body, password)) return envelopeError(*error);

    if (auto age = body->find("age"); age != body->end() && !age->is_null()) {
        // The app sends the text of its age field, possibly empty; a number is accepted too.
        std::string text;
        if (age->is_string()) {
            text = trim(age->get<std::string>());
        } else if (age->is_number_unsigned()) {
            text = std::to_string(age->get<std::uint64_t>());
        } else {
            return envelopeError("L'âge doit être un nombre entier.");
        }
        if (!text.empty()) {
            if (text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
                return envelopeError("L'âge doit être un nombre entier.");
            const int years = std::stoi(text);
            if (years < 1 || years > 120)
                return envelopeError("L'âge doit être compris entre 1 et 120 ans.");
            user.age = years;
        }
    }
    if (auto gender = body->find("gender"); gender != body->end() && !gender->is_null()) {
        if (!gender->is_string() || (*gender != "M" && *gender != "F"))
            return envelopeError("Le sexe doit être « M » (homme) ou « F » (femme).");
        user.gender = gender->get<std::string>();
    }
    if (auto canton = body->find("canton"); canton != body->end() && !canton->is_null()) {
        bool known = false;
        if (canton->is_string())
            for (const char* code : kCantons) known = known || *canton == code;
        if (!known) return envelopeError("Le canton choisi n'est pas reconnu.");
        user.canton = canton->get<std::string>();
    }

    // Each registration that gets this far costs a look-up and a hash: a few an hour per
    // client address (behind a trusted proxy, the address it names).
    const std::int64_t now = ctx.clock.nowMs();
    const std::string addressKey = clientAddressOf(request, ctx.settings.trustedProxies);
    if (ctx.registerByAddress.blocked(addressKey, now)) return envelopeError(kTooManyRegistrations);
    ctx.registerByAddress.record(addressKey, now);
    // Confirmed by mail: one answer whether or not the address has an account.
    if (ctx.settings.confirmRegistrations)
        return registerByMail(ctx, std::move(user), password, now);
    // A taken address is refused before any hashing; its owner hears of the attempt.
    if (auto owner = ctx.storage.userByEmail(user.email)) {
        mailExistingOwner(ctx, *owner, now);
        return envelopeError(kEmailTaken);
    }

    user.id = randomHex(16);
    user.publicId = "p" + randomHex(8);
    user.passwordHash = hashPassword(password, ctx.settings.passwordCost);
    user.createdMs = now;
    switch (ctx.storage.createUser(user)) {
        case CreateUserResult::emailTaken:
            return envelopeError(kEmailTaken);
        case CreateUserResult::nicknameTaken:
            return envelopeError("Ce pseudo est déjà pris. Merci d'en choisir un autre.");
        case CreateUserResult::created:
            break;
    }
    return envelopeOk(Json{{"idUser", user.id}, {"publicId", user.publicId}});
}

Response routeLogin(Context& ctx, const Request& request) {
    auto body = parseJsonObject(request.body);
    if (!body) return envelopeError(messages::kMalformed);
    auto email = body->find("email");
    auto password = body->find("password");
    if (email == body->end() || password == body->end() || !email->is_string() ||
        !password->is_string() || email->get_ref<const std::string&>().empty() ||
        password->get_ref<const std::string&>().empty())
        return envelopeError(kMissingCredentials);

    const std::int64_t now = ctx.clock.nowMs();
    const std::string address = trim(email->get<std::string>());
    const std::string accountKey = asciiLower(address);
    const std::string addressKey = clientAddressOf(request, ctx.settings.trustedProxies);
    if (ctx.loginByAddress.blocked(addressKey, now)) return envelopeError(kTooManyAttempts);
    // Guessing from one address on one account is slowed, never the owner elsewhere.
    if (const std::int64_t wait = ctx.signIn.waitMs(accountKey, addressKey, now); wait > 0)
        return envelopeError(tooManyAttemptsFor(wait));

    const std::string& typed = password->get_ref<const std::string&>();
    std::optional<UserRecord> user;
    if (address.size() <= 254) user = ctx.storage.userByEmail(address);
    // An unknown address costs the same hashing work as a wrong password.
    const bool valid = user ? verifyPassword(user->passwordHash, typed)
                            : (verifyPassword(ctx.decoyHash, typed), false);
    if (!valid) {
        ctx.signIn.failed(accountKey, addressKey, now);
        ctx.loginByAddress.record(addressKey, now);
        return envelopeError(kWrongCredentials);
    }
    ctx.signIn.succeeded(accountKey, addressKey);
    return envelopeOk(Json{{"idUser", user->id},
                           {"publicId", user->publicId},
                           {"name", displayName(*user)},
                           {"nickname", user->nickname},
                           {"score", user->score},
                           {"numGamesPlayed", user->gamesPlayed}});
}

std::string passwordResetLink(const Context& ctx, const std::string& token) {
    return ctx.publicUrl + "password/reset?token=" + token;
}

Response routePasswordLost(Context& ctx, const Request& request) {
    auto body = parseJsonObject(request.body);
    if (!body) return envelopeError(messages::kMalformed);
    auto email = body->find("email");
    if (email == body->end() || !email->is_string()) return envelopeError(kInvalidEmail);
    const std::string address = trim(email->get<std::string>());
    if (!isEmailAddress(address)) return envelopeError(kInvalidEmail);

    // The answer is the same whether or not the address has an account, and whether or not
    // a mail leaves: a throttled request is answered as usual and sends nothing.
    const std::int64_t now = ctx.clock.nowMs();
    const std::string accountKey = asciiLower(address);
    const std::string addressKey = clientAddressOf(request, ctx.settings.trustedProxies);
    if (ctx.lostByAccount.blocked(accountKey, now) || ctx.lostByAddress.blocked(addressKey, now))
        return envelopeOk();
    ctx.lostByAccount.record(accountKey, now);
    ctx.lostByAddress.record(addressKey, now);

    auto user = ctx.storage.userByEmail(address);
    if (!user) return envelopeOk();
    const std::string token = randomHex(32);
    ctx.storage.createPasswordReset(hashToken(token), user->rowId, now,
                                    now + ctx.settings.resetLinkLifetimeMs);
    const std::string link = passwordResetLink(ctx, token);
    const std::string text =
        "Bonjour " + user->firstName +
        ",\r\n\r\n"
        "Vous avez demandé à changer le mot de passe de votre compte Quizoria.\r\n"
        "Votre mot de passe n'est conservé nulle part en clair : il ne peut donc pas vous "
        "être envoyé.\r\n"
        "Ouvrez le lien ci-dessous pour en choisir un nouveau. Il est valable une heure et ne "
        "sert qu'une seule fois.\r\n\r\n" +
        link +
        "\r\n\r\n"
        "Si vous n'êtes pas à l'origine de cette demande, ignorez simplement ce message : "
        "votre mot de passe reste inchangé.\r\n\r\n"
        "L'équipe Quizoria\r\n";
    ctx.storage.queueMail(user->email, "Quizoria : choisir un nouveau mot de passe", text, now);
    return envelopeOk();
}

}  // namespace qz::server
