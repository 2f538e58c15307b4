// The way into the play-along from the main menu: while the back-end has an episode on the
// air, an "EN DIRECT" banner that opens the play-along's welcome. Without one nothing is
// added, and the menu stays as it is.
#pragma once
#include "engine/display.h"

namespace quiz {

struct App;

/// Asks the back-end once whether an episode is on the air and, when it is, adds the banner
/// of width x height to `parent`, centred on its origin, in front of what `parent` holds.
/// Nothing happens once `parent` is gone.
void addLiveBanner(App& app, const std::shared_ptr<engine::Group>& parent, double width,
                   double height);

}  // namespace quiz
