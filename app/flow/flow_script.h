// A scripted UI flow as read from its YAML file: how to launch the device and the steps to run
// on it. Reading checks every key and value, so a typo is an error and never a skipped step.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "engine/json.h"
#include "flow/step.h"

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
