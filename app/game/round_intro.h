// The round introductions (round one of a duel, round two, the final): the logo, a title, an
// explanation and one button. Solo: "COMMENCER" leads on at once. Duel: "JE SUIS PRÊT", a
// 10-second countdown, and the round starts once this device has sent its READY and the
// opponent's has arrived.
#pragma once
#include <memory>
#include <string>

#include "shell/screen.h"

namespace quiz {

class RoundIntroScreen : public Screen {
  public:
    using Screen::Screen;
    void create(const engine::Json& params) override;
    void show(engine::Phase phase, const engine::Json& params) override;

  protected:
    virtual std::string title() const = 0;
    virtual std::string explanation() const = 0;
    /// Opens the round's first screen.
    virtual void openRound() = 0;

  private:
    void onButtonTapped();
    void onCountdownTick();
    void onOpponentMessage(int code);
    void readyStep();
    void openDestination();

    bool sent_ = false;           // this device's READY went out on this visit
    bool opponentReady_ = false;  // the opponent's READY arrived on this visit
    bool opened_ = false;
    int counter_ = 9;
    std::shared_ptr<engine::Text> countdownLabel_;
};

}  // namespace quiz
