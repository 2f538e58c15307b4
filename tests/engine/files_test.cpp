// Files of a device and the key-value store: paths stay inside their folders, listing and
// deleting, atomic writes, and a store that never reads a half-written value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/files.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Exercises file access and the key-value store on a real folder that is made afresh for each test
// and removed afterwards, so no test sees the files of another. Files turns a name and a BaseDir
// into a path inside one of its folders, while KeyValueStore keeps one file per key that holds
// both the key and the value. Damaged files are made with writeRaw, which goes past both classes.
// Failures come back as return values, and the tests read logged to see whether a line was written
// about them.
class FilesTest : public ::testing::Test {
  protected:
    FilesTest() {
        std::string pattern = (fs::temp_directory_path() / "qz-files-XXXXXX").string();
        // mkdtemp fills in the six X in place and returns a pointer to that same buffer, so
        // pattern has to be writable and root keeps a copy.
        root = ::mkdtemp(pattern.data());
        log.setSink([this](LogLevel, std::string_view l) { logged.emplace_back(l); });
    }
    ~FilesTest() override { fs::remove_all(root); }
    static void writeRaw(const std::string& path, const std::string& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of the statement and
        // the bytes can be read back at once.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string root;
    Log log;
    std::vector<std::string> logged;
};

TEST_F(FilesTest, PathsListsAndDeletesInsideEachFolder) {
    Files files(root + "/assets", root + "/tmp", root + "/docs", log);
    // Nothing here was made by hand: the constructor creates the temporary and the documents
    // folder.
    EXPECT_TRUE(fs::is_directory(root + "/tmp"));
    EXPECT_TRUE(fs::is_directory(root + "/docs"));
    EXPECT_EQ(files.path("a.jpg", BaseDir::Temporary), root + "/tmp/a.jpg");
    ASSERT_TRUE(files.write("b.txt", BaseDir::Temporary, "bee"));
    ASSERT_TRUE(files.write("a.jpg", BaseDir::Temporary, "jay"));
    fs::create_directory(root + "/tmp/folder");
    // Written as b then a but listed as a then b: names come sorted, and the subfolder is left
    // out.
    EXPECT_EQ(files.list(BaseDir::Temporary), (std::vector<std::string>{"a.jpg", "b.txt"}));
    EXPECT_EQ(files.read("b.txt", BaseDir::Temporary), "bee");
    EXPECT_TRUE(files.exists("a.jpg", BaseDir::Temporary));
    EXPECT_GT(files.lastModified("a.jpg", BaseDir::Temporary), 1.6e9);
    EXPECT_TRUE(files.remove("a.jpg", BaseDir::Temporary));
    EXPECT_FALSE(files.remove("a.jpg", BaseDir::Temporary)) << "already gone";
    // Only b.txt is left by now; the subfolder is neither removed nor counted.
    EXPECT_EQ(files.removeAllFiles(BaseDir::Temporary), 1);
    EXPECT_TRUE(files.list(BaseDir::Temporary).empty());
    EXPECT_TRUE(fs::is_directory(root + "/tmp/folder")) << "folders are left alone";
    EXPECT_FALSE(files.read("missing", BaseDir::Documents).has_value());
    // A missing file has the time 0, so 0 has to be read as "no such file" and not as a very old
    // one.
    EXPECT_EQ(files.lastModified("missing", BaseDir::Documents), 0);
}

TEST_F(FilesTest, NamesThatWouldLeaveTheirFolderAreRefused) {
    Files files(root + "/assets", root + "/tmp", root + "/docs", log);
    writeRaw(root + "/secret", "s");
    // "a/../../secret" begins inside the folder and leaves it only at the second "..", so looking
    // at the start of a name is not enough. The empty name and ".." name a folder and not a file
    // in it.
    for (std::string bad : {"../secret", "/etc/passwd", "a/../../secret", "", ".."}) {
        // Cleared for each name, so that a line logged for an earlier one cannot satisfy the last
        // check.
        logged.clear();
        EXPECT_EQ(files.path(bad, BaseDir::Temporary), "") << bad;
        EXPECT_FALSE(files.read(bad, BaseDir::Temporary).has_value()) << bad;
        EXPECT_FALSE(files.write(bad, BaseDir::Documents, "x")) << bad;
        EXPECT_FALSE(files.remove(bad, BaseDir::Temporary)) << bad;
        EXPECT_FALSE(logged.empty()) << bad << " is refused with a log line";
    }
    EXPECT_TRUE(fs::exists(root + "/secret"));
}

TEST_F(FilesTest, AtomicWriteReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    std::string p = root + "/value.json";
    // The long value goes first: if the second write merely overwrote the start of the file, most
    // of the 100000 letters would still follow "short".
    ASSERT_TRUE(writeFileAtomically(p, std::string(100000, 'a')));
    ASSERT_TRUE(writeFileAtomically(p, "short"));
    std::ifstream in(p);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "short");
    int entries = 0;
    for (auto& e : fs::directory_iterator(root)) (void)e, ++entries;
    // Only value.json may be there; a leftover of either write would raise the count, whatever its
    // name.
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(writeFileAtomically(root + "/no/such/folder/x", "x"));
}

TEST_F(FilesTest, StoreKeepsJsonValuesAcrossInstances) {
    {
        // This store ends with the inner block, so the next one can know the values only from
        // disk.
        KeyValueStore store(root + "/store", log);
        EXPECT_FALSE(store.get("user").has_value());
        ASSERT_TRUE(store.set("user", Json{{"isConnected", true}, {"nickname", "Zoé"}}));
        ASSERT_TRUE(store.set("weird/../key", 42));
    }
    KeyValueStore again(root + "/store", log);
    auto user = again.get("user");
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ((*user)["nickname"], "Zoé");
    EXPECT_EQ(again.get("weird/../key"), Json(42));
    EXPECT_EQ(fs::path(again.fileFor("weird/../key")).parent_path(), fs::path(root + "/store"))
        << "a key never names a file outside the store";
    EXPECT_TRUE(again.remove("user"));
    EXPECT_FALSE(again.get("user").has_value());
    EXPECT_FALSE(again.remove("user"));
    // A key that is absent is an ordinary answer and not an error, so neither the early get nor
    // the second remove has logged anything.
    EXPECT_TRUE(logged.empty());
}

TEST_F(FilesTest, InterruptedWriteLeavesTheOldValue) {
    KeyValueStore store(root + "/store", log);
    ASSERT_TRUE(store.set("user", Json{{"score", 12345}}));
    std::string file = store.fileFor("user");
    // A write killed half way: a part-written new file lies beside the value.
    writeRaw(file + ".tmp-999-0", R"({"key":"user","value":{"score":99)");
    // Reading looks only at the value's own file, so the broken neighbour has no effect even
    // before it is cleared.
    EXPECT_EQ(store.get("user"), (Json{{"score", 12345}}));
    // A second store over the same folder plays the part of a restart after the interrupted write.
    KeyValueStore reopened(root + "/store", log);
    EXPECT_EQ(reopened.get("user"), (Json{{"score", 12345}}));
    EXPECT_FALSE(fs::exists(file + ".tmp-999-0")) << "leftovers are cleared when the store opens";
    ASSERT_TRUE(reopened.set("user", Json{{"score", 7}}));
    EXPECT_EQ(reopened.get("user"), (Json{{"score", 7}}));
}

TEST_F(FilesTest, TruncatedOrBrokenValueReadsAsAbsentWithALogLine) {
    KeyValueStore store(root + "/store", log);
    ASSERT_TRUE(store.set("user", Json{{"score", 12345}}));
    std::string file = store.fileFor("user");
    std::ifstream in(file);
    std::string whole((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // Every cut of the stored file, even one that leaves valid JSON inside ("1234"), is refused.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        writeRaw(file, whole.substr(0, cut));
        logged.clear();
        EXPECT_FALSE(store.get("user").has_value()) << "cut at " << cut;
        EXPECT_EQ(logged.size(), 1u) << "cut at " << cut;
    }
    // Three kinds of damage: bytes that are not JSON, JSON of the wrong shape, and a sound record
    // that carries another key. The last one shows that the stored key is compared with the one
    // asked for.
    for (std::string bad : {std::string("\xff\xfe garbage"), std::string("[1,2]"),
                            std::string(R"({"key":"other","value":1})")}) {
        writeRaw(file, bad);
        EXPECT_FALSE(store.get("user").has_value()) << bad;
    }
    EXPECT_TRUE(store.set("user", Json{{"score", 1}})) << "a broken value can be overwritten";
    EXPECT_EQ(store.get("user"), (Json{{"score", 1}}));
}

TEST_F(FilesTest, StoreWriteThatFailsKeepsTheOldValueAndSaysSo) {
    KeyValueStore store(root + "/store", log);
    ASSERT_TRUE(store.set("k", "old"));
    // The byte ff never occurs in UTF-8, so this value cannot be turned into JSON text. The call
    // gives false and the old file has to stay as it was.
    EXPECT_FALSE(store.set("k", std::string("\xff not utf-8")));
    EXPECT_EQ(store.get("k"), Json("old"));
    EXPECT_FALSE(logged.empty());
}

TEST_F(FilesTest, StoreTellsOfEachChangeItKeptAndOfNoFailedOne) {
    KeyValueStore store(root + "/store", log);
    int changes = 0;
    store.onChanged = [&] { ++changes; };
    ASSERT_TRUE(store.set("k", "v"));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(store.set("k", std::string("\xff not utf-8")));
    EXPECT_FALSE(store.remove("absent"));
    // Still 1, because neither the failed set nor the removal of an absent key changed what is
    // stored.
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(store.remove("k"));
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace engine
