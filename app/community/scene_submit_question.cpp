// The question submission screen: a signed-in player proposes a question, its right answer,
// three wrong ones and optionally a photo of themselves, sent in the headers of one upload
// whose body is the photo's JPEG as it is shown in the photo area.
#include <string>

#include "community/question_texts.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

// Lays out a form in two groups that slide in, then turns its texts and an optional photo into one
// upload. The layout is computed when the screen is created, upper half first, and the input
// fields are added to it when the screen is about to show. A photo is displayed at once but
// written to a file a little later, so a proposal validated in between is parked until the file
// exists. The photo's state decides whether a request goes out, waits or tries the save again, and
// a visit token keeps late answers from touching a screen that is gone.
constexpr double kSlideInMs = 800;
constexpr double kPhotoSaveDelayMs = 1000;
constexpr double kSendDelayMs = 3000;  // every platform but iOS
constexpr double kTimeoutSec = 60;
constexpr double kTitleSize = 18;
constexpr double kLabelSize = 15;
constexpr double kPromptSize = 13;
constexpr double kButtonSize = 20;
constexpr double kFieldGap = 4;
constexpr double kButtonHeight = 40;
constexpr double kMargin = 10;
constexpr double kPhotoInset = 3;  // the photo leaves the frame's lower edge visible
constexpr const char* kBlockImage = "images/divers/block.png";
// The block's rounded frame, kept at its size however large the block is drawn.
constexpr engine::Image::Slice kBlockSlice{12, 12, 12, 12};
constexpr const char* kSimulatorPhoto = "images/logo/quizo.png";
constexpr const char* kErrorTitle = "Erreur";
constexpr const char* kNoCameraTitle = "Appareil photo";
constexpr const char* kNoCameraText =
    "Cet appareil n'a pas d'appareil photo. Vous pouvez envoyer votre question sans photo.";

engine::TextStyle textStyle(double size, double width = 0) {
    engine::TextStyle s;
    s.font = "uncb.ttf";
    s.fontSize = size;
    s.width = width;
    s.align = engine::TextAlign::Center;
    return s;
}

class SubmitQuestionScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        app.bottomBar->setAction("goBack");
        auto& display = app.device.display();
        upper_ = display.newGroup(&view());
        lower_ = display.newGroup(&view());
        // Has to run before buildLower(), which starts the photo area from the fieldsBottom_
        // computed here.
        buildUpper();
        buildLower();
    }

    void show(engine::Phase phase, const engine::Json&) override {
        if (phase != engine::Phase::Will) return;
        app.nativePlugin->viewEvent("proposition");
        // Comes before the transitions so that the new fields, being children of upper_, move with
        // the title.
        createFields();
        // The distance that brings the upper group's lower edge to the top bar's edge. With a bar
        // of 40 and fieldsBottom_ at 250 it is 210. The lower group gets the matching distance to
        // the bottom bar.
        double upperHeight = fieldsBottom_ - app.dim.actionbarHeight;
        double lowerHeight = app.dim.screenHeight - app.dim.actionbarHeight - areaTop_;
        app.utils->transitionBack(upper_, "y", upper_->y - upperHeight, kSlideInMs,
                                  engine::easing::outBounce);
        app.utils->transitionBack(lower_, "y", lower_->y + lowerHeight, kSlideInMs,
                                  engine::easing::outBounce);
    }

    void onLeaving() override {
        // Leaving cancels the pending save and sending: the indicator goes with them.
        if (waiting_) app.device.ui().setActivityIndicator(false);
        // Cleared so that a later call does not switch off an indicator shown by something else.
        waiting_ = false;
    }

  private:
    // None until a first photo is shown, Pending until its save timer fires, then Saved or Failed
    // according to savePhoto(). A new photo goes back to Pending from either.
    enum class PhotoState { None, Pending, Saved, Failed };

    // ---------------------------------------------------------------- layout

    void buildUpper() {
        auto& display = app.device.display();
        const auto& d = app.dim;
        // y runs down the screen as a cursor: each element is placed at it, then it advances by
        // the element's height and a gap.
        double y = d.actionbarHeight + 4;
        auto title = display.newText(upper_.get(), "Proposer une question", d.centerX, y,
                                     textStyle(kTitleSize));
        title->anchorY = 0;
        title->color = Colors::black();
        y += title->height() + 4;
        auto rule = app.orangeBar->create();
        rule->y = y;
        upper_->insert(rule);
        y += 1 + kFieldGap;

        // The fields' places: a labelled field spans one line of label and its input.
        line_ = app.device.graphics().layoutText("Ag", textStyle(kLabelSize)).height;
        // Input heights follow the measured label line, so they scale with the font. A line of 18
        // gives 23.4 for a simple field and 46.8 for the question's taller box.
        double field = line_ * 1.3, box = line_ * 2.6;
        // A labelled field is placed by the middle of its label line, hence the half line. The
        // last two wrong answers have no label and use the cursor itself.
        questionY_ = y + line_ / 2;
        y += line_ + box + kFieldGap;
        rightY_ = y + line_ / 2;
        y += line_ + field + kFieldGap;
        wrong1Y_ = y + line_ / 2;
        y += line_ + field + kFieldGap;
        wrong2Y_ = y;
        y += field + kFieldGap;
        wrong3Y_ = y;
        y += field + kFieldGap;
        // With a line of 18 the five fields take 68.8 + 2 × 45.4 + 2 × 27.4 = 214.4, the last gap
        // included. buildLower() and show() both measure from this value.
        fieldsBottom_ = y;
    }

    void buildLower() {
        auto& display = app.device.display();
        const auto& d = app.dim;
        double width = d.screenWidth - 2 * kMargin;
        // The button is placed from the bottom upwards, and the photo area takes what is left
        // between the fields and the button.
        double buttonBottom = d.screenHeight - d.actionbarHeight - 4;
        double buttonTop = buttonBottom - kButtonHeight;
        areaTop_ = fieldsBottom_ + 2;
        // On a 480 high screen with bars of 40, the button's top is at 396; an area starting at
        // 282 then gets 396 - 6 - 282 = 108. On a shorter screen the height stops shrinking at 40.
        areaHeight_ = std::max(40.0, buttonTop - 6 - areaTop_);
        areaWidth_ = width;

        area_ = display.newGroup(lower_.get());
        // The group carries the offset, so the frame, the prompt and later the photo use
        // coordinates relative to the area's top left corner.
        area_->x = kMargin;
        area_->y = areaTop_;
        auto frame = display.newImage(area_.get(), kBlockImage, width, areaHeight_);
        frame->anchorX = frame->anchorY = 0;
        frame->slice = kBlockSlice;
        prompt_ = display.newText(area_.get(), "Cliquez ici pour vous prendre en photo", width / 2,
                                  areaHeight_ / 2, textStyle(kPromptSize, width - 20));
        prompt_->color = Colors::black();
        // The listener sits on the group and not on the prompt, so the area still reacts once a
        // photo has replaced the prompt, and the photo can be retaken.
        area_->addTouchListener(
            app.utils->createClickHandler([this](engine::TouchEvent&) { onPhotoAreaTapped(); }));

        auto button = display.newGroup(lower_.get());
        // The group stands at the button's centre, which is why the image and the label are both
        // placed at 0, 0.
        button->x = d.centerX;
        button->y = buttonTop + kButtonHeight / 2;
        display.newImage(button.get(), kBlockImage, width, kButtonHeight)->slice = kBlockSlice;
        auto label = display.newText(button.get(), "VALIDER", 0, 0, textStyle(kButtonSize));
        label->color = Colors::black();
        button->addTouchListener(
            app.utils->createClickHandler([this](engine::TouchEvent&) { onValidate(); }));
    }

    void createFields() {
        auto& utils = *app.utils;
        // The non-breaking space keeps the colon on the same line as the last word of the label.
        question_ = utils.createTextField("La question\u00a0:", "", {}, true);
        right_ = utils.createTextField("La bonne réponse\u00a0:", "", {});
        wrong1_ = utils.createTextField("3 mauvaises réponses\u00a0:", "", {});
        wrong2_ = utils.createTextField("", "", {});
        wrong3_ = utils.createTextField("", "", {});
        wrong2_->textField->id = "wrongAnswer2";
        wrong3_->textField->id = "wrongAnswer3";
        // Return walks the form; on the last wrong answer it closes the keyboard.
        question_->next = NextField(right_);
        right_->next = NextField(wrong1_);
        wrong1_->next = NextField(wrong2_);
        wrong2_->next = NextField(wrong3_);
        question_->y = questionY_;
        right_->y = rightY_;
        wrong1_->y = wrong1Y_;
        wrong2_->y = wrong2Y_;
        wrong3_->y = wrong3Y_;
        for (const auto& f : {question_, right_, wrong1_, wrong2_, wrong3_}) upper_->insert(f);
    }

    // ---------------------------------------------------------------- the photo

    void onPhotoAreaTapped() {
        auto& camera = app.device.camera();
        // The development simulator has no camera and stands in with the app's logo.
        if (app.device.system().profile().isSimulator()) {
            // Takes the same path as a real photo, so saving and uploading can be tried without a
            // camera.
            onPhoto(kSimulatorPhoto);
            return;
        }
        // Elsewhere no photo is made up: the player learns that the proposal goes without one.
        if (!camera.hasCamera()) {
            app.device.ui().showAlert(kNoCameraTitle, kNoCameraText, {"OK"});
            return;
        }
        camera.capturePhoto(whileShown([this](const std::optional<std::string>& path) {
            // Cancelled: an earlier photo and its file name stay.
            if (path) onPhoto(*path);
        }));
    }

    // Replaces whatever photo is there and starts the save over. The file does not exist yet when
    // this returns; photoState_ says so until the timer fires.
    void onPhoto(const std::string& file) {
        if (prompt_) {
            prompt_->removeSelf();
            // Reset so that a second photo does not try to remove the prompt again.
            prompt_.reset();
        }
        if (photo_) photo_->removeSelf();
        // Without this, the earlier photo's timer would still fire and save the new photo ahead of
        // its own delay.
        if (saveTimer_) app.device.loop().cancel(saveTimer_);

        photo_ = app.device.display().newImage(area_.get(), file);
        Utils::fitImage(*photo_, areaWidth_, areaHeight_ - kPhotoInset, true);
        photo_->x = areaWidth_ / 2;
        photo_->y = areaHeight_ / 2;
        // The name comes from the clock in whole seconds, so a photo taken in a later second gets
        // a file of its own.
        fileName_ = std::to_string(app.device.loop().unixSeconds()) + ".jpg";
        photoState_ = PhotoState::Pending;
        saveTimer_ = app.utils->performWithDelay(kPhotoSaveDelayMs, [this] { onPhotoSaveDue(); });
    }

    // Writes the photo as displayed, after fitting, and not the camera's file. It is called by the
    // timer and again by onValidate() after a failure. The checks on photo_ and the path come
    // first because the save dereferences the one and needs the other.
    bool savePhoto() {
        const std::string path = app.device.files().path(fileName_, engine::BaseDir::Temporary);
        bool ok =
            photo_ && !path.empty() &&
            app.device.graphics().saveJpeg(*photo_, app.device.display().contentScale(), path);
        photoState_ = ok ? PhotoState::Saved : PhotoState::Failed;
        return ok;
    }

    void onPhotoSaveDue() {
        // The timer has fired, so its id is forgotten; onPhoto() would otherwise cancel a timer
        // that is over.
        saveTimer_ = 0;
        bool ok = savePhoto();
        // "VALIDER" pressed before the file existed: the proposal waited for it.
        if (auto request = std::move(waitingRequest_)) {
            // Moving from an optional leaves it engaged with a moved-from value. Without the
            // reset, the next photo's save would find a request here and send it.
            waitingRequest_.reset();
            if (ok)
                dispatch(std::move(*request));
            else
                failPhoto();
        }
    }

    // Gives up this proposal but keeps the form and the Failed state, so pressing "VALIDER" again
    // makes another attempt at saving the photo.
    void failPhoto() {
        waiting_ = false;
        app.device.ui().setActivityIndicator(false);
        app.device.ui().showAlert(Api::kAlertTitle, Api::kGenericError, {Api::kAlertButton});
    }

    // ---------------------------------------------------------------- sending

    void onValidate() {
        // The checks follow the order of the form and stop at the first missing text, so the
        // player gets one alert at a time. Nothing is sent or changed before all five are filled.
        const std::string question = question_->textField->text;
        auto& ui = app.device.ui();
        if (question.empty()) {
            ui.showAlert(kErrorTitle, "Merci de renseigner la question.", {"OK"});
            return;
        }
        if (right_->textField->text.empty()) {
            ui.showAlert(kErrorTitle, "Merci de renseigner la bonne réponse.", {"OK"});
            return;
        }
        if (wrong1_->textField->text.empty() || wrong2_->textField->text.empty() ||
            wrong3_->textField->text.empty()) {
            ui.showAlert(kErrorTitle, "Merci de renseigner les 3 mauvaises réponses.", {"OK"});
            return;
        }

        // Each value must fit on one header line. The question goes through normaliseQuestion(),
        // which turns line breaks into spaces while collapsing white space; the answers go through
        // headerValue(), which keeps their spacing.
        engine::Json headers = {{"idUser", headerValue(idText(app.user->id))},
                                {"question", normaliseQuestion(question)},
                                {"correctAnswer", headerValue(right_->textField->text)},
                                {"wrongAnswer1", headerValue(wrong1_->textField->text)},
                                {"wrongAnswer2", headerValue(wrong2_->textField->text)},
                                {"wrongAnswer3", headerValue(wrong3_->textField->text)}};
        engine::Json request = {{"timeout", kTimeoutSec}};
        // True for Pending and Failed as well: the request can already name the file, because it
        // is only dispatched once that file has been written.
        const bool withPhoto = photoState_ != PhotoState::None;
        if (withPhoto) {
            headers["Content-Type"] = "image/jpeg";
            headers["filename"] = fileName_;
            // Must be the same name and directory that savePhoto() writes to.
            request["bodyFile"] = app.device.files().path(fileName_, engine::BaseDir::Temporary);
            request["progress"] = true;
        }
        request["headers"] = std::move(headers);

        ui.setActivityIndicator(true);
        // Set before the branches below, so that failPhoto() and onLeaving() find the indicator
        // accounted for whichever way the proposal goes.
        waiting_ = true;
        if (photoState_ == PhotoState::Pending) {
            // Parked here until onPhotoSaveDue() either dispatches it or reports the failed save.
            waitingRequest_ = std::move(request);
            return;
        }
        // The save is tried again only in the Failed state; the order of the two conditions keeps
        // a Saved photo from being written twice.
        if (photoState_ == PhotoState::Failed && !savePhoto()) {
            failPhoto();
            return;
        }
        dispatch(std::move(request));
    }

    // Takes the request by value because, except on iOS, it is sent after this function has
    // returned; the delayed lambda then owns it.
    void dispatch(engine::Json request) {
        if (app.device.system().platform() == "ios") {
            send(request);
            return;
        }
        app.utils->performWithDelay(kSendDelayMs,
                                    [this, request = std::move(request)] { send(request); });
    }

    void send(const engine::Json& request) {
        App& a = app;
        // The answer may come after the screen has left or been destroyed. The callbacks therefore
        // use only the App reference and this token until isShown() confirms the visit, and only
        // then touch members.
        auto alive = visit();
        a.api->call(
            a.api->submitQuestion, request,
            [this, alive, &a](const engine::Json&) {
                // Done before the visit is checked, since the indicator belongs to the whole app
                // and not to this screen.
                a.device.ui().setActivityIndicator(false);
                if (!isShown(alive)) return;
                waiting_ = false;
                a.device.ui().showAlert(
                    "Question",
                    "Votre proposition a bien été prise en compte. Merci de votre participation.",
                    {"OK"}, [alive, &a](const engine::AlertResult& r) {
                        // The visit is checked again because the player may have left while the
                        // alert was open. An alert closed without a button leaves the form on
                        // screen.
                        if (isShown(alive) && r.clicked) a.utils->goBack();
                    });
            },
            [this, alive, &a](const std::string& message) {
                a.device.ui().setActivityIndicator(false);
                if (!isShown(alive)) return;
                // The texts and the photo are kept, so the player can press "VALIDER" again
                // without retyping.
                waiting_ = false;
                a.device.ui().showAlert(Api::kAlertTitle, message, {Api::kAlertButton});
            });
    }

    std::shared_ptr<engine::Group> upper_, lower_, area_;
    std::shared_ptr<TextFieldGroup> question_, right_, wrong1_, wrong2_, wrong3_;
    std::shared_ptr<engine::Text> prompt_;
    std::shared_ptr<engine::Image> photo_;
    std::string fileName_;
    PhotoState photoState_ = PhotoState::None;
    // 0 means that no save is pending.
    engine::TimerId saveTimer_ = 0;
    // Filled only between "VALIDER" and the end of a pending photo save.
    std::optional<engine::Json> waitingRequest_;
    bool waiting_ = false;  // the indicator is shown for this screen's proposal

    // Set by buildUpper().
    double line_ = 18, questionY_ = 0, rightY_ = 0, wrong1Y_ = 0, wrong2Y_ = 0, wrong3Y_ = 0;
    // fieldsBottom_ comes from buildUpper(), the area's values from buildLower(); onPhoto() uses
    // the area's size to fit and centre the photo.
    double fieldsBottom_ = 0, areaTop_ = 0, areaHeight_ = 0, areaWidth_ = 0;
};

}  // namespace

std::unique_ptr<engine::Scene> makeSubmitQuestionScreen(App& app) {
    return std::make_unique<SubmitQuestionScreen>(app);
}

}  // namespace quiz
