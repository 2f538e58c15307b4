// The play-along's waiting screens on the headless phone: the interlude's bar up to the next
// presentation, the advertising break's checks for its end and the recognition that follows,
// and the final ranking's texts.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "flow/flow_runner.h"
#include "flow/flow_script.h"
#include "test_phone.h"

namespace quiz {
namespace {

constexpr const char* kBase = testing::kBackendBase;
// Keys of the fake back-end are the method and the path relative to the base. Sent requests carry
// the full URL, so endOfAdsRequests() puts kBase in front of the same path. The two must change
// together.
constexpr const char* kEndOfAdsKey = "GET api/playAlong/endOfAds";
using testing::kFrameMs;
using testing::kLaunchMs;
using testing::kSlideMs;
// Later than kVerificationMs, so a winner under the default clock gets the verification notice.
// The "winner today" case depends on that order.
constexpr double kDefaultWallMs = 1766400000000.0;

constexpr const char* kFirstText =
    "La première question va\nvous être posée\ndans quelques instants.";
constexpr const char* kNextText =
    "La prochaine question va\nvous être posée\ndans quelques instants.";
constexpr const char* kAdsTitle = "Coupure publicitaire\nPatientez quelques instants...";
constexpr const char* kAdsNotice =
    "Votre application se resynchronisera\nautomatiquement avec l'émission\nà la fin de la "
    "coupure publicitaire";
// The no-break spaces before the exclamation marks belong to the expected text. An ordinary space
// typed in their place makes a different string.
constexpr const char* kWinner = "Bravo\u00a0!\nVous êtes 1er\u00a0!\n (classement provisoire)";
constexpr const char* kNotWinner = "Désolé, vous n'avez pas\nfini premier du classement";
constexpr const char* kThanks = "Merci d'avoir joué avec nous\nà Quizoria";
constexpr const char* kVerification =
    "Nous procédons à une dernière\nvérification des résultats.\nSi votre classement est "
    "confirmé,\nnous vous contacterons par mail\ntrès prochainement";

/// A plugin that counts what the screens ask of it and never recognises anything by itself.
class CountingPlugin : public NativePlugin {
  public:
    void viewEvent(const std::string&) override {}
    void setFingerprint(const std::string&) override {}
    // Counts the request and delivers no result, so the recognition stays pending until something
    // calls stop(). The tests can therefore measure how long the app's watchdog lets it listen.
    void startRecognition() override { ++recognitions; }
    void stop() override { ++stops; }
    int recognitions = 0;
    int stops = 0;
};

// The outer status and body describe the HTTP answer to fake, and the inner error and data are the
// back-end's own envelope. An error other than "OK" is a refusal even with status 200, as the
// "refusal" case of the failure test shows.
engine::Json endOfAds(bool over) {
    return {{"status", 200}, {"body", {{"error", "OK"}, {"data", {{"startSync", over}}}}}};
}

/// The app started and settled on a headless phone whose back-end answers the end-of-break
/// question from `answers`, and whose wall clock reads `wallAtSettledMs` once the main menu
/// has settled.
class WaitingPhone : public testing::TestPhone {
  public:
    // `answers` is a list served in order: with three entries of false and one of true, the fourth
    // request is the one that learns of the end of the break.
    explicit WaitingPhone(engine::Json answers = engine::Json::array({endOfAds(false)}),
                          double wallAtSettledMs = kDefaultWallMs)
        : TestPhone({engine::DeviceProfile::named("iphone4"),
                     engine::Json{{kEndOfAdsKey, std::move(answers)}}, fixtures::fixtureDir(), 7,
                     wallAtSettledMs - kLaunchMs}) {
        // The app has to exist before its plugin can be replaced. The watchdog is installed after
        // the replacement so that it guards the counting plugin; otherwise the stop after a long
        // recognition would not reach `stops`. The last advance uses up the kLaunchMs subtracted
        // from the wall clock above, which leaves it at wallAtSettledMs.
        startApp();
        auto counting = std::make_unique<CountingPlugin>();
        // The raw pointer is taken before the move hands ownership to the app. It is valid only
        // while the app keeps this plugin.
        plugin = counting.get();
        app->nativePlugin = std::move(counting);
        app->nativePlugin->installWatchdog(*app);
        device.advance(kLaunchMs);
    }

    void open(const std::string& name, const engine::Json& params = engine::Json::object()) {
        app->utils->goTo(name, std::nullopt, params);
    }
    double now() { return device.clock().sinceLaunchMs(); }
    // Compares the whole URL, so a request with a query string or an extra path segment is not
    // counted. That is what lets a count of 1 prove that the GET has no suffix.
    int endOfAdsRequests() {
        int n = 0;
        for (const auto& r : device.fakeHttp()->sent())
            n += r.method == "GET" && r.url == std::string(kBase) + "api/playAlong/endOfAds";
        return n;
    }
    /// Runs the device for `ms` in 5 ms steps and notes when each end-of-break request went.
    std::vector<double> endOfAdsRequestTimes(double ms) {
        // A time is read at the end of the 5 ms step in which the request went, so it can be up to
        // 5 ms late. The expected gaps of 1000 and 5000 ms are multiples of the step, so this
        // rounding cannot make a long enough gap look too short; it can only lengthen it, which
        // the upper limits allow for.
        std::vector<double> times;
        // Starting from the present count leaves out requests sent before this call.
        int seen = endOfAdsRequests();
        // `end` is fixed once, before the clock moves. Computing it in the condition would push it
        // ahead with every step and the loop would not finish.
        for (const double end = now() + ms; now() < end;) {
            advance(5);
            for (int n = endOfAdsRequests(); seen < n; ++seen) times.push_back(now());
        }
        return times;
    }

    CountingPlugin* plugin = nullptr;
};

// ---------------------------------------------------------------- the interlude

constexpr const char* kPresentation = "00:05:00.00";
// The same instant as kPresentation, 5 * 60 * 1000 ms. The string goes to the screen and the
// number sets the broadcast clock, so changing one without the other shifts the expected
// durations.
constexpr double kPresentationMs = 300000;

// Broadcast times of one question, in HH:MM:SS.FF and in rising order. The interlude takes this
// object directly as its parameters, while the bet screen expects it under a "section" key.
engine::Json section() {
    return {{"displayPresentation", kPresentation},
            {"displayQuestion", "00:05:10.00"},
            {"displayPropositions", "00:05:20.00"},
            {"displayResults", "00:05:40.00"},
            {"nextStep", "00:05:50.00"}};
}

/// The interlude's bar, kept alive by the test so that it can be read after the screen left.
std::shared_ptr<ProgressBar> barOf(WaitingPhone& p) {
    auto* screen = p.device.scenes().currentScene();
    if (!screen) return nullptr;
    // Looks at the view's direct children only, not deeper. The first child with the id settles
    // the result, which is null if that child is not a ProgressBar, so callers assert on it before
    // use.
    for (const auto& child : screen->view().children())
        if (child->id == "nextQuestionBar") return std::dynamic_pointer_cast<ProgressBar>(child);
    return nullptr;
}

/// Opens the interlude with the broadcast clock `leftMs` before the presentation.
std::shared_ptr<ProgressBar> openInterlude(WaitingPhone& p, double leftMs,
                                           std::optional<int> question = 2) {
    auto& engine = *p.app->syncManager;
    // The update must come before the position is written. Opening the screen brings the clock up
    // to date again, adding the time since the last update; with that time at zero, exactly
    // `leftMs` remain. For 8000 the position is 292000. In the reverse order the update would move
    // the position just set.
    engine.currentQuestion = question;
    engine.updateCurrentMilliseconds();  // the clock's last update is now
    engine.currentMilliseconds = kPresentationMs - leftMs;
    p.open(screens::kNextQuestion, section());
    return barOf(p);
}

TEST(PlayalongWaitingInterlude, TheBarFillsUpToThePresentationAndThenStops) {
    WaitingPhone p;
    auto bar = openInterlude(p, 8000);
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isRunning()) << "started as the screen is about to appear";
    // An empty bar reads 0.001 rather than 0, so a comparison with zero would fail here.
    EXPECT_DOUBLE_EQ(bar->progress(), 0.001) << "empty at first";

    p.advance(4000);
    // The fill moves once a frame, so it may be off by one frame's share of the 8000 ms. The 1e-9
    // only absorbs floating-point rounding.
    EXPECT_NEAR(bar->progress(), 0.5, kFrameMs / 8000 + 1e-9) << "half way after 4 s";
    // The checks sit on both sides of the end: 4000 + 3950 = 7950 ms, 50 ms before the
    // presentation, and then 8050 ms, 50 ms after it.
    p.advance(3950);
    EXPECT_TRUE(bar->isRunning());
    EXPECT_LT(bar->progress(), 1.0);
    p.advance(100);
    EXPECT_FALSE(bar->isRunning()) << "stopped at the presentation";
    // Stopping does not round the fill up to 1, so up to two frames' worth may be missing. A bar
    // opened too late differs: it reads exactly 1.
    EXPECT_GT(bar->progress(), 1.0 - 2 * kFrameMs / 8000) << "the last frame's fill stays";
    EXPECT_EQ(p.scene(), screens::kNextQuestion) << "the screen never moves on by itself";
    p.advance(20000);
    EXPECT_EQ(p.scene(), screens::kNextQuestion);
}

TEST(PlayalongWaitingInterlude, TheBarCountsFromTheClockBroughtUpToDate) {
    WaitingPhone p;
    auto& engine = *p.app->syncManager;
    engine.currentQuestion = 3;
    engine.updateCurrentMilliseconds();
    // The position is set to 290000 and then left alone for 2 s. Opening the screen must add those
    // 2 s and reach 292000, which leaves 8000 ms. A bar built from the stale position would run
    // for 10 s and still be running at the last check, after 8050 ms.
    engine.currentMilliseconds = kPresentationMs - 10000;
    p.advance(2000);  // the broadcast went on for 2 s since the clock's last update

    p.open(screens::kNextQuestion, section());
    auto bar = barOf(p);
    ASSERT_TRUE(bar);
    EXPECT_NEAR(engine.currentMilliseconds, kPresentationMs - 8000, 1e-6);
    p.advance(7950);
    EXPECT_TRUE(bar->isRunning()) << "8 s were left, not 10";
    p.advance(100);
    EXPECT_FALSE(bar->isRunning());
}

TEST(PlayalongWaitingInterlude, OpenedAfterThePresentationTimeTheBarIsFullAtOnce) {
    // These put the clock at 300000, 302000 and 600000. The first is the boundary: with exactly
    // nothing left, the presentation already counts as reached and there is no zero-length run to
    // divide by.
    for (double leftMs : {0.0, -2000.0, -kPresentationMs}) {
        WaitingPhone p;
        auto bar = openInterlude(p, leftMs);
        ASSERT_TRUE(bar) << leftMs;
        EXPECT_DOUBLE_EQ(bar->progress(), 1.0) << "left " << leftMs;
        p.advance(1000);
        EXPECT_DOUBLE_EQ(bar->progress(), 1.0) << "left " << leftMs;
        EXPECT_FALSE(bar->isRunning()) << "left " << leftMs;
    }
}

TEST(PlayalongWaitingInterlude, TheFirstQuestionHasItsOwnAnnouncement) {
    // Only question 1 takes the first text. The messages below dereference the optional, so a case
    // without a question number would need them changed.
    const std::vector<std::pair<std::optional<int>, const char*>> cases = {
        {1, kFirstText}, {2, kNextText}, {7, kNextText}, {11, kNextText}};
    for (const auto& [question, text] : cases) {
        WaitingPhone p;
        // The label is shown beforehand so that finding it hidden later proves that the interlude
        // hid it, not that it was never on.
        p.app->topBar->showTopLabel(true);
        openInterlude(p, 8000, question);
        p.advance(kSlideMs);
        EXPECT_TRUE(p.visible(text)) << "question " << *question;
        EXPECT_FALSE(p.visible(question == 1 ? kNextText : kFirstText)) << *question;
        EXPECT_TRUE(p.visible("Tenez-vous prêt\u00a0!")) << *question;
        EXPECT_FALSE(p.app->topBar->secondLabel().isVisible) << "top label hidden, " << *question;
    }
}

TEST(PlayalongWaitingInterlude, LeavingStopsTheBar) {
    WaitingPhone p;
    auto bar = openInterlude(p, 8000);
    ASSERT_TRUE(bar);
    // Leaves the bar partly filled with time still to run. If leaving did not stop it, the fill
    // would visibly change during the 10 s that follow.
    p.advance(kSlideMs + 1000);
    p.open(screens::kBetPlayalong, {{"section", section()}});
    // Checked before the clock moves again, so the stop must happen within the navigation call
    // itself. The bar is still readable because the test shares its ownership.
    EXPECT_FALSE(bar->isRunning()) << "stopped as the screen is about to be hidden";
    const double fill = bar->progress();
    p.advance(10000);
    EXPECT_DOUBLE_EQ(bar->progress(), fill);
}

// ---------------------------------------------------------------- the advertising break

TEST(PlayalongWaitingAds, ShowsItsTwoTextsAndAsksFromTheMomentItHasAppeared) {
    WaitingPhone p;
    p.open(screens::kAds);
    EXPECT_EQ(p.endOfAdsRequests(), 0) << "not before the screen has appeared";
    p.advance(kSlideMs);
    EXPECT_TRUE(p.visible(kAdsTitle));
    EXPECT_TRUE(p.visible(kAdsNotice));
    EXPECT_EQ(p.endOfAdsRequests(), 1) << "a GET without any suffix";
}

TEST(PlayalongWaitingAds, ChecksEvery5000msUntilTheBreakEndsThenRecognisesOnce) {
    WaitingPhone p(
        engine::Json::array({endOfAds(false), endOfAds(false), endOfAds(false), endOfAds(true)}));
    p.open(screens::kAds);
    // The first request goes when the slide ends and the others about 5000 ms apart, so the fourth
    // falls near kSlideMs + 15000. The extra 500 ms absorb the frame delays without leaving room
    // for a fifth.
    auto times = p.endOfAdsRequestTimes(kSlideMs + 3 * 5000 + 500);
    ASSERT_EQ(times.size(), 4u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double gap = times[i] - times[i - 1];
        EXPECT_GE(gap, 5000) << "request " << i + 1;
        // Two frames cover the timer and the request being handled on frame boundaries, and 5 ms
        // is the sampling step of endOfAdsRequestTimes().
        EXPECT_LE(gap, 5000 + 2 * kFrameMs + 5) << "request " << i + 1;
    }
    EXPECT_EQ(p.plugin->recognitions, 1) << "the break is over: one recognition";

    // Long enough for twelve more checks and well past the usual recognition limit, so the two
    // unchanged counts and the absent stop mean something.
    p.advance(60000);
    EXPECT_EQ(p.endOfAdsRequests(), 4) << "no check after the recognition request";
    EXPECT_EQ(p.plugin->recognitions, 1);
    EXPECT_EQ(p.plugin->stops, 0) << "the recognition listens longer than the usual 25 s";
    EXPECT_EQ(p.scene(), screens::kAds) << "the engine, not this screen, moves on";
}

TEST(PlayalongWaitingAds, TheRecognitionAfterTheBreakListensFor100Minutes) {
    WaitingPhone p(engine::Json::array({endOfAds(true)}));
    p.open(screens::kAds);
    p.advance(kSlideMs);
    ASSERT_EQ(p.plugin->recognitions, 1);
    const double asked = p.now();
    // `asked` was read just above, so this advances 5999900 ms. The recognition may have begun
    // slightly before that reading, and the 100 ms margin keeps the watchdog from firing early.
    // The next 200 ms carry the clock past the limit of 100 * 60 * 1000 ms.
    p.advance(6000000 - (p.now() - asked) - 100);
    EXPECT_EQ(p.plugin->stops, 0);
    p.advance(200);
    EXPECT_EQ(p.plugin->stops, 1) << "the watchdog stops it after 6000000 ms";
    EXPECT_EQ(p.endOfAdsRequests(), 1);
}

TEST(PlayalongWaitingAds, FailuresAreAskedAgainAfter1000msWithoutAnyMessage) {
    // One case for each layer at which an answer can fail: the connection, the HTTP status, the
    // envelope's error and the parsing. The status 500 case carries an "OK" body to show that the
    // status alone is enough to fail.
    const std::vector<std::pair<const char*, engine::Json>> failures = {
        {"transport error", {{"transportError", true}}},
        {"status 500", {{"status", 500}, {"body", {{"error", "OK"}}}}},
        {"refusal", {{"status", 200}, {"body", {{"error", "Pas maintenant"}}}}},
        {"not JSON", {{"status", 200}, {"raw", "<html></html>"}}},
    };
    for (const auto& [what, failure] : failures) {
        WaitingPhone p(engine::Json::array({failure, failure, endOfAds(false)}));
        p.open(screens::kAds);
        // Expected requests fall near kSlideMs, then 1000, 2000 and 7000 ms after it. The first
        // two fail and bring short retries; the third gets a valid answer and restores the long
        // interval.
        auto times = p.endOfAdsRequestTimes(kSlideMs + 2 * 1000 + 5000 + 500);
        ASSERT_EQ(times.size(), 4u) << what;
        // Covers only the two gaps that follow a failure. The third gap follows an answer and is
        // checked separately below.
        for (std::size_t i = 1; i < 3; ++i) {
            EXPECT_GE(times[i] - times[i - 1], 1000) << what << ", retry " << i;
            EXPECT_LE(times[i] - times[i - 1], 1000 + 2 * kFrameMs + 5) << what << ", retry " << i;
        }
        EXPECT_GE(times[3] - times[2], 5000) << what << ": an answer puts the next check at 5 s";
        EXPECT_FALSE(p.device.ui().currentAlert()) << what;
        EXPECT_EQ(p.plugin->recognitions, 0) << what;
    }
}

TEST(PlayalongWaitingAds, WithoutConnectionItKeepsTryingEverySecondSilently) {
    WaitingPhone p;
    p.device.fakeHttp()->setProbeResult(false);
    p.open(screens::kAds);
    p.advance(kSlideMs);
    // Without a connection the attempts show up only as probes, so these are counted instead of
    // requests. The baseline is taken after the slide to leave out probes made while the screen
    // was opening.
    const auto probes = p.device.fakeHttp()->probes().size();
    // Three retries at one second each, with 50 ms for frame delays, which is too short for a
    // fourth.
    p.advance(3000 + 50);
    EXPECT_EQ(p.device.fakeHttp()->probes().size(), probes + 3);
    EXPECT_EQ(p.endOfAdsRequests(), 0) << "nothing is sent without a connection";
    EXPECT_FALSE(p.device.ui().currentAlert());
}

TEST(PlayalongWaitingAds, AnswerWithoutABooleanStartSyncMeansTheBreakGoesOn) {
    // A null, a missing key, the string "true" and the number 1. The last two would pass a loose
    // truth test, and taking them for true would start the recognition during the break.
    for (const engine::Json& data :
         {engine::Json(), engine::Json::object(), engine::Json{{"startSync", "true"}},
          engine::Json{{"startSync", 1}}}) {
        // The second answer is a real true, so the test also shows that the odd first answer did
        // not end the checks: the next one comes at the normal interval and starts the
        // recognition.
        WaitingPhone p(engine::Json::array(
            {{{"status", 200}, {"body", {{"error", "OK"}, {"data", data}}}}, endOfAds(true)}));
        p.open(screens::kAds);
        p.advance(kSlideMs + 100);
        EXPECT_EQ(p.plugin->recognitions, 0) << data.dump();
        p.advance(5000);
        EXPECT_EQ(p.endOfAdsRequests(), 2) << data.dump();
        EXPECT_EQ(p.plugin->recognitions, 1) << data.dump();
    }
}

TEST(PlayalongWaitingAds, LeavingEndsTheChecks) {
    WaitingPhone p;
    p.open(screens::kAds);
    // Leaves the screen 2 s into a 5 s wait, with a check still pending. The 30 s on the next
    // screen would reveal that check and several after it if they had survived.
    p.advance(kSlideMs + 2000);
    ASSERT_EQ(p.endOfAdsRequests(), 1);
    p.open(screens::kNextQuestion, section());
    p.advance(30000);
    EXPECT_EQ(p.endOfAdsRequests(), 1);
    EXPECT_EQ(p.plugin->recognitions, 0);
}

// ---------------------------------------------------------------- the ranking

// 22:00:01 UTC on 22 April 2017, in ms.
constexpr double kVerificationMs = 1492898401000.0;

// One row of the ranking test: the inputs are the rank and the wall clock, the rest are the
// expected texts.
struct RankCase {
    const char* what;
    int rank;
    double wallMs;
    const char* headline;
    const char* rankText;
    // With none, looking up "scoreNotice" must find nothing. With a value, the element must exist
    // and its whole text is compared.
    std::optional<const char*> notice;  // none: the fourth text is hidden
};

TEST(PlayalongWaitingScore, ShowsTheHeadlineTheRankAndTheWinnersNotice) {
    // Rank 1 reads "Premier", other positive ranks their number with "ème", and 0, meaning no
    // rank, "Dernier". The verification text needs both rank 1 and a wall clock strictly later
    // than kVerificationMs: at 1492898401000 it is not yet shown, 1000 ms later it is.
    const std::vector<RankCase> cases = {
        {"winner after the programme", 1, kVerificationMs + 1000, kWinner,
         "Votre classement provisoire\u00a0:\nPremier", kVerification},
        {"winner today", 1, kDefaultWallMs, kWinner, "Votre classement provisoire\u00a0:\nPremier",
         kVerification},
        {"winner at the very second", 1, kVerificationMs, kWinner,
         "Votre classement provisoire\u00a0:\nPremier", ""},
        {"winner before", 1, kVerificationMs - 3600000, kWinner,
         "Votre classement provisoire\u00a0:\nPremier", ""},
        {"second", 2, kVerificationMs + 1000, kNotWinner,
         "Votre classement provisoire\u00a0:\n2ème", std::nullopt},
        {"twelfth", 12, kVerificationMs - 1000, kNotWinner,
         "Votre classement provisoire\u00a0:\n12ème", std::nullopt},
        {"no rank", 0, kVerificationMs + 1000, kNotWinner,
         "Votre classement provisoire\u00a0:\nDernier", std::nullopt},
    };
    for (const auto& c : cases) {
        // The wall clock is set at construction, so each case needs its own phone. The answers are
        // the default ones, given only to reach the second argument.
        WaitingPhone p(engine::Json::array({endOfAds(false)}), c.wallMs);
        ASSERT_DOUBLE_EQ(p.device.clock().wallMs(), c.wallMs) << c.what;
        p.app->game->rank = c.rank;
        // Set to true first, since the check after opening would otherwise pass without the screen
        // having cleared anything.
        p.app->game->isPlaying = true;
        p.open(screens::kScore);
        EXPECT_FALSE(p.app->game->isPlaying) << c.what << ": cleared as it is about to appear";
        p.advance(kSlideMs);
        EXPECT_TRUE(p.visible(c.headline)) << c.what;
        EXPECT_TRUE(p.visible(kThanks)) << c.what;
        EXPECT_TRUE(p.visible(c.rankText)) << c.what;
        auto* notice = dynamic_cast<engine::Text*>(p.byId("scoreNotice"));
        if (!c.notice) {
            EXPECT_FALSE(notice) << c.what << ": hidden";
            EXPECT_FALSE(p.visible(kVerification)) << c.what;
            continue;
        }
        ASSERT_TRUE(notice) << c.what;
        // Compares the text itself instead of searching the screen for it, which also covers the
        // winner cases where the verification text is not due.
        EXPECT_EQ(notice->text(), *c.notice) << c.what;
    }
}

TEST(PlayalongWaitingScore, FollowsARankThatArrivesAfterItOpenedWithoutOverlappingTexts) {
    WaitingPhone p(engine::Json::array({endOfAds(false)}), kVerificationMs + 1000);
    p.app->game->rank = 2;
    p.open(screens::kScore);
    p.advance(kSlideMs);
    ASSERT_TRUE(p.visible(kNotWinner));
    // Changes the rank directly on the game, without reopening or telling the screen, which must
    // notice within the next 50 ms.
    p.app->game->rank = 1;  // the final's rank request answers late
    p.advance(50);
    EXPECT_TRUE(p.visible(kWinner));
    EXPECT_TRUE(p.visible("Votre classement provisoire\u00a0:\nPremier"));
    auto* notice = dynamic_cast<engine::Text*>(p.byId("scoreNotice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(p.visible(kVerification));
    // The winner's headline has three lines and the other has two, so the late change makes it
    // taller and the text below has to move. Vertical positions grow downwards: the headline's
    // yMax must not pass the yMin of the thanks.
    auto headline = p.device.findVisibleText(kWinner);
    auto thanks = p.device.findVisibleText(kThanks);
    // Both lists must hold something before front() is called on them.
    ASSERT_FALSE(headline.empty() || thanks.empty());
    EXPECT_LE(headline.front()->bounds().yMax, thanks.front()->bounds().yMin);
}

// ---------------------------------------------------------------- flows of the play-along

std::optional<flow::Script> readFlow(const std::string& yaml, std::string* error = nullptr) {
    flow::ScriptError e;
    // Beside the flows, so that "fixtures/..." names their fixtures.
    auto s = flow::parseScript(yaml, fixtures::fixtureDir() + "/../inline_playalong.yaml", e);
    if (error) *error = e.message;
    return s;
}

TEST(PlayalongWaitingFlow, ReadsTheStepsThatOpenScreensAndAnswerRecognitions) {
    // Covers both forms of goTo, a bare name and a map with parameters, and the three forms of
    // syncEvent. Hours may have more than two digits, as in "100:00:00.00".
    auto s = readFlow(R"(
launch: {recognition: scripted}
steps:
  - goTo: scene_ads
  - goTo: {scene: scene_next_question, params: {displayPresentation: "00:01:00.00"}}
  - syncEvent: {timestamp: 620840}
  - syncEvent: {timecode: "00:10:20.21"}
  - syncEvent: {timecode: "100:00:00.00"}
  - syncEvent: {}
  - assertRecognitions: 3
)");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->launch.recognitionIsScripted());
    ASSERT_EQ(s->steps.size(), 7u);
    using K = flow::Step::Kind;
    EXPECT_EQ(s->steps[0].kind, K::GoTo);
    EXPECT_EQ(s->steps[0].text, screens::kAds);
    // The bare form still yields an empty object, not null, so a step's parameters can be passed
    // on without a special case.
    EXPECT_EQ(s->steps[0].params, engine::Json::object());
    EXPECT_EQ(s->steps[1].params, (engine::Json{{"displayPresentation", "00:01:00.00"}}));
    EXPECT_EQ(s->steps[2].kind, K::SyncEvent);
    EXPECT_EQ(s->steps[2].timestamp, 620840);
    // The parser keeps a timecode as written; its conversion to milliseconds is left to the run.
    EXPECT_EQ(s->steps[3].timecode, "00:10:20.21");
    EXPECT_EQ(s->steps[4].timecode, "100:00:00.00");
    EXPECT_FALSE(s->steps[5].timestamp || s->steps[5].timecode) << "nothing recognised";
    EXPECT_EQ(s->steps[6].kind, K::AssertRecognitions);
    EXPECT_EQ(s->steps[6].count, 3);
    EXPECT_FALSE(readFlow("steps: []\n")->launch.recognitionIsScripted());
}

TEST(PlayalongWaitingFlow, RefusesMalformedPlayAlongSteps) {
    // Each script has one fault, paired with a fragment its message must contain. Matching a
    // fragment leaves the rest of the wording free to change, yet proves that the refusal came
    // from the intended rule.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"launch: {recognition: fake}\nsteps: []\n", "scripted or plugin"},
        {"steps:\n  - syncEvent: 620840\n", "syncEvent takes"},
        {"steps:\n  - syncEvent: {position: 1}\n", "unknown key \"position\""},
        {"steps:\n  - syncEvent: {timestamp: -1}\n", "0 or more"},
        {"steps:\n  - syncEvent: {timestamp: soon}\n", "must be a number"},
        {"steps:\n  - syncEvent: {timecode: \"10:20.21\"}\n", "HH:MM:SS.FF"},
        {"steps:\n  - syncEvent: {timecode: \"00:10:20:21\"}\n", "HH:MM:SS.FF"},
        {"steps:\n  - syncEvent: {timestamp: 1, timecode: \"00:00:00.01\"}\n", "or a timecode"},
        {"steps:\n  - assertRecognitions: 1.5\n", "whole number"},
        {"steps:\n  - assertRecognitions: -1\n", "whole number"},
        {"steps:\n  - goTo: {params: {}}\n", "needs a screen name"},
        {"steps:\n  - goTo: {scene: scene_ads, params: [1]}\n", "must be a map"},
    };
    for (const auto& [yaml, messagePart] : cases) {
        std::string error;
        EXPECT_FALSE(readFlow(yaml, &error)) << yaml;
        EXPECT_NE(error.find(messagePart), std::string::npos) << yaml << ": " << error;
    }
}

int runFlow(const std::string& yaml, std::ostringstream& out) {
    auto s = readFlow(yaml);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and the early return keeps the empty optional from being dereferenced.
    EXPECT_TRUE(s);
    if (!s) return -1;
    flow::RunOptions options;
    options.outDir = ::testing::TempDir();
    return flow::runScript(*s, options, out);
}

// Positions in the opening jingle are put off until 22 s: the delay shows the position that
// arrived, in ms or converted from a timecode at 40 ms a frame.
TEST(PlayalongWaitingFlow, ScriptedRecognitionsAreAnsweredOnlyByTheFlowsPositions) {
    std::ostringstream out;
    // The first position, 15000, is put off by 22000 - 15000 = 7000 ms: no recognition after 6990
    // ms, one after 7010. The timecode is 17000 + 25 * 40 = 18000 ms, hence a delay of 4000 ms,
    // checked at 3990 and 4010. The second recognition gets no answer from the flow, so the last
    // minute must bring no third.
    int rc = runFlow(R"(
launch: {backend: fixtures/playalong_ads.json, recognition: scripted}
steps:
  - wait: 4500
  - syncEvent: {timestamp: 15000}
  - wait: 6990
  - assertRecognitions: 0
  - wait: 20
  - assertRecognitions: 1
  - syncEvent: {timecode: "00:00:17.25"}
  - wait: 3990
  - assertRecognitions: 1
  - wait: 20
  - assertRecognitions: 2
  - wait: 60000
  - assertRecognitions: 2
)",
                     out);
    EXPECT_EQ(rc, flow::kFlowPassed) << out.str();
}

TEST(PlayalongWaitingFlow, TheEnvironmentsPluginAnswersByItselfAndIsCountedToo) {
    std::ostringstream out;
    // Without a microphone every recognition ends with nothing recognised, and the app asks
    // again half a second later.
    int rc = runFlow(R"(
steps:
  - wait: 4500
  - syncEvent: {}
  - wait: 1100
  - assertRecognitions: 3
)",
                     out);
    EXPECT_EQ(rc, flow::kFlowStepFailed);
    EXPECT_NE(out.str().find("assertRecognitions: 3 ... FAILED: 2 recognitions were requested"),
              std::string::npos)
        << out.str();
}

}  // namespace
}  // namespace quiz
