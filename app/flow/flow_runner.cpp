// The flow runner: one headless device and one app, driven step by step.
#include "flow/flow_runner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "engine/finder.h"
#include "engine/headless.h"
#include "shell/app.h"
#include "shell/native_plugin.h"
#include "shell/utils.h"

namespace quiz::flow {

namespace {

namespace fs = std::filesystem;

// Passed by shown() as the limit on how many visible texts a failure message quotes, so that a
// crowded screen still gives one readable line.
constexpr std::size_t kShownTextsInMessages = 12;

// Result of one step. The detail serves both cases: run() prints it after "FAILED: " on failure
// and in brackets after "ok" on success, where an empty one prints nothing.
struct Outcome {
    bool ok = true;
    std::string detail;
    static Outcome pass(std::string d = {}) { return {true, std::move(d)}; }
    static Outcome fail(std::string d) { return {false, std::move(d)}; }
};

std::string inQuotes(const std::string& s) {
    return "\"" + s + "\"";
}

// Items are joined without quotes: {"home", "quiz"} reads [home, quiz], and an empty list reads
// [].
std::string listOf(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + "]";
}

// Rounds to one decimal for messages, so (12.34, 5) reads (12.3, 5.0). snprintf cuts an overlong
// result at the buffer's end instead of writing past it.
std::string pointText(engine::Point p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%.1f, %.1f)", p.x, p.y);
    return buf;
}

// Builds the device description from the launch options. A known name is tried before the size
// form, so "800x600" is parsed just because it is not in knownProfiles(); it gives a profile of
// that name, 800 pixels wide and 600 high, with the other fields at their defaults. readLaunch has
// already rejected any other profile text in a flow file.
engine::DeviceProfile profileFor(const Launch& launch) {
    engine::DeviceProfile p;
    int w = 0, h = 0;
    bool known = false;
    for (const auto& k : knownProfiles()) known = known || k == launch.profile;
    if (known) {
        p = engine::DeviceProfile::named(launch.profile);
    } else if (std::sscanf(launch.profile.c_str(), "%dx%d", &w, &h) == 2) {
        p.name = launch.profile;
        p.pixelWidth = w;
        p.pixelHeight = h;
    }
    // These overrides must follow the choice above, because assigning a named profile to p
    // replaces the whole object. The environment is set in every case: without a launch value it
    // becomes "device", whatever the named profile held.
    if (launch.platform) p.platform = *launch.platform;
    p.environment = launch.environment.value_or("device");
    return p;
}

// The companion plugin as a flow sees it: counts the recognition requests, and either hands
// everything to the app's own plugin or, scripted, recognises nothing by itself (the flow's
// syncEvent steps answer instead) while screen views still reach the app's plugin.
class FlowPlugin : public NativePlugin {
  public:
    // Takes ownership of the app's own plugin but keeps just a reference to the log, which
    // therefore has to outlive this object. launch() passes the device's log, and ~Runner destroys
    // the app, and this plugin with it, before the device.
    FlowPlugin(std::unique_ptr<NativePlugin> inner, bool scripted, engine::Log& log)
        : inner_(std::move(inner)), scripted_(scripted), log_(log) {}
    void viewEvent(const std::string& name) override { inner_->viewEvent(name); }
    void setFingerprint(const std::string& path) override {
        // A scripted run logs the path and stops here, so the inner plugin does not receive it.
        if (scripted_) return log_.info("flow plugin: fingerprint " + path);
        inner_->setFingerprint(path);
    }
    // Scripted mode answers true even if setFingerprint() was not called, since no real
    // fingerprint is needed when the flow supplies the recognition results.
    bool hasFingerprint() const override { return scripted_ || inner_->hasFingerprint(); }
    void startRecognition() override {
        // Counted before the mode is checked, so requests add up in both modes. stop() does not
        // lower the count and nothing resets it: an assertRecognitions step compares with the
        // total since the plugin was put in place.
        ++recognitions;
        if (!scripted_) inner_->startRecognition();
    }
    void stop() override {
        if (!scripted_) inner_->stop();
    }
    int recognitions = 0;

  private:
    std::unique_ptr<NativePlugin> inner_;
    bool scripted_;
    engine::Log& log_;
};

// Plays one script from launch to the last step or the first failure. run() calls launch() to
// build the device, the app and the plugin wrapper, then hands the steps one at a time to
// runStep(), which acts on the device or the app and returns an Outcome to print. All steps share
// that one device and app, so each starts from the state its predecessors left. launch() must
// succeed before runStep() is used, because the steps dereference the pointers it fills.
class Runner {
  public:
    // The script, options and stream are held by reference and must outlive the Runner.
    Runner(const Script& script, const RunOptions& options, std::ostream& out)
        : script_(script), options_(options), out_(out) {
        bool verbose = options.verbose;
        // The sink captures a copy of the flag, so it does not depend on the Runner's lifetime.
        log_.setSink([verbose](engine::LogLevel level, std::string_view line) {
            if (verbose || level >= engine::LogLevel::Warning)
                std::cerr << "    | " << line << "\n";
        });
    }

    ~Runner() {
        app_.reset();  // the app before the device it runs on
        device_.reset();
    }

    // When launch() returns false it has already printed the reason, so this adds no message. A
    // script with an empty step list passes with "passed: 0 steps".
    int run() {
        if (!launch()) return kFlowUnusable;
        std::size_t n = script_.steps.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Step& step = script_.steps[i];
            // The step runs before its line is printed, so the line can carry the result, for
            // example: 2. tapOn: "Play" ... ok (at (120.0, 300.0)).
            Outcome o = runStep(step);
            out_ << "  " << (i + 1) << ". " << step.summary << " ... "
                 << (o.ok ? "ok" : "FAILED: " + o.detail);
            if (o.ok && !o.detail.empty()) out_ << " (" << o.detail << ")";
            // std::endl flushes, so the results of finished steps are already out if a later step
            // hangs or crashes.
            out_ << std::endl;
            if (!o.ok) {
                out_ << "FAILED at step " << (i + 1) << " (line " << step.line
                     << "): " << step.summary << std::endl;
                return kFlowStepFailed;
            }
        }
        out_ << "passed: " << n << " steps" << std::endl;
        return kFlowPassed;
    }

  private:
    // Returns false for a fixture that cannot be opened or is not a JSON object; both are found
    // before the device exists. The order matters: the HTTP client and seed go into the options,
    // the options into the device, the user into its store, and then the app starts.
    bool launch() {
        const Launch& l = script_.launch;
        engine::DeviceProfile profile = profileFor(l);
        engine::HeadlessOptions opts;
        Config config;
        std::string backendText = "no back-end (every request answers 404)";
        std::string base = kFixtureBase;
        if (l.backendIsUrl()) {
            base = *l.backend;
            // Reading the last character needs a non-empty address, which readLaunch guarantees.
            // The added slash gives the address the same ending as kFixtureBase.
            if (base.back() != '/') base += '/';
            // Network answers arrive in real time, so the device follows the real clock here; the
            // fixture branch leaves this option at its default.
            opts.realClock = true;
            // The client is made before the device and its log exist, which is why the Runner
            // keeps a log of its own.
            opts.http = engine::makeCurlHttp(log_);
            backendText = "back-end " + base + " on the real clock";
        } else {
            // Without a backend entry this empty object is what FakeHttp receives, and the fixture
            // folder stays the script's own.
            engine::Json fixture = engine::Json::object();
            std::string fixtureDir = script_.dir;
            if (l.backend) {
                // A relative name is resolved against the script's folder, not the working
                // directory: "data/a.json" in a script from "flows" opens flows/data/a.json, and
                // fixtureDir then becomes flows/data. An absolute path replaces the script's
                // folder.
                fs::path file = fs::path(script_.dir) / *l.backend;
                std::ifstream in(file, std::ios::binary);
                if (!in) {
                    out_ << script_.path << ": the fixture " << file.string() << " cannot be read"
                         << std::endl;
                    return false;
                }
                // With the last argument false, the parser returns a discarded value instead of
                // throwing. That value is not an object, so malformed JSON and valid JSON of
                // another type both end in the message below.
                fixture = engine::Json::parse(in, nullptr, false);
                if (!fixture.is_object()) {
                    out_ << script_.path << ": the fixture " << file.string()
                         << " is not a JSON object" << std::endl;
                    return false;
                }
                fixtureDir = file.parent_path().string();
                backendText = "fixture " + *l.backend;
            }
            // FakeHttp is built before the device it will serve, so it gets a callback that looks
            // up device_ when called and answers 0 until the device is in place.
            opts.http = std::make_unique<engine::FakeHttp>(
                base, std::move(fixture), fixtureDir,
                [this] { return device_ ? device_->clock().sinceLaunchMs() : 0.0; }, log_);
        }
        // The three addresses are the same back-end, and they are filled in before
        // probeFromBackend() works on the config.
        config.backendBase = base;
        config.rulesBase = base;
        config.audienceBase = base;
        config.probeFromBackend();
        if (l.seed) opts.seed = *l.seed;

        // opts is moved from here, so any option has to be set above this line.
        device_ = std::make_unique<engine::HeadlessDevice>(profile, std::move(opts));
        bool verbose = options_.verbose;
        device_->log().setSink([verbose](engine::LogLevel level, std::string_view line) {
            if (verbose || level >= engine::LogLevel::Warning)
                std::cerr << "    | " << line << "\n";
        });
        // Stored before the app is created, so the record is there whenever the app first reads
        // it.
        if (l.user) device_->store().set("user", *l.user);

        out_ << "flow " << script_.path << ": " << profile.name << " " << profile.pixelWidth << "x"
             << profile.pixelHeight << ", " << profile.platform << ", " << profile.environment
             << ", " << backendText << std::endl;
        app_ = std::make_unique<App>(*device_, config);
        app_->start();
        // Wraps whichever plugin the app holds once start() has returned. Counting begins with
        // this swap, so requests made during start() are not included.
        auto plugin = std::make_unique<FlowPlugin>(std::move(app_->nativePlugin),
                                                   l.recognitionIsScripted(), device_->log());
        // The raw pointer is taken before ownership moves to the app. Moving a unique_ptr leaves
        // the object where it is, so the pointer stays good while the app keeps this plugin.
        plugin_ = plugin.get();
        app_->nativePlugin = std::move(plugin);
        app_->nativePlugin->installWatchdog(*app_);
        return true;
    }

    // Performs one step and turns its result into an Outcome. The exit check comes first, so once
    // the app has asked to close, any further step fails. A pressKey that causes the closing still
    // passes and mentions it in its detail; the step after it is the one that fails.
    Outcome runStep(const Step& s) {
        if (device_->system().exitRequested())
            return Outcome::fail("the app has closed (it asked the system to close it)");
        using K = Step::Kind;
        switch (s.kind) {
            case K::Wait:
                device_->advance(s.ms);
                return Outcome::pass();
            case K::TapOn:
                return tapOn(s);
            case K::TypeText: {
                auto* field = engine::findField(*device_, s.field);
                if (!field) return noField(s.field);
                device_->typeText(*field, s.text);
                return Outcome::pass();
            }
            case K::PressReturn: {
                auto* field = engine::findField(*device_, s.field);
                if (!field) return noField(s.field);
                device_->pressReturn(*field);
                return Outcome::pass();
            }
            case K::PressKey: {
                // A key that nothing consumes is not a failure; the detail just records which it
                // was.
                bool consumed = device_->pressKey(s.text);
                std::string d = consumed ? "consumed" : "not consumed";
                if (device_->system().exitRequested()) d += "; the app asked to close";
                return Outcome::pass(d);
            }
            case K::AnswerAlert: {
                // Fetched before answering, so that a failed answer can be explained with the
                // alert's title and its buttons.
                auto alert = device_->ui().currentAlert();
                if (!alert) return Outcome::fail("no alert is shown");
                if (!device_->answerAlert(s.text))
                    return Outcome::fail("the alert " + inQuotes(alert->title) + " has no button " +
                                         inQuotes(s.text) + " (buttons: " + listOf(alert->buttons) +
                                         ")");
                return Outcome::pass();
            }
            case K::CloseAlert:
                if (!device_->closeAlert()) return Outcome::fail("no alert is shown");
                return Outcome::pass();
            case K::AssertScene: {
                std::string current = device_->scenes().currentSceneName();
                std::string overlay = device_->scenes().overlayName();
                // Either name is enough: with "menu" on screen under the overlay "settings", both
                // assertScene: menu and assertScene: settings pass.
                if (current == s.text || (!overlay.empty() && overlay == s.text))
                    return Outcome::pass();
                return Outcome::fail("the current screen is " +
                                     (current.empty() ? std::string("none") : current) +
                                     (overlay.empty() ? "" : " with the overlay " + overlay));
            }
            case K::AssertVisible:
                if (!engine::visibleTexts(*device_, s.text, s.contains).empty())
                    return Outcome::pass();
                return Outcome::fail(
                    std::string(s.contains ? "no visible text contains " : "no visible text ") +
                    inQuotes(s.text) + "; shown: " + shown());
            case K::AssertNotVisible: {
                auto found = engine::visibleTexts(*device_, s.text, s.contains);
                if (found.empty()) return Outcome::pass();
                // When several texts match, the first one found is reported with its position.
                return Outcome::fail(inQuotes(found.front()->displayedText()) + " is visible at " +
                                     pointText(engine::tapPoint(*device_, *found.front())));
            }
            case K::AssertAlert: {
                auto alert = device_->ui().currentAlert();
                if (!alert) return Outcome::fail("no alert is shown");
                // The title must be equal; the text is compared only if the step gave one.
                if (alert->title != s.title || (s.alertText && alert->text != *s.alertText))
                    return Outcome::fail("the alert shown is {title: " + inQuotes(alert->title) +
                                         ", text: " + inQuotes(alert->text) + "}");
                return Outcome::pass();
            }
            case K::AssertBackStack: {
                const auto& stack = app_->utils->backStack();
                // Names, order and length must all agree.
                if (stack == s.names) return Outcome::pass();
                return Outcome::fail("the back stack is " + listOf(stack));
            }
            case K::Screenshot: {
                // readStep has refused absolute names and "..", so joining the two keeps the file
                // under outDir.
                fs::path file = fs::path(options_.outDir) / s.text;
                std::error_code ec;
                // The error_code overload does not throw. If the folder cannot be made, the
                // screenshot below fails and reports the path.
                if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
                if (!device_->screenshot(file.string()))
                    return Outcome::fail("cannot write " + file.string());
                return Outcome::pass(file.string());
            }
            case K::GoTo:
                app_->utils->goTo(s.text, std::nullopt, s.params);
                return Outcome::pass();
            case K::SyncEvent: {
                engine::Json event = engine::Json::object();
                // Both forms end up in the event's "timestamp": milliseconds go in as given, a
                // timecode is converted by the app's own utils. readSyncEvent admits at most one
                // of them, so neither overwrites the other. With neither, the event stays {} and
                // the detail is empty.
                if (s.timestamp) event["timestamp"] = *s.timestamp;
                if (s.timecode) event["timestamp"] = app_->utils->toMilliseconds(*s.timecode);
                device_->system().dispatchEvent("syncEvent", event);
                return Outcome::pass(event.empty() ? std::string()
                                                   : "at " + event["timestamp"].dump() + " ms");
            }
            case K::AssertRecognitions:
                if (plugin_->recognitions == s.count) return Outcome::pass();
                return Outcome::fail(std::to_string(plugin_->recognitions) +
                                     " recognitions were requested");
            case K::WaitFor:
            case K::WaitScene:
            case K::Autoplay:
            case K::WaitExit:
            case K::Quit:
                break;  // the window's steps: a flow file cannot name them
        }
        return Outcome::fail("unknown step");
    }

    // A step with coordinates taps that point directly; one with an id or a text searches for
    // objects first. readStep sets x and y together or not at all.
    Outcome tapOn(const Step& s) {
        if (s.x && s.y) {
            engine::Point p{*s.x, *s.y};
            const auto& m = device_->metrics();
            // The limits are the visible size from the device's metrics, not the profile's pixel
            // size, and the edges count as inside: x equal to visibleWidth is accepted.
            if (p.x < 0 || p.y < 0 || p.x > m.visibleWidth || p.y > m.visibleHeight)
                return Outcome::fail("the point " + pointText(p) + " is off the screen");
            return tapAt(p);
        }
        auto found = engine::findTarget(*device_, s.target());
        std::string what = s.id ? "id " + inQuotes(*s.id) : "text " + inQuotes(s.text);
        if (found.empty()) {
            std::string d = "no visible object with the " + what;
            if (!s.id) d += "; shown: " + shown();
            return Outcome::fail(d);
        }
        // Several objects can match, such as a heading and a button with the same words. The first
        // whose tap point has a listener is tapped. The test is on the point, not on the object,
        // so a label passes when something at its position takes the tap.
        for (auto* o : found) {
            engine::Point p = engine::tapPoint(*device_, *o);
            if (engine::somethingListensAt(*device_, p)) return tapAt(p);
        }
        return Outcome::fail("the " + what + " is shown but nothing takes a tap there");
    }

    // A tap that nothing consumes still passes, with ", not consumed" in the detail; a flow that
    // needs an effect has to assert it in a later step.
    Outcome tapAt(engine::Point p) {
        bool consumed = device_->tapAt(p.x, p.y);
        return Outcome::pass("at " + pointText(p) + (consumed ? "" : ", not consumed"));
    }

    Outcome noField(const std::string& name) {
        return Outcome::fail("no visible text field labelled or with the placeholder " +
                             inQuotes(name));
    }

    // Lists the quoted texts for a failure message, or the word "nothing" when there are none, so
    // the message does not end in a blank.
    std::string shown() {
        auto texts = engine::shownTexts(*device_, kShownTextsInMessages);
        std::string out;
        for (const auto& t : texts) out += (out.empty() ? "" : ", ") + inQuotes(t);
        return out.empty() ? "nothing" : out;
    }

    const Script& script_;
    const RunOptions& options_;
    std::ostream& out_;
    engine::Log log_;  // the HTTP client's; outlives the device
    std::unique_ptr<engine::HeadlessDevice> device_;
    std::unique_ptr<App> app_;
    FlowPlugin* plugin_ = nullptr;  // the app's plugin, owned by the app
};

}  // namespace

// The device and app live as long as this call: the Runner's destructor takes them down on return,
// so consecutive runs do not share them.
int runScript(const Script& script, const RunOptions& options, std::ostream& out) {
    Runner runner(script, options, out);
    return runner.run();
}

}  // namespace quiz::flow
