// The table of every screen and overlay of the app: its name and the factory that builds it.
// A new screen is its class, with its one-line factory beside it in the screen's file, plus one
// row in shell/screen_list.h; the factory's declaration below and the table's row are made from
// that row, and start-up registers every row with the device's scene manager.
#pragma once
#include <memory>
#include <span>

#include "engine/scene.h"

namespace quiz {

struct App;

/// Builds a fresh screen for one visit.
using ScreenFactory = std::unique_ptr<engine::Scene> (*)(App& app);

/// One row of the table: the screen's name (one of shell/screen_names.h) and its factory.
struct ScreenEntry {
    const char* name;
    ScreenFactory make;
};

/// Every screen and overlay, one row each.
std::span<const ScreenEntry> screenTable();

/// Registers every row of the table with the app's scene manager.
void registerScreens(App& app);

// The factories, each defined in its screen's file (makeBetScreen in scene_bet.cpp).
#define QZ_SCREEN(constant, name, factory) std::unique_ptr<engine::Scene> factory(App& app);
#include "shell/screen_list.h"
#undef QZ_SCREEN

}  // namespace quiz
