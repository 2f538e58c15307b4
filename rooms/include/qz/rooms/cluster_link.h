// Joins one rooms service to the other nodes of a cluster through Redis, so that players on
// different nodes share one lobby and play in the same rooms.
//
// A room lives on the node that made it. Its visible state is published to every node (a hash
// for the snapshot, a stream for the changes, both read by every node's lobby). A player whose
// node does not hold the room takes a seat there: their node opens a session on the room's node
// for them and the two exchange that session's frames through each node's inbox stream, one
// reader and one writer per node, so a room's frames keep their order. Each node refreshes a
// key with a short time to live; when a node's key is gone, its rooms leave the lobbies, the
// seats its players held elsewhere end at once (their opponents hear `playerLeft`), and the
// players seated in its rooms hear that everybody else left.
#pragma once
#include <memory>
#include <string>

#include "qz/rooms/service.h"

namespace qz::rooms {

struct ClusterSettings {
    /// redis://HOST:PORT or unix:/path.
    std::string redis;
    /// A node whose key was not refreshed for this long is taken for dead.
    double livenessMs = 3000;
};

class ClusterLink {
  public:
    /// Links service to the cluster; its Core consults the link from then on. Throws
    /// std::invalid_argument for a bad address (an unreachable Redis is retried, not fatal).
    ClusterLink(Service& service, ClusterSettings settings);
    /// Unlinks the Core and leaves the cluster (its key and rooms are withdrawn); call it
    /// before the service stops.
    ~ClusterLink();
    ClusterLink(const ClusterLink&) = delete;
    ClusterLink& operator=(const ClusterLink&) = delete;
    /// This node's id in the cluster (new at every start).
    const std::string& nodeId() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qz::rooms
