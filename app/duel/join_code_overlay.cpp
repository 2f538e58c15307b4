// The overlay where a friend types the code of the game they were invited to: "Rejoindre"
// asks the service for that game; "Annuler" closes the overlay. The lobby beneath shows a
// refusal, and the duel's start opens the next screen.
#include "duel/overlay_panel.h"
#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr double kPanelWidth = 280, kPanelHeight = 190;
constexpr double kTextFontSize = 16, kCancelFontSize = 15;
constexpr double kButtonWidth = 200, kButtonHeight = 40;
constexpr const char* kPrompt = "Code de la partie de votre ami";
constexpr const char* kJoinText = "Rejoindre";
constexpr const char* kCancelText = "Annuler";

class JoinCodeOverlay : public Overlay {
  public:
    using Overlay::Overlay;

    void create(const engine::Json&) override {
        overlay::newDim(app, view());
        auto panel = overlay::newPanel(app, view(), kPanelWidth, kPanelHeight);
        const double top = panel->y - kPanelHeight / 2;
        views::newText(app, &view(), kPrompt, panel->x, top + 26, kTextFontSize, Colors::black(),
                       kPanelWidth - 20);
        field_ = app.utils->createTextField("", "", NextField(whileShown([this] { submit(app); })));
        field_->textField->id = "inviteCodeField";
        field_->textField->returnKey = engine::ReturnKey::Done;
        field_->y = top + 64;
        view().insert(field_);
        auto button = app.button->create({kJoinText}, kButtonWidth, kButtonHeight,
                                         onClick([this] { submit(app); }));
        button->y = top + 116;
        button->id = "joinWithCode";
        view().insert(button);
        auto cancel = views::newText(app, &view(), kCancelText, panel->x + kPanelWidth / 2 - 14,
                                     top + kPanelHeight - 20, kCancelFontSize, Colors::main());
        cancel->anchorX = 1;
        cancel->id = "cancelJoinCode";
        cancel->addTouchListener(onClick([this] {
            app.device.ui().setKeyboardFocus(nullptr);
            app.device.scenes().hideOverlay();
        }));
    }

  private:
    // Closing the overlay destroys it: nothing of it is touched after hideOverlay.
    void submit(App& app) {
        if (submitted_) return;
        const std::string code = field_->textField->text;
        if (code.empty()) return;
        submitted_ = true;
        app.device.ui().setKeyboardFocus(nullptr);
        app.device.scenes().hideOverlay();
        app.ensureMultiplayer().joinByCode(code);
    }

    std::shared_ptr<TextFieldGroup> field_;
    bool submitted_ = false;
};

}  // namespace

std::unique_ptr<engine::Scene> makeJoinCodeOverlay(App& app) {
    return std::make_unique<JoinCodeOverlay>(app);
}

}  // namespace quiz
