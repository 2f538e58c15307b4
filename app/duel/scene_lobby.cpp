// The duel lobby: "Créer une partie" (active once the first room list has come) and the list
// of the open games this player may join; a tap on a game joins it, and the duel starts on
// EVENT_START_GAME.
#include "duel/lobby_rules.h"
#include "duel/overlay_panel.h"
#include "game/game_views.h"
#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

// Lays the screen out from the top bar down, then hands control to the multiplayer callback. Room
// lists wake the two buttons and refill the table, trouble reports only change the status line,
// and a start event leaves for the next screen. Taps run the other way, to the multiplayer object
// or to an overlay. The flags active_ and unreachable_ link both directions. The callback must be
// set before init() and joinByCode(), so that an event either of them raises finds the screen
// listening.
constexpr double kButtonWidth = 240, kButtonHeight = 46;
constexpr double kButtonGap = 16;
constexpr double kLabelGap = 22, kLabelFontSize = 15;
constexpr double kListGap = 14, kListSideMargin = 10;
constexpr double kRowHeight = 50;
constexpr double kRowFontSize = 17, kRowTextLeft = 15;
constexpr double kInactiveAlpha = 0.5;
constexpr const char* kCreateText = "Créer une partie";
constexpr const char* kSelectText = "OU SÉLECTIONNEZ UN JOUEUR";
constexpr const char* kQuickText = "Partie rapide";
constexpr const char* kCodeText = "Rejoindre avec un code";
constexpr const char* kUnknownCodeText = "Aucune partie n'attend avec ce code.";
constexpr double kStatusFontSize = 13, kStatusGap = 16;
constexpr const char* kUnreachableText =
    "Le service de duel est injoignable.\nNouvelle tentative en cours...";
constexpr const char* kRefusedText = "Cette partie n'est plus disponible, choisissez-en une autre.";
constexpr const char* kReservedText = "Cette partie est réservée à un autre joueur.";

class LobbyScreen : public Screen {
  public:
    using Screen::Screen;

    // `code` (optional): the invitation code of a friend's game, joined at once (the web build's
    // invitation link opens the lobby this way).
    void create(const engine::Json& screenParams) override {
        auto& d = app.dim;
        Multiplayer& multiplayer = app.ensureMultiplayer();
        app.topBar->setAction(std::nullopt);
        app.topBar->showTopLabel(false);
        app.bottomBar->setAction("showMultiplayerRules");

        createButton_ = app.button->create({kCreateText}, kButtonWidth, kButtonHeight,
                                           onClick([this] { onCreateTapped(); }));
        // The y of a button is its centre: with a gap of 16 and a height of 46 it lies 39 below
        // the top bar, which leaves the 16 free above the button's edge.
        createButton_->y = d.actionbarHeight + kButtonGap + kButtonHeight / 2;
        createButton_->alpha = kInactiveAlpha;
        createButton_->id = "createButton";
        view().insert(createButton_);

        auto label = views::newText(app, &view(), kSelectText, d.centerX,
                                    createButton_->y + kButtonHeight / 2 + kLabelGap,
                                    kLabelFontSize, Colors::main());
        // Measured from the label's real height, so a larger font or a second line pushes the list
        // down instead of running into it.
        const double listTop = label->y + label->height() / 2 + kListGap;
        // "Partie rapide" stands at the foot of the list, above the bottom bar.
        const double quickY =
            d.screenHeight - d.actionbarHeight - kButtonGap / 2 - kButtonHeight / 2;
        quickButton_ = app.button->create({kQuickText}, kButtonWidth, kButtonHeight,
                                          onClick([this] { onQuickTapped(); }));
        quickButton_->y = quickY;
        quickButton_->alpha = kInactiveAlpha;
        quickButton_->id = "quickMatchButton";
        view().insert(quickButton_);
        auto codeLink = views::newText(app, &view(), kCodeText, d.centerX,
                                       quickY - kButtonHeight / 2 - kButtonGap, kStatusFontSize + 1,
                                       Colors::main());
        codeLink->id = "joinCodeLink";
        codeLink->addTouchListener(onClick([this] { onCodeTapped(); }));
        // Two gaps leave room for the code link: its centre is 39 above quickY and the list ends
        // 55 above it, 16 higher than the link's centre.
        const double listBottom = quickY - kButtonHeight / 2 - 2 * kButtonGap;
        // On a short screen listBottom - listTop can fall below one row or even turn negative; the
        // maximum then keeps the list 50 high, and it runs past listBottom.
        list_ = app.device.ui().newTableView(&view(), kListSideMargin, listTop,
                                             d.screenWidth - 2 * kListSideMargin,
                                             std::max(kRowHeight, listBottom - listTop));
        list_->anchorX = list_->anchorY = 0;
        list_->id = "roomList";
        list_->onRowRender = [this](engine::Group& row, std::size_t, double w, double h,
                                    const engine::Json& params) { renderRow(row, w, h, params); };
        // The room is taken from the row's own params and not from its index, so the tap does not
        // depend on the order of the list. A row without a room gives an empty string, which
        // onRowTapped ignores.
        list_->onRowTouch = whileShown([this](std::size_t, const engine::Json& params) {
            onRowTapped(params.value("room", std::string()));
        });

        status_ = views::newText(app, &view(), "", d.centerX, listBottom - kStatusGap,
                                 kStatusFontSize, Colors::main(), d.screenWidth - 20);
        status_->id = "lobbyStatus";

        multiplayer.setCallback(whileShown([this](int code, const engine::Json& payload) {
            if (code == EVENT_ROOMS_LIST) {
                // Only the notice of an unreachable service is wiped by a new list. A refusal
                // shown while the service answers stays through refreshes, until a row is tapped
                // or another status replaces it.
                if (unreachable_) status_->setText("");
                unreachable_ = false;
                onRoomList(payload);
            } else if (code == EVENT_ROOMS_UNREACHABLE) {
                unreachable_ = true;
                status_->setText(kUnreachableText);
            } else if (code == EVENT_JOIN_REFUSED) {
                const std::string reason = payload.value("reason", "");
                // "gone" has its own text only for a join by code; the same reason after a tap on
                // a row gives kRefusedText. "reserved" reads the same for both, and a missing or
                // unknown reason falls to kRefusedText.
                status_->setText(payload.value("byCode", false) && reason == "gone"
                                     ? kUnknownCodeText
                                 : reason == "reserved" ? kReservedText
                                                        : kRefusedText);
            } else if (code == EVENT_START_GAME) {
                // The payload becomes the next screen's params: NewMultiGameScreen reads idRoom
                // and isFirstPlayer from it, and goes back to the menu when idRoom is missing or
                // empty.
                app.utils->goTo(screens::kNewMultiGame, engine::Effect::SlideLeft, payload);
            }
        }));
        multiplayer.init();
        if (auto c = screenParams.find("code");
            c != screenParams.end() && c->is_string() && !c->empty())
            multiplayer.joinByCode(c->get<std::string>());
    }

  private:
    // Runs for each list event and again after a tap on a row. Any first list activates the
    // buttons, even one without a single room to show.
    void onRoomList(const engine::Json& rooms) {
        active_ = true;
        createButton_->alpha = 1;
        quickButton_->alpha = 1;
        // The rows go before the type check, so a payload that is not an object leaves an empty
        // list and no stale rows.
        list_->deleteAllRows();
        if (!rooms.is_object()) return;
        Multiplayer& multiplayer = app.ensureMultiplayer();
        const auto& last = multiplayer.lastRoomJoined;
        std::vector<std::string> listed;
        for (const auto& [name, room] : rooms.items())
            if (isRoomListed(name, room, app.user->nickname, last)) listed.push_back(name);
        // Mixing in the user id gives players with an equal lobbySeed different seeds. For one
        // player the seed stays the same from refresh to refresh as long as lobbySeed does.
        const std::uint64_t seed =
            multiplayer.lobbySeed ^ std::hash<std::string>{}(Multiplayer::userIdText(app.user->id));
        for (const auto& name : lobbyOrder(rooms, listed, app.user->nickname, seed)) {
            const auto& room = rooms.at(name);
            const auto& props = room["customProperties"];
            engine::TableRow row;
            row.height = kRowHeight;
            // The row keeps these values for later: renderRow draws the name and builds its id
            // from the room, and the touch handler reads the room.
            row.params = {{"room", name},
                          {"name", roomRowLabel(room)},
                          {"score", props.value("score", engine::Json())},
                          {"games", props.value("games", engine::Json())}};
            list_->insertRow(std::move(row));
        }
    }

    void renderRow(engine::Group& row, double w, double h, const engine::Json& params) {
        auto& display = app.device.display();
        auto line = display.newRect(&row, 0, h - 1, w, 1);
        line->anchorX = line->anchorY = 0;
        line->setFillColor(Colors::main());
        auto text = views::newText(app, &row, params.value("name", std::string()), kRowTextLeft,
                                   h / 2, kRowFontSize, Colors::black());
        text->anchorX = 0;
        // The id carries the room's name, so a row can be looked up by it: room "abc" becomes
        // "room:abc".
        row.id = "room:" + params.value("room", std::string());
    }

    void onCreateTapped() {
        // The faded button still takes touches; this test, not the alpha, is what keeps it idle
        // before the first list.
        if (!active_) return;
        engine::OverlayOptions options;
        options.isModal = true;
        options.effect = engine::Effect::Fade;
        options.durationMs = overlay::kFadeMs;
        options.dimAlpha = 0;  // the overlay dims the screen below the top bar itself
        app.device.scenes().showOverlay(screens::kCreateGameOverlay, options);
    }

    // Needs no active_ test, unlike the two buttons: a code names its game without the list, so
    // the link works from the start.
    void onCodeTapped() {
        engine::OverlayOptions options;
        options.isModal = true;
        options.effect = engine::Effect::Fade;
        options.durationMs = overlay::kFadeMs;
        options.dimAlpha = 0;
        app.device.scenes().showOverlay(screens::kJoinCodeOverlay, options);
    }

    void onQuickTapped() {
        if (!active_) return;
        engine::OverlayOptions options;
        options.isModal = true;
        options.effect = engine::Effect::Fade;
        options.durationMs = overlay::kFadeMs;
        options.dimAlpha = 0;
        // The overlay is requested before the search starts, so an event that quickMatch() raises
        // at once comes after that request.
        app.device.scenes().showOverlay(screens::kQuickMatchOverlay, options);
        app.ensureMultiplayer().quickMatch();
    }

    // The tapped room drops out of the list at once, whether or not the join succeeds.
    void onRowTapped(const std::string& room) {
        if (room.empty()) return;
        // Clears an earlier refusal before the new attempt, but keeps the unreachable notice,
        // which holds until a list arrives.
        if (!unreachable_) status_->setText("");
        Multiplayer& multiplayer = app.ensureMultiplayer();
        multiplayer.joinGame(room);
        // Redraws from the list already held, without waiting for an event. It must follow
        // joinGame(), since the filter in onRoomList is given lastRoomJoined. Without the active_
        // test, a tap could wake the buttons before a list has come.
        if (active_) onRoomList(multiplayer.roomList());
    }

    std::shared_ptr<engine::Group> createButton_, quickButton_;
    std::shared_ptr<engine::TableView> list_;
    std::shared_ptr<engine::Text> status_;
    // Set by the first list and not reset while this screen lives, so a later loss of the service
    // leaves the buttons active.
    bool active_ = false;
    // True from an unreachable event until the next room list; it tells whether the status line
    // may be cleared.
    bool unreachable_ = false;
};

}  // namespace

std::unique_ptr<engine::Scene> makeLobbyScreen(App& app) {
    return std::make_unique<LobbyScreen>(app);
}

}  // namespace quiz
