// The scrolling list: rows drawn by the caller into groups stacked from the top, a drag that
// scrolls them (kept between the first and the last row), and a tap without scrolling that
// reports the row, which looks pressed while the finger holds it. The renderer clips the rows
// to the view's box.
#include <algorithm>
#include <cmath>

#include "engine/device.h"
#include "engine/native_ui.h"

namespace engine {

namespace {
constexpr double kTapSlop = 6;  // content units a finger may move and still tap
constexpr Color kSeparator{0.85f, 0.85f, 0.87f, 1};
constexpr double kSeparatorInset = 15;
constexpr float kPressedShade = 0.82f;  // a held row's background, darkened by this factor
}  // namespace

struct TableView::DragState {
    bool active = false;
    int touchId = 0;
    double startY = 0, startScroll = 0;
    bool scrolled = false;
    std::optional<std::size_t> pressed;  // the row that looks pressed
};

TableView::TableView(Device& device, double w, double h)
    : DisplayObject(device),
      w_(w),
      h_(h),
      content_(std::make_shared<Group>(device)),
      drag_(std::make_unique<DragState>()) {
    content_->setEmbeddedInInternal(this);
    addTouchListener([this](TouchEvent& e) { return onTouch(e); });
}

TableView::~TableView() = default;

void TableView::insertRow(TableRow row) {
    double top = contentHeight();
    std::size_t index = rows_.size();
    auto group = std::make_shared<Group>(device_);
    group->y = top;
    auto background = std::make_shared<Rect>(device_, w_, row.height);
    background->anchorX = background->anchorY = 0;
    background->setFillColor(row.rowColor);
    group->insert(background);
    if (w_ > kSeparatorInset) {
        auto line = std::make_shared<Rect>(device_, w_ - kSeparatorInset, 0.5);
        line->anchorX = line->anchorY = 0;
        line->x = kSeparatorInset;
        line->y = row.height - 0.5;
        line->setFillColor(kSeparator);
        group->insert(line);
    }
    content_->insert(group);
    rows_.push_back(row);
    rowTops_.push_back(top);
    rowGroups_.push_back(group);
    auto render = onRowRender;  // a copy: the function may replace itself
    if (render) render(*group, index, w_, row.height, rows_.back().params);
}

void TableView::deleteAllRows() {
    drag_->pressed.reset();
    content_->removeAll();
    rows_.clear();
    rowTops_.clear();
    rowGroups_.clear();
    drag_->active = false;
    scrollTo(0);
}

std::size_t TableView::rowCount() const {
    return rows_.size();
}

Group* TableView::rowGroup(std::size_t index) const {
    if (index >= rowGroups_.size()) return nullptr;
    return rowGroups_[index].lock().get();
}

double TableView::contentHeight() const {
    return rows_.empty() ? 0 : rowTops_.back() + rows_.back().height;
}

void TableView::scrollTo(double y) {
    double most = std::max(0.0, contentHeight() - h_);
    scrollY_ = std::isnan(y) ? 0 : std::clamp(y, 0.0, most);
    content_->y = -scrollY_;
}

Bounds TableView::localBounds() const {
    return {-anchorX * w_, -anchorY * h_, (1 - anchorX) * w_, (1 - anchorY) * h_};
}

std::optional<std::size_t> TableView::pressedRow() const {
    return drag_->pressed;
}

void TableView::showPressed(std::optional<std::size_t> row) {
    if (row == drag_->pressed) return;
    auto paint = [this](std::size_t index, bool pressed) {
        Group* g = rowGroup(index);
        if (!g || g->numChildren() == 0) return;
        auto* background = dynamic_cast<Rect*>(&g->child(0));
        if (!background) return;
        Color c = rows_[index].rowColor;
        if (pressed) c = {c.r * kPressedShade, c.g * kPressedShade, c.b * kPressedShade, c.a};
        background->setFillColor(c);
    };
    if (drag_->pressed) paint(*drag_->pressed, false);
    drag_->pressed = row;
    if (row) paint(*row, true);
}

std::optional<std::size_t> TableView::rowAt(double localX, double localY) const {
    if (localX < 0 || localX > w_ || localY < 0 || localY > h_) return std::nullopt;
    double y = localY + scrollY_;
    auto it = std::upper_bound(rowTops_.begin(), rowTops_.end(), y);
    if (it == rowTops_.begin()) return std::nullopt;
    auto i = static_cast<std::size_t>(it - rowTops_.begin()) - 1;
    if (y >= rowTops_[i] + rows_[i].height) return std::nullopt;
    return i;
}

bool TableView::onTouch(TouchEvent& e) {
    DragState& d = *drag_;
    switch (e.phase) {
        case TouchPhase::Began: {
            showPressed(std::nullopt);
            d = {true, e.touchId, e.y, scrollY_, false, std::nullopt};
            device_.stage().setFocus(this, e.touchId);  // the drag may leave the view
            // Only a row that acts on a tap looks pressed.
            Point local = contentToLocal(e.x, e.y);
            if (onRowTouch) showPressed(rowAt(local.x + anchorX * w_, local.y + anchorY * h_));
            return true;
        }
        case TouchPhase::Moved:
            if (!d.active || d.touchId != e.touchId) return true;
            if (std::abs(e.y - d.startY) > kTapSlop) d.scrolled = true;
            if (d.scrolled) {
                showPressed(std::nullopt);  // a scroll is not a tap
                scrollTo(d.startScroll - (e.y - d.startY));
            }
            return true;
        case TouchPhase::Ended: {
            if (!d.active || d.touchId != e.touchId) return true;
            d.active = false;
            device_.stage().setFocus(nullptr, e.touchId);
            showPressed(std::nullopt);
            if (d.scrolled) return true;
            Point local = contentToLocal(e.x, e.y);
            auto row = rowAt(local.x + anchorX * w_, local.y + anchorY * h_);
            auto touch = onRowTouch;  // a copy: the handler may delete the rows or the view
            if (row && touch) {
                Json params = rows_[*row].params;
                touch(*row, params);
            }
            return true;
        }
        case TouchPhase::Cancelled:
            if (d.active) device_.stage().setFocus(nullptr, e.touchId);
            d.active = false;
            showPressed(std::nullopt);
            return true;
    }
    return true;
}

}  // namespace engine
