// quizoria-episode as the play-along demo uses it: the folder it writes is what the app
// downloads (script, photos, fingerprint), and its broadcast sound holds each scripted moment
// where the script says, as the app's recogniser hears it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "engine/audio_sync.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRate = 16000;
constexpr double kFrameMs = 40;  // 25 frames per second

// Timecode HH:MM:SS.FF to ms at 25 frames per second; -1 when malformed.
double msOf(const json& timecode) {
    static const std::regex form(R"(^(\d{2,3}):([0-5]\d):([0-5]\d)\.(\d{2})$)");
    std::smatch m;
    if (!timecode.is_string()) return -1;
    const std::string text = timecode.get<std::string>();
    if (!std::regex_match(text, m, form) || std::stoi(m[4]) >= 25) return -1;
    return std::stoi(m[1]) * 3600000.0 + std::stoi(m[2]) * 60000.0 + std::stoi(m[3]) * 1000.0 +
           std::stoi(m[4]) * kFrameMs;
}

// The whole show (11 questions) at its shortest, built once per build tree and kept while the
// tool is unchanged; a lock keeps test processes running side by side from building it twice.
struct Episode {
    std::string dir;
    json script;
    std::vector<float> audio;
    engine::AudioFingerprint fingerprint;
    std::string fingerprintError;

    static const Episode& get() {
        static const Episode e = build();
        return e;
    }

    const json& sections() const { return script["stage"]["section"]; }
    double at(int section, const char* key) const {
        return msOf(sections()[static_cast<std::size_t>(section - 1)][key]);
    }

  private:
    static Episode build() {
        Episode e;
        e.dir = QZ_TOOLS_TEST_DIR "/episode-short";
        const std::vector<std::string> args{QZ_EPISODE_TOOL, e.dir, "--minutes", "1",
                                            "--seed",        "4"};
        struct stat st {};
        ::stat(QZ_EPISODE_TOOL, &st);
        std::string stamp = std::to_string(st.st_size) + " " + std::to_string(st.st_mtime);
        for (const std::string& a : args) stamp += " " + a;
        fs::create_directories(QZ_TOOLS_TEST_DIR);
        const int lock = ::open(QZ_TOOLS_TEST_DIR "/episode-short.lock", O_CREAT | O_RDWR, 0644);
        if (lock >= 0) ::flock(lock, LOCK_EX);
        if (tooltest::readFile(e.dir + "/stamp") != stamp) {
            fs::remove_all(e.dir);
            fs::create_directories(e.dir);
            const tooltest::Run r = tooltest::runTool(args, QZ_TOOLS_TEST_DIR);
            if (r.exitCode == 0)
                std::ofstream(e.dir + "/stamp") << stamp;
            else
                ADD_FAILURE() << "quizoria-episode failed (" << r.exitCode << "): " << r.err;
        }
        if (lock >= 0) ::close(lock);
        try {
            e.script = json::parse(tooltest::readFile(e.dir + "/script.json"));
        } catch (const json::exception& ex) {
            ADD_FAILURE() << "script.json: " << ex.what();
        }
        int rate = 0;
        const std::string error =
            engine::readAudioFileMono(e.dir + "/broadcast.wav", e.audio, rate);
        EXPECT_EQ(error, "");
        EXPECT_EQ(rate, kRate);
        e.fingerprintError = engine::AudioFingerprint::load(e.dir + "/episode.fpr", e.fingerprint);
        return e;
    }
};

std::vector<float> excerpt(const std::vector<float>& audio, double fromMs, double seconds) {
    const auto a = static_cast<std::size_t>(fromMs * kRate / 1000.0);
    const auto b = std::min(audio.size(), a + static_cast<std::size_t>(seconds * kRate));
    return a < b ? std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(a),
                                      audio.begin() + static_cast<std::ptrdiff_t>(b))
                 : std::vector<float>{};
}

TEST(EpisodeDemo, WritesTheFilesTheAppDownloads) {
    const Episode& e = Episode::get();
    const json episode = json::parse(tooltest::readFile(e.dir + "/episode.json"), nullptr, false);
    ASSERT_TRUE(episode.is_object());
    EXPECT_TRUE(episode["title"].is_string() && !episode["title"].get<std::string>().empty());
    EXPECT_TRUE(episode["message"].is_string() && !episode["message"].get<std::string>().empty());

    EXPECT_EQ(e.script["videoFramePerSecond"], 25);
    ASSERT_TRUE(e.sections().is_array());
    ASSERT_EQ(e.sections().size(), 11u);

    // The bet screen finds a photo by the URL-encoded form of its name, which for these plain
    // names is the name itself; each is a copy of the asker's photo.
    static const std::regex plainName(R"(^[A-Za-z0-9._~-]+$)");
    for (const json& s : e.sections()) {
        const std::string photo = s["presentation"]["photo"].get<std::string>();
        EXPECT_TRUE(std::regex_match(photo, plainName)) << photo;
        EXPECT_EQ(tooltest::readFile(e.dir + "/photos/" + photo),
                  tooltest::readFile(QZ_CONTENT_DIR "/photos/" + photo))
            << photo;
        EXPECT_FALSE(tooltest::readFile(e.dir + "/photos/" + photo).empty()) << photo;
    }

    // The fingerprint is that of the broadcast sound, over its whole length.
    ASSERT_EQ(e.fingerprintError, "");
    EXPECT_NEAR(e.fingerprint.durationMs(), e.audio.size() * 1000.0 / kRate, 100.0);
    EXPECT_GT(e.fingerprint.landmarkCount(), 1000u);
}

TEST(EpisodeDemo, SectionsFollowTheShowsFormat) {
    const Episode& e = Episode::get();
    ASSERT_EQ(e.sections().size(), 11u);
    const char* const keys[] = {"displayPresentation", "displayQuestion", "displayPropositions",
                                "displayResults", "nextStep"};
    double previousNext = 20000;  // the opening titles come first
    for (int n = 1; n <= 11; ++n) {
        SCOPED_TRACE("section " + std::to_string(n));
        const json& s = e.sections()[static_cast<std::size_t>(n - 1)];
        double previous = previousNext;
        for (const char* key : keys) {
            const double ms = e.at(n, key);
            ASSERT_GE(ms, 0) << key << " " << s[key];
            EXPECT_GT(ms, previous) << key;
            previous = ms;
        }
        // Answers one a second, then the ten-second countdown, before the result.
        EXPECT_GE(e.at(n, "displayResults"), e.at(n, "displayPropositions") + 14000);
        previousNext = e.at(n, "nextStep");

        ASSERT_TRUE(s["choiceList"].is_array());
        ASSERT_EQ(s["choiceList"].size(), 4u);
        int good = 0;
        for (const json& c : s["choiceList"]) {
            EXPECT_FALSE(c["text"].get<std::string>().empty());
            good += c["good"].get<bool>() ? 1 : 0;
        }
        EXPECT_EQ(good, 1);
        EXPECT_FALSE(s["Question"].get<std::string>().empty());
        for (const char* key : {"photo", "prenom", "text"})
            EXPECT_FALSE(s["presentation"][key].get<std::string>().empty()) << key;
        EXPECT_EQ(s.contains("Theme"), n >= 7 && n <= 10);
    }
    // The rounds' jingles lie between the rounds, their +-5 s windows clear of the questions.
    const double j = msOf(e.script["stage"]["jingleManche2"]);
    const double f = msOf(e.script["stage"]["jingleFinale"]);
    EXPECT_GT(j, e.at(6, "nextStep"));
    EXPECT_GT(e.at(7, "displayPresentation"), j + 5000);
    EXPECT_GT(f, e.at(10, "nextStep"));
    EXPECT_GT(e.at(11, "displayPresentation"), f + 5000);
}

TEST(EpisodeDemo, TheRecognizerFindsEachQuestionWhereTheScriptAsksIt) {
    const Episode& e = Episode::get();
    ASSERT_EQ(e.fingerprintError, "");
    ASSERT_EQ(e.sections().size(), 11u);
    const engine::AudioMatcher matcher(e.fingerprint);
    for (int n = 1; n <= 11; ++n) {
        const double q = e.at(n, "displayQuestion");
        const engine::AudioMatch m = matcher.match(excerpt(e.audio, q, 5.0), kRate);
        ASSERT_TRUE(m.recognised) << "section " << n << ": " << m.reason;
        EXPECT_NEAR(m.endPositionMs, q + 5000, 100) << "section " << n;
    }
}

// The page without threads matches a step at a time between its frames: on the real
// programme every question is placed exactly where the whole match places it.
TEST(EpisodeDemo, TheMatchInStepsPlacesEachQuestionWhereTheWholeMatchDoes) {
    const Episode& e = Episode::get();
    ASSERT_EQ(e.fingerprintError, "");
    const engine::AudioMatcher matcher(e.fingerprint);
    for (int n = 1; n <= 11; ++n) {
        const std::vector<float> heard = excerpt(e.audio, e.at(n, "displayPresentation"), 5.0);
        const engine::AudioMatch whole = matcher.match(heard, kRate);
        engine::AudioMatchJob job(e.fingerprint, {}, heard, kRate);
        while (!job.step()) {
        }
        EXPECT_EQ(job.result().recognised, whole.recognised) << "section " << n;
        EXPECT_EQ(job.result().endPositionMs, whole.endPositionMs) << "section " << n;
        EXPECT_EQ(job.result().score, whole.score) << "section " << n;
        EXPECT_GT(job.stepsTaken(), 10u) << "section " << n;
    }
}

TEST(EpisodeDemo, TheAppsRecognizerPlacesTheBroadcastHeardFromAQuestion) {
    const Episode& e = Episode::get();
    ASSERT_EQ(e.fingerprintError, "");
    const double q = e.at(7, "displayQuestion");
    double now = 0;
    engine::AudioSyncOptions options;
    options.analysisThread = false;
    engine::AudioSyncRecognizer recognizer(
        std::make_unique<engine::FeedCaptureSource>(excerpt(e.audio, q, 12.0), kRate,
                                                    [&now] { return now; }),
        [&now] { return now; }, options);
    recognizer.setFingerprint(e.fingerprint);
    std::optional<engine::AudioSyncResult> result;
    double deliveredAt = 0;
    recognizer.onResult([&](const engine::AudioSyncResult& r) {
        result = r;
        deliveredAt = now;
    });
    ASSERT_EQ(recognizer.start(20000), "");
    while (!result && now < 20000) {
        now += 16;
        recognizer.poll();
    }
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->recognised);
    // The television started at the question when the recognition started.
    EXPECT_NEAR(result->positionMs, q + deliveredAt, 100);
}

// Normalised correlation of a and b[offset...], over a's length.
double correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t offset) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size() && offset + i < b.size(); ++i) {
        ab += static_cast<double>(a[i]) * b[offset + i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[offset + i]) * b[offset + i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

TEST(EpisodeDemo, TheRoundsJinglesSoundWhereTheScriptPutsThem) {
    const Episode& e = Episode::get();
    // The opening titles start with the show's jingle: the reference sound.
    const std::vector<float> jingle = excerpt(e.audio, 0, 0.5);
    ASSERT_EQ(jingle.size(), static_cast<std::size_t>(kRate / 2));
    for (const char* key : {"jingleManche2", "jingleFinale"}) {
        const double ms = msOf(e.script["stage"][key]);
        ASSERT_GT(ms, 0) << key;
        const auto at = static_cast<std::size_t>(ms * kRate / 1000.0);
        // The best match within a quarter of a second either side is the timecode itself.
        std::size_t best = 0;
        double bestCorrelation = -1;
        for (std::size_t o = at - kRate / 4; o <= at + kRate / 4; ++o) {
            const double c = correlation(jingle, e.audio, o);
            if (c > bestCorrelation) {
                bestCorrelation = c;
                best = o;
            }
        }
        EXPECT_GT(bestCorrelation, 0.95) << key;
        EXPECT_LE(std::abs(static_cast<double>(best) - static_cast<double>(at)), kRate / 1000.0)
            << key << ": the jingle sounds " << (static_cast<double>(best) - at) * 1000.0 / kRate
            << " ms away from its timecode";
    }
    // The same sound as the opening's, so the recogniser cannot tell them apart: a recognition
    // inside a jingle gives no position (the app waits for the end of the jingle's window).
    ASSERT_EQ(e.fingerprintError, "");
    const engine::AudioMatcher matcher(e.fingerprint);
    for (const char* key : {"jingleManche2", "jingleFinale"}) {
        const double ms = msOf(e.script["stage"][key]);
        EXPECT_FALSE(matcher.match(excerpt(e.audio, ms + 200, 5.0), kRate).recognised) << key;
    }
    // Nothing like it where a question is asked.
    EXPECT_LT(correlation(jingle, e.audio,
                          static_cast<std::size_t>(e.at(3, "displayQuestion") * kRate / 1000.0)),
              0.5);
}

TEST(EpisodeDemo, TheSameSeedGivesTheSameEpisode) {
    const std::string dir = tooltest::freshTempDir("episode-seed");
    auto build = [&](const std::string& name, const std::string& seed) {
        const tooltest::Run r = tooltest::runTool({QZ_EPISODE_TOOL, dir + "/" + name, "--sections",
                                                   "2", "--minutes", "1", "--seed", seed},
                                                  dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return tooltest::readFile(dir + "/" + name + "/script.json") + "\n" +
               tooltest::readFile(dir + "/" + name + "/broadcast.wav");
    };
    const std::string first = build("a", "9"), again = build("b", "9"), other = build("c", "10");
    EXPECT_GT(first.size(), 100000u);
    EXPECT_TRUE(first == again) << "two builds with seed 9 differ";
    EXPECT_FALSE(first == other) << "seeds 9 and 10 give the same episode";
    // The scratch files of the synthesisers are gone.
    EXPECT_FALSE(fs::exists(dir + "/a/scratch"));
    fs::remove_all(dir);
}

TEST(EpisodeDemo, RefusesBadOptionsAndContent) {
    const std::string dir = tooltest::freshTempDir("episode-options");
    fs::create_directories(dir + "/content/photos");
    std::ofstream(dir + "/content/askers.json")
        << R"([{"name": "Ana Lopez", "job": "Pilote", "theme": "Capitales", "photo": "../x.jpg"}])";
    std::ofstream(dir + "/content/questions.json") << "[]";
    const std::string out = dir + "/out";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {{}, 2, "usage"},
        {{out, "--sections", "0"}, 2, "--sections"},
        {{out, "--sections", "12"}, 2, "--sections"},
        {{out, "--sections", "2.5"}, 2, "--sections"},
        {{out, "--minutes", "abc"}, 2, "--minutes"},
        {{out, "--minutes"}, 2, "needs a value"},
        {{out, "--seed", "-1"}, 2, "--seed"},
        {{out, "--colour", "blue"}, 2, "unknown option --colour"},
        {{out, "--content", dir + "/missing"}, 1, "cannot open " + dir + "/missing/askers.json"},
        {{out, "--content", dir + "/content"}, 1, "is not a plain file name"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{QZ_EPISODE_TOOL};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const tooltest::Run r = tooltest::runTool(argv, dir);
        const std::string shown = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.exitCode, c.exitCode) << shown;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(out + "/broadcast.wav"));
    fs::remove_all(dir);
}

}  // namespace
