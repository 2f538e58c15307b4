// The play-along engine's record and the start-up handlers that reach it. The episode script
// and the step chain are built with the play-along screens; until then a recognised position
// is only logged.
#include "playalong/sync_manager.h"

#include "shell/app.h"

namespace quiz {

SyncManager::SyncManager(App& app) : app_(app) {}

void SyncManager::readScript(const std::string& path) {
    app_.device.log().info("play-along script: " + path);
}

bool SyncManager::sync(double positionMs) {
    app_.device.log().info("play-along position: " + std::to_string(positionMs));
    return false;
}

void SyncManager::resync() {}

void SyncManager::stop() {
    isPlaying = false;
    isSynced = false;
}

void SyncManager::updateCurrentMilliseconds() {
    double now = app_.device.loop().nowMs();
    currentMilliseconds += now - prevTime_;
    prevTime_ = now;
}

void SyncManager::setLevelAndQuestion() {
    if (!currentQuestion) return;
    int q = *currentQuestion;
    auto& game = *app_.game;
    if (q <= 6) {
        game.level = 1;
        game.question = (q + 1) / 2;
    } else if (q <= 10) {
        game.level = 2;
        game.question = q - 6;
    } else {
        game.level = 3;
        game.question = 1;
    }
}

void SyncManager::onSync(const engine::Json& event) {
    auto ts = event.is_object() ? event.find("timestamp") : event.end();
    if (!event.is_object() || ts == event.end() || !ts->is_number()) return;
    sync(ts->get<double>());
}

void SyncManager::onSuspend() {
    if (!isPlaying) return;
    app_.device.tweens().cancelAll();
    app_.utils->cancelAllTimers();
}

void SyncManager::onResume() {
    if (!isPlaying) return;
    resync();
}

}  // namespace quiz
