// Files only the service's own user may read: the data folder and the store in it.
#pragma once

#include <string>

namespace qz::server {

/// Creates the folder (and its parents) if need be and sets it to 0700.
void makePrivateFolder(const std::string& path);
/// Creates the file empty if need be and sets it to 0600.
void makePrivateFile(const std::string& path);

}  // namespace qz::server
