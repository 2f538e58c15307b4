// Alerts: one shown at a time in a rounded panel over a dimmed backdrop that takes every
// touch, later ones queued. A tap on a button (press and release on it) ends the alert with
// that button; closing it another way reports "not clicked". Each listener is called once.
#include <algorithm>

#include "ui/native_ui_impl.h"

namespace engine {

namespace {
// Keeps at most one current alert and a queue behind it. showAlert() appends to the queue,
// promote() moves the front entry into current, and buildAlertPanel() draws it from scratch. Taps,
// closeAlert(), pressAlertButton() and cancelAlert() on the current alert all finish in
// endAlert(), which clears the panel, calls the listener and promotes the next one. The flag
// ending is set while that listener runs and keeps alerts shown from it in their turn.
constexpr double kPanelWidth = 270;
constexpr double kPanelMargin = 25;
constexpr double kPadding = 20;
constexpr double kTextInset = 16;
constexpr double kButtonHeight = 44;
constexpr double kTitleSize = 17, kMessageSize = 13, kButtonSize = 17;
constexpr Color kPanel{0.975f, 0.975f, 0.975f, 1};
constexpr Color kSeparator{0.80f, 0.80f, 0.82f, 1};
constexpr Color kButtonText{0.0f, 0.478f, 1.0f, 1};
constexpr Color kPressed{0.86f, 0.86f, 0.88f, 1};

std::shared_ptr<Rect> topLeftRect(Device& d, Group& into, double x, double y, double w, double h,
                                  Paint fill) {
    auto r = std::make_shared<Rect>(d, w, h);
    r->anchorX = r->anchorY = 0;
    r->x = x;
    r->y = y;
    r->fill = fill;
    into.insert(r);
    return r;
}

std::shared_ptr<Text> centredText(Device& d, Group& into, const std::string& s, double size,
                                  double width, double centreX, double top, Color c) {
    TextStyle st;
    st.fontSize = size;
    st.width = width;
    st.align = TextAlign::Center;
    auto t = std::make_shared<Text>(d, s, st);
    t->anchorY = 0;
    t->x = centreX;
    t->y = top;
    t->color = c;
    into.insert(t);
    return t;
}
}  // namespace

AlertId NativeUi::showAlert(std::string title, std::string text, std::vector<std::string> buttons,
                            std::function<void(const AlertResult&)> listener) {
    Impl& im = *impl_;
    if (buttons.empty()) buttons.push_back("OK");  // an alert always has a way out
    AlertId id = im.nextAlertId++;
    im.queue.push_back(
        {id, std::move(title), std::move(text), std::move(buttons), std::move(listener)});
    // While a listener runs in endAlert() there is no current alert, but the queue may hold some.
    // If alert A ends with B waiting and A's listener shows C, C goes behind B and endAlert()
    // promotes B afterwards.
    if (!im.current && !im.ending) im.promote();
    return id;
}

void NativeUi::Impl::promote() {
    if (current || queue.empty()) return;
    current = std::move(queue.front());
    queue.pop_front();
    buildAlertPanel();
}

void NativeUi::Impl::buildAlertPanel() {
    // The panel is also rebuilt while an alert is showing, when the visible area changes. The old
    // button areas are dropped and a press in progress is forgotten, so a finger already down must
    // press again.
    alertLayer->removeAll();
    buttonAreas.clear();
    pressedButton = -1;
    if (!current) return;
    const Pending& a = *current;
    // Goes in before the panel and so lies behind it. A touch released here, outside the buttons,
    // clears the highlight and with it the press.
    alertLayer->insert(
        newBackdrop(device, visibleWidth, visibleHeight, 0.4f, [this](const TouchEvent& e) {
            if (e.phase == TouchPhase::Ended || e.phase == TouchPhase::Cancelled) highlight(-1);
        }));

    // Keeps a margin at both sides, but never goes below 120: a visible width of 320 gives 270,
    // 280 gives 230, and 100 gives 120.
    double pw = std::min(kPanelWidth, std::max(120.0, visibleWidth - 2 * kPanelMargin));
    auto panel = std::make_shared<Group>(device);
    // The height of 10 is a placeholder. The background must be inserted first to lie behind the
    // texts, but its real height is known only after they are laid out.
    auto background = std::make_shared<RoundedRect>(device, pw, 10, 13);
    background->anchorX = background->anchorY = 0;
    background->setFillColor(kPanel);
    panel->insert(background);

    double y = kPadding;
    double textWidth = pw - 2 * kTextInset;
    if (!a.title.empty()) {
        auto t =
            centredText(device, *panel, a.title, kTitleSize, textWidth, pw / 2, y, {0, 0, 0, 1});
        y += t->height();
    }
    if (!a.text.empty()) {
        if (!a.title.empty()) y += 5;
        auto t = centredText(device, *panel, a.text, kMessageSize, textWidth, pw / 2, y,
                             {0.15f, 0.15f, 0.15f, 1});
        y += t->height();
    }
    y += kPadding;

    // Two buttons sit side by side; one or more than two are stacked.
    const std::size_t n = a.buttons.size();
    const bool sideBySide = n == 2;
    double buttonsTop = y;
    for (std::size_t i = 0; i < n; ++i) {
        // With a panel 270 wide, two buttons start at 0 and 135 and are 135 wide each. Three
        // buttons take the full width and start 0, 44 and 88 below buttonsTop.
        double bx = sideBySide ? static_cast<double>(i) * pw / 2 : 0;
        double by = sideBySide ? buttonsTop : buttonsTop + static_cast<double>(i) * kButtonHeight;
        double bw = sideBySide ? pw / 2 : pw;
        // Unfilled until pressed, but it still has to take touches. It is inserted before the
        // separators and the label, so the pressed colour is painted beneath them.
        auto area = topLeftRect(device, *panel, bx, by, bw, kButtonHeight, Paint::none());
        area->isHitTestable = true;
        int index = static_cast<int>(i);
        area->addTouchListener([this, index](TouchEvent& e) {
            switch (e.phase) {
                case TouchPhase::Began:
                    highlight(index);
                    break;
                case TouchPhase::Moved:
                    break;
                case TouchPhase::Ended:
                    // The release counts only if this button is still the pressed one; a rebuild
                    // or a cancelled touch resets pressedButton to -1.
                    if (pressedButton == index && current) {
                        AlertResult r{true, index,
                                      current->buttons[static_cast<std::size_t>(index)]};
                        endAlert(r);
                    } else {
                        highlight(-1);
                    }
                    break;
                case TouchPhase::Cancelled:
                    highlight(-1);
                    break;
            }
            return true;
        });
        buttonAreas.push_back(area);
        topLeftRect(device, *panel, bx, by, bw, 0.5, Paint::solid(kSeparator));
        if (sideBySide && i == 1)
            topLeftRect(device, *panel, bx, by, 0.5, kButtonHeight, Paint::solid(kSeparator));
        auto label = centredText(device, *panel, a.buttons[i], kButtonSize, bw - 12, bx + bw / 2, 0,
                                 kButtonText);
        label->y = by + (kButtonHeight - label->height()) / 2;
    }
    // A title 20 high and a text 32 high put buttonsTop at 20 + 20 + 5 + 32 + 20 = 97, so the
    // panel is 141 high with two buttons and 229 with three.
    double ph = buttonsTop + (sideBySide ? kButtonHeight : kButtonHeight * static_cast<double>(n));
    background->setSize(pw, ph);
    panel->x = std::round((visibleWidth - pw) / 2);
    panel->y = std::round((visibleHeight - ph) / 2);
    alertLayer->insert(panel);
}

// Sets the pressed button as well as its colour; -1 matches no button and so clears both.
void NativeUi::Impl::highlight(int button) {
    pressedButton = button;
    for (std::size_t i = 0; i < buttonAreas.size(); ++i)
        buttonAreas[i]->fill =
            static_cast<int>(i) == button ? Paint::solid(kPressed) : Paint::none();
}

void NativeUi::Impl::endAlert(const AlertResult& result) {
    // Needs a current alert. It is moved out and reset before the listener runs, so a listener
    // that closes or cancels alerts cannot end this one a second time.
    Pending done = std::move(*current);
    current.reset();
    // The panel's objects stay alive until this touch's dispatch is over (it holds them).
    alertLayer->removeAll();
    buttonAreas.clear();
    pressedButton = -1;
    ending = true;
    if (done.listener) done.listener(result);
    ending = false;
    promote();
}

void NativeUi::cancelAlert(AlertId id) {
    Impl& im = *impl_;
    if (im.current && im.current->id == id) {
        im.endAlert({});
        return;
    }
    auto it =
        std::find_if(im.queue.begin(), im.queue.end(), [id](const auto& p) { return p.id == id; });
    if (it == im.queue.end()) return;
    // The listener is taken out and the entry erased before the call, because the listener may
    // itself change the queue and invalidate the iterator. An unknown id is ignored.
    auto listener = std::move(it->listener);
    im.queue.erase(it);
    if (listener) listener(AlertResult{});
}

std::optional<AlertInfo> NativeUi::currentAlert() const {
    if (!impl_->current) return std::nullopt;
    const auto& a = *impl_->current;
    return AlertInfo{a.id, a.title, a.text, a.buttons};
}

bool NativeUi::pressAlertButton(const std::string& buttonText) {
    Impl& im = *impl_;
    if (!im.current) return false;
    const auto& b = im.current->buttons;
    // If two buttons have the same text, the first one is pressed.
    auto it = std::find(b.begin(), b.end(), buttonText);
    if (it == b.end()) return false;
    int index = static_cast<int>(it - b.begin());
    im.endAlert({true, index, buttonText});
    return true;
}

bool NativeUi::closeAlert() {
    if (!impl_->current) return false;
    impl_->endAlert({});
    return true;
}

}  // namespace engine
