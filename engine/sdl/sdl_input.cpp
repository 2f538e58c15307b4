// The window's input: the left mouse button is the finger (press, drag, release in content
// coordinates), the keyboard types into the focused field (Backspace deletes, Return presses
// return, a text box takes a line break), Escape or Backspace outside a field is the Android
// back key, minimising suspends and restoring resumes, closing the window ends the run.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "sdl/sdl_input.h"

namespace engine {

namespace {

// Turns window points into surface pixels, then takes off the letterbox offset and the content
// scale. With pointScale 2, box.x 100 and scale 4, x = 150 gives (300 - 100) / 4 = 50. Nothing is
// clamped: a point on the black bars lies outside the content.
Point toContent(const SdlDevice::Window& w, int x, int y) {
    double px = x * w.pointScale, py = y * w.pointScale;
    return {(px - w.box.x) / w.scale, (py - w.box.y) / w.scale};
}

void touch(SdlDevice& device, TouchPhase phase, Point p) {
    TouchEvent e;
    e.phase = phase;
    e.x = p.x;
    e.y = p.y;
    // The mouse is a single finger, so the press, the moves and the release of a drag share one
    // id.
    e.touchId = 1;
    device.injectTouch(e);
}

// Gives null while an alert is up or the field is not editable, so keys and typed text do not
// reach a field behind an alert.
TextField* focusedField(SdlDevice& device) {
    TextField* f = device.ui().keyboardFocus();
    return f && f->isEditable && !device.ui().currentAlert() ? f : nullptr;
}

// The back key's press and release travel together: a release is sent only after its press.
void backKey(SdlDevice& device, bool& held, KeyPhase phase) {
    if (phase == KeyPhase::Down) {
        held = true;
        device.injectKey({"back", KeyPhase::Down});
    } else if (held) {
        held = false;
        device.injectKey({"back", KeyPhase::Up});
    }
}

std::string keyName(SDL_Keycode sym) {
    std::string name = SDL_GetKeyName(sym);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// A case that returns has used the key up; one that breaks passes it on to the general handling at
// the end, where repeats are dropped. The focused field is looked up anew for every event, since a
// handler may have moved the focus in between.
void onKey(SdlDevice& device, SdlDevice::Window& w, const SDL_KeyboardEvent& k) {
    const KeyPhase phase = k.type == SDL_KEYDOWN ? KeyPhase::Down : KeyPhase::Up;
    const bool repeat = k.repeat != 0;
    const bool android = device.system().platform() == "android";
    TextField* field = focusedField(device);
    switch (k.keysym.sym) {
        case SDLK_ESCAPE:
            if (repeat) return;
            if (android) {
                backKey(device, w.backHeld, phase);
            } else if (phase == KeyPhase::Up && field) {
                device.ui().setKeyboardFocus(nullptr);  // closes the keyboard
            } else if (phase == KeyPhase::Up && device.ui().currentAlert()) {
                device.ui().closeAlert();  // iOS has no back key: Escape dismisses the alert
            }
            return;
        case SDLK_BACKSPACE:
            // If a held Backspace began as the back key and its press focused a field, its release
            // must still go to backKey, or the app would never see the back key come up.
            if (field && !w.backHeld) {
                if (phase == KeyPhase::Down) device.ui().handleKey({"backspace", KeyPhase::Down});
                return;
            }
            if (android && !repeat) backKey(device, w.backHeld, phase);
            return;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            if (field) {
                // With a field focused, the release is swallowed too. Only a multi-line box
                // accepts repeats, so holding Return adds lines there but presses return once in a
                // single-line field.
                if (phase != KeyPhase::Down) return;
                if (field->isMultiline())
                    device.ui().typeText(*field, "\n");
                else if (!repeat)
                    device.ui().handleKey({"return", KeyPhase::Down});
                return;
            }
            break;
        case SDLK_LEFT:
        case SDLK_RIGHT:
        case SDLK_HOME:
        case SDLK_END:
            // Held arrows keep moving the caret of the focused field.
            if (field && device.ui().handleKey({keyName(k.keysym.sym), phase})) return;
            break;
        default:
            break;
    }
    if (repeat) return;
    // Other keys: the app's key listeners (the native UI takes what it handles first).
    KeyEvent e{keyName(k.keysym.sym), phase};
    if (!device.ui().handleKey(e)) device.injectKey(e);
}

void onWindowEvent(SdlDevice& device, SdlDevice::Window& w, const SDL_WindowEvent& we) {
    switch (we.event) {
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
            // Minimising can bring both events; the flag lets one suspend through, and the resume
            // below is sent only after a suspend.
            if (!w.minimised) {
                w.minimised = true;
                device.system().dispatchSystemEvent(SystemEventType::ApplicationSuspend);
            }
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (w.minimised) {
                w.minimised = false;
                device.system().dispatchSystemEvent(SystemEventType::ApplicationResume);
            }
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (w.mouseDown) {  // the finger left the screen another way
                // Clearing the flag also makes the button's later release be ignored, so a
                // cancelled touch is not ended a second time.
                w.mouseDown = false;
                TouchEvent e;
                e.phase = TouchPhase::Cancelled;
                device.injectTouch(e);
            }
            break;
        case SDL_WINDOWEVENT_CLOSE:
            w.running = false;
            break;
        default:
            break;
    }
}

}  // namespace

void handleSdlEvent(SdlDevice& device, SdlDevice::Window& w, const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_QUIT:
            w.running = false;
            break;
        case SDL_WINDOWEVENT:
            w.redraw = true;  // exposed, resized, restored: the window needs its pixels again
            onWindowEvent(device, w, ev.window);
            break;
        case SDL_MOUSEBUTTONDOWN:
            // A second press while the finger is down is ignored, so each touch has one beginning.
            if (ev.button.button != SDL_BUTTON_LEFT || w.mouseDown) break;
            w.mouseDown = true;
            touch(device, TouchPhase::Began, toContent(w, ev.button.x, ev.button.y));
            break;
        case SDL_MOUSEMOTION:
            if (w.mouseDown && (ev.motion.state & SDL_BUTTON_LMASK))
                touch(device, TouchPhase::Moved, toContent(w, ev.motion.x, ev.motion.y));
            break;
        case SDL_MOUSEBUTTONUP:
            if (ev.button.button != SDL_BUTTON_LEFT || !w.mouseDown) break;
            w.mouseDown = false;
            touch(device, TouchPhase::Ended, toContent(w, ev.button.x, ev.button.y));
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            onKey(device, w, ev.key);
            break;
        case SDL_TEXTINPUT:
            if (TextField* field = focusedField(device)) device.ui().typeText(*field, ev.text.text);
            break;
        default:
            break;
    }
}

// run() calls this after it has emptied the event queue, so the press from clickAt has been
// handled and the loop gets a turn with the finger down before the release arrives.
void releasePendingClicks(SdlDevice::Window& w) {
    if (w.pendingRelease.empty()) return;
    auto ups = std::move(w.pendingRelease);
    w.pendingRelease.clear();
    for (auto& up : ups) SDL_PushEvent(&up);
}

// Called on every turn of the loop; textInput remembers what SDL was last told, so text input
// starts or stops only when the focus changes.
void updateTextInput(SdlDevice& device, SdlDevice::Window& w) {
    TextField* field = focusedField(device);
    if (field && !w.textInput) {
        Bounds b = field->bounds();
        // SDL wants window points, so content coordinates are scaled to surface pixels, shifted by
        // the box and divided by pointScale.
        SDL_Rect r{static_cast<int>((b.xMin * w.scale + w.box.x) / w.pointScale),
                   static_cast<int>((b.yMin * w.scale + w.box.y) / w.pointScale),
                   static_cast<int>((b.xMax - b.xMin) * w.scale / w.pointScale),
                   static_cast<int>((b.yMax - b.yMin) * w.scale / w.pointScale)};
        SDL_SetTextInputRect(&r);
        SDL_StartTextInput();
        w.textInput = true;
    } else if (!field && w.textInput) {
        SDL_StopTextInput();
        w.textInput = false;
    }
}

void SdlDevice::clickAt(double contentX, double contentY) {
    Window& w = *win_;
    if (!w.window) return;
    int x = static_cast<int>(std::lround((contentX * w.scale + w.box.x) / w.pointScale));
    int y = static_cast<int>(std::lround((contentY * w.scale + w.box.y) / w.pointScale));
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.windowID = SDL_GetWindowID(w.window);
    down.button.button = SDL_BUTTON_LEFT;
    down.button.state = SDL_PRESSED;
    down.button.clicks = 1;
    down.button.x = x;
    down.button.y = y;
    SDL_Event up = down;
    up.type = SDL_MOUSEBUTTONUP;
    up.button.state = SDL_RELEASED;
    SDL_PushEvent(&down);
    // Held back for releasePendingClicks; queued right away, press and release could be handled in
    // the same turn.
    w.pendingRelease.push_back(up);
}

// Press and release are queued together and go through onKey like real keys, so their effect
// depends on the focus and platform at that time.
void SdlDevice::pressKey(Key key) {
    const SDL_Keycode sym = key == Key::Escape      ? SDLK_ESCAPE
                            : key == Key::Backspace ? SDLK_BACKSPACE
                                                    : SDLK_RETURN;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

void SdlDevice::typeText(const std::string& text) {
    // SDL carries typed text in pieces of up to 31 bytes, cut between characters.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = std::min<std::size_t>(text.size() - i, SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
        // Steps back while the next piece would start with a UTF-8 continuation byte. After 30
        // ASCII bytes and a two-byte character, n drops from 31 to 30 and the character opens the
        // next piece. Stopping at 1 keeps the loop moving on malformed text.
        while (n > 1 && i + n < text.size() &&
               (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
            --n;
        // Zeroed because copy writes no terminator; with at most 31 bytes copied, the final zero
        // remains.
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        text.copy(e.text.text, n, i);
        SDL_PushEvent(&e);
        i += n;
    }
}

}  // namespace engine
