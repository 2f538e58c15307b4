// quizoria-broadcast, the demo's television, on SDL's silent "dummy" audio output: it plays a
// sound to its end (in real time, as a television does) printing the position each second.
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "run_tool.h"
#include "start_time.h"

// Runs the broadcast tool as a child process on short generated tones and checks its exit code,
// the positions on standard output and the messages on standard error. Most tests go through
// play(), which returns once the tool has ended; the Ctrl-C test spawns the tool itself, because
// it must send a signal while the sound is playing. The last test calls the position parser and
// formatter directly. environ hands this program's environment to the spawned child, including the
// audio driver chosen in SetUp().
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A tone of seconds at rateHz, mono.
std::string writeTone(const std::string& dir, double seconds, int rateHz = 16000) {
    const std::string path = dir + "/tone.wav";
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    // The failure is already recorded; returning here avoids writing through a null handle.
    if (!f) return path;
    // For example, 2.5 s at 44100 Hz makes 110250 samples. With one channel, samples and frames
    // are the same number, which the write below relies on.
    std::vector<float> s(static_cast<std::size_t>(seconds * rateHz));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / rateHz));
    sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
    return path;
}

class Broadcast : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);  // never a real sound card here
        dir = tooltest::freshTempDir("broadcast");
    }
    void TearDown() override { fs::remove_all(dir); }
    tooltest::Run play(std::vector<std::string> args) {
        // The program's path goes first, so tests list only the arguments a user would type.
        args.insert(args.begin(), QZ_BROADCAST_TOOL);
        return tooltest::runTool(args, dir);
    }
    std::string dir;
};

TEST_F(Broadcast, PlaysToTheEndPrintingThePositionEachSecond) {
    const std::string tone = writeTone(dir, 2.3);
    const tooltest::Run r = play({tone});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Times are cut to whole seconds: the 2.3 s length shows as 00:00:02, and positions appear at
    // 0, 1 and 2 s. The exact comparison also rules out an extra line at the end.
    EXPECT_EQ(r.out, "00:00:00 / 00:00:02\n00:00:01 / 00:00:02\n00:00:02 / 00:00:02\n");
    EXPECT_NE(r.err.find("the broadcast is over (00:00:02)"), std::string::npos) << r.err;
}

TEST_F(Broadcast, StartsFromTheGivenPosition) {
    const std::string tone = writeTone(dir, 2.5, 44100);
    // Three spellings of the same 1.5 s: plain seconds, minutes and seconds, and hours, minutes
    // and seconds.
    for (const char* start : {"1.5", "00:01.5", "0:0:1.5"}) {
        const tooltest::Run r = play({tone, start});
        ASSERT_EQ(r.exitCode, 0) << start << ": " << r.err;
        // The start at 1.5 s is shown as 00:00:01, and one more line follows before the end at 2.5
        // s.
        EXPECT_EQ(r.out, "00:00:01 / 00:00:02\n00:00:02 / 00:00:02\n") << start;
        EXPECT_NE(r.err.find("from 00:00:01"), std::string::npos) << start << ": " << r.err;
    }
}

TEST_F(Broadcast, RefusesWhatItCannotPlay) {
    const std::string tone = writeTone(dir, 1.0);
    std::ofstream(dir + "/notes.wav") << "not a sound";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    // Exit code 2 stands for wrong arguments and 1 for a file that cannot be read. The tone lasts
    // one second, so a start at 5 lies past its end.
    const Case cases[] = {
        {{}, 2, "usage"},
        {{dir + "/missing.wav"}, 1, "cannot read " + dir + "/missing.wav"},
        {{dir + "/notes.wav"}, 1, "cannot read " + dir + "/notes.wav"},
        {{tone, "5"}, 2, "past the end"},
        {{tone, "soon"}, 2, "\"soon\" is not a start position"},
        {{tone, "1", "2"}, 2, "usage"},
    };
    for (const Case& c : cases) {
        const tooltest::Run r = play(c.args);
        // back() on an empty vector is undefined, and the first row has no arguments.
        const std::string shown = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.exitCode, c.exitCode) << shown;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << ": " << r.err;
        // Nothing on standard output: the refusal comes before a first position is printed.
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST_F(Broadcast, StopsCleanlyOnCtrlC) {
    // Long enough that the sound cannot end by itself before the signal arrives.
    const std::string tone = writeTone(dir, 60.0);
    const std::string outPath = dir + "/out.txt", errPath = dir + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files, so the test can watch for the first position while the child is still
    // running.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::string tool = QZ_BROADCAST_TOOL;
    // argv takes writable char pointers, hence the std::string copy of the tool's path. The list
    // must end with a null pointer.
    char* argv[] = {tool.data(), const_cast<char*>(tone.c_str()), nullptr};
    pid_t pid = 0;
    // ASSERT matters here: after a failed spawn pid could still be 0, and kill() with 0 signals
    // the whole process group, this test included.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Once it has started playing (its first position is out), Ctrl-C.
    for (int i = 0; i < 200 && tooltest::readFile(outPath).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // False if SIGINT itself ended the process, so the tool has to catch the signal and exit on
    // its own.
    ASSERT_TRUE(WIFEXITED(status)) << "it did not exit by itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The last digit is left open, as the moment of the stop varies: any position below ten
    // seconds matches.
    EXPECT_NE(tooltest::readFile(errPath).find("stopped at 00:00:0"), std::string::npos)
        << tooltest::readFile(errPath);
}

TEST(BroadcastPosition, ReadsSecondsAndClockTimes) {
    // 1:35 is 60 + 35 = 95 and 01:01:35 is 3600 + 60 + 35 = 3695. Plain seconds may exceed 59, as
    // in 95, but not after a colon, as in 1:75. A fraction is accepted in the last field and
    // refused in an earlier one.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"0", 0.0},
        {"95", 95.0},
        {"95.5", 95.5},
        {"1:35", 95.0},
        {"01:01:35", 3695},
        {"00:00:01.5", 1.5},
        {"", std::nullopt},
        {"-3", std::nullopt},
        {"1:75", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"abc", std::nullopt},
        {"1.5:00", std::nullopt},
        {"1:", std::nullopt},
        {"inf", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(broadcast::parseStartSeconds(text), expected) << '"' << text << '"';
    // The fraction is cut, not rounded: 3695.9 would otherwise show as 01:01:36. Negative
    // positions show as zero.
    EXPECT_EQ(broadcast::formatPosition(3695.9), "01:01:35");
    EXPECT_EQ(broadcast::formatPosition(0), "00:00:00");
    EXPECT_EQ(broadcast::formatPosition(-2), "00:00:00");
}

}  // namespace
