// Numbers as the back-end and the episode's files write them: JSON numbers, or texts that
// hold exactly one number.
#pragma once
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quiz::core {

/// A finite number, or a text holding exactly one; nullopt otherwise.
inline std::optional<double> numberIn(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double n = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(n)) return std::nullopt;
    return n;
}

}  // namespace quiz::core
