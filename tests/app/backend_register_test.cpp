// The registration screen: the nickname suggestion, the pre-fill from a profile, the gender
// boxes and the canton list, the checks in their order, the request's members, and the
// success that signs the player in and returns to the menu.
#include "accounts_fixture.h"
#include "backend/account_texts.h"

namespace quiz::accounts_testing {
namespace {

// ---------------------------------------------------------------- text rules

struct NicknameCase {
    const char* first;
    const char* last;
    const char* expected;
    // Printed when the row fails, to name the rule that broke.
    const char* why;
};

// White space becomes an underscore, one for each run and even at the start. Then come an
// underscore and as many whole letters of the last name as fit in two bytes. In "Zürcher" the z
// takes one byte and the ü needs two more, so just "z" is kept. "Ünal" gives "ü", which fills both
// bytes. "李" needs three, so nothing follows the underscore.
TEST(NicknameSuggestion, JoinsTheLowerCasedFirstNameAndTwoBytesOfTheLastName) {
    const NicknameCase cases[] = {
        {"Jean", "Dupont", "jean_du", "plain"},
        {"Jean  Marc", "Dupont", "jean_marc_du", "a run of spaces is one _"},
        {"Anne \t\nMarie", "LE GALL", "anne_marie_le", "any white space, lower case"},
        {" Luc", "Ba", "_luc_ba", "nothing is trimmed"},
        {"Zoé", "D", "zoé_d", "last name shorter than two bytes"},
        {"Zoé", "", "zoé_", "no last name: ends in _"},
        {"ÉLODIE", "Œuvray", "élodie_œ", "French capitals are lowered, a whole 2-byte letter kept"},
        {"Ugo", "Zürcher", "ugo_z", "a cut letter is left out whole"},
        {"Ugo", "Ünal", "ugo_ü", "a 2-byte letter fits"},
        {"Kai", "李明", "kai_", "a 3-byte letter never fits"},
    };
    for (const auto& c : cases) EXPECT_EQ(suggestNickname(c.first, c.last), c.expected) << c.why;
}

// The limit counts bytes, and a character that would cross it is dropped whole, so the result
// stays valid UTF-8 and can be shorter than the limit.
TEST(Utf8Prefix, CutsAtTheByteCountWithoutSplittingACharacter) {
    EXPECT_EQ(utf8Prefix("abcdef", 3), "abc");
    EXPECT_EQ(utf8Prefix("ab", 3), "ab");
    EXPECT_EQ(utf8Prefix("aé", 2), "a");  // "é" is two bytes: the cut would split it
    EXPECT_EQ(utf8Prefix("aé", 3), "aé");
    // "€" takes three bytes, so nothing fits in two, and the letters after it are not pulled
    // forward.
    EXPECT_EQ(utf8Prefix("€uro", 2), "");
}

// ---------------------------------------------------------------- the screen

class RegisterScreen : public AccountsAppTest {
  protected:
    // Goes through the login screen as a player would, which puts it behind the form for the tests
    // that go back or look at the scenes left over.
    void openBlank() {
        launch();
        open(screens::kLogin);
        open(screens::kRegister);
    }
    // The same path, with a profile handed over as the Facebook log-in does it. The screen takes
    // its pre-fill from this parameter.
    void openWithProfile(const engine::Json& profile) {
        launch();
        open(screens::kLogin);
        open(screens::kRegister, {{"profile", profile}});
    }
    // Expects the fields to be empty, since typing adds to what is there. The age, the gender and
    // the canton are left out because the form is valid without them.
    void fillValid() {
        type("Nom*\u00a0:", "Martin");
        type("Prénom*\u00a0:", "Zoé");
        type("Email*\u00a0:", "zoe@example.ch");  // leaving the first name suggests "zoé_ma"
        type("Mot de passe*\u00a0:", "secret-de-zoe");
        device.ui().setKeyboardFocus(nullptr);
        // Set last and directly, so the nickname is "zozo" whether or not this pass triggered the
        // one-time suggestion.
        field("Pseudo*\u00a0:")->text = "zozo";
    }
    // Null when no scene is shown or when the scene holds no table.
    engine::TableView* cantonList() {
        auto* s = device.scenes().currentScene();
        return s ? findList(s->view()) : nullptr;
    }
    // Goes down the groups depth first and returns the first table it meets, so it relies on the
    // canton list being the first one in the scene.
    static engine::TableView* findList(const engine::Group& root) {
        for (const auto& c : root.children()) {
            if (auto* t = dynamic_cast<engine::TableView*>(c.get())) return t;
            if (auto* g = dynamic_cast<const engine::Group*>(c.get()))
                if (auto* t = findList(*g)) return t;
        }
        return nullptr;
    }
    /// Taps a canton row by its label.
    void tapCanton(const std::string& label) {
        // Fails the test when the list or the label is missing. Such a failure leaves this helper
        // but not the calling test, which runs on.
        auto* list = cantonList();
        ASSERT_NE(list, nullptr);
        for (std::size_t i = 0; i < list->rowCount(); ++i) {
            auto* row = list->rowGroup(i);
            // A row's child 0 is its background and child 2 its label. Rows without a group or
            // with fewer than three children are passed over.
            if (row && row->numChildren() > 2 && row->child(2).displayedText() == label) {
                // Rows lie 28 units apart. Stopping 20 units short puts the row a little below the
                // list's top edge, where the tap can reach it: row 5 starts at 140, so the list
                // scrolls to 120.
                list->scrollTo(static_cast<double>(i) * 28 - 20);
                device.tap(row->child(0));
                return;
            }
        }
        FAIL() << "no canton " << label;
    }
    // Needs the form to be open. An unknown label gives a default colour and not a failure, so the
    // caller's comparison has to catch it.
    engine::Color rowColor(const std::string& label) {
        auto* list = cantonList();
        for (std::size_t i = 0; i < list->rowCount(); ++i) {
            auto* row = list->rowGroup(i);
            if (row->child(2).displayedText() == label) return row->child(0).fillPaint().color;
        }
        return {};
    }
    // Reads the text in child 2, where rowColor reads the background in child 0. A chosen row
    // changes both.
    engine::Color labelColor(const std::string& label) {
        auto* list = cantonList();
        for (std::size_t i = 0; i < list->rowCount(); ++i) {
            auto* row = list->rowGroup(i);
            if (row->child(2).displayedText() == label) return row->child(2).fillPaint().color;
        }
        return {};
    }
    // The dimming is set on the group round the label, not on the label, so the parent's alpha is
    // the one to read.
    double boxAlpha(const std::string& label) { return findText(label)->parent()->alpha; }
    // Gives the latest request when there are several. With none sent it gives a null value, so a
    // comparison fails instead of reading past the end of the list.
    engine::Json registrationBody() {
        auto sent = sentTo("user/register");
        return sent.empty() ? engine::Json() : engine::Json::parse(sent.back().body);
    }
};

TEST_F(RegisterScreen, BlankFormHasEveryFieldNoChoiceAndTheRequiredLabel) {
    openBlank();
    for (const char* label : {"Nom*\u00a0:", "Prénom*\u00a0:", "Pseudo*\u00a0:", "Âge\u00a0:",
                              "Email*\u00a0:", "Mot de passe*\u00a0:"}) {
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(field(label), nullptr) << label;
        EXPECT_EQ(field(label)->text, "") << label;
    }
    EXPECT_EQ(field("Âge\u00a0:")->inputType, engine::InputType::Number);
    EXPECT_LT(field("Âge\u00a0:")->width(), 100);
    EXPECT_EQ(field("Email*\u00a0:")->inputType, engine::InputType::Email);
    EXPECT_TRUE(field("Mot de passe*\u00a0:")->isSecure);
    // With no choice made, both boxes are at full strength. Dimming starts with the first choice
    // and marks the box that was not picked.
    EXPECT_DOUBLE_EQ(boxAlpha("Homme"), 1);
    EXPECT_DOUBLE_EQ(boxAlpha("Femme"), 1);
    EXPECT_EQ(rowColor("Berne"), Colors::white());
    EXPECT_TRUE(app->topBar->secondLabel().isVisible);
    EXPECT_EQ(app->topBar->secondLabel().text(), "* champs requis");
    EXPECT_EQ(app->bottomBar->mainLabel().text(), "Revenir en arrière");
    EXPECT_EQ(views().back(), "enregistrement.formulaire");
    // Everything lies between the bars.
    auto* validate = findText("VALIDER");
    ASSERT_NE(validate, nullptr);
    EXPECT_LT(validate->bounds().yMax, app->dim.screenHeight - app->dim.actionbarHeight);
    EXPECT_LT(field("Mot de passe*\u00a0:")->bounds().yMax,
              findText("Canton\u00a0:")->bounds().yMin);
}

TEST_F(RegisterScreen, FormSlidesInFromTheRightAfterAShortDelay) {
    launch();
    open(screens::kLogin);
    app->utils->goTo(screens::kRegister);
    // Still within the delay and the slide: the button's left edge lies beyond the right side of
    // the screen, so nothing of it is visible yet.
    device.advance(150);
    EXPECT_GT(findText("VALIDER")->bounds().xMin, app->dim.screenWidth);
    device.advance(kScreenSettledMs);
    // Left edge plus half the width is the button's middle, which has to rest within one unit of
    // the screen's centre.
    EXPECT_NEAR(findText("VALIDER")->bounds().xMin + findText("VALIDER")->bounds().width() / 2,
                app->dim.centerX, 1);
}

TEST_F(RegisterScreen, ReturnKeysWalkTheFormAndThePasswordClosesTheKeyboard) {
    openBlank();
    const char* order[] = {"Nom*\u00a0:", "Prénom*\u00a0:", "Pseudo*\u00a0:",
                           "Âge\u00a0:",  "Email*\u00a0:",  "Mot de passe*\u00a0:"};
    device.ui().setKeyboardFocus(field(order[0]));
    // Stops one short of the end, because the last field has no successor. Its return key is
    // tested on its own below.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        pressReturn(order[i]);
        // The focus moves a moment after the key, so the clock has to advance before it is read.
        device.advance(20);
        EXPECT_EQ(device.ui().keyboardFocus(), field(order[i + 1])) << order[i];
    }
    pressReturn("Mot de passe*\u00a0:");
    device.advance(20);
    EXPECT_EQ(device.ui().keyboardFocus(), nullptr);
}

TEST_F(RegisterScreen, FirstFinishOfTheFirstNameSuggestsTheNicknameOnlyOnce) {
    openBlank();
    type("Prénom*\u00a0:", "Zoé");
    // A nickname typed before the first name is finished for the first time is overwritten by the
    // suggestion. The test pins this down, surprising as it may look.
    field("Pseudo*\u00a0:")->text = "typed";
    device.ui().setKeyboardFocus(nullptr);  // leaving the first name with no last name yet
    // The last name is still empty, so the suggestion ends in the bare underscore.
    EXPECT_EQ(field("Pseudo*\u00a0:")->text, "zoé_");
    type("Nom*\u00a0:", "Martin");
    // The field now reads "Zoé Anne" beside "Martin". A second suggestion would give
    // "zoé_anne_ma", so the unchanged "zoé_" proves that it runs once.
    type("Prénom*\u00a0:", " Anne");
    // Finishes the field by the return key this time, so both ways of leaving it are covered.
    pressReturn("Prénom*\u00a0:");
    EXPECT_EQ(field("Pseudo*\u00a0:")->text, "zoé_") << "later edits leave the nickname alone";
}

TEST_F(RegisterScreen, ProfilePrefillsNamesEmailGenderAndTheSuggestion) {
    openWithProfile({{"first_name", "Jean Marc"},
                     {"last_name", "Dupont"},
                     {"email", "jm@example.ch"},
                     {"gender", "female"}});
    EXPECT_EQ(field("Nom*\u00a0:")->text, "Dupont");
    EXPECT_EQ(field("Prénom*\u00a0:")->text, "Jean Marc");
    EXPECT_EQ(field("Pseudo*\u00a0:")->text, "jean_marc_du");
    EXPECT_EQ(field("Email*\u00a0:")->text, "jm@example.ch");
    EXPECT_EQ(field("Mot de passe*\u00a0:")->text, "") << "nothing pre-fills the password";
    EXPECT_DOUBLE_EQ(boxAlpha("Femme"), 1);
    // 0.3 is the alpha of the box that was not chosen, so the profile's gender acts just like a
    // tap on the box.
    EXPECT_DOUBLE_EQ(boxAlpha("Homme"), 0.3);
    EXPECT_EQ(views().back(), "enregistrement.facebook");

    // The first-name field still applies the suggestion once, from the current texts.
    field("Pseudo*\u00a0:")->text = "mine";
    // Added to the text from the profile, giving "Jean Marc-Paul". The hyphen is not white space
    // and stays, hence "jean_marc-paul_du".
    type("Prénom*\u00a0:", "-Paul");
    device.ui().setKeyboardFocus(nullptr);
    EXPECT_EQ(field("Pseudo*\u00a0:")->text, "jean_marc-paul_du");
    field("Pseudo*\u00a0:")->text = "mine";
    // The pre-fill didn't use up the one suggestion, but the edit above did. This second edit
    // therefore leaves "mine" alone.
    type("Prénom*\u00a0:", "s");
    device.ui().setKeyboardFocus(nullptr);
    EXPECT_EQ(field("Pseudo*\u00a0:")->text, "mine");
}

TEST_F(RegisterScreen, ProfileWithAFirstNameOnlyLeavesTheNicknameEmpty) {
    // Mixes a missing last name, an unknown gender and an email that is a number. Each is left out
    // by itself, and the first name still arrives.
    openWithProfile({{"first_name", "Anne"}, {"gender", "other"}, {"email", 12}});
    EXPECT_EQ(field("Prénom*\u00a0:")->text, "Anne");
    EXPECT_EQ(field("Nom*\u00a0:")->text, "");
    // On opening, the nickname is suggested when both names are known. With one missing the field
    // stays empty.
    EXPECT_EQ(field("Pseudo*\u00a0:")->text, "");
    EXPECT_EQ(field("Email*\u00a0:")->text, "") << "a member that is not a text is left out";
    EXPECT_DOUBLE_EQ(boxAlpha("Homme"), 1) << "an unknown gender pre-selects nothing";
    EXPECT_DOUBLE_EQ(boxAlpha("Femme"), 1);
    // Entering and leaving the field without typing counts as finishing it, so the suggestion is
    // applied now, from the first name alone.
    device.ui().setKeyboardFocus(field("Prénom*\u00a0:"));
    device.ui().setKeyboardFocus(nullptr);
    EXPECT_EQ(field("Pseudo*\u00a0:")->text, "anne_");
}

TEST_F(RegisterScreen, GenderBoxesDimTheOtherChoice) {
    openBlank();
    // Choosing one box dims the other, and the next tap swaps them: the two alphas have to change
    // together, or both would look chosen.
    tapText("Homme");
    EXPECT_DOUBLE_EQ(boxAlpha("Homme"), 1);
    EXPECT_DOUBLE_EQ(boxAlpha("Femme"), 0.3);
    tapText("Femme");
    EXPECT_DOUBLE_EQ(boxAlpha("Homme"), 0.3);
    EXPECT_DOUBLE_EQ(boxAlpha("Femme"), 1);
}

TEST_F(RegisterScreen, CantonRowTakesTheMainColourAndThePreviousOneReturnsToWhite) {
    openBlank();
    tapCanton("Genève");
    EXPECT_EQ(rowColor("Genève"), Colors::main());
    EXPECT_EQ(labelColor("Genève"), Colors::white());
    tapCanton("Genève");  // tapping it again keeps it
    EXPECT_EQ(rowColor("Genève"), Colors::main());
    tapCanton("Autre");
    // At most one row is marked. Choosing "Autre" has to restore both colours of the previous row,
    // its white background and its black text.
    EXPECT_EQ(rowColor("Autre"), Colors::main());
    EXPECT_EQ(rowColor("Genève"), Colors::white());
    EXPECT_EQ(labelColor("Genève"), Colors::black());
}

struct FormCheck {
    const char* clear;  // the field left empty (or given a bad address)
    // What is put in the field instead of its valid text: empty, or a value that is filled in but
    // refused.
    const char* value;
    const char* message;
};

TEST_F(RegisterScreen, ChecksRunInOrderAndNothingIsSentUntilTheyPass) {
    openBlank();
    const FormCheck cases[] = {
        {"Nom*\u00a0:", "", "Merci de renseigner votre nom de famille."},
        {"Prénom*\u00a0:", "", "Merci de renseigner votre prénom."},
        {"Pseudo*\u00a0:", "", "Merci de renseigner un pseudo."},
        {"Email*\u00a0:", "", "Merci de renseigner votre adresse mail."},
        {"Email*\u00a0:", "z@e.ch", "Merci de renseigner une adresse mail valide."},
        {"Mot de passe*\u00a0:", "", "Merci de renseigner un mot de passe."},
        {"Mot de passe*\u00a0:", "onze-carac!",
         "Le mot de passe doit compter au moins 12 caractères."},
        {"Mot de passe*\u00a0:", "a     b  éèàçù  c",
         "Le mot de passe doit compter au moins 12 caractères."},
    };
    for (const auto& c : cases) {
        // Has to come before the field is broken, because it would write over the bad value.
        fillValid();
        field(c.clear)->text = c.value;
        tapText("VALIDER");
        EXPECT_EQ(alertTitle(), "Erreur") << c.message;
        EXPECT_EQ(alertText(), c.message);
        answerAlert("OK");
        // Empties what fillValid typed, since the next round would otherwise add its text to the
        // old one. The age is not in the list because no row fills it.
        for (const char* label : {"Nom*\u00a0:", "Prénom*\u00a0:", "Pseudo*\u00a0:",
                                  "Email*\u00a0:", "Mot de passe*\u00a0:"})
            field(label)->text.clear();
    }
    // With everything empty, only the first check speaks.
    tapText("VALIDER");
    // All the required fields are empty now, after the loop's last clearing, and the last name is
    // the first one asked for.
    EXPECT_EQ(alertText(), "Merci de renseigner votre nom de famille.");
    EXPECT_TRUE(sentTo("user/register").empty());
}

TEST_F(RegisterScreen, RequestLeavesOutGenderAndCantonWhenNoneAndSendsTheEmptyAge) {
    openBlank();
    answerOk("POST api/user/register", {{"idUser", kPlayerId}});
    fillValid();
    tapText("VALIDER");
    device.advance(50);
    // The comparison covers the whole object, so it also proves that gender and canton are absent,
    // not sent empty, whereas the age is sent as an empty text.
    EXPECT_EQ(registrationBody(), (engine::Json{{"firstName", "Zoé"},
                                                {"lastName", "Martin"},
                                                {"pseudo", "zozo"},
                                                {"email", "zoe@example.ch"},
                                                {"password", "secret-de-zoe"},
                                                {"age", ""}}));
}

TEST_F(RegisterScreen, RequestCarriesTheChosenGenderCantonAndTheAgeAsTyped) {
    openBlank();
    answerOk("POST api/user/register", {{"idUser", kPlayerId}});
    fillValid();
    // Set directly to a word: the field asks for a number keyboard, but the text goes out
    // unchecked and unconverted.
    field("Âge\u00a0:")->text = "trente";
    tapText("Homme");
    tapCanton("Valais");
    tapText("VALIDER");
    device.advance(50);
    auto body = registrationBody();
    // The request carries short codes, not the labels: "Homme" goes out as "M" and "Valais" as
    // "VS".
    EXPECT_EQ(body["gender"], "M");
    EXPECT_EQ(body["canton"], "VS");
    EXPECT_EQ(body["age"], "trente");
}

TEST_F(RegisterScreen, SuccessSignsInShowsTheIndicatorThenOkReturnsToTheMenu) {
    openBlank();
    answerOk("POST api/user/register", {{"idUser", kPlayerId}});
    fillValid();
    tapText("VALIDER");
    // Read before the clock moves, while the answer is still outstanding.
    EXPECT_TRUE(device.ui().isActivityIndicatorVisible());
    device.advance(50);
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
    EXPECT_EQ(alertTitle(), "Inscription");
    EXPECT_EQ(alertText(), "Félicitations, vous êtes maintenant inscrit\u00a0!");
    EXPECT_TRUE(app->user->isConnected);
    EXPECT_EQ(app->user->id, kPlayerId);
    // The server's answer held nothing but the id, so the name and the nickname shown come from
    // the form: first name, a space, last name.
    EXPECT_EQ(app->user->name, "Zoé Martin");
    EXPECT_EQ(app->topBar->mainLabel().text(), "zozo");
    answerAlert("OK");
    EXPECT_EQ(scene(), screens::kMenu);
    // Returning to the menu adds an entry instead of unwinding to the old one, and the screens
    // passed on the way are gone from the stack.
    EXPECT_EQ(app->utils->backStack(), (std::vector<std::string>{screens::kMenu, screens::kMenu}));
    EXPECT_EQ(device.scenes().getScene(screens::kLogin), nullptr) << "hidden screens removed";
}

TEST_F(RegisterScreen, AnAccountConfirmedByMailSendsThePlayerToSignInWithTheAddressTyped) {
    openBlank();
    const std::string message =
        "Un mail de confirmation vous a été envoyé. Ouvrez le lien qu'il contient pour activer "
        "votre compte, puis connectez-vous.";
    // An answer with confirm set and no id means that the account exists but is not active yet. It
    // comes as a success, so the screen has to look at confirm before it signs anyone in.
    answerOk("POST api/user/register", {{"confirm", true}, {"message", message}});
    fillValid();
    tapText("VALIDER");
    device.advance(50);
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
    EXPECT_EQ(alertTitle(), "Inscription");
    EXPECT_EQ(alertText(), message);
    EXPECT_FALSE(app->user->isConnected) << "nobody is signed in before the link is opened";
    // The id stays at -1, the value of a player who is not signed in.
    EXPECT_EQ(app->user->id, -1);
    answerAlert("OK");
    device.advance(kScreenSettledMs);
    EXPECT_EQ(scene(), screens::kLogin);
    ASSERT_NE(field("Email\u00a0:"), nullptr);
    // The address travels from the form to the login screen, so the player has just the password
    // left to type.
    EXPECT_EQ(field("Email\u00a0:")->text, "zoe@example.ch");
}

// The sign-in happens when the answer arrives, not when the alert is answered. The button decides
// merely whether the screen changes.
TEST_F(RegisterScreen, ClosingTheSuccessAnotherWayLeavesThePlayerOnTheFormSignedIn) {
    openBlank();
    answerOk("POST api/user/register", {{"idUser", kPlayerId}});
    fillValid();
    tapText("VALIDER");
    device.advance(50);
    device.closeAlert();
    device.advance(kScreenSettledMs);
    EXPECT_EQ(scene(), screens::kRegister);
    EXPECT_TRUE(app->user->isConnected);
}

TEST_F(RegisterScreen, RefusalShowsTheMessageAndKeepsTheFormForAnotherTry) {
    openBlank();
    answer("POST api/user/register", {{"error", "Ce pseudo est déjà pris."}});
    fillValid();
    tapCanton("Jura");
    tapText("VALIDER");
    device.advance(50);
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
    EXPECT_EQ(alertTitle(), "Erreur");
    EXPECT_EQ(alertText(), "Ce pseudo est déjà pris.");
    answerAlert("OK");
    EXPECT_EQ(field("Pseudo*\u00a0:")->text, "zozo");
    // The choice of canton has to survive a refusal as well as the texts, or the second request
    // would go out without it.
    EXPECT_EQ(rowColor("Jura"), Colors::main());
    EXPECT_FALSE(app->user->isConnected);
    // The same form is sent again with no field touched, which shows that the refusal left it
    // usable and still valid.
    answerOk("POST api/user/register", {{"idUser", kPlayerId}});
    tapText("VALIDER");
    device.advance(50);
    EXPECT_EQ(alertTitle(), "Inscription");
    // Counts both tries: the refused one and the one that succeeded.
    EXPECT_EQ(sentTo("user/register").size(), 2u);
}

TEST_F(RegisterScreen, ScreenshotOfAFilledFormWithACantonChosen) {
    openWithProfile({{"first_name", "Zoé"},
                     {"last_name", "Martin"},
                     {"gender", "female"},
                     {"email", "zoe.martin@example.ch"}});
    // The profile supplies the names, the email and the gender. The age and the password have to
    // be set by hand for the form to look filled.
    field("Âge\u00a0:")->text = "27";
    field("Mot de passe*\u00a0:")->text = "secret-de-zoe";
    tapCanton("Fribourg");
    // tapCanton scrolled the list to reach its row, so it is put back to the top for a picture
    // that is the same each time.
    cantonList()->scrollTo(0);
    device.advance(100);
    // Passes when the screenshot call succeeds. The look of the form is not compared with a
    // reference.
    EXPECT_TRUE(device.screenshot(screenshotPath("register_canton_chosen.png")));
}

}  // namespace
}  // namespace quiz::accounts_testing
