// Start-up: the screen metrics, the action bars, the root layer, the shared modules in their
// fixed order, the companion plugin, the app-wide handlers, the audience hit, the repair of
// the stored record, and the main menu with its launch animation.
#include "shell/app.h"
#include "backend/user.h"
#include "duel/multiplayer.h"
#include "game/game.h"
#include "playalong/sync_manager.h"
#include "shell/actionbar.h"
#include "shell/native_plugin.h"
#include "shell/sounds.h"
#include "shell/utils.h"

#include "shell/screen.h"
#include "shell/screen_names.h"
#include "shell/screen_table.h"

namespace quiz {

namespace {

constexpr const char* kAudiencePath = "cgi-bin/ivw/CP/apps/quizoria/";
constexpr double kAudienceTimeoutSec = 10;
// Nominal size of the background image; it is stretched over the visible area.
constexpr double kBackgroundWidth = 320, kBackgroundHeight = 507;

}  // namespace

App::App(engine::Device& dev, Config cfg) : device(dev), config(std::move(cfg)) {
    roomsClientFactory = [&dev] {
        return engine::makeWebSocketRoomsClient([&dev] { return dev.clock().sinceLaunchMs(); });
    };
}

App::~App() {
    // Nothing of this app may run once it is gone, while the device may live on: its timers,
    // animations and screens go first, then its listeners and the root layer.
    if (utils) utils->cancelAllTimers();
    device.tweens().cancelAll();
    if (started) {
        auto& scenes = device.scenes();
        if (!scenes.overlayName().empty()) scenes.hideOverlay();
        scenes.removeHidden();
        scenes.removeScene(scenes.currentSceneName());
    }
    for (auto id : listeners_) {
        device.system().removeKeyListener(id);
        device.system().removeEventListener(id);
        device.system().removeSystemListener(id);
    }
    if (rootLayer) rootLayer->removeSelf();
}

Multiplayer& App::ensureMultiplayer() {
    if (!multiplayer) multiplayer = std::make_unique<Multiplayer>(*this);
    return *multiplayer;
}

void App::start() {
    if (started) return;
    started = true;
    auto& scenes = device.scenes();
    auto& sys = device.system();

    // 1. The tall phone first, then the metrics.
    dim = Dimensions::compute(device.metrics());
    // 2. Colours, the scene manager and utils (before the bars, which build click handlers).
    utils = std::make_unique<Utils>(*this);
    // 4. The background, stretched to cover the visible area exactly.
    background = device.display().newImage(nullptr, "images/divers/background.png",
                                           kBackgroundWidth, kBackgroundHeight);
    background->anchorX = background->anchorY = 0;
    background->xScale = dim.screenWidth / kBackgroundWidth;
    background->yScale = dim.screenHeight / kBackgroundHeight;
    // 5. The two bars.
    topBar = ActionBar::top(*this);
    bottomBar = ActionBar::bottom(*this);
    // 6. The root layer, first child of the stage.
    rootLayer = device.display().newGroup();
    device.stage().insert(0, rootLayer);
    rootLayer->insert(background);
    rootLayer->insert(topBar->groupPtr());
    rootLayer->insert(bottomBar->groupPtr());
    rootLayer->insert(scenes.layerPtr());
    scenes.setSlideArea(dim.screenWidth, dim.screenHeight);
    // 7. The platform segment.
    const std::string platform = sys.platform() == "android" ? "android" : "ios";
    // 8. The companion plugin (the simulator's substitute has no init).
    if (sys.profile().isSimulator()) {
        nativePlugin = makeSimulatorPlugin(*this);
    } else {
        nativePlugin = makeDevicePlugin(*this);
        nativePlugin->init();
    }
    // 9. The watchdog wrapper around sync.
    nativePlugin->installWatchdog(*this);
    // 10. The shared modules, in order.
    sounds = std::make_unique<Sounds>(device.audio());
    api = std::make_unique<Api>(*this);
    user = std::make_unique<User>(*this);
    user->load();
    game = std::make_unique<Game>(*this);
    score = std::make_unique<Score>(*this);
    linearLayout = std::make_unique<LinearLayout>(*this);
    logo = std::make_unique<Logo>(*this);
    button = std::make_unique<Button>(*this);
    orangeBar = std::make_unique<OrangeBar>(*this);
    progressBar = std::make_unique<ProgressBarFactory>(*this);
    syncManager = std::make_unique<SyncManager>(*this);
    // 11. The screen never dims; no status bar.
    sys.setIdleTimer(false);
    sys.setStatusBarHidden(true);
    // 12. The Android back key.
    if (platform == "android") {
        listeners_.push_back(sys.addKeyListener([this](const engine::KeyEvent& e) {
            if (e.keyName != "back" || e.phase != engine::KeyPhase::Up) return false;
            const std::string current = device.scenes().currentSceneName();
            if (current == screens::kMenu) {
                device.system().requestExit();
            } else if (current == screens::kSubmitQuestion || current == screens::kLogin ||
                       current == screens::kRegister) {
                utils->goBack();
            }
            return true;
        }));
    }
    // 13. The audience-measurement hit: once per launch, outcome ignored.
    engine::HttpRequest hit;
    hit.url = config.audienceBase + kAudiencePath + platform + "/universal";
    hit.timeoutSec = kAudienceTimeoutSec;
    device.http().request(std::move(hit), [](const engine::HttpEvent&) {});
    // 14. On iOS a release on empty space closes the keyboard.
    if (platform == "ios") {
        rootLayer->addTouchListener([this](engine::TouchEvent& e) {
            if (e.phase == engine::TouchPhase::Ended) device.ui().setKeyboardFocus(nullptr);
            return false;
        });
    }
    // 15. The broadcast position handler.
    listeners_.push_back(sys.addEventListener(
        "syncEvent", [this](const engine::Json& event) { syncManager->onSync(event); }));
    // 16. A record connected without any nickname value is signed out.
    if (user->isConnected && !user->hasNickname) user->disconnect(false);
    // 17. Suspend and resume.
    listeners_.push_back(sys.addSystemListener([this](engine::SystemEventType type) {
        if (type == engine::SystemEventType::ApplicationSuspend) syncManager->onSuspend();
        if (type == engine::SystemEventType::ApplicationResume) syncManager->onResume();
    }));
    // The screens, then the first one with the launch animation.
    registerScreens(*this);
    // 18. The main menu.
    utils->goTo(screens::kMenu, engine::Effect::None, {{"playAnimation", true}});
}

}  // namespace quiz
