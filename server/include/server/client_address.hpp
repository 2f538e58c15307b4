// Who the client is: the socket's peer, or, behind a trusted reverse proxy, the address the
// proxy names in X-Forwarded-For. Throttles key on this.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_types.hpp"

namespace qz::server {

/// The canonical text of an IP address (an IPv4-mapped IPv6 address as IPv4), or nothing.
std::optional<std::string> canonicalAddress(std::string_view text);

/// The client's address: the peer's, unless the peer is one of `trustedProxies`; then the
/// right-most X-Forwarded-For entry that is not itself a trusted proxy (entries further left
/// were written by the client and prove nothing). A missing or malformed header leaves the
/// peer's address.
std::string clientAddressOf(const Request& request, const std::vector<std::string>& trustedProxies);

}  // namespace qz::server
