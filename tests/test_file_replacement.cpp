// Writing through a new file that replaces the target only once it is
// complete, where that is sound, and directly where it is not: what each kind
// of target becomes, what a failure (a full disk among them) leaves, the new
// file's name, and the signals that end a process while a new file is
// pending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_replacement.h"
#include "file_size_limit.h"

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
            EXPECT_EQ(file.replaces(), row.replaced) << row.name;
            EXPECT_EQ(file.write("new", 3), 0) << row.name;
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
          fs::perms::owner_all | fs::perms::others_read, fs::perms::owner_read,
          // A change of owner clears the set-id bits: they are set after it.
          fs::perms::owner_all | fs::perms::group_exec | fs::perms::set_gid}) {
        writeText(at("r.bin"), "old");
        fs::permissions(at("r.bin"), mode);
        kest::FileReplacement file(at("r.bin"));
        // A target the user may not write is not replaced but opened as it
        // is, and that open fails; root may write anything.
        if (!root() && (mode & fs::perms::owner_write) == fs::perms::none) {
            EXPECT_FALSE(file.replaces());
            EXPECT_EQ(file.error(), EACCES);
            EXPECT_EQ(readText(at("r.bin")), "old");
        } else {
            EXPECT_EQ(file.write("new", 3), 0);
            ASSERT_EQ(file.commit(), 0);
            EXPECT_EQ(readText(at("r.bin")), "new");
        }
        EXPECT_EQ(permsOf(at("r.bin")), mode);
        fs::permissions(at("r.bin"), fs::perms::owner_all);
        fs::remove(at("r.bin"));
    }
}

// Root gives the new file the owner and group of the file it replaces.
TEST_F(Replacement, ReplacedFileKeepsItsOwnerAndGroup) {
    if (!root()) GTEST_SKIP() << "only root may give a file away";
    const struct {
        uid_t owner;
        gid_t group;
    } rows[] = {{kest_test::kNobody, kest_test::kNobody}, {0, kest_test::kNobody}, {0, 0}};
    for (const auto& row : rows) {
        writeText(at("r.bin"), "old");
        ASSERT_EQ(chown(at("r.bin").c_str(), row.owner, row.group), 0);
        kest::FileReplacement file(at("r.bin"));
        ASSERT_TRUE(file.replaces());
        EXPECT_EQ(file.write("new", 3), 0);
        ASSERT_EQ(file.commit(), 0);
        struct stat st;
        ASSERT_EQ(stat(at("r.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, row.owner);
        EXPECT_EQ(st.st_gid, row.group);
        EXPECT_EQ(readText(at("r.bin")), "new");
    }
}

// A writable file in a folder that takes no new file is written in place;
// when its new content does not fit (the file size limit, a full disk) it
// keeps its old content whole, and otherwise ends up holding exactly the new
// content, shorter or longer than the old. Run without root's privileges,
// which would let the folder take a new file.
TEST_F(Replacement, FileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    const std::string old(3000, 'o');
    const struct {
        std::size_t size;  // of the new content
        rlim_t limit;      // file size limit; 0: none
        bool smallDisk;    // the folder lies on a file system of 16 KiB
        int error;         // of the write
    } rows[] = {
        {10, 0, false, 0},
        {5000, 0, false, 0},
        {5000, 4096, false, EFBIG},
        // The limit lies inside the old content: the write would fail there.
        {2000, 1000, false, EFBIG},
        {64 * 1024, 0, true, ENOSPC},
    };
    bool skipped = false;
    for (const auto& row : rows) {
        const fs::path folder = dir / "locked";
        fs::create_directory(folder);
        const std::string content(row.size, 'n');
        const auto report = kest_test::inChild([&]() -> std::optional<std::string> {
            if (row.smallDisk && !kest_test::mountSmallDisk(folder, 16 * 1024)) return std::nullopt;
            writeText(at("locked/r.bin"), old);
            kest_test::giveToUnprivileged(dir);
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
            if (!kest_test::dropPrivileges()) return std::nullopt;
            std::optional<kest_test::FileSizeLimit> limit;
            if (row.limit != 0) limit.emplace(row.limit);
            kest::FileReplacement file(at("locked/r.bin"));
            if (file.replaces()) return std::string("replaced");
            int error = file.write(content.data(), content.size());
            if (error == 0) error = file.commit();
            limit.reset();
            const std::string left = readText(at("locked/r.bin"));
            return std::to_string(error) + (left == old       ? " old"
                                            : left == content ? " new"
                                                              : " mixed");
        });
        if (!report) {
            skipped = true;
            continue;
        }
        EXPECT_EQ(*report, std::to_string(row.error) + (row.error == 0 ? " new" : " old"))
            << row.size << " bytes, limit " << row.limit;
        fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
    }
    if (skipped) GTEST_SKIP() << "cannot drop root's privileges or mount a small disk";
}

TEST_F(Replacement, NothingLeftWhenTheWriteIsAbandonedOrTheRenameFails) {
    writeText(at("r.bin"), "old");
    for (const char* target : {"r.bin", "fresh.bin"}) {
        kest::FileReplacement file(at(target));
        EXPECT_EQ(file.write("half", 4), 0);
    }
    EXPECT_EQ(listing(), std::set<std::string>{"r.bin"});
    EXPECT_EQ(readText(at("r.bin")), "old");

    fs::create_directory(at("gone"));
    {
        kest::FileReplacement file(at("gone/r.bin"));
        EXPECT_EQ(file.write("new", 3), 0);
        fs::remove_all(at("gone"));
        EXPECT_EQ(file.commit(), ENOENT);
    }
    EXPECT_EQ(listing(), std::set<std::string>{"r.bin"});
}

// A full disk while the new file is written: the old file stays whole and
// the new one goes.
TEST_F(Replacement, FullDiskKeepsTheOldFile) {
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    const auto report = kest_test::inChild([&]() -> std::optional<std::string> {
        if (!kest_test::mountSmallDisk(disk, 16 * 1024)) return std::nullopt;
        writeText(at("disk/r.bin"), "old");
        const std::string content(64 * 1024, 'n');
        kest::FileReplacement file(at("disk/r.bin"));
        if (!file.replaces()) return std::string("in place");
        const int error = file.write(content.data(), content.size());
        return std::to_string(error);
    });
    if (!report) GTEST_SKIP() << "cannot mount a small disk";
    EXPECT_EQ(*report, std::to_string(ENOSPC));
}

TEST_F(Replacement, NameAtTheFileSystemsLimit) {
    const long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 8);
    const std::string name = std::string(static_cast<std::size_t>(nameMax) - 4, 'n') + ".tif";
    writeText(at(name), "old");
    kest::FileReplacement file(at(name));
    ASSERT_EQ(file.error(), 0);
    EXPECT_TRUE(file.replaces());
    EXPECT_EQ(file.write("new", 3), 0);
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

// The new file beside the target must be named within the path limit as
// well as the name limit: the check says so before any work is spent. A
// FIFO is written directly, so its path needs no room for a new file.
TEST_F(Replacement, WriteAccessCountsTheNewFileAgainstThePathLimit) {
    fs::path deep = dir;
    while (deep.string().size() < PATH_MAX - 400) deep /= std::string(200, 'd');
    fs::create_directories(deep);
    const auto pathOf = [&](std::size_t length) {
        const std::string prefix = deep.string() + "/";
        return prefix + std::string(length - prefix.size() - 4, 'n') + ".tif";
    };
    const std::string fifo = pathOf(PATH_MAX - 1);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        int error;
    } rows[] = {
        {pathOf(PATH_MAX - 10), 0},
        {pathOf(PATH_MAX - 9), ENAMETOOLONG},
        {pathOf(PATH_MAX - 2), ENAMETOOLONG},
        {fifo, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(kest::writeAccess(row.path), row.error) << row.path.size();
    // What the check lets through can be written.
    kest::FileReplacement file(rows[0].path);
    ASSERT_EQ(file.error(), 0);
    EXPECT_EQ(file.write("new", 3), 0);
    EXPECT_EQ(file.commit(), 0);
    EXPECT_EQ(readText(rows[0].path), "new");
}

// A child starts a replacement, writes half of it and is ended by a signal
// whose action is the default one, which ends the process: it dies of that
// signal, the old file is intact and no new file remains. A signal ignored
// before the handlers were set stays ignored.
TEST_F(Replacement, SignalRemovesThePendingNewFile) {
    const struct {
        int sig;
        bool ignored;
    } rows[] = {
        {SIGINT, false},   {SIGTERM, false},      {SIGHUP, false},  {SIGQUIT, false},
        {SIGPIPE, false},  {SIGALRM, false},      {SIGUSR1, false}, {SIGUSR2, false},
        {SIGXCPU, false},  {SIGVTALRM, false},    {SIGPROF, false}, {SIGABRT, false},
        {SIGRTMIN, false}, {SIGRTMIN + 1, false}, {SIGHUP, true},   {SIGUSR1, true},
    };
    for (const auto& row : rows) {
        writeText(at("r.bin"), "old");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Some of these dump core by default: not here.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            if (row.ignored) std::signal(row.sig, SIG_IGN);
            kest::removePendingFileOnSignals();
            {
                kest::FileReplacement file(at("r.bin"));
                if (file.write("half", 4) != 0) _exit(1);
                raise(row.sig);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (row.ignored)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.sig;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.sig) << row.sig;
        EXPECT_EQ(readText(at("r.bin")), "old") << row.sig;
        EXPECT_EQ(listing(), std::set<std::string>{"r.bin"}) << row.sig;
    }
}

}  // namespace
