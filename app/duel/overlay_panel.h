// What the duel's modal overlays share: the dimmed screen below the top bar and the light
// panel in its middle. Overlays are not screens: closing one leaves the screen beneath, its
// timers and its animations untouched.
#pragma once
#include <memory>

#include "engine/device.h"

namespace quiz {

struct App;

namespace overlay {

/// Opacity of the black layer that dims the screen below the top bar.
constexpr double kDimAlpha = 0.6;
/// The overlays' fade in.
constexpr double kFadeMs = 400;

/// A black layer from the bottom of the top bar to the bottom of the screen (the bottom bar
/// included), in front of the screen; it takes no touches itself.
std::shared_ptr<engine::Rect> newDim(App& app, engine::Group& parent);
/// A panel of width x height centred on the screen below the top bar.
std::shared_ptr<engine::RoundedRect> newPanel(App& app, engine::Group& parent, double width,
                                              double height);

/// Ends the duel from an overlay: closes it (which destroys it), leaves the room and leads to
/// the game-type screen with a back stack of the menu alone.
void quitDuel(App& app);

}  // namespace overlay
}  // namespace quiz
