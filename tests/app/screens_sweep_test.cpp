// One sweep over the screens a player looks at, at the small and the tall phone, each saved
// in screens_sweep/ of the test's working folder: the menu, the account screens, the
// proposal with its photo frame and the no-camera message, the leaderboard, the rules handed
// to the browser, the game type and the answer screen (rows waiting for the countdown, a long
// answer, a time-out, the quit question). The checks here are the ones a glance at a picture would
// make.
#include <filesystem>

#include "game_fixture.h"

namespace quiz::gametest {
namespace {

constexpr const char* kLongAnswer =
    "Une réponse bien plus longue que les autres, qui tient sur deux lignes";
constexpr const char* kPlayerId = "5f2b9c0e7a1d4e3f8b6a0c9d2e1f4a7b";  // leaderboard_12's

// The solo game's answers with a long wrong answer in every question, and the leaderboard.
engine::Json sweepFixture() {
    engine::Json fixture = soloFixture();
    for (auto& q : fixture["GET api/game/data"][0]["body"]["data"]["gameData"]["questions"])
        q["answers"][1] = kLongAnswer;
    std::ifstream in(fixtureDir() + "/leaderboard_12.json");
    const engine::Json leaderboard = engine::Json::parse(in);
    for (auto it = leaderboard.begin(); it != leaderboard.end(); ++it) fixture[it.key()] = *it;
    return fixture;
}

class Sweep {
  public:
    explicit Sweep(const std::string& profile) : profile_(profile), p_(profile, sweepFixture()) {
        std::filesystem::create_directories("screens_sweep");
        p_.device.store().set("user", {{"isConnected", true},
                                       {"id", kPlayerId},
                                       {"name", "Zoé Martin"},
                                       {"nickname", "zozo"}});
        p_.start();
    }
    GamePhone& phone() { return p_; }
    void shot(const std::string& name) {
        EXPECT_TRUE(p_.device.screenshot("screens_sweep/" + profile_ + "_" + name + ".png"))
            << name;
    }
    void open(const std::string& scene) {
        p_.app->utils->goTo(scene);
        p_.advance(1000);  // the slide and the screens' own slide-ins
        ASSERT_EQ(p_.scene(), scene);
    }
    // The bounds of an object against the screen's content box.
    void expectOnScreen(const engine::DisplayObject& o, const std::string& what) {
        auto b = o.bounds();
        EXPECT_GE(b.xMin, 0) << what;
        EXPECT_LE(b.xMax, p_.app->dim.screenWidth) << what;
    }

  private:
    std::string profile_;
    GamePhone p_;
};

TEST(ScreensSweep, EveryScreenThePlayerLooksAtAtTheSmallAndTheTallPhone) {
    for (const char* profile : {"iphone4", "iphonex"}) {
        SCOPED_TRACE(profile);
        Sweep s(profile);
        GamePhone& p = s.phone();
        s.shot("menu");

        // The rules as the desktop shows them: handed to the browser, then back to the menu.
        p.device.ui().openExternally = [](const std::string&) { return true; };
        ASSERT_TRUE(p.tapText("Règlement"));
        p.advance(500);
        ASSERT_EQ(p.scene(), screens::kWebView);
        EXPECT_TRUE(p.visible("Règlement\nouvert dans votre navigateur"));
        s.shot("rules_in_browser");
        p.advance(2500);
        EXPECT_EQ(p.scene(), screens::kMenu);

        s.open(screens::kLogin);
        ASSERT_TRUE(p.text("avec mon compte Facebook"));
        auto label = p.text("avec mon compte Facebook")->bounds();
        auto button = p.text("avec mon compte Facebook")->parent()->child(0).bounds();
        EXPECT_GE(label.xMin - button.xMin, 10) << "room at the button's sides";
        EXPECT_GE(button.xMax - label.xMax, 10);
        s.shot("login");

        s.open(screens::kRegister);
        ASSERT_TRUE(p.text("* champs requis"));
        EXPECT_GE(p.text("* champs requis")->bounds().yMin, p.app->dim.actionbarHeight)
            << "under the top bar";
        s.shot("register");
        // A list's row held by the finger (the cantons) looks pressed.
        ASSERT_TRUE(p.text("Fribourg"));
        auto held = p.text("Fribourg")->bounds();
        const double heldY = (held.yMin + held.yMax) / 2;
        p.device.touch(engine::TouchPhase::Began, p.app->dim.centerX, heldY);
        s.shot("register_row_held");
        p.device.touch(engine::TouchPhase::Cancelled, p.app->dim.centerX, heldY);

        s.open(screens::kSubmitQuestion);
        EXPECT_FALSE(p.visible("* champs requis")) << "the form's note left with the form";
        s.shot("submit_question");
        dynamic_cast<engine::FakeCamera&>(p.device.camera()).available = false;
        ASSERT_TRUE(p.tapText("Cliquez ici pour vous prendre en photo"));
        p.advance(300);
        ASSERT_TRUE(p.device.ui().currentAlert());
        s.shot("submit_no_camera");
        ASSERT_TRUE(p.device.answerAlert("OK"));

        s.open(screens::kLeaderboard);
        p.advance(500);
        EXPECT_TRUE(p.visible("1er"));
        s.shot("leaderboard");

        s.open(screens::kGameType);
        s.shot("game_type");

        p.startSoloGame();
        p.advance(kFacesShownMs);
        s.shot("choose_person");
        ASSERT_TRUE(p.tapId("face1"));
        p.advance(kSlideMs + kBetToAnswerMs + kSlideMs + 3500);
        ASSERT_EQ(p.scene(), screens::kAnswerQuestion);
        s.shot("answer_rows_waiting");
        ASSERT_TRUE(p.text(kLongAnswer));
        s.expectOnScreen(*p.text(kLongAnswer), "the long answer");
        auto* row = p.text(kLongAnswer)->parent();
        auto panel = row->child(0).bounds(), text = p.text(kLongAnswer)->bounds();
        EXPECT_GE(panel.xMax - text.xMax, 10) << "the long answer keeps off the row's edge";
        p.advance(3000 + 3000);
        s.shot("answer_countdown");
        ASSERT_TRUE(p.tapText("Quitter la partie"));
        p.advance(400);
        s.shot("answer_quit_question");
        ASSERT_TRUE(p.device.answerAlert("Annuler"));
        p.advance(8000);
        EXPECT_TRUE(p.visible("Temps écoulé"));
        s.shot("answer_time_out");
    }
}

}  // namespace
}  // namespace quiz::gametest
