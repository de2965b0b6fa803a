// Saving a result through a new file that replaces the target only once it
// is complete: what a failed write leaves behind (nothing new, the old file
// intact), in the helper and in the built program.
#include <CImg.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <set>
#include <stdexcept>
#include <string>

#include "file_replacement.h"
#include "program_run.h"

namespace {

using cimg_library::CImg;
using kest_test::listing;
using kest_test::Outcome;
using kest_test::readFile;
using kest_test::ScratchDir;
namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(SiblingName, KeepsTheExtensionTheImageLibrarySees) {
    const std::pair<const char*, const char*> cases[] = {
        {"x.tif", "x~T.tif"},
        {"out/x.PNG", "out/x~T.PNG"},
        {"a.b.c", "a.b~T.c"},
        {"d.x/plain", "d.x/plain~T"},
        {"d.x\\plain", "d.x\\plain~T"},
        {"x.", "x~T."},
        {".tif", "~T.tif"},
        {"dir/", "dir/~T"},
    };
    for (const auto& c : cases) EXPECT_EQ(kest::siblingName(c.first, "T"), c.second) << c.first;
}

struct Replacement : ::testing::Test {
    ScratchDir dir;
    fs::path at(const std::string& name) const { return dir.work() / name; }
};

TEST_F(Replacement, CompleteWriteReplacesTheTarget) {
    writeText(at("r.tif"), "old");
    fs::permissions(at("r.tif"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string written;
    kest::replaceFile(at("r.tif").string(), [&](const std::string& name) {
        written = name;
        writeText(name, "new");
    });
    EXPECT_EQ(fs::path(written).parent_path(), dir.work());
    EXPECT_EQ(fs::path(written).extension(), ".tif");
    EXPECT_EQ(readFile(at("r.tif")), "new");
    EXPECT_EQ(fs::status(at("r.tif")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(listing(dir.work()), std::set<std::string>{"r.tif"});

    // A new target is simply created.
    kest::replaceFile(at("new.tif").string(),
                      [](const std::string& name) { writeText(name, "n"); });
    EXPECT_EQ(readFile(at("new.tif")), "n");
    EXPECT_EQ(listing(dir.work()), (std::set<std::string>{"new.tif", "r.tif"}));
}

TEST_F(Replacement, FailedWriteLeavesTheTargetAndNothingElse) {
    writeText(at("r.tif"), "old");
    const auto failing = [](const std::string& name) {
        writeText(name, "half");
        throw std::runtime_error("write failed");
    };
    // With and without an old file.
    for (const char* target : {"r.tif", "fresh.tif"}) {
        EXPECT_THROW(kest::replaceFile(at(target).string(), failing), std::runtime_error);
        EXPECT_EQ(listing(dir.work()), std::set<std::string>{"r.tif"}) << target;
    }
    EXPECT_EQ(readFile(at("r.tif")), "old");
}

TEST_F(Replacement, FolderThatDisappearsBeforeTheRename) {
    fs::create_directory(at("gone"));
    writeText(at("gone/r.tif"), "old");
    try {
        kest::replaceFile(at("gone/r.tif").string(), [&](const std::string& name) {
            writeText(name, "new");
            fs::remove_all(at("gone"));
        });
        ADD_FAILURE() << "no failure reported";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Failed to replace file '" + at("gone/r.tif").string() + "': ", 0),
                  0u)
            << e.what();
    }
    EXPECT_TRUE(listing(dir.work()).empty());
}

TEST_F(Replacement, LinkKeepsPointingToTheReplacedFile) {
    fs::create_directory(at("data"));
    writeText(at("data/real.bin"), "old");
    fs::create_symlink("data/real.bin", at("link.tif"));
    std::string written;
    kest::replaceFile(at("link.tif").string(), [&](const std::string& name) {
        written = name;
        writeText(name, "new");
    });
    // Written beside the real file, with the extension of the name given.
    EXPECT_EQ(fs::path(written).parent_path(), fs::canonical(at("data")));
    EXPECT_EQ(fs::path(written).extension(), ".tif");
    EXPECT_TRUE(fs::is_symlink(at("link.tif")));
    EXPECT_EQ(readFile(at("data/real.bin")), "new");
    EXPECT_EQ(listing(dir.work()), (std::set<std::string>{"data", "data/real.bin", "link.tif"}));
}

TEST_F(Replacement, FolderIsHandedOverUnchanged) {
    fs::create_directory(at("out"));
    std::string written;
    kest::replaceFile(at("out").string(), [&](const std::string& name) { written = name; });
    EXPECT_EQ(written, at("out").string());
    EXPECT_TRUE(fs::is_directory(at("out")));
}

// Limits the size of files that the programs started meanwhile may write;
// a write beyond it fails (SIGXFSZ is ignored) instead of ending them.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }

private:
    rlimit saved{};
    void (*previous)(int) = nullptr;
};

TEST_F(Replacement, ProgramKeepsTheOldResultWhenTheDiskFills) {
    // The written TIFF: an 8-byte header, 64 x 64 floats, then its directory.
    CImg<float> img(64, 64);
    cimg_forXY(img, x, y) img(x, y) = static_cast<float>((x * 7 + y * 13) % 29);
    img.save_tiff(at("a.tif").c_str());
    struct Case {
        rlim_t limit;
        const char* err;
    };
    const Case cases[] = {
        // The pixels do not fit: the image library reports it.
        {4096, "CImg<float32>::save_tiff(): Invalid strip writing when saving file 'r.tif'.\n"},
        // The pixels fit, the directory does not: the image library reports
        // success, but the file does not read back.
        {8 + 64 * 64 * 4 + 8, "Failed to write file 'r.tif' completely.\n"},
    };
    for (const auto& c : cases) {
        writeText(at("r.tif"), "old result");
        Outcome r;
        {
            FileSizeLimit limit(c.limit);
            r = dir.run({"-i=0", "-o=r.tif", "a.tif", "a.tif"});
        }
        EXPECT_EQ(r.status, 255) << c.limit;
        EXPECT_TRUE(
            r.err.size() >= std::string(c.err).size() &&
            r.err.compare(r.err.size() - std::string(c.err).size(), std::string::npos, c.err) == 0)
            << r.err;
        EXPECT_TRUE(r.out.find("Saving 'r.tif'...\n") != std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Done."), std::string::npos) << r.out;
        EXPECT_TRUE(readFile(at("r.tif")) == "old result") << c.limit;
        EXPECT_EQ(listing(dir.work()), (std::set<std::string>{"a.tif", "r.tif"})) << c.limit;
    }
    // Without the limit the same run replaces it.
    const Outcome r = dir.run({"-i=0", "-o=r.tif", "a.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kest_test::tiffLayout(at("r.tif")).width, 64u);
    EXPECT_EQ(listing(dir.work()), (std::set<std::string>{"a.tif", "r.tif"}));
}

// The image library hands formats it cannot write to outside converters,
// which are disabled, and takes an existing file by that name for their
// work: writing anew, it sees the failure.
TEST_F(Replacement, ProgramReportsAFormatItCannotWriteOverAnExistingFile) {
    CImg<float>(8, 8).sequence(0.0f, 1.0f).save_tiff(at("a.tif").c_str());
    writeText(at("keep.xyz"), "old");
    const Outcome r = dir.run({"-i=0", "-o=keep.xyz", "a.tif"});
    EXPECT_EQ(r.status, 255);
    // The message names the file asked for, not the one written first.
    EXPECT_NE(r.err.find("Failed to save file 'keep.xyz'."), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Done."), std::string::npos) << r.out;
    EXPECT_EQ(readFile(at("keep.xyz")), "old");
    EXPECT_EQ(listing(dir.work()), (std::set<std::string>{"a.tif", "keep.xyz"}));
}

// "-" and "-.ext" are the image library's names for standard output, but a
// TIFF always goes to a file.
TEST_F(Replacement, StandardOutputIsNoFileToReplace) {
    CImg<float>(8, 8).sequence(0.0f, 1.0f).save_tiff(at("a.tif").c_str());
    Outcome r = dir.run({"-i=0", "-o=-.png", "a.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\x89PNG"), std::string::npos);
    r = dir.run({"-i=0", "-o=-.tif", "a.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kest_test::tiffLayout(at("-.tif")).width, 8u);
    EXPECT_EQ(listing(dir.work()), (std::set<std::string>{"-.tif", "a.tif"}));
}

}  // namespace
