// Load generator for the rooms service, and a raw TCP echo of the same message size to compare.
//   rooms_bench relay --port P --rooms N [--threads T] [--seconds S] [--interval-ms I] [--size B]
//   rooms_bench echo-server [--port P] [--threads T]      (prints "PORT n")
//   rooms_bench echo --port P --conns C [--threads T] [--seconds S] [--interval-ms I] [--size B]
// Relay: N rooms of two raw WebSocket clients; each client raises an event every I ms (I = 0:
// the next one as soon as the partner's arrives) and checks the partner's arrive in order.
// Prints one line: throughput, latency p50/p99, lost and reordered counts.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Options {
    std::string mode;
    int port = 0;
    int rooms = 100;
    int conns = 200;
    int threads = 4;
    double seconds = 10;
    int intervalMs = 100;
    int size = 128;
    double warmupSeconds = 1;
};

// Shared phase flags: measuring between start and stop, sending until stop.
struct Phase {
    std::atomic<bool> sending{false};
    std::atomic<bool> measuring{false};
    std::atomic<int> ready{0};
    std::atomic<int> failed{0};
};

// Per-thread tallies, merged at the end.
struct Tally {
    std::vector<std::uint32_t> latencyUs;
    std::uint64_t sent = 0, received = 0, measured = 0, reordered = 0, lost = 0;
    std::atomic<std::uint64_t> receivedSoFar{0};  // read by the driver while draining
    Tally() = default;
    Tally(const Tally&) = delete;
};

std::uint64_t scanNumber(const std::string& s, const char* key) {
    auto at = s.find(key);
    if (at == std::string::npos) return 0;
    return std::strtoull(s.c_str() + at + std::strlen(key), nullptr, 10);
}

// ---------------------------------------------------------------- relay through the service

struct Bot;

struct Pair {
    std::shared_ptr<Bot> creator, joiner;
    std::string room;
    int readyCount = 0;
};

struct Bot : std::enable_shared_from_this<Bot> {
    Bot(asio::io_context& io, const Options& o, Phase& p, Tally& t, Pair& pr, bool first,
        std::string uid)
        : ioc(io),
          ws(io),
          timer(io),
          opt(o),
          phase(p),
          tally(t),
          pair(pr),
          isCreator(first),
          userId(std::move(uid)) {}

    asio::io_context& ioc;
    websocket::stream<beast::tcp_stream> ws;
    asio::steady_timer timer;
    beast::flat_buffer buf;
    std::deque<std::string> out;
    bool writing = false;
    const Options& opt;
    Phase& phase;
    Tally& tally;
    Pair& pair;
    bool isCreator;
    std::string userId;
    std::uint64_t lastSeq = 0, nextN = 0, sentN = 0;
    std::string pad;
    std::function<void()> onReady;

    void start(const tcp::endpoint& ep) {
        pad.assign(static_cast<std::size_t>(std::max(0, opt.size - 88)), 'x');
        beast::get_lowest_layer(ws).async_connect(
            ep, [self = shared_from_this()](beast::error_code ec) {
                if (ec) return self->fail();
                beast::get_lowest_layer(self->ws).socket().set_option(tcp::no_delay(true));
                self->ws.async_handshake("127.0.0.1", "/", [self](beast::error_code e) {
                    if (e) return self->fail();
                    self->send(
                        R"({"op":"hello","appId":"quizoria-local","appVersion":"5.0","userId":")" +
                        self->userId + R"(","displayName":"bot"})");
                    self->open = true;
                    if (self->isCreator)
                        self->send(R"({"op":"createRoom","seq":1,"options":{"maxPlayers":2}})");
                    if (!self->pendingJoin.empty()) self->send(self->pendingJoin);
                    self->read();
                });
            });
    }

    void fail() {
        if (!failedOnce) phase.failed++;
        failedOnce = true;
    }
    bool failedOnce = false;
    bool open = false;
    std::string pendingJoin;

    void joinWhenOpen(const std::string& frame) {
        if (open) {
            send(frame);
        } else {
            pendingJoin = frame;
        }
    }

    void send(std::string frame) {
        out.push_back(std::move(frame));
        if (!writing) writeNext();
    }

    void writeNext() {
        writing = true;
        ws.text(true);
        ws.async_write(asio::buffer(out.front()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                           self->writing = false;
                           if (ec) return self->fail();
                           self->out.pop_front();
                           if (!self->out.empty()) self->writeNext();
                       });
    }

    void read() {
        ws.async_read(buf, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                if (self->phase.sending) self->fail();
                return;
            }
            std::string text = beast::buffers_to_string(self->buf.data());
            self->buf.consume(self->buf.size());
            self->onFrame(text);
            self->read();
        });
    }

    void onFrame(const std::string& text) {
        if (std::uint64_t seq = scanNumber(text, "\"seq\":")) lastSeq = std::max(lastSeq, seq);
        if (text.find("\"op\":\"event\"") != std::string::npos) return onEvent(text);
        bool joined = text.find("\"op\":\"joined\"") != std::string::npos;
        if (joined && isCreator) {
            auto at = text.find("\"room\":\"") + 8;
            pair.room = text.substr(at, text.find('"', at) - at);
            pair.joiner->joinWhenOpen(R"({"op":"joinRoom","seq":1,"room":")" + pair.room + "\"}");
            return;
        }
        if ((joined && !isCreator) || text.find("\"op\":\"playerJoined\"") != std::string::npos) {
            if (onReady) onReady();
            return;
        }
        if (text.find("\"op\":\"error\"") != std::string::npos ||
            text.find("\"op\":\"joinRefused\"") != std::string::npos) {
            std::cerr << "service said: " << text << "\n";
            fail();
        }
    }

    void onEvent(const std::string& text) {
        std::uint64_t n = scanNumber(text, "\"n\":");
        std::int64_t t = static_cast<std::int64_t>(scanNumber(text, "\"t\":"));
        ++tally.received;
        tally.receivedSoFar.fetch_add(1, std::memory_order_relaxed);
        if (n != nextN) ++tally.reordered;
        nextN = n + 1;
        if (phase.measuring) {
            ++tally.measured;
            tally.latencyUs.push_back(static_cast<std::uint32_t>((nowNs() - t) / 1000));
        }
        if (opt.intervalMs == 0 && phase.sending) sendEvent();
    }

    void sendEvent() {
        ++tally.sent;
        send("{\"op\":\"event\",\"code\":1,\"ack\":" + std::to_string(lastSeq) +
             ",\"payload\":{\"n\":" + std::to_string(sentN++) +
             ",\"t\":" + std::to_string(nowNs()) + ",\"p\":\"" + pad + "\"}}");
    }

    void tick() {
        if (!phase.sending) return;
        sendEvent();
        timer.expires_at(timer.expiry() + std::chrono::milliseconds(opt.intervalMs));
        timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->tick();
        });
    }

    void go(std::mt19937& rng) {
        if (opt.intervalMs == 0) {
            sendEvent();
            return;
        }
        std::uniform_int_distribution<int> phaseUs(0, opt.intervalMs * 1000 - 1);
        timer.expires_after(std::chrono::microseconds(phaseUs(rng)));
        timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->tick();
        });
    }
};

// ---------------------------------------------------------------- raw TCP echo

struct EchoBot : std::enable_shared_from_this<EchoBot> {
    EchoBot(asio::io_context& io, const Options& o, Phase& p, Tally& t)
        : sock(io),
          timer(io),
          opt(o),
          phase(p),
          tally(t),
          inBuf(static_cast<std::size_t>(o.size)),
          outMsg(static_cast<std::size_t>(o.size), 'x') {}
    tcp::socket sock;
    asio::steady_timer timer;
    const Options& opt;
    Phase& phase;
    Tally& tally;
    std::vector<char> inBuf;
    std::string outMsg;
    std::deque<std::string> out;
    bool writing = false;
    std::uint64_t nextN = 0, sentN = 0;
    std::function<void()> onReady;

    void start(const tcp::endpoint& ep) {
        sock.async_connect(ep, [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                self->phase.failed++;
                return;
            }
            self->sock.set_option(tcp::no_delay(true));
            self->read();
            if (self->onReady) self->onReady();
        });
    }

    void sendMsg() {
        ++tally.sent;
        std::string m = outMsg;
        std::uint64_t n = sentN++;
        std::int64_t t = nowNs();
        std::memcpy(m.data(), &n, 8);
        std::memcpy(m.data() + 8, &t, 8);
        out.push_back(std::move(m));
        if (!writing) writeNext();
    }

    void writeNext() {
        writing = true;
        asio::async_write(sock, asio::buffer(out.front()),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->writing = false;
                              if (ec) return;
                              self->out.pop_front();
                              if (!self->out.empty()) self->writeNext();
                          });
    }

    void read() {
        asio::async_read(
            sock, asio::buffer(inBuf),
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return;
                std::uint64_t n;
                std::int64_t t;
                std::memcpy(&n, self->inBuf.data(), 8);
                std::memcpy(&t, self->inBuf.data() + 8, 8);
                auto& tl = self->tally;
                ++tl.received;
                if (n != self->nextN) ++tl.reordered;
                self->nextN = n + 1;
                if (self->phase.measuring) {
                    ++tl.measured;
                    tl.latencyUs.push_back(static_cast<std::uint32_t>((nowNs() - t) / 1000));
                }
                if (self->opt.intervalMs == 0 && self->phase.sending) self->sendMsg();
                self->read();
            });
    }

    void tick() {
        if (!phase.sending) return;
        sendMsg();
        timer.expires_at(timer.expiry() + std::chrono::milliseconds(opt.intervalMs));
        timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->tick();
        });
    }

    void go(std::mt19937& rng) {
        if (opt.intervalMs == 0) {
            sendMsg();
            return;
        }
        std::uniform_int_distribution<int> phaseUs(0, opt.intervalMs * 1000 - 1);
        timer.expires_after(std::chrono::microseconds(phaseUs(rng)));
        timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->tick();
        });
    }
};

struct EchoSession : std::enable_shared_from_this<EchoSession> {
    explicit EchoSession(tcp::socket s) : sock(std::move(s)) {}
    tcp::socket sock;
    std::array<char, 16384> buf{};
    void run() {
        sock.set_option(tcp::no_delay(true));
        read();
    }
    void read() {
        sock.async_read_some(asio::buffer(buf),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                 if (ec) return;
                                 asio::async_write(self->sock, asio::buffer(self->buf.data(), n),
                                                   [self](beast::error_code e, std::size_t) {
                                                       if (!e) self->read();
                                                   });
                             });
    }
};

int echoServer(const Options& o) {
    asio::io_context ioc(o.threads);
    tcp::acceptor acc(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                         static_cast<std::uint16_t>(o.port)));
    acc.listen(asio::socket_base::max_listen_connections);
    std::function<void()> accept = [&] {
        acc.async_accept(asio::make_strand(ioc), [&](beast::error_code ec, tcp::socket s) {
            if (!ec) std::make_shared<EchoSession>(std::move(s))->run();
            accept();
        });
    };
    accept();
    std::cout << "PORT " << acc.local_endpoint().port() << std::endl;
    asio::signal_set sig(ioc, SIGINT, SIGTERM);
    sig.async_wait([&](beast::error_code, int) { ioc.stop(); });
    std::vector<std::thread> pool;
    for (int i = 1; i < o.threads; ++i) pool.emplace_back([&] { ioc.run(); });
    ioc.run();
    for (auto& t : pool) t.join();
    return 0;
}

// ---------------------------------------------------------------- driver

void report(const char* what, const Options& o, int clients, std::vector<Tally>& tallies,
            double measuredSeconds, double setupSeconds, int failed) {
    Tally all;
    for (auto& t : tallies) {
        all.sent += t.sent;
        all.received += t.received;
        all.measured += t.measured;
        all.reordered += t.reordered;
        all.latencyUs.insert(all.latencyUs.end(), t.latencyUs.begin(), t.latencyUs.end());
    }
    std::sort(all.latencyUs.begin(), all.latencyUs.end());
    auto pct = [&](double p) -> double {
        if (all.latencyUs.empty()) return 0;
        return all.latencyUs[std::min(all.latencyUs.size() - 1,
                                      static_cast<std::size_t>(p * all.latencyUs.size()))] /
               1000.0;
    };
    std::printf(
        "%-6s clients=%d interval=%dms size=%dB setup=%.1fs  msgs/s=%.0f  p50=%.3fms "
        "p99=%.3fms max=%.3fms  sent=%llu received=%llu lost=%lld reordered=%llu failed=%d\n",
        what, clients, o.intervalMs, o.size, setupSeconds, all.measured / measuredSeconds,
        pct(0.50), pct(0.99), all.latencyUs.empty() ? 0.0 : all.latencyUs.back() / 1000.0,
        static_cast<unsigned long long>(all.sent), static_cast<unsigned long long>(all.received),
        static_cast<long long>(all.sent) - static_cast<long long>(all.received),
        static_cast<unsigned long long>(all.reordered), failed);
    std::fflush(stdout);
}

template <class Build>
int drive(const Options& o, const char* what, int clients, Build build) {
    Phase phase;
    std::vector<std::unique_ptr<asio::io_context>> iocs;
    std::vector<Tally> tallies(static_cast<std::size_t>(o.threads));  // never resized
    for (int i = 0; i < o.threads; ++i) iocs.push_back(std::make_unique<asio::io_context>(1));
    std::vector<std::function<void(std::mt19937&)>> starters;
    auto t0 = Clock::now();
    // Each thread builds its share of the clients, a bounded number connecting at a time.
    std::vector<std::thread> pool;
    std::vector<std::vector<std::function<void(std::mt19937&)>>> goes(iocs.size());
    for (std::size_t i = 0; i < iocs.size(); ++i) build(*iocs[i], tallies[i], phase, goes[i], i);
    for (auto& io : iocs)
        pool.emplace_back([&io] {
            auto guard = asio::make_work_guard(*io);
            io->run();
        });
    int target = clients;
    for (int i = 0; i < 600 && phase.ready.load() + phase.failed.load() < target; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double setup = std::chrono::duration<double>(Clock::now() - t0).count();
    if (phase.ready.load() < target)
        std::cerr << what << ": only " << phase.ready.load() << " of " << target
                  << " clients ready\n";
    phase.sending = true;
    for (std::size_t i = 0; i < iocs.size(); ++i)
        asio::post(*iocs[i], [&, i] {
            std::mt19937 rng(static_cast<unsigned>(i) + 1);
            for (auto& g : goes[i]) g(rng);
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(o.warmupSeconds));
    phase.measuring = true;
    auto m0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    phase.measuring = false;
    double measured = std::chrono::duration<double>(Clock::now() - m0).count();
    phase.sending = false;
    // Let what is in flight arrive: until nothing more comes for a second, 30 s at most.
    auto total = [&] {
        std::uint64_t n = 0;
        for (auto& t : tallies) n += t.receivedSoFar.load(std::memory_order_relaxed);
        return n;
    };
    std::uint64_t last = total();
    for (int quiet = 0, i = 0; quiet < 5 && i < 150; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::uint64_t now = total();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    for (auto& io : iocs) io->stop();
    for (auto& t : pool) t.join();
    report(what, o, clients, tallies, measured, setup, phase.failed.load());
    // The clients' sockets belong to io_contexts that end here: leave without tearing down.
    std::_Exit(0);
}

int relay(const Options& o) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(o.port));
    std::vector<std::deque<Pair>> pairs(static_cast<std::size_t>(o.threads));
    return drive(
        o, "relay", 2 * o.rooms,
        [&](asio::io_context& io, Tally& tally, Phase& phase,
            std::vector<std::function<void(std::mt19937&)>>& goes, std::size_t t) {
            int mine = o.rooms / o.threads + (static_cast<int>(t) < o.rooms % o.threads);
            auto& list = pairs[t];
            for (int k = 0; k < mine; ++k) {
                list.emplace_back();
                Pair& p = list.back();
                std::string base = "t" + std::to_string(t) + "-" + std::to_string(k);
                p.creator = std::make_shared<Bot>(io, o, phase, tally, p, true, base + "a");
                p.joiner = std::make_shared<Bot>(io, o, phase, tally, p, false, base + "b");
                for (auto* b : {&p.creator, &p.joiner}) {
                    auto bot = *b;
                    bot->onReady = [&phase] { phase.ready += 1; };
                    goes.push_back([bot](std::mt19937& rng) { bot->go(rng); });
                }
            }
            // Connect in waves so the listener's backlog never overflows.
            auto next = std::make_shared<std::size_t>(0);
            auto wave = std::make_shared<std::function<void()>>();
            *wave = [&io, &list, ep, next, wave] {
                for (int n = 0; n < 50 && *next < list.size(); ++n, ++*next) {
                    list[*next].creator->start(ep);
                    list[*next].joiner->start(ep);
                }
                if (*next < list.size()) {
                    auto timer =
                        std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(5));
                    timer->async_wait([timer, wave](beast::error_code) { (*wave)(); });
                }
            };
            asio::post(io, [wave] { (*wave)(); });
        });
}

int echo(const Options& o) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(o.port));
    std::vector<std::vector<std::shared_ptr<EchoBot>>> bots(static_cast<std::size_t>(o.threads));
    return drive(o, "echo", o.conns,
                 [&](asio::io_context& io, Tally& tally, Phase& phase,
                     std::vector<std::function<void(std::mt19937&)>>& goes, std::size_t t) {
                     int mine = o.conns / o.threads + (static_cast<int>(t) < o.conns % o.threads);
                     auto& list = bots[t];
                     for (int k = 0; k < mine; ++k) {
                         auto b = std::make_shared<EchoBot>(io, o, phase, tally);
                         b->onReady = [&phase] { phase.ready += 1; };
                         goes.push_back([b](std::mt19937& rng) { b->go(rng); });
                         list.push_back(b);
                     }
                     auto next = std::make_shared<std::size_t>(0);
                     auto wave = std::make_shared<std::function<void()>>();
                     *wave = [&io, &list, ep, next, wave] {
                         for (int n = 0; n < 100 && *next < list.size(); ++n, ++*next)
                             list[*next]->start(ep);
                         if (*next < list.size()) {
                             auto timer = std::make_shared<asio::steady_timer>(
                                 io, std::chrono::milliseconds(5));
                             timer->async_wait([timer, wave](beast::error_code) { (*wave)(); });
                         }
                     };
                     asio::post(io, [wave] { (*wave)(); });
                 });
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2) {
        std::cerr << "usage: rooms_bench relay|echo|echo-server [options]\n";
        return 2;
    }
    o.mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        double v = std::stod(argv[i + 1]);
        if (k == "--port")
            o.port = static_cast<int>(v);
        else if (k == "--rooms")
            o.rooms = static_cast<int>(v);
        else if (k == "--conns")
            o.conns = static_cast<int>(v);
        else if (k == "--threads")
            o.threads = std::max(1, static_cast<int>(v));
        else if (k == "--seconds")
            o.seconds = v;
        else if (k == "--interval-ms")
            o.intervalMs = static_cast<int>(v);
        else if (k == "--size")
            o.size = std::max(32, static_cast<int>(v));
        else if (k == "--warmup")
            o.warmupSeconds = v;
        else {
            std::cerr << "unknown option " << k << "\n";
            return 2;
        }
    }
    if (o.mode == "relay") return relay(o);
    if (o.mode == "echo") return echo(o);
    if (o.mode == "echo-server") return echoServer(o);
    std::cerr << "unknown mode " << o.mode << "\n";
    return 2;
}
