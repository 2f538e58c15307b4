// The client address behind a trusted reverse proxy.
#include "server/client_address.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace qz::server {

namespace {

// Picks the client address by walking the x-forwarded-for list from right to left and returning
// the first entry that is not a listed proxy, since proxies append the peer they saw at the right
// end. The header counts only when the direct peer is itself listed. Peer and header entries are
// canonicalised before the exact string comparison, so trustedProxies must hold canonical
// spellings too.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> canonicalAddress(std::string_view text) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(trimmed(text)), ec);
    if (ec) return std::nullopt;
    // A v4-mapped IPv6 address is rewritten in dotted form, so it compares equal to a plain IPv4
    // list entry.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
            .to_string();
    return address.to_string();
}

std::string clientAddressOf(const Request& request,
                            const std::vector<std::string>& trustedProxies) {
    auto trusted = [&](const std::string& address) {
        return std::find(trustedProxies.begin(), trustedProxies.end(), address) !=
               trustedProxies.end();
    };
    if (trustedProxies.empty()) return request.clientAddress;
    const std::string peer =
        canonicalAddress(request.clientAddress).value_or(request.clientAddress);
    if (!trusted(peer)) return request.clientAddress;
    auto header = request.headers.find("x-forwarded-for");
    if (header == request.headers.end()) return request.clientAddress;
    std::string_view rest = header->second;
    while (!rest.empty()) {
        const std::size_t comma = rest.rfind(',');
        const std::string_view item =
            comma == std::string_view::npos ? rest : rest.substr(comma + 1);
        // "a, b, c" yields c, then b, then a; the last item leaves rest empty, which ends the
        // loop.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
        auto address = canonicalAddress(item);
        // An unparsable entry stops the walk, and nothing further left is considered.
        if (!address) return request.clientAddress;
        if (!trusted(*address)) return *address;
    }
    return request.clientAddress;
}

}  // namespace qz::server
