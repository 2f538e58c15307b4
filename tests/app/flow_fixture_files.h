// The flows' fixture files (tests/flows/fixtures/), shared by the unit tests that play games.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/json.h"

namespace quiz::fixtures {

/// The folder of the flows' fixtures.
inline std::string fixtureDir() {
    return (std::filesystem::path(__FILE__).parent_path() / ".." / "flows" / "fixtures")
        .lexically_normal()
        .string();
}

/// The solo game's fixture: the back-end's answers of a whole game.
inline engine::Json soloFixture() {
    std::ifstream in(fixtureDir() + "/solo.json");
    return engine::Json::parse(in);
}

}  // namespace quiz::fixtures
