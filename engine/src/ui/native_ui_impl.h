// The private state of NativeUi shared by its files: the alert queue and panel, the activity
// indicator and the keyboard focus. Not part of the engine's interface.
#pragma once
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "engine/device.h"
#include "engine/native_ui.h"

namespace engine {

struct NativeUi::Impl {
    explicit Impl(Device& d) : device(d) {}
    Device& device;
    double visibleWidth = 320, visibleHeight = 480;

    // ---- alerts (alerts.cpp) ----
    struct Pending {
        AlertId id = 0;
        std::string title, text;
        std::vector<std::string> buttons;
        std::function<void(const AlertResult&)> listener;
    };
    AlertId nextAlertId = 1;
    std::optional<Pending> current;
    std::deque<Pending> queue;
    bool ending = false;  // an alert's listener is running: the next one waits for it
    std::shared_ptr<Group> alertLayer;
    std::vector<std::shared_ptr<Rect>> buttonAreas;
    int pressedButton = -1;

    void promote();
    void buildAlertPanel();
    void highlight(int button);
    void endAlert(const AlertResult& result);

    // ---- activity indicator (native_ui.cpp) ----
    std::shared_ptr<Group> indicatorLayer;
    std::shared_ptr<Rect> indicatorBackdrop;
    std::shared_ptr<RoundedRect> indicatorBox;
    std::shared_ptr<Spinner> indicatorWheel;
    void layoutIndicator();

    // ---- keyboard focus ----
    std::weak_ptr<DisplayObject> focus;
};

/// A dimmed full-screen backdrop that takes every touch (alerts, activity indicator).
std::shared_ptr<Rect> newBackdrop(Device& device, double w, double h, float dim,
                                  std::function<void(const TouchEvent&)> onTouch = {});

/// The text with each invalid UTF-8 byte replaced by U+FFFD; `bad` tells whether any was.
/// Number of characters (code points) of a valid UTF-8 text.
std::size_t characterCount(const std::string& s);

}  // namespace engine
