// One running app on one device: the shared records every module and screen reaches
// (the app's "globals"), created by start-up in a fixed order. Nothing of the app is a C++
// global, so two apps can run side by side in one process (a duel test runs two).
#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "engine/device.h"
#include "shell/colors.h"
#include "shell/config.h"
#include "shell/dimensions.h"

namespace engine {
class RoomsClient;
}

namespace quiz {

// The modules the App owns; a file that uses one includes its header (a screen has them all
// through shell/screen.h).
class ActionBar;
class Api;
class Button;
class Game;
class LinearLayout;
class Logo;
class Multiplayer;
class NativePlugin;
class OrangeBar;
class ProgressBarFactory;
class Score;
class Sounds;
class SyncManager;
class User;
class Utils;

struct App {
    App(engine::Device& device, Config config);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    /// Runs the start-up sequence once: metrics, bars, root layer, modules, plugin, handlers,
    /// the audience hit, the record repair, then the main menu with its launch animation.
    void start();

    engine::Device& device;
    Config config;

    // Created by start-up, in this order.
    Dimensions dim;  // oniPhoneX, the screen metrics and placement functions
    Colors colors;
    std::unique_ptr<Utils> utils;
    std::unique_ptr<ActionBar> topBar, bottomBar;
    std::unique_ptr<NativePlugin> nativePlugin;
    std::unique_ptr<Sounds> sounds;
    std::unique_ptr<Api> api;
    std::unique_ptr<User> user;
    std::unique_ptr<Game> game;
    std::unique_ptr<Score> score;
    std::unique_ptr<LinearLayout> linearLayout;  // the weighted layouts of the screens
    std::unique_ptr<Logo> logo;
    std::unique_ptr<Button> button;
    std::unique_ptr<OrangeBar> orangeBar;
    std::unique_ptr<ProgressBarFactory> progressBar;  // progress_bar
    std::unique_ptr<SyncManager> syncManager;
    /// The play-along's current bet: cleared by its bet screen, read by its answer screen.
    std::optional<int> betValue;
    /// Makes the duel's rooms client: the WebSocket client (to config.roomsEndpoint) unless a
    /// test or runner puts another here before the lobby is first shown.
    std::function<std::unique_ptr<engine::RoomsClient>()> roomsClientFactory;
    /// The duel client, created when the lobby is first shown; null before.
    std::unique_ptr<Multiplayer> multiplayer;
    /// Creates multiplayer on first use and returns it.
    Multiplayer& ensureMultiplayer();

    /// The root layer: background, topBar, bottomBar, then the screens' layer.
    std::shared_ptr<engine::Group> rootLayer;
    std::shared_ptr<engine::Image> background;

    /// True once start() has run.
    bool started = false;

  private:
    std::vector<engine::ListenerId> listeners_;
};

}  // namespace quiz
