// quizoria-broadcast FILE [START]: plays an episode's broadcast sound (any file libsndfile
// reads) through the default audio output, like the television the play-along listens to,
// from START (seconds, MM:SS or HH:MM:SS; default the beginning). Prints the broadcast
// position once a second; ends at the end of the sound, or on Ctrl-C.
#include <SDL.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "start_time.h"

namespace {

// Loads the whole sound into memory, then lets SDL's audio thread pull it through fill while main
// polls the position. The two threads meet in Playback::next: fill advances it, and main reads it
// to print the time and to notice the end. A signal sets a flag that main's loop checks, so an
// interrupted playback still closes the device and reports where it stopped.
std::atomic<bool> interrupted{false};

extern "C" void onSignal(int) {
    interrupted = true;
}

// Everything but next is set before the device starts and stays unchanged while fill may run, so
// only next has to be atomic.
struct Playback {
    std::vector<float> frames;  // interleaved
    int channels = 1;
    std::size_t frameCount = 0;
    std::atomic<std::size_t> next{0};  // next frame the device asks for
};

// Copies what is left of the sound and fills the rest of the buffer with silence. With two
// channels, 8192 bytes are 1024 frames; if 300 remain, 300 are copied and 724 zeroed. next still
// moves on by all 1024, past the end, which is how main learns that the sound has been handed
// over.
extern "C" void fill(void* user, Uint8* stream, int bytes) {
    auto& p = *static_cast<Playback*>(user);
    auto* out = reinterpret_cast<float*>(stream);
    const std::size_t want =
        static_cast<std::size_t>(bytes) / sizeof(float) / static_cast<std::size_t>(p.channels);
    const std::size_t at = p.next.load();
    // Once next is past the end, the unsigned subtraction would wrap to a huge count, hence the
    // test first.
    const std::size_t have = at < p.frameCount ? std::min(want, p.frameCount - at) : 0;
    const std::size_t ch = static_cast<std::size_t>(p.channels);
    if (have > 0) std::memcpy(out, p.frames.data() + at * ch, have * ch * sizeof(float));
    std::memset(out + have * ch, 0, (want - have) * ch * sizeof(float));
    p.next.store(at + want);
}

int usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s FILE [START]\n"
                 "  plays FILE (an episode's broadcast.wav) on the default audio output from\n"
                 "  START (seconds, MM:SS or HH:MM:SS; default 0), printing the position once a\n"
                 "  second; Ctrl-C stops. SDL_AUDIODRIVER chooses the output (dummy: silent).\n",
                 argv0);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A name that begins with a dash is taken for an option; such a file can be given as ./-name.
    if (argc < 2 || argc > 3 || argv[1][0] == '-') return usage(argv[0]);
    const std::string path = argv[1];
    double startS = 0;
    if (argc == 3) {
        const std::optional<double> s = broadcast::parseStartSeconds(argv[2]);
        if (!s) {
            std::fprintf(stderr, "quizoria-broadcast: \"%s\" is not a start position\n", argv[2]);
            return usage(argv[0]);
        }
        startS = *s;
    }

    Playback p;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "quizoria-broadcast: cannot read %s: %s\n", path.c_str(),
                     sf_strerror(nullptr));
        return 1;
    }
    p.channels = info.channels;
    if (info.frames <= 0 || info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        std::fprintf(stderr, "quizoria-broadcast: %s holds no sound\n", path.c_str());
        return 1;
    }
    p.frames.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(p.channels));
    // The frames really read count, not those the header announces, so the length and the end
    // follow the actual data.
    p.frameCount = static_cast<std::size_t>(sf_readf_float(file, p.frames.data(), info.frames));
    sf_close(file);
    const double rate = info.samplerate;
    const double totalS = static_cast<double>(p.frameCount) / rate;
    if (startS >= totalS) {
        std::fprintf(stderr, "quizoria-broadcast: the start %s is past the end of %s (%s)\n",
                     broadcast::formatPosition(startS).c_str(), path.c_str(),
                     broadcast::formatPosition(totalS).c_str());
        return 2;
    }
    p.next = static_cast<std::size_t>(startS * rate);

    // Ctrl-C ends the playback here, not inside SDL.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "quizoria-broadcast: no audio: %s\n", SDL_GetError());
        return 1;
    }
    SDL_AudioSpec want{}, got{};
    want.freq = info.samplerate;
    want.format = AUDIO_F32SYS;
    // The cap keeps the narrowing cast from wrapping; files with more than 8 channels are turned
    // away below, before a device is opened.
    want.channels = static_cast<Uint8>(std::min(p.channels, 8));
    want.samples = 1024;
    want.callback = fill;
    want.userdata = &p;
    if (p.channels > 8) {
        SDL_Quit();
        std::fprintf(stderr, "quizoria-broadcast: %s has %d channels (8 at most)\n", path.c_str(),
                     p.channels);
        return 1;
    }
    // SDL converts to whatever the device plays.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
    if (device == 0) {
        std::fprintf(stderr,
                     "quizoria-broadcast: the audio output cannot be opened: %s (without "
                     "sound hardware, SDL_AUDIODRIVER=dummy plays silently)\n",
                     SDL_GetError());
        SDL_Quit();
        return 1;
    }
    const bool tty = isatty(STDOUT_FILENO) == 1;
    std::fprintf(stderr, "playing %s (%s) from %s through the %s audio output; Ctrl-C stops\n",
                 path.c_str(), broadcast::formatPosition(totalS).c_str(),
                 broadcast::formatPosition(startS).c_str(), SDL_GetCurrentAudioDriver());
    // What is heard lags what was handed to the device by about one buffer.
    const double bufferS = got.samples / rate;
    // The limits matter at both ends: before the first buffer is played the subtraction would give
    // a time before the start, and the silence after the end would count past the total.
    auto heardS = [&] {
        const double s = static_cast<double>(p.next.load()) / rate - bufferS;
        return std::max(startS, std::min(s, totalS));
    };
    const std::string total = broadcast::formatPosition(totalS);
    long long printed = -1;
    auto print = [&](double s) {
        std::printf(tty ? "\r%s / %s" : "%s / %s\n", broadcast::formatPosition(s).c_str(),
                    total.c_str());
        std::fflush(stdout);
    };
    // A device opens paused, so fill is first called after this, with the start position already
    // in next.
    SDL_PauseAudioDevice(device, 0);
    // Goes one buffer beyond the end. With 48000 frames and buffers of 1024, the 47th call brings
    // next to 48128, short of 49024, so the loop waits for the 48th.
    while (!interrupted && p.next.load() < p.frameCount + got.samples) {
        const double s = heardS();
        // Polling is faster than the printing: a line appears only when the whole second changes,
        // and the initial -1 makes the first pass print even at zero.
        if (static_cast<long long>(s) != printed) {
            printed = static_cast<long long>(s);
            print(s);
        }
        SDL_Delay(50);
    }
    // The device's last buffer still has to be heard.
    if (!interrupted) SDL_Delay(static_cast<Uint32>(bufferS * 2000) + 50);
    // After this fill is no longer called, so p can go out of scope.
    SDL_CloseAudioDevice(device);
    SDL_Quit();
    const double end = interrupted ? heardS() : totalS;
    if (static_cast<long long>(end) != printed || tty) print(end);
    if (tty) std::printf("\n");
    std::fprintf(stderr, interrupted ? "stopped at %s\n" : "the broadcast is over (%s)\n",
                 broadcast::formatPosition(end).c_str());
    return 0;
}
