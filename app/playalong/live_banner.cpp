// The "EN DIRECT" banner of the main menu (see live_banner.h).
#include "playalong/live_banner.h"

#include "backend/api.h"
#include "backend/user.h"
#include "shell/app.h"
#include "shell/screen_names.h"
#include "shell/utils.h"

namespace quiz {

namespace {

constexpr double kCornerRadius = 8;
constexpr double kFontSize = 28;
constexpr engine::Color kRed{0.86, 0.08, 0.12, 1};

/// The back-end answers whether an episode is on the air: `onAir`, or (a back-end that does
/// not say) an episode open to this player.
bool isOnAir(const engine::Json& data) {
    if (!data.is_object()) return false;
    for (const char* key : {"onAir", "start"}) {
        auto it = data.find(key);
        if (it != data.end() && it->is_boolean() && it->get<bool>()) return true;
    }
    return false;
}

void buildBanner(App& app, engine::Group& parent, double width, double height) {
    auto& display = app.device.display();
    auto banner = display.newGroup(&parent);
    banner->id = "liveBanner";
    auto plate = display.newRoundedRect(banner.get(), 0, 0, width, height, kCornerRadius);
    plate->fill = engine::Paint::solid(kRed);
    engine::TextStyle style;
    style.font = "uncb.ttf";
    style.fontSize = kFontSize;
    style.align = engine::TextAlign::Center;
    auto text = display.newText(banner.get(), "EN DIRECT", 0, 0, style);
    text->color = engine::Color{1, 1, 1, 1};
    App* a = &app;
    banner->addTouchListener(app.utils->createClickHandler(
        [a](engine::TouchEvent&) { a->utils->goTo(screens::kNewPlayalongGame); }));
}

}  // namespace

void addLiveBanner(App& app, const std::shared_ptr<engine::Group>& parent, double width,
                   double height) {
    const engine::Json who = app.user->id;  // -1 while signed out
    std::weak_ptr<engine::Group> weak = parent;
    App* a = &app;
    app.api->call(
        app.api->playAlongData, who,
        [a, weak, width, height](const engine::Json& data) {
            auto group = weak.lock();
            if (!group || !isOnAir(data)) return;
            buildBanner(*a, *group, width, height);
        },
        [](const std::string&) {}, {}, true);
}

}  // namespace quiz
