// Runs a scripted UI flow on a headless device running the app: launches it as the script
// says, then runs the steps in order, one printed line each, stopping at the first failure.
#pragma once
#include <iosfwd>
#include <string>

#include "flow/flow_script.h"

namespace quiz::flow {

/// Where screenshots go and how much of the device's log is shown.
struct RunOptions {
    std::string outDir = ".";
    bool verbose = false;  // every device log line (otherwise warnings and errors only)
};

/// The base address the app is given when the back-end is a fixture; fixture answers may name
/// it as "{base}".
inline constexpr const char* kFixtureBase = "http://backend.test/";

/// Exit codes of a run.
inline constexpr int kFlowPassed = 0;
inline constexpr int kFlowStepFailed = 1;
inline constexpr int kFlowUnusable = 2;  // the flow file or its fixture cannot be used

/// Runs the flow, printing to `out`; returns one of the exit codes above.
int runScript(const Script& script, const RunOptions& options, std::ostream& out);

}  // namespace quiz::flow
