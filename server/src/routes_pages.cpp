// Web pages and files: the rules and how-to-play pages, the askers' photos, the
// audience-measurement hit and the password reset page.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/envelope.hpp"
#include "server/passwords.hpp"
#include "server/random.hpp"
#include "server/service.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace {

// Reads the whole file into memory. An empty file gives an empty string; nullopt means that there
// is no regular file or that it cannot be opened.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload reports a failed lookup as false instead of throwing; directories
    // are turned away here too.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Goes by the last dot, ignoring case: "a.b.JPG" is image/jpeg. A name without a dot, or with
// another extension, is sent as plain bytes.
const char* contentTypeOf(const std::string& name) {
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : asciiLower(name.substr(dot + 1));
    if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "svg") return "image/svg+xml";
    return "application/octet-stream";
}

// Serves one file of `dir`. The name is checked before it is joined, because joining an absolute
// path would replace `dir` altogether. A refused name and a missing file get the same 404 page.
Response fileResponse(const std::filesystem::path& dir, const std::string& name) {
    if (!isSafeFileName(name)) return notFoundPage();
    auto bytes = readFile(dir / name);
    if (!bytes) return notFoundPage();
    Response response;
    response.contentType = contentTypeOf(name);
    response.body = std::move(*bytes);
    response.headers.emplace_back("Cache-Control", "public, max-age=3600");
    return response;
}

// The civil date (UTC) of a time, as YYYY-MM-DD.
std::string utcDay(std::int64_t ms) {
    // Division truncates towards zero, so negative times are first shifted to round down: -1 ms
    // gives day -1, not day 0. The constant then counts days from 1 March of year 0, which makes
    // ms = 0 day 719468.
    std::int64_t z = (ms >= 0 ? ms : ms - 86'399'999) / 86'400'000 + 719468;
    // A 400-year cycle of the calendar has 146097 days. Day 719468 falls in era 4, with 135080
    // days left over.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365: 135080 - 92 + 3 - 0 = 134991, which gives
    // year 369 of the era.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March, so the leap day comes last in the year and shifts no other
    // month. Day 306 gives mp = 10, hence d = 1 and m = 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, hence the extra one:
    // 369 + 1600 + 1 = 1970.
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m),
                  static_cast<int>(d));
    return text;
}

// The same look as the rules and how-to-play pages: night purple, the show's orange.
constexpr const char* kPageStyle = R"css(
body{margin:0;font-family:-apple-system,"Segoe UI",Roboto,"Helvetica Neue","DejaVu Sans",Arial,
sans-serif;background:#2B1E40;color:#FFFFFF;font-size:17px;line-height:1.45}
header{padding:22px 16px 10px;text-align:center;font-weight:bold;font-size:26px;
letter-spacing:3px;text-transform:uppercase}
header:after{content:"";display:block;width:140px;height:4px;margin:10px auto 0;
background:#ED6308;border-radius:2px}
main{padding:8px 16px 24px;max-width:480px;margin:0 auto}
h1{font-size:24px;color:#ED6308;margin:12px 0 14px}
p{color:#E6DDF3}
label{display:block;margin:16px 0 6px;font-weight:bold;color:#FFB27A}
input{box-sizing:border-box;width:100%;padding:12px;font-size:17px;border:2px solid #5A4680;
border-radius:10px;background:#3C2B58;color:#FFFFFF}
input:focus{outline:none;border-color:#ED6308}
button{margin-top:24px;width:100%;padding:14px;font-size:18px;font-weight:bold;color:#fff;
background:#ED6308;border:0;border-radius:24px}
.error{background:#4A2334;color:#FFD9D9;border-left:4px solid #FF5C5C;padding:10px 12px;
border-radius:6px}
.ok{background:#1F3B2E;color:#D8F5E3;border-left:4px solid #3CC47C;padding:10px 12px;
border-radius:6px}
)css";

constexpr const char* kResetTitle = "Nouveau mot de passe";

// Call it only with an outcome other than done, which would fall into the default and be described
// as an invalid link.
std::string linkProblem(ResetOutcome outcome) {
    switch (outcome) {
        case ResetOutcome::expired:
            return "Ce lien a expiré : il n'est valable qu'une heure. Demandez un nouveau lien "
                   "depuis l'application, avec « Mot de passe oublié ».";
        case ResetOutcome::used:
            return "Ce lien a déjà servi : il ne peut être utilisé qu'une seule fois. Si "
                   "besoin, demandez un nouveau lien depuis l'application, avec « Mot de passe "
                   "oublié ».";
        default:
            return "Ce lien n'est pas valable. Vérifiez qu'il a été copié en entier, ou "
                   "demandez un nouveau lien depuis l'application, avec « Mot de passe oublié ».";
    }
}

// Builds the form for a first display (empty `error`, status 200) or after a refused entry (400).
// The token travels in a hidden field, so the POST finds it in its body; the passwords typed are
// not sent back. The relative action "reset" leads back to /password/reset.
Response resetForm(const std::string& token, const std::string& firstName,
                   const std::string& error) {
    std::string html;
    if (!error.empty()) html += "<p class=\"error\" id=\"erreur\">" + htmlEscape(error) + "</p>";
    html += "<p>Bonjour " + htmlEscape(firstName) +
            ", choisissez le nouveau mot de passe de votre compte (12 caractères au moins).</p>"
            "<form method=\"post\" action=\"reset\">"
            "<input type=\"hidden\" name=\"token\" value=\"" +
            htmlEscape(token) +
            "\">"
            "<label for=\"password\">Nouveau mot de passe</label>"
            "<input type=\"password\" id=\"password\" name=\"password\" "
            "autocomplete=\"new-password\" required minlength=\"6\">"
            "<label for=\"confirmation\">Confirmez le mot de passe</label>"
            "<input type=\"password\" id=\"confirmation\" name=\"confirmation\" "
            "autocomplete=\"new-password\" required minlength=\"6\">"
            "<button type=\"submit\" id=\"valider\">Enregistrer</button></form>";
    return htmlPage(error.empty() ? 200 : 400, kResetTitle, html);
}

// Exactly 64 lower-case hexadecimal digits. Anything else, an empty or cut token included, is
// turned away before it is hashed and looked up.
bool isTokenText(const std::string& token) {
    return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// The common frame of the HTML pages. The title is escaped here but `bodyHtml` is inserted as it
// stands, so callers must escape every piece of outside text they put in it.
Response htmlPage(int status, const std::string& title, const std::string& bodyHtml) {
    Response response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body =
        "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>" +
        htmlEscape(title) + "</title><style>" + kPageStyle +
        "</style></head><body><header>Quizoria</header><main><h1>" + htmlEscape(title) + "</h1>" +
        bodyHtml + "</main></body></html>\n";
    // The address holds the reset token: never cache it, never pass it on.
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    // Keeps other sites from showing the page, and its password form, inside a frame.
    response.headers.emplace_back("X-Frame-Options", "DENY");
    // Nothing may load, scripts included, except the inline style block, which needs
    // 'unsafe-inline'. default-src does not govern forms, so form-action is named separately;
    // without 'self' there the reset form could not be sent. A page that gains an image or a
    // script needs this widened.
    response.headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    return response;
}

// Also the dispatcher's answer for unmatched pages and for tails outside /api/ that do not decode.
Response notFoundPage() {
    Response response =
        htmlPage(404, "Page introuvable", "<p>Cette page n'existe pas ou n'existe plus.</p>");
    return response;
}

// The fixed rules route and the /webviews route both end here, reading the same folder.
Response routeWebPage(Context& ctx, const std::string& fileName) {
    return fileResponse(std::filesystem::path(ctx.settings.contentDir) / "webviews", fileName);
}

Response routePhoto(Context& ctx, const std::string& fileName) {
    return fileResponse(ctx.photosDir, fileName);
}

// Counts one hit for a platform and answers with an empty body. The route passes the tail
// undecoded, so a percent sign reaches this check and is refused like any other character outside
// the list.
Response routeAudience(Context& ctx, const std::string& platform) {
    if (platform.empty() || platform.size() > 32 ||
        platform.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789_-.") != std::string::npos)
        return notFoundPage();
    // Lower case makes "iOS" and "ios" one counter. Days are UTC: a hit at 00:30 in a UTC+1 zone
    // counts for the day before.
    ctx.storage.countAudienceHit(asciiLower(platform), utcDay(ctx.clock.nowMs()));
    Response response;
    response.contentType = "text/plain";
    // A cached answer would keep later hits from reaching the counter.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// GET checks the link and shows the form without using the link up; POST checks it again,
// validates the passwords and only then spends it. `now` is read once, so both checks of a POST
// judge expiry at the same instant.
Response routePasswordReset(Context& ctx, const Request& request) {
    const std::int64_t now = ctx.clock.nowMs();
    if (request.method == "GET") {
        const auto query = request.target.find('?');
        auto fields = parseForm(query == std::string::npos
                                    ? std::string_view()
                                    : std::string_view(request.target).substr(query + 1));
        // A missing field reads as an empty string, which isTokenText refuses.
        const std::string token = fields["token"];
        ResetLinkState state;
        // A malformed token leaves `state` as constructed, so this relies on a fresh
        // ResetLinkState not being `done`.
        if (isTokenText(token)) state = ctx.storage.inspectPasswordReset(hashToken(token), now);
        if (state.state != ResetOutcome::done)
            return htmlPage(410, kResetTitle,
                            "<p class=\"error\" id=\"erreur\">" +
                                htmlEscape(linkProblem(state.state)) + "</p>");
        return resetForm(token, state.firstName, "");
    }
    if (request.method != "POST")
        return htmlPage(405, kResetTitle, "<p>Requête non prise en charge.</p>");

    // The form may have been open for a while, so the link is checked anew: it can have expired or
    // been used since the GET.
    auto fields = parseForm(request.body);
    const std::string token = fields["token"];
    const std::string password = fields["password"];
    ResetLinkState state;
    if (isTokenText(token)) state = ctx.storage.inspectPasswordReset(hashToken(token), now);
    if (state.state != ResetOutcome::done)
        return htmlPage(
            410, kResetTitle,
            "<p class=\"error\" id=\"erreur\">" + htmlEscape(linkProblem(state.state)) + "</p>");
    // Only the first problem found is reported; the confirmation is compared last, once the
    // password itself is acceptable.
    std::string problem;
    if (!isValidUtf8(password)) {
        problem = "Le mot de passe contient des caractères non valides.";
    } else if (auto error = validateNewPassword(password)) {
        problem = *error;
    } else if (password != fields["confirmation"]) {
        problem = "Les deux mots de passe ne sont pas identiques.";
    }
    // Returns before usePasswordReset, so a rejected password does not cost the player the link.
    if (!problem.empty()) return resetForm(token, state.firstName, problem);

    // The slow hash is computed only for an accepted password. The store's outcome is checked once
    // more, because another request may have used the same link since it was inspected above.
    const ResetOutcome outcome = ctx.storage.usePasswordReset(
        hashToken(token), now, hashPassword(password, ctx.settings.passwordCost));
    if (outcome != ResetOutcome::done)
        return htmlPage(
            410, kResetTitle,
            "<p class=\"error\" id=\"erreur\">" + htmlEscape(linkProblem(outcome)) + "</p>");
    return htmlPage(200, kResetTitle,
                    "<p class=\"ok\" id=\"succes\">Votre mot de passe a été changé. Vous pouvez "
                    "maintenant vous connecter dans l'application avec ce nouveau mot de "
                    "passe.</p>");
}

}  // namespace qz::server
