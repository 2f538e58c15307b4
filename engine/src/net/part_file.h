// Where a download's bytes go while it runs, and how the file gets its final name: the part
// file "<dest>.part" is renamed only after a successful transfer, and removed otherwise.
#pragma once
#include <string>

namespace engine::net {

/// The part file of a download to destPath.
std::string partPathFor(const std::string& destPath);

/// Gives the finished part file its final name (replacing an older file). On failure the part
/// file is removed and the reason is written to `error`.
bool commitPartFile(const std::string& partPath, const std::string& destPath, std::string& error);

/// Removes a part file if it exists.
void discardPartFile(const std::string& partPath);

}  // namespace engine::net
