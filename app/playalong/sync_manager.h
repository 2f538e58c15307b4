// The play-along engine: reads the episode script, keeps a clock of the broadcast position,
// and at each scripted moment opens or updates the play-along screen for that moment.
// The start-up handlers (onSync for "syncEvent", suspend and resume) live here too.
#pragma once
#include <optional>
#include <string>

#include "engine/json.h"

namespace quiz {

struct App;

class SyncManager {
  public:
    static constexpr int STEP_SHOW_PRESENTATION = 0;
    static constexpr int STEP_SHOW_QUESTION = 1;
    static constexpr int STEP_SHOW_ANSWER1 = 2;
    static constexpr int STEP_SHOW_ANSWER2 = 3;
    static constexpr int STEP_SHOW_ANSWER3 = 4;
    static constexpr int STEP_SHOW_ANSWER4 = 5;
    static constexpr int STEP_SHOW_CHRONO = 6;
    static constexpr int STEP_SHOW_CORRECT_ANSWER = 7;
    static constexpr int STEP_NEXT_QUESTION = 8;

    explicit SyncManager(App& app);

    bool isPlaying = false;
    bool isSynced = false;
    double currentMilliseconds = 0;
    double millisecondsPerFrame = 40;
    int numQuestions = 0;
    std::optional<int> currentQuestion;
    bool isOpponentTurn = false;
    double startOfJingleManche2 = -5000, endOfJingleManche2 = 5000;
    double startOfJingleFinale = -5000, endOfJingleFinale = 5000;

    /// Reads the episode script file.
    void readScript(const std::string& path);
    /// Synchronises on a recognised position; true when synchronised or the programme is over.
    bool sync(double positionMs);
    void resync();
    void stop();
    void updateCurrentMilliseconds();
    void setLevelAndQuestion();
    /// The handler of the app-wide event "syncEvent".
    void onSync(const engine::Json& event);
    /// The suspend / resume reaction (acts only while isPlaying).
    void onSuspend();
    void onResume();

  private:
    App& app_;
    engine::Json script_;
    double prevTime_ = 0;
};

}  // namespace quiz
