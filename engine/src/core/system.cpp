// The system side of a device: device profiles, system events, key events with consumption
// and app-wide named events. Listeners may add or remove listeners while being called.
#include "engine/system.h"

#include <algorithm>

namespace engine {

// System, key and named events each have their own listener list, while one counter hands out ids
// for all three, so an id is never shared between kinds. A dispatch walks a copy of its list and
// looks up each id in the live list just before the call: a listener removed meanwhile is skipped,
// and one added meanwhile waits for the next dispatch. System and named events run in order of
// registration, keys run newest first until one is consumed. Device profiles are separate from
// this and come from a fixed table of names.
DeviceProfile DeviceProfile::named(const std::string& name) {
    DeviceProfile p;
    p.name = name;
    if (name == "iphonex") {
        p.pixelWidth = 1125;
        p.pixelHeight = 2436;
        p.platform = "ios";
    } else if (name == "android") {
        p.pixelWidth = 1080;
        p.pixelHeight = 1920;
        p.platform = "android";
        p.deviceId = "00000000-0000-4000-8000-000000000002";
    } else if (name == "iphone5") {
        p.pixelWidth = 640;
        p.pixelHeight = 1136;
        p.platform = "ios";
    } else if (name == "phone" || name == "iphone4") {
        p.pixelWidth = 640;
        p.pixelHeight = 960;
        p.platform = "ios";
    } else {
        // The other fields keep the defaults declared in the struct.
        p.name = "iphone4";  // unknown names fall back to the default phone
    }
    return p;
}

ListenerId System::addSystemListener(std::function<void(SystemEventType)> fn) {
    ListenerId id = nextId_++;
    systemListeners_.emplace_back(id, std::move(fn));
    return id;
}

void System::removeSystemListener(ListenerId id) {
    // An id that is absent or already removed changes nothing.
    std::erase_if(systemListeners_, [id](const auto& l) { return l.first == id; });
}

ListenerId System::addKeyListener(std::function<bool(const KeyEvent&)> fn) {
    ListenerId id = nextId_++;
    keyListeners_.emplace_back(id, std::move(fn));
    return id;
}

void System::removeKeyListener(ListenerId id) {
    std::erase_if(keyListeners_, [id](const auto& l) { return l.first == id; });
}

ListenerId System::addEventListener(const std::string& name, std::function<void(const Json&)> fn) {
    ListenerId id = nextId_++;
    eventListeners_.push_back({id, name, std::move(fn)});
    return id;
}

void System::removeEventListener(ListenerId id) {
    std::erase_if(eventListeners_, [id](const Named& l) { return l.id == id; });
}

void System::dispatchSystemEvent(SystemEventType type) {
    // Walking a copy keeps the loop valid when a listener edits the list, and keeps a function
    // alive while it removes itself.
    auto copy = systemListeners_;
    for (auto& [id, fn] : copy) {
        ListenerId lid = id;
        bool present = std::any_of(systemListeners_.begin(), systemListeners_.end(),
                                   [lid](const auto& l) { return l.first == lid; });
        if (present && fn) fn(type);
    }
}

bool System::dispatchKeyEvent(const KeyEvent& e) {
    auto copy = keyListeners_;
    // With listeners 1, 2 and 3, if 3 returns false and 2 returns true, 1 does not hear the key.
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
        ListenerId lid = it->first;
        bool present = std::any_of(keyListeners_.begin(), keyListeners_.end(),
                                   [lid](const auto& l) { return l.first == lid; });
        if (present && it->second && it->second(e)) return true;
    }
    return false;
}

void System::dispatchEvent(const std::string& name, const Json& payload) {
    auto copy = eventListeners_;
    for (auto& l : copy) {
        ListenerId lid = l.id;
        bool present = std::any_of(eventListeners_.begin(), eventListeners_.end(),
                                   [lid](const Named& n) { return n.id == lid; });
        if (present && l.name == name && l.fn) l.fn(payload);
    }
}

}  // namespace engine
