// The JSON value type every module reads and writes.
// A thin alias of nlohmann::json, so app code never includes the library itself.
#pragma once
#include <nlohmann/json.hpp>

namespace engine {
/// A JSON value (object, array, text, number, boolean or null).
using Json = nlohmann::json;
}  // namespace engine
