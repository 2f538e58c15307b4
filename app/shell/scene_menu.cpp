// The main menu: the broadcaster's logo, the app's logo, the broadcast schedule and the three
// buttons (play, propose a question, the leaderboard), with the animated opening of a launch.
// It holds the top bar in its own view so that the broadcaster's logo can sit in the bar's
// corner; navigation gives the bar back to the root layer when the menu is left.
#include <algorithm>

#include "playalong/live_banner.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

// Broadcaster's logo: its size, where it drops to, and its place in the top bar's corner.
constexpr const char* kTelviaFile = "images/logo/telvia.png";
constexpr double kTelviaWidth = 109, kTelviaHeight = 73;
constexpr double kTelviaDropGap = 10;  // top edge this far below the top bar
constexpr double kCornerWidth = 39;    // as tall as the bar's usable strip less 4
constexpr double kCornerHeightInset = 4;
constexpr double kCornerCenterX = 32;
constexpr double kCornerTopGap = 2;  // below the top of the bar's usable strip
// The app's logo rests this far below the top bar.
constexpr double kLogoRestGap = 30;
constexpr double kLogoHeight = 107;
// The broadcast schedule.
constexpr double kScheduleFontSize = 24;
constexpr double kScheduleGap = 4;  // between the resting logo and the schedule
// The buttons: as wide as the screen less 26, of equal heights up to a phone button's height,
// a fixed gap between them, the column centred between the schedule and the bottom bar with
// room left above and below it.
constexpr double kButtonSideMargin = 26;
constexpr double kMaxButtonHeight = 60;
constexpr double kButtonGap = 12;
constexpr double kButtonEdgeGap = 12;
// The launch animation: everything starts after d, longer on Android.
constexpr double kLaunchDelayAndroidMs = 1500;
constexpr double kLaunchDelayOtherMs = 200;
constexpr double kSquashedScale = 0.001;
constexpr double kBarGrowMs = 300;
constexpr double kBarGrowScale = 1.5;
constexpr double kBarSettleMs = 2000;
constexpr double kDropMs = 1000;
constexpr double kLogoTurnDegrees = 360;
constexpr double kButtonsSlideMs = 500;
constexpr double kCornerStartMs = 1000;  // after d
constexpr double kCornerMs = 600;
constexpr double kScheduleStartMs = 1200;  // after d
constexpr double kScheduleGrowMs = 400;

constexpr const char* kPlayPrompt =
    "Vous ne pourrez jouer que des parties SOLO et elles ne seront pas prises en compte dans le "
    "classement. Voulez-vous vous connecter\u00a0?";
constexpr const char* kProposePrompt =
    "Vous ne pouvez poser une question que si vous êtes connecté. Voulez-vous vous "
    "connecter\u00a0?";

class MenuScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        auto& display = app.device.display();
        const auto& d = app.dim;
        // No game and no play-along runs while the menu is shown.
        app.game->isPlaying = false;
        app.syncManager->isPlaying = false;
        app.topBar->setAction("login");
        app.topBar->showTopLabel(false);
        app.bottomBar->setAction("showVersion");

        telvia_ = display.newImage(&view(), kTelviaFile, kTelviaWidth, kTelviaHeight);
        telvia_->anchorX = 0.5;
        telvia_->anchorY = 0;
        telvia_->x = d.centerX;
        telvia_->y = d.actionbarHeight + kTelviaDropGap;

        // Built just below the broadcaster's logo; it rises to its resting place when shown.
        logo_ = app.logo->create();
        view().insert(logo_);
        logo_->y = telvia_->y + kTelviaHeight;

        schedule_ = display.newGroup(&view());
        engine::TextStyle style;
        style.font = "uncb.ttf";
        style.fontSize = kScheduleFontSize;
        style.align = engine::TextAlign::Center;
        auto first = display.newText(schedule_.get(), "Du lundi au vendredi", 0, 0, style);
        auto second = display.newText(schedule_.get(), "à 18h20 sur Telvia UN", 0, 0, style);
        double lineHeight = std::max(first->height(), second->height());
        // The group's origin is the schedule's centre, so that it grows from its middle.
        first->y = -lineHeight / 2;
        second->y = lineHeight / 2;
        for (auto* t : {first.get(), second.get()}) t->color = Colors::black();
        schedule_->x = d.centerX;
        double scheduleTop = d.actionbarHeight + kLogoRestGap + kLogoHeight + kScheduleGap;
        schedule_->y = scheduleTop + lineHeight;
        // While an episode is on the air, its way in covers the schedule.
        addLiveBanner(app, schedule_, d.screenWidth - kButtonSideMargin, 2 * lineHeight);

        // The three buttons share the space from the schedule down to the bottom bar.
        auto& utils = *app.utils;
        double width = d.screenWidth - kButtonSideMargin;
        const double layoutTop = scheduleTop + 2 * lineHeight;
        const double room = d.screenHeight - d.actionbarHeight - layoutTop;
        const double buttonHeight = std::max(
            0.0, std::min(kMaxButtonHeight, (room - 2 * kButtonEdgeGap - 2 * kButtonGap) / 3));
        const double column = 3 * buttonHeight + 2 * kButtonGap;
        auto buttonItem = [&](std::vector<std::string> label, std::shared_ptr<engine::Group>& slot,
                              std::function<void()> onTap) {
            LayoutItem item;
            item.size = buttonHeight;
            item.create = [this, &utils, width, label, &slot,
                           onTap](double size) -> std::shared_ptr<engine::DisplayObject> {
                slot = app.button->create(
                    label, width, size,
                    utils.createClickHandler([onTap](engine::TouchEvent&) { onTap(); }));
                return slot;
            };
            return item;
        };
        auto layout = app.linearLayout->new_(
            {buttonItem({"JOUER"}, play_, [this] { onPlayTapped(); }),
             buttonItem({"PROPOSER UNE QUESTION"}, propose_, [this] { onProposeTapped(); }),
             buttonItem({"MA POSITION", "DANS LE CLASSEMENT"}, ranking_,
                        [this] { onRankingTapped(); })},
            LinearLayout::VERTICAL, column, LayoutMargins::both(0), kButtonGap);
        layout->y = layoutTop + (room - column) / 2;
        view().insert(layout);

        // In front of the content, so that the broadcaster's logo can come in front of it.
        view().insert(app.topBar->groupPtr());
    }

    void show(engine::Phase phase, const engine::Json& params) override {
        if (phase != engine::Phase::Will) return;
        app.nativePlugin->viewEvent("accueil");
        openInvitedDuel();
        if (params.is_object() && params.value("playAnimation", engine::Json(false)) == true) {
            playLaunchAnimation();
        } else {
            putTelviaInCorner();
            logo_->y = logoRestY();
        }
    }

    void hide(engine::Phase phase) override {
        // Leaving other than through goTo: the bar must not be destroyed with this view.
        if (phase == engine::Phase::Will && app.topBar->group().parent() == &view())
            app.rootLayer->insert(app.topBar->groupPtr());
        Screen::hide(phase);
    }

  private:
    // The app was opened with a friend's invitation code: its game is joined from the lobby,
    // once, as soon as the player is signed in (the menu comes back after signing in).
    void openInvitedDuel() {
        if (app.config.inviteCode.empty() || !app.user->isConnected) return;
        std::string code = std::move(app.config.inviteCode);
        app.config.inviteCode.clear();
        app.device.loop().post(whileShown([this, code] {
            if (app.device.scenes().currentSceneName() != screens::kMenu) return;
            app.utils->goTo(screens::kLobby, engine::Effect::SlideLeft, {{"code", code}});
        }));
    }

    double logoRestY() const { return app.dim.actionbarHeight + kLogoRestGap; }

    double cornerTopY() const {
        return app.dim.actionbarHeight - app.dim.realActionbarHeight + kCornerTopGap;
    }

    double cornerXScale() const { return kCornerWidth / kTelviaWidth; }
    double cornerYScale() const {
        return (app.dim.realActionbarHeight - kCornerHeightInset) / kTelviaHeight;
    }

    void putTelviaInCorner() {
        telvia_->toFront();
        telvia_->x = kCornerCenterX;
        telvia_->y = cornerTopY();
        telvia_->xScale = cornerXScale();
        telvia_->yScale = cornerYScale();
    }

    engine::TweenId animate(const std::shared_ptr<engine::DisplayObject>& target,
                            engine::TweenProps props, double delayMs, double durationMs,
                            engine::Easing easing) {
        engine::TweenOptions options;
        options.delayMs = delayMs;
        options.durationMs = durationMs;
        options.easing = easing;
        return app.device.tweens().to(target, std::move(props), std::move(options));
    }

    void playLaunchAnimation() {
        namespace ease = engine::easing;
        const auto& d = app.dim;
        const double start = app.device.system().platform() == "android" ? kLaunchDelayAndroidMs
                                                                         : kLaunchDelayOtherMs;

        // At once: the music, everything shrunk, squashed or moved out of sight.
        app.sounds->play("generique");
        logo_->xScale = logo_->yScale = kSquashedScale;
        schedule_->xScale = schedule_->yScale = kSquashedScale;
        auto topBar = app.topBar->groupPtr(), bottomBar = app.bottomBar->groupPtr();
        topBar->yScale = bottomBar->yScale = kSquashedScale;
        double telviaDropY = telvia_->y;
        telvia_->y = -kTelviaHeight;
        double playX = play_->x, proposeX = propose_->x, rankingX = ranking_->x;
        play_->x = -d.screenWidth;
        ranking_->x = -d.screenWidth;
        propose_->x = d.screenWidth + (d.screenWidth - kButtonSideMargin) / 2;

        // The bars grow past their height, then settle with a spring (each from its outer
        // edge: that is where the bar's origin lies).
        for (const auto& bar : {topBar, bottomBar}) {
            animate(bar, {{"yScale", kBarGrowScale}}, start, kBarGrowMs, ease::inCubic);
            animate(bar, {{"yScale", 1}}, start + kBarGrowMs, kBarSettleMs, ease::outElastic);
        }
        animate(telvia_, {{"y", telviaDropY}}, start, kDropMs, ease::outBounce);
        animate(logo_, {{"xScale", 1}, {"yScale", 1}, {"rotation", kLogoTurnDegrees}}, start,
                kDropMs, ease::outBack);
        animate(play_, {{"x", playX}}, start, kButtonsSlideMs, ease::outBack);
        animate(propose_, {{"x", proposeX}}, start, kButtonsSlideMs, ease::outBack);
        animate(ranking_, {{"x", rankingX}}, start, kButtonsSlideMs, ease::outBack);

        // The broadcaster's logo comes in front of the top bar and shrinks into its corner
        // while the app's logo rises to its resting place.
        std::weak_ptr<engine::Image> weakTelvia = telvia_;
        app.utils->performWithDelay(start + kCornerStartMs, [weakTelvia] {
            if (auto t = weakTelvia.lock()) t->toFront();
        });
        animate(telvia_,
                {{"x", kCornerCenterX},
                 {"y", cornerTopY()},
                 {"xScale", cornerXScale()},
                 {"yScale", cornerYScale()}},
                start + kCornerStartMs, kCornerMs, ease::outCirc);
        animate(logo_, {{"y", logoRestY()}}, start + kCornerStartMs, kCornerMs, ease::outCirc);
        animate(schedule_, {{"xScale", 1}, {"yScale", 1}}, start + kScheduleStartMs,
                kScheduleGrowMs, ease::outCirc);
    }

    // ---------------------------------------------------------------- what the player did

    void onPlayTapped() {
        if (app.user->isConnected) {
            app.utils->goTo(screens::kGameType);
            return;
        }
        app.device.ui().showAlert(
            "Jouer", kPlayPrompt, {"Oui", "Non"}, whileShown([this](const engine::AlertResult& r) {
                if (!r.clicked) return;
                // Without an account the player still plays solo.
                app.utils->goTo(r.buttonText == "Oui" ? screens::kLogin : screens::kNewSoloGame);
            }));
    }

    void onProposeTapped() {
        if (app.user->isConnected) {
            app.utils->goTo(screens::kSubmitQuestion);
            return;
        }
        app.device.ui().showAlert("Proposer une question", kProposePrompt, {"Oui", "Non"},
                                  whileShown([this](const engine::AlertResult& r) {
                                      if (r.clicked && r.buttonText == "Oui")
                                          app.utils->goTo(screens::kLogin);
                                  }));
    }

    void onRankingTapped() { app.utils->goTo(screens::kLeaderboard); }

    std::shared_ptr<engine::Image> telvia_, logo_;
    std::shared_ptr<engine::Group> schedule_, play_, propose_, ranking_;
};

}  // namespace

std::unique_ptr<engine::Scene> makeMenuScreen(App& app) {
    return std::make_unique<MenuScreen>(app);
}

}  // namespace quiz
