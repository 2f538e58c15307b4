// Registration confirmed by mail. The answer to a registration must not tell whether its
// address already has an account, so it is the same either way: a new address is sent a link
// that creates the account (single-use, expiring, stored by the hash of its token), a taken
// one a mail telling its owner of the attempt. Only the mailbox's owner learns which.
#include "server/envelope.hpp"
#include "server/passwords.hpp"
#include "server/random.hpp"
#include "server/service.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace {

constexpr const char* kConfirmationSent =
    "Un mail de confirmation vous a été envoyé. Ouvrez le lien qu'il contient pour activer "
    "votre compte, puis connectez-vous.";
constexpr const char* kConfirmTitle = "Activation du compte";

/// The mails of one address, confirmations and owner notices alike, share one hourly limit
/// (with the lost-password mails' counter), so the two cases are throttled alike too.
bool mayMail(Context& ctx, const std::string& email, std::int64_t now) {
    const std::string key = "register:" + asciiLower(email);
    if (ctx.lostByAccount.blocked(key, now)) return false;
    ctx.lostByAccount.record(key, now);
    return true;
}

void mailConfirmation(Context& ctx, const NewUser& user, const std::string& token) {
    const std::string link = ctx.publicUrl + "account/confirm?token=" + token;
    const std::string text =
        "Bonjour " + user.firstName +
        ",\r\n\r\n"
        "Pour activer votre compte Quizoria (pseudo « " +
        user.nickname +
        " »), ouvrez le lien ci-dessous. Il est valable 24 heures et ne sert qu'une seule "
        "fois.\r\n\r\n" +
        link +
        "\r\n\r\n"
        "Vous pourrez ensuite vous connecter dans l'app avec cette adresse mail et votre mot de "
        "passe.\r\n"
        "Si vous n'êtes pas à l'origine de cette inscription, ignorez simplement ce message : "
        "aucun compte ne sera créé.\r\n\r\n"
        "L'équipe Quizoria\r\n";
    ctx.storage.queueMail(user.email, "Quizoria : confirmez votre adresse mail", text,
                          user.createdMs);
}

std::string confirmProblem(ConfirmOutcome outcome) {
    switch (outcome) {
        case ConfirmOutcome::used:
            return "Ce lien a déjà servi : votre compte est activé. Connectez-vous dans "
                   "l'application avec votre adresse mail et votre mot de passe.";
        case ConfirmOutcome::expired:
            return "Ce lien a expiré : il n'est valable que 24 heures. Inscrivez-vous à nouveau "
                   "depuis l'application.";
        case ConfirmOutcome::emailTaken:
            return "Un compte existe déjà avec cette adresse mail. Connectez-vous dans "
                   "l'application, ou choisissez « Mot de passe oublié ».";
        case ConfirmOutcome::nicknameTaken:
            return "Ce pseudo a été pris entre-temps par un autre joueur. Inscrivez-vous à "
                   "nouveau depuis l'application avec un autre pseudo.";
        default:
            return "Ce lien n'est pas valable. Vérifiez qu'il a été copié en entier.";
    }
}

bool isTokenText(const std::string& token) {
    return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

void mailExistingOwner(Context& ctx, const UserRecord& owner, std::int64_t now) {
    if (!mayMail(ctx, owner.email, now)) return;
    const std::string text =
        "Bonjour " + owner.firstName +
        ",\r\n\r\n"
        "Quelqu'un a essayé de créer un compte Quizoria avec votre adresse mail, qui a déjà "
        "le sien. Aucun compte n'a été créé.\r\n"
        "Si c'était vous et que vous avez oublié votre mot de passe, choisissez « Mot de passe "
        "oublié » sur l'écran de connexion de l'app.\r\n"
        "Sinon, ignorez simplement ce message : votre compte reste inchangé.\r\n\r\n"
        "L'équipe Quizoria\r\n";
    ctx.storage.queueMail(owner.email, "Quizoria : votre adresse mail a déjà un compte", text, now);
}

Response registerByMail(Context& ctx, NewUser user, const std::string& password, std::int64_t now) {
    // Nicknames are public: saying one is taken tells nothing about the address.
    if (ctx.storage.nicknameTaken(user.nickname))
        return envelopeError("Ce pseudo est déjà pris. Merci d'en choisir un autre.");
    // Both ways hash the password, so that neither answers sooner.
    user.passwordHash = hashPassword(password, ctx.settings.passwordCost);
    if (auto owner = ctx.storage.userByEmail(user.email)) {
        mailExistingOwner(ctx, *owner, now);
    } else if (mayMail(ctx, user.email, now)) {
        user.id = randomHex(16);
        user.publicId = "p" + randomHex(8);
        user.createdMs = now;
        const std::string token = randomHex(32);
        ctx.storage.addPendingAccount(user, hashToken(token),
                                      now + ctx.settings.confirmLinkLifetimeMs);
        mailConfirmation(ctx, user, token);
    }
    return envelopeOk(Json{{"confirm", true}, {"message", kConfirmationSent}});
}

Response routeConfirmAccount(Context& ctx, const Request& request) {
    if (request.method != "GET")
        return htmlPage(405, kConfirmTitle, "<p>Requête non prise en charge.</p>");
    const auto query = request.target.find('?');
    auto fields =
        parseForm(query == std::string::npos ? std::string_view()
                                             : std::string_view(request.target).substr(query + 1));
    const std::string token = fields["token"];
    ConfirmOutcome outcome = ConfirmOutcome::unknown;
    if (isTokenText(token))
        outcome = ctx.storage.confirmPendingAccount(hashToken(token), ctx.clock.nowMs());
    if (outcome != ConfirmOutcome::created)
        return htmlPage(
            outcome == ConfirmOutcome::used ? 200 : 410, kConfirmTitle,
            "<p class=\"error\" id=\"erreur\">" + htmlEscape(confirmProblem(outcome)) + "</p>");
    return htmlPage(200, kConfirmTitle,
                    "<p class=\"ok\" id=\"succes\">Votre compte Quizoria est activé. Vous pouvez "
                    "maintenant vous connecter dans l'application avec votre adresse mail et "
                    "votre mot de passe.</p>");
}

}  // namespace qz::server
