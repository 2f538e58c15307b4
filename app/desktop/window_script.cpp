// Steps run inside the real window (tests, benchmarks): see window_script.h.
#include "desktop/window_script.h"

#include <array>
#include <fstream>
#include <sstream>

#include "engine/finder.h"
#include "shell/screen_names.h"

namespace quiz::desktop {

namespace {

// Reads a script of window steps and plays it against the real window, one step after another.
// loadWindowScript turns the lines into steps, or stops at the first line it cannot read. After
// start, a frame listener calls onFrame, which hands the current step to stepDone; pass moves on
// to the next step and fail ends the run. result_ is -1 while the script is undecided, 0 when it
// has passed and 1 when it has failed. windowClosed must be called after the device's run, because
// a waitExit step is decided there.
constexpr double kDefaultTimeoutMs = 10000;
constexpr double kAutoplayTimeoutMs = 300000;

// Splits a line at blanks; a token that opens with a double quote runs to the next one and may
// hold blanks, so tap "Mon jeu" gives tap and Mon jeu. A quote inside an unquoted token is an
// ordinary character. ok turns false when an opening quote is not closed.
std::vector<std::string> tokens(const std::string& line, bool& ok) {
    std::vector<std::string> out;
    ok = true;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
        } else if (line[i] == '"') {
            auto end = line.find('"', i + 1);
            if (end == std::string::npos) {
                ok = false;
                return out;
            }
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            auto end = line.find_first_of(" \t", i);
            if (end == std::string::npos) end = line.size();
            out.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

// The whole text must be the number: "12" leaves the stream at its end and is accepted, while
// "12ms" has characters left over and is refused.
bool number(const std::string& s, double& out) {
    std::istringstream in(s);
    in >> out;
    return !in.fail() && in.eof();
}

// A target as written ("text", #id, or field:LABEL) into the step's fields.
void setTarget(ScriptStep& s, const std::string& written) {
    auto target = engine::Target::parse(written);
    s.text = written;  // as written, for the step's lines
    if (target.by == engine::Target::By::Id) s.id = target.key;
    if (target.by == engine::Target::By::Field) s.field = target.key;
}

// The object a target names, front first, by the finder's rules.
engine::DisplayObject* find(engine::SdlDevice& device, const engine::Target& target) {
    auto found = engine::findTarget(device, target);
    return found.empty() ? nullptr : found.front();
}
engine::DisplayObject* find(engine::SdlDevice& device, const std::string& written) {
    return find(device, engine::Target::parse(written));
}

void tapObject(engine::SdlDevice& device, const engine::DisplayObject& o) {
    engine::Point p = engine::tapPoint(device, o);
    device.clickAt(p.x, p.y);
}

}  // namespace

std::optional<std::vector<ScriptStep>> loadWindowScript(const std::string& path,
                                                        std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + " cannot be read";
        return std::nullopt;
    }
    std::vector<ScriptStep> steps;
    std::string line;
    int n = 0;
    using K = ScriptStep::Kind;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in a message or a step is the line's
        // place in the file.
        ++n;
        bool ok = true;
        auto t = tokens(line, ok);
        // ok is tested first: an unclosed quote at the start of a line leaves t empty, and that
        // line must reach the error below, not be skipped as blank. For an empty quoted token,
        // t[0][0] reads the terminator, which is valid.
        if (ok && (t.empty() || t[0][0] == '#')) continue;
        auto bad = [&](const std::string& why) {
            error = path + ":" + std::to_string(n) + ": " + why;
            return std::nullopt;
        };
        if (!ok) return bad("unclosed quote");
        ScriptStep s;
        s.line = n;
        double x = 0, y = 0;
        const std::string& cmd = t[0];
        auto arg = [&](std::size_t i) { return i < t.size() ? t[i] : std::string(); };
        auto timeout = [&](std::size_t i, double def) {
            s.ms = def;
            return i >= t.size() || number(t[i], s.ms);
        };
        // The conditions check the token count first, because && then stops before t is read past
        // its end; the tests also fill in numbers as they go. A known command with wrong arguments
        // falls through to the error at the end.
        if (cmd == "wait" && t.size() == 2 && number(t[1], s.ms)) {
            s.kind = K::Wait;
        } else if (cmd == "waitFor" && t.size() >= 2 && t.size() <= 3 &&
                   timeout(2, kDefaultTimeoutMs)) {
            s.kind = K::WaitFor;
            setTarget(s, t[1]);
        } else if (cmd == "waitScene" && t.size() >= 2 && t.size() <= 3 &&
                   timeout(2, kDefaultTimeoutMs)) {
            s.kind = K::WaitScene;
            s.text = t[1];
        } else if (cmd == "tap" && t.size() == 2) {
            s.kind = K::TapOn;
            setTarget(s, t[1]);
        } else if (cmd == "tapAt" && t.size() == 3 && number(t[1], x) && number(t[2], y)) {
            s.kind = K::TapOn;
            s.x = x;
            s.y = y;
        } else if (cmd == "key" && t.size() == 2 &&
                   (t[1] == "back" || t[1] == "escape" || t[1] == "backspace" ||
                    t[1] == "return")) {
            s.kind = K::PressKey;
            s.text = t[1];
        } else if (cmd == "type" && t.size() == 2) {
            s.kind = K::TypeText;
            s.text = t[1];
        } else if (cmd == "screenshot" && t.size() == 2) {
            s.kind = K::Screenshot;
            s.text = t[1];
        } else if (cmd == "autoplay" && t.size() <= 2 && timeout(1, kAutoplayTimeoutMs)) {
            s.kind = K::Autoplay;
        } else if (cmd == "quit" && t.size() == 1) {
            s.kind = K::Quit;
        } else if (cmd == "waitExit" && t.size() <= 2 && timeout(1, kDefaultTimeoutMs)) {
            s.kind = K::WaitExit;
        } else {
            return bad("cannot read \"" + line + "\" (" + arg(0) + ")");
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

// The automatic player: on each screen of a solo game it does what a player would, a little
// after the screen is ready, and stops at the end-of-game alert.
struct WindowScript::Autoplay {
    std::string scene;
    double sceneSinceMs = 0;
    // Far in the past, so the pause between taps does not hold back the first one.
    double lastTapMs = -1e9;
    double countdownSeenMs = -1;
    bool answered = false;
    std::size_t betTry = 0;
    int questions = 0;
};

WindowScript::WindowScript(engine::SdlDevice& device, std::vector<ScriptStep> steps,
                           std::ostream& out)
    : device_(device), steps_(std::move(steps)), out_(out) {}

WindowScript::~WindowScript() {
    // The listener captures this, so it must not outlive the script.
    if (frameListener_) device_.loop().removeFrameListener(frameListener_);
}

void WindowScript::start() {
    frameListener_ = device_.loop().addFrameListener([this](double) { onFrame(); });
}

// Of the steps still open, waitExit alone can pass here, if the app asked to exit; with another
// one result_ stays at -1, which main reports as a failure.
void WindowScript::windowClosed() {
    if (result_ != -1 || next_ >= steps_.size()) return;
    if (steps_[next_].kind == ScriptStep::Kind::WaitExit && device_.system().exitRequested()) {
        pass("the app asked to close");
        // pass has already moved next_ on, so this asks whether steps remain after waitExit; they
        // can no longer run, and that counts as a failure.
        if (next_ < steps_.size()) {
            out_ << "steps after waitExit were not run" << std::endl;
            result_ = 1;
            return;
        }
        out_ << "script passed: " << steps_.size() << " steps" << std::endl;
        result_ = 0;
    }
}

void WindowScript::fail(const std::string& why) {
    const ScriptStep& s = steps_[next_];
    out_ << "step " << (next_ + 1) << " (line " << s.line << ") FAILED: " << why << std::endl;
    result_ = 1;
    device_.close();
}

void WindowScript::pass(const std::string& detail) {
    const ScriptStep& s = steps_[next_];
    out_ << "step " << (next_ + 1) << " (line " << s.line << ") ok" << (detail.empty() ? "" : ": ")
         << detail << std::endl;
    ++next_;
    // Makes onFrame take a new start time, so a step's timeout counts from its own first frame.
    stepStartMs_ = -1;
}

void WindowScript::onFrame() {
    // stepBusy_ holds the step while a screenshot is being saved, so later frames do not ask for
    // it again.
    if (result_ != -1 || stepBusy_) return;
    // At most one step is handled per frame, and the end is noticed on the frame after the last
    // pass: three steps that each pass at once need four frames.
    if (next_ >= steps_.size()) {
        out_ << "script passed: " << steps_.size() << " steps" << std::endl;
        result_ = 0;
        device_.close();
        return;
    }
    const double now = device_.clock().sinceLaunchMs();
    if (stepStartMs_ < 0) stepStartMs_ = now;
    stepDone(steps_[next_], now);
}

bool WindowScript::stepDone(const ScriptStep& s, double now) {
    using K = ScriptStep::Kind;
    const double elapsed = now - stepStartMs_;
    switch (s.kind) {
        case K::Wait:
            if (elapsed >= s.ms) pass();
            return true;
        case K::WaitFor:
            if (find(device_, s.target()))
                pass(s.text + " shown after " + std::to_string(static_cast<int>(elapsed)) + " ms");
            else if (elapsed > s.ms)
                fail(s.text + " not shown within " + std::to_string(static_cast<int>(s.ms)) +
                     " ms (screen " + device_.scenes().currentSceneName() + ")");
            return true;
        case K::WaitScene:
            if (device_.scenes().currentSceneName() == s.text)
                pass(s.text + " after " + std::to_string(static_cast<int>(elapsed)) + " ms");
            else if (elapsed > s.ms)
                fail("the screen is " + device_.scenes().currentSceneName() + ", not " + s.text);
            return true;
        case K::TapOn:
            // Unlike waitFor, a tap does not wait: if its target is not shown on the step's first
            // frame the step fails, so a target that takes time to appear needs a waitFor before
            // it.
            if (s.x && s.y) {
                device_.clickAt(*s.x, *s.y);
                pass();
            } else if (auto* o = find(device_, s.target())) {
                tapObject(device_, *o);
                engine::Bounds b = o->bounds();
                engine::Point p0 = device_.contentToWindowPixel({b.xMin, b.yMin});
                engine::Point p1 = device_.contentToWindowPixel({b.xMax, b.yMax});
                std::ostringstream where;
                where << "tapped " << s.text << " (window pixels " << static_cast<int>(p0.x) << " "
                      << static_cast<int>(p0.y) << " " << static_cast<int>(p1.x) << " "
                      << static_cast<int>(p1.y) << ")";
                pass(where.str());
            } else {
                fail(s.text + " is not shown (screen " + device_.scenes().currentSceneName() + ")");
            }
            return true;
        case K::PressKey:
            device_.pressKey(s.text == "back" || s.text == "escape" ? engine::SdlDevice::Key::Escape
                             : s.text == "backspace" ? engine::SdlDevice::Key::Backspace
                                                     : engine::SdlDevice::Key::Return);
            pass(s.text);
            return true;
        case K::TypeText:
            device_.typeText(s.text);
            pass();
            return true;
        case K::Screenshot: {
            // Set before the request, so that it is still cleared in the end if the callback runs
            // at once.
            stepBusy_ = true;
            std::string path = s.text;
            device_.screenshotWindow(path, [this, path](bool written) {
                stepBusy_ = false;
                if (written)
                    pass("window saved as " + path);
                else
                    fail("the window could not be saved as " + path);
            });
            return true;
        }
        case K::Autoplay:
            // The player's memory is made on the step's first frame and kept between frames;
            // dropping it after pass gives a later autoplay step a fresh one.
            if (!play_) play_ = std::make_unique<Autoplay>();
            if (autoplayTurn(now)) {
                pass("played " + std::to_string(play_->questions) + " questions");
                play_.reset();
            } else if (result_ == -1 && elapsed > s.ms) {
                fail("the game did not end within " + std::to_string(static_cast<int>(s.ms)) +
                     " ms (screen " + device_.scenes().currentSceneName() + ")");
            }
            return true;
        case K::WaitExit:
            if (elapsed > s.ms) fail("the app did not ask to close");
            return true;
        case K::Quit:
            // pass counts this step too, so next_ is then the number of steps run, quit included;
            // steps written after it are not run and the script still passes.
            pass();
            result_ = 0;
            out_ << "script passed: " << next_ << " steps (ended by quit)" << std::endl;
            device_.close();
            return true;
        default:  // the flows' own steps: a window script cannot name them
            fail("not a window step");
            return true;
    }
    return true;
}

// Makes one frame's move in a solo game, chosen by the alert or the screen shown. True means that
// the end-of-game alert has appeared; another alert fails the step, and false is returned both
// after that failure and while the game goes on.
bool WindowScript::autoplayTurn(double now) {
    Autoplay& p = *play_;
    if (auto alert = device_.ui().currentAlert()) {
        if (alert->title == "Partie terminée") return true;
        fail("alert \"" + alert->title + "\": " + alert->text);
        return false;
    }
    const std::string scene = device_.scenes().currentSceneName();
    // A new screen name starts the waits, the countdown and the answer afresh; lastTapMs is kept,
    // so the pause between taps also holds across screens.
    if (scene != p.scene) {
        p.scene = scene;
        p.sceneSinceMs = now;
        p.countdownSeenMs = -1;
        p.answered = false;
        p.betTry = 0;
    }
    const double onScreen = now - p.sceneSinceMs;
    // Both waits must be over: 800 ms after a screen appears no tap is made yet, even if the last
    // tap is long past.
    const bool mayTap = now - p.lastTapMs > 700 && onScreen > 900;
    auto tapId = [&](const std::string& id) {
        auto* o = find(device_, "#" + id);
        if (!o) return false;
        tapObject(device_, *o);
        p.lastTapMs = now;
        return true;
    };
    if (mayTap && find(device_, "COMMENCER")) {  // a round's introduction
        tapObject(device_, *find(device_, "COMMENCER"));
        p.lastTapMs = now;
    } else if (scene == screens::kChoosePerson && mayTap) {
        tapId("face1");
    } else if (scene == screens::kBet && mayTap) {
        // Round two: the first bet still free; a used token does not take the tap.
        static constexpr std::array kBets = {"bet10", "bet20", "bet30", "bet40"};
        for (std::size_t i = 0; i < kBets.size(); ++i) {
            // tapId tells that a token was found, not that it took the tap, so the next try starts
            // one further on: after bet10, betTry is 1 and the order is bet20, bet30, bet40,
            // bet10.
            std::size_t k = (p.betTry + i) % kBets.size();
            if (tapId(kBets[k])) {
                p.betTry = k + 1;
                break;
            }
        }
    } else if (scene == screens::kAnswerQuestion && !p.answered) {
        // Answer a few seconds into the countdown, so that it is seen running.
        if (p.countdownSeenMs < 0 && find(device_, "#countdown")) p.countdownSeenMs = now;
        // tapId comes last, so the tap is made only once more than 3000 ms have passed since the
        // countdown was first seen; answered then stops further taps on this screen.
        if (p.countdownSeenMs >= 0 && now - p.countdownSeenMs > 3000 && tapId("rowA")) {
            p.answered = true;
            ++p.questions;
        }
    }
    return false;
}

}  // namespace quiz::desktop
