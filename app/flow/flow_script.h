// A scripted UI flow as read from its YAML file: how to launch the device and the steps to run
// on it. Reading checks every key and value, so a typo is an error and never a skipped step.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/json.h"

namespace quiz::flow {

/// How the device is launched.
struct Launch {
    std::string profile = "iphone4";         // a named profile, or "WIDTHxHEIGHT" in pixels
    std::optional<std::string> platform;     // "ios" or "android"; absent: the profile's
    std::optional<std::string> environment;  // "device" or "simulator"; absent: "device"
    std::optional<engine::Json> user;        // the stored user record, written before start-up
    /// A fixture file (as written, relative to the flow file) or an http:// or https:// base.
    std::optional<std::string> backend;
    std::optional<std::uint32_t> seed;
    /// "scripted": the companion plugin recognises nothing by itself; the flow's syncEvent
    /// steps give the answers. Absent or "plugin": the environment's own plugin.
    std::optional<std::string> recognition;
    bool recognitionIsScripted() const { return recognition && *recognition == "scripted"; }
    bool backendIsUrl() const {
        return backend && (backend->rfind("http://", 0) == 0 || backend->rfind("https://", 0) == 0);
    }
};

/// One step. Which fields are used depends on the kind.
struct Step {
    enum class Kind {
        Wait,
        TapOn,
        TypeText,
        PressReturn,
        PressKey,
        AnswerAlert,
        CloseAlert,
        AssertScene,
        AssertVisible,
        AssertNotVisible,
        AssertAlert,
        AssertBackStack,
        Screenshot,
        GoTo,
        SyncEvent,
        AssertRecognitions,
    };
    Kind kind = Kind::Wait;
    int line = 0;         // 1-based line of the step in the flow file
    std::string summary;  // the step as printed ("tapOn: \"JOUER\"")

    double ms = 0;                         // wait
    std::string text;                      // tapOn / assert*Visible text, typeText text, names
    bool contains = false;                 // assert*Visible {contains: ...}
    std::optional<std::string> id;         // tapOn {id: ...}
    std::optional<double> x, y;            // tapOn {x: ..., y: ...}
    std::string field;                     // typeText / pressReturn: label or placeholder
    std::string title;                     // assertAlert
    std::optional<std::string> alertText;  // assertAlert (optional)
    std::vector<std::string> names;        // assertBackStack
    engine::Json params;                   // goTo: the screen's parameter record
    std::optional<double> timestamp;       // syncEvent: position in ms (none: not recognised)
    std::optional<std::string> timecode;   // syncEvent: position as "HH:MM:SS.FF"
    int count = 0;                         // assertRecognitions
};

/// A whole flow.
struct Script {
    std::string path;  // the file read
    std::string dir;   // its folder (fixtures are relative to it)
    Launch launch;
    std::vector<Step> steps;
};

/// Why a flow file could not be read: the message names the line and the key.
struct ScriptError {
    std::string message;
};

/// Reads a flow from YAML text; `path` is used for messages and to find relative files.
/// Returns the script, or fills `error` and returns nullopt.
std::optional<Script> parseScript(const std::string& yamlText, const std::string& path,
                                  ScriptError& error);
/// Reads a flow file.
std::optional<Script> loadScript(const std::string& path, ScriptError& error);

/// The names of the device profiles a flow may launch.
const std::vector<std::string>& knownProfiles();

}  // namespace quiz::flow
