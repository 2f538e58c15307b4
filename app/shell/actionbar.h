// The two action bars that frame every screen: a main label, a second label, and the whole
// bar acting as one button whose action the screen chooses.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "engine/device.h"

namespace quiz {

struct App;

class ActionBar {
  public:
    enum class Edge { Top, Bottom };

    /// Builds the top bar / bottom bar (start-up keeps them as topBar and bottomBar).
    static std::unique_ptr<ActionBar> top(App& app);
    static std::unique_ptr<ActionBar> bottom(App& app);
    ~ActionBar();

    /// Sets the main label and the touch zone's action by name ("login", "showVersion",
    /// "showRank", "goBack", "quitGame", "showMultiplayerRules"; absent or other: the user
    /// label and no action). `title` is a screen title the bar does not show.
    void setAction(const std::optional<std::string>& action, const std::string& title = "");
    /// Shows "* champs requis" as the second label, or hides the second label.
    void showTopLabel(bool show);
    /// Writes the game's round, question and score into the bar.
    void updateLevelAndScore();
    /// Writes the play-along rank into the second label.
    void updateRank();
    /// The top bar's logout handler: the sign-out confirmation.
    void logout();

    Edge edge() const { return edge_; }
    /// The bar's group in the root layer.
    engine::Group& group() const { return *group_; }
    std::shared_ptr<engine::Group> groupPtr() const { return group_; }
    engine::Text& mainLabel() const { return *mainLabel_; }
    engine::Text& secondLabel() const { return *secondLabel_; }
    /// The object that takes the bar's touches (the background, or the tall phone's strip).
    engine::DisplayObject& touchZone() const { return *touchZone_; }
    /// The action set last ("" when absent).
    const std::string& action() const { return action_; }

  private:
    ActionBar(App& app, Edge edge);
    void confirmQuit();
    void openRules();
    void openDuelRules();
    /// Forgets the "Comment jouer ?" handler: it belongs to that text alone.
    void fitLabels();
    void detachSecondHandler();
    /// Puts the second label on the touch strip, size 17, at the end opposite the main label.
    void placeSecondLabelOnStrip();
    double zoneCenterY_ = 15;
    App& app_;
    Edge edge_;
    std::string action_;
    std::shared_ptr<engine::Group> group_;
    std::shared_ptr<engine::Rect> background_;
    std::shared_ptr<engine::DisplayObject> touchZone_;
    std::shared_ptr<engine::Text> mainLabel_, secondLabel_;
    engine::ListenerId handler_ = 0, secondHandler_ = 0;
};

}  // namespace quiz
