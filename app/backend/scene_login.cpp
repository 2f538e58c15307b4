// The login screen: sign in with e-mail and password, ask for a lost password, or start an
// account, blank or pre-filled from the player's Facebook profile. Facebook only pre-fills the
// registration form; signing in to the back-end is always by e-mail and password.
#include <string>

#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

// Shows two blocks that slide in from above and below: account creation on top, sign-in
// underneath. create() builds the titles, buttons and link and works out where the fields go;
// show() then adds the fields and starts the slide. Sign-in goes through app.user and the lost
// password straight to the API, both after the same address checks. The Facebook path is driven by
// events: a log-in event triggers the profile request, and its answer opens the registration form.
// Late callbacks are wrapped in whileShown or test isShown before they show anything.
constexpr double kSlideInMs = 800;
constexpr double kTitleSize = 18;
constexpr double kLinkSize = 15;
constexpr double kButtonWidth = 290;
constexpr double kButtonHeight = 40;
constexpr double kBarGap = 8;  // between a separator and the title under it
constexpr double kFieldGap = 14;
constexpr double kSignInHeight = 34;

constexpr const char* kErrorTitle = "Erreur";
constexpr const char* kFacebookTitle = "Facebook";

engine::TextStyle textStyle(double size) {
    engine::TextStyle s;
    s.font = "uncb.ttf";
    s.fontSize = size;
    return s;
}

// Positions inside a block count from the top of its group, so moving the group carries its
// contents along. That is what lets show() animate a whole block through one "y".
class LoginScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        auto& d = app.dim;
        app.topBar->setAction(std::nullopt, "Connexion");
        app.topBar->showTopLabel(false);
        app.bottomBar->setAction("goBack");

        // These three edges are screen positions, and both build functions read them, so they are
        // set first. The upper block runs from under the top bar to the middle, the lower one from
        // there to the bottom bar.
        upperTop_ = d.actionbarHeight;
        middle_ = d.centerY;
        lowerBottom_ = d.screenHeight - d.actionbarHeight;
        buildUpperBlock();
        buildLowerBlock();
    }

    void show(engine::Phase phase, const engine::Json& params) override {
        // The other phases are ignored; running this again for one of them would insert a second
        // pair of fields and start a second slide.
        if (phase != engine::Phase::Will) return;
        app.nativePlugin->viewEvent("connexion");
        // Comes before the address is filled in, since email_ has no group to write to until this
        // has run.
        createFields();
        // Back from a registration confirmed by mail: the address the player just typed.
        if (auto email = params.find("email"); email != params.end() && email->is_string())
            email_->textField->text = email->get<std::string>();
        // Each block is offset by its own height, away from the middle. With edges at 30, 240 and
        // 450, both heights are 210: the upper offset position is 30 - 210 = -180 and the lower
        // one 240 + 210 = 450.
        double upperHeight = middle_ - upperTop_, lowerHeight = lowerBottom_ - middle_;
        app.utils->transitionBack(upper_, "y", upper_->y - upperHeight, kSlideInMs,
                                  engine::easing::outExpo);
        app.utils->transitionBack(lower_, "y", lower_->y + lowerHeight, kSlideInMs,
                                  engine::easing::outExpo);
    }

  private:
    // ---------------------------------------------------------------- layout

    void buildUpperBlock() {
        auto& display = app.device.display();
        upper_ = display.newGroup(&view());
        upper_->y = upperTop_;
        double y = kBarGap;
        auto title = display.newText(upper_.get(), "Créer un nouveau compte", app.dim.centerX, y,
                                     textStyle(kTitleSize));
        // With the anchor at the top, y is the title's upper edge, so adding its height below
        // gives the place of the next item.
        title->anchorY = 0;
        title->color = Colors::black();
        y += title->height() + 4;
        auto bar = app.orangeBar->create();
        bar->y = y;
        upper_->insert(bar);
        // The two buttons at one and two thirds of the space down to the middle of the screen.
        double space = (middle_ - upperTop_) - y;
        auto facebook = app.button->create(
            {"avec mon compte Facebook"}, kButtonWidth, kButtonHeight,
            app.utils->createClickHandler([this](engine::TouchEvent&) { onFacebookTapped(); }));
        facebook->y = y + space / 3;
        upper_->insert(facebook);
        auto form = app.button->create(
            {"par un formulaire"}, kButtonWidth, kButtonHeight,
            app.utils->createClickHandler([this](engine::TouchEvent&) { onFormTapped(); }));
        form->y = y + space * 2 / 3;
        upper_->insert(form);
    }

    void buildLowerBlock() {
        auto& display = app.device.display();
        lower_ = display.newGroup(&view());
        lower_->y = middle_;
        double y = 4;
        auto bar = app.orangeBar->create();
        bar->y = y;
        lower_->insert(bar);
        y += kBarGap - 2;
        auto title = display.newText(lower_.get(), "J'ai un compte", app.dim.centerX, y,
                                     textStyle(kTitleSize));
        title->anchorY = 0;
        title->color = Colors::black();
        y += title->height() + 4;
        auto bar2 = app.orangeBar->create();
        bar2->y = y;
        lower_->insert(bar2);
        // Kept in a member because the fields themselves are created later, in show().
        emailY_ = y + kFieldGap;

        // The field groups go between the title and the button; their height is known from
        // a field's line: label half-height plus 1.3 lines.
        double line = app.device.graphics().layoutText("Ag", textStyle(15)).height;
        double fieldHeight = line / 2 + line * 1.3;
        // Continuing that example, the password group starts 36 + 14 - 2 = 48 below the e-mail
        // group.
        passwordY_ = emailY_ + fieldHeight + kFieldGap - 2;
        double fieldsBottom = passwordY_ + fieldHeight;
        // Room between the fields and the bottom bar, shared by the button at one third and the
        // link at two thirds.
        double space = (lowerBottom_ - middle_) - fieldsBottom;

        auto signIn = app.button->create(
            {"SE CONNECTER"}, kButtonWidth, kSignInHeight,
            app.utils->createClickHandler([this](engine::TouchEvent&) { onSignIn(); }));
        signIn->y = fieldsBottom + space / 3;
        lower_->insert(signIn);

        auto link = display.newText(lower_.get(), "Mot de passe oublié", app.dim.centerX,
                                    fieldsBottom + space * 2 / 3, textStyle(kLinkSize));
        link->color = Colors::black();
        // An underline says it is a link.
        auto b = link->localBounds();
        // The bounds are relative to the link's own origin, so its y is added to bring the lower
        // edge into the block's coordinates.
        auto underline =
            display.newRect(lower_.get(), app.dim.centerX, link->y + b.yMax, b.width(), 1);
        underline->setFillColor(Colors::black());
        // The listener is on the text alone; the underline is a drawing and takes no taps of its
        // own.
        link->addTouchListener(
            app.utils->createClickHandler([this](engine::TouchEvent&) { onPasswordLost(); }));
    }

    void createFields() {
        auto& utils = *app.utils;
        // The password's return key closes the keyboard and signs in.
        password_ = utils.createTextField("Mot de passe\u00a0:", "password",
                                          NextField([this] { onSignIn(); }));
        // Created after the password although it stands above it: its return key needs the
        // password group, and on a first showing password_ would still be null before the line
        // above.
        email_ = utils.createTextField("Email\u00a0:", "email", NextField(password_), false, true);
        email_->y = emailY_;
        password_->y = passwordY_;
        lower_->insert(email_);
        lower_->insert(password_);
    }

    // ---------------------------------------------------------------- handlers

    void alertError(const std::string& message) {
        app.device.ui().showAlert(kErrorTitle, message, {"OK"});
    }

    /// The e-mail checks shared by sign-in and lost password; true when the address passes.
    bool checkEmail(const std::string& email) {
        // Tested apart from the format check so that a blank field gets its own message.
        if (email.empty()) {
            alertError("Merci de renseigner votre adresse mail.");
            return false;
        }
        if (!Utils::isEmailValid(email)) {
            alertError("Merci de renseigner une adresse mail valide.");
            return false;
        }
        return true;
    }

    void onSignIn() {
        const std::string email = email_->textField->text;
        const std::string password = password_->textField->text;
        if (!checkEmail(email)) return;
        if (password.empty()) {
            alertError("Merci de renseigner votre mot de passe.");
            return;
        }
        // Success and failure are both tied to this showing of the screen. A failure leaves the
        // fields as they were typed, ready for another attempt.
        app.user->connect(
            email, password, whileShown([this] {
                app.topBar->setAction("login");
                // However the welcome is closed, the player goes back where they came from.
                app.device.ui().showAlert(
                    "Connexion", "Content de vous revoir, " + app.user->name + "\u00a0!", {"Merci"},
                    whileShown([this](const engine::AlertResult&) { app.utils->goBack(); }));
            }),
            whileShown([this](const std::string& message) {
                app.device.ui().showAlert(Api::kAlertTitle, message, {Api::kAlertButton});
            }));
    }

    void onPasswordLost() {
        const std::string email = email_->textField->text;
        if (!checkEmail(email)) return;
        // The two handlers have to switch the activity indicator off even after the player has
        // left, so they hold the app and the visit token and never touch the screen object.
        App& a = app;
        auto alive = visit();
        a.device.ui().setActivityIndicator(true);
        a.api->call(
            a.api->passwordLost, engine::Json{{"email", email}},
            [alive, &a](const engine::Json&) {
                // Precedes the isShown test on purpose: returning first would leave the indicator
                // running over whichever screen came next.
                a.device.ui().setActivityIndicator(false);
                if (!isShown(alive)) return;
                a.device.ui().showAlert("Mot de passe oublié",
                                        "Vous recevrez dans quelques instants un email contenant "
                                        "un lien pour choisir un nouveau mot de passe.",
                                        {"OK"});
            },
            [alive, &a](const std::string& message) {
                a.device.ui().setActivityIndicator(false);
                if (!isShown(alive)) return;
                a.device.ui().showAlert(Api::kAlertTitle, message, {Api::kAlertButton});
            });
    }

    // Passes no parameters, which makes the registration screen open blank.
    void onFormTapped() { app.utils->goTo(screens::kRegister); }

    void onFacebookTapped() {
        auto& social = app.device.social();
        if (!social.isReady()) {
            // Not a passing hiccup: this device has no Facebook log-in at all.
            app.device.ui().showAlert(kFacebookTitle,
                                      "La connexion avec Facebook n'est pas disponible sur cet "
                                      "appareil. Vous pouvez créer votre compte par le formulaire.",
                                      {"OK"});
            return;
        }
        auto listener = whileShown([this](const engine::SocialEvent& e) { onFacebookEvent(e); });
        // Without a token, log-in comes first and its session event asks for the profile. With
        // one, that step is skipped and the profile is requested at once.
        if (!social.currentAccessToken()) {
            social.login({"public_profile", "email"}, listener);
        } else {
            // Set before the request goes out, because the answer comes back through this
            // listener; log-in takes the listener as an argument instead.
            social.setListener(listener);
            requestProfile();
        }
    }

    void requestProfile() {
        // These field names are the keys the registration screen reads from the record, so the two
        // lists have to change together.
        app.device.social().request("me", "GET",
                                    engine::Json{{"fields", "email,first_name,last_name,gender"}});
    }

    void onFacebookEvent(const engine::SocialEvent& e) {
        auto& ui = app.device.ui();
        // Session events report on the log-in; what gets past this branch is handled as the answer
        // to the profile request.
        if (e.type == engine::SocialEvent::Type::Session) {
            if (e.phase == engine::SocialEvent::Phase::Login) {
                requestProfile();
                return;
            }
            // Refused, cancelled or failed: "OK" leads to the blank form.
            ui.showAlert(kFacebookTitle,
                         "Vous avez refusé d'autoriser l'application. Vous devrez donc remplir "
                         "manuellement les champs.",
                         {"OK"}, whileShown([this](const engine::AlertResult& r) {
                             // Only a tap on the button moves on; when the alert is closed another
                             // way, the player stays on this screen.
                             if (r.clicked) app.utils->goTo(screens::kRegister);
                         }));
            return;
        }
        if (e.isError) {
            ui.showAlert(kFacebookTitle, "Une erreur s'est produite.", {"OK"});
            return;
        }
        // Text that does not decode to a record counts as no profile.
        auto profile = engine::Json::parse(e.response, nullptr, false);
        engine::Json params = engine::Json::object();
        if (profile.is_object()) params["profile"] = profile;
        // The record travels under "profile", the key RegisterScreen::create() looks up. Without
        // it the parameters are an empty object and the form opens blank.
        app.utils->goTo(screens::kRegister, std::nullopt, params);
    }

    std::shared_ptr<engine::Group> upper_, lower_;
    // Null until show() has run, so the handlers that read them rely on the screen having been
    // shown.
    std::shared_ptr<TextFieldGroup> email_, password_;
    // Starting values that create() replaces with the device's measurements before anything is
    // laid out.
    double upperTop_ = 30, middle_ = 240, lowerBottom_ = 450;
    // Measured from the top of lower_, not of the screen: set by buildLowerBlock() and read by
    // createFields().
    double emailY_ = 0, passwordY_ = 0;
};

}  // namespace

// LoginScreen is local to this file, so other code gets one through here, as a plain scene. The
// screen is built on the given app, which has to outlive it.
std::unique_ptr<engine::Scene> makeLoginScreen(App& app) {
    return std::make_unique<LoginScreen>(app);
}

}  // namespace quiz
