// The fingerprint file: what is written is read back identically, and a file that is not
// one of ours, of another version, truncated or damaged is refused with a clear reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/audio_sync.h"
#include "synthetic_audio.h"

namespace {

// Builds one fingerprint from 12 s of seeded synthetic audio, then sends it through serialise and
// parse in memory or save and load on disk. The reading calls fill an output object and return an
// error text, which is empty on success. Refusal tests damage a copy of the good bytes and look
// for a fragment of the expected message.
const engine::AudioFingerprint& smallFingerprint() {
    static const engine::AudioFingerprint fp =
        engine::AudioFingerprint::fromSamples(testaudio::programme(12.0, 9), testaudio::kRate);
    return fp;
}

// The path depends on the name alone, so tests that write files need names of their own.
std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("qz_audiosync_" + name)).string();
}

TEST(FingerprintFile, SavedFileLoadsBackIdentical) {
    const auto& fp = smallFingerprint();
    // Without this floor, two empty fingerprints could compare equal and the round trip would
    // prove little.
    ASSERT_GT(fp.landmarkCount(), 100u);
    const std::string path = tempPath("roundtrip.fpr");
    ASSERT_EQ(fp.save(path), "");
    engine::AudioFingerprint loaded;
    ASSERT_EQ(engine::AudioFingerprint::load(path, loaded), "");
    EXPECT_TRUE(loaded == fp);
    EXPECT_NEAR(loaded.durationMs(), 12000.0, 10.0);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    std::filesystem::remove(path);
}

TEST(FingerprintFile, EmptyFingerprintRoundTrips) {
    // No samples is valid input here: it must yield bytes that parse without error, not a refusal.
    const auto empty = engine::AudioFingerprint::fromSamples({}, testaudio::kRate);
    engine::AudioFingerprint parsed;
    ASSERT_EQ(engine::AudioFingerprint::parse(empty.serialize(), parsed), "");
    EXPECT_TRUE(parsed == empty);
    EXPECT_EQ(parsed.landmarkCount(), 0u);
}

TEST(FingerprintFile, DamagedFilesAreRefusedWithTheirReason) {
    const std::vector<std::uint8_t> good = smallFingerprint().serialize();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    // Each change works on a fresh copy of the good bytes, so the damages never add up.
    auto with = [&](auto change) {
        std::vector<std::uint8_t> b = good;
        change(b);
        return b;
    };
    // The reasons also fix the order of the checks. The 11-byte text is shorter than the header
    // cut at 40 bytes, yet must be refused for its format, so the opening bytes count before the
    // length; an empty input has none and is truncated.
    const Case cases[] = {
        {"empty file", {}, "truncated"},
        {"header cut short", with([](auto& b) { b.resize(40); }), "truncated"},
        {"index cut short", with([](auto& b) { b.resize(b.size() - 3); }), "truncated"},
        {"only the header", with([](auto& b) { b.resize(64); }), "truncated"},
        {"another format", with([](auto& b) {
             b[0] = 'R';
             b[1] = 'I';
             b[2] = 'F';
             b[3] = 'F';
         }),
         "not a Quizoria fingerprint file"},
        {"a text file",
         std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
         "not a Quizoria fingerprint file"},
        {"version 2", with([](auto& b) { b[8] = 2; }), "version 2 is not supported"},
        {"version 0", with([](auto& b) { b[8] = 0; }), "version 0 is not supported"},
        {"header field altered", with([](auto& b) { b[33] ^= 0x10; }), "header is corrupted"},
        {"index byte altered", with([](auto& b) { b[b.size() / 2] ^= 0x5A; }), "checksum"},
        {"bytes after the index", with([](auto& b) { b.push_back(0); }), "unexpected data"},
    };
    for (const Case& c : cases) {
        engine::AudioFingerprint out;
        const std::string error = engine::AudioFingerprint::parse(c.bytes, out);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": got \"" << error << "\"";
        // A refused file must leave no landmarks in the output object.
        EXPECT_EQ(out.landmarkCount(), 0u) << c.what;
    }
}

TEST(FingerprintFile, LoadNamesAMissingFile) {
    engine::AudioFingerprint out;
    const std::string error = engine::AudioFingerprint::load(tempPath("missing.fpr"), out);
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_NE(error.find("missing.fpr"), std::string::npos) << error;
}

TEST(FingerprintFile, LoadRefusesATruncatedFileOnDisk) {
    std::vector<std::uint8_t> bytes = smallFingerprint().serialize();
    bytes.resize(bytes.size() / 2);
    const std::string path = tempPath("half.fpr");
    {
        // The inner block closes and so flushes the stream before load() opens the path; binary
        // mode prevents newline translation.
        std::ofstream o(path, std::ios::binary);
        o.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    engine::AudioFingerprint out;
    // EXPECT lets the test carry on after a failure and still remove its file.
    EXPECT_NE(engine::AudioFingerprint::load(path, out).find("truncated"), std::string::npos);
    std::filesystem::remove(path);
}

}  // namespace
