// A bare screen registered under every screen name not built yet, so that navigation to it
// works: it shows its name and lets the player go back.
#include <array>

#include "shell/screen.h"

namespace quiz {

namespace {

// One class serves all the names in the table below, because the text it draws comes from name(),
// the name the instance was registered under.
class PlaceholderScreen : public Screen {
  public:
    using Screen::Screen;
    void create(const engine::Json&) override {
        auto text = app.device.display().newText(&view(), name(), app.dim.centerX, app.dim.centerY);
        text->color = Colors::white();
        // The bottom bar is shared between screens, so without this it would keep the action of
        // the screen before, such as the menu's "showVersion".
        app.bottomBar->setAction("goBack");
    }
};

// The array's size is deduced from the list, so a name can be added or removed without touching a
// count. Each entry must match the name given to goTo letter for letter.
constexpr std::array kScreenNames = {"scene_menu",
                                     "scene_game_type",
                                     "scene_webview",
                                     "scene_login",
                                     "scene_register",
                                     "scene_new_solo_game",
                                     "scene_manche_une",
                                     "scene_manche_deux",
                                     "scene_manche_final",
                                     "scene_choose_person",
                                     "scene_bet",
                                     "scene_answer_question",
                                     "scene_lobby",
                                     "scene_new_multi_game",
                                     "create_multigame_overlay",
                                     "multiplayer_rules",
                                     "multiplayer_waiting_for_opponent",
                                     "scene_new_playalong_game",
                                     "scene_download",
                                     "scene_sync",
                                     "scene_bet_playalong",
                                     "scene_answer_question_playalong",
                                     "scene_next_question",
                                     "scene_ads",
                                     "scene_score",
                                     "scene_leaderboard",
                                     "scene_submit_question"};

}  // namespace

// Call it after the real screens are registered: a name already taken is skipped, so a finished
// "scene_menu" keeps its own screen. Run earlier, it would find the names free and claim them for
// placeholders. The same test makes a second call harmless.
void registerPlaceholderScreens(App& app) {
    for (const char* name : kScreenNames) {
        if (!app.device.scenes().isRegistered(name)) registerScreen<PlaceholderScreen>(app, name);
    }
}

}  // namespace quiz
