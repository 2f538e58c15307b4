// The play-along engine: reads the episode script, keeps a clock of the broadcast position,
// and at each scripted moment opens or updates the play-along screen for that moment.
// The start-up handlers (onSync for "syncEvent", suspend and resume) live here too.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/episode_script.h"
#include "core/playalong_clock.h"
#include "engine/json.h"
#include "playalong/answer_outbox.h"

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

    /// The next scripted moment: its time (ms of the broadcast) and step, or no step.
    struct Moment {
        std::optional<double> ms;
        std::optional<int> step;
        /// The clock has passed the section's nextStep without the engine having moved on:
        /// the move to the next section is due now.
        bool overdue = false;
    };

    explicit SyncManager(App& app);

    /// The answers on their way to the back-end.
    AnswerOutbox outbox;

    bool isPlaying = false;
    bool isSynced = false;
    core::PlayAlongClock clock;  // the broadcast position, ms
    double millisecondsPerFrame = 40;
    int numQuestions = 0;
    std::optional<int> currentQuestion;
    bool isOpponentTurn = false;
    double startOfJingleManche2 = -5000, endOfJingleManche2 = 5000;
    double startOfJingleFinale = -5000, endOfJingleFinale = 5000;
    /// While in step, the position is checked again in the background this often.
    double recheckIntervalMs = 20000;
    /// A re-check within this much of the clock only corrects it, with no visible effect.
    double inStepToleranceMs = 1500;

    /// Reads the episode script file (full path). A file that is not JSON, or lacks `stage`,
    /// its `section` array or a positive `videoFramePerSecond`, is refused (logged) and leaves
    /// the engine with no script.
    void readScript(const std::string& path);
    /// True once a script has been read.
    bool hasScript() const;
    /// Synchronises on a recognised position; true when synchronised or the programme is over.
    bool sync(double positionMs);
    /// Brings the player to where the broadcast is and rebuilds the step chain from the
    /// extrapolated clock (after a resume).
    void resync();
    /// Rebuilds the step chain only (a screen opened by other means than the engine).
    void rearm();
    /// Clears isPlaying and isSynced.
    void stop();
    /// Moves the clock on by the wall-clock time elapsed since its last update.
    void updateCurrentMilliseconds();
    /// Sets the broadcast clock to a position heard now (as a recognition does).
    void setClock(double positionMs);
    /// Sets the round (`level`) and question of the game from currentQuestion.
    void setLevelAndQuestion();
    /// The handler of the app-wide event "syncEvent".
    void onSync(const engine::Json& event);
    /// The suspend / resume reaction (acts only while isPlaying).
    void onSuspend();
    void onResume();

    /// The section in play (numbered currentQuestion), or null.
    const core::ScriptSection* currentSection() const;
    /// A position in ms as a timecode "HH:MM:SS.FF" (every value truncated).
    std::string toTimeCode(double ms) const;
    /// Brings the clock up to date and finds the first moment of the section still ahead.
    Moment findStep();
    /// Arms the timer of a moment (or the 100 ms re-poll when there is none to act on).
    void executeStep(const Moment& moment);

  private:
    void forgetScript();
    void enterQuestion(int number);
    void runStep(int step);
    bool moveToNextSection(const std::string& current);
    void showOnAnswerScreen(const std::string& current, const engine::Json& params);
    void openScreenOfMoment(const Moment& moment);
    void poll(double delayMs);
    void requestRecognition(double delayMs);
    void showError(const std::string& code);
    void showEnd(const std::string& title);
    void showAlert(const std::string& title, const std::string& text, const std::string& button);
    void scheduleRecheck(double delayMs);
    void recheck(unsigned long long generation);
    bool onRecheck(const engine::Json& event);
    void loseStep();

    App& app_;
    std::optional<core::EpisodeScript> script_;  // read once from the script file
    std::optional<std::size_t> currentIndex_;    // index of the current section in the list
    bool alerted_ = false;                       // the last sync raised an alert
    bool chainEnded_ = false;                   // the end of the programme or 0x806 ended the chain
    bool rechecking_ = false;                   // the recognition asked is a background re-check
    int misses_ = 0;                            // re-checks in a row that heard no programme
    unsigned long long recheckGeneration_ = 0;  // a newer schedule replaces an older one
    bool lost_ = false;                         // the programme was lost (a break, a pause)
    int confirmedQuestion_ = 0;                 // the section a recognition last placed it in
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // alert buttons hold it weakly
};

}  // namespace quiz
