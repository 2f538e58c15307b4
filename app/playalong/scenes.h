// The screens of the broadcast play-along, registered in three groups: the way in (welcome,
// downloads, first synchronisation), the question screens (bet, answer) and the waiting
// screens (interlude, advertising break, final ranking).
#pragma once
#include <string>

#include "engine/json.h"

namespace quiz {

struct App;

/// scene_new_playalong_game, scene_download, scene_sync.
void registerPlayalongEntryScreens(App& app);
/// scene_bet_playalong, scene_answer_question_playalong.
void registerPlayalongQuestionScreens(App& app);
/// scene_next_question, scene_ads, scene_score.
void registerPlayalongWaitingScreens(App& app);

/// A screen the engine drives step by step while it stays current: the engine hands it each
/// new moment ({section, step, instant}) instead of opening it again.
class StepView {
  public:
    virtual ~StepView() = default;
    virtual void updateView(const engine::Json& params) = 0;
    /// Whether the screen shows this section (an answer screen shows one question only).
    virtual bool shows(const engine::Json& section) const {
        (void)section;
        return true;
    }
    /// A short, discreet message for the player (an answer that could not be counted).
    virtual void showNotice(const std::string&) {}
};

}  // namespace quiz
