// quizoria-flow: runs a scripted UI flow (a YAML file) on a headless device running the app.
//   quizoria-flow FILE.yaml [--out DIR] [--verbose]
// Prints one line per step; exits 0 when every step passed, 1 at the first failing step,
// 2 when the flow file or its fixture cannot be used.
#include <iostream>
#include <string>

#include "flow/flow_runner.h"
#include "flow/flow_script.h"

namespace {

void usage(std::ostream& out) {
    out << "usage: quizoria-flow FILE.yaml [--out DIR] [--verbose]\n"
           "  --out DIR    folder for the flow's screenshots (default: the current folder)\n"
           "  --verbose    show every line the device logs (default: warnings and errors)\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    quiz::flow::RunOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc) {
            options.outDir = argv[++i];
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
            file = arg;
        } else {
            std::cerr << "quizoria-flow: unexpected argument " << arg << "\n";
            usage(std::cerr);
            return quiz::flow::kFlowUnusable;
        }
    }
    if (file.empty()) {
        usage(std::cerr);
        return quiz::flow::kFlowUnusable;
    }
    quiz::flow::ScriptError error;
    auto script = quiz::flow::loadScript(file, error);
    if (!script) {
        std::cout << "flow " << file << " cannot be used: " << error.message << std::endl;
        return quiz::flow::kFlowUnusable;
    }
    return quiz::flow::runScript(*script, options, std::cout);
}
