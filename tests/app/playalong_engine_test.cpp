// The play-along engine on a headless phone with its virtual clock: the episode script and its
// timecodes, the recognitions put off or handed to the engine, the chain of scripted moments
// and the screens it opens, the end of the programme, the error alerts, suspend and resume.
// The play-along screens are stood in for by screens that record how they were opened.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "playalong/scenes.h"
#include "shell_fixture.h"

namespace quiz::shelltest {
namespace {

using engine::Json;
using Step = SyncManager;

// Section 1 starts at 600000 ms, well after the final jingle's window closes at 485000 ms, so no
// moment of a section falls where recognitions are put off.
constexpr double kFirstSectionMs = 600000;  // 00:10:00.00
constexpr double kSectionMs = 60000;
constexpr double kJingleManche2Ms = 300000;  // 00:05:00.00
constexpr double kJingleFinaleMs = 480000;   // 00:08:00.00
// Added after a wait that ends exactly on a moment, so that rounding in the sums of doubles cannot
// leave the timer a hair short of due.
constexpr double kDue = 0.01;                // a timer due "now" has run after this much
// The text ends with a no-break space, a colon and a space; expectErrorAlert appends the code to
// it, so all of it has to match to the character.
constexpr const char* kErrorText =
    "Une erreur s'est produite. Merci de réessayer un peu plus tard. Code\u00a0: ";
constexpr const char* kEndText = "L'émission est terminée. Merci d'avoir participé.";

/// The broadcast times of section i (from 1) of the test episode.
struct Times {
    // Positions in ms from the start of the broadcast, in the order they are reached. The section
    // ends at next, 10 s before the following presentation, and that gap is the interlude.
    double presentation, question, propositions, results, next;
    // n counts from 1. The first answer comes with the propositions themselves and the others
    // follow 1 s apart, so in section 1 answer(3) is 620840 + 2000 = 622840.
    double answer(int n) const { return propositions + (n - 1) * 1000.0; }
    // One second after the fourth answer, which comes at propositions + 3000.
    double chrono() const { return propositions + 4000; }
};
// Section 1 gives 600000, 605000, 620840, 640000 and 650000; section 2 gives the same moments
// 60000 later. The odd 840 ms of the propositions is exactly 21 frames of 40 ms, so the frame
// field of a timecode is tested with a value other than 0.
Times timesOf(int i) {
    double s = kFirstSectionMs + (i - 1) * kSectionMs;
    return {s, s + 5000, s + 20840, s + 40000, s + 50000};
}

/// A whole number of ms as a timecode at 25 frames per second.
std::string tc(double ms) {
    // Any fraction of a ms is dropped here, and the frame is the remainder of the second divided
    // by 40. 620840 gives 840 / 40 = 21, hence 00:10:20.21. A position that is not a multiple of
    // 40 ms would lose its remainder and no longer match the moment the engine computes.
    auto v = static_cast<long long>(ms);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%02lld", v / 3600000, v / 60000 % 60,
                  v / 1000 % 60, v % 1000 / 40);
    return text;
}

// Holds only the timecodes a script supplies. The four answer times and the countdown are left out
// because the engine has to derive them from displayPropositions.
Json section(int i) {
    Times t = timesOf(i);
    Json choices = Json::array();
    // Answer A is the only good one in every section.
    for (char c : std::string("ABCD"))
        choices.push_back({{"text", std::string("Réponse ") + c}, {"good", c == 'A'}});
    return {{"displayPresentation", tc(t.presentation)},
            {"displayQuestion", tc(t.question)},
            {"displayPropositions", tc(t.propositions)},
            {"displayResults", tc(t.results)},
            {"nextStep", tc(t.next)},
            {"choiceList", choices},
            {"Question", "Question " + std::to_string(i)},
            {"presentation", {{"photo", ""}, {"prenom", "Léa"}, {"text", "Infirmière"}}},
            {"Theme", "Cinéma"}};
}

// Sections are numbered from 1 but sit in the list from index 0, so a test that damages element 1
// damages the section of Question 2. Tests take this valid script and remove or replace one part
// of it.
Json script(int sections) {
    Json list = Json::array();
    for (int i = 1; i <= sections; ++i) list.push_back(section(i));
    return {{"videoFramePerSecond", 25},
            {"stage",
             {{"jingleManche2", tc(kJingleManche2Ms)},
              {"jingleFinale", tc(kJingleFinaleMs)},
              {"section", list}}}};
}

/// How a stand-in screen was reached: opened (built) or updated while current.
struct Visit {
    // kind is "open" when the screen was created and "update" when updateView reached it. A test
    // that finds "update" knows that no second screen was built.
    std::string screen, kind;
    Json params;
    // Read from the device's launch clock, not a broadcast position. A test has to subtract the
    // time of its recognition before it compares this with a timecode.
    double atMs;
};

/// A stand-in for a play-along screen: records its opening and each updateView.
class RecordingScreen : public Screen, public StepView {
  public:
    RecordingScreen(App& a, std::string name, std::vector<Visit>& visits)
        : Screen(a), name_(std::move(name)), visits_(visits) {}
    void create(const Json& params) override { record("open", params); }
    void updateView(const Json& params) override { record("update", params); }
    // Answers from the last visit of the shared list, comparing the whole section by value. With
    // no visit yet, or when the last one has no "section" entry, as with the interlude whose
    // params are the section itself, the answer is true.
    bool shows(const Json& section) const override {
        return visits_.empty() || !visits_.back().params.contains("section") ||
               visits_.back().params["section"] == section;
    }

  private:
    void record(const char* kind, const Json& params) {
        visits_.push_back({name_, kind, params, app.device.clock().sinceLaunchMs()});
    }
    std::string name_;
    std::vector<Visit>& visits_;
};

/// The companion plugin, counting the recognitions asked of it.
class CountingPlugin : public NativePlugin {
  public:
    void viewEvent(const std::string&) override {}
    void setFingerprint(const std::string&) override {}
    // Only counts. No recognition is ever answered from here: the test plays the answer itself
    // through recognise(), at the moment and position it chooses.
    void startRecognition() override { ++recognitions; }
    void stop() override {}
    int recognitions = 0;
};

// A started phone whose play-along screens and plugin are replaced by recorders. A test usually
// loads a script, opens the sync screen, gives a recognition and moves the virtual clock, then
// reads visits, the alert and the recognition count. Nothing happens between two advances, so each
// check sees a fixed state.
class EnginePhone : public ShellPhone {
  public:
    EnginePhone() {
        // Has to come first: the lines below register screens on the running device and
        // dereference app.
        startSettled();
        for (const char* name : {screens::kSync, screens::kNextQuestion, screens::kBetPlayalong,
                                 screens::kAnswerQuestionPlayalong, screens::kAds}) {
            // The lambda keeps its own copy of the name, since it runs each time the screen is
            // opened, long after this loop. It also captures this, so the phone must stay where it
            // is in memory.
            std::string n = name;
            device.scenes().registerScene(
                n, [this, n] { return std::make_unique<RecordingScreen>(*app, n, visits); });
        }
        auto p = std::make_unique<CountingPlugin>();
        // The address is taken before ownership moves to the app. Moving the unique_ptr does not
        // move the plugin, so the pointer stays good as long as the app keeps it.
        plugin = p.get();
        p->installWatchdog(*app);
        app->nativePlugin = std::move(p);
    }

    SyncManager& engine() { return *app->syncManager; }
    Game& game() { return *app->game; }
    double now() { return device.clock().sinceLaunchMs(); }

    // The name is the same at each call, so a second script is written to the path of the first.
    // The returned path is what readScript takes.
    std::string writeFile(const std::string& content) {
        device.files().write("episode.json", engine::BaseDir::Temporary, content);
        return device.files().path("episode.json", engine::BaseDir::Temporary);
    }
    // The script goes through a file as text, so parsing is exercised along with the reading of
    // its fields.
    void load(const Json& s) { engine().readScript(writeFile(s.dump())); }

    /// Opens the sync screen, where a play-along starts.
    void onSyncScreen() {
        goTo(screens::kSync);
        visits.clear();
    }
    /// The plugin's answer: the broadcast is at `positionMs` now.
    void recognise(const Json& event) { device.system().dispatchEvent("syncEvent", event); }
    // Unlike the overload that takes a Json event, this one remembers which position matched which
    // clock time, and advanceTo relies on that pair. After a raw event advanceTo still counts from
    // the last position given here.
    void recognise(double positionMs) {
        // The pair is stored before the event is sent, while the clock still shows the moment of
        // the recognition.
        syncedAtMs_ = now();
        syncedPositionMs_ = positionMs;
        recognise(Json{{"timestamp", positionMs}});
    }
    /// Runs the device until the broadcast reaches a position (after a recognition).
    void advanceTo(double positionMs) {
        // The bracket is the broadcast's position now. Recognised at 597000 with 3000 ms gone by,
        // it is 600000, so advanceTo(605000) runs the device for 5000 ms. The target must not lie
        // behind the present position, or the step would be negative. The count goes on during a
        // suspension, as the broadcast does.
        device.advance(positionMs - (syncedPositionMs_ + now() - syncedAtMs_));
    }

    std::optional<engine::AlertInfo> alert() { return device.ui().currentAlert(); }
    // Null when nothing was recorded. The pointer goes into a vector that grows, so it must be
    // asked for again after any step that may add a visit.
    const Visit* last() { return visits.empty() ? nullptr : &visits.back(); }

    // Not owned. The app holds the plugin, so this pointer is dangling once the app is reset.
    CountingPlugin* plugin = nullptr;
    std::vector<Visit> visits;

  private:
    // Both are 0 until the first recognise(double); advanceTo would then take the launch clock
    // itself for the broadcast's position.
    double syncedAtMs_ = 0, syncedPositionMs_ = 0;
};

// The ASSERT leaves only this helper when there is no alert. The calling test carries on with its
// own checks.
void expectErrorAlert(EnginePhone& phone, const std::string& code) {
    auto a = phone.alert();
    ASSERT_TRUE(a) << code;
    EXPECT_EQ(a->title, "Erreur");
    EXPECT_EQ(a->text, kErrorText + code);
    EXPECT_EQ(a->buttons, std::vector<std::string>{"OK"});
}

// The text and button are the same at each end of the programme, but the title tells how it was
// reached: one title for a recognition past the end, another when the chain of moments runs out,
// also after a resume.
void expectEndAlert(EnginePhone& phone, const std::string& title) {
    auto a = phone.alert();
    ASSERT_TRUE(a) << title;
    EXPECT_EQ(a->title, title);
    EXPECT_EQ(a->text, kEndText);
    EXPECT_EQ(a->buttons, std::vector<std::string>{"Terminer"});
}

// ---------------------------------------------------------------- timecodes and the script

TEST(PlayalongEngineTimecode, FormatsPositionsTruncatingEveryField) {
    EnginePhone phone;
    struct Row {
        double msPerFrame, ms;
        const char* timecode;
    };
    // Each field is cut, not rounded. 620879 leaves 879 ms, and 879 / 40 = 21.975 stays frame 21;
    // at 30 frames per second 999 / 33.33 = 29.97 stays frame 29. Hours are not wrapped at 24 or
    // held to two digits, as the row of 100 hours shows.
    const Row rows[] = {
        {40, 620840, "00:10:20.21"},
        {40, 620879, "00:10:20.21"},
        {40, 620879.999, "00:10:20.21"},
        {40, 620880, "00:10:20.22"},
        {40, 0, "00:00:00.00"},
        {40, 3599999, "00:59:59.24"},
        {40, 3600000, "01:00:00.00"},
        {40, 360000000, "100:00:00.00"},
        {1000.0 / 30, 1999, "00:00:01.29"},
        {20, 59999, "00:00:59.49"},
    };
    for (const Row& r : rows) {
        // Set directly, so the format can be checked at several frame rates without reading a
        // script.
        phone.engine().millisecondsPerFrame = r.msPerFrame;
        EXPECT_EQ(phone.engine().toTimeCode(r.ms), r.timecode) << r.ms << " ms";
    }
}

TEST(PlayalongEngineTimecode, EveryFrameAt30FramesPerSecondFormatsBackToItself) {
    EnginePhone phone;
    phone.engine().millisecondsPerFrame = 1000.0 / 30;
    for (int frame = 0; frame < 30; ++frame) {
        char text[16];
        std::snprintf(text, sizeof text, "01:23:45.%02d", frame);
        // A frame lasts 33.333... ms, which a double cannot hold exactly, so the position may come
        // back a hair under the frame's start and a bare truncation would then print the frame
        // before. The table above sets the opposite limit: 620879.999 is only 0.001 ms short of
        // frame 22 and must still print 21, so any tolerance has to be smaller than that.
        double ms = phone.app->utils->toMilliseconds(text);
        EXPECT_EQ(phone.engine().toTimeCode(ms), text);
    }
}

TEST(PlayalongEngineScript, AddsTheAnswersAndTheCountdownFromThePropositions) {
    EnginePhone phone;
    Json s = script(1);
    s["videoFramePerSecond"] = "25";  // a text holding a number counts too
    phone.load(s);
    ASSERT_TRUE(phone.engine().hasScript());
    // 1000 / 25 = 40 ms per frame, the same value a numeric frame rate gives.
    EXPECT_EQ(phone.engine().millisecondsPerFrame, 40);
    EXPECT_EQ(phone.engine().numQuestions, 1);
    // Each jingle's window reaches 5 s to either side of its timecode: 295000 to 305000 for round
    // two and 475000 to 485000 for the final.
    EXPECT_EQ(phone.engine().startOfJingleManche2, kJingleManche2Ms - 5000);
    EXPECT_EQ(phone.engine().endOfJingleManche2, kJingleManche2Ms + 5000);
    EXPECT_EQ(phone.engine().startOfJingleFinale, kJingleFinaleMs - 5000);
    EXPECT_EQ(phone.engine().endOfJingleFinale, kJingleFinaleMs + 5000);

    phone.onSyncScreen();
    // At 599000 the broadcast is before the first section, and section 1 is already the current
    // one, with the derived timecodes in it.
    phone.recognise(timesOf(1).presentation - 1000);
    const Json* sec = phone.engine().currentSection();
    ASSERT_TRUE(sec);
    // The script's own timecode stays as it was. The answers start on it and go up by one second
    // each, with the countdown one second after the fourth; the frame, 21, is carried through all
    // of them.
    EXPECT_EQ((*sec)["displayPropositions"], "00:10:20.21");
    EXPECT_EQ((*sec)["displayAnswer1"], "00:10:20.21");
    EXPECT_EQ((*sec)["displayAnswer2"], "00:10:21.21");
    EXPECT_EQ((*sec)["displayAnswer3"], "00:10:22.21");
    EXPECT_EQ((*sec)["displayAnswer4"], "00:10:23.21");
    EXPECT_EQ((*sec)["displayChrono"], "00:10:24.21");
}

TEST(PlayalongEngineScript, WithoutARoundTwoJingleTheWindowIsOneNoPositionReaches) {
    EnginePhone phone;
    Json s = script(1);
    s["stage"].erase("jingleManche2");
    phone.load(s);
    // A missing jingle counts as one at 0, which gives 0 - 5000 and 0 + 5000. That lies within the
    // opening jingle, where a position is put off for another reason, so the window has no effect
    // on the rest of the programme.
    EXPECT_EQ(phone.engine().startOfJingleManche2, -5000);
    EXPECT_EQ(phone.engine().endOfJingleManche2, 5000);
}

TEST(PlayalongEngineScript, RefusesAScriptItCannotFollowAndThenReportsNoScript) {
    Json noStage = script(1);
    noStage.erase("stage");
    Json sectionNotList = script(1);
    // An object where a list is expected: the key is there, but its sections cannot be counted or
    // indexed.
    sectionNotList["stage"]["section"] = {{"nextStep", "00:10:00.00"}};
    Json noSectionList = script(1);
    noSectionList["stage"].erase("section");
    Json noRate = script(1);
    noRate.erase("videoFramePerSecond");
    Json zeroRate = script(1);
    // A rate of 0 has no frame length, since 1000 / 0 is not a usable number of ms. It has to be
    // refused although it is a number.
    zeroRate["videoFramePerSecond"] = 0;
    Json wordRate = script(1);
    wordRate["videoFramePerSecond"] = "vingt-cinq";
    const std::pair<const char*, std::string> rows[] = {
        {"not JSON", "{\"stage\": "},
        {"no stage", noStage.dump()},
        {"section not a list", sectionNotList.dump()},
        {"no section list", noSectionList.dump()},
        {"no frame rate", noRate.dump()},
        {"frame rate 0", zeroRate.dump()},
        {"frame rate not a number", wordRate.dump()},
    };
    for (const auto& [what, content] : rows) {
        EnginePhone phone;
        // This phone first follows a good script. If the bad one merely failed to load, the
        // sections of the good one would still be there and the checks below would find them.
        phone.load(script(2));  // a good script read before is forgotten
        // Emptied after the good script was read, so any line found later comes from the refusal.
        phone.logged.clear();
        phone.engine().readScript(phone.writeFile(content));
        EXPECT_FALSE(phone.engine().hasScript()) << what;
        EXPECT_FALSE(phone.logged.empty()) << what << ": the refusal is logged";
        EXPECT_EQ(phone.engine().numQuestions, 0) << what;

        phone.onSyncScreen();
        // The position of a question in the forgotten script. Were any of it left, the answer
        // screen would open; instead the alert for a missing script comes up and no visit is
        // recorded.
        phone.recognise(timesOf(1).question);
        expectErrorAlert(phone, "0x803");
        EXPECT_FALSE(phone.engine().isPlaying) << what;
        EXPECT_TRUE(phone.visits.empty()) << what;
    }
}

// ---------------------------------------------------------------- round, question and turn

TEST(PlayalongEngineTurn, SetsRoundQuestionAndTurnForEachOfTwelveSections) {
    struct Row {
        int level, question;
        bool opponent;
    };
    // Sections 1 to 6 are round 1, where each question number is used twice, first for the player
    // and then for the opponent: section 4 is question 2, opponent's turn. Sections 7 to 10 are
    // round 2, four questions with no opponent's turn. Sections 11 and 12 are the final, question
    // 1 for the player and then for the opponent.
    const Row rows[12] = {{1, 1, false}, {1, 1, true},  {1, 2, false}, {1, 2, true},
                          {1, 3, false}, {1, 3, true},  {2, 1, false}, {2, 2, false},
                          {2, 3, false}, {2, 4, false}, {3, 1, false}, {3, 1, true}};
    EnginePhone phone;
    phone.load(script(12));
    phone.onSyncScreen();
    for (int i = 1; i <= 12; ++i) {
        // The clock does not move between the turns of this loop. Each recognition jumps 60 s
        // ahead into the next section, which the engine accepts because it is never an earlier
        // one.
        phone.recognise(timesOf(i).question + 1000);
        EXPECT_EQ(phone.engine().currentQuestion, i);
        EXPECT_EQ(phone.game().level, rows[i - 1].level) << "section " << i;
        EXPECT_EQ(phone.game().question, rows[i - 1].question) << "section " << i;
        EXPECT_EQ(phone.engine().isOpponentTurn, rows[i - 1].opponent) << "section " << i;
    }
}

// ---------------------------------------------------------------- recognitions put off

TEST(PlayalongEngineOnSync, PutsOffPositionsInTheOpeningJingleAndTheJingleWindows) {
    struct Row {
        const char* what;
        Json event;
        double waitMs;
    };
    // The wait in a jingle window runs to its end: at the lower bound, 295000, it is 10000 ms, and
    // at the upper bound, 305000, it is 0. In the opening jingle 19999 waits 2001 ms, which leads
    // to 22000. Without a usable position the wait is 500 ms. A timestamp sent as text is refused
    // even if it holds a number, unlike the script's frame rate.
    const Row rows[] = {
        {"no timestamp", Json::object(), 500},
        {"timestamp not a number", {{"timestamp", "620840"}}, 500},
        {"opening jingle", {{"timestamp", 19999}}, 2001},
        {"round-two jingle, lower bound", {{"timestamp", kJingleManche2Ms - 5000}}, 10000},
        {"round-two jingle, upper bound", {{"timestamp", kJingleManche2Ms + 5000}}, 0},
        {"final jingle, lower bound", {{"timestamp", kJingleFinaleMs - 5000}}, 10000},
        {"final jingle, upper bound", {{"timestamp", kJingleFinaleMs + 5000}}, 0},
    };
    for (const Row& r : rows) {
        EnginePhone phone;
        phone.load(script(2));
        phone.onSyncScreen();
        phone.recognise(r.event);
        // A wait of 0 has no moment before it to check, and r.waitMs - 1 would be negative.
        if (r.waitMs > 0) {
            phone.device.advance(r.waitMs - 1);
            EXPECT_EQ(phone.plugin->recognitions, 0) << r.what;
        }
        // Together with the step above this makes the wait plus kDue, so the new recognition is
        // pinned to the last ms of the wait.
        phone.device.advance(r.waitMs > 0 ? 1 + kDue : kDue);
        EXPECT_EQ(phone.plugin->recognitions, 1) << r.what;
        EXPECT_TRUE(phone.visits.empty()) << r.what << ": the engine is not synchronised";
        EXPECT_FALSE(phone.engine().isPlaying) << r.what;
    }
}

TEST(PlayalongEngineOnSync, PositionsJustOutsideTheJinglesGoToTheEngine) {
    // With the test above this fixes the limits: 19999 is put off and 20000 is not, and both ends
    // of a jingle window belong to it, since 294999 and 305001 pass while 295000 and 305000 do
    // not.
    const double rows[] = {20000, kJingleManche2Ms - 5001, kJingleManche2Ms + 5001,
                           kJingleFinaleMs - 5001, kJingleFinaleMs + 5001};
    for (double position : rows) {
        EnginePhone phone;
        phone.load(script(2));
        phone.onSyncScreen();
        phone.recognise(position);
        EXPECT_TRUE(phone.engine().isPlaying) << position;
        // Before the first section: the interlude waits for the first question.
        ASSERT_TRUE(phone.last()) << position;
        EXPECT_EQ(phone.last()->screen, screens::kNextQuestion);
        // The interlude gets the section itself as its params, so the question is read at the top
        // level and not under "section".
        EXPECT_EQ(phone.last()->params["Question"], "Question 1");
        // Longer than the 500 ms after which an unusable recognition is repeated, so a repeat left
        // armed by mistake would show up here.
        phone.device.advance(1000);
        EXPECT_EQ(phone.plugin->recognitions, 0) << position;
    }
}

// ---------------------------------------------------------------- synchronising

TEST(PlayalongEngineSync, OpensTheScreenOfTheMomentInProgress) {
    struct Row {
        const char* what;
        double position;
        const char* screen;
        std::optional<int> step;  // none: the interlude or the bet screen without a step
        double nextActionAt;      // the first moment acted on after the recognition
        const char* nextScreen;
        int nextStep;
    };
    const Times t = timesOf(1);
    // A moment counts as in progress from its exact timecode: recognised at 605000, the question
    // is shown at once and the next action is the first answer at 620840, not the question again.
    // Each row lies in section 1 and gives the one moment that must follow.
    const Row rows[] = {
        {"waiting for the question",
         t.presentation - 2000,
         screens::kNextQuestion,
         {},
         t.presentation,
         screens::kBetPlayalong,
         Step::STEP_SHOW_PRESENTATION},
        {"the presentation",
         t.presentation + 1000,
         screens::kBetPlayalong,
         {},
         t.question,
         screens::kAnswerQuestionPlayalong,
         Step::STEP_SHOW_QUESTION},
        {"exactly at the question", t.question, screens::kAnswerQuestionPlayalong,
         Step::STEP_SHOW_QUESTION, t.answer(1), screens::kAnswerQuestionPlayalong,
         Step::STEP_SHOW_ANSWER1},
        {"the countdown", t.chrono() + 3000, screens::kAnswerQuestionPlayalong,
         Step::STEP_SHOW_CHRONO, t.results, screens::kAnswerQuestionPlayalong,
         Step::STEP_SHOW_CORRECT_ANSWER},
        {"the correct answer", t.results + 10, screens::kAnswerQuestionPlayalong,
         Step::STEP_SHOW_CORRECT_ANSWER, t.next, screens::kNextQuestion, -1},
    };
    for (const Row& r : rows) {
        EnginePhone phone;
        phone.load(script(2));
        phone.onSyncScreen();
        phone.recognise(r.position);
        // Exactly one screen opens. The moments already past are not played one after the other to
        // reach the present one.
        ASSERT_EQ(phone.visits.size(), 1u) << r.what;
        const Visit& v = phone.visits[0];
        EXPECT_EQ(v.screen, r.screen) << r.what;
        EXPECT_EQ(v.kind, "open") << r.what;
        // The two ways a section is passed: as the whole params for the interlude, under "section"
        // for the bet and answer screens.
        const Json& sec = v.screen == screens::kNextQuestion ? v.params : v.params["section"];
        EXPECT_EQ(sec["Question"], "Question 1") << r.what;
        if (r.step) {
            EXPECT_EQ(v.params["step"], *r.step) << r.what;
            // Marks a moment joined after it began. Moments the chain reaches on time do not carry
            // this entry.
            EXPECT_EQ(v.params["instant"], true) << r.what;
        } else if (v.screen == screens::kBetPlayalong) {
            // Opened by a recognition, the bet screen gets no step. Opened by the chain at the
            // presentation's timecode, it gets STEP_SHOW_PRESENTATION, as the first row's next
            // moment shows.
            EXPECT_FALSE(v.params.contains("step")) << r.what;
        }
        EXPECT_TRUE(phone.engine().isPlaying && phone.engine().isSynced) << r.what;

        // The pair of advances brackets the moment: nothing 1 ms before it, exactly one new visit
        // just after it. A moment fired early, late or twice fails one of the two counts.
        phone.advanceTo(r.nextActionAt - 1);
        EXPECT_EQ(phone.visits.size(), 1u) << r.what << ": nothing before the next moment";
        phone.advanceTo(r.nextActionAt + kDue);
        ASSERT_EQ(phone.visits.size(), 2u) << r.what;
        EXPECT_EQ(phone.visits[1].screen, r.nextScreen) << r.what;
        if (r.nextStep >= 0) {
            EXPECT_EQ(phone.visits[1].params["step"], r.nextStep) << r.what;
        }
    }
}

TEST(PlayalongEngineSync, UpdatesTheAnswerScreenInPlaceWhenItIsCurrent) {
    EnginePhone phone;
    phone.load(script(2));
    phone.onSyncScreen();
    const Times t = timesOf(1);
    phone.recognise(t.answer(2) + 100);
    // The answer screen has to have finished opening to be the current one. The wait must also
    // stay under 900 ms, or the third answer would add a visit of its own before the second
    // recognition.
    phone.device.advance(kTransitionDoneMs);
    phone.recognise(t.chrono() + 100);
    ASSERT_EQ(phone.visits.size(), 2u);
    EXPECT_EQ(phone.visits[1].kind, "update");
    EXPECT_EQ(phone.visits[1].params["step"], Step::STEP_SHOW_CHRONO);
    EXPECT_EQ(phone.visits[1].params["instant"], true);
}

TEST(PlayalongEngineSync, RefusesAPositionInAnEarlierSectionWithoutAnyChange) {
    EnginePhone phone;
    phone.load(script(6));
    phone.onSyncScreen();
    // Section 5 is the third question of round 1, on the player's turn; the checks after the
    // refusal expect just these values.
    phone.recognise(timesOf(5).presentation + 1000);
    phone.device.advance(kTransitionDoneMs);
    const auto visitsBefore = phone.visits.size();
    const auto backStack = phone.backStack();

    // 725000 lies in section 3, two sections back. The position is dropped without an alert, the
    // round, question, screens and back stack stay as they were, and a new recognition is asked
    // 500 ms later.
    phone.recognise(timesOf(3).question);
    EXPECT_FALSE(phone.alert());
    EXPECT_EQ(phone.engine().currentQuestion, 5);
    EXPECT_EQ(phone.game().level, 1);
    EXPECT_EQ(phone.game().question, 3);
    EXPECT_EQ(phone.visits.size(), visitsBefore);
    EXPECT_EQ(phone.backStack(), backStack);
    phone.device.advance(499);
    EXPECT_EQ(phone.plugin->recognitions, 0);
    phone.device.advance(1 + kDue);
    EXPECT_EQ(phone.plugin->recognitions, 1);
}

TEST(PlayalongEngineSync, APositionAfterTheLastSectionEndsTheProgramme) {
    EnginePhone phone;
    phone.load(script(2));
    phone.onSyncScreen();
    // The end is inclusive: section 2 ends at 710000 and that position already counts as after the
    // programme.
    phone.recognise(timesOf(2).next);  // the last nextStep itself is past the end
    expectEndAlert(phone, "Synchronisation");
    EXPECT_FALSE(phone.engine().isPlaying);
    EXPECT_FALSE(phone.engine().isSynced);
    // Four times the usual 500 ms before a repeat, so a recognition still armed would have been
    // counted.
    phone.device.advance(2000);
    EXPECT_EQ(phone.plugin->recognitions, 0) << "the programme is over: no new recognition";

    ASSERT_TRUE(phone.device.answerAlert("Terminer"));
    phone.device.advance(kTransitionDoneMs);
    EXPECT_EQ(phone.scene(), screens::kMenu);
    // No play-along screen is left in the stack, so going back from the menu cannot return to a
    // programme that is over.
    EXPECT_EQ(phone.backStack(), (std::vector<std::string>{screens::kMenu, screens::kMenu}));
}

// ---------------------------------------------------------------- the step chain

TEST(PlayalongEngineChain, ActsOnEveryMomentOfASectionAtItsTimecode) {
    EnginePhone phone;
    phone.load(script(3));
    phone.onSyncScreen();
    const Times t = timesOf(1);
    phone.recognise(t.presentation - 3000);
    // The visits are stamped with the launch clock, so the time of the recognition is kept to turn
    // them into time since the start of the chain.
    const double syncedAt = phone.now();
    ASSERT_EQ(phone.visits.size(), 1u);

    struct Expected {
        double at;
        const char *screen, *kind;
        int step;  // -1: the interlude, opened with the section itself
    };
    // The question opens the answer screen once, and the six moments from the first answer to the
    // reveal update that same screen. The nextStep then leaves it for the interlude of the
    // following section.
    const Expected chain[] = {
        {t.presentation, screens::kBetPlayalong, "open", Step::STEP_SHOW_PRESENTATION},
        {t.question, screens::kAnswerQuestionPlayalong, "open", Step::STEP_SHOW_QUESTION},
        {t.answer(1), screens::kAnswerQuestionPlayalong, "update", Step::STEP_SHOW_ANSWER1},
        {t.answer(2), screens::kAnswerQuestionPlayalong, "update", Step::STEP_SHOW_ANSWER2},
        {t.answer(3), screens::kAnswerQuestionPlayalong, "update", Step::STEP_SHOW_ANSWER3},
        {t.answer(4), screens::kAnswerQuestionPlayalong, "update", Step::STEP_SHOW_ANSWER4},
        {t.chrono(), screens::kAnswerQuestionPlayalong, "update", Step::STEP_SHOW_CHRONO},
        {t.results, screens::kAnswerQuestionPlayalong, "update", Step::STEP_SHOW_CORRECT_ANSWER},
        {t.next, screens::kNextQuestion, "open", -1},
    };
    // The interlude opened by the recognition is already in the list.
    std::size_t seen = 1;
    for (const Expected& e : chain) {
        phone.advanceTo(e.at - 1);
        EXPECT_EQ(phone.visits.size(), seen) << e.screen << " step " << e.step << " too early";
        phone.advanceTo(e.at + kDue);
        ASSERT_EQ(phone.visits.size(), seen + 1) << e.screen << " step " << e.step;
        const Visit& v = phone.visits[seen++];
        EXPECT_EQ(v.screen, e.screen);
        EXPECT_EQ(v.kind, e.kind) << e.screen << " step " << e.step;
        // Compares elapsed times, since the two clocks have different origins: the question at
        // 605000 must be recorded 8000 ms after the recognition at 597000.
        EXPECT_NEAR(v.atMs - syncedAt, e.at - (t.presentation - 3000), kDue);
        if (e.step >= 0) {
            EXPECT_EQ(v.params["step"], e.step);
            EXPECT_EQ(v.params["section"]["Question"], "Question 1");
            EXPECT_FALSE(v.params.contains("instant"));
        }
        // Lets the screen just opened become the current one, so that the next moment updates it.
        // The answers are 1 s apart, so this wait has to be shorter than that, or the next
        // advanceTo would have to go back.
        phone.device.advance(kTransitionDoneMs);
    }
    // The next section is the opponent candidate's turn.
    EXPECT_EQ(phone.visits.back().params["Question"], "Question 2");
    // The section changes at nextStep, 650000, not when the next presentation comes at 660000. The
    // round and question stay at 1 because section 2 is the same question for the opponent.
    EXPECT_EQ(phone.engine().currentQuestion, 2);
    EXPECT_EQ(phone.game().level, 1);
    EXPECT_EQ(phone.game().question, 1);
    EXPECT_TRUE(phone.engine().isOpponentTurn);
    phone.advanceTo(timesOf(2).presentation + kDue);
    EXPECT_EQ(phone.last()->screen, screens::kBetPlayalong);
    EXPECT_EQ(phone.last()->params["section"]["Question"], "Question 2");
}

TEST(PlayalongEngineChain, TheLastNextStepEndsTheProgrammeAndArmsNoTimer) {
    EnginePhone phone;
    phone.load(script(2));
    phone.onSyncScreen();
    // 691000, during the reveal of the last section, so nextStep is the only moment left.
    phone.recognise(timesOf(2).results + 1000);
    phone.advanceTo(timesOf(2).next - 1);
    EXPECT_FALSE(phone.alert());
    phone.advanceTo(timesOf(2).next + kDue);
    expectEndAlert(phone, "Quizoria");
    // Here the chain came to its end on its own and the flag stays set, whereas a recognition past
    // the end clears it.
    EXPECT_TRUE(phone.engine().isPlaying);

    // Nothing runs any more: no screen, no re-poll (which would move the clock).
    const auto visits = phone.visits.size();
    // The engine's clock is moved by its timers, so a value that stays the same for a minute shows
    // that none is running, even one that would open no screen.
    const double clock = phone.engine().currentMilliseconds;
    phone.device.advance(60000);
    EXPECT_EQ(phone.visits.size(), visits);
    EXPECT_EQ(phone.engine().currentMilliseconds, clock);
    EXPECT_EQ(phone.plugin->recognitions, 0);
    // The phone locked and unlocked while the alert is up: the alert is not raised again.
    phone.device.suspend();
    phone.device.resume();
    phone.device.advance(1000);
    EXPECT_EQ(phone.engine().currentMilliseconds, clock);

    ASSERT_TRUE(phone.device.answerAlert("Terminer"));
    phone.device.advance(kTransitionDoneMs);
    EXPECT_EQ(phone.scene(), screens::kMenu);
    EXPECT_EQ(phone.backStack(), (std::vector<std::string>{screens::kMenu, screens::kMenu}));
    EXPECT_FALSE(phone.alert()) << "one end alert only";
}

TEST(PlayalongEngineChain, AMissingNextSectionRaises0x806AndStopsTheChain) {
    EnginePhone phone;
    Json s = script(3);
    // The entry stays in the list as null, so the count of sections still promises a second one
    // and the fault appears only when the chain gets there.
    s["stage"]["section"][1] = nullptr;
    phone.load(s);
    phone.onSyncScreen();
    // The recognition at 641000 is in the intact section 1 and works as usual. The alert comes
    // from the chain, at 650000.
    phone.recognise(timesOf(1).results + 1000);
    phone.advanceTo(timesOf(1).next + kDue);
    expectErrorAlert(phone, "0x806");
    const double clock = phone.engine().currentMilliseconds;
    const auto visits = phone.visits.size();
    // A minute spans the time in which section 2 would have been played, so a chain still going
    // would have changed the clock or the visits.
    phone.device.advance(60000);
    EXPECT_EQ(phone.engine().currentMilliseconds, clock);
    EXPECT_EQ(phone.visits.size(), visits);
}

// ---------------------------------------------------------------- suspend and resume

TEST(PlayalongEngineSuspend, ResumeRebuildsTheChainFromTheClockJumpedByTheSuspension) {
    EnginePhone phone;
    phone.load(script(2));
    phone.onSyncScreen();
    const Times t = timesOf(1);
    phone.recognise(t.question - 2000);  // the presentation: the bet screen
    ASSERT_EQ(phone.visits.size(), 1u);
    phone.device.suspend();
    // From 603000 to 622340. The question and the first two answers pass while the phone is
    // suspended, and none of them is shown.
    phone.advanceTo(t.answer(2) + 500);
    EXPECT_EQ(phone.visits.size(), 1u) << "the chain is stopped while suspended";

    phone.device.resume();
    // Checked with no advance after resume(), so the screen has to open within the call itself.
    // Only one visit is added: the missed moments are skipped, not replayed.
    ASSERT_EQ(phone.visits.size(), 2u) << "the screen of the moment opens at once";
    EXPECT_EQ(phone.visits[1].screen, screens::kAnswerQuestionPlayalong);
    EXPECT_EQ(phone.visits[1].params["step"], Step::STEP_SHOW_ANSWER2);
    EXPECT_EQ(phone.visits[1].params["instant"], true);
    // The third answer is due at 622840, 500 ms after the resume. It arrives on the broadcast's
    // time, not delayed by the length of the suspension.
    phone.advanceTo(t.answer(3) - 1);
    EXPECT_EQ(phone.visits.size(), 2u);
    phone.advanceTo(t.answer(3) + kDue);
    ASSERT_EQ(phone.visits.size(), 3u);
    EXPECT_EQ(phone.visits[2].screen, screens::kAnswerQuestionPlayalong);
    EXPECT_EQ(phone.visits[2].params["step"], Step::STEP_SHOW_ANSWER3);
}

// Resumed during the countdown, the player can still answer: the answer screen opens with
// the countdown running, not at the reveal.
TEST(PlayalongEngineSuspend, AResumeDuringTheCountdownOpensTheAnswerScreenAtOnce) {
    EnginePhone phone;
    phone.load(script(2));
    phone.onSyncScreen();
    const Times t = timesOf(1);
    phone.recognise(t.presentation + 1000);
    ASSERT_EQ(phone.last()->screen, screens::kBetPlayalong);
    phone.device.suspend();
    // 627840, between the start of the countdown at 624840 and the reveal at 640000.
    phone.advanceTo(t.chrono() + 3000);
    phone.device.resume();
    ASSERT_EQ(phone.last()->screen, screens::kAnswerQuestionPlayalong);
    EXPECT_EQ(phone.last()->kind, "open");
    EXPECT_EQ(phone.last()->params["step"], Step::STEP_SHOW_CHRONO);
    EXPECT_EQ(phone.last()->params["instant"], true);
    const auto visits = phone.visits.size();
    // The reveal adds a single visit at its own timecode, so opening during the countdown neither
    // skipped it nor brought it forward.
    phone.advanceTo(t.results + kDue);
    ASSERT_EQ(phone.visits.size(), visits + 1);
    EXPECT_EQ(phone.last()->params["step"], Step::STEP_SHOW_CORRECT_ANSWER);
}

// Suspended on a question's reveal and resumed in the next one's countdown: the next
// question's answer screen opens, the previous question's is not updated with it.
TEST(PlayalongEngineSuspend, AResumeInTheNextQuestionsCountdownOpensItsOwnAnswerScreen) {
    EnginePhone phone;
    phone.load(script(3));
    phone.onSyncScreen();
    const Times one = timesOf(1), two = timesOf(2);
    phone.recognise(one.results + 1000);
    ASSERT_EQ(phone.last()->screen, screens::kAnswerQuestionPlayalong);
    ASSERT_EQ(phone.last()->params["section"]["Question"], "Question 1");
    phone.device.suspend();
    // 687840, in section 2's countdown. The answer screen is still current from before the
    // suspension, but it belongs to question 1.
    phone.advanceTo(two.chrono() + 3000);
    phone.device.resume();
    // Entering the next section takes a timer that is due at once, so the clock has to move a
    // little before the result can be checked.
    phone.device.advance(1);
    ASSERT_EQ(phone.last()->screen, screens::kAnswerQuestionPlayalong);
    // An update here would put question 2 on the screen that was built for question 1.
    EXPECT_EQ(phone.last()->kind, "open");
    EXPECT_EQ(phone.last()->params["section"]["Question"], "Question 2");
    EXPECT_EQ(phone.last()->params["step"], Step::STEP_SHOW_CHRONO);
    EXPECT_EQ(phone.device.scenes().currentSceneName(), screens::kAnswerQuestionPlayalong);
}

TEST(PlayalongEngineSuspend, AResumeDuringThePresentationKeepsTheBetScreenUp) {
    EnginePhone phone;
    phone.load(script(2));
    phone.onSyncScreen();
    const Times t = timesOf(1);
    phone.recognise(t.presentation + 1000);
    phone.device.suspend();
    // From 601000 to 603000, so the presentation is the moment in progress both before and after,
    // and the screen for it is already up.
    phone.advanceTo(t.presentation + 3000);
    phone.device.resume();
    EXPECT_EQ(phone.visits.size(), 1u) << "the bet screen is not opened a second time";
}

TEST(PlayalongEngineSuspend, SuspendAndResumeDoNothingOutsideAPlayAlong) {
    EnginePhone phone;
    phone.load(script(2));
    phone.device.suspend();
    phone.device.resume();
    // The script is loaded but nothing was recognised, so a resume has no position to build a
    // chain from. Two minutes give any timer armed by mistake time to show a screen.
    phone.device.advance(120000);
    EXPECT_TRUE(phone.visits.empty());
    EXPECT_EQ(phone.scene(), screens::kMenu);
}

TEST(PlayalongEngineSuspend, ASuspensionPastTheSectionsEndMovesOnAtOnce) {
    EnginePhone phone;
    phone.load(script(3));
    phone.onSyncScreen();
    phone.recognise(timesOf(1).chrono() + 1000);
    phone.device.suspend();
    phone.advanceTo(timesOf(1).next + 3000);  // in the interlude before section 2
    phone.device.resume();
    // Section 1 ended at 650000 and the position is now 653000. The overdue nextStep runs as soon
    // as the clock moves, and opens the interlude until 660000.
    phone.device.advance(kDue);
    EXPECT_EQ(phone.engine().currentQuestion, 2);
    ASSERT_TRUE(phone.last());
    EXPECT_EQ(phone.last()->screen, screens::kNextQuestion);
    EXPECT_EQ(phone.last()->params["Question"], "Question 2");
    phone.advanceTo(timesOf(2).presentation + kDue);
    EXPECT_EQ(phone.last()->screen, screens::kBetPlayalong);
    // The step is present because the chain itself reached the presentation on time, with no
    // recognition in between.
    EXPECT_EQ(phone.last()->params["step"], Step::STEP_SHOW_PRESENTATION);
}

TEST(PlayalongEngineSuspend, ASuspensionOverWholeSectionsCatchesUpSectionBySection) {
    EnginePhone phone;
    phone.load(script(3));
    phone.onSyncScreen();
    phone.recognise(timesOf(1).presentation + 1000);
    phone.device.suspend();
    // 721000, two sections further on. The engine does not jump there: it enters section 2 first,
    // finds that this one is over too, and enters section 3 within the next 500 ms.
    phone.advanceTo(timesOf(3).presentation + 1000);
    phone.device.resume();
    phone.device.advance(kDue);
    EXPECT_EQ(phone.engine().currentQuestion, 2);
    phone.device.advance(500);
    EXPECT_EQ(phone.engine().currentQuestion, 3);
    // Section 3 is the second question of round 1, so the round and question were worked out again
    // on the way and did not stay at section 1's values.
    EXPECT_EQ(phone.game().question, 2);
    phone.advanceTo(timesOf(3).question + kDue);
    EXPECT_EQ(phone.last()->screen, screens::kAnswerQuestionPlayalong);
    EXPECT_EQ(phone.last()->params["section"]["Question"], "Question 3");
    EXPECT_EQ(phone.last()->params["step"], Step::STEP_SHOW_QUESTION);
}

TEST(PlayalongEngineSuspend, ASuspensionPastTheLastSectionEndsTheProgramme) {
    EnginePhone phone;
    phone.load(script(2));
    phone.onSyncScreen();
    phone.recognise(timesOf(2).results + 1000);
    phone.device.suspend();
    // 770000, a minute after the last nextStep at 710000. The end is raised in the same way as
    // when the chain meets it on time, hence the same title.
    phone.advanceTo(timesOf(2).next + 60000);
    phone.device.resume();
    phone.device.advance(kDue);
    expectEndAlert(phone, "Quizoria");
}

// ---------------------------------------------------------------- listening again

// In step, the position is checked again every 20 s in the background: a small drift only
// corrects the clock (no screen is opened again), and the next moment follows the broadcast.
TEST(PlayalongEngineListening, AReCheckInStepCorrectsTheDriftWithoutAnyVisibleChange) {
    EnginePhone phone;
    phone.load(script(2));
    phone.onSyncScreen();
    const Times t = timesOf(1);
    phone.recognise(t.presentation - 25000);  // the interlude
    const int asked = phone.plugin->recognitions;
    const auto visits = phone.visits.size();
    // The first position was 575000, so the app's clock is now at 595000, still in the interlude.
    phone.device.advance(20000 + kDue);
    EXPECT_EQ(phone.plugin->recognitions, asked + 1) << "listened again after 20 s";
    // The television runs 800 ms ahead of the app's clock.
    phone.recognise(Json{{"timestamp", t.presentation - 5000 + 800}});
    EXPECT_EQ(phone.visits.size(), visits) << "nothing shown again";
    // From the corrected 595800 this leads to 599990, 10 ms before the presentation, and the 20 ms
    // below carry it past 600000. On the uncorrected clock the position would be about 599200 and
    // the bet screen would not open yet.
    phone.device.advance(5000 - 800 - 10);
    EXPECT_EQ(phone.last()->screen, screens::kNextQuestion);
    phone.device.advance(20);
    EXPECT_EQ(phone.last()->screen, screens::kBetPlayalong)
        << "the presentation came with the broadcast's, 800 ms before the app's clock";
}

TEST(PlayalongEngineListening, AReCheckFarFromTheClockSynchronisesAgain) {
    EnginePhone phone;
    phone.load(script(2));
    phone.onSyncScreen();
    const Times t = timesOf(1);
    phone.recognise(t.presentation - 25000);
    phone.device.advance(20000 + kDue);
    // A channel with another delay, or a television set back: 30 s further on.
    phone.recognise(Json{{"timestamp", t.presentation - 5000 + 30000}});
    ASSERT_TRUE(phone.last());
    EXPECT_EQ(phone.last()->screen, screens::kAnswerQuestionPlayalong);
    EXPECT_EQ(phone.last()->params["instant"], true);
}

// A break of another length than planned: the programme is not heard twice in a row, the
// break's screen opens, and the recognition it asks brings the player back where the
// broadcast is, even past the app's own clock.
TEST(PlayalongEngineListening, AProgrammeNotHeardOpensTheBreakScreenAndResumesAfterIt) {
    EnginePhone phone;
    phone.load(script(3));
    phone.onSyncScreen();
    phone.recognise(timesOf(1).presentation - 25000);
    phone.device.advance(20000 + kDue);
    phone.recognise(Json::object());  // nothing recognised
    // One miss changes nothing that can be seen. Only a second one in a row counts as a break.
    EXPECT_NE(phone.last()->screen, screens::kAds) << "once may be a noisy room";
    const int asked = phone.plugin->recognitions;
    // Leads to about 601500. The presentation at 600000 has opened the bet screen by then, so the
    // chain keeps running between the two misses.
    phone.device.advance(6500);  // sooner than 20 s, once the presentation's screen is up
    ASSERT_EQ(phone.plugin->recognitions, asked + 1);
    phone.recognise(Json::object());
    ASSERT_TRUE(phone.last());
    EXPECT_EQ(phone.last()->screen, screens::kAds);
    EXPECT_FALSE(phone.engine().isSynced);
    // Three minutes of advertising later, where the app's clock would have moved on to
    // section 3, the programme comes back in section 2.
    phone.device.advance(180000);
    // 664000 is within section 2's presentation, which lasts until 665000, so the bet screen
    // opens. The position is behind the app's own clock but not in an earlier section than the
    // last one played, so it is accepted.
    phone.recognise(Json{{"timestamp", timesOf(2).question - 1000}});
    EXPECT_EQ(phone.last()->screen, screens::kBetPlayalong);
    EXPECT_EQ(phone.engine().currentQuestion, 2);
    EXPECT_TRUE(phone.engine().isSynced);
}

TEST(PlayalongEngineListening, ABreakAnnouncedByTheBackEndOpensTheBreakScreen) {
    EnginePhone phone;
    // startSync false is the back end's way of saying that the programme has not resumed.
    const Json onBreak = Json::array(
        {{{"status", 200}, {"body", {{"error", "OK"}, {"data", {{"startSync", false}}}}}}});
    // The same answer is set for both forms of the request, so it holds whichever one is used.
    phone.http().setAnswers("GET api/playAlong/endOfAds", onBreak);
    phone.http().setAnswers("GET http://127.0.0.1:8480/api/playAlong/endOfAds", onBreak);
    phone.load(script(2));
    phone.onSyncScreen();
    phone.recognise(timesOf(1).presentation - 25000);
    const int asked = phone.plugin->recognitions;
    // The extra 100 ms, rather than kDue, leave time for the request made at 20 s to be answered
    // and acted on.
    phone.device.advance(20000 + 100);
    ASSERT_TRUE(phone.last());
    EXPECT_EQ(phone.last()->screen, screens::kAds);
    EXPECT_EQ(phone.plugin->recognitions, asked) << "the break is waited out, not listened to";
}

// ---------------------------------------------------------------- error alerts

TEST(PlayalongEngineErrors, ASectionWithoutNextStepBeforeThePositionRaises0x804) {
    EnginePhone phone;
    Json s = script(3);
    // To place 665000 the engine has to know where section 1 ends. Without that it cannot tell
    // whether the position belongs to section 1 or to a later one.
    s["stage"]["section"][0].erase("nextStep");
    phone.load(s);
    phone.onSyncScreen();
    phone.recognise(timesOf(2).question);
    expectErrorAlert(phone, "0x804");
    EXPECT_FALSE(phone.engine().isPlaying);
    EXPECT_FALSE(phone.engine().isSynced);
    EXPECT_TRUE(phone.visits.empty());
    // The alert does not stop the listening: a new recognition is asked after the usual 500 ms
    // while the sync screen is still there.
    phone.device.advance(500 + kDue);
    EXPECT_EQ(phone.plugin->recognitions, 1);
}

TEST(PlayalongEngineErrors, ASectionWithoutAnswersRaises0x805AndKeepsTheFlags) {
    EnginePhone phone;
    Json s = script(3);
    s["stage"]["section"][1].erase("choiceList");
    phone.load(s);
    phone.onSyncScreen();
    // Section 1 is intact, so the play-along starts normally and both flags are set before the
    // damaged section is met.
    phone.recognise(timesOf(1).question);
    ASSERT_TRUE(phone.engine().isPlaying);
    phone.device.advance(kTransitionDoneMs);
    const auto visits = phone.visits.size();

    phone.recognise(timesOf(2).question);
    expectErrorAlert(phone, "0x805");
    // The engine has already moved to section 2 when it finds the answers missing, and it stays
    // there. The flags are kept and only the screen is not opened, unlike the alert for a missing
    // nextStep, which leaves both flags false.
    EXPECT_EQ(phone.engine().currentQuestion, 2);
    EXPECT_TRUE(phone.engine().isPlaying);
    EXPECT_TRUE(phone.engine().isSynced);
    EXPECT_EQ(phone.visits.size(), visits);
    phone.device.advance(500 + kDue);
    EXPECT_EQ(phone.plugin->recognitions, 1);
}

TEST(PlayalongEngineErrors, OkReturnsToTheMenuWhereRecognitionsStopBringingTheAlertBack) {
    EnginePhone phone;  // no script read
    phone.onSyncScreen();
    phone.recognise(timesOf(1).question);
    expectErrorAlert(phone, "0x803");
    EXPECT_FALSE(phone.engine().isPlaying);
    phone.device.advance(499);
    EXPECT_EQ(phone.plugin->recognitions, 0);
    phone.device.advance(1 + kDue);
    EXPECT_EQ(phone.plugin->recognitions, 1) << "still on the sync screen: asked again";

    ASSERT_TRUE(phone.device.answerAlert("OK"));
    phone.device.advance(kTransitionDoneMs);
    EXPECT_EQ(phone.scene(), screens::kMenu);
    EXPECT_EQ(phone.backStack(), (std::vector<std::string>{screens::kMenu, screens::kMenu}));

    // A late answer of the recognition already asked for.
    phone.recognise(timesOf(1).question);
    expectErrorAlert(phone, "0x803");
    // Ten times the wait before a repeat, and the count still stands at the one asked from the
    // sync screen.
    phone.device.advance(5000);
    EXPECT_EQ(phone.plugin->recognitions, 1) << "back on the menu: no new recognition";

    // Its OK, on the menu already, changes nothing.
    ASSERT_TRUE(phone.device.answerAlert("OK"));
    phone.device.advance(kTransitionDoneMs);
    // The second OK adds no further menu to the stack.
    EXPECT_EQ(phone.backStack(), (std::vector<std::string>{screens::kMenu, screens::kMenu}));
}

TEST(PlayalongEngineErrors, AButtonPressedAfterTheAppIsGoneDoesNothing) {
    EnginePhone phone;
    phone.onSyncScreen();
    phone.recognise(timesOf(1).question);
    ASSERT_TRUE(phone.alert());
    // The alert belongs to the device and outlives the app. Its button is still delivered, so the
    // handler has to notice that the engine is gone before it touches anything. The plugin went
    // with the app, so nothing below may use phone.plugin or engine().
    phone.app.reset();
    EXPECT_TRUE(phone.device.answerAlert("OK"));
    phone.device.advance(kTransitionDoneMs);
}

}  // namespace
}  // namespace quiz::shelltest
