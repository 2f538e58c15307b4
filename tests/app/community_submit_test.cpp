// The question submission: the question's normal form and safe header values, the checks,
// the upload's headers with and without a photo, the photo fitted and saved as a JPEG one
// second after the capture, "VALIDER" pressed before that, and the delay off iOS.
#include <filesystem>
#include <fstream>

#include "accounts_fixture.h"
#include "community/question_texts.h"

namespace quiz::accounts_testing {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- texts

TEST(QuestionText, RunsOfWhiteSpaceBecomeOneSpaceAndLigaturesAreSpelledOut) {
    // A mixed run such as \r\n gives one space, and a run at the end leaves one behind: "fin\f"
    // becomes "fin ". Accented letters stay; only the ligatures are replaced.
    const std::pair<const char*, const char*> cases[] = {
        {"Quel  est\n\nle nom ?", "Quel est le nom ?"},
        {"ligne\r\nsuivante\tet\vfin\f", "ligne suivante et fin "},
        {"   ", " "},  // nothing is trimmed
        {"Un cœur, une Œuvre", "Un coeur, une OEuvre"},
        {"Lætitia et ÆSOP", "Laetitia et AESOP"},
        {"déjà vu", "déjà vu"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normaliseQuestion(in), out) << in;
}

TEST(QuestionText, HeaderValuesKeepTheTextButNeverALineBreak) {
    EXPECT_EQ(headerValue("Berne"), "Berne");
    // Unlike normaliseQuestion, headerValue leaves runs of spaces alone.
    EXPECT_EQ(headerValue("  deux  espaces "), "  deux  espaces ");
    EXPECT_EQ(headerValue("a\nb"), "a b");
    // The pair \r\n counts as one break and gives one space, not two.
    EXPECT_EQ(headerValue("a\r\nb"), "a b");
    EXPECT_EQ(headerValue("a\rb"), "a b");
    // The length is passed because a plain literal would end at the NUL and the test would only
    // see "a".
    EXPECT_EQ(headerValue(std::string("a\0b", 3)), "a b");
    EXPECT_EQ(idText(engine::Json(42)), "42");
    // An id may arrive as a floating-point number; it must not turn into "42.0".
    EXPECT_EQ(idText(engine::Json(42.0)), "42");
    EXPECT_EQ(idText(engine::Json(kPlayerId)), kPlayerId);
}

// ---------------------------------------------------------------- the screen

class SubmitQuestion : public ::testing::Test, public AccountsApp {
  protected:
    // The profile and environment are parameters so that the fixtures further down can run the
    // same set-up off iOS or in the simulator.
    explicit SubmitQuestion(const std::string& profile = "iphone4",
                            const std::string& environment = "device")
        : AccountsApp(profile, environment) {}
    void SetUp() override {
        answerOk("POST api/question");
        launchSignedIn();
        open(screens::kSubmitQuestion);
    }
    // Fills all five fields. The default question holds a line break, so the upload test also sees
    // it normalised.
    void fill(const std::string& question = "Quel fleuve\ntraverse Genève ?") {
        type("La question\u00a0:", question);
        type("La bonne réponse\u00a0:", "Le Rhône");
        type("3 mauvaises réponses\u00a0:", "La Saône");
        type("wrongAnswer2", "Le Rhin");
        type("wrongAnswer3", "La Loire");
        // Takes the focus off the last field, so the tests go on with no keyboard open.
        device.ui().setKeyboardFocus(nullptr);
    }
    /// The photo shown in the photo area, or null.
    engine::Image* photo() {
        auto* s = device.scenes().currentScene();
        return s ? findPhoto(s->view()) : nullptr;
    }
    static engine::Image* findPhoto(const engine::Group& root) {
        for (const auto& c : root.children()) {
            auto* image = dynamic_cast<engine::Image*>(c.get());
            // The frame of the photo area is an image too and is told apart by its file. Any other
            // image on this screen would be taken for the photo.
            if (image && image->imageFile() != "images/divers/block.png") return image;
            if (auto* g = dynamic_cast<const engine::Group*>(c.get()))
                if (auto* found = findPhoto(*g)) return found;
        }
        return nullptr;
    }
    /// The photo area's frame (the block under the prompt or the photo).
    const engine::DisplayObject* area() {
        // The photo takes the prompt's place in the same group, so whichever is present leads to
        // that group. One of them must be on the screen, and the frame must stay the group's first
        // child.
        auto* p = photo();
        const engine::Group* g = p ? p->parent() : findText(kPrompt)->parent();
        return &g->child(0);
    }
    /// Taps the photo area (its prompt or its photo) and lets the camera answer; returns the
    /// file name a photo taken now gets.
    std::string takePhoto() {
        // The name is the current second, so it is read before the tap: the 20 ms that follow
        // could carry the clock into the next second.
        std::string name = std::to_string(device.loop().unixSeconds()) + ".jpg";
        if (auto* p = photo())
            device.tap(*p);
        else
            tapText(kPrompt);
        device.advance(20);
        return name;
    }
    std::string tmpPath(const std::string& name) {
        return device.files().path(name, engine::BaseDir::Temporary);
    }
    std::vector<engine::HttpRequest> uploads() { return sentTo("question"); }

    static constexpr const char* kPrompt = "Cliquez ici pour vous prendre en photo";
};

TEST_F(SubmitQuestion, OpensWithItsFormThePromptAndTheBars) {
    EXPECT_NE(findText("Proposer une question"), nullptr);
    EXPECT_NE(findText(kPrompt), nullptr);
    EXPECT_NE(findText("VALIDER"), nullptr);
    EXPECT_EQ(field("La question\u00a0:")->type(), engine::ObjectType::TextBox);
    EXPECT_EQ(views().back(), "proposition");
    EXPECT_EQ(app->bottomBar->mainLabel().text(), "Revenir en arrière");
    EXPECT_EQ(app->topBar->mainLabel().text(), "zozo");
    // The button must end above the bottom bar, and the photo area must begin below the last
    // field.
    EXPECT_LT(findText("VALIDER")->bounds().yMax, app->dim.screenHeight - app->dim.actionbarHeight);
    EXPECT_GT(area()->bounds().yMin, field("wrongAnswer3")->bounds().yMax);
}

TEST_F(SubmitQuestion, ReturnKeysWalkTheFiveFieldsAndTheLastClosesTheKeyboard) {
    const char* order[] = {"La question\u00a0:", "La bonne réponse\u00a0:",
                           "3 mauvaises réponses\u00a0:", "wrongAnswer2", "wrongAnswer3"};
    device.ui().setKeyboardFocus(field(order[0]));
    // Covers the first four fields, each passing the focus to the next. The fifth has no next one
    // and is checked after the loop.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        pressReturn(order[i]);
        EXPECT_EQ(device.ui().keyboardFocus(), field(order[i + 1])) << order[i];
    }
    pressReturn("wrongAnswer3");
    EXPECT_EQ(device.ui().keyboardFocus(), nullptr);
}

TEST_F(SubmitQuestion, ChecksRunInOrderBeforeAnythingIsSent) {
    struct Case {
        const char* emptied;
        const char* message;
    };
    // One field is emptied per case, in the order of the form. The three wrong answers share one
    // message, whichever of them is missing.
    const Case cases[] = {
        {"La question\u00a0:", "Merci de renseigner la question."},
        {"La bonne réponse\u00a0:", "Merci de renseigner la bonne réponse."},
        {"3 mauvaises réponses\u00a0:", "Merci de renseigner les 3 mauvaises réponses."},
        {"wrongAnswer2", "Merci de renseigner les 3 mauvaises réponses."},
        {"wrongAnswer3", "Merci de renseigner les 3 mauvaises réponses."},
    };
    for (const auto& c : cases) {
        // Fills every field again, because the case before left one empty and its message would
        // come up first.
        for (const char* f : {"La question\u00a0:", "La bonne réponse\u00a0:",
                              "3 mauvaises réponses\u00a0:", "wrongAnswer2", "wrongAnswer3"})
            field(f)->text = "x";
        field(c.emptied)->text.clear();
        tapText("VALIDER");
        EXPECT_EQ(alertTitle(), "Erreur") << c.emptied;
        EXPECT_EQ(alertText(), c.message) << c.emptied;
        answerAlert("OK");
    }
    // Checked after all five refusals: not one of them may have sent a request or left the
    // indicator running.
    EXPECT_TRUE(uploads().empty());
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
}

TEST_F(SubmitQuestion, WithoutPhotoTheQuestionTravelsInHeadersWithNoBody) {
    fill();
    tapText("VALIDER");
    EXPECT_TRUE(device.ui().isActivityIndicatorVisible());
    ASSERT_EQ(uploads().size(), 1u) << "on iOS the proposal goes at once";
    auto r = uploads()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, kBackendBase + "api/question");
    EXPECT_DOUBLE_EQ(r.timeoutSec, 60);
    EXPECT_EQ(header(r, "idUser"), kPlayerId);
    EXPECT_EQ(header(r, "question"), "Quel fleuve traverse Genève ?");
    EXPECT_EQ(header(r, "correctAnswer"), "Le Rhône");
    EXPECT_EQ(header(r, "wrongAnswer1"), "La Saône");
    EXPECT_EQ(header(r, "wrongAnswer2"), "Le Rhin");
    EXPECT_EQ(header(r, "wrongAnswer3"), "La Loire");
    EXPECT_FALSE(hasHeader(r, "Content-Type"));
    EXPECT_FALSE(hasHeader(r, "filename"));
    // The player's id, the question, the right answer and three wrong ones. Counting them catches
    // an unexpected extra header.
    EXPECT_EQ(r.headers.size(), 6u);
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(r.bodyFile.empty());
    EXPECT_FALSE(r.reportProgress);

    device.advance(50);
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
    EXPECT_EQ(alertTitle(), "Question");
    EXPECT_EQ(alertText(),
              "Votre proposition a bien été prise en compte. Merci de votre participation.");
    // Only closing the success message leaves the screen; a failure keeps the player on the form.
    answerAlert("OK");
    EXPECT_EQ(scene(), screens::kMenu);
}

TEST_F(SubmitQuestion, AQuestionOfSpacesGoesAsOneSpaceAndAnswersStayOnOneHeaderLine) {
    // Spaces count as a filled field: the check lets them through, and normalising turns the four
    // into one.
    type("La question\u00a0:", "    ");
    field("La bonne réponse\u00a0:")->text = "Le\nRhône";
    field("3 mauvaises réponses\u00a0:")->text = " a ";
    field("wrongAnswer2")->text = "b\r\nc";
    field("wrongAnswer3")->text = "d";
    tapText("VALIDER");
    ASSERT_EQ(uploads().size(), 1u);
    auto r = uploads()[0];
    EXPECT_EQ(header(r, "question"), " ");
    EXPECT_EQ(header(r, "correctAnswer"), "Le Rhône");
    EXPECT_EQ(header(r, "wrongAnswer1"), " a ") << "otherwise as typed";
    // The break and the carriage return become a single space, which keeps the value on one header
    // line.
    EXPECT_EQ(header(r, "wrongAnswer2"), "b c");
}

TEST_F(SubmitQuestion, PhotoIsFittedToTheAreaAndSavedAsJpegOneSecondLater) {
    std::int64_t captured = device.loop().unixSeconds();
    takePhoto();
    EXPECT_EQ(camera().capturesAsked, 1);
    ASSERT_NE(photo(), nullptr);
    EXPECT_EQ(findText(kPrompt), nullptr) << "the prompt makes room for the photo";
    auto frame = area()->bounds(), shown = photo()->bounds();
    // A 480 x 640 portrait fills the area's height less 3 units, centred.
    EXPECT_NEAR(shown.height(), frame.height() - 3, 0.01);
    // The width follows from the photo's proportions: a height of 120 would give 120 * 480 / 640 =
    // 90.
    EXPECT_NEAR(shown.width(), shown.height() * 480 / 640, 0.01);
    EXPECT_NEAR((shown.xMin + shown.xMax) / 2, (frame.xMin + frame.xMax) / 2, 0.01);
    EXPECT_GE(shown.yMin, frame.yMin);

    const std::string name = std::to_string(captured) + ".jpg";
    // takePhoto has already advanced 20 ms, so this stops at 970 ms and the next advance at 1030
    // ms, on either side of the one second.
    device.advance(950);
    EXPECT_FALSE(fs::exists(tmpPath(name))) << "not before one second";
    device.advance(60);
    ASSERT_TRUE(fs::exists(tmpPath(name)));
    std::ifstream in(tmpPath(name), std::ios::binary);
    // A JPEG file begins with the bytes FF D8, so this checks the real format and not just the
    // file's name.
    char magic[2] = {};
    in.read(magic, 2);
    EXPECT_EQ(static_cast<unsigned char>(magic[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(magic[1]), 0xD8);
    auto size = device.graphics().imageSize(tmpPath(name));
    ASSERT_TRUE(size);
    // The file is measured in pixels and the screen in units, hence the content scale; one pixel
    // is allowed for rounding.
    EXPECT_NEAR(size->second, shown.height() * device.display().contentScale(), 1)
        << "the upload is the photo as fitted";

    fill();
    tapText("VALIDER");
    ASSERT_EQ(uploads().size(), 1u);
    auto r = uploads()[0];
    EXPECT_EQ(header(r, "Content-Type"), "image/jpeg");
    EXPECT_EQ(header(r, "filename"), name);
    // The photo travels as a file that is sent from disk, so it must stay in the temporary folder
    // until the upload is done.
    EXPECT_EQ(r.bodyFile, tmpPath(name));
    EXPECT_TRUE(r.reportProgress);
    // The six headers of a proposal without a photo, plus Content-Type and filename.
    EXPECT_EQ(r.headers.size(), 8u);
}

TEST_F(SubmitQuestion, ValidatePressedBeforeThePhotoIsWrittenWaitsForTheFile) {
    fill();
    const std::string name = takePhoto();
    // Pressed 20 ms after the capture, long before the file is written. The indicator shows at
    // once, although no request has gone out yet.
    tapText("VALIDER");
    EXPECT_TRUE(device.ui().isActivityIndicatorVisible());
    EXPECT_TRUE(uploads().empty()) << "the proposal waits for its photo";
    device.advance(500);
    EXPECT_TRUE(uploads().empty());
    // 20 + 500 + 520 = 1040 ms after the tap, just past the second at which the photo is written.
    device.advance(520);
    ASSERT_EQ(uploads().size(), 1u);
    auto r = uploads()[0];
    EXPECT_EQ(header(r, "filename"), name);
    EXPECT_TRUE(fs::exists(r.bodyFile)) << "the file exists when the request goes";
    device.advance(50);
    EXPECT_EQ(alertTitle(), "Question");
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
}

TEST_F(SubmitQuestion, CancelledCameraKeepsTheEarlierPhotoAndASecondPhotoReplacesIt) {
    const std::string firstName = takePhoto();
    auto* first = photo();
    // Makes the next capture end as if the player had cancelled it.
    camera().queueCancel();
    takePhoto();
    EXPECT_EQ(photo(), first) << "a cancelled capture changes nothing";
    device.advance(1100);
    // The cancelled capture must not stop the first photo from being saved either.
    EXPECT_TRUE(fs::exists(tmpPath(firstName)));

    // File names are made of whole seconds, so the clock must move on by at least one for the two
    // photos to get different names.
    device.advance(1000);
    const std::string secondName = takePhoto();
    EXPECT_NE(secondName, firstName);
    ASSERT_NE(photo(), nullptr);
    EXPECT_NE(photo(), first);
    std::size_t images = 0;
    // Counts the images in the group to show that the first photo was removed and not just covered
    // by the second.
    for (const auto& c : photo()->parent()->children())
        if (c->type() == engine::ObjectType::Image) ++images;
    EXPECT_EQ(images, 2u) << "the frame and one photo";
    device.advance(1100);
    fill();
    tapText("VALIDER");
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(header(uploads()[0], "filename"), secondName);
}

TEST_F(SubmitQuestion, FailureKeepsTheProposalAndItCanBeSentAgain) {
    // Replaces the success set up by the fixture. The server's own message is shown to the player
    // here.
    answer("POST api/question", {{"error", "Service fermé."}});
    takePhoto();
    device.advance(1100);
    fill();
    tapText("VALIDER");
    device.advance(50);
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
    EXPECT_EQ(alertTitle(), "Erreur");
    EXPECT_EQ(alertText(), "Service fermé.");
    answerAlert("OK");
    EXPECT_EQ(scene(), screens::kSubmitQuestion);
    EXPECT_NE(photo(), nullptr);
    EXPECT_EQ(field("La bonne réponse\u00a0:")->text, "Le Rhône");
    // From here the server accepts, so the second press sends the same form again with nothing
    // filled in anew.
    answerOk("POST api/question");
    tapText("VALIDER");
    device.advance(50);
    EXPECT_EQ(alertTitle(), "Question");
    ASSERT_EQ(uploads().size(), 2u);
    // The retry uses the file saved the first time; the photo is not written again under another
    // name.
    EXPECT_EQ(uploads()[1].bodyFile, uploads()[0].bodyFile);
}

// Only the device profile differs. The tests of SubmitQuestion are not run again for it, just
// those declared with this fixture.
class SubmitQuestionOffIos : public SubmitQuestion {
  protected:
    SubmitQuestionOffIos() : SubmitQuestion("android") {}
};

TEST_F(SubmitQuestionOffIos, ProposalGoesThreeSecondsAfterValidate) {
    fill();
    tapText("VALIDER");
    EXPECT_TRUE(device.ui().isActivityIndicatorVisible());
    // Stops 10 ms short of the three seconds; the next 20 ms cross them.
    device.advance(2990);
    EXPECT_TRUE(uploads().empty());
    device.advance(20);
    EXPECT_EQ(uploads().size(), 1u);
    device.advance(50);
    EXPECT_EQ(alertTitle(), "Question");
}

TEST_F(SubmitQuestionOffIos, LeavingBeforeTheProposalGoesSendsNothingAndHidesTheIndicator) {
    fill();
    tapText("VALIDER");
    device.advance(1000);
    EXPECT_TRUE(device.pressKey("back"));
    // Runs well past the moment the proposal was due, so a timer that outlived the screen would
    // show up as an upload.
    device.advance(4000);
    EXPECT_EQ(scene(), screens::kMenu);
    EXPECT_TRUE(uploads().empty());
    EXPECT_FALSE(device.ui().isActivityIndicatorVisible());
}

TEST_F(SubmitQuestionOffIos, PhotoWaitedForThenTheUsualDelay) {
    fill();
    takePhoto();
    tapText("VALIDER");
    // The photo is written one second after the capture, the proposal goes 3 s after that.
    device.advance(980 + 2960);
    // 20 + 980 + 2960 = 3960 ms after the tap, still short of 1000 for the photo plus 3000 for the
    // delay. The next 40 ms reach 4000.
    EXPECT_TRUE(uploads().empty());
    device.advance(40);
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(header(uploads()[0], "Content-Type"), "image/jpeg");
}

class SubmitQuestionInSimulator : public SubmitQuestion {
  protected:
    // Same phone, but in the simulator, where the camera is not asked and a picture from the app
    // stands in for the photo.
    SubmitQuestionInSimulator() : SubmitQuestion("iphone4", "simulator") {}
};

TEST_F(SubmitQuestionInSimulator, PhotoAreaTakesTheAppLogo) {
    const std::string name = takePhoto();
    ASSERT_NE(photo(), nullptr);
    EXPECT_EQ(photo()->imageFile(), "images/logo/quizo.png");
    EXPECT_EQ(camera().capturesAsked, 0);
    auto frame = area()->bounds(), shown = photo()->bounds();
    EXPECT_NEAR(shown.width(), frame.width(), 0.01) << "the wide logo fills the width";
    device.advance(1100);
    // The logo is saved after a second like a real photo, so the rest of the submission can be
    // tried without a camera.
    EXPECT_TRUE(fs::exists(tmpPath(name)));
}

TEST_F(SubmitQuestion, ADeviceWithoutACameraSaysSoAndMakesUpNoPhoto) {
    camera().available = false;
    takePhoto();
    EXPECT_EQ(alertTitle(), "Appareil photo");
    EXPECT_EQ(alertText(),
              "Cet appareil n'a pas d'appareil photo. Vous pouvez envoyer votre question sans "
              "photo.");
    EXPECT_EQ(camera().capturesAsked, 0);
    answerAlert("OK");
    EXPECT_EQ(photo(), nullptr);
    EXPECT_NE(findText(kPrompt), nullptr) << "the prompt stays";
    fill();
    tapText("VALIDER");
    // Waits past both the photo's second and the three-second delay, so a proposal sent twice
    // would be counted too.
    device.advance(3100);
    ASSERT_EQ(uploads().size(), 1u) << "the proposal goes without a photo";
}

TEST_F(SubmitQuestion, ThePhotoAreasFrameKeepsItsCornersAtAnySize) {
    // The cast relies on the group's first child being the frame image, as area() does. Its slice
    // settings keep the corners unstretched when the frame grows.
    auto& frame = static_cast<const engine::Image&>(*area());
    EXPECT_TRUE(frame.slice.any());
    EXPECT_GT(frame.bounds().height(), 3 * 36) << "far taller than the block's file";
}

TEST_F(SubmitQuestion, ScreenshotWithAPhoto) {
    fill("Quel fleuve traverse Genève ?");
    takePhoto();
    // Waits until the photo has been saved, so the picture shows the settled screen.
    device.advance(1100);
    EXPECT_TRUE(device.screenshot(screenshotPath("submit_question_photo.png")));
}

}  // namespace
}  // namespace quiz::accounts_testing
