// quizoria-rooms: runs the rooms service alone.
//   quizoria-rooms --port N [--bind 127.0.0.1] [--app-id ID] [--app-version V]... [--threads T]
//                  [--grace-ms MS] [--heartbeat-ms MS] [--rate PER_S] [--burst N]
//                  [--max-message-bytes N] [--rooms-secret-file PATH] [--max-connections N]
//                  [--max-connections-per-address N] [--max-outbox-bytes N]
//                  [--redis redis://HOST:PORT|unix:PATH] [--route NAME]
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>

#include "qz/rooms/cluster_link.h"
#include "qz/rooms/service.h"
#include "qz/rooms/ticket.h"

namespace {

// Returns 2 so that a bad command line can end with `return usage(...)`; --help drops that value
// and exits with 0. A port that can't be bound exits with 1.
int usage(const std::string& why) {
    std::cerr << "quizoria-rooms: " << why << "\n"
              << "usage: quizoria-rooms --port N [--bind ADDR] [--app-id ID] [--app-version V]...\n"
              << "       [--threads T] [--grace-ms MS] [--heartbeat-ms MS] [--rate PER_S]\n"
              << "       [--burst N] [--max-message-bytes N] [--rooms-secret-file PATH]\n"
              << "       [--max-connections N] [--max-connections-per-address N]\n"
              << "       [--max-outbox-bytes N] [--redis redis://HOST:PORT|unix:PATH]\n"
              << "       [--route NAME]\n"
              << "The ticket secret (hex) comes from --rooms-secret-file or QZ_ROOMS_SECRET.\n"
              << "With --redis (or QZ_REDIS) the node shares its lobby and rooms with the other\n"
              << "nodes on the same Redis. --route is the node's name in the load balancer\n"
              << "(letters, digits, . _ -): clients that reconnect ask for it by that name.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // hiredis writes to Redis with write(): a Redis that died under the cluster link must end
    // the link's command (it retries), not this node.
    std::signal(SIGPIPE, SIG_IGN);
    qz::rooms::Config cfg;
    long port = -1;
    int threads = 1;
    bool versionGiven = false;
    std::string secretFile;
    std::string redis = std::getenv("QZ_REDIS") ? std::getenv("QZ_REDIS") : "";
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Steps the loop's own i past the value, so a branch must call it exactly once. An
            // option that ends the command line throws here, and the catch below turns that into
            // the usage text.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
                return argv[++i];
            };
            if (a == "--port") {
                // Kept as a long so that 70000 still reaches the range check; narrowed to 16 bits
                // first, it would pass as 4464.
                port = std::stol(value());
            } else if (a == "--bind") {
                cfg.bindAddress = value();
            } else if (a == "--app-id") {
                cfg.appId = value();
            } else if (a == "--app-version") {
                // The first --app-version drops the versions the config starts with and later ones
                // add to the list: `--app-version 1 --app-version 2` leaves exactly 1 and 2.
                if (!versionGiven) cfg.appVersions.clear();
                versionGiven = true;
                cfg.appVersions.push_back(value());
            } else if (a == "--threads") {
                threads = std::stoi(value());
            } else if (a == "--grace-ms") {
                cfg.graceMs = std::stod(value());
            } else if (a == "--heartbeat-ms") {
                cfg.heartbeatMs = std::stod(value());
                // The timeout moves with the interval: a heartbeat of 2000 ms gives a timeout of
                // 10000 ms.
                cfg.heartbeatTimeoutMs = 5 * cfg.heartbeatMs;
            } else if (a == "--rate") {
                cfg.rateMessagesPerSecond = std::stod(value());
            } else if (a == "--burst") {
                cfg.rateBurst = std::stod(value());
            } else if (a == "--max-message-bytes") {
                cfg.maxMessageBytes = std::stoul(value());
                // The frame limit, which connections pass to their frame reader, grows along: 1000
                // bytes a message allow 4000 a frame.
                cfg.maxFrameBytes = 4 * cfg.maxMessageBytes;
            } else if (a == "--rooms-secret-file") {
                secretFile = value();
            } else if (a == "--max-connections") {
                cfg.maxConnections = std::stoul(value());
            } else if (a == "--max-connections-per-address") {
                cfg.maxConnectionsPerAddress = std::stoul(value());
            } else if (a == "--max-outbox-bytes") {
                cfg.maxOutboxBytes = std::stoul(value());
            } else if (a == "--redis") {
                redis = value();
            } else if (a == "--route") {
                cfg.routeName = value();
                // It goes into every welcome and into the client's URL as it is.
                bool plain = !cfg.routeName.empty() && cfg.routeName.size() <= 64;
                // The loop can only turn plain false, so an empty or overlong name stays refused.
                // `eu-1.a` passes, `eu/1` does not. The cast is needed because isalnum is
                // undefined for a negative char.
                for (char ch : cfg.routeName)
                    plain = plain && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' ||
                                      ch == '_' || ch == '-');
                if (!plain) return usage("--route takes letters, digits, '.', '_' or '-'");
            } else if (a == "--help" || a == "-h") {
                usage("runs the realtime rooms service");
                return 0;
            } else {
                return usage("unknown option " + a);
            }
        }
    } catch (const std::exception& e) {
        return usage(std::string("bad option value: ") + e.what());
    }
    if (port < 0 || port > 65535) return usage("--port N is required (0 picks a free port)");
    if (threads < 1 || threads > 64) return usage("--threads must be from 1 to 64");
    try {
        // No secret at all is a usage error (2); an exception while loading it ends with 1. It
        // must be in cfg before the Service is built, whose constructor throws when it has neither
        // a secret nor a ticket check.
        auto secret = qz::rooms::loadTicketSecret(secretFile);
        if (!secret)
            return usage(
                "a ticket secret is required: --rooms-secret-file PATH or QZ_ROOMS_SECRET (hex), "
                "the same as quizoria-server's");
        cfg.ticketSecret = *secret;
    } catch (const std::exception& e) {
        std::cerr << "quizoria-rooms: " << e.what() << "\n";
        return 1;
    }

    // The listener, the timers and the signals on this thread; the connections on `threads`
    // event loops of their own.
    cfg.ioThreads = threads;
    // Declaration order matters: the link goes first, then the service it was given, then the
    // io_context that the service's acceptor and timer run on.
    boost::asio::io_context ioc(1);
    qz::rooms::Service service(ioc, cfg);
    std::uint16_t bound = 0;
    try {
        // Binds and starts the first accept, whose handler waits for ioc.run(), so the cluster
        // link below is in place before any connection is served. With port 0 the system picks the
        // port and bound holds the real one.
        bound = service.listen(static_cast<std::uint16_t>(port));
    } catch (const std::exception& e) {
        std::cerr << "quizoria-rooms: cannot listen on " << cfg.bindAddress << ":" << port << ": "
                  << e.what() << "\n";
        return 1;
    }
    std::unique_ptr<qz::rooms::ClusterLink> cluster;
    if (!redis.empty()) {
        try {
            cluster = std::make_unique<qz::rooms::ClusterLink>(service,
                                                               qz::rooms::ClusterSettings{redis});
        } catch (const std::exception& e) {
            return usage(std::string("bad --redis: ") + e.what());
        }
    }
    std::cout << "quizoria-rooms listening on ws://" << cfg.bindAddress << ":" << bound << "/ (app "
              << cfg.appId << ")";
    if (cluster) std::cout << " in the cluster on " << redis << " as node " << cluster->nodeId();
    // endl flushes, so a parent process reading the port through a pipe sees the line at once.
    std::cout << std::endl;

    boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
    // Runs on this thread, inside ioc.run(). The link goes while the service it refers to is still
    // whole; stop() then shuts the Core down, and ioc.stop() lets run() return. The service's
    // destructor calls stop() again, which does nothing the second time, and waits up to about two
    // seconds for connections to end before it joins their threads.
    signals.async_wait([&](const boost::system::error_code&, int) {
        cluster.reset();
        service.stop();
        ioc.stop();
    });
    ioc.run();
    return 0;
}
