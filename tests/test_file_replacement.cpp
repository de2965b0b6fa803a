// Writing through a new file that replaces the target only once it is
// complete, where that is sound, and directly where it is not: what each kind
// of target becomes, what a failure leaves, the new file's name, and the
// signals that end a process while a new file is pending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "file_replacement.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

fs::perms permsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

bool root() { return geteuid() == 0; }

class Replacement : public testing::Test {
   protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "kest_replace_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir / "locked", fs::perms::owner_all, ec);
        fs::remove_all(dir);
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            names.insert(e.path().lexically_relative(dir).string());
        return names;
    }

    fs::path dir;
};

TEST(TemporaryName, KeepsTheFolderAndTheExtensionWithinTheNameLimit) {
    const std::string longStem(300, 's');
    const struct {
        std::string path;
        std::size_t nameMax;
        std::string expected;
    } cases[] = {
        {"x.tif", 255, "x~T.tif"},
        {"out/x.PNG", 255, "out/x~T.PNG"},
        {"a.b.c", 255, "a.b~T.c"},
        {"d.x/plain", 255, "d.x/plain~T"},
        {"x.", 255, "x~T."},
        {".tif", 255, "~T.tif"},
        // At the limit the stem gives way, then the extension.
        {"abcdef.tif", 10, "abcd~T.tif"},
        {"d/" + longStem + ".tif", 255, "d/" + std::string(249, 's') + "~T.tif"},
        {"abc.longext", 5, "~T.lo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kest::temporaryName(c.path, "T", c.nameMax), c.expected) << c.path;
}

// Each kind of target, written through the replacement with "new" and
// committed: whether a new file was used, and what the target holds after.
TEST_F(Replacement, EachKindOfTarget) {
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    fs::create_directory(at("data"));
    struct Row {
        const char* name;
        std::function<void()> make;
        bool replaced;     // written through a new file
        const char* real;  // where the content lands ("" : nowhere to check)
    };
    std::vector<Row> rows = {
        {"old.bin", [&] { writeText(at("old.bin"), "old"); }, true, "old.bin"},
        {"fresh.bin", [] {}, true, "fresh.bin"},
        {"link.bin",
         [&] {
             writeText(at("data/real.bin"), "old");
             fs::create_symlink("data/real.bin", at("link.bin"));
         },
         true, "data/real.bin"},
        {"dangling.bin", [&] { fs::create_symlink("data/made.bin", at("dangling.bin")); }, true,
         "data/made.bin"},
        {"fifo", [] {}, false, ""},
    };
    // A null device of the test's own (only root may make one), never the
    // system's.
    const bool device = mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (device) rows.push_back({"null", [] {}, false, ""});
    for (const Row& row : rows) {
        row.make();
        const std::string path = at(row.name);
        // A FIFO is written once something reads it.
        std::FILE* reader = nullptr;
        if (std::string(row.name) == "fifo") {
            const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(fd, 0);
            reader = fdopen(fd, "rb");
        }
        {
            kest::FileReplacement file(path);
            ASSERT_EQ(file.error(), 0) << row.name;
            EXPECT_EQ(file.name() != path, row.replaced) << row.name;
            writeText(file.name(), "new");
            EXPECT_EQ(file.commit(), 0) << row.name;
        }
        if (*row.real != '\0') {
            EXPECT_EQ(readText(at(row.real)), "new") << row.name;
        }
        if (reader != nullptr) {
            char got[4] = {};
            EXPECT_EQ(std::fread(got, 1, 3, reader), 3u);
            EXPECT_EQ(std::string(got), "new");
            std::fclose(reader);
        }
    }
    EXPECT_TRUE(fs::is_symlink(at("link.bin")));
    EXPECT_TRUE(fs::is_symlink(at("dangling.bin")));
    EXPECT_TRUE(fs::is_fifo(at("fifo")));
    std::set<std::string> expected = {"data", "data/made.bin", "data/real.bin", "dangling.bin",
                                      "fifo", "fresh.bin",     "link.bin",      "old.bin"};
    if (device) {
        EXPECT_TRUE(fs::is_character_file(at("null")));
        expected.insert("null");
    }
    EXPECT_EQ(listing(), expected);
}

TEST_F(Replacement, ReplacedFileKeepsItsPermissionBits) {
    for (const fs::perms mode :
         {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
          fs::perms::owner_all | fs::perms::others_read, fs::perms::owner_read}) {
        writeText(at("r.bin"), "old");
        fs::permissions(at("r.bin"), mode);
        kest::FileReplacement file(at("r.bin"));
        // A target the user may not write is not replaced but opened as it
        // is, and that open fails; root may write anything.
        if (!root() && (mode & fs::perms::owner_write) == fs::perms::none) {
            EXPECT_EQ(file.name(), at("r.bin"));
            EXPECT_EQ(readText(at("r.bin")), "old");
        } else {
            writeText(file.name(), "new");
            ASSERT_EQ(file.commit(), 0);
            EXPECT_EQ(readText(at("r.bin")), "new");
        }
        EXPECT_EQ(permsOf(at("r.bin")), mode);
        fs::permissions(at("r.bin"), fs::perms::owner_all);
        fs::remove(at("r.bin"));
    }
}

TEST_F(Replacement, WritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    if (root()) GTEST_SKIP() << "root creates files in read-only folders";
    fs::create_directory(at("locked"));
    writeText(at("locked/r.bin"), "old");
    fs::permissions(at("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    kest::FileReplacement file(at("locked/r.bin"));
    EXPECT_EQ(file.name(), at("locked/r.bin"));
    writeText(file.name(), "new");
    EXPECT_EQ(file.commit(), 0);
    EXPECT_EQ(readText(at("locked/r.bin")), "new");
}

TEST_F(Replacement, NothingLeftWhenTheWriteIsAbandonedOrTheRenameFails) {
    writeText(at("r.bin"), "old");
    for (const char* target : {"r.bin", "fresh.bin"}) {
        kest::FileReplacement file(at(target));
        writeText(file.name(), "half");
    }
    EXPECT_EQ(listing(), std::set<std::string>{"r.bin"});
    EXPECT_EQ(readText(at("r.bin")), "old");

    fs::create_directory(at("gone"));
    {
        kest::FileReplacement file(at("gone/r.bin"));
        writeText(file.name(), "new");
        fs::remove_all(at("gone"));
        EXPECT_EQ(file.commit(), ENOENT);
    }
    EXPECT_EQ(listing(), std::set<std::string>{"r.bin"});
}

TEST_F(Replacement, NameAtTheFileSystemsLimit) {
    const long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 8);
    const std::string name = std::string(static_cast<std::size_t>(nameMax) - 4, 'n') + ".tif";
    writeText(at(name), "old");
    kest::FileReplacement file(at(name));
    ASSERT_EQ(file.error(), 0);
    EXPECT_NE(file.name(), at(name));
    writeText(file.name(), "new");
    EXPECT_EQ(file.commit(), 0);
    EXPECT_EQ(readText(at(name)), "new");
    EXPECT_EQ(listing(), std::set<std::string>{name});
}

TEST_F(Replacement, WriteAccessAnswersAsOpeningWould) {
    writeText(at("file.txt"), "text");
    writeText(at("readonly.txt"), "text");
    fs::permissions(at("readonly.txt"), fs::perms::owner_read);
    fs::create_directory(at("folder"));
    fs::create_symlink("folder/new.bin", at("dangling"));
    const struct {
        std::string path;
        int error;
    } rows[] = {
        {at("file.txt"), 0},
        {at("new.bin"), 0},
        {at("dangling"), 0},
        {"/dev/null", 0},
        {at("missing/new.bin"), ENOENT},
        {at("file.txt/new.bin"), ENOTDIR},
        {at("folder"), EISDIR},
        {at("folder/"), EISDIR},
        {at("readonly.txt"), root() ? 0 : EACCES},
    };
    for (const auto& row : rows) EXPECT_EQ(kest::writeAccess(row.path), row.error) << row.path;
    EXPECT_FALSE(fs::exists(at("folder/new.bin")));
}

// A child starts a replacement, writes half of it and is ended by a signal:
// it dies of that signal, the old file is intact and no new file remains.
TEST_F(Replacement, SignalRemovesThePendingNewFile) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        writeText(at("r.bin"), "old");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            kest::removePendingFileOnSignals();
            kest::FileReplacement file(at("r.bin"));
            writeText(file.name(), "half");
            raise(sig);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_EQ(readText(at("r.bin")), "old") << sig;
        EXPECT_EQ(listing(), std::set<std::string>{"r.bin"}) << sig;
    }
}

}  // namespace
