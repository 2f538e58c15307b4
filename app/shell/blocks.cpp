// The app's text button, logo, separator, weighted linear layout and countdown bar.
#include "shell/blocks.h"

#include "shell/app.h"

namespace quiz {

namespace {

constexpr double kButtonFontSize = 20;
constexpr double kButtonTextInset = 14;  // least room between a label and the button's sides
constexpr double kSmallestButtonFontSize = 12;
constexpr double kTwoLineOffset = 10;
constexpr double kLogoWidth = 277, kLogoHeight = 107;
// A scale just above zero, which setProgress puts in place of a zero or negative fraction so that
// the fill's horizontal scale never becomes 0.
constexpr double kEmptyFill = 0.001;

// Extent of an object's own box along an axis, unscaled.
double ownExtent(const engine::DisplayObject& o, bool vertical) {
    auto b = o.localBounds();
    return vertical ? b.height() : b.width();
}

}  // namespace

// ---------------------------------------------------------------- button

std::shared_ptr<engine::Group> Button::create(const std::vector<std::string>& label, double width,
                                              double height, engine::TouchListener handler) {
    auto& display = app_.device.display();
    auto group = display.newGroup();
    group->anchorX = group->anchorY = 0.5;  // the group's origin is the button's centre
    auto rect = display.newRect(group.get(), 0, 0, width, height);
    rect->setFillColor(engine::Color::rgb255(55, 40, 82, 0.6f));
    engine::TextStyle style;
    style.fontSize = kButtonFontSize;
    style.align = engine::TextAlign::Center;
    // Each line is fitted on its own, so two lines of one button can end at different sizes. In a
    // button 200 wide a line may take 172: its size drops from 20 by 1 until it fits or reaches
    // 12, and a text still too long at 12 stays as it is.
    auto addLine = [&](const std::string& text, double y) {
        auto t = display.newText(group.get(), text, 0, y, style);
        t->color = Colors::white();
        // A long label shrinks rather than fill the button from edge to edge.
        while (t->width() > width - 2 * kButtonTextInset && t->fontSize() > kSmallestButtonFontSize)
            t->setFontSize(t->fontSize() - 1);
    };
    // Lines after the second are ignored, and an empty label leaves the bare rectangle.
    if (label.size() >= 2) {
        addLine(label[0], -kTwoLineOffset);
        addLine(label[1], kTwoLineOffset);
    } else if (label.size() == 1) {
        addLine(label[0], 0);
    }
    // The listener is added as given; a caller who wants press and release semantics passes a
    // handler that already has them.
    if (handler) {
        group->addTouchListener(std::move(handler));
    } else {
        group->alpha = 0.5;  // the disabled look
    }
    // Only the horizontal place is settled here; y is left to the caller.
    app_.dim.centerH(*group);
    return group;
}

// ---------------------------------------------------------------- logo and separator

std::shared_ptr<engine::Image> Logo::create() {
    auto image =
        app_.device.display().newImage(nullptr, "images/logo/quizo.png", kLogoWidth, kLogoHeight);
    image->anchorX = 0.5;
    image->anchorY = 0;
    image->x = app_.dim.centerX;
    return image;
}

// The two rectangles overlap: orange covers y -3 to 0 and black -0.5 to 1, so the separator is 4
// units high in all, and its origin lies 1 unit above its lower edge.
std::shared_ptr<engine::Group> OrangeBar::create() {
    auto& display = app_.device.display();
    auto group = display.newGroup();
    double w = app_.dim.screenWidth;
    auto orange = display.newRect(group.get(), 0, 0, w, 3);
    orange->anchorX = 0;
    orange->anchorY = 1;  // lower edge on the origin
    orange->setFillColor(Colors::main());
    auto black = display.newRect(group.get(), 0, 1, w, 1.5);
    black->anchorX = 0;
    black->anchorY = 1;  // lower edge 1 unit below the origin
    black->setFillColor(Colors::black());
    return group;
}

// ---------------------------------------------------------------- linear layout

std::shared_ptr<engine::Group> LinearLayout::new_(const std::vector<LayoutItem>& items,
                                                  int orientation, std::optional<double> length,
                                                  LayoutMargins margins, double spacing) {
    const bool vertical = orientation == VERTICAL;
    auto& display = app_.device.display();
    auto group = display.newGroup();
    group->anchorX = group->anchorY = 0;

    double L = length.value_or(vertical ? app_.dim.screenHeight : app_.dim.screenWidth);
    double a = margins.start, b = margins.end, s = spacing;
    auto n = static_cast<double>(items.size());

    // What the weights share: the length less margins and fixed sizes. With a length of 480,
    // margins of 10, a fixed item of 60 and weights 1 and 3, free is 400 and W is 4, giving sizes
    // of 100 and 300.
    double free = L - a - b;
    double W = 0;
    for (const auto& item : items) {
        if (item.weight)
            W += *item.weight;
        else
            free -= item.size.value_or(0);
    }
    double gap = 0;
    if (s > 1) {
        free -= s * (n - 1);
        gap = s;
    } else if (s != 0) {
        // The spacing joins the weights as one share, split evenly over the gaps. In the example
        // above a spacing of 1 makes W 5: the items get 80 and 240, and the two gaps 40 each.
        W += s;
        gap = n > 1 ? free * s / W / (n - 1) : 0;
    }

    double cursor = a;
    for (const auto& item : items) {
        // A weight wins over a fixed size when an item has both. The test on W avoids a division
        // by zero when the weights add up to 0.
        double size = item.weight ? (W > 0 ? free * *item.weight / W : 0) : item.size.value_or(0);
        auto obj = item.create ? item.create(size) : nullptr;
        // An item that builds nothing takes no place and no gap, so the next one moves up; its
        // share was already counted and stays unused.
        if (!obj) continue;
        double extent = ownExtent(*obj, vertical);
        double anchor = vertical ? obj->anchorY : obj->anchorX;
        // Turns the cursor, the item's near edge, into the coordinate of its anchor. An extent of
        // 40 at cursor 100 gives 100, 120 or 140 for anchors 0, 0.5 and 1; other anchors are
        // treated as 1.
        double pos = anchor == 0 ? cursor : anchor == 0.5 ? cursor + extent / 2 : cursor + extent;
        if (vertical)
            obj->y = pos;
        else
            obj->x = pos;
        group->insert(obj);
        // The cursor moves on from the object's real far edge, not from its allotted size, so an
        // object smaller than its share draws the following ones closer.
        auto far = vertical ? app_.dim.bottom(*obj) : app_.dim.right(*obj);
        cursor = far.value_or(pos + extent) + gap;
    }

    // Adds an invisible rectangle as broad as the content, so that the group's extent can take in
    // empty room and margins without growing across.
    auto addSpacer = [&](double from, double to) {
        auto gb = group->localBounds();
        double across = vertical ? gb.width() : gb.height();
        double acrossStart = group->numChildren() ? (vertical ? gb.xMin : gb.yMin) : 0;
        double len = to - from;
        auto r = vertical ? display.newRect(group.get(), acrossStart, from, across, len)
                          : display.newRect(group.get(), from, acrossStart, len, across);
        r->anchorX = r->anchorY = 0;
        r->isVisible = false;
    };
    auto extentNow = [&] {
        if (!group->numChildren()) return 0.0;
        auto gb = group->localBounds();
        return vertical ? gb.height() : gb.width();
    };
    // Content of 300 with margins of 10 in a length of 480 gets a spacer from 310 to 470, then one
    // from 0 to 480. Content too long for the length is not cut: the second spacer covers it plus
    // both margins.
    if (double ext = extentNow(); ext + a + b < L) addSpacer(ext + a, L - b);
    addSpacer(0, extentNow() + a + b);
    return group;
}

// ---------------------------------------------------------------- countdown bar

ProgressBar::ProgressBar(App& app, double timeLimitMs)
    : engine::Group(app.device), app_(app), timeLimitMs_(timeLimitMs) {
    anchorX = anchorY = 0;
    auto& display = app.device.display();
    double w = app.dim.screenWidth;
    background_ = display.newImage(this, "images/fond_chrono.png", w, 14);
    background_->anchorX = background_->anchorY = 0;
    // The fill is 2 units narrower and starts at 1, leaving 1 unit of background at each side when
    // full. Its left anchor makes a change of xScale grow it rightwards.
    fill_ = display.newImage(this, "images/barre_chrono.png", w - 2, 12);
    fill_->anchorX = fill_->anchorY = 0;
    fill_->x = 1;
    fill_->y = 2;
    setProgress(kEmptyFill);
}

ProgressBar::~ProgressBar() {
    // The frame listener holds a plain pointer to this bar and must not outlive it.
    if (frameListener_) app_.device.loop().removeFrameListener(frameListener_);
}

void ProgressBar::setInitialTime(double ms) {
    // Zero or less is ignored and keeps the earlier offset. An offset of 5000 in a limit of 20000
    // starts the bar at a quarter.
    if (ms > 0) initialMs_ = ms;
}

void ProgressBar::setProgress(double fraction) {
    progress_ = fraction <= 0 ? kEmptyFill : fraction;
    fill_->xScale = progress_;
}

void ProgressBar::reset() {
    setProgress(kEmptyFill);
    // On a running bar this only moves the start time, keeping the one listener. The initial
    // offset is kept too and counts again on each restart.
    startMs_ = app_.device.loop().nowMs();
    if (!frameListener_) {
        frameListener_ =
            app_.device.loop().addFrameListener([this](double wallMs) { onFrame(wallMs); });
    }
}

void ProgressBar::register_(std::function<void()> onExpiry) {
    onExpiry_ = std::move(onExpiry);
    reset();
}

void ProgressBar::unregister() {
    onExpiry_ = nullptr;
    if (frameListener_) app_.device.loop().removeFrameListener(frameListener_);
    frameListener_ = 0;
}

void ProgressBar::onFrame(double) {
    // Time is taken from the clock rather than summed per frame, so slow or skipped frames do not
    // delay the expiry.
    double elapsed = initialMs_ + (app_.device.loop().nowMs() - startMs_);
    if (elapsed >= timeLimitMs_) {
        // The bar is stopped before the expiry function runs, so that function can call reset or
        // register_ to start it again.
        app_.device.loop().removeFrameListener(frameListener_);
        frameListener_ = 0;
        // Called through a copy, because the function may replace or clear onExpiry_ while it
        // runs. It stays stored, so a later reset leads to another call.
        if (auto expiry = onExpiry_) expiry();
        return;
    }
    setProgress(elapsed / timeLimitMs_);
}

std::shared_ptr<ProgressBar> ProgressBarFactory::new_(double timeLimitMs) {
    return std::make_shared<ProgressBar>(app_, timeLimitMs);
}

}  // namespace quiz
