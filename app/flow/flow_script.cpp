// Reading a flow file: YAML to launch options and steps, every key and value checked.
#include "flow/flow_script.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace quiz::flow {

namespace {

namespace fs = std::filesystem;

// Thrown inside the reader only; parseScript turns it into a ScriptError.
struct Bad {
    std::string message;
};

// yaml-cpp counts lines from 0, editors from 1.
int lineOf(const YAML::Node& node) {
    return node.Mark().line + 1;
}

// Throwing leaves however many readers are nested, so callers need no return after it and the code
// below a check can rely on it.
[[noreturn]] void fail(const YAML::Node& node, const std::string& message) {
    throw Bad{"line " + std::to_string(lineOf(node)) + ": " + message};
}

// Tells 500 from "500": number(), toJson() and the closeAlert step use it so that a quoted value
// stays a text.
bool isPlain(const YAML::Node& node) {
    return node.Tag() == "?";  // quoted scalars are tagged "!"
}

// Takes plain and quoted scalars alike, so pressKey: 5 yields "5". A map, a list or a key without
// a value is rejected.
std::string text(const YAML::Node& node, const std::string& what) {
    if (!node.IsScalar()) fail(node, what + " must be a text");
    return node.Scalar();
}

// Returns a value only if the whole string is a finite number. "12px" fails because strtod stops
// at the p, "1e400" because it overflows to infinity, and "0x10" gets through strtod but is
// refused by the character check for its x.
std::optional<double> numberIn(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    // strtod also reads hexadecimal and "inf": only plain decimal numbers count.
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
              c == 'e' || c == 'E'))
            return std::nullopt;
    return v;
}

// Requires a plain scalar, so wait: "500" is refused although its characters form a number.
double number(const YAML::Node& node, const std::string& what) {
    if (!node.IsScalar() || !isPlain(node)) fail(node, what + " must be a number");
    auto v = numberIn(node.Scalar());
    if (!v) fail(node, what + " must be a number, not \"" + node.Scalar() + "\"");
    return *v;
}

// Accepts just these spellings; words such as yes and on stay texts.
std::optional<bool> boolIn(const std::string& s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

// A YAML value as JSON: plain scalars become null, booleans and numbers where they read so.
engine::Json toJson(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Map: {
            engine::Json o = engine::Json::object();
            for (auto it = node.begin(); it != node.end(); ++it)
                o[text(it->first, "a key")] = toJson(it->second);
            return o;
        }
        case YAML::NodeType::Sequence: {
            engine::Json a = engine::Json::array();
            for (const auto& item : node) a.push_back(toJson(item));
            return a;
        }
        case YAML::NodeType::Scalar: {
            const std::string& s = node.Scalar();
            // Quoting is how a flow forces a string: "5" and "true" in quotes stay texts, while
            // the same words unquoted are converted below.
            if (!isPlain(node)) return s;
            if (s == "null" || s == "~" || s.empty()) return nullptr;
            if (auto b = boolIn(s)) return *b;
            if (auto v = numberIn(s)) {
                double whole = 0;
                // Decides between integer and floating point: 42 becomes the integer 42, while
                // 42.0 and 4e1 stay doubles because of the dot and the exponent. The limit 9.0e15
                // lies just under 2^53 (about 9.007e15), up to which a double holds whole numbers
                // exactly, so the cast loses nothing.
                if (std::modf(*v, &whole) == 0 && std::fabs(*v) < 9.0e15 &&
                    s.find_first_of(".eE") == std::string::npos)
                    return static_cast<std::int64_t>(*v);
                return *v;
            }
            return s;
        }
        // YAML's null nodes, such as a key with nothing after it, arrive here.
        default:
            return nullptr;
    }
}

// Checks that a map holds only the allowed keys.
void onlyKeys(const YAML::Node& map, std::initializer_list<const char*> allowed,
              const std::string& where) {
    // Stops at the first unknown key and reports that key's own line together with the allowed
    // ones, so a misspelling is an error instead of a silently ignored option. The caller must
    // have checked that the node is a map.
    for (auto it = map.begin(); it != map.end(); ++it) {
        std::string key = text(it->first, "a key");
        bool ok = false;
        for (const char* a : allowed) ok = ok || key == a;
        if (!ok) {
            std::string list;
            for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
            fail(it->first, "unknown key \"" + key + "\" in " + where + " (allowed: " + list + ")");
        }
    }
}

std::string inQuotes(const std::string& s) {
    return "\"" + s + "\"";
}

// Used for summaries alone; the step keeps the full value. The stream's default format drops
// trailing zeros and shows six significant digits: 500 reads 500, and 1234567 reads 1.23457e+06.
std::string formatNumber(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// Reads the launch map. Its keys are all optional, and a missing one leaves the Launch field at
// its default. The first bad key or value ends the reading through fail().
Launch readLaunch(const YAML::Node& node) {
    Launch l;
    if (!node.IsMap()) fail(node, "launch must be a map");
    onlyKeys(node, {"profile", "platform", "environment", "user", "backend", "seed", "recognition"},
             "launch");
    // Looking up a missing key gives a node that tests false, which skips the block. A key written
    // without a value tests true, so it reaches text() and is rejected there.
    if (auto p = node["profile"]) {
        l.profile = text(p, "profile");
        bool known = false;
        for (const auto& k : knownProfiles()) known = known || k == l.profile;
        int w = 0, h = 0;
        char extra = 0;
        // The trailing %c catches leftovers: "800x600" converts two items and passes, "800x600px"
        // converts three and fails, "800x" converts one and fails. Both sides must be from 1 to
        // 10000. profileFor() parses the same form again without these checks and depends on them
        // having been made here.
        bool sized = std::sscanf(l.profile.c_str(), "%dx%d%c", &w, &h, &extra) == 2 && w > 0 &&
                     h > 0 && w <= 10000 && h <= 10000;
        if (!known && !sized) {
            std::string list;
            for (const auto& k : knownProfiles()) list += (list.empty() ? "" : ", ") + k;
            fail(p, "unknown profile \"" + l.profile + "\" (known: " + list +
                        ", or WIDTHxHEIGHT in pixels)");
        }
    }
    if (auto p = node["platform"]) {
        l.platform = text(p, "platform");
        if (*l.platform != "ios" && *l.platform != "android")
            fail(p, "platform must be ios or android");
    }
    if (auto e = node["environment"]) {
        l.environment = text(e, "environment");
        if (*l.environment != "device" && *l.environment != "simulator")
            fail(e, "environment must be device or simulator");
    }
    if (auto u = node["user"]) {
        if (!u.IsMap()) fail(u, "user must be a map (the stored user record)");
        // Kept as JSON with its nesting and types, since the runner puts it into the device's
        // store as it is.
        l.user = toJson(u);
    }
    if (auto b = node["backend"]) {
        l.backend = text(b, "backend");
        // The runner looks at the last character of an address, so an empty value must not get
        // past this point.
        if (l.backend->empty()) fail(b, "backend must name a fixture file or an http:// address");
    }
    if (auto s = node["seed"]) {
        double v = number(s, "seed");
        // Checked before the cast, because converting a double outside the target's range is
        // undefined; 4294967295 is the largest 32-bit unsigned value. The floor comparison turns
        // away fractions such as 1.5.
        if (v < 0 || v > 4294967295.0 || std::floor(v) != v)
            fail(s, "seed must be a whole number from 0 to 4294967295");
        l.seed = static_cast<std::uint32_t>(v);
    }
    if (auto r = node["recognition"]) {
        l.recognition = text(r, "recognition");
        if (*l.recognition != "scripted" && *l.recognition != "plugin")
            fail(r, "recognition must be scripted or plugin");
    }
    return l;
}

// "text" or {contains: "text"}.
void readTextMatch(const YAML::Node& v, Step& s, const std::string& key) {
    // Fills the text, the contains flag and the summary for both visibility assertions; key is the
    // step's name, used in messages and the summary. The map form with "Score" gives
    // assertVisible: {contains: "Score"}, and the plain form leaves the flag as it was.
    if (v.IsMap()) {
        onlyKeys(v, {"contains"}, key);
        if (!v["contains"]) fail(v, key + " needs a text or {contains: ...}");
        s.text = text(v["contains"], key + ".contains");
        s.contains = true;
        s.summary = key + ": {contains: " + inQuotes(s.text) + "}";
    } else {
        s.text = text(v, key);
        s.summary = key + ": " + inQuotes(s.text);
    }
}

// A screen name, or {scene: ..., params: {...}}.
void readGoTo(const YAML::Node& v, Step& s) {
    // Starts as an empty object, so a step without parameters hands {} to the app rather than a
    // JSON null.
    s.params = engine::Json::object();
    if (v.IsMap()) {
        onlyKeys(v, {"scene", "params"}, "goTo");
        if (!v["scene"]) fail(v, "goTo needs a screen name or {scene: ..., params: ...}");
        s.text = text(v["scene"], "goTo.scene");
        if (auto p = v["params"]) {
            if (!p.IsMap()) fail(p, "goTo.params must be a map (the screen's parameters)");
            s.params = toJson(p);
        }
    } else {
        s.text = text(v, "goTo");
    }
    // Placed after both branches so that it covers the short form and the map form.
    if (s.text.empty()) fail(v, "goTo needs a screen name");
    // Parameters are shown only when there are some: goTo: quiz {"round":2} against goTo: quiz.
    s.summary = "goTo: " + s.text + (s.params.empty() ? "" : " " + s.params.dump());
}

// True for "HH:MM:SS.FF" (hours may take a third digit).
bool isTimecode(const std::string& t) {
    // The length picks the pattern: the 12 characters of "100:02:03.04" are held against the form
    // with three hour digits, any other length against the shorter form, where the next line turns
    // away what is not 11 long.
    const std::string form = t.size() == 12 ? "ddd:dd:dd.dd" : "dd:dd:dd.dd";
    if (t.size() != form.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(t[i])) != 0;
        // A d in the form stands for a digit; any other character has to be matched exactly. The
        // cast above is needed because isdigit is undefined for negative char values.
        if (form[i] == 'd' ? !digit : t[i] != form[i]) return false;
    }
    return true;
}

// {} (nothing recognised), {timestamp: ms} or {timecode: "HH:MM:SS.FF"}.
void readSyncEvent(const YAML::Node& v, Step& s) {
    if (!v.IsMap()) fail(v, "syncEvent takes {}, {timestamp: ms} or {timecode: \"HH:MM:SS.FF\"}");
    onlyKeys(v, {"timestamp", "timecode"}, "syncEvent");
    // The two exclude each other because the runner writes both to the same event field.
    if (v["timestamp"] && v["timecode"]) fail(v, "syncEvent takes a timestamp or a timecode");
    if (auto t = v["timestamp"]) {
        s.timestamp = number(t, "syncEvent.timestamp");
        if (*s.timestamp < 0) fail(t, "syncEvent.timestamp must be 0 or more milliseconds");
        s.summary = "syncEvent: {timestamp: " + formatNumber(*s.timestamp) + "}";
    } else if (auto c = v["timecode"]) {
        // Stays a text here; it is converted to milliseconds when the step runs, by the app's own
        // utils.
        s.timecode = text(c, "syncEvent.timecode");
        if (!isTimecode(*s.timecode))
            fail(c, "syncEvent.timecode must read HH:MM:SS.FF, not \"" + *s.timecode + "\"");
        s.summary = "syncEvent: {timecode: " + inQuotes(*s.timecode) + "}";
    } else {
        s.summary = "syncEvent: {} (nothing recognised)";
    }
}

// Turns one list item into a Step. The single key selects the kind, and the branch for that kind
// checks the value and fills the fields that Runner::runStep reads for it. Each branch also writes
// the summary that the run prints; it is rebuilt from the values as read, so it can differ in
// spelling from the file.
Step readStep(const YAML::Node& node) {
    // One key per item keeps the order of steps defined by the list alone; two keys in one map
    // would leave it unclear which comes first.
    if (!node.IsMap() || node.size() != 1)
        fail(node, "a step must be a map with exactly one key (for example \"- wait: 500\")");
    auto it = node.begin();
    std::string key = text(it->first, "a step's key");
    YAML::Node v = it->second;  // a handle: the iterator's pair is a temporary
    Step s;
    // The key's line is what a failed run prints as "(line N)".
    s.line = lineOf(it->first);
    using K = Step::Kind;
    // Built on the first call and then reused. The map is sorted by name, so the list in the
    // "unknown step" message is alphabetical.
    static const std::map<std::string, K> kinds = {
        {"wait", K::Wait},
        {"tapOn", K::TapOn},
        {"typeText", K::TypeText},
        {"pressReturn", K::PressReturn},
        {"pressKey", K::PressKey},
        {"answerAlert", K::AnswerAlert},
        {"closeAlert", K::CloseAlert},
        {"assertScene", K::AssertScene},
        {"assertVisible", K::AssertVisible},
        {"assertNotVisible", K::AssertNotVisible},
        {"assertAlert", K::AssertAlert},
        {"assertBackStack", K::AssertBackStack},
        {"screenshot", K::Screenshot},
        {"goTo", K::GoTo},
        {"syncEvent", K::SyncEvent},
        {"assertRecognitions", K::AssertRecognitions},
    };
    auto k = kinds.find(key);
    if (k == kinds.end()) {
        std::string list;
        for (const auto& [name, kind] : kinds) list += (list.empty() ? "" : ", ") + name;
        fail(it->first, "unknown step \"" + key + "\" (steps: " + list + ")");
    }
    s.kind = k->second;
    switch (s.kind) {
        case K::Wait:
            s.ms = number(v, "wait");
            if (s.ms < 0) fail(v, "wait must be 0 or more milliseconds");
            s.summary = "wait: " + formatNumber(s.ms);
            break;
        case K::TapOn:
            if (v.IsMap()) {
                onlyKeys(v, {"id", "x", "y"}, "tapOn");
                if (v["id"]) {
                    // An id and coordinates are two ways to name one target, so mixing them is
                    // refused rather than ranked.
                    if (v["x"] || v["y"]) fail(v, "tapOn takes {id: ...} or {x: ..., y: ...}");
                    s.id = text(v["id"], "tapOn.id");
                    s.summary = "tapOn: {id: " + *s.id + "}";
                } else {
                    if (!v["x"] || !v["y"]) fail(v, "tapOn {x: ..., y: ...} needs both x and y");
                    // No range is checked here, since the screen's size is known only once the
                    // device runs; Runner::tapOn rejects points outside it.
                    s.x = number(v["x"], "tapOn.x");
                    s.y = number(v["y"], "tapOn.y");
                    s.summary =
                        "tapOn: {x: " + formatNumber(*s.x) + ", y: " + formatNumber(*s.y) + "}";
                }
            } else {
                s.text = text(v, "tapOn");
                s.summary = "tapOn: " + inQuotes(s.text);
            }
            break;
        case K::TypeText:
            if (!v.IsMap()) fail(v, "typeText takes {field: ..., text: ...}");
            onlyKeys(v, {"field", "text"}, "typeText");
            if (!v["field"] || !v["text"]) fail(v, "typeText needs both field and text");
            s.field = text(v["field"], "typeText.field");
            s.text = text(v["text"], "typeText.text");
            s.summary =
                "typeText: {field: " + inQuotes(s.field) + ", text: " + inQuotes(s.text) + "}";
            break;
        case K::PressReturn:
            s.field = text(v, "pressReturn");
            s.summary = "pressReturn: " + inQuotes(s.field);
            break;
        case K::PressKey:
            s.text = text(v, "pressKey");
            // An empty name is stopped here, while reading, before a device is started.
            if (s.text.empty()) fail(v, "pressKey needs a key name (for example back)");
            s.summary = "pressKey: " + s.text;
            break;
        case K::AnswerAlert:
            s.text = text(v, "answerAlert");
            s.summary = "answerAlert: " + inQuotes(s.text);
            break;
        case K::CloseAlert: {
            // A step needs some value after its key, and here that is a plain true. Both false and
            // a quoted "true" are refused.
            auto b = v.IsScalar() && isPlain(v) ? boolIn(v.Scalar()) : std::nullopt;
            if (!b || !*b) fail(v, "closeAlert takes true");
            s.summary = "closeAlert: true";
            break;
        }
        case K::AssertScene:
            s.text = text(v, "assertScene");
            s.summary = "assertScene: " + s.text;
            break;
        case K::AssertVisible:
            readTextMatch(v, s, "assertVisible");
            break;
        case K::AssertNotVisible:
            readTextMatch(v, s, "assertNotVisible");
            break;
        case K::AssertAlert:
            if (!v.IsMap()) fail(v, "assertAlert takes {title: ..., text: ...}");
            onlyKeys(v, {"title", "text"}, "assertAlert");
            if (!v["title"]) fail(v, "assertAlert needs a title");
            s.title = text(v["title"], "assertAlert.title");
            // Left unset when the key is missing, which makes the runner compare the title alone;
            // an empty text in the file is set and must match an empty alert text.
            if (v["text"]) s.alertText = text(v["text"], "assertAlert.text");
            s.summary = "assertAlert: {title: " + inQuotes(s.title) +
                        (s.alertText ? ", text: " + inQuotes(*s.alertText) : "") + "}";
            break;
        case K::AssertBackStack:
            if (!v.IsSequence()) fail(v, "assertBackStack takes a list of screen names");
            // An empty list is valid and asserts that the back stack is empty.
            for (const auto& n : v) s.names.push_back(text(n, "a screen name"));
            s.summary = "assertBackStack: [";
            for (std::size_t i = 0; i < s.names.size(); ++i)
                s.summary += (i ? ", " : "") + s.names[i];
            s.summary += "]";
            break;
        case K::Screenshot: {
            s.text = text(v, "screenshot");
            fs::path p(s.text);
            bool leaves = p.is_absolute() || s.text.empty();
            // Compares whole path components, so "shots/../../a.png" is refused while
            // "shots/a..png" is fine. Subfolders are allowed; the runner creates them.
            for (const auto& part : p) leaves = leaves || part == "..";
            if (leaves) fail(v, "screenshot takes a file name inside the output folder");
            s.summary = "screenshot: " + s.text;
            break;
        }
        case K::GoTo:
            readGoTo(v, s);
            break;
        case K::SyncEvent:
            readSyncEvent(v, s);
            break;
        case K::AssertRecognitions: {
            double n = number(v, "assertRecognitions");
            // The limit is tested before the cast below: 1e9 still fits a 32-bit int, whose
            // maximum is about 2.1e9. Fractions and negative counts are refused too.
            if (n < 0 || std::floor(n) != n || n > 1e9)
                fail(v, "assertRecognitions takes a whole number of requests");
            s.count = static_cast<int>(n);
            s.summary = "assertRecognitions: " + std::to_string(s.count);
            break;
        }
        case K::WaitFor:
        case K::WaitScene:
        case K::Autoplay:
        case K::WaitExit:
        case K::Quit:
            break;  // the window's steps: not in the table above
    }
    return s;
}

}  // namespace

// Shared by readLaunch(), which checks names against it, and profileFor(), which hands a match to
// DeviceProfile::named(); a name added here has to be one that function knows. The list is static,
// so the returned reference stays good between calls.
const std::vector<std::string>& knownProfiles() {
    static const std::vector<std::string> kProfiles = {"iphonex", "android", "iphone4", "iphone5",
                                                       "phone"};
    return kProfiles;
}

// Parses text that is already in memory; path is not opened but prefixes the messages and gives
// the folder from which the runner resolves the fixture. A path without a folder gives an empty
// dir. On failure the result is empty and error is filled; on success error is left untouched.
std::optional<Script> parseScript(const std::string& yamlText, const std::string& path,
                                  ScriptError& error) {
    Script script;
    script.path = path;
    script.dir = fs::path(path).parent_path().string();
    try {
        YAML::Node root = YAML::Load(yamlText);
        if (!root.IsMap()) fail(root, "a flow is a map with launch and steps");
        onlyKeys(root, {"launch", "steps"}, "the flow");
        // The launch part may be missing, which leaves the defaults. The steps list may not,
        // though it can be empty.
        if (auto l = root["launch"]) script.launch = readLaunch(l);
        auto steps = root["steps"];
        if (!steps || !steps.IsSequence()) fail(root, "a flow needs a list of steps");
        for (const auto& s : steps) script.steps.push_back(readStep(s));
    } catch (const Bad& b) {
        error.message = path + ": " + b.message;
        return std::nullopt;
    } catch (const YAML::Exception& e) {
        // Syntax errors found by yaml-cpp are brought into the same form; its mark counts lines
        // from 0, hence the 1 added.
        error.message = path + ": line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
        return std::nullopt;
    }
    return script;
}

// Reads the whole file and passes it on to parseScript(). Binary mode hands over the bytes as they
// are, without newline translation. A file that cannot be opened gives an error without a line
// number, since nothing has been read.
std::optional<Script> loadScript(const std::string& path, ScriptError& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error.message = path + ": cannot be read";
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return parseScript(content.str(), path, error);
}

}  // namespace quiz::flow
