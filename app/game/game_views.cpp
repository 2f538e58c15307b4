// The shared pieces of the game's screens.
#include "game/game_views.h"

#include <array>
#include <cmath>

#include "game/game.h"
#include "shell/app.h"
#include "shell/blocks.h"
#include "shell/screen_names.h"
#include "shell/utils.h"

namespace quiz::views {

namespace {

constexpr double kPlateFontSize = 13;
constexpr double kPlateTextInset = 10;
// Floor for name plates: a name still too wide at this size is left overflowing.
constexpr double kMinFontSize = 8;
constexpr double kTokenLabelShare = 0.3;  // label size as a share of the token's size
constexpr double kStripHeight = 34;
constexpr double kStripTokenSize = 22;
constexpr double kStripTokenGap = 4;
constexpr double kStripFontSize = 12;
constexpr double kMinShrinkFontSize = 6;
// Answer rows.
constexpr double kRowWidth = 300;
constexpr double kLetterBoxSize = 38, kLetterFontSize = 20;
// Screens lower than kSmallScreenHeight get the smaller answer font; one of exactly 568 keeps the
// large one.
constexpr double kRowFontSize = 20, kSmallRowFontSize = 16, kSmallScreenHeight = 568;
constexpr double kRowTextInset = 12;  // between an answer's longest line and the row's edge
constexpr double kHighlightAlpha = 0.1;
constexpr double kHighlightGrowMs = 400;
constexpr double kFlashMs = 200;
constexpr int kFlashCount = 5;
constexpr double kFlashFromAlpha = 0.1;
constexpr engine::Color kPanel{1, 1, 1, 0.55f};  // the card behind a row
constexpr std::array<const char*, 4> kLetters = {"A", "B", "C", "D"};
// The countdown strip.
constexpr double kCountdownFontSize = 22;
constexpr double kBarBottomGap = 26;

}  // namespace

// A missing key, a value of another type such as a number, and a record that is not an object all
// give the empty string, so callers cannot tell these cases from an empty text.
std::string textOf(const engine::Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An easing that reaches the target halfway and returns: t = 0.25 gives 0.5, t = 0.5 gives 1, and
// t = 1 gives 0 again.
double thereAndBack(double t) {
    return 1 - std::fabs(2 * t - 1);
}

// Moves content down only. With a band of 100 to 500 and content from 50 to 250, the offset is 300
// - 150 = 150 and the content ends at 200 to 400. Content taller than the band, or already centred
// lower, stays where it is.
void centreBetween(engine::Group& content, double top, double bottom) {
    auto b = content.bounds();
    double offset = (top + bottom) / 2 - (b.yMin + b.yMax) / 2;
    if (offset > 0 && b.yMin + offset >= top) content.y += offset;
}

// Must encode the name exactly as Game::downloadPhoto does, since that is the name on disk. An
// empty result means there is no usable photo, for instance because its download failed, and
// newPhoto then falls back to the placeholder.
std::string photoPath(App& app, const core::Person& person) {
    if (person.photo.empty()) return {};
    auto encoded = Utils::url_encode(person.filename);
    if (!encoded || encoded->empty()) return {};
    if (!app.device.files().exists(*encoded, engine::BaseDir::Temporary)) return {};
    return app.device.files().path(*encoded, engine::BaseDir::Temporary);
}

std::shared_ptr<engine::Image> newPhoto(App& app, engine::Group* parent, const core::Person& person,
                                        double x, double y, double size) {
    auto& display = app.device.display();
    std::shared_ptr<engine::Image> image;
    if (auto path = photoPath(app, person); !path.empty()) {
        image = display.newImage(parent, path, size, size);
        // A file can exist and still not be a readable image. The failed object is taken out of
        // the parent before the placeholder is made, so it does not stay behind in the group.
        if (!image->isLoaded()) {
            image->removeSelf();
            image.reset();
        }
    }
    if (!image) image = display.newImage(parent, kNoPhoto, size, size);
    // A white frame with the orange rim, just behind the photo.
    auto frame = display.newRoundedRect(nullptr, x, y, size + 6, size + 6, 6);
    frame->setFillColor(Colors::white());
    frame->strokeColor = Colors::main();
    frame->strokeWidth = 2;
    // Inserting at the photo's own index pushes the photo one place up, which puts the frame
    // directly beneath it and above whatever was there before.
    if (parent) parent->insert(static_cast<std::size_t>(parent->indexOf(*image)), frame);
    image->x = x;
    image->y = y;
    return image;
}

// The text keeps its default anchor; callers that need it to start or end at x set anchorX to 0 or
// 1 on the result.
std::shared_ptr<engine::Text> newText(App& app, engine::Group* parent, const std::string& text,
                                      double x, double y, double fontSize, engine::Color color,
                                      double width, engine::TextAlign align) {
    engine::TextStyle style;
    style.fontSize = fontSize;
    style.width = width;
    style.align = align;
    auto t = app.device.display().newText(parent, text, x, y, style);
    t->color = color;
    return t;
}

// Plate and label sit at the group's origin, so moving or scaling the group carries both.
std::shared_ptr<engine::Group> newNamePlate(App& app, engine::Group* parent,
                                            const std::string& name, double x, double y,
                                            double width, double height) {
    auto group = app.device.display().newGroup(parent);
    group->x = x;
    group->y = y;
    app.device.display().newImage(group.get(), kPlate, width, height);
    auto label = newText(app, group.get(), name, 0, 0, kPlateFontSize, Colors::black());
    // Long names shrink until they fit on the plate.
    while (label->width() > width - kPlateTextInset && label->fontSize() > kMinFontSize)
        label->setFontSize(label->fontSize() - 1);
    return group;
}

// These words are the file name parts that tokenImage expects. A won bet maps to "off", the same
// picture newToken uses for the hidden layer under the chip.
std::string stateWord(core::BetStatus status) {
    switch (status) {
        case Game::betWon:
            return "off";
        case Game::betLost:
            return "lost";
        default:
            return "on";
    }
}

// State "lost" for the opponent gives images/divers/bet_opponent_lost.png. The state must be one
// of stateWord's words, as it goes into the name unchecked.
std::string tokenImage(const std::string& state, bool opponent) {
    return std::string("images/divers/bet_") + (opponent ? "opponent_" : "") + state + ".png";
}

// Swaps the picture by replacing the chip object, so pointers to the old chip, and tweens running
// on it, do not carry over to the new one.
void Token::setImage(App& app, const std::string& file) {
    if (!group) return;
    // Slot and size are read before the old chip is removed. Reusing the slot keeps the new chip
    // above `under` and below the label; 1 is the place newToken gives it.
    std::size_t index = chip ? static_cast<std::size_t>(group->indexOf(*chip)) : 1;
    double size = chip ? chip->width() : 0;
    if (chip) chip->removeSelf();
    chip = app.device.display().newImage(nullptr, file, size, size);
    group->insert(index, chip);
}

// Creation order is the stacking order: `under`, then the chip, then the number. `under` starts
// hidden and shows the used-up picture once a caller makes it visible.
Token newToken(App& app, engine::Group* parent, int value, const std::string& state, double x,
               double y, double size, bool opponent) {
    auto& display = app.device.display();
    Token t;
    t.value = value;
    t.group = display.newGroup(parent);
    t.group->x = x;
    t.group->y = y;
    t.under = display.newImage(t.group.get(), tokenImage("off", opponent), size, size);
    t.under->isVisible = false;
    t.chip = display.newImage(t.group.get(), tokenImage(state, opponent), size, size);
    t.label = newText(app, t.group.get(), std::to_string(value), 0, 0, size * kTokenLabelShare,
                      Colors::black());
    return t;
}

// Three tokens of 40 with a gap of 10 around centerX 160 take 140 in all, so the first centre is
// 160 - 70 + 20 = 110, followed by 160 and 210.
std::vector<double> tokenCentres(App& app, std::size_t n, double size, double gap) {
    std::vector<double> xs;
    // n is unsigned, so n - 1 would wrap to a huge number for an empty row; the test gives no gaps
    // instead.
    double total = static_cast<double>(n) * size + static_cast<double>(n ? n - 1 : 0) * gap;
    double x = app.dim.centerX - total / 2 + size / 2;
    for (std::size_t i = 0; i < n; ++i, x += size + gap) xs.push_back(x);
    return xs;
}

// An absent value stops the loop before its first pass. If two tokens share a value, the first one
// is returned.
std::optional<std::size_t> tokenOf(const std::vector<Token>& tokens, std::optional<int> value) {
    for (std::size_t i = 0; value && i < tokens.size(); ++i)
        if (tokens[i].value == *value) return i;
    return std::nullopt;
}

// For 1, 2 and 3 this gives "Vous pouvez miser 1, 2 ou 3 points". An empty list leaves just the
// opening words.
std::string offerText(const std::vector<int>& available) {
    std::string text = "Vous pouvez miser ";
    for (std::size_t i = 0; i < available.size(); ++i) {
        if (i > 0) text += i + 1 == available.size() ? " ou " : ", ";
        text += std::to_string(available[i]);
    }
    if (!available.empty()) text += " points";
    return text;
}

// Takes a snapshot of the game as it is now: later changes of score or bets must be applied
// through the returned points text and tokens. app.game must be set.
OpponentStrip newOpponentStrip(App& app, engine::Group* parent, double top) {
    auto& display = app.device.display();
    const auto& game = *app.game;
    OpponentStrip s;
    s.height = kStripHeight;
    s.group = display.newGroup(parent);
    s.group->y = top;
    double mid = kStripHeight / 2;

    auto against =
        newText(app, s.group.get(), "Contre\u00a0:", 8, mid, kStripFontSize, Colors::black());
    against->anchorX = 0;
    std::string name = game.opponentName.value_or("HHH");
    double nameX = 8 + against->width() + 6;
    // Made before the name so that it lies behind it. The width of 10 is provisional, because the
    // name's width is known only once its text exists; setSize then fits the box with 3 to spare
    // on each side.
    s.nameBox = display.newRect(s.group.get(), nameX - 3, mid, 10, kStripHeight - 10);
    s.nameBox->anchorX = 0;
    s.nameBox->fill = engine::Paint::solid({1, 1, 1, 0});
    auto nameText = newText(app, s.group.get(), name, nameX, mid, kStripFontSize, Colors::black());
    nameText->anchorX = 0;
    s.nameBox->setSize(nameText->width() + 6, kStripHeight - 10);

    s.points = newText(app, s.group.get(), std::to_string(game.opponentScore) + "pts",
                       app.dim.screenWidth - 8, mid, kStripFontSize, Colors::black());
    // Anchored at its right edge, so a longer score grows to the left and stays on the screen.
    s.points->anchorX = 1;

    // These are the bets of the current level; outside levels 1 and 2 the list is empty and the
    // strip shows no tokens.
    auto bets = game.getOpponentBets();
    // Tokens are placed by their centre, hence the half token added after the gap of 10.
    double x = nameText->x + nameText->width() + 10 + kStripTokenSize / 2;
    for (int value : bets) {
        s.tokens[value] =
            newToken(app, s.group.get(), value, stateWord(game.getOpponentBetStatus(value)), x, mid,
                     kStripTokenSize, true);
        x += kStripTokenSize + kStripTokenGap;
    }
    auto bar = app.orangeBar->create();
    bar->y = kStripHeight;
    s.group->insert(bar);
    return s;
}

// Takes off at most one point per call, so a caller repeats it until the text fits. It gives up at
// the minimum size even if the text is still too high.
void shrinkOnce(engine::Text& text, double maxHeight) {
    if (text.height() > maxHeight && text.fontSize() > kMinShrinkFontSize)
        text.setFontSize(text.fontSize() - 1);
}

// The group's origin is the centre of the row, so children run from -150 to 150. The row is built
// hidden and the caller decides when it appears.
AnswerRow newAnswerRow(App& app, engine::Group* parent, std::size_t index,
                       const std::string& answer, double centreY) {
    auto& display = app.device.display();
    const double fontSize =
        app.dim.screenHeight < kSmallScreenHeight ? kSmallRowFontSize : kRowFontSize;
    const double left = -kRowWidth / 2;
    AnswerRow row;
    row.group = display.newGroup(parent);
    // The letter wraps round after D, so index 4 would be "rowA" again; ids are unique only for up
    // to four rows in a parent.
    row.group->id = std::string("row") + kLetters[index % kLetters.size()];
    row.group->x = app.dim.centerX;
    row.group->y = centreY;
    row.group->isVisible = false;
    auto panel = display.newRoundedRect(row.group.get(), 0, 0, kRowWidth, kAnswerRowHeight, 8);
    panel->fill = engine::Paint::solid(kPanel);
    // -150 + 38 + 10 = -102. The highlight starts 6 to the left of that, at -108, and its width of
    // 258 takes it exactly to the row's right edge at 150.
    const double textLeft = left + kLetterBoxSize + 10;
    row.highlight = display.newRect(row.group.get(), textLeft - 6, 0, kRowWidth / 2 - textLeft + 6,
                                    kAnswerRowHeight);
    // Anchored on the left so that scaling xScale stretches it rightwards from the letter box,
    // which growChosenHighlight relies on.
    row.highlight->anchorX = 0;
    row.highlight->setFillColor(Colors::white());
    row.highlight->alpha = kHighlightAlpha;
    auto box = display.newRoundedRect(row.group.get(), left + kLetterBoxSize / 2, 0, kLetterBoxSize,
                                      kLetterBoxSize, 6);
    box->setFillColor(Colors::main());
    row.letterBox = box;
    newText(app, row.group.get(), kLetters[index % kLetters.size()], box->x, 0, kLetterFontSize,
            Colors::white());
    // The wrap width is 150 + 102 - 12 = 240, so the longest line ends at 138, inside the panel.
    // Long answers wrap and may need shrinkOnce to fit in height.
    row.text = newText(app, row.group.get(), answer, textLeft, 0, fontSize, Colors::black(),
                       kRowWidth / 2 - textLeft - kRowTextInset, engine::TextAlign::Left);
    row.text->anchorX = 0;
    return row;
}

namespace {
constexpr engine::Color kInactiveText{0.45f, 0.45f, 0.47f, 1};
constexpr engine::Color kInactiveBox{0.62f, 0.6f, 0.64f, 1};
constexpr double kShakeMs = 300, kShakeDistance = 6;
// Three swings that die out and end where they began.
double shakeCurve(double t) {
    // The sine makes three full periods while the factor falls from 1 to 0. At t = 1/12 the value
    // is 11/12, which moves the row about 5.5 of the 6 units.
    return std::sin(t * 6 * 3.14159265358979) * (1 - t);
}
}  // namespace

// Recolours the letter box and the text only; the highlight and the touch handling of the row are
// not changed. Missing parts are skipped.
void setAnswerRowActive(const AnswerRow& row, bool active) {
    if (row.letterBox) row.letterBox->setFillColor(active ? Colors::main() : kInactiveBox);
    if (row.text) row.text->color = active ? Colors::black() : kInactiveText;
}

// The row must be at rest when this is called, because its x at that moment is taken as home and
// restored at the end. onComplete may be empty.
void shakeAnswerRow(App& app, const AnswerRow& row, std::function<void()> onComplete) {
    engine::TweenOptions shake;
    shake.durationMs = kShakeMs;
    shake.easing = shakeCurve;
    const double home = row.group->x;
    // Held weakly so the callback does not keep a removed row alive. onComplete still runs when
    // the row is gone, so it must not count on the row.
    std::weak_ptr<engine::Group> weak = row.group;
    // A tween ends on its target value: the row is put back where it was.
    shake.onComplete = [weak, home, onComplete = std::move(onComplete)] {
        if (auto g = weak.lock()) g->x = home;
        if (onComplete) onComplete();
    };
    app.device.tweens().to(row.group, {{"x", home + kShakeDistance}}, shake);
}

// fromScale is the share of the width already covered at the start: 0 grows from the left edge, 1
// shows the full highlight at once. The text is set to black because the row may have been made
// inactive before.
void growChosenHighlight(App& app, const AnswerRow& row, double fromScale) {
    row.highlight->setFillColor(kChosenColor);
    row.highlight->alpha = 1;
    row.highlight->xScale = fromScale;
    row.text->color = Colors::black();
    engine::TweenOptions grow;
    grow.durationMs = kHighlightGrowMs;
    grow.easing = engine::easing::outQuad;
    app.device.tweens().to(row.highlight, {{"xScale", 1}}, grow);
}

void revealHighlight(App& app, const AnswerRow& row, engine::Color color, bool blink) {
    // A growth started by growChosenHighlight may still be running and would go on writing xScale.
    // It is stopped first, and the full width is then set by hand.
    app.device.tweens().cancelFor(*row.highlight);
    row.highlight->setFillColor(color);
    row.highlight->xScale = 1;
    row.text->color = Colors::black();
    if (!blink) {
        row.highlight->alpha = 1;
        return;
    }
    // Five runs of 200 ms, one second in all, each climbing from 0.1 to 1, so the highlight ends
    // fully visible without a completion callback.
    row.highlight->alpha = kFlashFromAlpha;
    engine::TweenOptions options;
    options.durationMs = kFlashMs;
    options.iterations = kFlashCount;
    app.device.tweens().to(row.highlight, {{"alpha", 1}}, options);
}

// May be called on every frame: the text is rebuilt only when the whole number of seconds changes.
// Without a label `shown` is not updated either.
void CountdownStrip::showRemaining(int remaining) {
    if (remaining == shown || !label) return;
    shown = remaining;
    label->setText(std::to_string(remaining) + "\"");
}

// Bar and label start transparent, so the caller has to raise their alpha when the countdown
// begins. The label already shows the full number of seconds.
CountdownStrip newCountdownStrip(App& app, engine::Group* parent) {
    auto& dim = app.dim;
    const double barTop = dim.screenHeight - dim.actionbarHeight - kBarBottomGap;
    CountdownStrip strip;
    strip.bar = app.progressBar->new_(kCountdownMs);
    strip.bar->y = barTop;
    strip.bar->alpha = 0;
    if (parent) parent->insert(strip.bar);
    strip.label = newText(app, parent, std::to_string(kCountdownSeconds) + "\"", dim.centerX,
                          barTop - 18, kCountdownFontSize, Colors::black());
    strip.label->alpha = 0;
    strip.label->id = "countdown";
    return strip;
}

// parent must not be null. The pieces are stacked downwards from the action bar, with the message
// placed by the logo's real height, so a change of logo moves the rest along. The returned bar
// takes fractions from 0 to 1, the range that Game::new_ reports.
std::shared_ptr<engine::ProgressView> newWaitingProgress(App& app, engine::Group* parent) {
    constexpr double kLogoGap = 30, kMessageGap = 40, kProgressGap = 30;
    constexpr double kMessageFontSize = 18;
    constexpr double kProgressWidth = 220, kProgressHeight = 8;
    const auto& d = app.dim;
    auto logo = app.logo->create();
    logo->y = d.actionbarHeight + kLogoGap;
    parent->insert(logo);
    auto message =
        newText(app, parent, "Merci de patienter...", d.centerX,
                logo->y + logo->height() + kMessageGap, kMessageFontSize, Colors::black());
    auto progress = app.device.ui().newProgressView(parent, d.centerX, message->y + kProgressGap,
                                                    kProgressWidth, kProgressHeight);
    progress->fillColor = Colors::main();
    progress->trackColor = engine::Color{1, 1, 1, 0.25f};
    progress->setProgress(0);
    return progress;
}

// The back stack is cleared before the move so that going back from the menu cannot reopen a
// finished game. Hidden scenes are removed while the current one is still shown, which leaves it
// in place for the slide.
void leaveToMenu(App& app) {
    app.utils->clearBackStack();
    app.device.scenes().removeHidden();
    app.utils->goTo(screens::kMenu, engine::Effect::SlideRight);
}

}  // namespace quiz::views
