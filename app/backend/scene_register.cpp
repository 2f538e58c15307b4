// The registration screen: six chained fields, the gender boxes and the canton list, blank or
// pre-filled from a Facebook profile (with the nickname suggestion), the form's checks in
// their order, then the account creation that signs the new player in (or, when the back-end
// confirms accounts by mail, sends the player back to sign-in with the address filled in).
#include <array>
#include <string>

#include "backend/account_texts.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

// The back-end's rule: at least 12 characters, a run of spaces counting as one.
constexpr std::size_t kMinPasswordLength = 12;

// Counts the bytes that start a character and skips a space that follows another space. "é" counts
// as 1 although it takes two bytes, and "a", two spaces, "b" counts as 3.
std::size_t passwordLength(const std::string& password) {
    std::size_t count = 0;
    // Zero is not a space, so a space at the very start is counted.
    char previous = 0;
    for (char c : password) {
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        if (!continuation && !(c == ' ' && previous == ' ')) ++count;
        // Updated for skipped bytes too, which is why three spaces in a row still count as one.
        previous = c;
    }
    return count;
}

constexpr double kSlideInMs = 600;
constexpr double kSlideInDelayMs = 200;
constexpr double kLabelSize = 15;
constexpr double kRowGap = 5;
constexpr double kAgeFieldWidth = 70;
constexpr double kGenderLeft = 100;
constexpr double kGenderBoxWidth = 100;
constexpr double kGenderBoxGap = 10;
constexpr double kDimmedAlpha = 0.3;
constexpr double kCantonRowHeight = 28;
constexpr double kButtonWidth = 260;
constexpr double kButtonHeight = 40;
constexpr double kButtonMargin = 5;

constexpr const char* kErrorTitle = "Erreur";

struct Canton {
    const char* label;
    const char* code;
};
// The position in this array is also the row number in the list, the index into cantonLabels_ and
// the value kept in canton_. The label is displayed; the code is what the account creation
// receives.
constexpr std::array<Canton, 8> kCantons = {{{"Berne", "BE"},
                                             {"Fribourg", "FR"},
                                             {"Genève", "GE"},
                                             {"Jura", "JU"},
                                             {"Neuchâtel", "NE"},
                                             {"Valais", "VS"},
                                             {"Vaud", "VD"},
                                             {"Autre", "CH"}}};

engine::TextStyle labelStyle() {
    engine::TextStyle s;
    s.font = "uncb.ttf";
    s.fontSize = kLabelSize;
    return s;
}

/// A text member of the profile record, when present as text.
std::optional<std::string> profileText(const engine::Json& profile, const char* key) {
    // profile_ is null when the form opens blank, so callers can pass it without a test of their
    // own.
    if (!profile.is_object()) return std::nullopt;
    auto it = profile.find(key);
    if (it == profile.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// create() stores the profile, computes the rows and builds the gender boxes and the button;
// show() adds the text fields and the canton list, then fills in what the profile offers. Gender
// and canton are kept in members as the player taps, while the texts stay in their fields until
// onValidate() reads them. Everything that slides in hangs from form_, so one "x" moves the whole
// form.
class RegisterScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json& params) override {
        app.topBar->setAction(std::nullopt, "Création de compte");
        app.topBar->showTopLabel(true);
        app.bottomBar->setAction("goBack");

        if (auto it = params.find("profile"); it != params.end() && it->is_object()) profile_ = *it;
        // Has to precede the builders, which read the row positions, the line height and the
        // button's place from members it sets.
        layOut();
        form_ = app.device.display().newGroup(&view());
        buildGenderSelector();
        buildButton();
        // Follows buildGenderSelector() because chooseGender() writes to the boxes. An absent or
        // different value chooses nothing: gender_ stays empty and neither box is dimmed.
        if (auto g = profileText(profile_, "gender")) {
            if (*g == "male") chooseGender("M");
            if (*g == "female") chooseGender("F");
        }
    }

    void show(engine::Phase phase, const engine::Json&) override {
        // Other phases are ignored, as a second pass would create the fields and the list again.
        if (phase != engine::Phase::Will) return;
        // Precedes prefill(), which writes straight into these fields.
        createFields();
        createCantonList();
        if (profile_.is_object()) {
            app.nativePlugin->viewEvent("enregistrement.facebook");
            prefill();
        } else {
            app.nativePlugin->viewEvent("enregistrement.formulaire");
        }
        // The offset is one full screen width to the right, enough to put the form out of sight.
        app.utils->transitionBack(form_, "x", form_->x + app.dim.screenWidth, kSlideInMs,
                                  engine::easing::outBack, kSlideInDelayMs);
    }

    void onLeaving() override {
        // The note belongs to this form; under the bar it would stand over the next screen.
        app.topBar->showTopLabel(false);
    }

  private:
    // ---------------------------------------------------------------- layout

    /// Every row's place, from the height of one line of the labels' type.
    void layOut() {
        line_ = app.device.graphics().layoutText("Ag", labelStyle()).height;
        fieldHeight_ = line_ * 1.3;
        double rowHeight = line_ + fieldHeight_;  // label, then its field
        // A row's y is the middle of its label, so the first one sits half a line below the gap
        // under the top bar.
        double y = app.dim.actionbarHeight + kRowGap + line_ / 2;
        for (double& row : rowY_) {
            row = y;
            y += rowHeight + kRowGap;
        }
        // After the loop, y stands at a seventh row, one step below the password, and that is
        // where the canton label goes.
        cantonLabelY_ = y;
        // The button's middle, counted up from the bottom. On a screen 480 high with bars of 30,
        // it is 480 - 30 - 5 - 20 = 425.
        buttonY_ =
            app.dim.screenHeight - app.dim.actionbarHeight - kButtonMargin - kButtonHeight / 2;
        listTop_ = cantonLabelY_ + line_ / 2 + 2;
        // The list fills the space down to the button but never shrinks below one row. With the
        // button at 425 and the list's top at 380, 20 is left and the height becomes 28.
        listHeight_ =
            std::max(kCantonRowHeight, buttonY_ - kButtonHeight / 2 - kButtonMargin - listTop_);
    }

    void createFields() {
        auto& utils = *app.utils;
        // All six are created with no successor and linked afterwards, because each link points to
        // a field further down the form.
        lastName_ = utils.createTextField("Nom*\u00a0:", "", {});
        firstName_ = utils.createTextField("Prénom*\u00a0:", "", {});
        nickname_ = utils.createTextField("Pseudo*\u00a0:", "", {});
        age_ = utils.createTextField("Âge\u00a0:", "number", {});
        email_ = utils.createTextField("Email*\u00a0:", "email", {});
        password_ = utils.createTextField("Mot de passe*\u00a0:", "password", {});
        // The return key walks the form in order; on the password it closes the keyboard.
        lastName_->next = NextField(firstName_);
        firstName_->next = NextField(nickname_);
        nickname_->next = NextField(age_);
        age_->next = NextField(email_);
        email_->next = NextField(password_);
        // The order must match rowY_: the index here picks the row. Age has index 3, the row that
        // buildGenderSelector() shares.
        const std::array fields = {lastName_, firstName_, nickname_, age_, email_, password_};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            fields[i]->y = rowY_[i];
            form_->insert(fields[i]);
        }
        // The age field is a narrow one at the left of its row.
        auto& ageField = *age_->textField;
        ageField.setSize(kAgeFieldWidth, ageField.height());
        // Makes x the left edge. From 10 and 70 wide, the field ends at 80, clear of the gender
        // label that starts at 100.
        ageField.anchorX = 0;
        ageField.x = 10;

        // The first time the first name is finished, the nickname is suggested from it.
        firstName_->textField->addInputListener(whileShown([this](const engine::InputEvent& e) {
            // Leaving the field and pressing return both count as finishing; if both events
            // arrive, the handler's flag lets the first one through.
            if (e.phase == engine::InputPhase::Submitted || e.phase == engine::InputPhase::Ended)
                onFirstNameFinished();
        }));
    }

    void buildGenderSelector() {
        auto& display = app.device.display();
        // Row 3 is the age row, whose field is narrow enough to leave the right-hand side free.
        double rowY = rowY_[3];
        auto label = display.newText(form_.get(), "Sexe\u00a0:", kGenderLeft, rowY, labelStyle());
        label->anchorX = 0;
        label->color = Colors::black();
        double boxTop = rowY + line_ / 2;
        const std::array<std::pair<const char*, const char*>, 2> values = {
            {{"Homme", "M"}, {"Femme", "F"}}};
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto box = display.newGroup(form_.get());
            // The boxes start at 100 and 100 + 110 = 210, so the second one ends at 310.
            box->x = kGenderLeft + static_cast<double>(i) * (kGenderBoxWidth + kGenderBoxGap);
            box->y = boxTop;
            auto frame = display.newRoundedRect(box.get(), 0, 0, kGenderBoxWidth, fieldHeight_, 4);
            frame->anchorX = frame->anchorY = 0;
            frame->setFillColor(Colors::white());
            frame->strokeColor = Colors::main();
            frame->strokeWidth = 1.5;
            auto text = display.newText(box.get(), values[i].first, kGenderBoxWidth / 2,
                                        fieldHeight_ / 2, labelStyle());
            text->color = Colors::black();
            // A string of its own, captured by value, since the tap comes long after this function
            // has ended.
            std::string code = values[i].second;
            box->addTouchListener(app.utils->createClickHandler(
                [this, code](engine::TouchEvent&) { chooseGender(code); }));
            // Index 0 is "M" and index 1 is "F"; chooseGender() relies on that order when it dims.
            genderBoxes_[i] = box;
        }
    }

    void createCantonList() {
        auto& display = app.device.display();
        auto label = display.newText(form_.get(), "Canton\u00a0:", 10, cantonLabelY_, labelStyle());
        label->anchorX = 0;
        label->color = Colors::black();
        auto list = app.device.ui().newTableView(form_.get(), 10, listTop_,
                                                 app.dim.screenWidth - 20, listHeight_);
        list->anchorX = list->anchorY = 0;
        // Sized before any row is inserted, because rendering a row stores its label by index.
        cantonLabels_.assign(kCantons.size(), {});
        list->onRowRender = [this](engine::Group& row, std::size_t index, double, double h,
                                   const engine::Json&) {
            auto text =
                app.device.display().newText(&row, kCantons[index].label, 15, h / 2, labelStyle());
            text->anchorX = 0;
            text->color = Colors::black();
            cantonLabels_[index] = text;
        };
        list->onRowTouch = [this](std::size_t index, const engine::Json&) { chooseCanton(index); };
        // Rows go in after both handlers are set, so a row rendered on insertion already finds its
        // renderer.
        for (std::size_t i = 0; i < kCantons.size(); ++i) {
            engine::TableRow row;
            row.height = kCantonRowHeight;
            row.params = {{"code", kCantons[i].code}};
            list->insertRow(row);
        }
        cantonList_ = list;
    }

    void buildButton() {
        auto button = app.button->create(
            {"VALIDER"}, kButtonWidth, kButtonHeight,
            app.utils->createClickHandler([this](engine::TouchEvent&) { onValidate(); }));
        button->y = buttonY_;
        form_->insert(button);
    }

    void prefill() {
        auto first = profileText(profile_, "first_name");
        auto last = profileText(profile_, "last_name");
        if (first) firstName_->textField->text = *first;
        if (last) lastName_->textField->text = *last;
        // The suggestion needs both names; with one missing, the nickname is left blank here.
        if (first && last) nickname_->textField->text = suggestNickname(*first, *last);
        if (auto email = profileText(profile_, "email")) email_->textField->text = *email;
    }

    // ---------------------------------------------------------------- handlers

    void onFirstNameFinished() {
        // The suggestion is made once, so a nickname the player edits afterwards survives a return
        // to the first name. It takes the last name as it stands: "Jean" with that field still
        // empty gives "jean_".
        if (suggestionApplied_) return;
        suggestionApplied_ = true;
        nickname_->textField->text =
            suggestNickname(firstName_->textField->text, lastName_->textField->text);
    }

    void chooseGender(const std::string& code) {
        gender_ = code;
        // The chosen box is fully opaque and the other one dimmed, so a tap on either always sets
        // both.
        genderBoxes_[0]->alpha = code == "M" ? 1 : kDimmedAlpha;
        genderBoxes_[1]->alpha = code == "F" ? 1 : kDimmedAlpha;
    }

    void chooseCanton(std::size_t index) {
        auto paint = [this](std::size_t i, bool chosen) {
            // The list is held weakly and a row may have no group or no content; painting is then
            // skipped, while the choice itself is still recorded below.
            auto list = cantonList_.lock();
            auto* row = list ? list->rowGroup(i) : nullptr;
            if (!row || row->numChildren() == 0) return;
            // The first child is taken as the row's background; the cast leaves the row alone if
            // it is something other than a rectangle.
            if (auto* background = dynamic_cast<engine::Rect*>(&row->child(0)))
                background->setFillColor(chosen ? Colors::main() : Colors::white());
            if (auto text = cantonLabels_[i].lock())
                text->color = chosen ? Colors::white() : Colors::black();
        };
        // The old row is cleared while canton_ still names it. Tapping the chosen row again skips
        // this step and just repaints it.
        if (canton_ && *canton_ != index) paint(*canton_, false);
        canton_ = index;
        paint(index, true);
    }

    void onValidate() {
        const std::string last = lastName_->textField->text, first = firstName_->textField->text,
                          nick = nickname_->textField->text, email = email_->textField->text,
                          password = password_->textField->text, age = age_->textField->text;
        auto& ui = app.device.ui();
        // Shows one message and returns nothing, which allows "return refuse(...)" to leave this
        // function in one statement.
        auto refuse = [&ui](const char* message) { ui.showAlert(kErrorTitle, message, {"OK"}); };
        // The checks stop at the first failure, so the player sees one message at a time. Age,
        // gender and canton are not checked: they may be left out.
        if (last.empty()) return refuse("Merci de renseigner votre nom de famille.");
        if (first.empty()) return refuse("Merci de renseigner votre prénom.");
        if (nick.empty()) return refuse("Merci de renseigner un pseudo.");
        if (email.empty()) return refuse("Merci de renseigner votre adresse mail.");
        if (!Utils::isEmailValid(email))
            return refuse("Merci de renseigner une adresse mail valide.");
        if (password.empty()) return refuse("Merci de renseigner un mot de passe.");
        // Comes after the empty test, which has its own message. Eleven letters are refused, and
        // so are ten letters with two adjacent spaces, which count as 11.
        if (passwordLength(password) < kMinPasswordLength)
            return refuse("Le mot de passe doit compter au moins 12 caractères.");

        std::optional<std::string> canton;
        // Turns the row number into its code; with no row chosen, the optional stays empty and is
        // passed on that way.
        if (canton_) canton = kCantons[*canton_].code;
        App& a = app;
        // Taken before the call, so the outcomes can tell whether this showing is still on screen.
        // They capture the token and the app but not the screen object, which may be gone by then.
        auto alive = visit();
        ui.setActivityIndicator(true);
        // Three outcomes are handed over, in this order: account created and signed in, failure,
        // and account awaiting confirmation by mail.
        a.user->register_(
            first, last, nick, email, password, age, gender_, canton,
            [alive, &a] {
                // Switched off before the isShown test, so the indicator stops even when the
                // player has moved on.
                a.device.ui().setActivityIndicator(false);
                if (!isShown(alive)) return;
                a.topBar->setAction("login");
                a.device.ui().showAlert(
                    "Inscription", "Félicitations, vous êtes maintenant inscrit\u00a0!", {"OK"},
                    [alive, &a](const engine::AlertResult& r) {
                        // Closed another way, the player stays on the form,
                        // signed in.
                        if (!isShown(alive) || !r.clicked) return;
                        // The history and the hidden scenes are dropped before the menu opens, so
                        // that going back from it does not lead to the finished form.
                        a.utils->clearBackStack();
                        a.device.scenes().removeHidden();
                        a.utils->goTo(screens::kMenu, engine::Effect::SlideRight);
                    });
            },
            [alive, &a](const std::string& message) {
                a.device.ui().setActivityIndicator(false);
                if (!isShown(alive)) return;
                a.device.ui().showAlert(Api::kAlertTitle, message, {Api::kAlertButton});
            },
            [alive, &a, email](const std::string& message) {
                // Confirmed by mail: back to sign-in, the address already typed in.
                a.device.ui().setActivityIndicator(false);
                if (!isShown(alive)) return;
                a.device.ui().showAlert(
                    "Inscription", message, {"OK"}, [alive, &a, email](const engine::AlertResult&) {
                        // Tested again, since the player may have left between the opening of the
                        // alert and its closing.
                        if (!isShown(alive)) return;
                        // "email" is the key LoginScreen::show() looks for when it fills in the
                        // address.
                        const engine::Json params = {{"email", email}};
                        // Going back is tried first; if it reports false, the sign-in screen is
                        // opened directly. Both ways carry the same address.
                        if (!a.utils->goBack(engine::Effect::SlideRight, params))
                            a.utils->goTo(screens::kLogin, engine::Effect::SlideRight, params);
                    });
            });
    }

    engine::Json profile_;  // null when opened without a profile
    std::shared_ptr<engine::Group> form_;
    std::shared_ptr<TextFieldGroup> lastName_, firstName_, nickname_, age_, email_, password_;
    std::array<std::shared_ptr<engine::Group>, 2> genderBoxes_;
    std::weak_ptr<engine::TableView> cantonList_;
    // Indexed by canton. An entry is empty until its row has been rendered, so it is locked and
    // tested before use.
    std::vector<std::weak_ptr<engine::Text>> cantonLabels_;
    // Empty until a box is tapped or the profile supplies a known value; passed to the account
    // creation as it is.
    std::optional<std::string> gender_;
    std::optional<std::size_t> canton_;
    bool suggestionApplied_ = false;

    double line_ = 18, fieldHeight_ = 23;
    // The middles of the six labels, in the order of the fields: last name, first name, nickname,
    // age, e-mail, password.
    std::array<double, 6> rowY_{};
    double cantonLabelY_ = 0, listTop_ = 0, listHeight_ = 0, buttonY_ = 0;
};

}  // namespace

// The way other code obtains this screen, since the class is local to the file.
std::unique_ptr<engine::Scene> makeRegisterScreen(App& app) {
    return std::make_unique<RegisterScreen>(app);
}

}  // namespace quiz
