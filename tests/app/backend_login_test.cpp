// The login screen: the sign-in checks and their order, signing in with the welcome by name,
// the lost password with its indicator, the form button and every Facebook path.
#include "accounts_fixture.h"

namespace quiz::accounts_testing {
namespace {

// Each test starts on the login screen with the menu behind it, which is why goBack lands on the
// menu. The usual rhythm is to script the server's or Facebook's answer, tap, check what shows at
// once, then advance the device's clock so that the answer arrives and check the alert, the scene
// and the recorded requests.
class LoginScreen : public AccountsAppTest {
  protected:
    void SetUp() override {
        launch();
        open(screens::kLogin);
    }
    // An empty argument leaves its field untouched instead of emptying it, and typing adds to the
    // text already there. A test that fills the form twice has to clear the fields in between.
    void fill(const std::string& email, const std::string& password) {
        // The labels carry a no-break space before the colon. The lookup text has to contain it
        // too, since an ordinary space is a different character.
        if (!email.empty()) type("Email\u00a0:", email);
        if (!password.empty()) type("Mot de passe\u00a0:", password);
    }
};

TEST_F(LoginScreen, OpensWithBothBlocksInPlaceTheBarsSetAndItsView) {
    EXPECT_NE(findText("Créer un nouveau compte"), nullptr);
    EXPECT_NE(findText("J'ai un compte"), nullptr);
    EXPECT_NE(findText("avec mon compte Facebook"), nullptr);
    EXPECT_NE(findText("par un formulaire"), nullptr);
    EXPECT_NE(findText("SE CONNECTER"), nullptr);
    EXPECT_NE(findText("Mot de passe oublié"), nullptr);
    EXPECT_EQ(app->topBar->mainLabel().text(), "Non connecté");
    EXPECT_FALSE(app->topBar->secondLabel().isVisible);
    EXPECT_EQ(app->bottomBar->mainLabel().text(), "Revenir en arrière");
    // The last recorded view name tells which screen, and for the registration which way in, was
    // reported.
    EXPECT_EQ(views().back(), "connexion");
    // The upper block ends above the middle of the screen, the lower one starts there.
    EXPECT_LT(findText("par un formulaire")->bounds().yMax, app->dim.centerY);
    EXPECT_GT(findText("J'ai un compte")->bounds().yMin, app->dim.centerY);
    // The bottom bar takes the last actionbarHeight units of the screen, so the lowest text has to
    // end above it.
    EXPECT_LT(findText("Mot de passe oublié")->bounds().yMax,
              app->dim.screenHeight - app->dim.actionbarHeight);
    EXPECT_EQ(field("Email\u00a0:")->inputType, engine::InputType::Email);
    EXPECT_TRUE(field("Mot de passe\u00a0:")->isSecure);
}

TEST_F(LoginScreen, BlocksSlideInFromAboveAndBelow) {
    // SetUp has already let the first entrance finish, so the screen is left and entered again to
    // catch the blocks while they move.
    app->utils->goBack();
    device.advance(kScreenSettledMs);
    app->utils->goTo(screens::kLogin);
    // One millisecond in, the blocks are still practically at their starting places. These
    // positions are kept as numbers because the same labels are measured again once they have
    // settled.
    device.advance(1);
    double titleY = findText("Créer un nouveau compte")->bounds().yMin;
    double lowerY = findText("J'ai un compte")->bounds().yMin;
    device.advance(kScreenSettledMs);
    // y grows downwards: the upper block has to start more than 100 units above its resting place,
    // the lower one more than 100 below it. The margin keeps a tiny shift from passing as a slide.
    EXPECT_LT(titleY, findText("Créer un nouveau compte")->bounds().yMin - 100);
    EXPECT_GT(lowerY, findText("J'ai un compte")->bounds().yMin + 100);
}

// One round of the sign-in checks: what is typed in the two fields and the single message expected
// for it.
struct CheckCase {
    const char* email;
    const char* password;
    const char* message;
};

TEST_F(LoginScreen, SignInChecksRunInOrderAndOnlyTheFirstFailureIsShown) {
    const CheckCase cases[] = {
        {"", "", "Merci de renseigner votre adresse mail."},
        {"", "secret", "Merci de renseigner votre adresse mail."},
        {"a@b.ch", "", "Merci de renseigner une adresse mail valide."},  // six bytes
        {"ab@cdch", "secret", "Merci de renseigner une adresse mail valide."},
        {"abcd.ch", "secret", "Merci de renseigner une adresse mail valide."},
        {"a.b@cd.ch", "", "Merci de renseigner votre mot de passe."},
    };
    for (const auto& c : cases) {
        // Needed before fill, which skips empty values and would otherwise leave the previous
        // row's text in place.
        field("Email\u00a0:")->text.clear();
        field("Mot de passe\u00a0:")->text.clear();
        fill(c.email, c.password);
        tapText("SE CONNECTER");
        EXPECT_EQ(alertTitle(), "Erreur") << c.email;
        EXPECT_EQ(alertText(), c.message) << c.email;
        EXPECT_EQ(alertButtons(), std::vector<std::string>{"OK"});
        // The alert is answered in each round so that the next round reads its own alert and not
        // this one.
        answerAlert("OK");
    }
    // Checked once after all the rows: none of the refused forms reached the server.
    EXPECT_TRUE(sentTo("user/login").empty());
}

// The answer holds a different name and nickname on purpose: the welcome has to use "Zoé Martin"
// and the top bar "zozo", so a mix-up of the two members shows.
TEST_F(LoginScreen, SignInSendsTheTextsAsTypedAndWelcomesByNameNotNickname) {
    answerOk("POST api/user/login", {{"idUser", kPlayerId},
                                     {"name", "Zoé Martin"},
                                     {"nickname", "zozo"},
                                     {"score", 120},
                                     {"numGamesPlayed", 3}});
    fill("a@b.chx", "   ");  // seven bytes; a password of spaces goes as typed
    tapText("SE CONNECTER");
    // Checked before the clock moves, while the answer is still on its way. Later the check would
    // prove nothing, because the request would be over.
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible()) << "signing in shows no indicator";
    device.advance(50);
    auto sent = sentTo("user/login");
    // Fatal on purpose, since the next check reads the first element.
    ASSERT_EQ(sent.size(), 1u);
    // Comparing parsed JSON ignores the order of members but still fails on an extra or missing
    // one. The three spaces show that the password is not trimmed.
    EXPECT_EQ(engine::Json::parse(sent[0].body),
              (engine::Json{{"email", "a@b.chx"}, {"password", "   "}}));
    EXPECT_EQ(alertTitle(), "Connexion");
    EXPECT_EQ(alertText(), "Content de vous revoir, Zoé Martin\u00a0!");
    EXPECT_EQ(alertButtons(), std::vector<std::string>{"Merci"});
    EXPECT_EQ(app->topBar->mainLabel().text(), "zozo");
    EXPECT_TRUE(app->user->isConnected);
    answerAlert("Merci");
    EXPECT_EQ(scene(), screens::kMenu);
}

// The welcome has a single button, but it can also be dismissed without it. Both ways have to end
// on the menu, unlike the registration's success alert, which leaves the player on the form when
// closed this way.
TEST_F(LoginScreen, ClosingTheWelcomeAnotherWayAlsoGoesBack) {
    answerOk("POST api/user/login", {{"idUser", kPlayerId}, {"name", "Zoé"}, {"nickname", "z"}});
    fill("zoe@example.ch", "pw");
    pressReturn("Mot de passe\u00a0:");  // the password's return key signs in too
    device.advance(50);
    ASSERT_EQ(alertTitle(), "Connexion");
    EXPECT_EQ(device.ui().keyboardFocus(), nullptr) << "the keyboard closed";
    // Closes the alert without choosing a button, which is a different path from answerAlert.
    device.closeAlert();
    device.advance(kScreenSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
}

// Here the return key moves on to the next field, whereas on the password it submits the form.
TEST_F(LoginScreen, EmailReturnKeyMovesTheFocusToThePassword) {
    type("Email\u00a0:", "zoe@example.ch");
    pressReturn("Email\u00a0:");
    device.advance(20);  // the late focus of iOS
    EXPECT_EQ(device.ui().keyboardFocus(), field("Mot de passe\u00a0:"));
}

TEST_F(LoginScreen, RefusalOrNoConnectionShowsTheMessageAndKeepsTheFields) {
    // The error member holds a text to show, and the screen has to pass it on word for word.
    answer("POST api/user/login", {{"error", "Mot de passe incorrect."}});
    fill("zoe@example.ch", "bad");
    tapText("SE CONNECTER");
    device.advance(50);
    EXPECT_EQ(alertTitle(), "Erreur");
    EXPECT_EQ(alertText(), "Mot de passe incorrect.");
    answerAlert("OK");
    EXPECT_EQ(scene(), screens::kLogin);
    // Both texts survive the refusal, so the player can correct one of them without typing
    // everything again.
    EXPECT_EQ(field("Email\u00a0:")->text, "zoe@example.ch");
    EXPECT_EQ(field("Mot de passe\u00a0:")->text, "bad");
    EXPECT_FALSE(app->user->isConnected);

    // From here the connectivity check fails. The kept fields still pass the form's checks, so the
    // tap gets as far as the call, and the message is there without any advance of the clock.
    http().setProbeResult(false);
    tapText("SE CONNECTER");
    EXPECT_EQ(alertText(), Api::kNoConnection);
}

// The address goes through the same two checks as for signing in, while the password stays empty
// throughout and is not asked for.
TEST_F(LoginScreen, LostPasswordChecksTheAddressShowsTheIndicatorAndConfirms) {
    tapText("Mot de passe oublié");
    EXPECT_EQ(alertText(), "Merci de renseigner votre adresse mail.");
    answerAlert("OK");
    // "zoe@ch" has an @ but no dot, and only six bytes.
    type("Email\u00a0:", "zoe@ch");
    tapText("Mot de passe oublié");
    EXPECT_EQ(alertText(), "Merci de renseigner une adresse mail valide.");
    answerAlert("OK");
    EXPECT_TRUE(sentTo("user/passwordLost").empty());

    // Set directly, because typing would add to the bad address left in the field.
    field("Email\u00a0:")->text = "zoe@example.ch";
    answerOk("POST api/user/passwordLost");
    tapText("Mot de passe oublié");
    // The indicator has to be up between the tap and the answer, and gone once the answer is in.
    // Signing in, by contrast, shows none.
    EXPECT_TRUE(device.ui().isActivityIndicatorVisible());
    device.advance(50);
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
    auto sent = sentTo("user/passwordLost");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(engine::Json::parse(sent[0].body), (engine::Json{{"email", "zoe@example.ch"}}));
    EXPECT_EQ(alertTitle(), "Mot de passe oublié");
    EXPECT_EQ(alertText(),
              "Vous recevrez dans quelques instants un email contenant un lien pour choisir un "
              "nouveau mot de passe.");
    answerAlert("OK");
    EXPECT_EQ(scene(), screens::kLogin);
}

TEST_F(LoginScreen, LostPasswordFailureHidesTheIndicatorAndShowsTheMessage) {
    type("Email\u00a0:", "zoe@example.ch");
    // The list holds one scripted answer: status 500 with an empty body. There is no server text
    // to show, so the general network message has to appear.
    http().setAnswers("POST api/user/passwordLost",
                      engine::Json::array({{{"status", 500}, {"raw", ""}}}));
    tapText("Mot de passe oublié");
    device.advance(50);
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
    EXPECT_EQ(alertTitle(), "Erreur");
    EXPECT_EQ(alertText(), Api::kNetworkError);
    answerAlert("OK");

    // Without a connection the call ends during the tap itself. The indicator is therefore checked
    // with no advance: it must not be left on by a call that failed at once.
    http().setProbeResult(false);
    tapText("Mot de passe oublié");
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
    EXPECT_EQ(alertText(), Api::kNoConnection);
}

TEST_F(LoginScreen, FormButtonOpensABlankRegistration) {
    tapText("par un formulaire");
    device.advance(kScreenSettledMs);
    EXPECT_EQ(scene(), screens::kRegister);
    EXPECT_EQ(field("Nom*\u00a0:")->text, "");
    // This name marks the blank form. A form filled from a profile reports
    // "enregistrement.facebook" instead, so the two paths can be told apart even where the fields
    // look alike.
    EXPECT_EQ(views().back(), "enregistrement.formulaire");
}

// ---------------------------------------------------------------- Facebook

TEST_F(LoginScreen, FacebookNotReadySaysItIsMissingHereAndDoesNothingElse) {
    social().ready = false;
    tapText("avec mon compte Facebook");
    EXPECT_EQ(alertTitle(), "Facebook");
    EXPECT_EQ(alertText(),
              "La connexion avec Facebook n'est pas disponible sur cet appareil. Vous pouvez créer "
              "votre compte par le formulaire.");
    answerAlert("OK");
    EXPECT_EQ(scene(), screens::kLogin);
    // The readiness test has to come first: neither the log-in dialog nor a profile request may be
    // started.
    EXPECT_TRUE(social().loginsAsked.empty());
    EXPECT_TRUE(social().requestsSent.empty());
}

TEST_F(LoginScreen, FacebookLogInAsksBothPermissionsThenTheProfileAndPrefillsTheForm) {
    // Fake answers are keyed by the graph path, here "me", and hold the raw text that the screen
    // has to decode.
    social().answers["me"] = R"({"first_name":"Jean Marc","last_name":"Dupont",)"
                             R"("email":"jm@example.ch","gender":"male"})";
    tapText("avec mon compte Facebook");
    device.advance(kScreenSettledMs);
    // No token is set in this test, so the dialog has to be asked for once before the profile is
    // requested.
    ASSERT_EQ(social().loginsAsked.size(), 1u);
    EXPECT_EQ(social().loginsAsked[0], (std::vector<std::string>{"public_profile", "email"}));
    ASSERT_EQ(social().requestsSent.size(), 1u);
    EXPECT_EQ(social().requestsSent[0].graphPath, "me");
    EXPECT_EQ(social().requestsSent[0].method, "GET");
    EXPECT_EQ(social().requestsSent[0].params,
              (engine::Json{{"fields", "email,first_name,last_name,gender"}}));
    EXPECT_EQ(scene(), screens::kRegister);
    EXPECT_EQ(field("Prénom*\u00a0:")->text, "Jean Marc");
    EXPECT_EQ(field("Nom*\u00a0:")->text, "Dupont");
    // The suggestion is already applied on opening: "Jean Marc" becomes "jean_marc", then come an
    // underscore and the first two letters of "Dupont" in lower case.
    EXPECT_EQ(field("Pseudo*\u00a0:")->text, "jean_marc_du");
    EXPECT_EQ(field("Email*\u00a0:")->text, "jm@example.ch");
    EXPECT_EQ(views().back(), "enregistrement.facebook");
}

TEST_F(LoginScreen, FacebookWithATokenCurrentSkipsTheLogInDialog) {
    // With a token in place the permissions count as given, and the path begins directly with the
    // profile request.
    social().token = "still-valid";
    tapText("avec mon compte Facebook");
    device.advance(kScreenSettledMs);
    EXPECT_TRUE(social().loginsAsked.empty());
    ASSERT_EQ(social().requestsSent.size(), 1u);
    EXPECT_EQ(scene(), screens::kRegister);
}

// Cancelling and failing are treated alike: same message, no profile request. What happens next
// depends on how the alert is closed: OK opens the blank form, any other way stays on the login
// screen.
TEST_F(LoginScreen, FacebookRefusalLeadsAfterOkToTheBlankForm) {
    for (auto outcome : {engine::FakeSocialLogin::LoginOutcome::Cancelled,
                         engine::FakeSocialLogin::LoginOutcome::Failed}) {
        social().loginOutcome = outcome;
        tapText("avec mon compte Facebook");
        device.advance(20);
        EXPECT_EQ(alertTitle(), "Facebook");
        EXPECT_EQ(alertText(),
                  "Vous avez refusé d'autoriser l'application. Vous devrez donc remplir "
                  "manuellement les champs.");
        EXPECT_TRUE(social().requestsSent.empty());
        // Closed another way, the player stays here.
        device.closeAlert();
        device.advance(kScreenSettledMs);
        EXPECT_EQ(scene(), screens::kLogin);
    }
    // The fake still has the loop's last outcome, Failed, so this third try is refused too and
    // needs no new setup.
    tapText("avec mon compte Facebook");
    device.advance(20);
    answerAlert("OK");
    EXPECT_EQ(scene(), screens::kRegister);
    EXPECT_EQ(field("Prénom*\u00a0:")->text, "");
    EXPECT_EQ(views().back(), "enregistrement.formulaire");
}

// A profile request that fails differs from a refused log-in: even OK keeps the player on the
// login screen, and no blank form opens.
TEST_F(LoginScreen, FacebookProfileErrorKeepsThePlayerHere) {
    social().script(engine::Json::parse(R"({"answers": {"me": {"error": true}}})"));
    tapText("avec mon compte Facebook");
    device.advance(20);
    EXPECT_EQ(alertTitle(), "Facebook");
    EXPECT_EQ(alertText(), "Une erreur s'est produite.");
    answerAlert("OK");
    EXPECT_EQ(scene(), screens::kLogin);
}

TEST_F(LoginScreen, FacebookProfileThatDoesNotDecodeGivesTheBlankForm) {
    // The first text is not JSON at all. The second is valid JSON but a list where an object is
    // expected, so parsing without checking the kind would not be enough.
    for (const char* text : {"not json at all", "[1, 2]"}) {
        social().answers["me"] = text;
        tapText("avec mon compte Facebook");
        device.advance(kScreenSettledMs);
        EXPECT_EQ(scene(), screens::kRegister) << text;
        EXPECT_EQ(field("Prénom*\u00a0:")->text, "") << text;
        EXPECT_EQ(views().back(), "enregistrement.formulaire") << text;
        // Returns to the login screen so that the next round can find and tap the Facebook button
        // again.
        app->utils->goBack();
        device.advance(kScreenSettledMs);
    }
}

TEST_F(LoginScreen, FacebookResultAfterLeavingTheScreenIsIgnored) {
    tapText("avec mon compte Facebook");
    // The log-in is still pending here. The advance that follows delivers its result to a screen
    // that is no longer shown, and it must neither change the scene nor raise an alert.
    app->utils->goBack();  // before the log-in result arrives
    device.advance(kScreenSettledMs);
    EXPECT_EQ(scene(), screens::kMenu);
    EXPECT_FALSE(device.ui().currentAlert());
}

TEST_F(LoginScreen, ScreenshotWithAnAddressTyped) {
    fill("zoe@example.ch", "secret");
    // Takes the focus off the field before the picture is made. The test checks that the
    // screenshot call succeeds and compares the picture with nothing.
    device.ui().setKeyboardFocus(nullptr);
    EXPECT_TRUE(device.screenshot(screenshotPath("login.png")));
}

}  // namespace
}  // namespace quiz::accounts_testing
