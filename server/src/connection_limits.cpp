// Open-connection accounting of the HTTP listener.
#include "server/connection_limits.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace qz::server {

// Keeps one total and one count per address under a single mutex, and refuses a connection once
// either cap, at least 1, is reached. Each successful tryOpen needs exactly one release with the
// same address; a refused one needs none. Exempt addresses skip the per-address cap but still use
// up the total.
ConnectionLimits::ConnectionLimits(int maxTotal, int maxPerAddress, std::vector<std::string> exempt)
    : maxTotal_(std::max(1, maxTotal)),
      maxPerAddress_(std::max(1, maxPerAddress)),
      exempt_(std::move(exempt)) {}

bool ConnectionLimits::tryOpen(const std::string& address) {
    const bool exempt = std::find(exempt_.begin(), exempt_.end(), address) != exempt_.end();
    std::lock_guard lock(mutex_);
    if (total_ >= maxTotal_) return false;
    if (!exempt) {
        int& mine = perAddress_[address];
        if (mine >= maxPerAddress_) return false;
        ++mine;
    }
    ++total_;
    return true;
}

void ConnectionLimits::release(const std::string& address) {
    std::lock_guard lock(mutex_);
    --total_;
    auto found = perAddress_.find(address);
    // Exempt addresses have no entry, so a miss is normal; erasing at zero keeps the map to
    // addresses with open connections.
    if (found != perAddress_.end() && --found->second <= 0) perAddress_.erase(found);
}

int ConnectionLimits::open() const {
    std::lock_guard lock(mutex_);
    return total_;
}

int ConnectionLimits::belowFileLimit(int wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    const long long soft = static_cast<long long>(limit.rlim_cur);
    // A soft limit of 1024 keeps 256 descriptors back and allows 768; one of 100 keeps 32 and
    // allows 68.
    const long long room = std::max(32LL, soft / 4);
    return static_cast<int>(std::clamp<long long>(soft - room, 1, wanted));
}

void ConnectionLimits::raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1 << 20);
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace qz::server
