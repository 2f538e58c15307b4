// Bounds on open connections: in total, so the process never runs out of file descriptors,
// and per client address, so one client cannot take them all.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qz::server {

class ConnectionLimits {
  public:
    /// `exempt` addresses (trusted proxies) only count against the total.
    ConnectionLimits(int maxTotal, int maxPerAddress, std::vector<std::string> exempt = {});
    /// Counts a new connection of `address`; false (and nothing counted) when over a limit.
    bool tryOpen(const std::string& address);
    /// Forgets a connection counted by tryOpen.
    void release(const std::string& address);
    int open() const;
    int maxTotal() const { return maxTotal_; }

    /// `wanted`, lowered to leave room below the soft file limit for the store, the files
    /// served and the rooms service (a quarter of the limit, and at least 32 descriptors).
    static int belowFileLimit(int wanted);
    /// Raises the soft file limit to the hard one (as far as the system lets it).
    static void raiseFileLimit();

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, int> perAddress_;
    int total_ = 0;
    int maxTotal_;
    int maxPerAddress_;
    std::vector<std::string> exempt_;
};

}  // namespace qz::server
