// The registration of each screen of the quiz game, one function per screen file.
#pragma once

namespace quiz {

struct App;

void registerNewSoloGameScreen(App& app);
void registerMancheDeuxScreen(App& app);
void registerMancheFinalScreen(App& app);
void registerChoosePersonScreen(App& app);
void registerBetScreen(App& app);
void registerAnswerQuestionScreen(App& app);

}  // namespace quiz
