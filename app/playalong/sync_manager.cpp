// The play-along engine: the episode script, the broadcast clock, the chain of timers that
// opens each scripted moment's screen, and the handlers of recognitions, suspend and resume.
// The screens themselves are the play-along screens'; the engine only opens and updates them.
#include "playalong/sync_manager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "backend/api.h"
#include "core/numbers.h"
#include "core/playalong.h"
#include "core/timecode.h"
#include "game/game.h"
#include "playalong/scenes.h"
#include "shell/app.h"
#include "shell/native_plugin.h"
#include "shell/screen_names.h"
#include "shell/utils.h"

namespace quiz {

namespace {

using engine::Json;

constexpr double kRepollMs = 100;             // nothing can be acted on yet
constexpr double kAfterStepMs = 500;          // the next moment is looked up after each step
constexpr double kRetryMs = 500;              // a new recognition after a failed one
constexpr double kOpeningJingleMs = 20000;    // positions below fall in the opening jingle
constexpr double kAfterOpeningMs = 22000;     // ...and are asked again once it is over
constexpr double kJingleHalfWindowMs = 5000;  // a jingle window is its timecode +- this
constexpr double kAnswerSpacingMs = 1000;     // answers B, C, D and the countdown follow A
constexpr double kRecheckSoonMs = 1000;       // a re-check put off by a change of screen

constexpr const char* kErrorTitle = "Erreur";
constexpr const char* kErrorText =
    "Une erreur s'est produite. Merci de réessayer un peu plus tard. Code\u00a0: ";
constexpr const char* kEndText = "L'émission est terminée. Merci d'avoir participé.";

/// The timecode field of each step, in step order.
constexpr std::array<const char*, 9> kStepFields = {
    "displayPresentation", "displayQuestion", "displayAnswer1", "displayAnswer2", "displayAnswer3",
    "displayAnswer4",      "displayChrono",   "displayResults", "nextStep"};

/// The screens of the play-along, from its entry screen to its ranking.
constexpr std::array<std::string_view, 8> kPlayalongScreens = {screens::kNewPlayalongGame,
                                                               screens::kDownload,
                                                               screens::kSync,
                                                               screens::kBetPlayalong,
                                                               screens::kAnswerQuestionPlayalong,
                                                               screens::kNextQuestion,
                                                               screens::kAds,
                                                               screens::kScore};

/// The timecode text of a section's field, or null when it has none.
const std::string* timecodeOf(const Json& section, const char* field) {
    if (!section.is_object()) return nullptr;
    auto it = section.find(field);
    if (it == section.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

SyncManager::SyncManager(App& app) : outbox(app), app_(app), prevTime_(app.device.loop().nowMs()) {}

// ---------------------------------------------------------------- the script

void SyncManager::forgetScript() {
    script_ = Json();
    currentIndex_.reset();
    numQuestions = 0;
    startOfJingleManche2 = startOfJingleFinale = -kJingleHalfWindowMs;
    endOfJingleManche2 = endOfJingleFinale = kJingleHalfWindowMs;
}

void SyncManager::readScript(const std::string& path) {
    forgetScript();
    auto& log = app_.device.log();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        log.warning("play-along script unreadable: " + path);
        return;
    }
    Json decoded = Json::parse(in, nullptr, false);
    if (decoded.is_discarded() || !decoded.is_object()) {
        log.warning("play-along script is not a JSON object: " + path);
        return;
    }
    auto stage = decoded.find("stage");
    if (stage == decoded.end() || !stage->is_object()) {
        log.warning("play-along script has no stage: " + path);
        return;
    }
    auto list = stage->find("section");
    if (list == stage->end() || !list->is_array()) {
        log.warning("play-along script has no section list: " + path);
        return;
    }
    auto fpsField = decoded.find("videoFramePerSecond");
    std::optional<double> fps =
        fpsField == decoded.end() ? std::nullopt : core::numberIn(*fpsField);
    if (!fps || !std::isfinite(*fps) || *fps <= 0) {
        log.warning("play-along script has no usable videoFramePerSecond: " + path);
        return;
    }

    script_ = std::move(decoded);
    Json& sectionList = sections();
    numQuestions = static_cast<int>(sectionList.size());
    // Every conversion below reads the frame length.
    millisecondsPerFrame = 1000.0 / *fps;
    for (Json& section : sectionList) {
        if (!section.is_object()) continue;  // a missing section stays missing
        double p = app_.utils->toMilliseconds(section.value("displayPropositions", Json()));
        section["displayAnswer1"] = toTimeCode(p);
        section["displayAnswer2"] = toTimeCode(p + kAnswerSpacingMs);
        section["displayAnswer3"] = toTimeCode(p + 2 * kAnswerSpacingMs);
        section["displayAnswer4"] = toTimeCode(p + 3 * kAnswerSpacingMs);
        section["displayChrono"] = toTimeCode(p + 4 * kAnswerSpacingMs);
    }
    const Json& st = script_["stage"];
    double j = app_.utils->toMilliseconds(st.value("jingleManche2", Json()));
    startOfJingleManche2 = j - kJingleHalfWindowMs;
    endOfJingleManche2 = j + kJingleHalfWindowMs;
    double f = app_.utils->toMilliseconds(st.value("jingleFinale", Json()));
    startOfJingleFinale = f - kJingleHalfWindowMs;
    endOfJingleFinale = f + kJingleHalfWindowMs;
    log.info("play-along script: " + std::to_string(numQuestions) + " sections");
}

bool SyncManager::hasScript() const {
    return script_.is_object();
}

Json& SyncManager::sections() {
    return script_["stage"]["section"];
}

const Json* SyncManager::currentSection() const {
    if (!hasScript() || !currentIndex_) return nullptr;
    const Json& list = script_["stage"]["section"];
    if (*currentIndex_ >= list.size() || !list[*currentIndex_].is_object()) return nullptr;
    return &list[*currentIndex_];
}

std::string SyncManager::toTimeCode(double ms) const {
    return core::millisecondsToTimecode(ms, millisecondsPerFrame);
}

// ---------------------------------------------------------------- the clock

void SyncManager::updateCurrentMilliseconds() {
    double now = app_.device.loop().nowMs();
    currentMilliseconds += now - prevTime_;
    prevTime_ = now;
}

void SyncManager::setClock(double positionMs) {
    prevTime_ = app_.device.loop().nowMs();
    currentMilliseconds = positionMs;
}

// ---------------------------------------------------------------- round and turn

void SyncManager::setLevelAndQuestion() {
    if (!currentQuestion) return;
    const core::RoundPosition at = core::playAlongRound(*currentQuestion);
    app_.game->level = at.level;
    app_.game->question = at.question;
}

void SyncManager::enterQuestion(int number) {
    currentQuestion = number;
    setLevelAndQuestion();
    isOpponentTurn = core::isOpponentTurn(number);
}

// ---------------------------------------------------------------- the step chain

SyncManager::Moment SyncManager::findStep() {
    updateCurrentMilliseconds();
    const std::string now = toTimeCode(currentMilliseconds);
    const Json* section = currentSection();
    if (!section) return {now, std::nullopt};
    for (int step = STEP_SHOW_PRESENTATION; step <= STEP_NEXT_QUESTION; ++step) {
        const std::string* tc = timecodeOf(*section, kStepFields[step]);
        if (tc && *tc > now) return {*tc, step};
    }
    // The section is over but the engine has not moved on (the app was suspended past its
    // end, or the recognition landed in its last instant): the move is due now, so the
    // play-along goes on instead of waiting on a section that will never come back.
    if (const std::string* next = timecodeOf(*section, "nextStep"))
        return {*next, STEP_NEXT_QUESTION, true};
    return {now, std::nullopt};
}

void SyncManager::poll(double delayMs) {
    app_.utils->performWithDelay(delayMs, [this] { executeStep(findStep()); });
}

void SyncManager::executeStep(const Moment& moment) {
    if (!moment.timecode || !moment.step) {
        poll(kRepollMs);
        return;
    }
    // The delay comes from the clock just brought up to date by findStep.
    double delayMs = app_.utils->toMilliseconds(*moment.timecode) - currentMilliseconds;
    if (delayMs < 0) {
        if (*moment.step != STEP_NEXT_QUESTION) {
            poll(kRepollMs);
            return;
        }
        delayMs = 0;  // the section is over: move on now
    }
    const int step = *moment.step;
    app_.utils->performWithDelay(delayMs, [this, step] { runStep(step); });
}

void SyncManager::runStep(int step) {
    app_.utils->cancelAllTimers();
    const std::string current = app_.device.scenes().currentSceneName();
    const Json* section = currentSection();
    if (!section) return;
    if (step == STEP_NEXT_QUESTION) {
        if (!moveToNextSection(current)) return;  // an alert ended the chain
    } else if (step == STEP_SHOW_PRESENTATION) {
        if (current != screens::kBetPlayalong)
            app_.utils->goTo(screens::kBetPlayalong, {}, {{"section", *section}, {"step", step}});
    } else {
        showOnAnswerScreen(current, {{"section", *section}, {"step", step}});
    }
    poll(kAfterStepMs);
}

bool SyncManager::moveToNextSection(const std::string& current) {
    const int played = currentQuestion.value_or(0);
    if (played >= numQuestions) {
        // The last section has ended; the player stays on the last screen until "Terminer".
        chainEnded_ = true;
        showEnd("Quizoria");
        return false;
    }
    const int next = played + 1;
    currentQuestion = next;
    const Json& entry = sections()[static_cast<std::size_t>(next - 1)];
    if (!entry.is_object()) {
        currentIndex_.reset();
        chainEnded_ = true;
        showError("0x806");
        return false;
    }
    currentIndex_ = static_cast<std::size_t>(next - 1);
    enterQuestion(next);
    // Catching up (after a suspension): when the broadcast is already past this section's
    // presentation, the player is taken to the moment in progress, as a first
    // synchronisation does, rather than to an interlude that would wait for it.
    updateCurrentMilliseconds();
    const std::string* presentation = timecodeOf(entry, "displayPresentation");
    if (presentation && app_.utils->toMilliseconds(*presentation) <= currentMilliseconds) {
        Moment moment = findStep();
        if (!moment.overdue && moment.step && *moment.step > STEP_SHOW_PRESENTATION) {
            openScreenOfMoment(moment);
            return true;
        }
    }
    if (current != screens::kNextQuestion) app_.utils->goTo(screens::kNextQuestion, {}, entry);
    return true;
}

void SyncManager::showOnAnswerScreen(const std::string& current, const Json& params) {
    // The answer screen up may be the previous question's (its reveal, when a resume or a
    // catch-up lands in the next question): that one is replaced, not updated.
    if (current == screens::kAnswerQuestionPlayalong) {
        auto* view = dynamic_cast<StepView*>(app_.utils->getCurrentScene());
        if (view && view->shows(params["section"])) {
            view->updateView(params);
            return;
        }
    }
    app_.utils->goTo(screens::kAnswerQuestionPlayalong, {}, params,
                     current == screens::kAnswerQuestionPlayalong);
}

// ---------------------------------------------------------------- synchronising

bool SyncManager::sync(double positionMs) {
    alerted_ = false;
    if (!hasScript()) {
        stop();
        showError("0x803");
        return false;
    }
    const std::string t = toTimeCode(positionMs);
    Json& list = sections();
    std::optional<int> inProgress;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string* next = timecodeOf(list[i], "nextStep");
        if (!next) {
            stop();
            showError("0x804");
            return false;
        }
        if (*next > t) {
            inProgress = static_cast<int>(i) + 1;
            break;
        }
    }
    if (!inProgress) {
        stop();
        showEnd("Synchronisation");
        return true;
    }
    const int i = *inProgress;
    // The broadcast never goes back: a recognition placing it in an earlier question than
    // the one in play is a mistake of the recognition. Once the programme was lost (a break
    // longer than planned, a paused television), the app's own clock may have run past the
    // broadcast: the floor is then the section a recognition last confirmed.
    const std::optional<int> floor =
        lost_ ? std::optional<int>(confirmedQuestion_) : currentQuestion;
    if (floor && i < *floor) return false;
    currentQuestion = i;
    const Json& section = list[static_cast<std::size_t>(i - 1)];
    auto choices = section.find("choiceList");
    if (choices == section.end() || !choices->is_array()) {
        showError("0x805");
        return false;
    }
    enterQuestion(i);

    currentIndex_ = static_cast<std::size_t>(i - 1);
    setClock(positionMs);
    isPlaying = true;
    isSynced = true;
    chainEnded_ = false;
    lost_ = false;
    misses_ = 0;
    confirmedQuestion_ = i;

    Moment moment = findStep();
    openScreenOfMoment(moment);
    executeStep(moment);
    scheduleRecheck(recheckIntervalMs);
    return true;
}

// ---------------------------------------------------------------- listening again

// The re-checks run on timers of the event loop itself: the chain's steps cancel every
// cancellable timer, and the re-checks must outlive them.
void SyncManager::scheduleRecheck(double delayMs) {
    const auto generation = ++recheckGeneration_;
    std::weak_ptr<int> life = alive_;
    app_.device.loop().performWithDelay(delayMs, [this, life, generation] {
        if (!life.expired()) recheck(generation);
    });
}

void SyncManager::recheck(unsigned long long generation) {
    if (generation != recheckGeneration_ || !isPlaying || !isSynced || chainEnded_) return;
    if (app_.device.scenes().isTransitioning()) {
        scheduleRecheck(kRecheckSoonMs);  // a step is opening its screen
        return;
    }
    const std::string current = app_.device.scenes().currentSceneName();
    if (current != screens::kBetPlayalong && current != screens::kAnswerQuestionPlayalong &&
        current != screens::kNextQuestion) {
        scheduleRecheck(recheckIntervalMs);  // the ranking, an alert's way out: not now
        return;
    }
    // A break announced by the back-end opens the break's screen; otherwise (or when the
    // back-end cannot be asked) the programme is listened to again.
    std::weak_ptr<int> life = alive_;
    app_.api->call(
        app_.api->playAlongEndOfAds, engine::Json(),
        [this, life, generation](const Json& data) {
            if (life.expired() || generation != recheckGeneration_ || !isSynced) return;
            auto start = data.is_object() ? data.find("startSync") : data.end();
            if (start != data.end() && start->is_boolean() && !start->get<bool>()) {
                loseStep();
                return;
            }
            rechecking_ = true;
            app_.nativePlugin->sync();
        },
        [this, life, generation](const std::string&) {
            if (life.expired() || generation != recheckGeneration_ || !isSynced) return;
            rechecking_ = true;
            app_.nativePlugin->sync();
        },
        {}, true);
}

// A re-check's outcome: true when it was handled here (in step, or not heard yet).
bool SyncManager::onRecheck(const Json& event) {
    auto ts = event.is_object() ? event.find("timestamp") : event.end();
    if (ts == event.end() || !ts->is_number()) {
        // Not heard: twice in a row, the programme is lost (a break of another length than
        // planned, a paused television); the break's screen waits for it and listens.
        if (++misses_ >= 2) {
            loseStep();
        } else {
            scheduleRecheck(recheckIntervalMs / 4);
        }
        return true;
    }
    misses_ = 0;
    const double position = ts->get<double>();
    const bool inJingle = position < kOpeningJingleMs ||
                          (startOfJingleManche2 <= position && position <= endOfJingleManche2) ||
                          (startOfJingleFinale <= position && position <= endOfJingleFinale);
    const double expected = currentMilliseconds + (app_.device.loop().nowMs() - prevTime_);
    if (inJingle || std::abs(position - expected) <= inStepToleranceMs) {
        // In step: the drift is corrected, and the moment ahead is timed again on the
        // corrected clock (its screen stays as it is).
        if (!inJingle && std::abs(position - expected) >= millisecondsPerFrame) {
            setClock(position);
            if (!chainEnded_) {
                app_.utils->cancelAllTimers();
                executeStep(findStep());
            }
        }
        scheduleRecheck(recheckIntervalMs);
        return true;
    }
    return false;  // out of step: a full synchronisation on this position
}

void SyncManager::loseStep() {
    isSynced = false;
    lost_ = true;
    misses_ = 0;
    ++recheckGeneration_;
    app_.device.log().info("play-along: the programme is not heard where it should be");
    app_.device.tweens().cancelAll();
    app_.utils->cancelAllTimers();
    app_.utils->goTo(screens::kAds);
}

void SyncManager::openScreenOfMoment(const Moment& moment) {
    const Json* section = currentSection();
    if (!section || !moment.step || moment.overdue) return;  // the section has just ended
    const std::string current = app_.device.scenes().currentSceneName();
    // The final's ranking closes the play-along: its question is over for the player.
    if (current == screens::kScore) return;
    const int next = *moment.step;
    if (next == STEP_SHOW_PRESENTATION) {
        // Waiting for the question.
        if (current != screens::kNextQuestion)
            app_.utils->goTo(screens::kNextQuestion, {}, *section);
    } else if (next == STEP_SHOW_QUESTION) {
        // The presentation is on; a bet screen already up keeps the bet it has.
        if (current != screens::kBetPlayalong)
            app_.utils->goTo(screens::kBetPlayalong, {}, {{"section", *section}});
    } else {
        // From the question to the correct answer: the answer screen catches up at once.
        showOnAnswerScreen(current, {{"section", *section}, {"step", next - 1}, {"instant", true}});
    }
}

void SyncManager::resync() {
    // Once the chain has ended with its alert there is nothing left to rebuild: a resume
    // while that alert is up must not raise it a second time.
    if (chainEnded_) return;
    // The player is brought to where the broadcast is now, as a first synchronisation does:
    // the screen of the moment in progress, the answer screen catching up the steps missed.
    Moment moment = findStep();
    openScreenOfMoment(moment);
    executeStep(moment);
    if (isSynced) scheduleRecheck(recheckIntervalMs);
}

void SyncManager::rearm() {
    if (chainEnded_) return;
    executeStep(findStep());
    if (isSynced) scheduleRecheck(recheckIntervalMs);
}

void SyncManager::stop() {
    isPlaying = false;
    isSynced = false;
    ++recheckGeneration_;
}

// ---------------------------------------------------------------- recognitions

void SyncManager::requestRecognition(double delayMs) {
    app_.utils->performWithDelay(std::max(0.0, delayMs), [this] { app_.nativePlugin->sync(); });
}

void SyncManager::onSync(const Json& event) {
    const bool recheck = rechecking_;
    rechecking_ = false;
    if (recheck && isPlaying && isSynced && !chainEnded_ && onRecheck(event)) return;
    auto ts = event.is_object() ? event.find("timestamp") : event.end();
    if (!event.is_object() || ts == event.end() || !ts->is_number()) {
        requestRecognition(kRetryMs);
        return;
    }
    const double position = ts->get<double>();
    if (position < kOpeningJingleMs) {
        requestRecognition(kAfterOpeningMs - position);
        return;
    }
    // Jingles carry no recognisable programme: ask again once they are over.
    if (startOfJingleManche2 <= position && position <= endOfJingleManche2) {
        requestRecognition(endOfJingleManche2 - position);
        return;
    }
    if (startOfJingleFinale <= position && position <= endOfJingleFinale) {
        requestRecognition(endOfJingleFinale - position);
        return;
    }
    app_.device.tweens().cancelAll();
    app_.utils->cancelAllTimers();
    if (sync(position)) return;
    // An error alert sends the player back to the menu: once there, no new recognition
    // brings the alert back.
    if (alerted_) {
        const std::string current = app_.device.scenes().currentSceneName();
        bool onPlayalong = false;
        for (auto name : kPlayalongScreens) onPlayalong = onPlayalong || name == current;
        if (!onPlayalong) return;
    }
    requestRecognition(kRetryMs);
}

// ---------------------------------------------------------------- suspend and resume

void SyncManager::onSuspend() {
    if (!isPlaying) return;
    ++recheckGeneration_;  // nothing is listened to while the app is away
    rechecking_ = false;
    app_.device.tweens().cancelAll();
    app_.utils->cancelAllTimers();
}

void SyncManager::onResume() {
    if (!isPlaying) return;
    resync();
}

// ---------------------------------------------------------------- alerts

void SyncManager::showError(const std::string& code) {
    showAlert(kErrorTitle, kErrorText + code, "OK");
}

void SyncManager::showEnd(const std::string& title) {
    showAlert(title, kEndText, "Terminer");
}

void SyncManager::showAlert(const std::string& title, const std::string& text,
                            const std::string& button) {
    alerted_ = true;
    App& app = app_;
    app_.device.ui().showAlert(
        title, text, {button},
        [&app, life = std::weak_ptr<int>(alive_)](const engine::AlertResult&) {
            if (life.expired()) return;  // the app is gone
            if (app.device.scenes().currentSceneName() == screens::kMenu) return;
            app.utils->clearBackStack();
            app.utils->goTo(screens::kMenu, engine::Effect::SlideRight);
        });
}

}  // namespace quiz
