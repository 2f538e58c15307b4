// The common UI pieces of the screens: the app's text button, the logo, the orange
// separator, the weighted linear layout and the countdown bar.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/device.h"

namespace quiz {

struct App;

/// The app's text button.
class Button {
  public:
    explicit Button(App& app) : app_(app) {}
    /// A group centred on its origin: a purple rectangle (55, 40, 82 at 0.6) and one or two
    /// lines of white text, centred horizontally on the screen. Without a handler it is drawn
    /// at half opacity and ignores taps.
    std::shared_ptr<engine::Group> create(const std::vector<std::string>& label, double width,
                                          double height, engine::TouchListener handler = {});

  private:
    App& app_;
};

/// The app's logo "images/logo/quizo.png" (277 x 107), top-anchored, centred horizontally.
class Logo {
  public:
    explicit Logo(App& app) : app_(app) {}
    std::shared_ptr<engine::Image> create();

  private:
    App& app_;
};

/// The separator: a 3-unit orange line over a 1.5-unit black one, across the screen.
class OrangeBar {
  public:
    explicit OrangeBar(App& app) : app_(app) {}
    std::shared_ptr<engine::Group> create();

  private:
    App& app_;
};

/// One item of a linear layout: a weight or a fixed size, and a function building it.
struct LayoutItem {
    std::optional<double> weight;
    std::optional<double> size;  // fixed `height` (vertical) or `width` (horizontal)
    std::function<std::shared_ptr<engine::DisplayObject>(double size)> create;
};

/// Margins: one number for both ends, or each end.
struct LayoutMargins {
    double start = 0, end = 0;  // top/bottom (vertical) or left/right (horizontal)
    static LayoutMargins both(double m) { return {m, m}; }
};

/// The weighted column or row most screens spread their content with.
class LinearLayout {
  public:
    static constexpr int HORIZONTAL = 0;
    static constexpr int VERTICAL = 1;
    explicit LinearLayout(App& app) : app_(app) {}
    /// Builds the layout group (anchored at its top-left corner). Length absent: screenWidth
    /// or screenHeight. Spacing > 1 is a fixed gap, 0 no gap, otherwise a weight.
    std::shared_ptr<engine::Group> new_(const std::vector<LayoutItem>& items, int orientation,
                                        std::optional<double> length = {},
                                        LayoutMargins margins = {}, double spacing = 0);

  private:
    App& app_;
};

/// The countdown bar: a background and a fill that grows from the left as time passes.
class ProgressBar : public engine::Group {
  public:
    ProgressBar(App& app, double timeLimitMs);
    ~ProgressBar() override;
    void setTimeLimit(double ms) { timeLimitMs_ = ms; }
    /// A value above 0 becomes the initial offset.
    void setInitialTime(double ms);
    /// Sets the fill directly (0.001 stands for empty).
    void setProgress(double fraction);
    /// Empties the fill, takes the start time from the wall clock, starts the per-frame update.
    void reset();
    /// Stores the expiry function (or none), then reset.
    void register_(std::function<void()> onExpiry = {});
    /// Forgets the expiry function and stops the per-frame update.
    void unregister();
    double progress() const { return progress_; }
    bool isRunning() const { return frameListener_ != 0; }

  private:
    void onFrame(double wallMs);
    App& app_;
    double timeLimitMs_, initialMs_ = 0, startMs_ = 0, progress_ = 0.001;
    std::function<void()> onExpiry_;
    engine::ListenerId frameListener_ = 0;
    std::shared_ptr<engine::Image> background_, fill_;
};

/// Factory of countdown bars.
class ProgressBarFactory {
  public:
    explicit ProgressBarFactory(App& app) : app_(app) {}
    /// A countdown bar, empty and not running.
    std::shared_ptr<ProgressBar> new_(double timeLimitMs);

  private:
    App& app_;
};

}  // namespace quiz
