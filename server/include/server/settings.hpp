// Everything the service can be told on its command line or in its environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/passwords.hpp"

namespace qz::server {

/// Protection against oversized or slow requests.
struct ServerLimits {
    std::size_t headerBytes = 16 * 1024;           ///< request line and headers together
    std::size_t apiBodyBytes = 64 * 1024;          ///< JSON bodies of the API
    std::size_t photoBodyBytes = 8 * 1024 * 1024;  ///< the JPEG of a proposed question
    std::size_t pageBodyBytes = 16 * 1024;         ///< forms of the web pages
    int headerTimeoutMs = 10'000;                  ///< to receive the whole header
    int bodyTimeoutMs = 60'000;                    ///< to receive the body (slow uploads)
    int idleTimeoutMs = 30'000;                    ///< between requests of a kept-alive link
    int writeTimeoutMs = 30'000;                   ///< to send an answer
    int maxConnections = 10'000;                   ///< open connections at once (and always
                                                   ///< below the process's file limit)
    int maxConnectionsPerAddress = 256;            ///< open connections of one client address
                                                   ///< (trusted proxies: only the total)
};

struct Settings {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8080;
    std::string dataDir = "quizoria-data";
    std::string publicUrl;   ///< base address written into photo and link addresses, ends "/"
    std::string contentDir;  ///< seeded content (questions, askers, photos, web pages)
    int threads = 0;         ///< 0: one per core
    std::string smtpUrl;     ///< e.g. smtp://relay.example:587; empty: mails stay in the outbox
    std::string smtpFrom = "Quizoria <no-reply@quizoria.invalid>";
    std::string smtpUser;
    std::string smtpPassword;
    int roomsPort = 0;  ///< realtime rooms service port; 0: not started
    /// Key (raw bytes) rooms tickets are signed with, shared with the rooms service: from
    /// --rooms-secret-file or QZ_ROOMS_SECRET (hex); empty: a random one made at start.
    std::string roomsSecret;
    std::string roomsSecretFile;
    std::string episodeDir;  ///< a play-along episode folder imported and opened at start-up
    std::string store;       ///< a postgresql:// address; empty: SQLite in the data folder
    std::string redis;       ///< redis://HOST:PORT or unix:PATH shared by the nodes; or empty
    std::string webDir;      ///< the packaged web app served at the root; empty: none
    PasswordCost passwordCost = PasswordCost::interactive();
    ServerLimits limits;
    /// Reverse proxies whose X-Forwarded-For names the client (exact IP addresses); from
    /// anyone else the header is ignored.
    std::vector<std::string> trustedProxies;
    std::int64_t resetLinkLifetimeMs = 60 * 60 * 1000;
    /// A registration creates its account only from the link mailed to its address, and the
    /// answer is the same whether or not the address has an account. Off (tests, benchmarks):
    /// the account is made at once and the answer signs the player in.
    bool confirmRegistrations = true;
    std::int64_t confirmLinkLifetimeMs = 24 * 60 * 60 * 1000;
    std::int64_t roomDealLifetimeMs = 3 * 60 * 60 * 1000;
    /// A score upload comes at least this long after its game was dealt (the shortest real
    /// game, eight questions with their bets and reveals, takes well over a minute).
    std::int64_t minGameMs = 45'000;
    std::int64_t gameTicketLifetimeMs = 6 * 60 * 60 * 1000;
    /// Signs dealt games (32 bytes, from QZ_GAME_SECRET in hex); the nodes of a cluster share
    /// it. Empty: a random key at each start.
    std::string gameSecret;
    /// How far behind the broadcast clock a viewer's television may run (satellite, cable,
    /// streaming): a play-along answer is taken that long after its countdown has ended.
    std::int64_t broadcastDelayMs = 15000;

    /// The content folder of the source tree, compiled in.
    static std::string defaultContentDir();
    /// The public URL in force: the one given, else http://host:port/ (always ends with "/").
    std::string effectivePublicUrl() const;
};

}  // namespace qz::server
