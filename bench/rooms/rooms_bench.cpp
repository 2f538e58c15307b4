// Load generator for the rooms service, and a raw TCP echo of the same messages to compare.
//   rooms_bench relay --port P --rooms N [--threads T] [--seconds S] [--interval-ms I] [--size B]
//                     [--pin-from CPU] [--server-pid PID]
//   rooms_bench echo-server [--port P] [--threads T] [--pin-from CPU]      (prints "PORT n")
//   rooms_bench echo --port P --conns C [--threads T] [--seconds S] [--interval-ms I] [--size B]
//                    [--pin-from CPU] [--server-pid PID]
// Relay: N rooms of two WebSocket clients; each client raises a numbered event every I ms (I = 0:
// the next one as soon as the partner's arrives) and checks the partner's arrive in order.
// Echo: the same client code sends the same frames to a TCP echo, which returns them as they came.
// Each client thread runs one event loop (pinned to a CPU with --pin-from) and one 1 ms tick that
// sends for every client whose turn came, so the load side stays light.
// Prints one line: throughput, latency p50/p99, lost and reordered counts, and with --server-pid
// the server's CPU over the measured seconds, in cores and per event delivered.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include "qz/rooms/defaults.h"
#include "qz/rooms/ticket.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// The service checks a ticket in every hello, signed with the secret run.sh hands both sides in
// QZ_ROOMS_SECRET (the echo server reads the hello as any other frame).
std::string benchTicket(const std::string& userId) {
    static const std::string secret =
        qz::rooms::loadTicketSecret("").value_or(std::string(32, 'b'));
    return qz::rooms::mintTicket(secret, userId, "bot",
                                 qz::rooms::wallClockMs() + qz::rooms::kTicketLifetimeMs);
}

// CPU seconds this process has used, user and system.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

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
    int pinFrom = -1;   // first CPU of the pinned threads; -1 leaves them to the scheduler
    int serverPid = 0;  // whose CPU time to measure beside the clients' (0: none)
};

// User + system CPU seconds of another process, from /proc (0 when unreadable); with a thread
// id, of that thread only (the process id names its main thread).
double processCpuSeconds(int pid, int tid = 0) {
    if (pid <= 0) return 0;
    std::string path = "/proc/" + std::to_string(pid);
    if (tid > 0) path += "/task/" + std::to_string(tid);
    std::FILE* f = std::fopen((path + "/stat").c_str(), "r");
    if (!f) return 0;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may hold spaces: fields count from the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    unsigned long user = 0, system = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) !=
        2)
        return 0;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The first message of every client; the one place it is written.
std::string helloMessage(const std::string& userId) {
    using namespace qz::rooms;
    return R"({"op":"hello","appId":")" + std::string(defaults::appId) + R"(","appVersion":")" +
           std::string(defaults::appVersion) + R"(","userId":")" + userId +
           R"(","displayName":"bot","ticket":")" + benchTicket(userId) + R"("})";
}

void pinThread(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<unsigned>(cpu) % std::max(1u, std::thread::hardware_concurrency()), &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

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
    std::uint64_t sent = 0, received = 0, measured = 0, reordered = 0;
    std::atomic<std::uint64_t> receivedSoFar{0};  // read by the driver while draining
    Tally() = default;
    Tally(const Tally&) = delete;
};

std::uint64_t scanNumber(std::string_view s, std::string_view key) {
    auto at = s.find(key);
    if (at == std::string_view::npos) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = at + key.size(); i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    return v;
}

// ---------------------------------------------------------------- one client

struct Client;

// One load thread: its event loop, its tallies, and the clients whose turn comes each tick.
struct Loop {
    asio::io_context io{1};
    Tally tally;
    asio::steady_timer tick{io};
    std::vector<std::vector<Client*>> slots;  // by millisecond of the interval
    std::int64_t nextSlot = 0;
    std::vector<std::shared_ptr<Client>> clients;
};

// A WebSocket client on a raw socket (masked frames out, any frames in). Echo clients skip the
// upgrade and the hello but send and read exactly the same frames.
struct Client : std::enable_shared_from_this<Client> {
    Client(Loop& l, const Options& o, Phase& p, bool echoMode, std::string uid)
        : loop(l),
          sock(l.io),
          opt(o),
          phase(p),
          echo(echoMode),
          userId(std::move(uid)),
          mask(static_cast<std::uint32_t>(std::hash<std::string>{}(userId)) | 1u) {}

    Loop& loop;
    tcp::socket sock;
    const Options& opt;
    Phase& phase;
    bool echo;
    std::string userId;
    std::uint32_t mask;
    std::vector<char> rbuf = std::vector<char>(4096);
    std::size_t rlen = 0;
    bool upgraded = false;
    std::string pending, inflight;
    bool writing = false;
    std::uint64_t lastSeq = 0, outSeq = 0, nextN = 0, sentN = 0;
    bool failedOnce = false;
    bool open = false;
    std::string pendingJoin;
    std::function<void(const std::string&)> onJoined;  // creator: the room is made
    std::function<void()> onReady;

    void fail() {
        if (!failedOnce) phase.failed++;
        failedOnce = true;
    }

    void start(const tcp::endpoint& ep) {
        sock.async_connect(ep, [self = shared_from_this()](error_code ec) {
            if (ec) return self->fail();
            self->sock.set_option(tcp::no_delay(true));
            self->sock.non_blocking(true);
            if (self->echo) {
                self->upgraded = true;
                self->read();
                if (self->onReady) self->onReady();
                return;
            }
            self->pending =
                "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n";
            self->flush();
            self->read();
        });
    }

    std::uint32_t nextMask() {
        mask ^= mask << 13;
        mask ^= mask >> 17;
        mask ^= mask << 5;
        return mask;
    }

    // Queues one masked text frame.
    void sendFrame(std::string_view text) {
        char head[8];
        std::size_t n = 0;
        head[n++] = static_cast<char>(0x81);
        if (text.size() < 126) {
            head[n++] = static_cast<char>(0x80 | text.size());
        } else {
            head[n++] = static_cast<char>(0x80 | 126);
            head[n++] = static_cast<char>(text.size() >> 8);
            head[n++] = static_cast<char>(text.size() & 0xFF);
        }
        std::uint32_t m = nextMask();
        unsigned char key[4];
        std::memcpy(key, &m, 4);
        std::memcpy(head + n, key, 4);
        n += 4;
        pending.append(head, n);
        std::size_t at = pending.size();
        pending.append(text);
        for (std::size_t i = 0; i < text.size(); ++i)
            pending[at + i] = static_cast<char>(pending[at + i] ^ key[i & 3]);
    }

    void send(std::string_view text) {
        sendFrame(text);
        flush();
    }

    // Writes what is queued without blocking; the rest goes to an asynchronous write.
    void flush() {
        if (writing || pending.empty()) return;
        ssize_t n = ::send(sock.native_handle(), pending.data(), pending.size(),
                           MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return fail();
        if (n > 0) pending.erase(0, static_cast<std::size_t>(n));
        if (pending.empty()) return;
        writing = true;
        inflight.swap(pending);
        asio::async_write(sock, asio::buffer(inflight),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              self->writing = false;
                              self->inflight.clear();
                              if (ec) return self->fail();
                              self->flush();
                          });
    }

    void read() {
        if (rbuf.size() - rlen < 1024) rbuf.resize(rbuf.size() * 2);
        sock.async_read_some(asio::buffer(rbuf.data() + rlen, rbuf.size() - rlen),
                             [self = shared_from_this()](error_code ec, std::size_t n) {
                                 if (ec) {
                                     if (self->phase.sending) self->fail();
                                     return;
                                 }
                                 self->rlen += n;
                                 self->parse();
                                 self->read();
                             });
    }

    void parse() {
        std::size_t pos = 0;
        if (!upgraded) {
            std::string_view got(rbuf.data(), rlen);
            auto end = got.find("\r\n\r\n");
            if (end == std::string_view::npos) return;
            if (got.substr(0, 12) != "HTTP/1.1 101") {
                std::cerr << "upgrade refused: " << got.substr(0, end) << "\n";
                return fail();
            }
            upgraded = true;
            pos = end + 4;
            open = true;
            send(helloMessage(userId));
            if (onJoined) send(R"({"op":"createRoom","seq":1,"options":{"maxPlayers":2}})");
            if (!pendingJoin.empty()) send(pendingJoin);
            outSeq = 1;
        }
        for (;;) {
            std::size_t avail = rlen - pos;
            if (avail < 2) break;
            auto* p = reinterpret_cast<unsigned char*>(rbuf.data() + pos);
            bool masked = (p[1] & 0x80) != 0;
            std::size_t head = 2, len = p[1] & 0x7F;
            if (len == 126) head += 2;
            if (len == 127) head += 8;
            if (masked) head += 4;
            if (avail < head) break;
            if (len == 126) len = (std::size_t{p[2]} << 8) | p[3];
            if (len == 127) {
                len = 0;
                for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
            }
            if (avail < head + len) {
                if (rbuf.size() < head + len + 1024) rbuf.resize(head + len + 1024);
                break;
            }
            char* data = rbuf.data() + pos + head;
            if (masked)
                for (std::size_t i = 0; i < len; ++i)
                    data[i] = static_cast<char>(data[i] ^ p[head - 4 + (i & 3)]);
            if ((p[0] & 0x0F) == 0x1) onFrame(std::string_view(data, len));
            pos += head + len;
        }
        std::memmove(rbuf.data(), rbuf.data() + pos, rlen - pos);
        rlen -= pos;
    }

    void joinWhenOpen(const std::string& frame) {
        if (open) {
            send(frame);
        } else {
            pendingJoin = frame;
        }
    }

    void onFrame(std::string_view text) {
        if (std::uint64_t seq = scanNumber(text, "\"seq\":")) lastSeq = std::max(lastSeq, seq);
        if (text.find("\"op\":\"event\"") != std::string_view::npos) return onEvent(text);
        bool joined = text.find("\"op\":\"joined\"") != std::string_view::npos;
        if (joined && onJoined) {
            auto at = text.find("\"room\":\"") + 8;
            onJoined(std::string(text.substr(at, text.find('"', at) - at)));
            return;
        }
        if (joined || text.find("\"op\":\"playerJoined\"") != std::string_view::npos) {
            if (onReady) onReady();
            return;
        }
        if (text.find("\"op\":\"error\"") != std::string_view::npos ||
            text.find("\"op\":\"joinRefused\"") != std::string_view::npos) {
            std::cerr << "service said: " << text << "\n";
            fail();
        }
    }

    void onEvent(std::string_view text) {
        std::uint64_t n = scanNumber(text, "\"n\":");
        auto t = static_cast<std::int64_t>(scanNumber(text, "\"t\":"));
        Tally& tally = loop.tally;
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

    // A numbered event acknowledging what arrived, padded to the message size.
    void sendEvent() {
        ++loop.tally.sent;
        char text[512];
        int len = std::snprintf(
            text, sizeof text,
            "{\"op\":\"event\",\"seq\":%llu,\"ack\":%llu,\"code\":1,"
            "\"payload\":{\"n\":%llu,\"t\":%lld,\"p\":\"",
            static_cast<unsigned long long>(++outSeq), static_cast<unsigned long long>(lastSeq),
            static_cast<unsigned long long>(sentN++), static_cast<long long>(nowNs()));
        int pad = std::clamp(opt.size - len - 3, 0, static_cast<int>(sizeof text) - len - 4);
        std::memset(text + len, 'x', static_cast<std::size_t>(pad));
        len += pad;
        std::memcpy(text + len, "\"}}", 3);
        send(std::string_view(text, static_cast<std::size_t>(len + 3)));
    }
};

// Every millisecond: sends for the clients whose turn came since the last tick.
void armTick(Loop& loop, const Options& o, Phase& phase) {
    loop.tick.expires_at(loop.tick.expiry() + std::chrono::milliseconds(1));
    loop.tick.async_wait([&loop, &o, &phase](error_code ec) {
        if (ec || !phase.sending) return;
        auto nowSlot =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                .count();
        std::int64_t from = std::max(loop.nextSlot, nowSlot - o.intervalMs + 1);
        for (std::int64_t s = from; s <= nowSlot; ++s)
            for (Client* c : loop.slots[static_cast<std::size_t>(s % o.intervalMs)]) c->sendEvent();
        loop.nextSlot = nowSlot + 1;
        armTick(loop, o, phase);
    });
}

// Starts the clients' events: paced ones spread over the interval, saturated ones at once.
void go(Loop& loop, const Options& o, Phase& phase, unsigned seed) {
    if (o.intervalMs == 0) {
        for (auto& c : loop.clients) c->sendEvent();
        return;
    }
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> slot(0, o.intervalMs - 1);
    loop.slots.assign(static_cast<std::size_t>(o.intervalMs), {});
    for (auto& c : loop.clients) loop.slots[static_cast<std::size_t>(slot(rng))].push_back(c.get());
    loop.nextSlot =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count();
    loop.tick.expires_after(std::chrono::milliseconds(1));
    armTick(loop, o, phase);
}

// ---------------------------------------------------------------- raw TCP echo server

struct EchoSession : std::enable_shared_from_this<EchoSession> {
    explicit EchoSession(tcp::socket s) : sock(std::move(s)) {}
    tcp::socket sock;
    std::array<char, 16384> buf{};
    void run() {
        sock.set_option(tcp::no_delay(true));
        read();
    }
    void read() {
        sock.async_read_some(
            asio::buffer(buf), [self = shared_from_this()](error_code ec, std::size_t n) {
                if (ec) return;
                // Like the service: a non-blocking send at once, the rest asynchronously.
                ssize_t sent = ::send(self->sock.native_handle(), self->buf.data(), n,
                                      MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
                auto done = static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
                if (done == n) return self->read();
                asio::async_write(self->sock, asio::buffer(self->buf.data() + done, n - done),
                                  [self](error_code e, std::size_t) {
                                      if (!e) self->read();
                                  });
            });
    }
};

int echoServer(const Options& o) {
    asio::io_context main(1);
    tcp::acceptor acc(main, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                          static_cast<std::uint16_t>(o.port)));
    acc.listen(asio::socket_base::max_listen_connections);
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    for (int i = 0; i < o.threads; ++i) {
        loops.push_back(std::make_unique<asio::io_context>(1));
        guards.push_back(asio::make_work_guard(*loops.back()));
    }
    std::size_t next = 0;
    std::function<void()> accept = [&] {
        acc.async_accept([&](error_code ec, tcp::socket s) {
            if (!ec) {
                auto& io = *loops[next++ % loops.size()];
                error_code e;
                auto proto = s.local_endpoint(e).protocol();
                auto fd = s.release(e);
                if (!e) std::make_shared<EchoSession>(tcp::socket(io, proto, fd))->run();
            }
            accept();
        });
    };
    accept();
    std::cout << "PORT " << acc.local_endpoint().port() << std::endl;
    asio::signal_set sig(main, SIGINT, SIGTERM);
    sig.async_wait([&](error_code, int) {
        main.stop();
        for (auto& l : loops) l->stop();
    });
    std::vector<std::thread> pool;
    for (int i = 0; i < o.threads; ++i)
        pool.emplace_back([&, i] {
            pinThread(o.pinFrom < 0 ? -1 : o.pinFrom + i);
            loops[static_cast<std::size_t>(i)]->run();
        });
    main.run();
    for (auto& t : pool) t.join();
    return 0;
}

// ---------------------------------------------------------------- driver

void report(const char* what, const Options& o, int clients,
            std::vector<std::unique_ptr<Loop>>& loops, double measuredSeconds, double setupSeconds,
            int failed, double loadCores, double serverCpuSeconds, double mainThreadSeconds) {
    std::vector<std::uint32_t> lat;
    std::uint64_t sent = 0, received = 0, measured = 0, reordered = 0;
    for (auto& l : loops) {
        sent += l->tally.sent;
        received += l->tally.received;
        measured += l->tally.measured;
        reordered += l->tally.reordered;
        lat.insert(lat.end(), l->tally.latencyUs.begin(), l->tally.latencyUs.end());
    }
    std::sort(lat.begin(), lat.end());
    auto pct = [&](double p) -> double {
        if (lat.empty()) return 0;
        return lat[std::min(lat.size() - 1, static_cast<std::size_t>(p * lat.size()))] / 1000.0;
    };
    std::printf(
        "%-6s clients=%d interval=%dms size=%dB threads=%d setup=%.1fs  msgs/s=%.0f  p50=%.3fms "
        "p99=%.3fms max=%.3fms  sent=%llu received=%llu lost=%lld reordered=%llu failed=%d  "
        "client CPU %.2f cores",
        what, clients, o.intervalMs, o.size, o.threads, setupSeconds, measured / measuredSeconds,
        pct(0.50), pct(0.99), lat.empty() ? 0.0 : lat.back() / 1000.0,
        static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received),
        static_cast<long long>(sent) - static_cast<long long>(received),
        static_cast<unsigned long long>(reordered), failed, loadCores);
    if (o.serverPid > 0)
        std::printf("  server CPU %.2f cores, %.2f us per event",
                    serverCpuSeconds / measuredSeconds,
                    measured > 0 ? serverCpuSeconds * 1e6 / static_cast<double>(measured) : 0.0);
    // The service's main thread runs its listener and its timed work (heartbeats, acks, grace
    // ends): with nobody connecting, its share is what the timers cost.
    if (o.serverPid > 0)
        std::printf(", main thread %.1f%% of a core", 100 * mainThreadSeconds / measuredSeconds);
    std::printf("\n");
    std::fflush(stdout);
}

// Builds `clients` clients over the load threads (build(loop, index) makes one and sets its
// onReady), connects them in waves, runs the phases and prints the figures.
int drive(const Options& o, const char* what, int clients, const tcp::endpoint& ep,
          const std::function<void(Loop&, Phase&, std::size_t)>& build) {
    Phase phase;
    std::vector<std::unique_ptr<Loop>> loops;
    for (int i = 0; i < o.threads; ++i) loops.push_back(std::make_unique<Loop>());
    for (std::size_t i = 0; i < loops.size(); ++i) {
        build(*loops[i], phase, i);
        loops[i]->tally.latencyUs.reserve(
            static_cast<std::size_t>((o.intervalMs ? 1000.0 / o.intervalMs : 5000.0) *
                                     loops[i]->clients.size() * (o.seconds + 1)));
    }
    auto t0 = Clock::now();
    // Connect in waves so the listener's backlog never overflows.
    for (auto& lp : loops) {
        Loop* l = lp.get();
        auto next = std::make_shared<std::size_t>(0);
        auto wave = std::make_shared<std::function<void()>>();
        *wave = [l, ep, next, wave] {
            for (int n = 0; n < 100 && *next < l->clients.size(); ++n, ++*next)
                l->clients[*next]->start(ep);
            if (*next < l->clients.size()) {
                auto timer =
                    std::make_shared<asio::steady_timer>(l->io, std::chrono::milliseconds(5));
                timer->async_wait([timer, wave](error_code) { (*wave)(); });
            }
        };
        asio::post(l->io, [wave] { (*wave)(); });
    }
    std::vector<std::thread> pool;
    for (std::size_t i = 0; i < loops.size(); ++i)
        pool.emplace_back([&o, l = loops[i].get(), i] {
            pinThread(o.pinFrom < 0 ? -1 : o.pinFrom + static_cast<int>(i));
            auto guard = asio::make_work_guard(l->io);
            l->io.run();
        });
    for (int i = 0; i < 600 && phase.ready.load() + phase.failed.load() < clients; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double setup = std::chrono::duration<double>(Clock::now() - t0).count();
    if (phase.ready.load() < clients)
        std::cerr << what << ": only " << phase.ready.load() << " of " << clients
                  << " clients ready\n";
    phase.sending = true;
    for (std::size_t i = 0; i < loops.size(); ++i)
        asio::post(loops[i]->io, [&, i] { go(*loops[i], o, phase, static_cast<unsigned>(i) + 1); });
    std::this_thread::sleep_for(std::chrono::duration<double>(o.warmupSeconds));
    phase.measuring = true;
    auto m0 = Clock::now();
    double cpu0 = cpuSeconds();
    double server0 = processCpuSeconds(o.serverPid);
    double main0 = processCpuSeconds(o.serverPid, o.serverPid);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    phase.measuring = false;
    double serverCpu = processCpuSeconds(o.serverPid) - server0;
    double mainCpu = processCpuSeconds(o.serverPid, o.serverPid) - main0;
    double measured = std::chrono::duration<double>(Clock::now() - m0).count();
    double loadCores = (cpuSeconds() - cpu0) / measured;
    phase.sending = false;
    // Let what is in flight arrive: until nothing more comes for a second, 30 s at most.
    auto total = [&] {
        std::uint64_t n = 0;
        for (auto& l : loops) n += l->tally.receivedSoFar.load(std::memory_order_relaxed);
        return n;
    };
    std::uint64_t last = total();
    for (int quiet = 0, i = 0; quiet < 5 && i < 150; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::uint64_t now = total();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    for (auto& l : loops) l->io.stop();
    for (auto& t : pool) t.join();
    // A client never ready counts as failed as well as one refused.
    const int failed = std::max(phase.failed.load(), clients - phase.ready.load());
    report(what, o, clients, loops, measured, setup, failed, loadCores, serverCpu, mainCpu);
    // The clients' sockets belong to event loops that end here: leave without tearing down.
    std::_Exit(0);
}

int relay(const Options& o) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(o.port));
    return drive(o, "relay", 2 * o.rooms, ep, [&](Loop& loop, Phase& phase, std::size_t t) {
        int mine = o.rooms / o.threads + (static_cast<int>(t) < o.rooms % o.threads);
        for (int k = 0; k < mine; ++k) {
            std::string base = "t" + std::to_string(t) + "-" + std::to_string(k);
            auto creator = std::make_shared<Client>(loop, o, phase, false, base + "a");
            auto joiner = std::make_shared<Client>(loop, o, phase, false, base + "b");
            std::weak_ptr<Client> weakJoiner = joiner;
            creator->onJoined = [weakJoiner](const std::string& room) {
                if (auto j = weakJoiner.lock())
                    j->joinWhenOpen(R"({"op":"joinRoom","seq":1,"room":")" + room + "\"}");
            };
            for (auto* c : {&creator, &joiner}) {
                (*c)->onReady = [&phase] { phase.ready += 1; };
                loop.clients.push_back(*c);
            }
        }
    });
}

int echo(const Options& o) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(o.port));
    return drive(o, "echo", o.conns, ep, [&](Loop& loop, Phase& phase, std::size_t t) {
        int mine = o.conns / o.threads + (static_cast<int>(t) < o.conns % o.threads);
        for (int k = 0; k < mine; ++k) {
            auto c = std::make_shared<Client>(loop, o, phase, true,
                                              "e" + std::to_string(t) + "-" + std::to_string(k));
            c->onReady = [&phase] { phase.ready += 1; };
            loop.clients.push_back(c);
        }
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
            o.size = std::clamp(static_cast<int>(v), 32, 480);
        else if (k == "--warmup")
            o.warmupSeconds = v;
        else if (k == "--pin-from")
            o.pinFrom = static_cast<int>(v);
        else if (k == "--server-pid")
            o.serverPid = static_cast<int>(v);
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
