// The leaderboard: the nine best players from the back-end's ranking, the player's own row
// highlighted, and for a signed-in player their own position repeated under the table. A
// failed fetch offers to try again.
#include <cmath>
#include <cstdio>
#include <string>

#include "backend/account_texts.h"
#include "shell/screen.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr std::size_t kShownEntries = 9;
constexpr std::size_t kNameBytes = 22;
constexpr double kColumnLabelSize = 10;
constexpr double kPositionSize = 15;
constexpr double kNameSize = 13;
constexpr double kNameLeft = 44;
constexpr double kCellGap = 6;
constexpr double kPointsSize = 14;
constexpr double kGamesColumnWidth = 50;
constexpr double kMaxRowHeight = 34;
constexpr double kRuleHeight = 4.5;  // the orange band and the black line under it
constexpr double kOwnRowGap = 10;
constexpr double kOwnRowAlpha = 0.35;

engine::TextStyle style(double size, engine::TextAlign align = engine::TextAlign::Left,
                        double width = 0) {
    engine::TextStyle s;
    s.font = "uncb.ttf";
    s.fontSize = size;
    s.align = align;
    s.width = width;
    return s;
}

/// The text of a number or of a numeric text, as the back-end sent it; whole numbers without
/// a fraction.
std::string textOf(const engine::Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return v.dump();
    if (v.is_number()) {
        double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return std::to_string(static_cast<long long>(d));
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.15g", d);
        return buf;
    }
    return {};
}

/// "1er" for the first, otherwise the position and "e ".
std::string positionText(const std::string& position) {
    return position == "1" ? "1er" : position + "e ";
}

/// The points: full stops become commas, then "pts".
std::string pointsText(const engine::Json& v) {
    std::string t = textOf(v);
    for (char& c : t)
        if (c == '.') c = ',';
    return t + "pts";
}

const engine::Json& member(const engine::Json& o, const char* key) {
    static const engine::Json kNull;
    if (!o.is_object()) return kNull;
    auto it = o.find(key);
    return it == o.end() ? kNull : *it;
}

class LeaderboardScreen : public Screen {
  public:
    using Screen::Screen;

    void create(const engine::Json&) override {
        app.topBar->setAction(std::nullopt);
        app.bottomBar->setAction("goBack");
    }

    void show(engine::Phase phase, const engine::Json&) override {
        if (phase == engine::Phase::Did) fetch();
    }

  private:
    void fetch() {
        app.score->getScores(whileShown([this](const engine::Json& data) { drawTable(data); }),
                             whileShown([this] { offerRetry(); }));
    }

    void offerRetry() {
        app.device.ui().showAlert(
            "Erreur", "Une erreur s'est produite. Merci de réessayer dans quelques instants.",
            {"Réessayer", "Annuler"}, whileShown([this](const engine::AlertResult& r) {
                // Closed another way: the empty screen stays, the bottom bar leads back.
                if (!r.clicked) return;
                if (r.buttonText == "Réessayer")
                    fetch();
                else
                    app.utils->goBack();
            }));
    }

    // ---------------------------------------------------------------- the table

    void drawTable(const engine::Json& data) {
        if (table_) table_->removeSelf();
        auto& display = app.device.display();
        table_ = display.newGroup(&view());
        const auto& d = app.dim;
        gamesX_ = d.screenWidth - kGamesColumnWidth / 2 - 2;

        auto label =
            display.newText(table_.get(), "parties\njouées", gamesX_, d.actionbarHeight + 2,
                            style(kColumnLabelSize, engine::TextAlign::Center));
        label->anchorY = 0;
        label->color = Colors::black();
        double y = d.actionbarHeight + 2 + label->height() + 3;

        // Nine entries, the dots, the gap and the own row with its closing rule fit the screen.
        double bottom = d.screenHeight - d.actionbarHeight;
        rowHeight_ = std::min(kMaxRowHeight, (bottom - y - kOwnRowGap - kRuleHeight - 2) / 11);

        const engine::Json& top = member(data, "topScores");
        const engine::Json& me = app.user->id;
        std::size_t shown = 0;
        bool ownShown = false;
        if (top.is_array()) {
            for (const auto& entry : top) {
                if (shown == kShownEntries) break;
                // A player who has never played has no rank: not in the list.
                std::string games = textOf(member(entry, "userNumGamesPlayed"));
                if (games.empty() || games == "0") continue;
                bool own = member(entry, "idUser") == me;
                ownShown = ownShown || own;
                addRow(y, positionText(std::to_string(++shown)), textOf(member(entry, "userName")),
                       pointsText(member(entry, "userScore")), games, own);
                y += rowHeight_;
            }
        }
        if (!app.user->isConnected) return;
        if (ownShown) {
            addRule(y);  // the own row is in the list, highlighted: no need to repeat it
            return;
        }

        const engine::Json& mine = member(data, "userScore");
        std::string games = textOf(member(mine, "numGamesPlayed"));
        const bool ranked = !games.empty() && games != "0";
        std::string rank = textOf(member(mine, "rank"));
        // Right after the last row shown, the own row follows it without the dots of a gap.
        if (!ranked || rank != std::to_string(shown + 1)) {
            addRule(y);
            auto dots = display.newText(table_.get(), "...", d.centerX,
                                        y + kRuleHeight + (rowHeight_ - kRuleHeight) / 2,
                                        style(kPositionSize));
            dots->color = Colors::black();
            y += rowHeight_ + kOwnRowGap;
        }
        std::string position = ranked ? positionText(rank) : "#";
        addRow(y, position, app.user->name, pointsText(member(mine, "score")), games, true);
        addRule(y + rowHeight_);
    }

    void addRule(double top) {
        auto rule = app.orangeBar->create();
        rule->y = top + 3;  // the orange band's lower edge
        table_->insert(rule);
    }

    void addRow(double top, const std::string& position, const std::string& name,
                const std::string& points, const std::string& games, bool own) {
        auto& display = app.device.display();
        const auto& d = app.dim;
        addRule(top);
        double inner = top + kRuleHeight;
        double middle = inner + (rowHeight_ - kRuleHeight) / 2;
        if (own) {
            auto band =
                display.newRect(table_.get(), 0, inner, d.screenWidth, rowHeight_ - kRuleHeight);
            band->anchorX = band->anchorY = 0;
            auto c = Colors::main();
            c.a = static_cast<float>(kOwnRowAlpha);
            band->setFillColor(c);
        }
        auto pos = display.newText(table_.get(), position, 8, middle, style(kPositionSize));
        pos->anchorX = 0;
        pos->color = Colors::black();
        auto pts = display.newText(table_.get(), points, gamesX_ - kGamesColumnWidth / 2 - 4,
                                   middle, style(kPointsSize));
        pts->anchorX = 1;
        pts->color = Colors::black();
        auto who = display.newText(table_.get(), utf8Prefix(name, kNameBytes), kNameLeft, middle,
                                   style(kNameSize));
        who->anchorX = 0;
        who->color = Colors::black();
        // A long name is drawn smaller rather than under the points.
        double room = pts->bounds().xMin - kCellGap - kNameLeft;
        if (who->width() > room && room > 0) who->xScale = who->yScale = room / who->width();
        auto played = display.newText(table_.get(), games, gamesX_, middle, style(kPointsSize));
        played->color = Colors::black();
    }

    std::shared_ptr<engine::Group> table_;
    double rowHeight_ = kMaxRowHeight, gamesX_ = 293;
};

}  // namespace

std::unique_ptr<engine::Scene> makeLeaderboardScreen(App& app) {
    return std::make_unique<LeaderboardScreen>(app);
}

}  // namespace quiz
