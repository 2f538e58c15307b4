// The SDL_mixer audio of the desktop window, on SDL's silent "dummy" output: sounds load into
// memory, play on a channel, are recorded, and volumes stay within 0..1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engine/audio.h"
#include "engine/log.h"

namespace engine {
namespace {

class MixerAudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        log.setSink([this](LogLevel, std::string_view l) { logged.emplace_back(l); });
        audio = openMixerAudio(QZ_ASSETS_DIR, log);
        if (!audio) GTEST_SKIP() << "no sound output on this machine";
    }
    Log log;
    std::vector<std::string> logged;
    std::unique_ptr<Audio> audio;
};

TEST_F(MixerAudioTest, PlaysLoadedSoundsAndRecordsThem) {
    SoundId won = audio->loadSound("sounds/gain_gagne.wav");
    ASSERT_NE(won, 0u);
    EXPECT_EQ(audio->loadSound("sounds/gain_gagne.wav"), won);  // loaded once
    int channel = audio->play(won);
    EXPECT_GE(channel, 1);
    EXPECT_LE(channel, audio->channelCount());
    EXPECT_NE(audio->play(won), channel);  // the first is still playing: another channel
    EXPECT_EQ(audio->played(),
              (std::vector<std::string>{"sounds/gain_gagne.wav", "sounds/gain_gagne.wav"}));
    audio->stopAll();
}

TEST_F(MixerAudioTest, AMissingSoundIsLoggedAndPlaysNothing) {
    EXPECT_EQ(audio->loadSound("sounds/none.wav"), 0u);
    EXPECT_FALSE(logged.empty());
    EXPECT_EQ(audio->play(0), 0);
    EXPECT_EQ(audio->play(99), 0);
    EXPECT_TRUE(audio->played().empty());
}

TEST_F(MixerAudioTest, VolumesAreKeptWithinZeroAndOne) {
    audio->setVolume(0.5, 3);
    EXPECT_DOUBLE_EQ(audio->volume(3), 0.5);
    EXPECT_DOUBLE_EQ(audio->volume(0), 1);
    audio->setVolume(2);  // master and every channel
    EXPECT_DOUBLE_EQ(audio->volume(0), 1);
    EXPECT_DOUBLE_EQ(audio->volume(3), 1);
    audio->setVolume(-1, 4);
    EXPECT_DOUBLE_EQ(audio->volume(4), 0);
    audio->setVolume(NAN, 5);
    EXPECT_DOUBLE_EQ(audio->volume(5), 0);
}

}  // namespace
}  // namespace engine
