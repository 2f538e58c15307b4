// The toolbox every screen reaches as app.utils: navigation with the back stack
// (navigation.h), the registry of cancellable screen timers (screen_timers.h), the controls
// (controls.h: clicks, text fields, buttons, their images and animations) and the small text
// helpers (text_helpers.h). One object, so that every screen keeps one way in.
#pragma once
#include "shell/controls.h"
#include "shell/navigation.h"
#include "shell/screen_timers.h"
#include "shell/text_helpers.h"

namespace quiz {

class Utils : public Navigation, public ScreenTimers, public Controls, public TextHelpers {
  public:
    explicit Utils(App& app)
        : Navigation(app), ScreenTimers(app), Controls(app), TextHelpers(app) {}
};

}  // namespace quiz
