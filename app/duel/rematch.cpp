// Rematch: at "Partie terminée", "Revanche" offers the same opponent a new duel through the
// rooms service. The other device shows the offer ("Accepter" / "Refuser"); an acceptance
// puts both in a new room and the duel starts as any duel does, the one who offered first. A
// refusal, an opponent who left or a withdrawn offer is said in plain words, and either side
// can always leave for the choice of a game.
#include <algorithm>

#include "duel/multiplayer.h"
#include "game/game.h"
#include "shell/app.h"
#include "shell/screen_names.h"
#include "shell/utils.h"

namespace quiz {

namespace {

constexpr const char* kRematchTitle = "Revanche";
constexpr const char* kAcceptText = "Accepter";
constexpr const char* kDeclineText = "Refuser";
constexpr const char* kEndTitle = "Partie terminée";
constexpr const char* kDeclinedText = "Votre adversaire a refusé la revanche.";
constexpr const char* kGoneText = "Votre adversaire a quitté la partie.";
constexpr const char* kLastDuelScreen = screens::kAnswerQuestion;
constexpr double kOverlayFadeMs = 400;

// Leaves the duel's last screen for the choice of a game, as the end alert's "Oui" does; a
// player elsewhere (the menu, the lobby) stays where it is.
void leaveEndOfDuel(App& app) {
    if (app.device.scenes().currentSceneName() != kLastDuelScreen) return;
    app.device.scenes().removeHidden();
    app.utils->clearBackStack(1);
    app.utils->goTo(screens::kGameType, engine::Effect::SlideRight);
}

}  // namespace

void Multiplayer::installRematchCallbacks() {
    auto& cb = client_->callbacks;
    cb.rematchProposed = [this](const engine::RoomsPlayer& from) { onRematchProposed(from); };
    cb.rematchDeclined = [this](const std::string& reason) { onRematchDeclined(reason); };
    cb.rematchWithdrawn = [this](const engine::RoomsPlayer&) { onRematchWithdrawn(); };
}

void Multiplayer::proposeRematch() {
    rematchTalk_ = true;
    auto state = client_->state();
    if (state != engine::RoomsState::connected && state != engine::RoomsState::inLobby &&
        state != engine::RoomsState::inRoom) {
        showRematchEnd(kGoneText);
        return;
    }
    rematch_ = Rematch::offering;
    client_->rematch(optionsFor(""));
    engine::OverlayOptions options;
    options.isModal = true;
    options.effect = engine::Effect::Fade;
    options.durationMs = kOverlayFadeMs;
    options.dimAlpha = 0;  // the overlay dims the screen below the top bar itself
    app_.device.scenes().showOverlay(screens::kRematchOverlay, options);
}

void Multiplayer::cancelRematch() {
    if (rematch_ != Rematch::offering) return;
    rematch_ = Rematch::none;
    client_->cancelRematch();
    if (app_.device.scenes().overlayName() == screens::kRematchOverlay)
        app_.device.scenes().hideOverlay();
    leaveEndOfDuel(app_);
}

void Multiplayer::onRematchProposed(const engine::RoomsPlayer& from) {
    rematchTalk_ = true;
    if (!from.displayName.empty()) lastOpponentName_ = from.displayName;
    if (rematch_ == Rematch::offering) return;  // the service pairs two offers by itself
    rematch_ = Rematch::offered;
    if (inDuel_) {
        rematchOfferHeld_ = true;  // shown once this device's own duel has ended too
        return;
    }
    showRematchOffer();
}

// The offer takes the place of the end-of-game alert (shown first when both came together).
void Multiplayer::showRematchOffer() {
    App& app = app_;
    app_.device.loop().post([this, &app, life = std::weak_ptr<int>(alive_)] {
        if (life.expired() || rematch_ != Rematch::offered) return;
        auto& ui = app.device.ui();
        if (auto shown = ui.currentAlert(); shown && shown->title == kEndTitle)
            ui.cancelAlert(shown->id);
        rematchAlert_ = ui.showAlert(
            kRematchTitle, lastOpponentName_ + " vous propose une revanche.",
            {kAcceptText, kDeclineText}, [this, &app, life](const engine::AlertResult& r) {
                if (life.expired() || !app.multiplayer) return;
                rematchAlert_ = 0;
                if (rematch_ != Rematch::offered) return;  // withdrawn meanwhile
                if (r.clicked && r.buttonText == kAcceptText) {
                    rematch_ = Rematch::accepted;
                    client_->answerRematch(true);
                    return;
                }
                rematch_ = Rematch::none;
                client_->answerRematch(false);
                leaveEndOfDuel(app);
            });
    });
}

void Multiplayer::onRematchDeclined(const std::string& reason) {
    if (rematch_ != Rematch::offering) return;
    rematch_ = Rematch::none;
    if (app_.device.scenes().overlayName() == screens::kRematchOverlay)
        app_.device.scenes().hideOverlay();
    showRematchEnd(reason == "declined" ? kDeclinedText : kGoneText);
}

void Multiplayer::onRematchWithdrawn() {
    if (rematch_ != Rematch::offered && rematch_ != Rematch::accepted) return;
    rematch_ = Rematch::none;
    rematchOfferHeld_ = false;
    if (rematchAlert_) app_.device.ui().cancelAlert(rematchAlert_);
    rematchAlert_ = 0;
    showRematchEnd(kGoneText);
}

// The connection went for good while a rematch was under way: nobody can answer any more.
void Multiplayer::onRematchLost() {
    if (rematch_ == Rematch::offering) {
        onRematchDeclined("gone");
    } else {
        onRematchWithdrawn();
    }
}

void Multiplayer::showRematchEnd(const char* text) {
    App& app = app_;
    app_.device.ui().showAlert(
        kRematchTitle, text, {"OK"},
        [&app, life = std::weak_ptr<int>(alive_)](const engine::AlertResult&) {
            if (!life.expired()) leaveEndOfDuel(app);
        });
}

void Multiplayer::startDuel(const engine::Json& params) {
    held_.clear();
    inDuel_ = true;
    lastOpponentName_ = app_.game->opponentName.value_or("");
    rematchOfferHeld_ = rematchTalk_ = false;
    if (rematch_ == Rematch::none) {
        notify(EVENT_START_GAME, params);
        return;
    }
    // A rematch: whatever this device shows (the end of the last duel, the menu), the new duel
    // opens in its place.
    rematch_ = Rematch::none;
    auto& scenes = app_.device.scenes();
    if (!scenes.overlayName().empty()) scenes.hideOverlay();
    if (rematchAlert_) app_.device.ui().cancelAlert(rematchAlert_);
    rematchAlert_ = 0;
    scenes.removeHidden();
    app_.utils->clearBackStack(1);
    app_.utils->goTo(screens::kNewMultiGame, engine::Effect::SlideLeft, params);
}

}  // namespace quiz
