// Hostile inputs to the built program, end to end: broken and misnamed image
// files, a folder as input, outputs that cannot be written, and option
// values at and beyond their bounds. Each row states the outcome, and no
// row may leave a file behind other than the result of a run that reports
// none of its own failures.
#include <CImg.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../child_process.h"
#include "blob_image.h"
#include "program_run.h"

namespace {

using cimg_library::CImg;
using cimg_library::CImgList;
using kest_test::blobImage;
using kest_test::listing;
using kest_test::Outcome;
using kest_test::readFile;
using kest_test::ScratchDir;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Hostile : ::testing::Test {
    ScratchDir dir;
    fs::path at(const std::string& name) const { return dir.work() / name; }

    void text(const std::string& name, const std::string& content) const {
        std::ofstream(at(name), std::ios::binary) << content;
    }
    std::string tiffBytes(int w = 16, int h = 16) const {
        blobImage(w, h).save_tiff(at("scratch.tif").c_str());
        const std::string bytes = readFile(at("scratch.tif"));
        fs::remove(at("scratch.tif"));
        return bytes;
    }
    std::string pngBytes() const {
        CImg<unsigned char>(blobImage(16, 16)).save_png(at("scratch.png").c_str());
        const std::string bytes = readFile(at("scratch.png"));
        fs::remove(at("scratch.png"));
        return bytes;
    }

    // Runs the program and checks that the files it left are exactly the
    // ones that were there plus `written`.
    Outcome runLeaving(const std::vector<std::string>& args, const std::set<std::string>& written,
                       const std::string& row) const {
        std::set<std::string> expected = listing(dir.work());
        const Outcome r = dir.run(args);
        expected.insert(written.begin(), written.end());
        EXPECT_EQ(listing(dir.work()), expected) << row;
        return r;
    }
};

TEST_F(Hostile, ImageFiles) {
    const std::string tiff = tiffBytes(), png = pngBytes();
    fs::create_directory(at("folder.tif"));
    struct Row {
        const char* file;
        std::function<void()> make;
        int status;
        std::string err;  // standard error, or its start when it ends without a line end
    };
    const std::string reads =
        "': the program reads TIFF, PNG, PGM, PPM, PBM, PNK, BMP and PFM files, .cimg files (also "
        "without an extension) and .asc files.\n";
    const Row rows[] = {
        {"empty.tif", [&] { text("empty.tif", ""); }, 255,
         "Failed to recognize format of file 'empty.tif" + reads},
        {"half.tif", [&] { text("half.tif", tiff.substr(0, tiff.size() / 2)); }, 255,
         "Failed to read TIFF file 'half.tif': its first directory cannot be read (the file is "
         "truncated or damaged).\n"},
        {"half.png", [&] { text("half.png", png.substr(0, png.size() / 2)); }, 255,
         "Failed to read PNG file 'half.png': "},
        {"words.tif", [&] { text("words.tif", "not an image\n"); }, 255,
         "Failed to recognize format of file 'words.tif" + reads},
        {"words.png", [&] { text("words.png", "not an image\n"); }, 255,
         "Failed to recognize format of file 'words.png" + reads},
        {"missing.tif", [] {}, 255,
         "Failed to open file 'missing.tif': No such file or directory.\n"},
        {"folder.tif", [] {}, 255, "Failed to read file 'folder.tif': Is a directory.\n"},
        // Other formats by these names are not read: their headers would be
        // believed (here 400 million pixels, 666 million images).
        {"pnm.tif", [&] { text("pnm.tif", "P5 20000 20000 255\n"); }, 255,
         "Failed to recognize format of file 'pnm.tif" + reads},
        {"list.png", [&] { text("list.png", "666666666 float little_endian\n"); }, 255,
         "Failed to recognize format of file 'list.png" + reads},
        // Formats that the image library reads only through outside programs
        // or libraries that are not built in, or as tables of text.
        {"table.csv", [&] { text("table.csv", "1,2\n3,4\n"); }, 255,
         "Failed to recognize format of file 'table.csv" + reads},
        {"photo.jpg", [&] { text("photo.jpg", "\xff\xd8\xff\xe0"); }, 255,
         "Failed to recognize format of file 'photo.jpg" + reads},
        // Misnamed files are read by their content.
        {"png.tif", [&] { text("png.tif", png); }, 0, ""},
        {"tiff.png", [&] { text("tiff.png", tiff); }, 0, ""},
        {"tiff.pgm", [&] { text("tiff.pgm", tiff); }, 0, ""},
    };
    for (const Row& row : rows) {
        row.make();
        const std::string output = fs::path(row.file).stem().string() + ".preprocessed.tif";
        std::set<std::string> written;
        if (row.status == 0) written.insert(output);
        const Outcome r = runLeaving({"-i=0", row.file}, written, row.file);
        EXPECT_EQ(r.status, row.status) << row.file;
        // One line, that names the file and says why.
        if (row.status == 0 || row.err.back() != '\n')
            EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << row.file << ": " << r.err;
        else
            EXPECT_EQ(r.err, row.err) << row.file;
        EXPECT_FALSE(contains(r.err, "CImg")) << r.err;
        EXPECT_EQ(r.out.rfind("Reading '" + std::string(row.file) + "'...\n", 0), 0u) << r.out;
        EXPECT_EQ(contains(r.out, "Done.\n"), row.status == 0) << row.file;
        fs::remove(at(output));
    }
}

TEST_F(Hostile, ImagesThePipelineRefuses) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CImg<float> withNan = blobImage(16, 16);
    withNan(5, 5) = nan;
    withNan.save_tiff(at("nan.tif").c_str());
    blobImage(1, 9).save_tiff(at("column.tif").c_str());
    blobImage(16, 16).save_tiff(at("a.tif").c_str());
    blobImage(16, 16).save_tiff(at("b.tif").c_str());
    struct Row {
        std::vector<std::string> args;
        const char* file;
        bool written;
        const char* err;
    };
    const Row rows[] = {
        {{"-D=2"},
         "nan.tif",
         false,
         "Denoising failed: the image holds values that are not finite.\n"},
        {{"-D=2", "--spatial-sigma=nan"},
         "a.tif",
         false,
         "Denoising failed: spatial sigma nan and intensity sigma 0.1 with their steps give no "
         "usable grid.\n"},
        {{"-D=2", "--intensity-sigma=1e300"},
         "a.tif",
         false,
         "Denoising failed: spatial sigma 2 and intensity sigma 1e+300 with their steps give no "
         "usable grid.\n"},
        // The median window is wider than the image: filtered all the same.
        {{"-D=1", "--median-radius=3"}, "column.tif", true, ""},
        {{"--scale=0.5"},
         "column.tif",
         false,
         "Scaling failed: scale 0.5 leaves an empty image.\n"},
        // Filters that turn finite values into infinities or NaN.
        {{"-D=3", "--gauss-sigma=1e30"},
         "a.tif",
         false,
         "Denoising failed: --gauss-sigma=1e+30 leaves values that are not finite.\n"},
        {{"--diffuse-sigma=1e30"},
         "a.tif",
         false,
         "Flattening failed: --diffuse-sigma=1e+30 leaves values that are not finite.\n"},
        // The library's flat fields refuse what they cannot fit.
        {{"--diffuse-it=3"},
         "a.tif",
         false,
         "Flattening failed with code 3.\n'a.tif': Invalid function call or argument; with "
         "--diffuse-sigma=50 --diffuse-it=3.\n"},
        {{"-F=1", "--divide"},
         "column.tif",
         false,
         "Flattening failed with code 7.\n'column.tif': Numerical error; with --xx-order=2 "
         "--xy-order=2 --yy-order=2 --divide.\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"-i=0"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.push_back(row.file);
        // The run goes on.
        args.insert(args.end(),
                    {"-D=0", "--scale=1", "--diffuse-sigma=50", "--diffuse-it=0", "-F=2", "a.tif"});
        const std::string output = fs::path(row.file).stem().string() + ".preprocessed.tif";
        std::set<std::string> written = {"a.preprocessed.tif"};
        if (row.written) written.insert(output);
        const Outcome r = runLeaving(args, written, row.file);
        EXPECT_EQ(r.status, row.written ? 0 : 2) << row.file;
        EXPECT_EQ(r.err, *row.err ? "'" + std::string(row.file) + "': " + row.err : "") << row.file;
        fs::remove(at(output));
        fs::remove(at("a.preprocessed.tif"));
    }
}

// No result of a run replaces another of the same run, whatever names the
// same file twice; standard output carries one result after another.
TEST_F(Hostile, ResultsOfARunNeverReplaceEachOther) {
    blobImage(16, 16).save_tiff(at("s.tif").c_str());
    CImg<unsigned char>(blobImage(16, 16).mirror('x')).save_png(at("s.png").c_str());
    blobImage(12, 10).save_tiff(at("b.tif").c_str());
    fs::create_directory(at("sub"));
    ASSERT_EQ(dir.run({"-i=0", "-o=first.tif", "s.tif"}).status, 0);
    const std::string first = readFile(at("first.tif"));
    fs::remove(at("first.tif"));
    const std::string skipped = "': skipped: its result would replace '";
    struct Row {
        std::vector<std::string> args;
        std::string output;  // holds the result of s.tif afterwards
        std::string err;
    };
    const Row rows[] = {
        {{"s.tif", "s.png"},
         "s.preprocessed.tif",
         "'s.png" + skipped + "s.preprocessed.tif', the result of 's.tif' in this run.\n"},
        {{"s.tif", "s.tif"},
         "s.preprocessed.tif",
         "'s.tif" + skipped + "s.preprocessed.tif', the result of 's.tif' in this run.\n"},
        {{"-o=x.tif", "s.tif", "-o=x.tif", "b.tif"},
         "x.tif",
         "'b.tif" + skipped + "x.tif', the result of 's.tif' in this run.\n"},
        {{"-o=x.tif", "s.tif", "-o=sub/../x.tif", "b.tif"},
         "x.tif",
         "'b.tif" + skipped + "sub/../x.tif', the result of 's.tif' in this run.\n"},
        {{"-o=x.tif", "s.tif", "-o=link.tif", "b.tif"},
         "x.tif",
         "'b.tif" + skipped + "link.tif', the result of 's.tif' in this run.\n"},
        {{"-o=b.preprocessed.tif", "s.tif", "b.tif"},
         "b.preprocessed.tif",
         "'b.tif" + skipped + "b.preprocessed.tif', the result of 's.tif' in this run.\n"},
    };
    for (const Row& row : rows) {
        fs::create_symlink("x.tif", at("link.tif"));
        std::vector<std::string> args = {"-i=0"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.push_back("-o=last.tif");
        args.push_back("b.tif");  // the run goes on
        const Outcome r = dir.run(args);
        EXPECT_EQ(r.status, 2) << row.err;
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(readFile(at(row.output)), first) << row.err;
        EXPECT_TRUE(fs::exists(at("last.tif"))) << row.err;
        for (const char* name :
             {"s.preprocessed.tif", "x.tif", "link.tif", "b.preprocessed.tif", "last.tif"})
            fs::remove(at(name));
    }
    // Standard output is no file: it carries both results.
    const Outcome r = dir.run({"-i=0", "-o=-.pgm", "s.tif", "-o=-.pgm", "s.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 2 * (std::string("P5\n16 16\n255\n").size() + 16 * 16));
}

// Outputs that could not be written, refused before the input is read:
// nothing is computed, printed on standard output or written.
TEST_F(Hostile, OutputsRefusedBeforeAnyWork) {
    blobImage(16, 16).save_tiff(at("a.tif").c_str());
    text("file.txt", "a regular file");
    text("keep.xyz", "old");
    text("keep.jpg", "old");
    fs::create_directory(at("folder"));
    const std::string cannot =
        "': the program cannot write that format; it writes .tif, .tiff, .png";
    const std::string raw = "': raw values (-n) need a floating-point format: .tif, .tiff, .pfm";
    struct Row {
        std::vector<std::string> options;
        std::string output;
        std::string err;  // the start of standard error
    };
    std::vector<Row> rows = {
        {{},
         "file.txt/out.tif",
         "Failed to open file 'file.txt/out.tif' for writing: Not a directory.\n"},
        {{},
         "missing/out.tif",
         "Failed to open file 'missing/out.tif' for writing: No such file or directory.\n"},
        {{},
         "missing/",
         "Failed to open file 'missing/' for writing: No such file or directory.\n"},
        {{}, "folder", "Failed to open file 'folder' for writing: Is a directory.\n"},
        {{"-n"}, "out.png", "Failed to save file 'out.png" + raw},
        {{"-n"}, "out.bmp", "Failed to save file 'out.bmp" + raw},
        {{"-n"}, "-.pgm", "Failed to save file '-.pgm" + raw},
    };
    // A path within the path limit, but not the new file written beside it.
    std::string deep = "deep";
    while (deep.size() < PATH_MAX - 400) deep += "/" + std::string(200, 'd');
    fs::create_directories(at(deep));
    const std::string longest =
        deep + "/" + std::string(PATH_MAX - 6 - deep.size() - 5, 'n') + ".tif";
    rows.push_back(
        {{}, longest, "Failed to open file '" + longest + "' for writing: File name too long.\n"});
    // Two files, outside converters, libraries not built in, unknown names.
    for (const char* output : {"keep.xyz", "keep.jpg", "out.hdr", "out.nii", "out.exr", "out.jpeg",
                               "out.gz", "out.dcm", "out.mnc", "out.avi", "-.jpg"}) {
        rows.push_back({{}, output, "Failed to save file '" + std::string(output) + cannot});
    }
    if (geteuid() != 0) {
        text("readonly.tif", "old");
        fs::permissions(at("readonly.tif"), fs::perms::owner_read);
        rows.push_back({{},
                        "readonly.tif",
                        "Failed to open file 'readonly.tif' for writing: Permission denied.\n"});
    }
    for (const Row& row : rows) {
        std::vector<std::string> args = row.options;
        args.insert(args.end(), {"-o=" + row.output, "a.tif"});
        const Outcome r = runLeaving(args, {}, row.output);
        EXPECT_EQ(r.status, 255) << row.output;
        EXPECT_EQ(r.err.rfind(row.err, 0), 0u) << row.output << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.out, "") << row.output;
    }
    EXPECT_EQ(readFile(at("file.txt")), "a regular file");
    EXPECT_EQ(readFile(at("keep.xyz")), "old");
    EXPECT_EQ(readFile(at("keep.jpg")), "old");
}

// Targets that are not a plain file in a writable folder are written as
// opening them would: in place, and followed where they are links.
TEST_F(Hostile, OutputsThatAreNotPlainFiles) {
    blobImage(16, 16).save_tiff(at("a.tif").c_str());
    fs::create_directory(at("data"));
    text("data/real.tif", "old");
    fs::create_symlink("data/real.tif", at("link.tif"));
    fs::create_symlink("data/made.tif", at("dangling.tif"));
    text("kept.tif", "old");
    fs::permissions(at("kept.tif"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(mkfifo(at("pipe.pgm").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(at("pipe.tif").c_str(), 0600), 0);
    // Whatever the program writes into the FIFOs.
    std::string pipedPgm, pipedTif;
    std::thread pgmReader([&] { pipedPgm = readFile(at("pipe.pgm")); });
    std::thread tifReader([&] { pipedTif = readFile(at("pipe.tif")); });
    for (const char* output : {"link.tif", "dangling.tif", "kept.tif", "pipe.pgm", "pipe.tif"}) {
        const Outcome r = dir.run({"-i=0", std::string("-o=") + output, "a.tif"});
        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "Done.\n")) << output;
    }
    pgmReader.join();
    tifReader.join();
    EXPECT_EQ(pipedPgm.rfind("P5\n16 16\n255\n", 0), 0u);
    // A TIFF goes through a FIFO as any other format does, whole.
    EXPECT_EQ(pipedTif, readFile(at("kept.tif")));
    EXPECT_TRUE(fs::is_fifo(at("pipe.pgm")));
    EXPECT_TRUE(fs::is_fifo(at("pipe.tif")));
    EXPECT_TRUE(fs::is_symlink(at("link.tif")));
    EXPECT_TRUE(fs::is_symlink(at("dangling.tif")));
    for (const char* real : {"data/real.tif", "data/made.tif", "kept.tif"})
        EXPECT_EQ(kest_test::tiffLayout(at(real)).width, 16u) << real;
    EXPECT_EQ(fs::status(at("kept.tif")).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(
        listing(dir.work()),
        (std::set<std::string>{"a.tif", "dangling.tif", "data", "data/made.tif", "data/real.tif",
                               "kept.tif", "link.tif", "pipe.pgm", "pipe.tif"}));
}

// A write-protected target is replaced only by whom a plain open would let
// write it, and keeps its owner and group; a writable file in a folder that
// takes no new file is written in place.
TEST_F(Hostile, ProtectedTargetsAndFolders) {
    blobImage(16, 16).save_tiff(at("a.tif").c_str());
    text("readonly.tif", "old");
    fs::permissions(at("readonly.tif"), fs::perms::owner_read);
    if (geteuid() == 0) {
        // Root opens anything for writing: the file is replaced, read-only
        // and its owner's still.
        ASSERT_EQ(chown(at("readonly.tif").c_str(), kest_test::kNobody, kest_test::kNobody), 0);
        const Outcome r = dir.run({"-i=0", "-o=readonly.tif", "a.tif"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(kest_test::tiffLayout(at("readonly.tif")).width, 16u);
        EXPECT_EQ(fs::status(at("readonly.tif")).permissions() & fs::perms::mask,
                  fs::perms::owner_read);
        struct stat st;
        ASSERT_EQ(stat(at("readonly.tif").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kest_test::kNobody);
        EXPECT_EQ(st.st_gid, kest_test::kNobody);
    }
    fs::create_directory(at("locked"));
    text("locked/old.tif", "old");
    // Without root's privileges, which would let the folder take a new file.
    const auto report = kest_test::inChild([&]() -> std::optional<std::string> {
        kest_test::giveToUnprivileged(dir.work().parent_path());
        fs::permissions(at("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        if (!kest_test::dropPrivileges()) return std::nullopt;
        const Outcome r = dir.run({"-i=0", "-o=locked/old.tif", "a.tif"});
        return std::to_string(r.status) + r.err;
    });
    fs::permissions(at("locked"), fs::perms::owner_all);
    if (!report) GTEST_SKIP() << "cannot drop root's privileges";
    EXPECT_EQ(*report, "0");
    EXPECT_EQ(kest_test::tiffLayout(at("locked/old.tif")).width, 16u);
    EXPECT_EQ(listing(dir.work()),
              (std::set<std::string>{"a.tif", "locked", "locked/old.tif", "readonly.tif"}));
}

// A full disk (a file size limit, or a small file system) while any format
// is written: the run ends with a message naming the file and the system's
// cause, the old result is intact and nothing else is left. So too where
// the result is written in place, its folder taking no new file: the room is
// reserved before the old content changes.
TEST_F(Hostile, FullDiskKeepsTheOldResult) {
    // 64 x 64 pixels of noise: beyond the limit in every format, compressed
    // or not.
    CImg<float> img(64, 64);
    unsigned state = 12345;
    cimg_forXY(img, x, y) {
        state = state * 1103515245u + 12345u;
        img(x, y) = static_cast<float>(state >> 16);
    }
    img.save_tiff(at("a.tif").c_str());
    const std::string tooLarge = "': File too large.\n", noSpace = "': No space left on device.\n";
    struct Row {
        std::string output;  // in the folder "out"
        rlim_t limit;        // file size limit; 0: none
        bool smallDisk;      // "out" is a file system of 8 KiB
        bool inPlace;        // "out" takes no new file; run without root's privileges
        std::string err;     // the end of standard error
    };
    std::vector<Row> rows = {
        // The pixels do not fit.
        {"r.tif", 4096, false, false, "Failed to write file 'out/r.tif" + tooLarge},
        // The pixels fit, the directory does not.
        {"r.tif", 8 + 64 * 64 * 4 + 8, false, false, "Failed to write file 'out/r.tif" + tooLarge},
        {"r.tif", 0, true, false, "Failed to write file 'out/r.tif" + noSpace},
        {"r.pgm", 0, true, false, "Failed to write file 'out/r.pgm" + noSpace},
        {"r.tif", 4096, false, true, "Failed to write file 'out/r.tif" + tooLarge},
        {"r.png", 1024, false, true, "Failed to write file 'out/r.png" + tooLarge},
        {"r.tif", 0, true, true, "Failed to write file 'out/r.tif" + noSpace},
    };
    for (const char* output :
         {"r.png", "r.pgm", "r.bmp", "r.raw", "r.pfm", "r.cimg", "r.inr", "r.asc", "r.rgb", "r"}) {
        rows.push_back({output, 1024, false, false,
                        "Failed to write file 'out/" + std::string(output) + tooLarge});
    }
    const fs::path out = at("out");
    bool skipped = false;
    for (const Row& row : rows) {
        fs::create_directory(out);
        const std::string output = "out/" + row.output;
        const std::string name =
            output + (row.smallDisk ? " on a small disk" : "") + (row.inPlace ? " in place" : "");
        // Run in a child, which sees the small disk and may drop privileges.
        const auto report = kest_test::inChild([&]() -> std::optional<std::string> {
            if (row.smallDisk && !kest_test::mountSmallDisk(out, 8 * 1024)) return std::nullopt;
            text(output, "old result");
            if (row.inPlace) {
                kest_test::giveToUnprivileged(dir.work().parent_path());
                fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
                if (!kest_test::dropPrivileges()) return std::nullopt;
            }
            Outcome r;
            {
                // SIGXFSZ left at its default: the program must not die of
                // it with its new file left behind.
                std::optional<kest_test::FileSizeLimit> limit;
                if (row.limit != 0) limit.emplace(row.limit, false);
                r = dir.run({"-i=0", "-o=" + output, "a.tif", "a.tif"});
            }
            const bool ended =
                r.err.size() >= row.err.size() &&
                r.err.compare(r.err.size() - row.err.size(), std::string::npos, row.err) == 0;
            std::string report = std::to_string(r.status) + (ended ? "" : " err: " + r.err);
            if (!contains(r.out, "Saving '" + output + "'...\n") || contains(r.out, "Done."))
                report += " out: " + r.out;
            if (readFile(at(output)) != "old result") report += " old result lost";
            for (const auto& entry : fs::directory_iterator(out))
                if (entry.path().filename() != row.output)
                    report += " left " + entry.path().string();
            return report;
        });
        fs::permissions(out, fs::perms::owner_all);
        fs::remove_all(out);
        if (!report) {
            skipped = true;
            continue;
        }
        EXPECT_EQ(*report, "255") << name;
        EXPECT_EQ(listing(dir.work()), (std::set<std::string>{"a.tif"})) << name;
    }
    // Without the limit the same run replaces the old result.
    text("r.tif", "old result");
    const Outcome r = dir.run({"-i=0", "-o=r.tif", "a.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kest_test::tiffLayout(at("r.tif")).width, 64u);
    EXPECT_EQ(listing(dir.work()), (std::set<std::string>{"a.tif", "r.tif"}));
    if (skipped) GTEST_SKIP() << "cannot drop root's privileges or mount a small disk";
}

// Formats of 8-bit samples hold the [0, 1] result as 0 ... 255, rounded to
// nearest; the float TIFF holds it as it is.
TEST_F(Hostile, IntegerFormatsTakeTheirFullRange) {
    blobImage(24, 16).save_tiff(at("a.tif").c_str());
    ASSERT_EQ(dir.run({"-i=0", "-o=ref.tif", "a.tif"}).status, 0);
    CImg<float> expected;
    expected.load_tiff(at("ref.tif").c_str());
    ASSERT_EQ(expected.max(), 1.0f);
    cimg_for(expected, p, float) { *p = std::floor(*p * 255.0f + 0.5f); }
    for (const char* output : {"out.png", "out.pgm", "out.bmp"}) {
        const Outcome r = dir.run({"-i=0", std::string("-o=") + output, "a.tif"});
        ASSERT_EQ(r.status, 0) << output << ": " << r.err;
        CImg<float> back;
        back.load(at(output).c_str());
        EXPECT_EQ(back.get_channel(0), expected) << output;
    }
}

// With standard output as the output, standard output carries the image
// alone, and a failed write there ends the run with a message.
TEST_F(Hostile, StandardOutput) {
    blobImage(16, 16).save_tiff(at("a.tif").c_str());
    Outcome r = dir.run({"--max-it=3", "-o=-.pgm", "a.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.rfind("P5\n16 16\n255\n", 0), 0u);
    EXPECT_EQ(r.out.size(), std::string("P5\n16 16\n255\n").size() + 16 * 16);
    // Every console line of the run, the library's among them.
    for (const char* line :
         {"Reading 'a.tif'...\n", "Optimizing...\n", "Saving '-.pgm'...\n", "Done.\n"})
        EXPECT_TRUE(contains(r.err, line)) << line;
    // So do the lines of other files and those of options before the
    // output's: nothing but the image reaches standard output.
    blobImage(16, 16).save_tiff(at("b.tif").c_str());
    r = dir.run({"--nthreads=2", "-i=0", "a.tif", "-o=-.pgm", "a.tif", "b.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("P5\n16 16\n255\n", 0), 0u);
    EXPECT_EQ(r.out.size(), std::string("P5\n16 16\n255\n").size() + 16 * 16);
    EXPECT_TRUE(contains(r.err, "Setting maximum thread count to 2...\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "Saving 'a.preprocessed.tif'...\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "Saving 'b.preprocessed.tif'...\n")) << r.err;
    // The float TIFF streams the bytes that the file would hold, also with
    // several pages; "-" alone keeps the image library's own format.
    CImgList<float>(blobImage(16, 16), blobImage(12, 10)).save_tiff(at("stack.tif").c_str());
    for (const char* input : {"a.tif", "stack.tif"}) {
        ASSERT_EQ(dir.run({"-i=0", "-o=file.tif", input}).status, 0) << input;
        r = dir.run({"-i=0", "-o=-.tif", input});
        ASSERT_EQ(r.status, 0) << input << ": " << r.err;
        EXPECT_EQ(r.out, readFile(at("file.tif"))) << input;
        EXPECT_TRUE(contains(r.err, "Saving '-.tif'...\nDone.\n")) << r.err;
    }
    r = dir.run({"-i=0", "-o=-", "a.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("1 float32 little_endian\n16 16 1 1\n", 0), 0u) << r.out.substr(0, 40);
    EXPECT_EQ(listing(dir.work()),
              (std::set<std::string>{"a.preprocessed.tif", "a.tif", "b.preprocessed.tif", "b.tif",
                                     "file.tif", "stack.tif"}));

    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* output : {"-.pgm", "-.tif"}) {
        r = dir.run({"-i=0", std::string("-o=") + output, "a.tif"}, "kest", "/dev/full");
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(contains(r.err, "Failed to write file '" + std::string(output) +
                                        "': No space left on device.\n"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "Done."));
    }
}

// A signal that ends the program while the new file of its result is
// pending (seen in the folder): the new file goes and the old result stays.
// A run that has saved before the signal arrives leaves its result instead.
TEST_F(Hostile, SignalWhileSaving) {
    // 16 MiB of float TIFF, so that saving takes a while.
    blobImage(2048, 2048).save_tiff(at("a.tif").c_str());
    const auto pendingFile = [&] {
        for (const auto& entry : fs::directory_iterator(dir.work()))
            if (contains(entry.path().filename().string(), "~")) return true;
        return false;
    };
    // SIGQUIT dumps core by default: not here.
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    const rlimit noCore{0, core.rlim_max};
    setrlimit(RLIMIT_CORE, &noCore);
    int caught = 0;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        text("r.tif", "old result");
        const auto running = dir.start({"-i=0", "-F=0", "-o=r.tif", "a.tif"});
        ASSERT_GT(running.pid, 0);
        for (;;) {
            siginfo_t info{};
            waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (info.si_pid != 0) break;
            if (pendingFile()) {
                kill(running.pid, sig);
                break;
            }
        }
        const Outcome r = dir.finish(running);
        EXPECT_EQ(listing(dir.work()), (std::set<std::string>{"a.tif", "r.tif"})) << sig;
        if (r.status == -sig) {
            ++caught;
            EXPECT_EQ(readFile(at("r.tif")), "old result") << sig;
        } else {
            EXPECT_EQ(r.status, 0) << sig << ": " << r.err;
            EXPECT_EQ(kest_test::tiffLayout(at("r.tif")).width, 2048u) << sig;
        }
    }
    setrlimit(RLIMIT_CORE, &core);
    if (caught == 0) GTEST_SKIP() << "every run saved before a signal could reach it";
}

// An output name at the file system's limit: the new file written beside it
// is named within the limit too.
TEST_F(Hostile, LongestOutputName) {
    blobImage(16, 16).save_tiff(at("a.tif").c_str());
    const long nameMax = pathconf(dir.work().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 8);
    for (const std::size_t length : {std::size_t(250), static_cast<std::size_t>(nameMax)}) {
        const std::string name = std::string(length - 4, 'n') + ".tif";
        text(name, "old");
        const Outcome r = dir.run({"-i=0", "-o=" + name, "a.tif"});
        EXPECT_EQ(r.status, 0) << length << ": " << r.err;
        EXPECT_EQ(kest_test::tiffLayout(at(name)).width, 16u) << length;
        EXPECT_EQ(listing(dir.work()), (std::set<std::string>{"a.tif", name})) << length;
        fs::remove(at(name));
    }
}

// Every range-checked option at and beyond its bounds, and the textual forms
// that strtod and strtol accept or refuse. A refused value ends the run
// before the file; an accepted one lets the file through (without a
// restoration, which the next test covers).
TEST_F(Hostile, OptionValues) {
    blobImage(16, 16).save_tiff(at("a.tif").c_str());
    const std::string below = "': Value must be >= ", above = "': Value must be <= ";
    const std::string conv = "': Could not convert string '";
    struct Row {
        std::vector<std::string> args;
        std::string err;  // all of standard error
        bool written;
    };
    const auto refused = [](const std::string& arg, const std::string& why) {
        return Row{{arg}, "Bad argument '" + arg + why + "\n", false};
    };
    const auto accepted = [](std::vector<std::string> args, std::string err = "",
                             bool written = true) {
        return Row{std::move(args), err, written};
    };
    const Row rows[] = {
        // Integers with bounds.
        accepted({"-D=0"}),
        accepted({"-D=3"}),
        refused("-D=-1", below + "0."),
        refused("-D=4", above + "3."),
        accepted({"-F=0"}),
        accepted({"-F=2"}),
        refused("-F=-1", below + "0."),
        refused("-F=3", above + "2."),
        accepted({"-i=0"}),
        accepted({"-i=-0"}),
        refused("-i=-1", below + "0."),
        refused("-i=3", above + "2."),
        accepted({"-D=1", "--median-radius=1"}),
        refused("--median-radius=0", below + "1."),
        accepted({"-D=1", "--median-radius=2147483647"}),
        accepted({"--nthreads=1"}),
        refused("--nthreads=0", below + "1."),
        accepted({"--nthreads=2147483647"}),
        // Beyond 32 bits an integer saturates, so an upper bound of 2147483647 holds.
        accepted({"--nthreads=99999999999"}),
        accepted({"-m=1"}),
        refused("-m=0", below + "1."),
        refused("-m=-2147483649", below + "1."),
        accepted({"-m=2147483648"}),
        // Doubles with bounds.
        accepted({"--scale=1.79769e308"}, "Scaling failed: scale 1.79769e+308 is too large.\n",
                 false),
        accepted({"--scale=0.001"}, "Scaling failed: scale 0.001 leaves an empty image.\n", false),
        refused("--scale=0.000999", below + "0.001."),
        refused("--scale=-0", below + "0.001."),
        refused("--scale=1e309", above + "1.79769e+308."),
        refused("--scale=inf", above + "1.79769e+308."),
        refused("--scale=-inf", below + "0.001."),
        accepted({"-r=0.001"}),
        refused("-r=0", below + "0.001."),
        accepted({"-p=0"}),
        accepted({"-p=-0"}),
        refused("-p=-1e-300", below + "0."),
        refused("-p=infinity", above + "1.79769e+308."),
        accepted({"-A=0"}),
        refused("-C=-0.1", below + "0."),
        refused("-R=INF", above + "1.79769e+308."),
        refused("-S=1e999", above + "1.79769e+308."),
        // NaN passes every bound (and a NaN scale is no rescaling); strtod
        // reads hexadecimal.
        accepted({"--scale=nan"}),
        accepted({"-p=NAN"}),
        accepted({"--scale=0x1p-1"}),
        accepted({"-r=0x10"}),
        // strtol in base 10 does not.
        refused("-m=0x10", conv + "0x10' to a long integer."),
        refused("-i=nan", conv + "nan' to a long integer."),
        refused("--diffuse-it=inf", conv + "inf' to a long integer."),
        refused("-D=1.0", conv + "1.0' to a long integer."),
        // Empty values, with and without '='; spaces.
        refused("--scale=", conv + "' to double."),
        // Without '=', a second line shows the form that works.
        refused("-t", conv + "' to double.\nA value goes after '=' in the same argument: "
                             "-t=<number>"),
        refused("-m=", conv + "' to a long integer."),
        refused("-a=\"\"", conv + "' to double."),
        accepted({"-F= 2"}),
        refused("-F=2 ", conv + "2 ' to a long integer."),
        // Unbounded values where they are used.
        // These used to write an image of NaN with "Done.".
        accepted({"-D=3", "--gauss-sigma=-inf"},
                 "Denoising failed: --gauss-sigma=-inf leaves values that are not finite.\n",
                 false),
        accepted({"-D=3", "--gauss-sigma=nan"},
                 "Denoising failed: --gauss-sigma=nan leaves values that are not finite.\n", false),
        // These used to write an image of NaN with "Done.".
        accepted({"--diffuse-sigma=inf"},
                 "Flattening failed: --diffuse-sigma=inf leaves values that are not finite.\n",
                 false),
        accepted({"--diffuse-sigma=-1e300"},
                 "Flattening failed: --diffuse-sigma=-1e+300 leaves values that are not finite.\n",
                 false),
        accepted({"--diffuse-it=-2147483648"}),
        accepted({"-D=2", "--intensity-step=2147483647", "--spatial-step=2147483647"}),
        accepted({"-D=2", "--spatial-sigma=-1e-30", "--intensity-sigma=0"}),
        accepted({"-D=2", "--spatial-sigma=inf"},
                 "Denoising failed: spatial sigma inf and intensity sigma 0.1 with their steps "
                 "give no usable grid.\n",
                 false),
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        const std::string name = args.back();
        args.push_back("-i=0");
        args.push_back("a.tif");
        const Outcome r = runLeaving(
            args,
            row.written ? std::set<std::string>{"a.preprocessed.tif"} : std::set<std::string>{},
            name);
        const bool ended = row.err.rfind("Bad argument", 0) == 0;
        EXPECT_EQ(r.status, ended ? 255 : row.written ? 0 : 2) << name;
        // A skipped file's line names it.
        EXPECT_EQ(r.err, ended || row.err.empty() ? row.err : "'a.tif': " + row.err) << name;
        EXPECT_EQ(contains(r.out, "Done.\n"), row.written) << name;
        fs::remove(at("a.preprocessed.tif"));
    }
}

// Values that reach the restoration: the library decides whether it can use
// them. Whatever it decides, the program writes the result and says "Done."
// or reports the failure and writes nothing, and goes on with the next file.
TEST_F(Hostile, RestorationSettingsTheLibraryDecides) {
    blobImage(16, 16).save_tiff(at("a.tif").c_str());
    blobImage(12, 12).save_tiff(at("b.tif").c_str());
    const std::vector<std::vector<std::string>> rows = {
        {"-r=nan"},
        {"-r=1.79769e308"},
        {"-r=0.001"},
        {"-p=nan"},
        {"-p=1.79769e308"},
        {"-l=inf"},
        {"-l=nan"},
        {"-t=nan"},
        {"-t=-inf"},
        {"-a=inf"},
        {"-s=nan"},
        {"-s=0"},
        {"-s=1e30"},
        {"-i=2", "-A=0"},
        {"-i=2", "-A=1.79769e308"},
        {"-i=2", "-C=nan"},
        {"-i=2", "-R=0"},
        {"-i=2", "-R=1.79769e308"},
        {"-i=2", "-S=0"},
        {"-i=2", "-S=1e300"},
        {"--scale=0x1p-1"},
        {"-I", "-i=2", "-S=nan"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--max-it=5"};
        args.insert(args.end(), row.begin(), row.end());
        args.push_back("a.tif");
        args.push_back("-i=0");
        args.push_back("b.tif");
        const std::string name = row.back();
        std::set<std::string> present = listing(dir.work());
        const Outcome r = dir.run(args);
        const bool written = fs::exists(at("a.preprocessed.tif"));
        EXPECT_EQ(r.status, written ? 0 : 2) << name << ": " << r.err;
        const auto b = r.out.find("Reading 'b.tif'");
        ASSERT_NE(b, std::string::npos) << name;
        EXPECT_EQ(contains(r.out.substr(0, b), "Done.\n"), written) << name;
        if (written)
            EXPECT_EQ(r.err, "") << name;
        else
            EXPECT_EQ(r.err.rfind("'a.tif': Preconditioning failed with code ", 0), 0u)
                << name << r.err;
        present.insert("b.preprocessed.tif");
        if (written) present.insert("a.preprocessed.tif");
        EXPECT_EQ(listing(dir.work()), present) << name;
        fs::remove(at("a.preprocessed.tif"));
        fs::remove(at("b.preprocessed.tif"));
    }
}

}  // namespace
