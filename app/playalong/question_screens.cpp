// Registers the play-along's question screens: the bet and the answer.
#include "playalong/scenes.h"
#include "shell/screen.h"

namespace quiz {

void registerBetPlayalongScreen(App& app);             // scene_bet_playalong.cpp
void registerAnswerQuestionPlayalongScreen(App& app);  // scene_answer_question_playalong.cpp

void registerPlayalongQuestionScreens(App& app) {
    registerBetPlayalongScreen(app);
    registerAnswerQuestionPlayalongScreen(app);
}

}  // namespace quiz
