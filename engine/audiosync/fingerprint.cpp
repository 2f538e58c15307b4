// The episode fingerprint: building it from audio and its file (version 1; see README.md).
// Parsing checks every length against the bytes present and never reads past the end.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "analysis.h"
#include "fingerprint_access.h"

namespace engine {

namespace {

// Turns audio into landmarks sorted by hash then frame, held in two parallel arrays, finds frames
// by hash, and converts the arrays to and from a compact byte format. The sorted order carries
// both uses: framesOf searches by it, and serialize stores the gaps between neighbours, which it
// keeps from being negative. serialize and parse mirror each other bit by bit, so a format change
// must touch both and the version. Operations that can fail return an error text, empty on
// success, and parse and load change their output only when they succeed.
constexpr char kMagic[8] = {'Q', 'Z', 'A', 'F', 'P', 'R', 'N', 'T'};
constexpr std::uint16_t kVersion = 1;
constexpr std::uint16_t kHeaderBytes = 64;
constexpr std::uint32_t kFrameBits = 24;
// A quotient this long is not written out in unary: this many ones, with no closing zero, announce
// a raw 64-bit gap. That bounds a landmark at 48 + 64 = 112 bits.
constexpr std::uint32_t kEscapeOnes = 48;
constexpr std::size_t kMaxFileBytes = 256u << 20;

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    // Each entry holds the effect of eight single-bit steps on one byte value, so the loop below
    // handles a whole byte per lookup. The table is built once, on the first call.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Lowest byte first whatever the machine's own order, so files move between platforms.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// Fills each byte from its lowest bit up: bits(5, 3) on an empty writer appends 1, 0, 1 and leaves
// the byte 0x05. The unused high bits of the last byte stay zero.
class BitWriter {
  public:
    void bit(bool b) {
        if (used_ == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(1u << used_);
        used_ = (used_ + 1) & 7;
    }
    void bits(std::uint64_t v, unsigned count) {
        for (unsigned i = 0; i < count; ++i) bit((v >> i) & 1);
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
    // Bits taken in the last byte; 0 means that the next bit starts a new one.
    unsigned used_ = 0;
};

class BitReader {
  public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), totalBits_(size * 8) {}
    bool bit(bool& b) {
        if (pos_ >= totalBits_) return false;
        b = (data_[pos_ >> 3] >> (pos_ & 7)) & 1;
        ++pos_;
        return true;
    }
    // Reads all count bits or none: on failure neither v nor the position changes. A count of 0
    // succeeds with v = 0, which parse needs when k is 0.
    bool bits(std::uint64_t& v, unsigned count) {
        if (totalBits_ - pos_ < count) return false;
        v = 0;
        for (unsigned i = 0; i < count; ++i) {
            v |= static_cast<std::uint64_t>((data_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
            ++pos_;
        }
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t totalBits_;
    std::size_t pos_ = 0;
};

}  // namespace

// The frame count and the landmarks come from the same resampled audio, so both are on the 8 kHz
// frame grid whatever the input rate was.
AudioFingerprint AudioFingerprint::fromSamples(const std::vector<float>& samples,
                                               int sampleRateHz) {
    const std::vector<float> at8k = resampleAudio(samples, sampleRateHz, kAudioSyncSampleRateHz);
    AudioFingerprint fp;
    AudioFingerprintBuilder::fill(fp, audiosync::frameCountFor(at8k.size()),
                                  audiosync::landmarksOf(at8k, audiosync::indexDensity()));
    return fp;
}

double AudioFingerprint::hopMs() {
    return 1000.0 * audiosync::kHopSamples / kAudioSyncSampleRateHz;
}

double AudioFingerprint::durationMs() const {
    return frameCount_ * hopMs();
}

// A hash's frames form one ascending run, since the arrays are sorted by hash and then frame;
// positions in hashes_ carry over to frames_. An unknown hash gives two equal pointers. The
// pointers last only as long as frames_ is not changed.
std::pair<const std::uint32_t*, const std::uint32_t*> AudioFingerprint::framesOf(
    std::uint32_t hash) const {
    const auto range = std::equal_range(hashes_.begin(), hashes_.end(), hash);
    const std::uint32_t* base = frames_.data();
    return {base + (range.first - hashes_.begin()), base + (range.second - hashes_.begin())};
}

bool AudioFingerprint::operator==(const AudioFingerprint& other) const {
    return frameCount_ == other.frameCount_ && hashes_ == other.hashes_ && frames_ == other.frames_;
}

std::vector<std::uint8_t> AudioFingerprint::serialize() const {
    // Keys (hash, frame) are already sorted; their gaps are Rice-coded with the best parameter.
    const std::size_t n = hashes_.size();
    std::vector<std::uint64_t> gaps(n);
    std::uint64_t prev = 0, total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The hash sits above the 24 frame bits, so comparing keys compares hash first and frame
        // second.
        const std::uint64_t key =
            (static_cast<std::uint64_t>(hashes_[i]) << kFrameBits) | frames_[i];
        gaps[i] = key - prev;
        prev = key;
        // The first gap is the whole first key, measured from zero; counting it would distort the
        // mean that chooses k.
        if (i > 0) total += gaps[i];
    }
    unsigned k = 0;
    if (n > 1) {
        // Takes the smallest k whose 2^(k+1) reaches 0.69 of the mean gap, capped at 40, the
        // largest that parse accepts. A mean of 1000 gives 690, so k = 9, as 512 is below it and
        // 1024 is not.
        const double mean = static_cast<double>(total) / static_cast<double>(n - 1);
        while (k < 40 && static_cast<double>(1ull << (k + 1)) < mean * 0.69) ++k;
    }
    BitWriter w;
    for (std::uint64_t gap : gaps) {
        const std::uint64_t q = gap >> k;
        if (q >= kEscapeOnes) {
            for (unsigned i = 0; i < kEscapeOnes; ++i) w.bit(true);
            w.bits(gap, 64);
        } else {
            // The quotient goes out as q ones and a zero, then the k low bits. With k = 9 a gap of
            // 1000 has q = 1 and remainder 488, 11 bits in all.
            for (std::uint64_t i = 0; i < q; ++i) w.bit(true);
            w.bit(false);
            w.bits(gap, k);
        }
    }
    std::vector<std::uint8_t>& payload = w.bytes();
    std::vector<std::uint8_t> out(kHeaderBytes + payload.size(), 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    put16(&out[8], kVersion);
    put16(&out[10], kHeaderBytes);
    put32(&out[12], kAudioSyncSampleRateHz);
    put32(&out[16], audiosync::kFftSize);
    put32(&out[20], audiosync::kHopSamples);
    put32(&out[24], audiosync::kHashBits);
    put32(&out[28], kFrameBits);
    put32(&out[32], frameCount_);
    put32(&out[36], static_cast<std::uint32_t>(n));
    put32(&out[40], k);
    put32(&out[44], static_cast<std::uint32_t>(payload.size()));
    put32(&out[48], crc32(payload.data(), payload.size()));
    // Must come after the fields before it: this checksum covers bytes 0 to 51, the payload's
    // checksum among them. Bytes 56 to 63 stay zero.
    put32(&out[52], crc32(out.data(), 52));
    std::copy(payload.begin(), payload.end(), out.begin() + kHeaderBytes);
    return out;
}

std::string AudioFingerprint::parse(const std::vector<std::uint8_t>& bytes, AudioFingerprint& out) {
    const std::size_t size = bytes.size();
    // Tested before the length, so a short file of another kind is named as such; under 8 bytes
    // there is no full signature to compare and it counts as truncated.
    if (size >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return "not a Quizoria fingerprint file (unknown signature)";
    if (size < kHeaderBytes)
        return "fingerprint file truncated: " + std::to_string(size) +
               " bytes, the header alone has " + std::to_string(kHeaderBytes);
    const std::uint8_t* h = bytes.data();
    const std::uint16_t version = get16(h + 8);
    // Comes before the header checksum, so that a file of another version is reported by its
    // version and not as corrupted.
    if (version != kVersion)
        return "fingerprint file version " + std::to_string(version) +
               " is not supported (this build reads version " + std::to_string(kVersion) + ")";
    if (get16(h + 10) != kHeaderBytes || get32(h + 52) != crc32(h, 52))
        return "fingerprint file header is corrupted";
    if (get32(h + 12) != kAudioSyncSampleRateHz || get32(h + 16) != audiosync::kFftSize ||
        get32(h + 20) != audiosync::kHopSamples || get32(h + 24) != audiosync::kHashBits ||
        get32(h + 28) != kFrameBits)
        return "fingerprint file uses analysis settings this build does not support";
    const std::uint32_t frameCount = get32(h + 32);
    const std::uint32_t count = get32(h + 36);
    const std::uint32_t k = get32(h + 40);
    const std::uint32_t payloadBytes = get32(h + 44);
    const std::size_t present = size - kHeaderBytes;
    if (present < payloadBytes)
        return "fingerprint file truncated: index has " + std::to_string(present) + " of " +
               std::to_string(payloadBytes) + " bytes";
    if (present > payloadBytes) return "fingerprint file has unexpected data after its index";
    const std::uint8_t* payload = h + kHeaderBytes;
    if (crc32(payload, payloadBytes) != get32(h + 48))
        return "fingerprint file index is corrupted (checksum mismatch)";
    // Checked before the arrays are allocated. A landmark takes at least one bit, so 100 payload
    // bytes can hold no more than 800. The limit on k also keeps q << k within 64 bits.
    if (k > 40 || count > static_cast<std::uint64_t>(payloadBytes) * 8 ||
        frameCount >= (1u << kFrameBits))
        return "fingerprint file index is corrupted (impossible sizes)";
    std::vector<std::uint32_t> hashes(count), frames(count);
    BitReader r(payload, payloadBytes);
    std::uint64_t key = 0;
    const std::uint64_t maxKey = (1ull << (audiosync::kHashBits + kFrameBits)) - 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t q = 0;
        bool b = true;
        // Stops at a zero, or after 48 ones without looking for a zero, just as the writer leaves
        // them out.
        while (q < kEscapeOnes) {
            if (!r.bit(b)) return "fingerprint file index is corrupted (ends early)";
            if (!b) break;
            ++q;
        }
        std::uint64_t gap = 0;
        if (q == kEscapeOnes) {
            if (!r.bits(gap, 64)) return "fingerprint file index is corrupted (ends early)";
        } else {
            std::uint64_t rem = 0;
            if (!r.bits(rem, k)) return "fingerprint file index is corrupted (ends early)";
            gap = (q << k) | rem;
        }
        // Compared by subtraction because key + gap could wrap round with a raw 64-bit gap; key
        // never exceeds maxKey, so the difference cannot. A gap of 0 is accepted: it repeats a
        // landmark.
        if (gap > maxKey - key) return "fingerprint file index is corrupted (key out of range)";
        key += gap;
        hashes[i] = static_cast<std::uint32_t>(key >> kFrameBits);
        frames[i] = static_cast<std::uint32_t>(key & ((1u << kFrameBits) - 1));
        if (frames[i] >= frameCount)
            return "fingerprint file index is corrupted (landmark after the end)";
    }
    // Adding gaps that are never negative has kept the keys in order, so no sort is needed.
    AudioFingerprintBuilder::fillSorted(out, frameCount, std::move(hashes), std::move(frames));
    return "";
}

std::string AudioFingerprint::load(const std::string& path, AudioFingerprint& out) {
    // Opened at its end so that tellg gives the size, which is checked before memory is taken for
    // it.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return "cannot open fingerprint file " + path;
    const std::streamoff size = in.tellg();
    if (size < 0) return "cannot read fingerprint file " + path;
    if (static_cast<std::uint64_t>(size) > kMaxFileBytes)
        return "fingerprint file " + path + " is too large to be one";
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    // An empty file skips the read and is left for parse to report as truncated.
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        return "cannot read fingerprint file " + path;
    std::string error = parse(bytes, out);
    return error.empty() ? error : error + ": " + path;
}

std::string AudioFingerprint::save(const std::string& path) const {
    const std::vector<std::uint8_t> bytes = serialize();
    // Written beside the target and renamed at the end, so a failed write leaves an existing file
    // at path as it was.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        if (!o) return "cannot write " + tmp;
        o.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        // Pushes the buffered bytes out now, while a failure can still be seen in the stream's
        // state. The enclosing block then closes the file before the rename.
        o.flush();
        if (!o) {
            std::remove(tmp.c_str());
            return "cannot write " + tmp;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return "cannot replace " + path;
    }
    return "";
}

}  // namespace engine
