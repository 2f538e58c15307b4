// quizoria-server's command line: argument parsing and the subcommands.
#include "server/cli.hpp"

#include <pthread.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "qz/rooms/ticket.h"
#include "server/client_address.hpp"
#include "server/connection_limits.hpp"
#include "server/content.hpp"
#include "server/episodes.hpp"
#include "server/http_server.hpp"
#include "server/mailer.hpp"
#include "server/pg_migrate.hpp"
#include "server/pg_storage.hpp"
#include "server/private_files.hpp"
#include "server/redis_board.hpp"
#include "server/redis_throttle.hpp"
#include "server/service.hpp"
#include "server/sqlite_storage.hpp"
#include "server/synthetic_users.hpp"

#ifdef QZ_WITH_ROOMS
#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "qz/rooms/service.h"
#endif

namespace qz::server {

namespace {

// An empty variable counts as unset. The result points either into the environment or at the
// caller's fallback, so callers copy it into a std::string at once.
const char* envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Accepts plain decimal digits only: a sign, a space or a thirteenth character is refused before
// conversion, so std::stoll can neither throw nor overflow. With bounds 0 to 65535, "8080" passes,
// while "-1" and "70000" fail.
bool parseNumber(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 12)
        return false;
    // Written before the range check, so the caller must not use the number after a false.
    out = std::stoll(text);
    return out >= low && out <= high;
}

/// Reads a comma-separated list of IP addresses into the trusted proxies.
bool setTrustedProxies(const std::string& list, Settings& s, std::ostream& err) {
    // Each call replaces the whole list, which is how --trusted-proxy overrides QZ_TRUSTED_PROXIES
    // instead of adding to it. After a false the list may be partly filled; parseCommandLine then
    // gives up.
    s.trustedProxies.clear();
    std::size_t start = 0;
    // The bound is inclusive, so an empty list makes one pass with an empty item. For "a,b" the
    // passes start at 0 and 2, and the last sets start to 4, past the size of 3, which ends the
    // loop.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        // Blank items, as in "a,,b" or after a trailing comma, are skipped without an error.
        if (!item.empty()) {
            auto address = canonicalAddress(item);
            if (!address) {
                err << "quizoria-server: trusted proxy '" << item << "' is not an IP address\n";
                return false;
            }
            // The canonical form is kept, not the text typed, so that different spellings of one
            // address can compare equal.
            s.trustedProxies.push_back(*address);
        }
        start = comma + 1;
    }
    return true;
}

// Whole seconds in UTC, whatever the machine's time zone; the milliseconds are dropped. The text
// is 23 characters for a four-digit year, which fits the buffer with its terminator.
std::string formatTime(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Picks the store from the settings: PostgreSQL when a store address is set, wrapped by the Redis
// leaderboard when a Redis address is set too, otherwise SQLite in the data folder. The Redis
// address is looked at only on the PostgreSQL path. The caller owns the result.
std::unique_ptr<Storage> openStore(const Settings& settings, int connections) {
    if (!settings.store.empty()) {
        auto records = std::make_unique<PgStorage>(settings.store, connections);
        if (settings.redis.empty()) return records;
        // The wrapper takes ownership of the PostgreSQL store, so the returned object is the only
        // one to keep alive.
        return std::make_unique<SharedBoardStorage>(std::move(records), settings.redis,
                                                    connections);
    }
    // Accounts, password hashes and mails live here: for the service's own user only.
    makePrivateFolder(settings.dataDir);
    // The folder has to exist before SQLite opens its file in it, hence makePrivateFolder first.
    return std::make_unique<SqliteStorage>(
        (std::filesystem::path(settings.dataDir) / "quizoria.sqlite").string(), connections);
}

// ---- Play-along episodes ------------------------------------------------------------------

std::string episodeLine(const EpisodeRecord& e, std::int64_t servedId) {
    // Callers pass servedId as 0 when no episode is served, so an open episode is then marked "non
    // servi".
    std::string line =
        "#" + std::to_string(e.id) + "  " +
        (e.open ? (e.id == servedId ? "ouvert (servi)" : "ouvert (non servi)") : "fermé") +
        "  pub : " + (e.inAds ? "oui" : "non") + "  « " + e.title + " »  " +
        std::to_string(e.photos.size()) + " photo(s), créé le " + formatTime(e.createdMs);
    // 0 means never opened, so no opening date is printed.
    if (e.opensMs != 0) line += ", ouvert le " + formatTime(e.opensMs);
    return line;
}

// "[[H:]M:]S[.fraction]" as ms.
std::optional<std::int64_t> programmePositionMs(const std::string& text) {
    // Only digits, colons and dots get through, so std::stod below never sees a sign, an exponent
    // or a word such as "inf".
    if (text.empty() || text.size() > 16 ||
        text.find_first_not_of("0123456789:.") != std::string::npos)
        return std::nullopt;
    // The total is built from left to right, multiplied by 60 at each new field. "6:50" gives 6,
    // then 6 * 60 + 50 = 410 seconds, returned as 410000; "0:02:21.5" gives 0, 2, then 141.5
    // seconds, returned as 141500.
    double total = 0;
    std::size_t start = 0;
    int fields = 0;
    while (true) {
        const std::size_t colon = text.find(':', start);
        const std::string part =
            text.substr(start, colon == std::string::npos ? colon : colon - start);
        // Refuses an empty field ("6:" or ":50"), a lone dot and two dots in one field. ".5" and
        // "5." stay valid.
        if (part.empty() || part == "." || part.find('.') != part.rfind('.')) return std::nullopt;
        // A colon after this field means it is not the last one, and only the seconds may carry a
        // fraction.
        if (colon != std::string::npos && part.find('.') != std::string::npos) return std::nullopt;
        const double value = std::stod(part);
        // The first field has no upper limit of 60, so "90:00" is ninety minutes; the fields after
        // it must stay below 60, so "6:75" is refused.
        if (fields > 0 && value >= 60) return std::nullopt;
        total = total * 60 + value;
        // Counts the field just read; a fourth one is refused.
        if (++fields > 3) return std::nullopt;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Adding a half before the cast rounds to the nearest millisecond; the cast alone would cut a
    // product that lands just under a whole number.
    return static_cast<std::int64_t>(total * 1000 + 0.5);
}

// Relies on parseCommandLine having checked the action and its number of operands, which is why
// operands are indexed without a test here. Returns 0 when done, 1 for an unknown episode and 2
// for a malformed operand; exceptions travel up to runCommand, which turns them into 1.
int episodeCommand(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const Settings& s = line.settings;
    const std::string& action = line.operands[0];
    if (action == "import") {
        auto storage = openStore(s, 1);
        SystemClock clock;
        const EpisodeImport report =
            importEpisodeFolder(*storage, s.dataDir, line.operands[1], clock.nowMs());
        // Warnings and the summary go to the error stream, which keeps standard output down to the
        // number printed last.
        for (const std::string& warning : report.warnings) err << "attention : " << warning << "\n";
        err << "Épisode #" << report.id << " importé : « " << report.title << " » ("
            << report.sections << " questions), fermé. Ouvrez-le avec : quizoria-server episode "
            << "open " << report.id << "\n";
        out << report.id << "\n";  // alone on standard output, for scripts
        return 0;
    }
    auto storage = openStore(s, 1);
    if (action == "list") {
        const auto all = storage->episodes();
        const auto served = storage->servedEpisode();
        if (all.empty()) out << "Aucun épisode.\n";
        // Passing 0 when nothing is served works because it matches no stored episode's number.
        for (const EpisodeRecord& e : all) out << episodeLine(e, served ? served->id : 0) << "\n";
        return 0;
    }
    long long id = 0;
    // The upper bound is the largest number that parseNumber's twelve-character limit can hold.
    if (!parseNumber(line.operands[1], 1, 999'999'999'999, id)) {
        err << "quizoria-server: episode " << action << " wants an episode number\n";
        return 2;
    }
    bool known = false;
    if (action == "on-air") {
        // The programme is at POSITION now: the broadcast clock the answers are timed on.
        const auto position = programmePositionMs(line.operands[2]);
        if (!position) {
            err << "quizoria-server: episode on-air wants a position such as 6:50 or 0:02:21.5\n";
            return 2;
        }
        SystemClock clock;
        // Subtracting the position from the present gives the moment position 0 was on the air.
        // With a clock at 1000000 ms and a position of 6:50 (410000 ms), the stored start is
        // 590000.
        known = storage->setEpisodeOnAir(id, clock.nowMs() - *position);
    } else if (action == "open" || action == "close") {
        SystemClock clock;
        // The message can only be set for "open", since the parser refuses --message with any
        // other action; closing therefore hands over nothing.
        known = storage->setEpisodeOpen(id, action == "open", clock.nowMs(), line.message);
    } else {
        SystemClock clock;
        // Only "ads" is left at this point, and the parser let through just "on" and "off", so
        // anything but "on" ends the break.
        known = storage->setEpisodeAds(id, line.operands[2] == "on", clock.nowMs());
    }
    if (!known) {
        err << "quizoria-server: no episode #" << id << " (see: quizoria-server episode list)\n";
        return 1;
    }
    // Read again after the write, so that the line printed shows the new state and not the one
    // before the command.
    const auto e = storage->episode(id);
    const auto served = storage->servedEpisode();
    out << episodeLine(*e, served ? served->id : 0) << "\n";
    // Being open is not enough to be served: the store chooses among the open episodes, so the
    // operator is told when its choice is another one.
    if (action == "open" && served && served->id != id)
        out << "(l'épisode #" << served->id << " a été ouvert après lui et reste servi)\n";
    if (action == "open" || action == "close") {
        // Runs after a close as well, because closing one episode can leave others open. With
        // nothing served the comparison uses 0, so no open episode is left out.
        for (const EpisodeRecord& other : storage->episodes())
            if (other.open && other.id != (served ? served->id : 0))
                out << "(l'épisode #" << other.id << " est ouvert mais n'est pas servi)\n";
    }
    return 0;
}

// Runs the service until a stop signal and returns 0, or returns 1 when a start-up step reports
// failure. The order of the steps matters: signals are blocked before threads exist, the port is
// bound before addresses are derived, and throttles, content and the start-up episode are in place
// before requests are accepted.
int serve(const Settings& settings, std::ostream& out, std::ostream& err) {
    // Stop signals are taken by sigwait below, not by whichever thread happens to run.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits the mask of the thread that creates it, so this must come before
    // anything below starts one. A thread with these signals unblocked could receive SIGTERM and
    // end the process without the orderly stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the peer has closed then fails with an error on that call instead of
    // killing the whole process.
    std::signal(SIGPIPE, SIG_IGN);

    int threads = settings.threads > 0 ? settings.threads
                                       : static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may answer 0 when it cannot tell, and the server needs at least one
    // worker.
    if (threads <= 0) threads = 1;
    // One connection more than there are workers, so 8 threads give 9; the mail pump below uses
    // this same store. The store is declared before the server, the service and the pump, and so
    // is destroyed after them.
    auto storage = openStore(settings, threads + 1);
    // Many connections need many descriptors: take what the system allows; the connection
    // limit then stays below it.
    ConnectionLimits::raiseFileLimit();
    // Bind first, so that an ephemeral port is known before addresses are derived from it.
    HttpServer server(settings.limits, settings.host, settings.port, threads,
                      settings.trustedProxies);
    Settings effective = settings;
    // With --port 0 the system picks the port; copying the bound one here lets the service build
    // its addresses from the real number.
    effective.port = server.port();
    try {
        // When no secret is loaded, the value already in the settings stands. A secret that cannot
        // be loaded throws, and start-up ends here instead of going on with another key.
        if (auto secret = qz::rooms::loadTicketSecret(settings.roomsSecretFile))
            effective.roomsSecret = *secret;
    } catch (const std::exception& e) {
        err << "quizoria-server: " << e.what() << "\n";
        return 1;
    }
    // Declared before the service and the pump, which both receive it, so that it is destroyed
    // after them.
    SystemClock clock;
    Service service(effective, *storage, clock);
    if (!settings.redis.empty()) {
        // The nodes of a cluster count sign-in, registration, deal and lost-password attempts
        // together, and slow a password guesser alike whichever node each guess reaches.
        auto counters = makeRedisCounters(settings.redis);
        Context& ctx = service.context();
        // Done before server.start, so no request is counted in this process alone first. Each
        // throttle gets its own name because their keys can coincide: one client address is a key
        // for sign-in, registration and deals, and the counts must not mix.
        ctx.loginByAddress.share(counters, "login-address");
        ctx.registerByAddress.share(counters, "register-address");
        ctx.dealsByAddress.share(counters, "deals-address");
        ctx.lostByAccount.share(counters, "lost-account");
        ctx.lostByAddress.share(counters, "lost-address");
        ctx.signIn.share(makeRedisSignInCounts(settings.redis));
    }
    seedContent(*storage, settings.contentDir,
                (std::filesystem::path(settings.dataDir) / "photos").string(), err);
    // The problem has already been printed by openStartupEpisode, so only the exit code is left to
    // give.
    if (!openStartupEpisode(*storage, settings, out, err)) return 1;

    // Stays null without a relay address; mails then remain in the outbox, and the reset at the
    // end of serve has nothing to do.
    std::unique_ptr<MailPump> pump;
    if (!settings.smtpUrl.empty()) {
        pump = std::make_unique<MailPump>(
            *storage,
            std::make_unique<SmtpSender>(settings.smtpUrl, settings.smtpFrom, settings.smtpUser,
                                         settings.smtpPassword),
            clock);
    }

    // ---- Realtime rooms service, on its own port and thread ----------------------------
#ifdef QZ_WITH_ROOMS
    boost::asio::io_context roomsIo;
    // Keeps roomsIo.run() from returning whenever there is momentarily nothing to do; without it
    // the rooms thread could end early.
    auto roomsWork = boost::asio::make_work_guard(roomsIo);
    // Declared after roomsIo, so that on an early return the rooms service is destroyed before the
    // io_context it was built on.
    std::unique_ptr<qz::rooms::Service> rooms;
    std::thread roomsThread;
    // Port 0 means no rooms service at all here, unlike --port, where 0 asks for a free port.
    if (settings.roomsPort != 0) {
        qz::rooms::Config roomsConfig;
        roomsConfig.bindAddress = settings.host;
        if (const char* id = std::getenv("QZ_ROOMS_APP_ID"); id && *id) roomsConfig.appId = id;
        // The tickets this server mints are the ones its rooms service checks.
        roomsConfig.ticketSecret = service.context().roomsSecret;
        rooms = std::make_unique<qz::rooms::Service>(roomsIo, roomsConfig);
        try {
            // Listening comes before the thread is started, so a port already in use can be
            // reported with a plain return. Returning with a running, unjoined std::thread would
            // terminate the process.
            auto port = rooms->listen(static_cast<std::uint16_t>(settings.roomsPort));
            out << "quizoria-server: rooms service on ws://" << settings.host << ":" << port << "/"
                << std::endl;
        } catch (const std::exception& e) {
            err << "quizoria-server: cannot start the rooms service: " << e.what() << "\n";
            return 1;
        }
        // From here on the rooms service belongs to this thread; other threads reach it by posting
        // to roomsIo, as stopRooms does.
        roomsThread = std::thread([&roomsIo] { roomsIo.run(); });
    }
    auto stopRooms = [&] {
        // Nothing was started, so there is no loop to post to and no thread to join.
        if (!rooms) return;
        // Close the listener and the connections on the rooms thread, then end the loop.
        std::promise<void> stopped;
        // Posted rather than called, so that stop() does not run alongside a handler of the rooms
        // thread. The promise tells the waiting thread that it has finished.
        boost::asio::post(roomsIo, [&] {
            rooms->stop();
            stopped.set_value();
        });
        // Waits two seconds at most, so a stuck handler cannot hold up this step for ever. The
        // promise is a local of this function and outlives the join below, so a handler that runs
        // late still finds it alive.
        stopped.get_future().wait_for(std::chrono::seconds(2));
        roomsWork.reset();
        roomsIo.stop();
        // The join must precede rooms.reset(): until the thread has ended, a handler could still
        // be using the service.
        if (roomsThread.joinable()) roomsThread.join();
        rooms.reset();
    };
#else
    auto stopRooms = [] {};
    if (settings.roomsPort != 0)
        err << "quizoria-server: built without the rooms service; --rooms-port ignored\n";
#endif
    // --------------------------------------------------------------------------------------

    server.start(service);
    // Printed only after the server has started, and flushed by std::endl, so a script waiting for
    // this line can go on to connect. The port is the bound one, even with --port 0.
    out << "quizoria-server: listening on http://" << settings.host << ":" << server.port()
        << "/ (public address " << service.context().publicUrl << ", data " << settings.dataDir
        << ")" << std::endl;
    int signal = 0;
    // The main thread sleeps here for the life of the server. sigwait takes the pending signal
    // itself, so no signal handler runs, and the shutdown below is ordinary code free to lock and
    // allocate.
    sigwait(&stopSignals, &signal);
    out << "quizoria-server: stopping" << std::endl;
    // Requests are stopped first, then the rooms, then the mail pump. All three end while the
    // store and the clock still exist.
    server.stop();
    stopRooms();
    pump.reset();
    return 0;
}

int listOutbox(const Settings& settings, std::ostream& out) {
    auto storage = openStore(settings, 1);
    // false asks for the mails already sent as well as those still waiting.
    const auto mails = storage->mails(false);
    if (mails.empty()) out << "La boîte d'envoi est vide.\n";
    for (const MailRecord& mail : mails) {
        out << "#" << mail.id << "  " << formatTime(mail.createdMs) << "  à " << mail.recipient
            << "  "
            << (mail.sentMs ? "envoyé le " + formatTime(mail.sentMs) : std::string("en attente"))
            << (mail.lastError.empty() ? "" : "  (dernière erreur : " + mail.lastError + ")")
            << "\nObjet : " << mail.subject << "\n";
        // A mail handed to the relay has lost its body in the store, so only its header lines are
        // shown.
        if (!mail.body.empty()) out << mail.body;
        out << "\n";
    }
    return 0;
}

int listSubmissions(const Settings& settings, std::ostream& out) {
    auto storage = openStore(settings, 1);
    const auto items = storage->submissions();
    if (items.empty()) out << "Aucune question proposée.\n";
    // Made absolute so that the photo paths printed can be opened from another working directory.
    const auto dir =
        std::filesystem::absolute(std::filesystem::path(settings.dataDir) / "submissions");
    for (const SubmissionRecord& s : items) {
        out << "#" << s.id << "  " << formatTime(s.createdMs) << "  par " << s.nickname << " <"
            << s.email << ">\n  Question : " << s.question
            << "\n  Bonne réponse : " << s.correctAnswer
            << "\n  Mauvaises réponses : " << s.wrongAnswers[0] << " | " << s.wrongAnswers[1]
            << " | " << s.wrongAnswers[2] << "\n  Photo : "
            << (s.photoFile.empty()
                    ? std::string("aucune")
                    : (dir / s.photoFile).string() + " (" + std::to_string(s.photoSize) +
                          " octets, envoyée sous " + s.photoOriginal + ")")
            << "\n";
    }
    return 0;
}

}  // namespace

// Returns true when there is nothing to import, so serve can call it unconditionally. Exceptions
// are caught here and not in runCommand, so that the message can name the folder; false makes
// serve give up before it accepts requests.
bool openStartupEpisode(Storage& storage, const Settings& settings, std::ostream& out,
                        std::ostream& err) {
    if (settings.episodeDir.empty()) return true;
    SystemClock clock;
    try {
        const EpisodeImport report =
            importEpisodeFolder(storage, settings.dataDir, settings.episodeDir, clock.nowMs());
        for (const std::string& warning : report.warnings)
            err << "quizoria-server: episode: attention : " << warning << "\n";
        // The import leaves the episode closed. Passing no message keeps the one stored by the
        // import, and opening it now makes it the latest opened, which is what servedEpisode looks
        // for.
        storage.setEpisodeOpen(report.id, true, clock.nowMs(), std::nullopt);
        out << "quizoria-server: episode #" << report.id << " « " << report.title
            << " » imported and open" << std::endl;
        return true;
    } catch (const std::exception& error) {
        err << "quizoria-server: --episode " << settings.episodeDir << ": " << error.what() << "\n";
        return false;
    }
}

// Printed by the help command on standard output and after several parsing errors on the error
// stream. The defaults quoted here are plain text, so a default changed in Settings has to be
// changed here too.
std::string usageText() {
    return "usage:\n"
           "  quizoria-server [serve] [options]    serve the API, pages and photos\n"
           "  quizoria-server outbox [--data DIR]  list the mails waiting or sent\n"
           "  quizoria-server import FILE [--data DIR]\n"
           "                                       add questions from a .json or .csv file\n"
           "  quizoria-server submissions [--data DIR]\n"
           "                                       list the questions players proposed\n"
           "  quizoria-server episode import FOLDER [--data DIR]\n"
           "                                       add a play-along episode (closed); prints\n"
           "                                       its number\n"
           "  quizoria-server episode open ID [--message TEXT] [--data DIR]\n"
           "  quizoria-server episode close ID [--data DIR]\n"
           "  quizoria-server episode ads ID on|off [--data DIR]\n"
           "                                       advertising break of an episode\n"
           "  quizoria-server episode on-air ID POSITION [--data DIR]\n"
           "                                       the programme is at POSITION (6:50) now\n"
           "  quizoria-server episode list [--data DIR]\n"
           "  quizoria-server migrate --from SQLITE_FILE --to postgresql://...\n"
           "                                       copy every row of a SQLite store into an\n"
           "                                       empty PostgreSQL database\n"
           "options:\n"
           "  --host ADDR        address to bind (default 127.0.0.1)\n"
           "  --port N           port (default 8080; 0 picks a free one)\n"
           "  --data DIR         data folder (default ./quizoria-data; env QZ_DATA)\n"
           "  --public-url URL   base address written into photo and link addresses\n"
           "                     (default http://HOST:PORT/; env QZ_PUBLIC_URL)\n"
           "  --content DIR      content to seed an empty store from (default: the source\n"
           "                     tree's server/content; env QZ_CONTENT)\n"
           "  --threads N        worker threads (default: one per core)\n"
           "  --store URL        a postgresql:// database shared by several nodes (env\n"
           "                     QZ_STORE); default: SQLite in the data folder\n"
           "  --redis ADDR       redis://HOST:PORT or unix:PATH: the leaderboard's ranks\n"
           "                     shared by the nodes of a --store cluster (env QZ_REDIS)\n"
           "  --smtp-url URL     SMTP relay for mails, e.g. smtp://relay:587 (env\n"
           "                     QZ_SMTP_URL; QZ_SMTP_USER and QZ_SMTP_PASSWORD from the\n"
           "                     environment only); without it mails stay in the outbox\n"
           "  --smtp-from ADDR   sender of the mails (env QZ_SMTP_FROM)\n"
           "  --rooms-port N     port of the realtime rooms service (0: not started)\n"
           "  --rooms-secret-file PATH  hex key rooms tickets are signed with (else\n"
           "                     QZ_ROOMS_SECRET, else a random one shared with --rooms-port)\n"
           "  --episode FOLDER   import a play-along episode folder at start-up and open it\n"
           "                     (env QZ_EPISODE)\n"
           "  --max-connections N\n"
           "                     open connections at once (default 10000, always kept\n"
           "                     below the process's file limit)\n"
           "  --max-connections-per-address N\n"
           "                     open connections of one client address (default 256;\n"
           "                     trusted proxies count against the total only)\n"
           "  --trusted-proxy ADDR[,ADDR...]\n"
           "                     reverse proxies whose X-Forwarded-For names the client\n"
           "                     (env QZ_TRUSTED_PROXIES; default: none, the header is\n"
           "                     ignored)\n"
           "  --confirm-registrations on|off\n"
           "                     a new account is made from the link mailed to its\n"
           "                     address (default on; off for tests and benchmarks)\n"
           "  --min-game-seconds N\n"
           "                     a score upload comes at least N seconds after its game\n"
           "                     was dealt (default 45; 0 for tests and benchmarks)\n"
           "  --web FOLDER       serve the packaged web app (build-web/www) at the root\n"
           "                     (env QZ_WEB)\n"
           "  --password-cost interactive|minimum\n"
           "                     Argon2id work factors (minimum is for tests only)\n";
}

// QZ_GAME_SECRET: 64 hex digits shared by the nodes of a cluster (a secret: never printed).
static bool setGameSecret(const std::string& hex, Settings& s, std::ostream& err) {
    // Without the variable the setting keeps whatever value it already had.
    if (hex.empty()) return true;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string key;
    // Takes two digits at a time, high half first: "3f" becomes 3 * 16 + 15 = 63. The bound i + 1
    // keeps the second read inside the text when the length is odd.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        // Leaving the loop makes the key shorter than 32 bytes, so the test below also reports a
        // wrong digit.
        if (hi < 0 || lo < 0) break;
        key.push_back(static_cast<char>(hi * 16 + lo));
    }
    // Both lengths are needed: 65 digits also decode to 32 bytes, and 64 characters with a bad one
    // among them decode to fewer. The message leaves the value out.
    if (hex.size() != 64 || key.size() != 32) {
        err << "quizoria-server: QZ_GAME_SECRET wants 64 hex digits\n";
        return false;
    }
    s.gameSecret = std::move(key);
    return true;
}

// Fills the settings from the environment first, then lets the options overwrite them, so an
// option wins over its variable. Rules that involve several options wait until all are read,
// because they may come in any order. On an error the reason goes to err and nothing is returned;
// no store is opened here.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args,
                                            std::ostream& err) {
    CommandLine line;
    Settings& s = line.settings;
    s.dataDir = envOr("QZ_DATA", "quizoria-data");
    s.publicUrl = envOr("QZ_PUBLIC_URL", "");
    // The pointer from c_str() is good until the end of this statement even if the folder name is
    // a temporary, and the assignment copies it before then.
    s.contentDir = envOr("QZ_CONTENT", Settings::defaultContentDir().c_str());
    s.smtpUrl = envOr("QZ_SMTP_URL", "");
    // The fallback is the setting's own current text, so an unset variable leaves the default
    // sender in place.
    s.smtpFrom = envOr("QZ_SMTP_FROM", s.smtpFrom.c_str());
    s.smtpUser = envOr("QZ_SMTP_USER", "");
    s.smtpPassword = envOr("QZ_SMTP_PASSWORD", "");
    s.episodeDir = envOr("QZ_EPISODE", "");
    if (!setGameSecret(envOr("QZ_GAME_SECRET", ""), s, err)) return std::nullopt;
    if (!setTrustedProxies(envOr("QZ_TRUSTED_PROXIES", ""), s, err)) return std::nullopt;
    s.store = envOr("QZ_STORE", "");
    s.redis = envOr("QZ_REDIS", "");
    s.webDir = envOr("QZ_WEB", "");

    std::size_t i = 0;
    // A first argument starting with "--" is already an option; the command then keeps the default
    // given by CommandLine, and parsing starts at index 0.
    if (!args.empty() && args[0].rfind("--", 0) != 0) {
        line.command = args[0];
        i = 1;
    }
    // A new command needs an entry here and a branch in runCommand; with the entry alone it would
    // parse and then end with exit code 2.
    static const char* const kCommands[] = {"serve",      "outbox",  "import",  "submissions",
                                            "seed-users", "episode", "migrate", "help"};
    bool known = false;
    for (const char* c : kCommands) known = known || line.command == c;
    if (!known) {
        err << "quizoria-server: unknown command '" << line.command << "'\n" << usageText();
        return std::nullopt;
    }
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Returns at once, so the remaining arguments and the checks after the loop no longer
            // matter.
            line.command = "help";
            return line;
        }
        if (arg.rfind("--", 0) != 0) {
            // Operands are recognised by the missing "--" and may stand before, between or after
            // options; their number is checked at the end.
            line.operands.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::string value;
        const auto eq = arg.find('=');
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // Moves the loop past the value, which is taken as it is, even when it begins with
            // "--".
            value = args[++i];
        } else {
            err << "quizoria-server: " << arg << " needs a value\n";
            return std::nullopt;
        }
        long long number = 0;
        if (name == "--host") {
            s.host = value;
        } else if (name == "--port") {
            if (!parseNumber(value, 0, 65535, number)) {
                err << "quizoria-server: --port wants a number from 0 to 65535\n";
                return std::nullopt;
            }
            // The range check above guarantees that the number fits in 16 bits.
            s.port = static_cast<std::uint16_t>(number);
        } else if (name == "--rooms-port") {
            if (!parseNumber(value, 0, 65535, number)) {
                err << "quizoria-server: --rooms-port wants a number from 0 to 65535\n";
                return std::nullopt;
            }
            s.roomsPort = static_cast<int>(number);
        } else if (name == "--rooms-secret-file") {
            s.roomsSecretFile = value;
        } else if (name == "--threads") {
            if (!parseNumber(value, 1, 1024, number)) {
                err << "quizoria-server: --threads wants a number from 1 to 1024\n";
                return std::nullopt;
            }
            s.threads = static_cast<int>(number);
        } else if (name == "--max-connections") {
            if (!parseNumber(value, 1, 1'000'000, number)) {
                err << "quizoria-server: --max-connections wants a number from 1 to 1000000\n";
                return std::nullopt;
            }
            s.limits.maxConnections = static_cast<int>(number);
        } else if (name == "--max-connections-per-address") {
            if (!parseNumber(value, 1, 1'000'000, number)) {
                err << "quizoria-server: --max-connections-per-address wants a number from 1 "
                       "to 1000000\n";
                return std::nullopt;
            }
            s.limits.maxConnectionsPerAddress = static_cast<int>(number);
        } else if (name == "--confirm-registrations") {
            if (value != "on" && value != "off") {
                err << "quizoria-server: --confirm-registrations wants on or off\n";
                return std::nullopt;
            }
            s.confirmRegistrations = value == "on";
        } else if (name == "--min-game-seconds") {
            if (!parseNumber(value, 0, 3600, number)) {
                err << "quizoria-server: --min-game-seconds wants a number from 0 to 3600\n";
                return std::nullopt;
            }
            // Seconds on the command line, milliseconds in the settings: 45 becomes 45000.
            s.minGameMs = number * 1000;
        } else if (name == "--trusted-proxy") {
            if (!setTrustedProxies(value, s, err)) return std::nullopt;
        } else if (name == "--data") {
            s.dataDir = value;
        } else if (name == "--public-url") {
            // rfind with position 0 can match only at the start of the text, which makes it a
            // prefix test.
            if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
                err << "quizoria-server: --public-url wants an http:// or https:// address\n";
                return std::nullopt;
            }
            s.publicUrl = value;
        } else if (name == "--store") {
            if (!isPostgresUrl(value)) {
                err << "quizoria-server: --store wants a postgresql:// address\n";
                return std::nullopt;
            }
            s.store = value;
        } else if (name == "--redis") {
            if (value.rfind("redis://", 0) != 0 && value.rfind("unix:", 0) != 0) {
                err << "quizoria-server: --redis wants redis://HOST:PORT or unix:PATH\n";
                return std::nullopt;
            }
            s.redis = value;
        } else if (name == "--from") {
            line.migrateFrom = value;
        } else if (name == "--to") {
            line.migrateTo = value;
        } else if (name == "--episode") {
            s.episodeDir = value;
        } else if (name == "--web") {
            s.webDir = value;
        } else if (name == "--message") {
            line.message = value;
        } else if (name == "--content") {
            s.contentDir = value;
        } else if (name == "--smtp-url") {
            s.smtpUrl = value;
        } else if (name == "--smtp-from") {
            s.smtpFrom = value;
        } else if (name == "--password-cost") {
            if (value == "interactive") {
                s.passwordCost = PasswordCost::interactive();
            } else if (value == "minimum") {
                s.passwordCost = PasswordCost::minimum();
            } else {
                err << "quizoria-server: --password-cost is interactive or minimum\n";
                return std::nullopt;
            }
        } else {
            err << "quizoria-server: unknown option " << name << "\n" << usageText();
            return std::nullopt;
        }
    }
    if (line.command == "episode") {
        const auto& ops = line.operands;
        // With no operand the action is empty, which matches no name below and ends in the usage
        // message.
        const std::string action = ops.empty() ? "" : ops[0];
        // The counts include the action itself: "ads 3 on" is three operands, "open 3" two and
        // "list" one. 0 marks an unknown action. episodeCommand indexes its operands on the
        // strength of this check.
        const std::size_t wanted = action == "list"                        ? 1
                                   : action == "ads" || action == "on-air" ? 3
                                   : action == "import" || action == "open" || action == "close"
                                       ? 2
                                       : 0;
        if (wanted == 0 || ops.size() != wanted ||
            (action == "ads" && ops[2] != "on" && ops[2] != "off")) {
            err << "quizoria-server: episode wants import FOLDER, open ID, close ID, "
                   "ads ID on|off, on-air ID POSITION or list\n"
                << usageText();
            return std::nullopt;
        }
        if (line.message && action != "open") {
            err << "quizoria-server: --message goes with episode open only\n";
            return std::nullopt;
        }
        return line;
    }
    // The episode command has returned by now, so a message here belongs to a command that has no
    // use for it.
    if (line.message) {
        err << "quizoria-server: --message goes with episode open only\n";
        return std::nullopt;
    }
    if (line.command == "migrate") {
        if (line.migrateFrom.empty() || !isPostgresUrl(line.migrateTo) || !line.operands.empty()) {
            err << "quizoria-server: migrate wants --from SQLITE_FILE --to postgresql://...\n";
            return std::nullopt;
        }
        return line;
    }
    // Tested after the loop, so the two addresses may come in either order, or from QZ_REDIS and
    // QZ_STORE.
    if (!s.redis.empty() && s.store.empty()) {
        err << "quizoria-server: --redis goes with a --store postgresql:// database\n";
        return std::nullopt;
    }
    if (!line.migrateFrom.empty() || !line.migrateTo.empty()) {
        err << "quizoria-server: --from and --to go with migrate only\n";
        return std::nullopt;
    }
    // Only import (a file) and seed-users (a count) take an operand; runCommand reads operands[0]
    // for these two without testing again.
    const std::size_t wanted = line.command == "import" || line.command == "seed-users" ? 1 : 0;
    if (line.operands.size() != wanted) {
        err << "quizoria-server: " << line.command
            << (wanted ? " takes one operand\n" : " takes no operand\n") << usageText();
        return std::nullopt;
    }
    return line;
}

// Carries out a parsed command and returns the process's exit code. Each command opens the store
// it needs itself, and any std::exception that escapes one becomes a message and exit code 1.
int runCommand(const CommandLine& line, std::ostream& out, std::ostream& err) {
    try {
        const Settings& s = line.settings;
        if (line.command == "help") {
            out << usageText();
            return 0;
        }
        if (line.command == "serve") return serve(s, out, err);
        if (line.command == "outbox") return listOutbox(s, out);
        if (line.command == "submissions") return listSubmissions(s, out);
        if (line.command == "episode") return episodeCommand(line, out, err);
        if (line.command == "migrate") {
            const MigrationReport report = migrateSqliteToPostgres(
                line.migrateFrom, line.migrateTo,
                [&](const std::string& table) { err << "migrate: " << table << "\n"; });
            std::int64_t rows = 0;
            // The second member of each table's entry is its number of rows, added up for the
            // summary.
            for (const auto& table : report.tables) rows += table.second;
            out << "migrate: " << rows << " rows in " << report.tables.size()
                << " tables copied and counted; start the nodes with --store "
                << "<the same address>\n";
            return 0;
        }
        if (line.command == "import") {
            auto storage = openStore(s, 1);
            ImportReport report = importQuestionFile(*storage, line.operands[0]);
            report.print(out);
            // A fatal problem outranks rejected questions: 2 for fatal, 1 when some questions were
            // rejected, 0 when none was. The report is printed in all three cases.
            if (!report.fatal.empty()) return 2;
            return report.rejected.empty() ? 0 : 1;
        }
        if (line.command == "seed-users") {
            long long count = 0;
            if (!parseNumber(line.operands[0], 1, 100'000'000, count)) {
                err << "quizoria-server: seed-users wants a count from 1 to 100000000\n";
                return 2;
            }
            auto storage = openStore(s, 1);
            // Points into the store itself, so it must not be deleted and is good only while
            // storage lives. It is null when the object openStore returned does not also implement
            // SyntheticUsers, whatever store it may wrap.
            SyntheticUsers* seeder = syntheticUsersOf(*storage);
            if (!seeder) {
                err << "quizoria-server: this store cannot seed synthetic players\n";
                return 1;
            }
            // Progress goes to the error stream, every 100,000 players and at the end. Loading is
            // one transaction, so a count shown along the way is not yet stored for good.
            seeder->seedSyntheticUsers(count, [&](std::int64_t done) {
                err << "seed-users: " << done << " / " << count << "\n";
            });
            return 0;
        }
    } catch (const std::exception& error) {
        err << "quizoria-server: " << error.what() << "\n";
        return 1;
    }
    // Reached only with a command that none of the branches handles; parseCommandLine refuses
    // unknown names, so this concerns a CommandLine built some other way.
    return 2;
}

}  // namespace qz::server
