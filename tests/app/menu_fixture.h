// The app launched on a headless phone, for the tests of the bars, the main menu, the
// game-type screen and the web page screen: finders by text and by type, and the
// navigation a player does.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/screen.h"
#include "test_phone.h"

namespace quiz::testing {

/// A screen that only shows its name and sets no bar action: it stands for the screens of
/// other subsystems, so that these tests see the bars and the navigation alone.
class BlankScreen : public Screen {
  public:
    using Screen::Screen;
    void create(const engine::Json&) override {
        auto text = app.device.display().newText(&view(), name(), app.dim.centerX, app.dim.centerY);
        text->color = Colors::black();
    }
};

/// The screens these tests exercise for real; every other name gets a BlankScreen.
inline bool isShellScreen(const std::string& name) {
    return name == screens::kMenu || name == screens::kGameType || name == screens::kWebView;
}

/// The settled launch animation (d up to 1500 ms, then 2300 ms) with room to spare.
constexpr double kLaunchSettledMs = kLaunchMs;
/// A change of screen (300 ms) with room to spare.
constexpr double kTransitionSettledMs = kSlideMs;

class AppFixture : public TestPhone {
  public:
    explicit AppFixture(const std::string& profile = "iphone4")
        : TestPhone({engine::DeviceProfile::named(profile)}) {}

    /// Stores a signed-in player's record, to be read at start-up.
    void storeSignedInUser(const std::string& nickname = "Zazou") {
        device.store().set("user", engine::Json{{"isConnected", true},
                                                {"id", 42},
                                                {"name", "Zoé"},
                                                {"nickname", nickname},
                                                {"score", 120},
                                                {"numGamesPlayed", 3}});
    }

    /// Runs start-up (the menu opens with its launch animation); the screens of other
    /// subsystems are then replaced by blank ones.
    void launch() {
        startApp();
        for (const char* name : kOtherScreens) {
            if (isShellScreen(name)) continue;
            App& a = *app;
            device.scenes().registerScene(name, [&a] { return std::make_unique<BlankScreen>(a); });
        }
    }
    /// Runs start-up and lets the launch animation finish.
    void launchSettled() {
        launch();
        device.advance(kLaunchSettledMs);
    }

    const std::vector<std::string>& backStack() { return app->utils->backStack(); }

    /// The front-most visible object showing exactly this text, or null.
    engine::DisplayObject* findText(const std::string& t) { return text(t); }
    /// Taps the front-most visible object showing this text; fails the test when none does.
    void tapText(const std::string& text) {
        auto* o = findText(text);
        ASSERT_NE(o, nullptr) << "no visible text \"" << text << "\"";
        device.tap(*o);
    }
    /// Goes to a screen as a player would through the app, and lets the change end.
    void goTo(const std::string& name) {
        app->utils->goTo(name);
        device.advance(kTransitionSettledMs);
    }

    /// Presses a button of the shown alert and lets what follows run.
    void answer(const std::string& button) {
        ASSERT_TRUE(device.answerAlert(button)) << "no alert button \"" << button << "\"";
        device.advance(kTransitionSettledMs);
    }

    /// Taps a bar at a height within it (content units from the bar's outer edge) and at the
    /// middle of the screen's width.
    void tapTopBarAt(double yFromTop) { device.tapAt(app->dim.centerX, yFromTop); }
    void tapBottomBarAt(double yFromBottom) {
        device.tapAt(app->dim.centerX, app->dim.screenHeight - yFromBottom);
    }

    /// Every object of a type under a group, in drawing order.
    static void collect(const engine::Group& root, engine::ObjectType type,
                        std::vector<engine::DisplayObject*>& out) {
        for (const auto& c : root.children()) {
            if (c->type() == type) out.push_back(c.get());
            if (auto* g = dynamic_cast<const engine::Group*>(c.get())) collect(*g, type, out);
        }
    }
    /// The first object of a type in the current screen's view, or null.
    template <typename T>
    T* findInScene(engine::ObjectType type) {
        auto* s = device.scenes().currentScene();
        if (!s) return nullptr;
        std::vector<engine::DisplayObject*> found;
        collect(s->view(), type, found);
        return found.empty() ? nullptr : dynamic_cast<T*>(found.front());
    }

  private:
    static constexpr const char* kOtherScreens[] = {
        screens::kLogin,          screens::kRegister,
        screens::kNewSoloGame,    screens::kMancheUne,
        screens::kMancheDeux,     screens::kMancheFinal,
        screens::kChoosePerson,   screens::kBet,
        screens::kAnswerQuestion, screens::kLobby,
        screens::kNewMultiGame,   screens::kNewPlayalongGame,
        screens::kDownload,       screens::kSync,
        screens::kBetPlayalong,   screens::kAnswerQuestionPlayalong,
        screens::kNextQuestion,   screens::kAds,
        screens::kScore,          screens::kLeaderboard,
        screens::kSubmitQuestion};
};

/// A GoogleTest fixture around one app on the ordinary phone.
class AppTest : public ::testing::Test, public AppFixture {};

}  // namespace quiz::testing
