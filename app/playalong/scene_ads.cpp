// The play-along's advertising break: asks the back-end every few seconds whether the break
// is over, then starts a recognition so that the engine finds the broadcast again. It makes
// no further check after that; the engine opens the screen of the moment.
#include "game/game_views.h"
#include "playalong/scenes.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kCheckAgainMs = 5000;   // the break is still on
constexpr double kRetryMs = 1000;        // the back-end could not be asked
constexpr double kWatchdogMs = 6000000;  // the recognition after the break listens 100 minutes
constexpr double kTitleFontSize = 18;
constexpr double kNoticeFontSize = 14;
constexpr double kTitleRise = 50;  // the title's centre above the screen's centre
constexpr double kNoticeGap = 30;  // from the title's lower edge to the notice

constexpr const char* kTitle = "Coupure publicitaire\nPatientez quelques instants...";
constexpr const char* kNotice =
    "Votre application se resynchronisera\nautomatiquement avec l'émission\nà la fin de la "
    "coupure publicitaire";

class AdsScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        const auto& d = app.dim;
        auto title = views::newText(app, &view(), kTitle, d.centerX, d.centerY - kTitleRise,
                                    kTitleFontSize, Colors::main());
        auto notice = views::newText(app, &view(), kNotice, d.centerX, 0, kNoticeFontSize,
                                     Colors::black(), d.screenWidth - 20);
        notice->anchorY = 0;
        notice->y = title->y + title->height() / 2 + kNoticeGap;
    }

    void show(engine::Phase phase, const engine::Json&) override {
        if (phase == engine::Phase::Did) checkEndOfAds();
    }

  private:
    // ---------------------------------------------------------------- the end of the break

    void checkEndOfAds() {
        app.api->call(app.api->playAlongEndOfAds, engine::Json(),
                      whileShown([this](const engine::Json& data) { onEndOfAdsAnswer(data); }),
                      whileShown([this](const std::string&) { onEndOfAdsFailure(); }));
    }

    void onEndOfAdsAnswer(const engine::Json& data) {
        if (isBreakOver(data)) {
            // The recognised position reaches the engine, which resumes at the section in
            // progress; nothing more is asked from here.
            app.nativePlugin->sync(kWatchdogMs);
            return;
        }
        after(kCheckAgainMs, [this] { checkEndOfAds(); });
    }

    // No message: the player only waits for the programme to come back.
    void onEndOfAdsFailure() {
        after(kRetryMs, [this] { checkEndOfAds(); });
    }

    static bool isBreakOver(const engine::Json& data) {
        if (!data.is_object()) return false;
        auto startSync = data.find("startSync");
        return startSync != data.end() && startSync->is_boolean() && startSync->get<bool>();
    }
};

}  // namespace

std::unique_ptr<engine::Scene> makeAdsScreen(App& app) {
    return std::make_unique<AdsScreen>(app);
}

}  // namespace quiz
