// Native text fields and boxes: the text, placeholder and secure entry as the player sees
// them, the input listeners, and a tap that gives the field the keyboard focus. Typing and
// the focus itself are run by NativeUi.
#include <algorithm>

#include "engine/device.h"
#include "engine/native_ui.h"
#include "ui/native_ui_impl.h"

namespace engine {

std::size_t characterCount(const std::string& s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

TextField::TextField(Device& device, double w, double h, bool multiline)
    : DisplayObject(device), w_(w), h_(h), multiline_(multiline) {
    // A tap (press, then release on the field) gives the field the keyboard focus.
    addTouchListener([this](TouchEvent& e) {
        if (e.phase == TouchPhase::Ended && isEditable && bounds().contains(e.x, e.y))
            device_.ui().setKeyboardFocus(this);
        return true;
    });
}

TextField::~TextField() = default;

std::size_t TextField::caretPosition() const {
    std::size_t at = std::min(caret_, text.size());
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

void TextField::setCaretPosition(std::size_t byteOffset) {
    caret_ = byteOffset >= text.size() ? std::string::npos : byteOffset;
    if (caret_ != std::string::npos) caret_ = caretPosition();
}

ListenerId TextField::addInputListener(std::function<void(const InputEvent&)> fn) {
    ListenerId id = nextListenerId_++;
    listeners_.emplace_back(id, std::move(fn));
    return id;
}

void TextField::removeInputListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void TextField::emitInternal(const InputEvent& e) {
    auto keep = weak_from_this().lock();  // a listener may remove the field from its screen
    auto copy = listeners_;
    for (auto& [id, fn] : copy) {
        ListenerId lid = id;
        bool present = std::any_of(listeners_.begin(), listeners_.end(),
                                   [lid](const auto& l) { return l.first == lid; });
        if (present && fn) fn(e);
    }
}

std::string TextField::displayedText() const {
    if (text.empty()) return placeholder;
    if (!isSecure) return text;
    std::string bullets;
    for (std::size_t i = 0, n = characterCount(text); i < n; ++i) bullets += "\xE2\x80\xA2";
    return bullets;
}

}  // namespace engine
