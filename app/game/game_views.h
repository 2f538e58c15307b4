// Pieces the game's screens share: the asker's photo with its no-photo fallback, the bet
// tokens and their images by status, the round-two offer text, the opponent strip of a duel,
// the answer rows with their highlight, the countdown strip, the points arithmetic, and the
// way out to the main menu.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bets.h"
#include "core/game_data.h"
#include "engine/device.h"

namespace quiz {

struct App;
class ProgressBar;

namespace views {

constexpr const char* kNoPhoto = "images/photos/no_photo.png";
constexpr const char* kPlate = "images/divers/block.png";
constexpr const char* kUsedBet = "images/divers/bet_off.png";
constexpr const char* kLostBet = "images/divers/bet_lost.png";

/// The text member of a record, "" when it is missing or not a text.
std::string textOf(const engine::Json& record, const char* key);
/// 0 -> 1 -> 0 over the run of a tween: a blink or a pulse that ends where it began.
double thereAndBack(double t);
/// On tall screens a screen's content stands in the middle of the free area between top and
/// bottom, not at its top: moves `content` down when it fits below `top` once centred.
void centreBetween(engine::Group& content, double top, double bottom);

/// The file an asker's photo is read from: the downloaded file in the temporary directory,
/// named by the URL-encoded `filename`; "" when the asker has no photo or the file is missing.
std::string photoPath(App& app, const core::Person& person);
/// The asker's photo at size x size, centred on (x, y); the no-photo image when the asker has
/// none or its file cannot be loaded; framed in white with an orange rim.
std::shared_ptr<engine::Image> newPhoto(App& app, engine::Group* parent, const core::Person& person,
                                        double x, double y, double size);
/// The light name plate with the asker's name in black, centred on (x, y).
std::shared_ptr<engine::Group> newNamePlate(App& app, engine::Group* parent,
                                            const std::string& name, double x, double y,
                                            double width, double height);
/// A text in the app's font, centred on (x, y) unless the caller moves its anchor.
std::shared_ptr<engine::Text> newText(App& app, engine::Group* parent, const std::string& text,
                                      double x, double y, double fontSize, engine::Color color,
                                      double width = 0,
                                      engine::TextAlign align = engine::TextAlign::Center);

/// The state word of a bet status: "on", "off", "lost".
std::string stateWord(core::BetStatus status);
/// "images/divers/bet_<state>.png", or "bet_opponent_<state>.png" for the opponent's tokens.
std::string tokenImage(const std::string& state, bool opponent = false);

/// One bet token: the used-bet image behind (hidden at first; the opponent's "off" image for
/// the opponent's tokens), the chip and its value.
struct Token {
    int value = 0;
    std::shared_ptr<engine::Group> group;  // origin at the token's centre
    std::shared_ptr<engine::Image> under, chip;
    std::shared_ptr<engine::Text> label;
    /// Shows another chip image ("images/divers/bet_lost.png" ...).
    void setImage(App& app, const std::string& file);
};
/// A token of `size` centred on (x, y), drawn with the image of `state`.
Token newToken(App& app, engine::Group* parent, int value, const std::string& state, double x,
               double y, double size, bool opponent = false);
/// The position in `tokens` of the token of `value`, none when no token has it.
std::optional<std::size_t> tokenOf(const std::vector<Token>& tokens, std::optional<int> value);
/// Centres of n tokens of `size` with `gap` between them, in a row centred on centerX.
std::vector<double> tokenCentres(App& app, std::size_t n, double size, double gap);

/// The round-two offer: "Vous pouvez miser 10, 20, 30 ou 40 points" ... "... miser 40 points".
std::string offerText(const std::vector<int>& available);

/// The duel's opponent strip along the top of the screen: "Contre :" and the name on a box,
/// the opponent's tokens of the round, its points, and the orange bar under it.
struct OpponentStrip {
    std::shared_ptr<engine::Group> group;
    std::shared_ptr<engine::Rect> nameBox;
    std::shared_ptr<engine::Text> points;
    std::map<int, Token> tokens;
    double height = 0;
};
OpponentStrip newOpponentStrip(App& app, engine::Group* parent, double top);

/// Texts that shrink to fit lose one point of font size every kShrinkStepMs, at most
/// kMaxShrinkSteps times.
constexpr double kShrinkStepMs = 10;
constexpr int kMaxShrinkSteps = 14;
/// One step of that: a text taller than maxHeight loses one point (down to a floor).
void shrinkOnce(engine::Text& text, double maxHeight);

/// The highlight colours of an answer row: the choice, the correct answer, a wrong choice.
constexpr engine::Color kChosenColor{1, 0.89f, 0.29f, 1};
// The correct answer's green is the app's own (soft enough beside its orange and indigo).
constexpr engine::Color kCorrectColor{0.29f, 0.8f, 0.44f, 1};
constexpr engine::Color kWrongColor{1, 0.7f, 0.72f, 1};
/// Height of an answer row; the rows of a question stand this far apart plus their gap.
constexpr double kAnswerRowHeight = 44;
/// An answer's text is shrunk until it is at most this high.
constexpr double kAnswerTextMaxHeight = 40;

/// One answer row: its letter in a box, its text, and the highlight bar behind the text
/// (white at 10 % opacity at first).
struct AnswerRow {
    std::shared_ptr<engine::Group> group;  // centred on centerX, id "rowA" ... "rowD"
    std::shared_ptr<engine::Rect> highlight;
    std::shared_ptr<engine::Text> text;
    std::shared_ptr<engine::RoundedRect> letterBox;
};
/// Row `index` (0 for "A") with `answer`, centred vertically on centreY, hidden.
AnswerRow newAnswerRow(App& app, engine::Group* parent, std::size_t index,
                       const std::string& answer, double centreY);
/// Draws a row as taking taps (the app's colours) or not yet (greyed letter box and text).
void setAnswerRowActive(const AnswerRow& row, bool active);
/// A short side-to-side shake of a row: a tap it cannot take yet was felt.
void shakeAnswerRow(App& app, const AnswerRow& row, std::function<void()> onComplete = {});
/// The chosen row: its highlight turns yellow and grows from the left, from `fromScale` of
/// its width to the whole width in 400 ms, easing out.
void growChosenHighlight(App& app, const AnswerRow& row, double fromScale);
/// The reveal: the highlight takes `color` at full width; with `blink` it flashes five
/// times, 200 ms each, from nearly transparent to opaque, else it is opaque at once.
void revealHighlight(App& app, const AnswerRow& row, engine::Color color, bool blink = true);

/// The ten-second countdown: the bar across the bottom of the screen and the label "10\"",
/// both transparent at first.
struct CountdownStrip {
    std::shared_ptr<ProgressBar> bar;
    std::shared_ptr<engine::Text> label;  // id "countdown"
    int shown = 10;                       // the number of seconds on the label
    /// Writes `remaining` followed by a double quote, only when it changes.
    void showRemaining(int remaining);
};
constexpr double kCountdownMs = 10000;
constexpr int kCountdownSeconds = 10;
CountdownStrip newCountdownStrip(App& app, engine::Group* parent);

/// The waiting layout of the screens that fetch a game: the logo under the top bar, "Merci de
/// patienter..." and a progress view at 0, which is returned.
std::shared_ptr<engine::ProgressView> newWaitingProgress(App& app, engine::Group* parent);

/// Ends the game in progress: clears the back stack and opens the main menu (slide right).
void leaveToMenu(App& app);

}  // namespace views
}  // namespace quiz
