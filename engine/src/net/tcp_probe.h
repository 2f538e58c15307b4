// The blocking TCP connection probe shared by the HTTP clients: resolve, connect with a
// deadline, close at once. Sends no byte.
#pragma once
#include <string>

namespace engine::net {

/// Tries a TCP connection to host:port (every resolved address in turn) until timeoutMs has
/// passed; the name resolution itself is not bounded. True when one connection was made.
bool tcpProbe(const std::string& host, int port, double timeoutMs);

}  // namespace engine::net
