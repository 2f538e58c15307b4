// Registration, sign-in with throttling, and the lost-password link.
#include <sodium.h>

#include "server/text.hpp"
#include "support.hpp"

namespace qz::server::test {

namespace {

class Accounts : public ServiceFixture {};

// One departure from a valid registration and the message it must bring. `what` names the case
// when it fails.
struct RegisterCase {
    const char* what;
    Json change;  // members to set; null removes the member
    const char* error;
};

}  // namespace

TEST_F(Accounts, RegistrationValidatesEveryMemberWithAClearMessage) {
    // Each case changes a single member, so the message can come from no other mistake. The length
    // cases sit one past their limits: 51 for 50, 21 for 20, 129 for 128, and 11 where 12 are
    // needed. The password with runs of spaces has 20 characters as typed but 11 once each run
    // counts as one, "a b c defgh", and so is too short.
    const RegisterCase cases[] = {
        {"no last name", {{"lastName", nullptr}}, "Merci de renseigner votre nom de famille."},
        {"blank first name", {{"firstName", "   "}}, "Merci de renseigner votre prénom."},
        {"first name a number", {{"firstName", 12}}, "Le prénom doit être un texte."},
        {"long first name",
         {{"firstName", std::string(51, 'a')}},
         "Le prénom est trop long (50 caractères au plus)."},
        {"no nickname", {{"pseudo", ""}}, "Merci de renseigner un pseudo."},
        {"long nickname",
         {{"pseudo", std::string(21, 'x')}},
         "Le pseudo est trop long (20 caractères au plus)."},
        {"nickname with a line break",
         {{"pseudo", "ab\ncd"}},
         "Le champ « pseudo » contient des caractères non autorisés."},
        {"no e-mail", {{"email", nullptr}}, "Merci de renseigner votre adresse mail."},
        {"e-mail without dot",
         {{"email", "lea@exemple"}},
         "Merci de renseigner une adresse mail valide."},
        {"e-mail with two at signs",
         {{"email", "a@b@exemple.ch"}},
         "Merci de renseigner une adresse mail valide."},
        {"no password", {{"password", nullptr}}, "Merci de renseigner un mot de passe."},
        {"short password",
         {{"password", "abc"}},
         "Le mot de passe doit compter au moins 12 caractères."},
        {"eleven characters",
         {{"password", "onze-carac!"}},
         "Le mot de passe doit compter au moins 12 caractères."},
        {"twelve once its runs of spaces count as one",
         {{"password", "a      b  c    defgh"}},
         "Le mot de passe doit compter au moins 12 caractères."},
        {"129 characters",
         {{"password", std::string(129, 'x')}},
         "Le mot de passe est trop long (128 caractères au plus)."},
        {"password a number", {{"password", 123456}}, "Le mot de passe doit être un texte."},
        {"age with letters", {{"age", "3O"}}, "L'âge doit être un nombre entier."},
        {"age a boolean", {{"age", true}}, "L'âge doit être un nombre entier."},
        {"age zero", {{"age", "0"}}, "L'âge doit être compris entre 1 et 120 ans."},
        {"gender other", {{"gender", "X"}}, "Le sexe doit être « M » (homme) ou « F » (femme)."},
        {"canton unknown", {{"canton", "ZH"}}, "Le canton choisi n'est pas reconnu."},
        {"canton a number", {{"canton", 1}}, "Le canton choisi n'est pas reconnu."},
    };
    for (const RegisterCase& c : cases) {
        // Built afresh for each case, so a member changed or erased by one does not carry over to
        // the next.
        Json body = registration("lea", "lea@exemple.ch");
        for (auto& [key, value] : c.change.items()) {
            // Null stands for a member left out of the request, which is not the same as one sent
            // with an empty value; the empty nickname above covers that other form.
            if (value.is_null()) {
                body.erase(key);
            } else {
                body[key] = value;
            }
        }
        EXPECT_EQ(error(post("/api/user/register", body)), c.error) << c.what;
    }
    EXPECT_TRUE(storage->topScores(10).empty()) << "no refused registration stored anything";
}

TEST_F(Accounts, RegistrationAcceptsTheOptionalMembersLeftOutOrEmpty) {
    // The optional members are left out in two ways: gender and canton are missing altogether,
    // while the age is sent as an empty string, as a form with a blank field would do.
    Json body = registration("lea", "lea@exemple.ch");
    body.erase("gender");
    body.erase("canton");
    body["age"] = "";
    Json answer = envelope(post("/api/user/register", body));
    // `ASSERT` because the next lines read `data`, which a refusal need not carry.
    ASSERT_EQ(answer["error"], "OK");
    const std::string id = answer["data"]["idUser"];
    EXPECT_EQ(id.size(), 32u) << "128 random bits as hex";
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(Accounts, EmailAndNicknameAreUniqueWhateverTheirCase) {
    // Each of the two attempts below collides on one member only: the first has a new nickname and
    // the same address in other capitals, the second a new address and the same nickname. The
    // message therefore shows which check refused it.
    registerPlayer("Lea", "Lea@Exemple.ch");
    EXPECT_EQ(error(post("/api/user/register", registration("autre", "lea@exemple.CH"))),
              "Un compte existe déjà avec cette adresse mail.");
    EXPECT_EQ(error(post("/api/user/register", registration("LEA", "autre@exemple.ch"))),
              "Ce pseudo est déjà pris. Merci d'en choisir un autre.");
}

TEST_F(Accounts, PasswordIsStoredAsAnArgon2idHashOnly) {
    registerPlayer("lea", "lea@exemple.ch", "mon-secret-42");
    auto user = storage->userByEmail("lea@exemple.ch");
    ASSERT_TRUE(user);
    // `rfind` with position 0 can match at the very start and nowhere else, so this is a prefix
    // test. The prefix is part of the encoded hash, which also carries its parameters and salt.
    EXPECT_EQ(user->passwordHash.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(user->passwordHash.find("mon-secret-42"), std::string::npos);
}

TEST_F(Accounts, LoginAnswersTheAccountAndTheSameMessageForEveryRefusal) {
    const std::string id = registerPlayer("lea", "lea@exemple.ch", "mon-secret-42");
    // The address is typed in other capitals than at registration, so this also shows that sign-in
    // ignores its case.
    Json ok = envelope(
        post("/api/user/login", {{"email", "LEA@exemple.ch"}, {"password", "mon-secret-42"}}));
    ASSERT_EQ(ok["error"], "OK");
    EXPECT_EQ(ok["data"]["idUser"], id);
    EXPECT_EQ(ok["data"]["name"], "Léa Dupont");
    EXPECT_EQ(ok["data"]["nickname"], "lea");
    EXPECT_EQ(ok["data"]["score"], 0);
    EXPECT_EQ(ok["data"]["numGamesPlayed"], 0);
    // Searches the whole answer, not just the known members, so the password would be found under
    // whatever name it came back.
    EXPECT_FALSE(ok.dump().find("mon-secret") != std::string::npos);

    // A wrong password and an unknown address must read the same: a difference would tell anybody
    // which addresses have an account.
    const std::string wrong =
        error(post("/api/user/login", {{"email", "lea@exemple.ch"}, {"password", "mauvais"}}));
    const std::string unknown =
        error(post("/api/user/login", {{"email", "personne@exemple.ch"}, {"password", "mauvais"}}));
    EXPECT_EQ(wrong, "Adresse mail ou mot de passe incorrect.");
    EXPECT_EQ(unknown, wrong);
    EXPECT_EQ(error(post("/api/user/login", {{"email", "lea@exemple.ch"}, {"password", 5}})),
              "Merci de renseigner votre adresse mail et votre mot de passe.");
}

TEST_F(Accounts, GuessingFromOneAddressIsSlowedWhileTheOwnerStillSignsIn) {
    registerPlayer("lea", "lea@exemple.ch", "mon-secret-42");
    // The two bodies spell the address in different capitals, yet the wait below applies to both:
    // the failures are counted for the account whatever the spelling.
    const Json wrong = {{"email", "lea@exemple.ch"}, {"password", "mauvais"}};
    const Json right = {{"email", "LEA@exemple.ch"}, {"password", "mon-secret-42"}};
    const std::string guesser = "10.0.0.66";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(error(post("/api/user/login", wrong, guesser)),
                  "Adresse mail ou mot de passe incorrect.");
    // Past five failures each further guess waits, twice longer each time.
    EXPECT_EQ(error(post("/api/user/login", wrong, guesser)),
              "Trop de tentatives de connexion. Merci de réessayer dans 1 seconde.");
    // No time has passed since the refusal, so the wait belongs to the guessing address and not to
    // the account as a whole.
    EXPECT_EQ(error(post("/api/user/login", right, "10.0.9.9")), "OK")
        << "the owner, elsewhere, is not locked out";
    // The wait is over after exactly 1000 ms and the guess is judged again. It is the sixth
    // failure, which doubles the wait to two seconds. The attempt refused meanwhile did not count,
    // or the wait would now be four, and the owner's sign-in from elsewhere did not clear the
    // guesser's count.
    clock.advanceMs(1000);
    EXPECT_EQ(error(post("/api/user/login", wrong, guesser)),
              "Adresse mail ou mot de passe incorrect.");
    // While a wait runs even the right password is turned away, so the answer does not tell a
    // guesser that this one was right.
    EXPECT_EQ(error(post("/api/user/login", right, guesser)),
              "Trop de tentatives de connexion. Merci de réessayer dans 2 secondes.");
    // Each step jumps the longest wait, so all twelve guesses are judged and the failures reach 6
    // + 12 = 18. Doubling from one second after the fifth would give 2^13 = 8192 seconds; the cap
    // holds it at 900.
    for (int i = 0; i < 12; ++i) {
        clock.advanceMs(15 * 60 * 1000);
        post("/api/user/login", wrong, guesser);
    }
    EXPECT_EQ(error(post("/api/user/login", wrong, guesser)),
              "Trop de tentatives de connexion. Merci de réessayer dans 15 minutes.")
        << "the wait stops growing at a quarter of an hour";
    // The right password, once the wait is over, signs in even from the guessing address.
    clock.advanceMs(15 * 60 * 1000);
    EXPECT_EQ(error(post("/api/user/login", right, guesser)), "OK");
    // Follows the success with no time between, and is judged as an ordinary wrong password
    // instead of being made to wait.
    EXPECT_EQ(error(post("/api/user/login", wrong, guesser)),
              "Adresse mail ou mot de passe incorrect.");
}

TEST_F(Accounts, AnAccountGuessedFromEverywhereGivesEachAddressFewerFreeGuesses) {
    registerPlayer("lea", "lea@exemple.ch", "mon-secret-42");
    const Json wrong = {{"email", "lea@exemple.ch"}, {"password", "mauvais"}};
    // Twenty addresses fail once each, so none of them uses up its own five free guesses; what
    // adds up is the account's total.
    for (int i = 0; i < 20; ++i) post("/api/user/login", wrong, "10.7.0." + std::to_string(i));
    // An address not seen before now gets one free guess where the previous test allowed five: its
    // first is judged and its second must already wait.
    EXPECT_EQ(error(post("/api/user/login", wrong, "10.7.0.99")),
              "Adresse mail ou mot de passe incorrect.");
    EXPECT_EQ(error(post("/api/user/login", wrong, "10.7.0.99")),
              "Trop de tentatives de connexion. Merci de réessayer dans 1 seconde.");
    // The owner still gets in from a new address, because the right password is given within the
    // free guess that remains.
    EXPECT_EQ(error(post("/api/user/login",
                         {{"email", "lea@exemple.ch"}, {"password", "mon-secret-42"}}, "10.0.9.9")),
              "OK");
}

TEST_F(Accounts, RepeatedFailuresFromOneAddressLockThatAddress) {
    registerPlayer("lea", "lea@exemple.ch", "mon-secret-42");
    // Each guess names a different account that does not exist, so no account gathers more than
    // one failure. What reaches the limit is the count kept for the address alone.
    for (int i = 0; i < 30; ++i)
        post("/api/user/login",
             {{"email", "x" + std::to_string(i) + "@exemple.ch"}, {"password", "devine"}},
             "10.9.9.9");
    const Json right = {{"email", "lea@exemple.ch"}, {"password", "mon-secret-42"}};
    // The lock goes straight to a quarter of an hour and covers an account that had no failure at
    // all, even with its right password. From another address the same sign-in passes.
    EXPECT_EQ(error(post("/api/user/login", right, "10.9.9.9")),
              "Trop de tentatives de connexion. Merci de réessayer dans 15 minutes.");
    EXPECT_EQ(error(post("/api/user/login", right, "10.1.1.1")), "OK");
}

TEST_F(Accounts, LostPasswordAnswersTheSameWhetherOrNotTheAccountExists) {
    registerPlayer("lea", "lea@exemple.ch");
    Response known = post("/api/user/passwordLost", {{"email", "lea@exemple.ch"}});
    Response unknown = post("/api/user/passwordLost", {{"email", "nul@exemple.ch"}});
    // The whole bodies are compared, so a difference in any member would show, not just one in the
    // message.
    EXPECT_EQ(known.body, unknown.body);
    EXPECT_EQ(error(known), "OK");
    // The outbox is where the difference does appear. `ASSERT_EQ` guards the reads of `mails[0]`
    // that follow.
    auto mails = storage->mails(false);
    ASSERT_EQ(mails.size(), 1u) << "only the real account gets a mail";
    EXPECT_EQ(mails[0].recipient, "lea@exemple.ch");
    EXPECT_NE(mails[0].body.find("http://quizoria.test/password/reset?token="), std::string::npos);
    EXPECT_EQ(error(post("/api/user/passwordLost", {{"email", "pas-une-adresse"}})),
              "Merci de renseigner une adresse mail valide.");
}

TEST_F(Accounts, LostPasswordMailsAreLimitedPerAccount) {
    registerPlayer("lea", "lea@exemple.ch");
    // Each request comes from another address, so a limit on addresses would not explain the
    // result: of six requests three bring a mail. The answer stays "OK" throughout and does not
    // show that the limit was reached.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(error(post("/api/user/passwordLost", {{"email", "lea@exemple.ch"}},
                             "10.0.1." + std::to_string(i))),
                  "OK");
    EXPECT_EQ(storage->mails(false).size(), 3u);
}

TEST_F(Accounts, ResetLinkSetsANewPasswordOnceAndOnlyOnce) {
    registerPlayer("lea", "lea@exemple.ch", "ancien-secret");
    post("/api/user/passwordLost", {{"email", "lea@exemple.ch"}});
    // The token is taken from the stored mail, the same way a player would get it; the answer to
    // the request does not carry it.
    const std::string token = tokenFromOutbox();
    ASSERT_EQ(token.size(), 64u);

    Response form = get("/password/reset?token=" + token);
    EXPECT_EQ(form.status, 200);
    EXPECT_NE(form.body.find("name=\"password\""), std::string::npos);
    // The greeting shows that the token alone led to the right account, since the request names no
    // player.
    EXPECT_NE(form.body.find("Bonjour Léa"), std::string::npos);

    // Built by hand because the page sends a form body, not the JSON that `post` takes. The
    // passwords are made of letters, digits and hyphens, which need no escaping in such a body.
    Request submit;
    submit.method = "POST";
    submit.target = "/password/reset";
    // Two different passwords are refused without using up the link: the same token must still
    // work in the next submission.
    submit.body = "token=" + token + "&password=nouveau-passe-1&confirmation=autre-passe-1";
    Response mismatch = service->handle(submit);
    EXPECT_NE(mismatch.body.find("Les deux mots de passe ne sont pas identiques."),
              std::string::npos);

    submit.body = "token=" + token + "&password=nouveau-passe-1&confirmation=nouveau-passe-1";
    Response done = service->handle(submit);
    EXPECT_EQ(done.status, 200);
    EXPECT_NE(done.body.find("Votre mot de passe a été changé."), std::string::npos);
    // Both directions matter: the new password signs in and the old one no longer does, so the
    // change replaced the hash and did not add a second way in.
    EXPECT_EQ(error(post("/api/user/login",
                         {{"email", "lea@exemple.ch"}, {"password", "nouveau-passe-1"}})),
              "OK");
    EXPECT_EQ(error(post("/api/user/login",
                         {{"email", "lea@exemple.ch"}, {"password", "ancien-secret"}})),
              "Adresse mail ou mot de passe incorrect.");

    // A used token is refused with 410 both when submitted and when the page is opened, and the
    // last sign-in shows that the refused submission changed nothing.
    submit.body = "token=" + token + "&password=encore-passe-1&confirmation=encore-passe-1";
    Response reused = service->handle(submit);
    EXPECT_EQ(reused.status, 410);
    EXPECT_NE(reused.body.find("Ce lien a déjà servi"), std::string::npos);
    EXPECT_NE(get("/password/reset?token=" + token).body.find("Ce lien a déjà servi"),
              std::string::npos);
    EXPECT_EQ(error(post("/api/user/login",
                         {{"email", "lea@exemple.ch"}, {"password", "encore-passe-1"}})),
              "Adresse mail ou mot de passe incorrect.");
}

TEST_F(Accounts, ResetLinkExpiresAfterAnHour) {
    registerPlayer("lea", "lea@exemple.ch", "ancien-secret");
    post("/api/user/passwordLost", {{"email", "lea@exemple.ch"}});
    const std::string token = tokenFromOutbox();
    // Exactly one hour, 3,600,000 ms: the link has already expired at the limit itself, not just
    // past it.
    clock.advanceMs(60 * 60 * 1000);
    Response page = get("/password/reset?token=" + token);
    EXPECT_EQ(page.status, 410);
    EXPECT_NE(page.body.find("Ce lien a expiré"), std::string::npos);
    // The submission must check the age again by itself, since a player may have opened the form
    // in time and sent it too late. The old password still signing in shows that nothing was
    // stored.
    Request submit;
    submit.method = "POST";
    submit.target = "/password/reset";
    submit.body = "token=" + token + "&password=nouveau-passe-1&confirmation=nouveau-passe-1";
    EXPECT_EQ(service->handle(submit).status, 410);
    EXPECT_EQ(error(post("/api/user/login",
                         {{"email", "lea@exemple.ch"}, {"password", "ancien-secret"}})),
              "OK");
}

TEST_F(Accounts, UnknownResetTokenShowsAClearMessage) {
    // No token, a token of the wrong length, and one made of markup: the three get the same page,
    // so the answer says nothing of what was wrong with the token.
    for (const char* target :
         {"/password/reset", "/password/reset?token=abc", "/password/reset?token=<script>"}) {
        Response page = get(target);
        EXPECT_EQ(page.status, 410) << target;
        // The apostrophe appears as `&#39;` because the text is escaped for HTML, so the expected
        // string has to be written the same way.
        EXPECT_NE(page.body.find("Ce lien n&#39;est pas valable."), std::string::npos) << target;
        // The token from the address must not come back as live markup, or a crafted link could
        // run a script in the page.
        EXPECT_EQ(page.body.find("<script>"), std::string::npos) << target;
    }
}

}  // namespace qz::server::test
