// audiosync_bench CORPUS EPISODE.fpr [LONG.fpr]: matches every query of CORPUS/queries.tsv
// against the fingerprint and prints recognition, false positions, offset error and compute
// time per capture length and noise level. LONG.fpr (a 90-minute episode) times the lookups.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_sync.h"

namespace {

// Serves twice in main: for the total of false positions and for sorting each recognised query
// into its cells. An error of exactly 100 ms still counts as right.
constexpr double kWrongMs = 100;  // a position this far from the truth is a false position

// One row of queries.tsv. snr stays text because it holds either "clean" or a number of dB, and it
// becomes part of the cell names.
struct Query {
    std::string file, kind, snr;
    int lengthS = 0;
    double speed = 1, expectedMs = -1;
    bool gsm = false;
};

// The tallies of one printed row. errors gets a value only for a right position, computeMs for
// every query, so the two differ in length.
struct Cell {
    int n = 0, recognised = 0, falsePositions = 0;
    std::vector<double> errors, computeMs;
};

// Nearest-rank percentile on a sorted copy; p must be above 0. With 10 values, p = 0.95 gives
// ceil(9.5) - 1 = 9, the largest, and p = 0.5 gives index 4. An empty list gives NAN, which fails
// every "<=" or "<" test of a goal.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t i =
        std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(p * v.size()) - 1));
    return v[i];
}

std::vector<Query> readQueries(const std::string& path) {
    std::vector<Query> out;
    std::ifstream in(path);
    std::string line;
    // Drops the header row.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream s(line);
        Query q;
        int gsm = 0, reverb = 0;
        double share = 0;
        // Fields split at any white space, so none may be empty or hold a space. reverb and share
        // are read but not kept.
        s >> q.file >> q.kind >> q.lengthS >> q.snr >> q.speed >> gsm >> reverb >> q.expectedMs >>
            share;
        q.gsm = gsm != 0;
        // A row with a missing or unreadable field is left out silently, and a file that cannot be
        // opened gives an empty list.
        if (s) out.push_back(q);
    }
    return out;
}

// The 1, 5 and 15 minute load averages, printed beside each figure.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Without inEpisode there is no true position to compare with, so recognition and error columns
// show dashes, padded to the same widths.
void printRow(const std::string& label, const Cell& c, bool inEpisode) {
    const double mean =
        c.computeMs.empty()
            ? 0
            : std::accumulate(c.computeMs.begin(), c.computeMs.end(), 0.0) / c.computeMs.size();
    if (inEpisode)
        std::printf("%-22s %4d %8.1f%% %8.1f%% %9.1f %9.1f %9.1f %9.1f\n", label.c_str(), c.n,
                    100.0 * c.recognised / std::max(1, c.n),
                    100.0 * c.falsePositions / std::max(1, c.n), percentile(c.errors, 0.5),
                    percentile(c.errors, 0.95), mean, percentile(c.computeMs, 1.0));
    else
        std::printf("%-22s %4d %8s  %8.1f%% %9s %9s %9.1f %9.1f\n", label.c_str(), c.n, "-",
                    100.0 * c.falsePositions / std::max(1, c.n), "-", "-", mean,
                    percentile(c.computeMs, 1.0));
}

}  // namespace

// Filters the queries, loads their audio, matches them, then sorts the results into cells and
// prints the tables. Goals are gathered on the way and printed last. The exit code is 2 for bad
// usage, 1 for a file that fails to load, and 0 otherwise, even when a goal is not met.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CORPUS EPISODE.fpr [LONG.fpr]\n", argv[0]);
        return 2;
    }
    const std::string corpus = argv[1];
    engine::AudioFingerprint fp;
    std::string error = engine::AudioFingerprint::load(argv[2], fp);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const engine::AudioMatcher matcher(fp);
    // QZ_BENCH_LENGTHS=5 keeps the captures of those lengths only (e.g. "5" or "3,8").
    std::vector<Query> queries = readQueries(corpus + "/queries.tsv");
    if (const char* only = std::getenv("QZ_BENCH_LENGTHS")) {
        // Commas on both sides make whole numbers match: "3,8" becomes ",3,8,", which holds ",8,"
        // but not ",18,". A space after a comma would prevent the match.
        const std::string keep = std::string(",") + only + ",";
        std::erase_if(queries, [&](const Query& q) {
            return keep.find("," + std::to_string(q.lengthS) + ",") == std::string::npos;
        });
    }
    std::map<std::string, Cell> cells;
    // Keys in order of first appearance; the map alone would sort them as text, with "12 s" before
    // "3 s".
    std::vector<std::string> order;
    // Everything is decoded before matching, which keeps file reading out of the timings and lets
    // the long index reuse the audio. Index i means the same query in queries, audio, rates,
    // matches and matchMs.
    std::vector<std::vector<float>> audio(queries.size());
    std::vector<int> rates(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        error = engine::readAudioFileMono(corpus + "/" + queries[i].file, audio[i], rates[i]);
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    auto add = [&](const std::string& key) -> Cell& {
        // The test must precede cells[key], which creates the cell.
        if (!cells.count(key)) order.push_back(key);
        return cells[key];
    };
    int falsePositionsTotal = 0;  // queries, each counted once
    // QZ_BENCH_THREADS > 1 matches queries side by side (for trying settings quickly: the
    // compute figures are then those of a shared machine, not of one core).
    const int threads = std::max(
        1, std::atoi(std::getenv("QZ_BENCH_THREADS") ? std::getenv("QZ_BENCH_THREADS") : "1"));
    // Sized before the threads start: each thread writes only its own elements, so no lock is
    // needed. The matcher itself is shared, so match must stay callable from several threads at
    // once.
    std::vector<engine::AudioMatch> matches(queries.size());
    std::vector<double> matchMs(queries.size());
    {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                // Thread t takes every threads-th query: with 4 threads, thread 1 takes 1, 5, 9
                // and so on.
                for (std::size_t i = t; i < queries.size(); i += threads) {
                    const auto t0 = std::chrono::steady_clock::now();
                    matches[i] = matcher.match(audio[i], rates[i]);
                    matchMs[i] = std::chrono::duration<double, std::milli>(
                                     std::chrono::steady_clock::now() - t0)
                                     .count();
                }
            });
        // The results may be read only after this join.
        for (std::thread& th : pool) th.join();
    }
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const Query& q = queries[i];
        const engine::AudioMatch& m = matches[i];
        const double ms = matchMs[i];
        const bool inEpisode = q.kind == "episode";
        if (std::getenv("QZ_BENCH_VERBOSE"))
            std::fprintf(stderr,
                         "%s %s %d %s speed %.2f gsm %d: %s score %d runner-up %d at speed %.3f "
                         "err %.1f %s\n",
                         q.file.c_str(), q.kind.c_str(), q.lengthS, q.snr.c_str(), q.speed, q.gsm,
                         m.recognised ? "FOUND" : "no", m.score, m.runnerUpScore, m.speed,
                         m.recognised ? m.endPositionMs - q.expectedMs : 0.0, m.reason.c_str());
        // Counted here and not summed from the cells, because one query can enter three of them: a
        // noisy GSM capture at speed 1.02 counts under its length and noise, under GSM and under
        // speed.
        if (m.recognised && (!inEpisode || std::fabs(m.endPositionMs - q.expectedMs) > kWrongMs))
            ++falsePositionsTotal;
        std::vector<std::string> keys;
        if (inEpisode) {
            // The spelling matters, down to the two spaces: the goals look up "5 s  5 dB", and the
            // tables pick their rows by words in the key.
            keys.push_back(std::to_string(q.lengthS) + " s  " +
                           (q.snr == "clean" ? "clean" : q.snr + " dB"));
            if (q.snr != "clean") {
                keys.push_back(std::string("all noisy, ") + (q.gsm ? "GSM" : "no codec"));
                if (q.speed != 1.0) keys.push_back("all noisy, speed +-2%");
            }
        } else {
            // The kind must contain "foreign" or "recurring" for the row to reach the table
            // without positions.
            keys.push_back(std::to_string(q.lengthS) + " s  " + q.kind);
        }
        for (const std::string& key : keys) {
            Cell& c = add(key);
            ++c.n;
            c.computeMs.push_back(ms);
            // A miss still counts in n and in the compute time, but is neither recognised nor a
            // false position.
            if (!m.recognised) continue;
            const double err = std::fabs(m.endPositionMs - q.expectedMs);
            if (inEpisode && err <= kWrongMs) {
                ++c.recognised;
                c.errors.push_back(err);
            } else {
                ++c.falsePositions;
            }
        }
    }
    std::printf("%-22s %4s %9s %9s %9s %9s %9s %9s\n", "capture", "n", "recogn.", "false pos",
                "err p50", "err p95", "cpu ms", "cpu max");
    for (const std::string& key : order)
        if (key.find("foreign") == std::string::npos &&
            key.find("recurring") == std::string::npos && key.rfind("all", 0) != 0)
            printRow(key, cells[key], true);
    for (const std::string& key : order)
        if (key.rfind("all", 0) == 0) printRow(key, cells[key], true);
    for (const std::string& key : order)
        if (key.find("foreign") != std::string::npos || key.find("recurring") != std::string::npos)
            printRow(key + " (no pos.)", cells[key], false);
    const double bytes = static_cast<double>(fp.serialize().size());
    // 3.6e6 ms make an hour and 1e6 bytes a MB: 1,000,000 bytes for 30 minutes give 2.00 MB per
    // hour, which just misses the "< 2" goal.
    const double mbPerHour = bytes / (fp.durationMs() / 3.6e6) / 1e6;
    std::printf("\nfingerprint: %zu landmarks, %.0f bytes for %.1f min = %.2f MB per hour\n",
                fp.landmarkCount(), bytes, fp.durationMs() / 60000.0, mbPerHour);
    // Each goal beside its figure, with the verdict and the load average.
    std::vector<std::string> goals;
    // Stores the line instead of printing it; the load average is the one at the moment of the
    // call.
    auto goal = [&goals](const std::string& label, double value, const char* unit, bool met,
                         const char* target) {
        char line[256];
        std::snprintf(line, sizeof line, "%-50s %9.2f %-3s goal %-10s %-7s (load %s)",
                      label.c_str(), value, unit, target, met ? "met" : "NOT met",
                      loadAverage().c_str());
        goals.push_back(line);
    };
    // If the length filter removed these captures, this creates an empty cell: n is 0 and both
    // goals based on it are not met. The tables are already printed, so no empty row appears.
    const Cell& hard = cells["5 s  5 dB"];  // every noisy capture is reverberated, half via GSM
    const double hardShare = 100.0 * hard.recognised / std::max(1, hard.n);
    // The 95 % confidence interval of a share measured on n queries (normal approximation).
    const double halfWidth =
        hard.n > 0 ? 196.0 * std::sqrt(hardShare / 100 * (1 - hardShare / 100) / hard.n) : 100;
    char interval[64];
    // For 95 % of 100 queries the half width is 196 * sqrt(0.95 * 0.05 / 100), about 4.3 points.
    std::snprintf(interval, sizeof interval, ", 95 %% CI +-%.1f", halfWidth);
    goal("5 s at +5 dB, reverberation (n=" + std::to_string(hard.n) + interval + ")", hardShare,
         "%", hard.n > 0 && hardShare >= 95, ">= 95 %");
    // Covers right positions only, so misses and false positions do not raise it.
    const double hardP95 = percentile(hard.errors, 0.95);
    goal("  its position error p95", hardP95, "ms", hard.n > 0 && hardP95 <= 25, "<= 25 ms");
    goal("false positions, all queries", falsePositionsTotal, "", falsePositionsTotal == 0, "0");
    goal("fingerprint size", mbPerHour, "MB", mbPerHour < 2, "< 2 MB/h");
    // Setting QZ_BENCH_NO_TIMING to any value, even an empty one, skips the timing.
    if (argc > 3 && !std::getenv("QZ_BENCH_NO_TIMING")) {
        engine::AudioFingerprint longFp;
        error = engine::AudioFingerprint::load(argv[3], longFp);
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            // Leaves before the goals are printed; the tables are already out.
            return 1;
        }
        const engine::AudioMatcher longMatcher(longFp);
        std::map<int, std::vector<double>> times;
        const char* everyText = std::getenv("QZ_BENCH_TIMING_EVERY");
        const std::size_t every =
            static_cast<std::size_t>(std::max(1, everyText ? std::atoi(everyText) : 1));
        // Runs on the main thread alone, whatever QZ_BENCH_THREADS says. The step is at least 1,
        // or the loop would not advance.
        for (std::size_t i = 0; i < queries.size(); i += every) {
            const auto t0 = std::chrono::steady_clock::now();
            (void)longMatcher.match(audio[i], rates[i]);
            times[queries[i].lengthS].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        std::printf(
            "%.1f-minute index (%zu landmarks): compute per query, one thread, every "
            "%zu. query:\n",
            longFp.durationMs() / 60000.0, longFp.landmarkCount(), every);
        for (auto& [len, v] : times) {
            std::printf("  %d s captures: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", len,
                        percentile(v, 0.5), percentile(v, 0.95), percentile(v, 1.0));
            // Judged by the maximum, so a single slow query fails the goal. Adding 0.5 before the
            // cast rounds the minutes: 89.6 shows as 90.
            goal("compute per " + std::to_string(len) + " s query, " +
                     std::to_string(static_cast<int>(longFp.durationMs() / 60000.0 + 0.5)) +
                     "-min index, max",
                 percentile(v, 1.0), "ms", percentile(v, 1.0) < 1000, "< 1000 ms");
        }
    }
    std::printf("\n== goals\n");
    for (const std::string& line : goals) std::printf("  %s\n", line.c_str());
    return 0;
}
