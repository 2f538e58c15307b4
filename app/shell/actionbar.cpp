// The top and bottom action bars: background, touch zone, two labels, and the action the
// current screen chose for a tap on the bar.
#include "shell/actionbar.h"

#include "shell/app.h"
#include "shell/screen.h"
#include "shell/screen_names.h"

namespace quiz {

namespace {

// Each bar is one group holding a background, a touch zone and two labels, laid out once by the
// constructor. setAction then decides what the main label says and what a tap does, replacing the
// previous tap handler. The second label is shared between setAction, the form note, the progress
// text and the rank, so a tap handler tied to its old text is detached before another text is
// written. Once both texts are in place, fitLabels makes them share the width. Signing out and
// quitting go through an alert first, and the navigation happens in its callback.
constexpr double kMainLabelSize = 17;
constexpr double kTopLabelSize = 12;
constexpr double kTopLabelGap = 3;  // below the bar
constexpr double kLabelInset = 10;
constexpr double kLabelGap = 8;  // least room between the two labels of a bar
constexpr double kSmallestLabelSize = 11;
constexpr double kTallStripHeight = 30;
constexpr double kRulesFadeMs = 400;
constexpr const char* kRulesPath = "quizo/webviews/reglement.html";

engine::TextStyle labelStyle(double size) {
    engine::TextStyle s;
    s.font = "uncb.ttf";
    s.fontSize = size;
    return s;
}

}  // namespace

std::unique_ptr<ActionBar> ActionBar::top(App& app) {
    // The constructor is private, so make_unique could not reach it.
    return std::unique_ptr<ActionBar>(new ActionBar(app, Edge::Top));
}

std::unique_ptr<ActionBar> ActionBar::bottom(App& app) {
    return std::unique_ptr<ActionBar>(new ActionBar(app, Edge::Bottom));
}

ActionBar::~ActionBar() = default;

// Builds the bar with no action and a hidden second label; both wait for a later call. Positions
// are worked out in screen coordinates, then made relative to the group by subtracting
// originOffset.
ActionBar::ActionBar(App& app, Edge edge) : app_(app), edge_(edge) {
    auto& display = app.device.display();
    const auto& d = app.dim;
    group_ = display.newGroup();
    double barTop = edge == Edge::Top ? 0 : d.screenHeight - d.actionbarHeight;
    // The bar grows and shrinks from its outer edge in the launch animation.
    group_->y = edge == Edge::Top ? 0 : d.screenHeight;
    // The bottom group sits on the lower screen edge, so its children get negative y values. With
    // a screen 568 high and a bar of 30, barTop is 538 and the background lands at 538 - 568 =
    // -30.
    double originOffset = group_->y;

    background_ =
        display.newRect(group_.get(), 0, barTop - originOffset, d.screenWidth, d.actionbarHeight);
    background_->anchorX = background_->anchorY = 0;
    background_->setFillColor(Colors::main());

    double zoneTop = barTop;
    if (d.oniPhoneX) {
        // A tall phone's bar is 60 high; only 30 of them take touches.
        zoneTop = edge == Edge::Top ? d.actionbarHeight - kTallStripHeight : barTop;
        // The strip lies on the inner half of the bar, away from the screen edge. For a top bar of
        // 60 it starts at 60 - 30 = 30; for a bottom bar it starts at barTop.
        auto strip = display.newRect(group_.get(), 0, zoneTop - originOffset, d.screenWidth,
                                     kTallStripHeight);
        strip->anchorX = strip->anchorY = 0;
        auto c = Colors::main();
        // At 1% opacity in the bar's own colour, the strip does not show against the background.
        c.a = 0.01f;
        strip->setFillColor(c);
        touchZone_ = strip;
    } else {
        touchZone_ = background_;
    }
    double zoneHeight = d.oniPhoneX ? kTallStripHeight : d.actionbarHeight;
    // Kept for placeSecondLabelOnStrip, which needs it after the label has been moved elsewhere.
    // It is relative to the group: 45 for a tall phone's top bar (30 + 15), and -45 for its bottom
    // bar on any screen height.
    zoneCenterY_ = zoneTop + zoneHeight / 2 - originOffset;

    mainLabel_ = display.newText(group_.get(), "", 0, zoneCenterY_, labelStyle(kMainLabelSize));
    mainLabel_->color = Colors::white();
    mainLabel_->anchorY = 0.5;
    if (edge == Edge::Top) {
        mainLabel_->anchorX = 1;
        mainLabel_->x = d.screenWidth - kLabelInset;
        secondLabel_ =
            display.newText(group_.get(), "* champs requis", kLabelInset,
                            barTop + d.actionbarHeight - originOffset, labelStyle(kTopLabelSize));
        secondLabel_->anchorX = 0;
        secondLabel_->anchorY = 1;
    } else {
        mainLabel_->anchorX = 0;
        mainLabel_->x = kLabelInset;
        secondLabel_ = display.newText(group_.get(), "Règlement", d.screenWidth - kLabelInset,
                                       zoneCenterY_, labelStyle(kMainLabelSize));
        secondLabel_->anchorX = 1;
        secondLabel_->anchorY = 0.5;
    }
    secondLabel_->color = Colors::white();
    secondLabel_->isVisible = false;
}

// Picks a text and an optional tap function by action name, then installs them together at the
// end. A branch that leaves onTap empty makes the bar inert, since the old listener is already
// gone.
void ActionBar::setAction(const std::optional<std::string>& action, const std::string& title) {
    (void)title;  // screen titles are not shown in the bar
    // Listeners add up on the touch zone, so the previous one must go first or one tap would run
    // both actions. An id of 0 means none is attached.
    if (handler_) touchZone_->removeTouchListener(handler_);
    handler_ = 0;
    auto& utils = *app_.utils;
    const bool signedIn = app_.user && app_.user->isConnected;
    const std::string userLabel = signedIn ? app_.user->nickname : std::string("Non connecté");
    std::function<void()> onTap;
    std::string text;
    // An absent action becomes "", which matches no name and falls through to the user label, as
    // an unknown name does.
    action_ = action.value_or("");

    if (action_ == "login") {
        if (signedIn) {
            text = app_.user->nickname;
            // Only the top bar offers sign-out; a signed-in player's nickname in the bottom bar
            // does nothing when tapped.
            if (edge_ == Edge::Top) onTap = [this] { logout(); };
        } else {
            text = "Se connecter";
            // Capturing utils by reference is valid after this function returns, because it refers
            // to the app's Utils object and not to a local copy.
            onTap = [&utils] { utils.goTo(screens::kLogin, engine::Effect::SlideLeft); };
        }
    } else if (action_ == "showVersion") {
        text = app_.config.versionLabel;
        onTap = [this] { openRules(); };
        detachSecondHandler();
        placeSecondLabelOnStrip();
        secondLabel_->setText("Règlement");
        secondLabel_->isVisible = true;
    } else if (action_ == "showRank") {
        text = "Quitter la partie";
        onTap = [this] { confirmQuit(); };
        detachSecondHandler();
        placeSecondLabelOnStrip();
        // No text is set here: the label keeps its last one until updateRank writes the rank.
        secondLabel_->isVisible = true;
    } else if (action_ == "goBack") {
        text = "Revenir en arrière";
        onTap = [&utils] { utils.goBack(); };
        detachSecondHandler();
        secondLabel_->isVisible = false;
    } else if (action_ == "quitGame") {
        text = "Quitter la partie";
        onTap = [this] { confirmQuit(); };
        detachSecondHandler();
        secondLabel_->isVisible = false;
    } else if (action_ == "showMultiplayerRules") {
        text = "Revenir en arrière";
        onTap = [&utils] { utils.goBack(); };
        detachSecondHandler();
        placeSecondLabelOnStrip();
        secondLabel_->setText("Comment jouer\u00a0?");
        secondLabel_->isVisible = true;
        // This listener sits on the label itself, apart from the touch zone, so the bar goes back
        // while its second label opens the duel rules.
        secondHandler_ = secondLabel_->addTouchListener(
            utils.createClickHandler([this](engine::TouchEvent&) { openDuelRules(); }));
    } else {
        text = userLabel;
    }

    if (onTap) {
        handler_ = touchZone_->addTouchListener(
            // The bar stays put; its label shows the press.
            utils.createClickHandler([onTap](engine::TouchEvent&) { onTap(); }, 0, mainLabel_));
    }
    mainLabel_->setText(text);
    // Runs after both texts are set, as the fit depends on both widths.
    fitLabels();
}

void ActionBar::showTopLabel(bool show) {
    if (show) {
        // The label may still carry the duel rules handler, which must not fire from a form note.
        detachSecondHandler();
        secondLabel_->setText("* champs requis");
        secondLabel_->setFontSize(kTopLabelSize);
        // Under the bar, at the right, on the form's first line: the bar keeps its own label.
        secondLabel_->color = Colors::black();
        secondLabel_->anchorX = 1;
        secondLabel_->x = app_.dim.screenWidth - kLabelInset;
        // Anchoring by the top edge hangs the note below the bar, and also tells fitLabels to
        // leave its size alone.
        secondLabel_->anchorY = 0;
        secondLabel_->y = background_->y + app_.dim.actionbarHeight + kTopLabelGap;
        secondLabel_->isVisible = true;
    } else {
        secondLabel_->isVisible = false;
    }
}

// Replaces both texts but leaves the tap action as setAction chose it. Level 2, question 5 on the
// opponent's turn gives "Manche 2 Question 5 (adv)"; from level 3 on, the question number is
// dropped.
void ActionBar::updateLevelAndScore() {
    const auto& game = *app_.game;
    const auto& sync = *app_.syncManager;
    std::string suffix = sync.isPlaying && sync.isOpponentTurn ? " (adv)" : "";
    std::string text = game.level < 3 ? "Manche " + std::to_string(game.level) + " Question " +
                                            std::to_string(game.question) + suffix
                                      : "Manche finale" + suffix;
    detachSecondHandler();
    placeSecondLabelOnStrip();
    secondLabel_->setText(text);
    secondLabel_->isVisible = true;
    mainLabel_->setText(std::to_string(game.score) + " points");
    fitLabels();
}

// Changes the text only, not the label's place or visibility, so the rank shows only if an earlier
// call revealed the label. Rank 0 gives "---", 1 gives "1er" and 2 gives "2e".
void ActionBar::updateRank() {
    int rank = app_.game->rank;
    detachSecondHandler();
    secondLabel_->setText(rank == 0 ? std::string("---")
                                    : "Rang provisoire\u00a0: " + std::to_string(rank) +
                                          (rank == 1 ? "er" : "e"));
    fitLabels();
}

void ActionBar::fitLabels() {
    // A long progress or rank text would run into the main label on a narrow phone: the
    // second label then steps down in size until both fit side by side.
    if (!secondLabel_->isVisible || secondLabel_->anchorY != 0.5) return;
    // On a screen 320 wide, 320 - 20 - 8 leaves 292 for the two labels together.
    const double room = app_.dim.screenWidth - 2 * kLabelInset - kLabelGap;
    double size = kMainLabelSize;
    // Starting again from full size lets a shorter text grow back after a long one had shrunk it.
    secondLabel_->setFontSize(size);
    // Stops at size 11 even if the labels still do not fit, so the loop takes six steps at most.
    while (size > kSmallestLabelSize && mainLabel_->width() + secondLabel_->width() > room) {
        size -= 1;
        secondLabel_->setFontSize(size);
    }
}

// Harmless when nothing is attached, so callers need not check first.
void ActionBar::detachSecondHandler() {
    if (secondHandler_) secondLabel_->removeTouchListener(secondHandler_);
    secondHandler_ = 0;
}

// Undoes whatever showTopLabel changed: size, colour, anchors and position.
void ActionBar::placeSecondLabelOnStrip() {
    // Size 17, centred on the touch zone like the main label, at the bar's other end.
    secondLabel_->setFontSize(kMainLabelSize);
    secondLabel_->color = Colors::white();
    secondLabel_->anchorY = 0.5;
    secondLabel_->y = zoneCenterY_;
    if (edge_ == Edge::Top) {
        secondLabel_->anchorX = 0;
        secondLabel_->x = kLabelInset;
    } else {
        secondLabel_->anchorX = 1;
        secondLabel_->x = app_.dim.screenWidth - kLabelInset;
    }
}

void ActionBar::logout() {
    // The scene is noted when the question is asked, and the callback decides from this name where
    // to go afterwards.
    std::string noted = app_.device.scenes().currentSceneName();
    std::string text = "Êtes-vous sûr de vouloir vous déconnecter\u00a0?";
    if (noted == screens::kChoosePerson || noted == screens::kBet ||
        noted == screens::kAnswerQuestion) {
        text += " Vous quitterez la partie en cours.";
    }
    // The callback captures the app and not this bar, so it reaches the bar through app.topBar.
    App& app = app_;
    app.device.ui().showAlert("Déconnexion", text, {"Oui", "Non"},
                              [&app, noted](const engine::AlertResult& r) {
                                  if (!r.clicked || r.buttonText != "Oui") return;
                                  // Disconnecting comes before setAction, which reads the
                                  // connection state to choose between the nickname and "Se
                                  // connecter".
                                  app.user->disconnect();
                                  app.topBar->setAction("login");
                                  // The game type screen steps back once, the menu stays as it is,
                                  // and any other screen is left for the menu with the back stack
                                  // emptied.
                                  if (noted == screens::kGameType) {
                                      app.utils->goBack();
                                  } else if (noted != screens::kMenu) {
                                      app.utils->clearBackStack();
                                      app.device.scenes().removeHidden();
                                      app.utils->goTo(screens::kMenu, engine::Effect::SlideRight);
                                  }
                              });
}

void ActionBar::confirmQuit() {
    App& app = app_;
    // A solo game waits while the player decides; a duel cannot (the opponent's clock runs on),
    // which the question says.
    const bool duel = app.game->isMulti;
    // The cast gives null when the current scene is not a Screen, and then there is nothing to
    // hold.
    auto* held = dynamic_cast<Screen*>(app.utils->getCurrentScene());
    if (!duel && held) held->holdGame(true);
    std::string text = duel ? "Êtes-vous sûr de vouloir quitter la partie\u00a0? Le duel continue "
                              "pendant ce temps."
                            : "Êtes-vous sûr de vouloir quitter la partie\u00a0?";
    app.device.ui().showAlert(
        "Quitter la partie", text, {"Quitter", "Annuler"}, [&app](const engine::AlertResult& r) {
            // Closing the alert without pressing a button counts as cancelling.
            if (!r.clicked || r.buttonText != "Quitter") {
                // Annuler: the game goes on from where it was held.
                if (auto* s = dynamic_cast<Screen*>(app.utils->getCurrentScene()))
                    s->holdGame(false);
                return;
            }
            // A duel is left before any navigation starts.
            if (app.game->isMulti && app.multiplayer) app.multiplayer->quit(true);
            // With the back stack cleared, going back from the menu cannot return into the
            // abandoned game.
            app.utils->clearBackStack();
            app.device.scenes().removeHidden();
            app.utils->goTo(screens::kMenu, engine::Effect::SlideRight);
        });
}

void ActionBar::openRules() {
    engine::Json params = {{"title", "Règlement"}, {"url", app_.config.rulesBase + kRulesPath}};
    app_.utils->goTo(screens::kWebView, engine::Effect::SlideUp, params);
}

// Opens the rules as a modal overlay, so the current scene stays in place beneath, unlike
// openRules, which navigates to another screen.
void ActionBar::openDuelRules() {
    engine::OverlayOptions options;
    options.isModal = true;
    options.effect = engine::Effect::Fade;
    options.durationMs = kRulesFadeMs;
    app_.device.scenes().showOverlay(screens::kRulesOverlay, options);
}

}  // namespace quiz
