// The way into the play-along: the welcome that waits for the episode to open and restores the
// player's standing, the downloads of the fingerprint, the script and the photos, and the
// first synchronisation with its one-minute bar.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "game_fixture.h"
#include "playalong/sync_manager.h"

namespace quiz::gametest {
namespace {

// Each key is a method, a space and a path relative to the back-end's base address. sentTo() cuts
// it after the fourth character, so a method longer than the three letters of GET would not match
// anything.
constexpr const char* kDataKey = "GET api/playAlong/data/7";
constexpr const char* kFingerprintKey = "GET files/episode.fpr";
constexpr const char* kScriptKey = "GET files/episode.json";
constexpr const char* kPhotoKey = "GET files/anne.jpg";
constexpr const char* kGenericError =
    "Une erreur s'est produite. Merci de réessayer dans quelques instants.";

/// A plugin that records what the screens ask of it and never recognises anything by itself.
class RecordingPlugin : public NativePlugin {
  public:
    void viewEvent(const std::string&) override {}
    // A fingerprint file of this test reads as one unless it is made of 'x' (a damaged one).
    void setFingerprint(const std::string& path) override {
        // The path is recorded even when the file turns out to be unreadable, so the tests can
        // tell that the plugin was called apart from whether it accepted the file.
        fingerprints.push_back(path);
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        // An empty or missing file gives no bytes and is refused like a damaged one. 1000 times
        // 'f' is accepted because a character other than 'x' is found at position 0; 1000 times
        // 'x' gives npos and is refused.
        usable = !bytes.empty() && bytes.find_first_not_of('x') != std::string::npos;
    }
    // Reports on the latest file handed to setFingerprint(), and is false until a first one has
    // been read.
    bool hasFingerprint() const override { return usable; }
    void startRecognition() override { ++recognitions; }
    void stop() override { ++stops; }
    bool usable = false;
    std::vector<std::string> fingerprints;
    int recognitions = 0;
    int stops = 0;
};

/// A small episode script of two sections, padded with spaces to `size` bytes.
std::string scriptOf(std::size_t size) {
    engine::Json section = {
        {"displayPresentation", "00:01:00.00"},
        {"displayQuestion", "00:01:10.00"},
        {"displayPropositions", "00:01:20.00"},
        {"displayResults", "00:01:40.00"},
        {"nextStep", "00:01:50.00"},
        {"choiceList",
         {{{"text", "A"}, {"good", true}},
          {{"text", "B"}, {"good", false}},
          {{"text", "C"}, {"good", false}},
          {{"text", "D"}, {"good", false}}}},
        {"Question", "?"},
        {"presentation", {{"photo", "anne.jpg"}, {"prenom", "Anne"}, {"text", ""}}},
        {"Theme", "Cinéma"}};
    engine::Json second = section;
    for (const char* key : {"displayPresentation", "displayQuestion", "displayPropositions",
                            "displayResults", "nextStep"})
        second[key] = "00:0" + std::string(1, '2') + section[key].get<std::string>().substr(4);
    engine::Json script = {{"videoFramePerSecond", 25},
                           {"stage",
                            {{"jingleManche2", "00:30:00.00"},
                             {"jingleFinale", "00:40:00.00"},
                             {"section", {section, second}}}}};
    std::string text = script.dump();
    // Trailing spaces are legal white space in JSON, so the padded text still parses while its
    // length matches the announced size. A script already longer than `size` is returned whole,
    // never cut.
    if (text.size() < size) text.append(size - text.size(), ' ');
    return text;
}

/// The play-along data of an open episode: a fingerprint of 1000 bytes, a script of 3000 and
/// one photo of 6000, downloaded from the fake back-end.
engine::Json openData() {
    // The sizes add up to 10000 bytes, which gives the progress tests round figures: 1000 / 10000
    // is 0.1 after the fingerprint and 4000 / 10000 is 0.4 once the script is in too. Changing a
    // size here means changing the fixture bodies and those expectations.
    return {{"message", "C'est parti !"},
            {"start", true},
            {"idEpisode", 12},
            {"rank", 3},
            {"score", 40},
            {"bets", engine::Json::array()},
            {"fingerprint", {{"url", "{base}files/episode.fpr"}, {"filesize", 1000}}},
            {"script", {{"url", "{base}files/episode.json"}, {"filesize", 3000}}},
            {"photos",
             {{{"url", "{base}files/anne.jpg"}, {"filename", "anne.jpg"}, {"filesize", 6000}}}}};
}

// Wraps the data in the envelope of a successful reply. Success needs both the 200 status and the
// error text "OK"; the failure cases below break one or the other, or leave the data out.
engine::Json answer(const engine::Json& data) {
    return {{"status", 200}, {"body", {{"error", "OK"}, {"data", data}}}};
}

engine::Json rawAnswer(const std::string& bytes, double delayMs) {
    return {{"status", 200}, {"raw", bytes}, {"delayMs", delayMs}};
}

/// The back-end of an open episode whose three files arrive 100, 200 and 300 ms after asked.
engine::Json openFixture(engine::Json data = openData()) {
    engine::Json fixture = engine::Json::object();
    // Each route holds a list of answers to be given in order, which lets a test replace the whole
    // list or alter one entry through [0]. The body lengths below must agree with the sizes in
    // openData().
    fixture[kDataKey] = {answer(data)};
    fixture[kFingerprintKey] = {rawAnswer(std::string(1000, 'f'), 100)};
    fixture[kScriptKey] = {rawAnswer(scriptOf(3000), 200)};
    fixture[kPhotoKey] = {rawAnswer(std::string(6000, 'p'), 300)};
    return fixture;
}

// A phone already signed in and started, with a recording plugin in place of its own. The helpers
// open one screen each and let its slide finish, so that times in the tests count from the moment
// the screen has settled.
class PlayalongEntryPhone : public GamePhone {
  public:
    // withMenuAnswer() runs before the base class is constructed, which is why it has to be static
    // and work on nothing but its argument.
    explicit PlayalongEntryPhone(engine::Json fixture = openFixture())
        : GamePhone("iphone4", withMenuAnswer(std::move(fixture))) {
        signIn();
        start();
        auto recording = std::make_unique<RecordingPlugin>();
        // The raw pointer is taken before the move because the app owns the plugin from then on.
        // It stays valid only as long as the app keeps this same plugin.
        plugin = recording.get();
        app->nativePlugin = std::move(recording);
        app->nativePlugin->installWatchdog(*app);
    }

    /// The main menu asks the same route at start-up (for its way in): it takes a first
    /// answer of its own, so that the welcome meets the answers the test gives it.
    static engine::Json withMenuAnswer(engine::Json fixture) {
        // A fixture without a list for this route is returned untouched. The answer put in front
        // is closed and has an empty message, so a test listing two answers gets its first one on
        // the welcome and not on the menu.
        auto answers = fixture.find(kDataKey);
        if (answers != fixture.end() && answers->is_array())
            answers->insert(
                answers->begin(),
                engine::Json{
                    {"status", 200},
                    {"body", {{"error", "OK"}, {"data", {{"message", ""}, {"start", false}}}}}});
        return fixture;
    }

    void openEntry() {
        // The count has to be taken before goTo(), otherwise the welcome's own first request would
        // be put down to the menu and dataRequests() would start at 0.
        menuDataRequests = sentTo(kDataKey);
        app->utils->goTo(screens::kNewPlayalongGame);
        advance(kSlideMs);
    }
    // Goes straight to the downloads without passing through the welcome. The data therefore never
    // travels through the fake back-end, and its "{base}" marks have to be replaced here; nor has
    // the welcome restored rank or score.
    void openDownload(const engine::Json& data = openData()) {
        app->utils->goTo(screens::kDownload, std::nullopt, substituted(data));
        advance(kSlideMs);
    }
    void openSync() {
        app->utils->goTo(screens::kSync);
        advance(kSlideMs);
    }

    /// The data as the fake back-end would have sent it ("{base}" replaced).
    static engine::Json substituted(const engine::Json& data) {
        auto text = data.dump();
        // The search restarts from the beginning after each replacement and ends when no mark is
        // left, so kBase itself must not contain "{base}" or the loop would not end. The 6 is the
        // length of the mark.
        for (std::size_t at; (at = text.find("{base}")) != std::string::npos;)
            text.replace(at, 6, kBase);
        return engine::Json::parse(text);
    }

    int sentTo(const std::string& key) {
        int n = 0;
        // "GET files/anne.jpg" becomes "GET ", then kBase, then "files/anne.jpg", and must equal
        // the whole request: a query string added to the address would make it count as another
        // one. Retries are counted too, since each is a request of its own.
        for (const auto& r : device.fakeHttp()->sent())
            n += r.method + " " + r.url == key.substr(0, 4) + kBase + key.substr(4);
        return n;
    }
    /// The welcome's requests (the menu asks the same route for its way in).
    int dataRequests() { return sentTo(kDataKey) - menuDataRequests; }

    engine::DisplayObject* statusBlock() { return byId("playalongStatus"); }
    double downloadProgress() {
        auto* view = dynamic_cast<engine::ProgressView*>(byId("downloadProgress"));
        // A missing bar gives -1, which no real progress can equal, so a comparison fails plainly
        // instead of the test crashing on a null pointer.
        return view ? view->progress() : -1;
    }
    std::optional<engine::AlertInfo> alert() { return device.ui().currentAlert(); }
    std::string tempPath(const std::string& name) {
        return device.files().path(name, engine::BaseDir::Temporary);
    }
    std::vector<std::string> tempFiles() { return device.files().list(engine::BaseDir::Temporary); }

    // Not owned: it points at the plugin held by the app.
    RecordingPlugin* plugin = nullptr;
    // How often the menu had asked for the data when openEntry() was called. It stays 0 if a test
    // never calls it, and dataRequests() then includes the menu's requests.
    int menuDataRequests = 0;
};

// ---------------------------------------------------------------- the welcome

TEST(PlayalongEntry, ClosedEpisodeShowsItsMessageAndAsksAgainEvery5000msUntilItOpens) {
    engine::Json closed = {{"message", "Rendez-vous samedi à 20h"}, {"start", false}};
    auto fixture = openFixture();
    // Two closed answers and then an open one, so the test sees the wait being repeated and not
    // just a single retry.
    fixture[kDataKey] = {answer(closed), answer(closed), answer(openData())};
    PlayalongEntryPhone p(fixture);
    p.openEntry();

    EXPECT_EQ(p.dataRequests(), 1);
    EXPECT_TRUE(p.visible(
        "Jouez en même temps\nque l'émission et\ntentez de finir 1er\npour gagner 100 frs"));
    EXPECT_TRUE(p.visible("Rendez-vous samedi à 20h"));
    ASSERT_TRUE(p.statusBlock());
    EXPECT_DOUBLE_EQ(p.statusBlock()->alpha, 0.5) << "half transparent while closed";
    // The result of the tap is not checked, because what matters is only that the scene stays the
    // same afterwards.
    p.device.tap(*p.statusBlock());
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kNewPlayalongGame) << "a closed episode cannot be started";

    // Two slides have already gone by, one in openEntry() and one after the tap, so this brings
    // the total to 4900 ms since the screen was asked for. The next 200 ms carry it to 5100, past
    // the 5000 ms wait.
    p.advance(5000 - 2 * kSlideMs - 100);
    EXPECT_EQ(p.dataRequests(), 1) << "not before 5000 ms";
    p.advance(200);
    EXPECT_EQ(p.dataRequests(), 2);
    p.advance(5000);
    EXPECT_EQ(p.dataRequests(), 3);
    EXPECT_TRUE(p.visible("C'est parti !"));
    EXPECT_DOUBLE_EQ(p.statusBlock()->alpha, 1.0) << "opaque once open";

    // Six times the polling interval, so a timer left running after the opening would show up as
    // extra requests.
    p.advance(30000);
    EXPECT_EQ(p.dataRequests(), 3) << "no request once the episode is open";
    ASSERT_TRUE(p.device.tap(*p.statusBlock()));
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kDownload);
}

TEST(PlayalongEntry, FailedRequestsAreRepeatedAfter1000msWithoutAnyAlert) {
    // One case for each level at which a request can fail: no reply, a bad status, a refusal
    // inside a 200 reply, and an "OK" that carries no data. The welcome must treat them all alike.
    const std::vector<std::pair<const char*, engine::Json>> failures = {
        {"transport error", {{"transportError", true}}},
        {"status 500", {{"status", 500}, {"body", {{"error", "OK"}}}}},
        {"refusal", {{"status", 200}, {"body", {{"error", "Episode inconnu"}}}}},
        {"no data", {{"status", 200}, {"body", {{"error", "OK"}}}}},
    };
    for (const auto& [what, failure] : failures) {
        auto fixture = openFixture();
        // The closed answer comes third, so its message can only be seen if both failures were
        // followed by another request.
        fixture[kDataKey] = {failure, failure, answer({{"message", "Bientôt"}, {"start", false}})};
        PlayalongEntryPhone p(fixture);
        p.openEntry();
        EXPECT_EQ(p.dataRequests(), 1) << what;
        p.advance(1000);
        EXPECT_EQ(p.dataRequests(), 2) << what;
        p.advance(1000);
        EXPECT_EQ(p.dataRequests(), 3) << what;
        EXPECT_FALSE(p.alert()) << what;
        EXPECT_TRUE(p.visible("Bientôt")) << what;
        // One more second separates the two waits: a screen that still used the 1000 ms of a
        // failure after a good answer would send a fourth request here.
        p.advance(1000);
        EXPECT_EQ(p.dataRequests(), 3) << what << ": a closed answer waits 5000 ms";
    }
}

TEST(PlayalongEntry, WithoutConnectionTheScreenKeepsAskingEverySecond) {
    PlayalongEntryPhone p;
    // The connection is cut only after the phone has started, so the menu has had its answer by
    // then and only the welcome meets the failing probe.
    p.device.fakeHttp()->setProbeResult(false);
    p.openEntry();
    p.advance(3000);
    EXPECT_EQ(p.dataRequests(), 0) << "nothing is sent without a connection";
    auto probes = p.device.fakeHttp()->probes().size();
    // A lower bound, as this total is not reduced by what was probed before the welcome opened. It
    // shows that the screen goes on checking the connection while it sends nothing.
    EXPECT_GE(probes, 3u);
    EXPECT_FALSE(p.alert());
    p.device.fakeHttp()->setProbeResult(true);
    p.advance(1000);
    EXPECT_EQ(p.dataRequests(), 1);
}

TEST(PlayalongEntry, AnOpenEpisodeRestoresTheStandingAndTheRoundTwoBetsPlayed) {
    auto data = openData();
    // The identifier is text here, where openData() has the number 12, and the bets below mix
    // numbers and text as well: the restoration has to accept both forms.
    data["idEpisode"] = "ep-12";
    data["rank"] = 4;
    data["score"] = 75;
    // Question 8 staked 20 and earned 20, so the 20 of round two is won; question 9 staked 40 and
    // earned 0, so the 40 is lost. Question 2 leaves no mark: the 5 of round one is expected to be
    // available still.
    data["bets"] = {{{"question", 8}, {"value", "20"}, {"point", 20}},
                    {{"question", "9"}, {"value", "40"}, {"point", "0"}},
                    {{"question", 2}, {"value", "5"}, {"point", 5}}};
    auto fixture = openFixture(data);
    PlayalongEntryPhone p(fixture);
    auto& game = p.game();
    // What an earlier game left behind must not show through.
    game.availableBets[0][10] = Game::betLost;
    // The 30 is not among the bets received, so it must come back as available. This catches a
    // restoration that only writes the received bets over the old table without resetting it
    // first.
    game.availableBets[1][30] = Game::betWon;
    game.opponentAvailableBets[1][10] = Game::betWon;
    p.openEntry();

    EXPECT_EQ(game.idEpisode, "ep-12");
    EXPECT_EQ(game.rank, 4);
    EXPECT_EQ(game.score, 75);
    const core::BetStatuses roundOne = {
        {5, Game::betAvailable}, {10, Game::betAvailable}, {20, Game::betAvailable}};
    const core::BetStatuses roundTwo = {{10, Game::betAvailable},
                                        {20, Game::betWon},
                                        {30, Game::betAvailable},
                                        {40, Game::betLost}};
    // The bets received are the player's own, so the opponent's table is only reset and shows none
    // of them.
    const core::BetStatuses roundTwoFree = {{10, Game::betAvailable},
                                            {20, Game::betAvailable},
                                            {30, Game::betAvailable},
                                            {40, Game::betAvailable}};
    EXPECT_EQ(game.availableBets[0], roundOne);
    EXPECT_EQ(game.availableBets[1], roundTwo);
    EXPECT_EQ(game.opponentAvailableBets[0], roundOne);
    EXPECT_EQ(game.opponentAvailableBets[1], roundTwoFree);
}

TEST(PlayalongEntry, RulesAndHowToPlayOpenTheirWebPages) {
    const std::vector<std::pair<const char*, const char*>> pages = {
        {"Règlement", "webviews/reglement.html"}, {"Comment jouer", "webviews/comment_jouer.html"}};
    for (const auto& [label, page] : pages) {
        PlayalongEntryPhone p;
        p.openEntry();
        ASSERT_TRUE(p.tapText(label)) << label;
        p.advance(kSlideMs + 100);
        EXPECT_EQ(p.scene(), screens::kWebView) << label;
        // The page's address is the web view's, never drawn over the screen.
        std::function<const engine::WebView*(const engine::Group&)> find =
            [&](const engine::Group& g) -> const engine::WebView* {
            // Depth-first search that returns the first web view found. It is held in a named
            // std::function because a lambda cannot call itself by name, and it captures that
            // variable by reference.
            for (const auto& c : g.children()) {
                if (c->type() == engine::ObjectType::WebView)
                    return static_cast<const engine::WebView*>(c.get());
                if (auto* sub = dynamic_cast<const engine::Group*>(c.get()))
                    if (auto* w = find(*sub)) return w;
            }
            return nullptr;
        };
        // The search starts from the current scene's view, so a web view belonging to another
        // scene cannot satisfy the test.
        const auto* web = find(p.device.scenes().currentScene()->view());
        ASSERT_NE(web, nullptr) << label;
        EXPECT_EQ(web->url(), std::string(kBase) + page) << label;
    }
}

// ---------------------------------------------------------------- the downloads

TEST(PlayalongDownload, ProgressFollowsTheBytesAndTheSyncScreenOpensOnTheLastFile) {
    auto fixture = openFixture();
    // A second between arrivals leaves room to read the bar after each file; the 100, 200 and 300
    // ms of the plain fixture would be too close together for that.
    fixture[kFingerprintKey][0]["delayMs"] = 1000;
    fixture[kScriptKey][0]["delayMs"] = 2000;
    fixture[kPhotoKey][0]["delayMs"] = 3000;
    PlayalongEntryPhone p(fixture);
    p.game().rank = 3;  // as the welcome left it
    // Leftovers of an earlier game: a file that must be deleted and, below, a folder that must
    // survive, along with a question number and a playing flag that must not keep their old
    // values.
    p.device.files().write("old.jpg", engine::BaseDir::Temporary, "x");
    std::filesystem::create_directory(p.tempPath("kept"));
    p.app->syncManager->currentQuestion = 5;
    p.game().isPlaying = false;

    // goTo() is called directly instead of openDownload(), so that the checks just below run
    // before any time passes. They prove that the cleaning is done while the screen is being
    // opened, ahead of the downloads that fill the same folder.
    p.app->utils->goTo(screens::kDownload, std::nullopt,
                       PlayalongEntryPhone::substituted(openData()));
    EXPECT_FALSE(p.device.files().exists("old.jpg", engine::BaseDir::Temporary));
    EXPECT_TRUE(std::filesystem::is_directory(p.tempPath("kept"))) << "folders stay";
    EXPECT_FALSE(p.app->syncManager->currentQuestion);
    EXPECT_EQ(p.app->bottomBar->mainLabel().text(), "Quitter la partie");
    p.advance(kSlideMs);
    EXPECT_TRUE(p.visible("Merci de patienter..."));
    EXPECT_DOUBLE_EQ(p.downloadProgress(), 0);
    for (const char* key : {kFingerprintKey, kScriptKey, kPhotoKey})
        EXPECT_EQ(p.sentTo(key), 1) << key << " asked at once";
    for (const auto& r : p.device.fakeHttp()->sent())
        if (r.url.find("files/") != std::string::npos) {
            EXPECT_DOUBLE_EQ(r.timeoutSec, 5);
        }

    p.advance(1000);
    // 1000 of 10000 bytes have arrived; a second later it is 1000 + 3000, hence 0.4. The small
    // tolerance covers the rounding of the division.
    EXPECT_NEAR(p.downloadProgress(), 0.1, 1e-9);
    p.advance(1000);
    EXPECT_NEAR(p.downloadProgress(), 0.4, 1e-9);
    EXPECT_EQ(p.scene(), screens::kDownload);
    p.advance(1000);
    // The bar can still be read because the sync screen has only begun to slide in; the advance
    // that follows lets it finish before the scene is checked.
    EXPECT_DOUBLE_EQ(p.downloadProgress(), 1.0);
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kSync);

    // The fingerprint and the script are named after the start time in whole seconds.
    std::string stem;
    // The stem depends on the clock, so it is found through the .fpr file. The length check keeps
    // the subtraction from wrapping around on a name shorter than four characters.
    for (const auto& f : p.tempFiles())
        if (f.size() > 4 && f.substr(f.size() - 4) == ".fpr") stem = f.substr(0, f.size() - 4);
    ASSERT_FALSE(stem.empty());
    // 1766400000000 ms / 1000 + 4 gives 1766400004. The cast to a whole number matters, since
    // std::to_string on a double would add decimals to the name.
    EXPECT_EQ(stem, std::to_string(static_cast<long long>(1766400000000.0 / 1000 + 4)))
        << "launch wall time plus the menu's launch and the slide";
    // Comparing the whole list also proves that old.jpg has not come back and that nothing partial
    // is left behind. The photo keeps the name given in the data, unlike the two files named after
    // the time.
    const std::vector<std::string> files = {stem + ".fpr", stem + ".json", "anne.jpg"};
    EXPECT_EQ(p.tempFiles(), files);
    ASSERT_EQ(p.plugin->fingerprints.size(), 1u);
    EXPECT_EQ(p.plugin->fingerprints[0], p.tempPath(stem + ".fpr"));
    EXPECT_EQ(p.device.files().read(stem + ".json", engine::BaseDir::Temporary), scriptOf(3000))
        << "the script the engine is handed";
    EXPECT_TRUE(p.game().isPlaying);
    EXPECT_EQ(p.game().level, 1);
    EXPECT_EQ(p.game().question, 1);
    EXPECT_EQ(p.app->bottomBar->action(), "showRank");
    // The 3 is the rank set by hand at the top of the test, since this path skips the welcome that
    // would have restored it. The space before the colon is a non-breaking one.
    EXPECT_EQ(p.app->bottomBar->secondLabel().text(), "Rang provisoire\u00a0: 3e");
}

TEST(PlayalongDownload, APhotoOfSizeZeroIsNeitherFetchedNorAwaited) {
    auto data = openData();
    data["photos"].push_back(
        {{"url", "{base}files/marc.jpg"}, {"filename", "marc.jpg"}, {"filesize", 0}});
    PlayalongEntryPhone p;
    p.openDownload(data);
    // 300 ms is the delay of the slowest of the three real files. Waiting for the empty photo as
    // well would keep the download screen open beyond this point.
    p.advance(300 + kSlideMs);
    EXPECT_EQ(p.scene(), screens::kSync);
    EXPECT_EQ(p.sentTo("GET files/marc.jpg"), 0);
}

TEST(PlayalongDownload, AScriptThatFailsThreeTimesThenArrivesCountsAsArrived) {
    auto fixture = openFixture();
    // Three different kinds of failure in a row, to show that they share one count and one series
    // of growing waits. The fourth answer is the last chance before the download is given up.
    fixture[kScriptKey] = {{{"transportError", true}},
                           {{"status", 404}},
                           {{"status", 500}},
                           rawAnswer(scriptOf(3000), 0)};
    PlayalongEntryPhone p(fixture);
    p.openDownload();
    p.advance(7300 + kSlideMs);  // retries after 1, 2 and 4 s
    EXPECT_EQ(p.sentTo(kScriptKey), 4);
    EXPECT_FALSE(p.alert());
    EXPECT_EQ(p.scene(), screens::kSync);
    bool scriptStored = false;
    // The script is named after the start time, so it is recognised by its extension.
    for (const auto& f : p.tempFiles()) scriptStored |= f.find(".json") != std::string::npos;
    EXPECT_TRUE(scriptStored);
}

TEST(PlayalongDownload, AFingerprintOrScriptFailingFourTimesAlertsAndGoesBackToTheWelcome) {
    for (const char* failing : {kFingerprintKey, kScriptKey}) {
        auto fixture = openFixture();
        fixture[failing] = {{{"status", 404}}};
        // The photo is kept pending far beyond the 1 + 2 + 4 = 7 s that the failing file takes to
        // use up its retries, so there is something left to cancel when the alert appears.
        fixture[kPhotoKey][0]["delayMs"] = 20000;  // still running when the others fail
        PlayalongEntryPhone p(fixture);
        // The test enters through the welcome and not through openDownload(), so that there is a
        // welcome to go back to once the alert is answered.
        p.openEntry();
        ASSERT_TRUE(p.device.tap(*p.statusBlock())) << failing;
        p.advance(kSlideMs + 7500);
        EXPECT_EQ(p.sentTo(failing), 4) << failing;
        auto shown = p.alert();
        ASSERT_TRUE(shown) << failing;
        EXPECT_EQ(shown->title, "Erreur");
        EXPECT_EQ(shown->text, kGenericError);
        EXPECT_EQ(p.device.fakeHttp()->pendingCount(), 0u) << failing << ": all cancelled";
        ASSERT_TRUE(p.device.answerAlert("OK"));
        p.advance(kSlideMs);
        EXPECT_EQ(p.scene(), screens::kNewPlayalongGame) << failing;
        // Runs past the photo's 20000 ms: an answer still delivered to the abandoned download
        // could otherwise open the sync screen over the welcome.
        p.advance(25000);
        EXPECT_EQ(p.scene(), screens::kNewPlayalongGame) << failing;
    }
}

// A file that arrives but cannot be read counts as a failed download: retried with growing
// waits, then the download's error, never a synchronisation that fails later.
TEST(PlayalongDownload, AFingerprintOrScriptThatCannotBeReadIsRetriedSpacedThenFails) {
    for (const char* damaged : {kFingerprintKey, kScriptKey}) {
        auto fixture = openFixture();
        // Both bodies arrive with status 200, so only reading them reveals the damage: the plugin
        // refuses a file made of 'x', and the script is JSON cut off inside a list. Comparing the
        // pointers is enough, as the loop runs over these same constants.
        fixture[damaged] = {damaged == kFingerprintKey ? rawAnswer(std::string(1000, 'x'), 0)
                                                       : rawAnswer("{\"stage\": [", 0)};
        PlayalongEntryPhone p(fixture);
        p.openDownload();
        p.advance(50);
        EXPECT_EQ(p.sentTo(damaged), 1) << damaged;
        p.advance(1000);
        EXPECT_EQ(p.sentTo(damaged), 2) << damaged << ": the first retry waits a second";
        p.advance(1000);
        EXPECT_EQ(p.sentTo(damaged), 2) << damaged;
        p.advance(1000);
        EXPECT_EQ(p.sentTo(damaged), 3) << damaged << ": the second two seconds";
        // 50 + 3 x 1000 + 3750 makes 6800 ms since the screen settled, just short of the last
        // retry at 1 + 2 + 4 = 7 s. The 400 ms that follow bring it to 7200 and across that mark.
        p.advance(3750);
        EXPECT_EQ(p.sentTo(damaged), 3) << damaged;
        EXPECT_FALSE(p.alert()) << damaged;
        p.advance(400);
        EXPECT_EQ(p.sentTo(damaged), 4) << damaged << ": the third four seconds";
        auto shown = p.alert();
        ASSERT_TRUE(shown) << damaged;
        EXPECT_EQ(shown->title, "Erreur");
        EXPECT_EQ(shown->text, kGenericError);
        EXPECT_NE(p.scene(), screens::kSync) << damaged;
    }
}

TEST(PlayalongDownload, ADamagedScriptFollowedByAGoodOneStartsThePlayAlong) {
    auto fixture = openFixture();
    fixture[kScriptKey] = {rawAnswer("not json", 0), rawAnswer(scriptOf(3000), 0)};
    PlayalongEntryPhone p(fixture);
    p.openDownload();
    // One second for the first retry, with 300 ms to spare, then the slide to the sync screen. The
    // photo has arrived long before, so the script is what the screen is waiting for.
    p.advance(1300 + kSlideMs);
    EXPECT_EQ(p.sentTo(kScriptKey), 2);
    EXPECT_FALSE(p.alert());
    EXPECT_EQ(p.scene(), screens::kSync);
    EXPECT_TRUE(p.app->syncManager->hasScript());
}

TEST(PlayalongDownload, APhotoFailingFourTimesIsGivenUpAndThePlayAlongStarts) {
    auto fixture = openFixture();
    fixture[kPhotoKey] = {{{"transportError", true}}};
    PlayalongEntryPhone p(fixture);
    p.openDownload();
    p.advance(7050);  // the last retry after 1 + 2 + 4 s; the sync screen slides in
    EXPECT_EQ(p.sentTo(kPhotoKey), 4);
    EXPECT_FALSE(p.alert());
    // A photo that is given up counts as finished, so the bar still reaches the end although its
    // 6000 bytes never came. A missing photo does not hold up the game as a missing fingerprint or
    // script does.
    EXPECT_DOUBLE_EQ(p.downloadProgress(), 1.0);
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kSync);
    EXPECT_FALSE(p.device.files().exists("anne.jpg", engine::BaseDir::Temporary));
}

TEST(PlayalongDownload, DataThatCannotBeFollowedAlertsInsteadOfStarting) {
    // Each case spoils one thing in otherwise good data, so an alert can only come from that one.
    // The function receives the data by reference and changes it in place.
    const std::vector<std::pair<const char*, std::function<void(engine::Json&)>>> cases = {
        {"no fingerprint", [](engine::Json& d) { d.erase("fingerprint"); }},
        {"script not an object", [](engine::Json& d) { d["script"] = "episode.json"; }},
        {"size not a number", [](engine::Json& d) { d["fingerprint"]["filesize"] = "big"; }},
        {"photo size not a number", [](engine::Json& d) { d["photos"][0]["filesize"] = true; }},
        {"photos not a list", [](engine::Json& d) { d["photos"] = 3; }},
        {"negative size", [](engine::Json& d) { d["script"]["filesize"] = -1; }},
    };
    for (const auto& [what, spoil] : cases) {
        auto data = openData();
        spoil(data);
        PlayalongEntryPhone p(openFixture(data));
        p.openEntry();
        ASSERT_TRUE(p.device.tap(*p.statusBlock())) << what;
        p.advance(kSlideMs);
        auto shown = p.alert();
        ASSERT_TRUE(shown) << what;
        EXPECT_EQ(shown->title, "Erreur") << what;
        EXPECT_EQ(shown->text, kGenericError) << what;
        // The sum is zero only if both counts are. The cases with spoiled photos show that the
        // photos are checked before the script is requested, and not when their turn comes.
        EXPECT_EQ(p.sentTo(kPhotoKey) + p.sentTo(kScriptKey), 0) << what << ": nothing fetched";
        ASSERT_TRUE(p.device.answerAlert("OK"));
        p.advance(kSlideMs);
        EXPECT_EQ(p.scene(), screens::kNewPlayalongGame) << what;
    }
}

TEST(PlayalongDownload, APhotoNamedOutsideTheFolderIsGivenUpWithoutARequest) {
    auto data = openData();
    // The name would lead out of the temporary folder. Only the name is changed and not the
    // address, so a request for the photo would still be counted under kPhotoKey.
    data["photos"][0]["filename"] = "../anne.jpg";
    PlayalongEntryPhone p;
    p.openDownload(data);
    p.advance(300 + kSlideMs);
    EXPECT_EQ(p.sentTo(kPhotoKey), 0);
    EXPECT_EQ(p.scene(), screens::kSync);
}

TEST(PlayalongDownload, QuittingCancelsEveryDownload) {
    auto fixture = openFixture();
    // With 3000 ms each, all three files are still on their way when the player quits.
    for (const char* key : {kFingerprintKey, kScriptKey, kPhotoKey})
        fixture[key][0]["delayMs"] = 3000;
    PlayalongEntryPhone p(fixture);
    p.openDownload();
    ASSERT_TRUE(p.tapText("Quitter la partie"));
    ASSERT_TRUE(p.device.answerAlert("Quitter"));
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kMenu);
    EXPECT_EQ(p.device.fakeHttp()->pendingCount(), 0u);
    // Goes past the 3000 ms of the files, so a late arrival would have had time to hand over a
    // fingerprint or change the screen.
    p.advance(5000);
    EXPECT_EQ(p.scene(), screens::kMenu);
    EXPECT_TRUE(p.plugin->fingerprints.empty());
}

// ---------------------------------------------------------------- the first synchronisation

TEST(PlayalongSync, AppearingClearsThePlayAlongAndListensForAMinute) {
    PlayalongEntryPhone p;
    // The label and the playing flag are set first so that the checks can see them being cleared;
    // they are read right after goTo(), before any time passes.
    p.app->topBar->showTopLabel(true);
    p.app->syncManager->isPlaying = true;
    p.app->utils->goTo(screens::kSync);
    EXPECT_FALSE(p.app->syncManager->isPlaying);
    EXPECT_FALSE(p.app->topBar->secondLabel().isVisible);
    p.advance(kSlideMs);
    EXPECT_EQ(p.plugin->recognitions, 1);
    EXPECT_TRUE(p.visible("Synchronisation en cours..."));
    EXPECT_TRUE(p.visible("Audio recognition technology by "));
    EXPECT_TRUE(
        p.visible("Assurez-vous que\u00a0:\n\n- Vous avez autorisé\nl'accès au microphone de "
                  "l'appareil\n\n- Le volume de votre téléviseur\nest suffisamment élevé\n\n- "
                  "Vous êtes connecté à Internet\n(wifi ou 3g uniquement)"));

    // The logo is found by its image file among the visible objects. If several matched, the loop
    // would keep the last; if none did, the pointer stays null and the assertion stops the test.
    const engine::Image* logo = nullptr;
    for (auto* o : engine::findVisible(p.device.stage(), [](const engine::DisplayObject& d) {
             return d.imageFile() == "images/audio_recognition_logo.png";
         }))
        logo = dynamic_cast<const engine::Image*>(o);
    ASSERT_TRUE(logo);
    EXPECT_TRUE(logo->isLoaded());
    EXPECT_NEAR(logo->xScale, 1.0 / 3, 1e-9);
    EXPECT_NEAR(logo->yScale, 1.0 / 3, 1e-9);

    // With the slide already spent, this brings the total to 59800 ms since the screen was asked
    // for, so the minute is not over yet.
    p.advance(60000 - kSlideMs - 200);
    EXPECT_FALSE(p.alert()) << "the bar still runs";
    EXPECT_EQ(p.scene(), screens::kSync);
}

TEST(PlayalongSync, AMinuteWithoutSynchronisationOffersToRetryWhichRestartsBarAndRecognition) {
    PlayalongEntryPhone p;
    p.openSync();
    p.advance(60000);
    auto shown = p.alert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "Synchronisation");
    EXPECT_EQ(shown->text,
              "La synchronisation a échoué. Souhaitez-vous réessayer ou annuler\u00a0?");
    const std::vector<std::string> buttons = {"Réessayer", "Annuler"};
    EXPECT_EQ(shown->buttons, buttons);
    EXPECT_GE(p.plugin->stops, 1);

    ASSERT_TRUE(p.device.answerAlert("Réessayer"));
    // Checked before time moves on: recognition has to restart with the answer itself, not at some
    // later tick.
    EXPECT_EQ(p.plugin->recognitions, 2);
    // 59000 ms and then 1100 make 60100 after the retry. The first check would fail if the bar had
    // resumed near its end, the second if it had not been started again.
    p.advance(59000);
    EXPECT_FALSE(p.alert()) << "the bar starts again from empty";
    p.advance(1100);
    EXPECT_TRUE(p.alert());
    EXPECT_EQ(p.scene(), screens::kSync);
}

TEST(PlayalongSync, CancelAfterAFailedSynchronisationReturnsToTheMenu) {
    PlayalongEntryPhone p;
    p.openSync();
    p.advance(60000);
    ASSERT_TRUE(p.device.answerAlert("Annuler"));
    p.advance(kSlideMs);
    EXPECT_EQ(p.scene(), screens::kMenu);
    // The failed synchronisation has no entry of its own in the stack, so a later step back cannot
    // lead into it again.
    const std::vector<std::string> stack = {screens::kMenu, screens::kMenu};
    EXPECT_EQ(p.app->utils->backStack(), stack);
}

TEST(PlayalongSync, LeavingStopsThePluginAndTheBar) {
    PlayalongEntryPhone p;
    p.openSync();
    // The count is read after opening because the exact number of stops up to then is not the
    // subject here; leaving must add exactly one, and at once.
    int stops = p.plugin->stops;
    p.app->utils->goBack();
    EXPECT_EQ(p.plugin->stops, stops + 1);
    // More than the full minute of the bar, so a timer that outlived the screen would have raised
    // its alert over the menu.
    p.advance(kSlideMs + 61000);
    EXPECT_FALSE(p.alert());
    EXPECT_EQ(p.scene(), screens::kMenu);
}

// ---------------------------------------------------------------- screenshots

std::string shot(const std::string& name) {
    // The folder is relative to the directory the test runs in. Creating it again on each call
    // does no harm, as a folder that exists already is not an error.
    std::filesystem::create_directories("playalong_screenshots");
    return "playalong_screenshots/" + name;
}

TEST(PlayalongEntry, ScreenshotsOfTheWelcomeTheDownloadsAndTheSynchronisation) {
    for (const std::string profile : {"iphone4", "iphonex"}) {
        engine::Json closed = {{"message", "Rendez-vous samedi à 20h\nsur Telvia UN"},
                               {"start", false}};
        auto fixture = openFixture();
        fixture[kDataKey] = {answer(closed), answer(openData())};
        for (const char* key : {kFingerprintKey, kScriptKey, kPhotoKey})
            fixture[key][0]["delayMs"] = 1000;
        // Overrides the 1000 ms just set for all three files, so the download picture can be taken
        // with the photo still missing.
        fixture[kPhotoKey][0]["delayMs"] = 3000;
        PlayalongEntryPhone p(fixture);
        p.openEntry();
        EXPECT_TRUE(p.device.screenshot(shot(profile + "_welcome_closed.png")));
        p.advance(5000);
        EXPECT_TRUE(p.device.screenshot(shot(profile + "_welcome_open.png")));
        ASSERT_TRUE(p.device.tap(*p.statusBlock()));
        // At this point the fingerprint and the script are in and the photo is not, so the picture
        // shows the bar at 4000 of 10000 bytes.
        p.advance(kSlideMs + 1500);
        EXPECT_TRUE(p.device.screenshot(shot(profile + "_download.png")));
        // 2000 ms take the downloads past the photo's arrival, then comes the slide, and 20000 ms
        // more leave the one-minute bar about a third full in the last picture.
        p.advance(2000 + kSlideMs + 20000);
        EXPECT_EQ(p.scene(), screens::kSync);
        EXPECT_TRUE(p.device.screenshot(shot(profile + "_sync.png")));
    }
}

}  // namespace
}  // namespace quiz::gametest
