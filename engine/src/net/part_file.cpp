// Part files of downloads: the final name appears only once the whole file is there.
#include "net/part_file.h"

#include <filesystem>
#include <system_error>

namespace engine::net {

std::string partPathFor(const std::string& destPath) {
    return destPath + ".part";
}

bool commitPartFile(const std::string& partPath, const std::string& destPath, std::string& error) {
    std::error_code ec;
    std::filesystem::rename(partPath, destPath, ec);
    if (!ec) return true;
    error = "cannot save " + destPath + ": " + ec.message();
    discardPartFile(partPath);
    return false;
}

void discardPartFile(const std::string& partPath) {
    std::error_code ec;
    std::filesystem::remove(partPath, ec);
}

}  // namespace engine::net
