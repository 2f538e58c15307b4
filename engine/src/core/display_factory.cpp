// The factories of display objects (Display): each builds an object of one device and puts it
// at the front of its parent. Images are resolved to their @2x/@4x variant by the Graphics.
#include <string>

#include "engine/device.h"
#include "engine/display.h"

namespace engine {

namespace {
// Each factory creates the object, sets its geometry and only then inserts it through one shared
// helper, which leaves it unattached when the parent is null, so the returned pointer is then its
// only owner. Images take an extra path: the file is resolved for the device's content scale, its
// pixel size is read, and the variant's factor turns pixels into content units. A missing or
// unreadable image is logged but still yields an object.
template <class T>
std::shared_ptr<T> placed(std::shared_ptr<T> obj, Group* parent) {
    if (parent) parent->insert(obj);
    return obj;
}

bool endsWith(const std::string& s, const std::string& tail) {
    // The length test comes first because the unsigned subtraction would wrap for a shorter
    // string.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The factor between a resolved file's pixels and the nominal image: 4 for "@4x", 2 for "@2x".
double variantFactor(const std::string& requested, const std::string& resolved) {
    auto dot = requested.find_last_of('.');
    std::string stem = dot == std::string::npos ? requested : requested.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : requested.substr(dot);
    if (endsWith(resolved, stem + "@4x" + ext)) return 4;
    if (endsWith(resolved, stem + "@2x" + ext)) return 2;
    return 1;
}
}  // namespace

double Display::contentScale() const {
    return device_.metrics().contentScale;
}

std::shared_ptr<Group> Display::newGroup(Group* parent) {
    return placed(std::make_shared<Group>(device_), parent);
}

std::shared_ptr<Rect> Display::newRect(Group* parent, double x, double y, double w, double h) {
    auto r = std::make_shared<Rect>(device_, w, h);
    r->x = x;
    r->y = y;
    return placed(std::move(r), parent);
}

std::shared_ptr<RoundedRect> Display::newRoundedRect(Group* parent, double x, double y, double w,
                                                     double h, double cornerRadius) {
    auto r = std::make_shared<RoundedRect>(device_, w, h, cornerRadius);
    r->x = x;
    r->y = y;
    return placed(std::move(r), parent);
}

std::shared_ptr<Image> Display::newImage(Group* parent, const std::string& file, double w,
                                         double h) {
    Graphics& g = device_.graphics();
    std::string resolved = file.empty() ? std::string() : g.resolveImage(file, contentScale());
    int pw = 0, ph = 0;
    if (!resolved.empty()) {
        if (auto size = g.imageSize(resolved)) {
            pw = size->first;
            ph = size->second;
        } else {
            device_.log().warning("image \"" + file + "\" cannot be read: " + resolved);
            // Cleared so that an unreadable file is treated like one not found: factor 1 and a
            // pixel size of 0.
            resolved.clear();
        }
    } else {
        device_.log().warning("image \"" + file + "\" not found");
    }
    double factor = resolved.empty() ? 1 : variantFactor(file, resolved);
    // A size of zero or less asks for the natural one: 200 pixels from an @2x file make 100 units.
    // Each dimension is filled in separately, so giving only one doesn't keep the proportions.
    if (w <= 0) w = pw / factor;
    if (h <= 0) h = ph / factor;
    auto img = std::make_shared<Image>(device_, file, resolved, w, h);
    img->pixelWidth = pw;
    img->pixelHeight = ph;
    img->pixelsPerUnit = factor;
    return placed(std::move(img), parent);
}

std::shared_ptr<Text> Display::newText(Group* parent, const std::string& text, double x, double y,
                                       TextStyle style) {
    auto t = std::make_shared<Text>(device_, text, std::move(style));
    t->x = x;
    t->y = y;
    return placed(std::move(t), parent);
}

std::shared_ptr<Line> Display::newLine(Group* parent, std::vector<Point> points) {
    return placed(std::make_shared<Line>(device_, std::move(points)), parent);
}

}  // namespace engine
