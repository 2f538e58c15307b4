// The creation of a duel: the opponent's nickname (empty for a game open to anyone) and
// "Créer la partie", which puts the waiting overlay in this one's place and asks for the room.
#include "duel/overlay_panel.h"
#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kPanelWidth = 300, kPanelHeight = 210;
constexpr double kTextFontSize = 15;
constexpr double kButtonWidth = 200, kButtonHeight = 44;
constexpr const char* kPrompt = "Pseudo de l'adversaire\n(vide = ouvert à tout le monde)";
constexpr const char* kCreateText = "Créer la partie";
constexpr const char* kInviteText = "Inviter un ami avec un code";
constexpr double kInviteFontSize = 14, kInviteGap = 22;

class CreateGameOverlay : public Overlay {
  public:
    using Overlay::Overlay;

    void create(const engine::Json&) override {
        overlay::newDim(app, view());
        auto panel = overlay::newPanel(app, view(), kPanelWidth, kPanelHeight);
        const double top = panel->y - kPanelHeight / 2;
        auto prompt = views::newText(app, &view(), kPrompt, panel->x, top + 36, kTextFontSize,
                                     Colors::black(), kPanelWidth - 20);
        prompt->id = "opponentPrompt";
        // The keyboard's submit key creates the game too (the keyboard closes first).
        field_ = app.utils->createTextField("", "", NextField(whileShown([this] { submit(app); })));
        field_->textField->id = "opponentNickname";
        field_->textField->returnKey = engine::ReturnKey::Done;
        field_->y = top + 78;
        view().insert(field_);
        auto button = app.button->create({kCreateText}, kButtonWidth, kButtonHeight,
                                         onClick([this] { submit(app); }));
        button->y = top + kPanelHeight - 16 - kButtonHeight / 2;
        button->id = "createGame";
        view().insert(button);
        // Below the panel: a game only the friend who types its code can join.
        auto invite = views::newText(app, &view(), kInviteText, panel->x,
                                     panel->y + kPanelHeight / 2 + kInviteGap, kInviteFontSize,
                                     Colors::white());
        invite->id = "inviteFriend";
        invite->addTouchListener(onClick([this] { submit(app, true); }));
    }

  private:
    // The waiting overlay takes this one's place (which destroys it), then the room is asked
    // for: nothing of this overlay is touched after the first call.
    void submit(App& app, bool withInviteCode = false) {
        if (submitted_) return;
        submitted_ = true;
        const std::string nickname = withInviteCode ? std::string() : field_->textField->text;
        app.device.ui().setKeyboardFocus(nullptr);
        Multiplayer& multiplayer = app.ensureMultiplayer();
        multiplayer.waitForOpponent();
        multiplayer.createGame(nickname, withInviteCode);
    }

    std::shared_ptr<TextFieldGroup> field_;
    bool submitted_ = false;
};

}  // namespace

std::unique_ptr<engine::Scene> makeCreateGameOverlay(App& app) {
    return std::make_unique<CreateGameOverlay>(app);
}

}  // namespace quiz
