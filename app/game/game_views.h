// Pieces the game's screens share: the asker's photo with its no-photo fallback, the bet
// tokens and their images by status, the round-two offer text, the opponent strip of a duel,
// the points arithmetic, and the way out to the main menu.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/device.h"

namespace quiz {

struct App;

namespace views {

constexpr const char* kNoPhoto = "images/photos/no_photo.png";
constexpr const char* kPlate = "images/divers/block.png";
constexpr const char* kUsedBet = "images/divers/bet_off.png";
constexpr const char* kLostBet = "images/divers/bet_lost.png";

/// The text member of a record, "" when it is missing or not a text.
std::string textOf(const engine::Json& record, const char* key);
/// Half of a number of points, rounded up to a whole number.
int halfUp(int points);
/// 0 -> 1 -> 0 over the run of a tween: a blink or a pulse that ends where it began.
double thereAndBack(double t);

/// The file an asker's photo is read from: the downloaded file in the temporary directory,
/// named by the URL-encoded `filename`; "" when the asker has no photo or the file is missing.
std::string photoPath(App& app, const engine::Json& person);
/// The asker's photo at size x size, centred on (x, y); the no-photo image when the asker has
/// none or its file cannot be loaded; framed in white with an orange rim.
std::shared_ptr<engine::Image> newPhoto(App& app, engine::Group* parent, const engine::Json& person,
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
std::string stateWord(int status);
/// "images/divers/bet_<state>.png", or "bet_opponent_<state>.png" for the opponent's tokens.
std::string tokenImage(const std::string& state, bool opponent = false);

/// One bet token: the used-bet image behind (hidden at first), the chip and its value.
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
/// Centres of n tokens of `size` with `gap` between them, in a row centred on centerX.
std::vector<double> tokenCentres(App& app, std::size_t n, double size, double gap);

/// The round-two offer: "Vous pouvez miser 10, 20, 30 ou 40 points" ... "Vous pouvez miser 40".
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

/// Ends the game in progress: clears the back stack and opens the main menu (slide right).
void leaveToMenu(App& app);

}  // namespace views
}  // namespace quiz
