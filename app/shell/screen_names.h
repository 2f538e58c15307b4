// The names of every screen and overlay as constants (screens::kMenu is "scene_menu"), made from
// the rows of shell/screen_list.h, where a new screen's name is given. The strings themselves are
// part of the app's outside face: the YAML flows, the web page and the window's --script name
// screens by them, so a constant may be renamed but its text must not change.
#pragma once

namespace quiz::screens {

#define QZ_SCREEN(constant, name, factory) inline constexpr const char* constant = name;
#include "shell/screen_list.h"
#undef QZ_SCREEN

}  // namespace quiz::screens
