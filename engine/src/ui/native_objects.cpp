// The spinner (turned by the device's frames while running), the progress view and the web
// view (which records the address it is asked for; the device reports when it has loaded).
#include <algorithm>
#include <cmath>

#include "engine/device.h"
#include "engine/native_ui.h"

namespace engine {

Spinner::Spinner(Device& device, double w, double h) : DisplayObject(device), w_(w), h_(h) {}

void Spinner::start() {
    if (running_) return;
    running_ = true;
    std::weak_ptr<DisplayObject> weak = weak_from_this();
    if (weak.expired()) {
        device_.log().warning("a spinner that no shared_ptr owns cannot turn");
        return;
    }
    EventLoop& loop = device_.loop();
    auto id = std::make_shared<ListenerId>(0);
    // The listener holds the spinner weakly and removes itself once the spinner is gone.
    *id = loop.addFrameListener([weak, id, &loop](double) {
        auto self = weak.lock();
        if (!self) {
            loop.removeFrameListener(*id);
            return;
        }
        auto& s = static_cast<Spinner&>(*self);
        s.angle_ = std::fmod(s.angle_ + 6.0, 360.0);  // one turn a second at 60 frames
    });
    frameListener_ = *id;
}

void Spinner::stop() {
    if (!running_) return;
    running_ = false;
    if (frameListener_) device_.loop().removeFrameListener(frameListener_);
    frameListener_ = 0;
}

void ProgressView::setProgress(double fraction) {
    progress_ = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
}

bool WebView::showsPagesInApp() const {
    return !device_.ui().openExternally;
}

void WebView::request(const std::string& url) {
    url_ = url;
    auto open = device_.ui().openExternally;  // a copy: the hook may be replaced meanwhile
    if (!open) return;
    bool started = open(url);
    auto keep = weak_from_this().lock();  // the listener may remove the view
    auto fn = onOpenedOutside;
    if (fn) fn(started);
}

void WebView::reportLoadedInternal(const std::string& url) {
    if (!url.empty()) url_ = url;
    auto keep = weak_from_this().lock();  // the listener may remove the view
    auto fn = onLoaded;
    if (fn) fn(url_);
}

}  // namespace engine
