// The dimmed background and the panel of the duel's overlays, and their way out of the duel.
#include "duel/overlay_panel.h"

#include "duel/multiplayer.h"
#include "shell/app.h"
#include "shell/screen_names.h"
#include "shell/utils.h"

namespace quiz::overlay {

namespace {

constexpr double kPanelRadius = 10;
constexpr engine::Color kPanelColor{1, 1, 1, 0.94f};

}  // namespace

std::shared_ptr<engine::Rect> newDim(App& app, engine::Group& parent) {
    const auto& d = app.dim;
    // The height is what remains under the top bar: with a bar of 50 on a screen of 480, the layer
    // starts at y = 50 and is 430 high.
    auto dim = app.device.display().newRect(&parent, 0, d.actionbarHeight, d.screenWidth,
                                            d.screenHeight - d.actionbarHeight);
    // Anchored at its top-left corner, so that x = 0 and y = actionbarHeight give that corner and
    // not the centre.
    dim->anchorX = dim->anchorY = 0;
    dim->setFillColor({0, 0, 0, 1});
    dim->alpha = kDimAlpha;
    return dim;
}

std::shared_ptr<engine::RoundedRect> newPanel(App& app, engine::Group& parent, double width,
                                              double height) {
    const auto& d = app.dim;
    // Midpoint of the area below the bar, not of the screen: with the same numbers, (50 + 480) / 2
    // = 265 instead of 240.
    const double middle = (d.actionbarHeight + d.screenHeight) / 2;
    auto panel = app.device.display().newRoundedRect(&parent, d.centerX, middle, width, height,
                                                     kPanelRadius);
    panel->fill = engine::Paint::solid(kPanelColor);
    panel->strokeColor = Colors::main();
    panel->strokeWidth = 2;
    return panel;
}

void quitDuel(App& app) {
    // This destroys the overlay whose touch listener may be calling, so the steps after it use
    // only `app`.
    app.device.scenes().hideOverlay();
    if (app.multiplayer) app.multiplayer->quit(true);
    app.utils->clearBackStack(1);
    app.device.scenes().removeHidden();
    app.utils->goTo(screens::kGameType, engine::Effect::SlideRight);
}

}  // namespace quiz::overlay
