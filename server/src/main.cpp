// quizoria-server: the back-end HTTP service of Quizoria (see `quizoria-server --help`).
#include <iostream>
#include <string>
#include <vector>

#include "server/cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto line = qz::server::parseCommandLine(args, std::cerr);
    if (!line) return 2;
    return qz::server::runCommand(*line, std::cout, std::cerr);
}
