// The episode script read once into its records: the refusals of a script the play-along
// cannot follow, and the lenient reading of what it can.
#include <gtest/gtest.h>

#include <string>

#include "core/episode_script.h"
#include "core/playalong_clock.h"
#include "core/timecode.h"

namespace quiz::core {
namespace {

using Json = nlohmann::json;

// The proposition timecode is the one that varies, because the times of the answers and of the
// chrono are derived from it.
Json section(const std::string& propositions) {
    return {{"displayPresentation", "00:10:00.00"},
            {"displayQuestion", "00:10:10.00"},
            {"displayPropositions", propositions},
            {"displayResults", "00:10:40.00"},
            {"nextStep", "00:11:00.00"},
            {"choiceList", Json::array({{{"text", "A"}, {"good", true}}})}};
}

Json script() {
    return {{"videoFramePerSecond", 25},
            {"stage",
             {{"jingleManche2", "00:20:00.00"},
              {"jingleFinale", "00:40:00.10"},
              {"section", Json::array({section("00:10:20.21")})}}}};
}

TEST(CoreEpisodeScript, AScriptItCannotFollowIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        Json document;
        std::string error;
    };
    // Each document below is the valid script with one thing damaged, so the reason given can come
    // from nothing else. A missing stage and a stage of the wrong type share one reason, as do the
    // two section list cases.
    Json noStage = script();
    noStage.erase("stage");
    Json stageNotRecord = script();
    stageNotRecord["stage"] = "x";
    Json noList = script();
    noList["stage"].erase("section");
    Json listNotList = script();
    listNotList["stage"]["section"] = Json::object();
    Json noRate = script();
    noRate.erase("videoFramePerSecond");
    Json zeroRate = script();
    // A rate of zero would leave no length for a frame, which the conversion of the timecodes
    // needs.
    zeroRate["videoFramePerSecond"] = 0;
    Json textRate = script();
    textRate["videoFramePerSecond"] = "vingt-cinq";
    for (const Case& c : {Case{"array", Json::array(), "is not a JSON object"},
                          Case{"no stage", noStage, "has no stage"},
                          Case{"stage not a record", stageNotRecord, "has no stage"},
                          Case{"no list", noList, "has no section list"},
                          Case{"list not a list", listNotList, "has no section list"},
                          Case{"no rate", noRate, "has no usable videoFramePerSecond"},
                          Case{"zero rate", zeroRate, "has no usable videoFramePerSecond"},
                          Case{"text rate", textRate, "has no usable videoFramePerSecond"}}) {
        const ScriptReading r = readEpisodeScript(c.document);
        EXPECT_FALSE(r.script) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

TEST(CoreEpisodeScript, EveryStepHasItsTimeInMillisecondsWithTheAnswersASecondApart) {
    const ScriptReading r = readEpisodeScript(script());
    ASSERT_TRUE(r.script) << r.error;
    // At 25 frames per second a frame lasts 1000 / 25 = 40 ms, the factor behind the frame fields
    // below.
    EXPECT_EQ(r.script->msPerFrame, 40);
    EXPECT_EQ(r.script->jingleManche2Ms, 1200000);
    // 40 minutes are 2400000 ms, and the 10 frames add 400.
    EXPECT_EQ(r.script->jingleFinaleMs, 2400400);
    ASSERT_EQ(r.script->sections.size(), 1u);
    const ScriptSection& s = *r.script->sections[0];
    // 10 min 20 s and 21 frames make 620840 ms, the first answer's time. The fourth comes three
    // seconds later and the chrono one second after that.
    const double a = 620000 + 21 * 40;
    EXPECT_EQ(s.ms(ScriptStep::presentation), 600000);
    EXPECT_EQ(s.ms(ScriptStep::question), 610000);
    EXPECT_EQ(s.ms(ScriptStep::answer1), a);
    EXPECT_EQ(s.ms(ScriptStep::answer4), a + 3000);
    EXPECT_EQ(s.ms(ScriptStep::chrono), a + 4000);
    EXPECT_EQ(s.ms(ScriptStep::results), 640000);
    EXPECT_EQ(s.ms(ScriptStep::next), 660000);
    EXPECT_TRUE(s.hasChoices);
    // What the screens are handed: the section as written, with its derived timecodes.
    EXPECT_EQ(s.record["displayAnswer2"], "00:10:21.21");
    // Whole seconds are added to 00:10:20.21, so the frame field stays 21 while the seconds go
    // from 20 to 24.
    EXPECT_EQ(s.record["displayChrono"], "00:10:24.21");
    EXPECT_EQ(s.record["choiceList"][0]["text"], "A");
}

TEST(CoreEpisodeScript, ADamagedSectionIsReadLenientlyAndANonRecordStaysMissing) {
    Json doc = script();
    // Two kinds of damage are told apart: text that is no timecode gives the time 0, whereas a
    // field that is absent or not text gives no time at all.
    Json damaged = section("pas un timecode");
    damaged.erase("nextStep");
    damaged["displayQuestion"] = 12;  // not text: the step is left out
    damaged.erase("choiceList");
    doc["stage"]["section"] = Json::array({damaged, "perdu", nullptr});
    // Unlike a section's step, a missing jingle reads as 0, so its time alone cannot tell absent
    // from the very start.
    doc["stage"].erase("jingleFinale");
    const ScriptReading r = readEpisodeScript(doc);
    ASSERT_TRUE(r.script) << r.error;
    EXPECT_EQ(r.script->jingleFinaleMs, 0);
    ASSERT_EQ(r.script->sections.size(), 3u);
    // Entries that are no record keep an empty place in the list, so the position of a section
    // still matches the script's own list.
    EXPECT_FALSE(r.script->sections[1]);
    EXPECT_FALSE(r.script->sections[2]);
    const ScriptSection& s = *r.script->sections[0];
    EXPECT_FALSE(s.ms(ScriptStep::question));
    EXPECT_FALSE(s.ms(ScriptStep::next));
    EXPECT_FALSE(s.hasChoices);
    EXPECT_EQ(s.ms(ScriptStep::answer1), 0) << "a damaged timecode counts as 0";
    // The chrono is still derived from the damaged propositions: 0 plus four seconds.
    EXPECT_EQ(s.ms(ScriptStep::chrono), 4000);
}

TEST(CoreTimecode, AFrameStartsWhereItsTimecodeReadsBack) {
    // 620859.9 / 40 is about 15521.5; the whole part, 15521 frames, starts at 620840. The next
    // line shows that a time already on a frame's start is left alone.
    EXPECT_EQ(frameStart(620859.9, 40), 620840);
    EXPECT_EQ(frameStart(620840, 40), 620840);
    const double perFrame = 1000.0 / 30;
    // The comparison is exact, so both functions must arrive at the same double for frame 5, even
    // with a frame length that is itself rounded.
    EXPECT_EQ(frameStart(5 * perFrame, perFrame), timecodeToMilliseconds("00:00:00.05", perFrame));
}

TEST(CorePlayAlongClock, RunsOnTheDeviceTimeFromThePositionLastHeard) {
    PlayAlongClock clock;
    // The first argument is the position in the episode, the second the device time at which it
    // held; from then on the position grows by the device time elapsed.
    clock.set(600000, 1000);
    EXPECT_EQ(clock.at(3500), 602500) << "looking ahead leaves the clock as it is";
    EXPECT_EQ(clock.positionMs, 600000);
    clock.advanceTo(3500);
    // Two advances in a row show that the first one also moves the device time the clock counts
    // from: 602500 + 500 = 603000. If it kept 1000 as its reference, the second would add 3000 and
    // reach 605500.
    clock.advanceTo(4000);
    EXPECT_EQ(clock.positionMs, 603000);
    clock.set(590000, 4000);  // a recognition heard an earlier position: it wins
    // 40 ms after the new reference of 4000; nothing of the former position remains.
    EXPECT_EQ(clock.at(4040), 590040);
}

}  // namespace
}  // namespace quiz::core
