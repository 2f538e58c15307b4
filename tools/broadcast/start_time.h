// Broadcast positions as the player reads and prints them.
#pragma once
#include <optional>
#include <string>

namespace broadcast {

/// Reads a start position: seconds ("95", "95.5") or "MM:SS" / "HH:MM:SS" (seconds may carry
/// a fraction); none when the text is not one of these or is negative.
std::optional<double> parseStartSeconds(const std::string& text);

/// Formats whole seconds as HH:MM:SS (fractions are dropped).
std::string formatPosition(double seconds);

}  // namespace broadcast
