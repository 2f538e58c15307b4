// The one table of the app's screens and overlays, made from the rows of shell/screen_list.h,
// and their registration at start-up.
#include "shell/screen_table.h"

#include <array>

#include "shell/app.h"
#include "shell/screen_names.h"

namespace quiz {

namespace {

// One row per line of shell/screen_list.h, in its order.
constexpr std::array kScreens = std::to_array<ScreenEntry>({
#define QZ_SCREEN(constant, name, factory) {screens::constant, factory},
#include "shell/screen_list.h"
#undef QZ_SCREEN
});

}  // namespace

std::span<const ScreenEntry> screenTable() {
    return kScreens;
}

void registerScreens(App& app) {
    for (const auto& entry : kScreens) {
        app.device.scenes().registerScene(entry.name,
                                          [&app, make = entry.make] { return make(app); });
    }
}

}  // namespace quiz
