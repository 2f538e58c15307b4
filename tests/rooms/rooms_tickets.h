// Rooms tickets for tests: a fixed secret the test services check with, and tickets minted on
// it as the back-end would mint them for a signed-in player.
#pragma once
#include <cstdint>
#include <string>

#include "qz/rooms/config.h"
#include "qz/rooms/ticket.h"

namespace rooms_test {

/// The secret of every test service (raw bytes).
inline const std::string& testSecret() {
    static const std::string secret = *qz::rooms::secretFromHex(
        "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    return secret;
}

/// A ticket for userId named displayName, valid for lifetimeMs from now on the wall clock.
inline std::string ticketFor(const std::string& userId, const std::string& displayName,
                             std::int64_t lifetimeMs = qz::rooms::kTicketLifetimeMs) {
    return qz::rooms::mintTicket(testSecret(), userId, displayName,
                                 qz::rooms::wallClockMs() + lifetimeMs);
}

/// cfg checking tickets on the test secret.
inline qz::rooms::Config withTestSecret(qz::rooms::Config cfg) {
    cfg.ticketSecret = testSecret();
    return cfg;
}

}  // namespace rooms_test
