// The built program end to end: command lines, console text, exit statuses
// and the files it writes, on small images that the tests make themselves.
#include <CImg.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "blob_image.h"
#include "program_run.h"

namespace {

using cimg_library::CImg;
using cimg_library::CImgList;
using kest_test::blobImage;
using kest_test::listing;
using kest_test::Outcome;
using kest_test::ScratchDir;
namespace fs = std::filesystem;

// The expected usage text comes from a fixture file in the directory that KEST_CLI_FIXTURES names.
// It is read once, when the test binary starts.
const std::string kUsage = kest_test::readFile(fs::path(KEST_CLI_FIXTURES) / "usage.txt");

struct Program : ::testing::Test {
    ScratchDir dir;

    fs::path at(const std::string& name) const { return dir.work() / name; }
    bool exists(const std::string& name) const { return fs::exists(at(name)); }

    // Parent directories are created first, so names such as d.x/img.tif work.
    void writeTiff(const std::string& name, int w = 16, int h = 16) const {
        fs::create_directories(at(name).parent_path());
        blobImage(w, h).save_tiff(at(name).c_str());
    }

    CImg<float> load(const std::string& name) const {
        CImg<float> img;
        img.load(at(name).c_str());
        return img;
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

// Restorations in these tests stay tiny.
const std::string kFew = "--max-it=5";

TEST_F(Program, UsageGoesToStandardErrorWithStatusOne) {
    // No arguments, -h and --help all count as asking for usage. Each gives status 1, the usage
    // text on standard error and nothing on standard output.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-h"}, {"--help"}}) {
        const Outcome r = dir.run(args, "/opt/tools/kest");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Program, UnknownOptionEndsTheRunAfterEarlierFiles) {
    writeTiff("a.tif");
    writeTiff("b.tif");
    // a.tif is processed before the parser reaches --bogus. b.tif comes after it and is never
    // read.
    const Outcome r = dir.run({kFew, "a.tif", "--bogus", "b.tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unknown option '--bogus'.\n" + kUsage);
    EXPECT_TRUE(exists("a.preprocessed.tif"));
    EXPECT_FALSE(exists("b.preprocessed.tif"));
    EXPECT_FALSE(contains(r.out, "Reading 'b.tif'"));

    // Named as typed, on a line of its own before the usage text; what
    // comes after it is never looked at, a mistake there included.
    for (const char* arg : {"--angel=30", "-a30", "-", "--", "---o=x.tif", "-H"}) {
        // Each argument after the unknown one is itself a mistake: --scale has no value and -i=2
        // follows the last file. Yet the status stays 1 and only the unknown option is named,
        // since parsing stops there. The forms tried are a misspelling, a short option without
        // '=', a lone dash, a double dash, three dashes and a capital H.
        const Outcome u = dir.run({arg, "--scale", "b.tif", "-i=2"}, "/opt/tools/kest");
        EXPECT_EQ(u.status, 1) << arg;
        EXPECT_EQ(u.err, "Unknown option '" + std::string(arg) + "'.\n" + kUsage) << arg;
        EXPECT_EQ(u.out, "") << arg;
    }
    EXPECT_FALSE(exists("b.preprocessed.tif"));
}

// Mistakes that used to be found only after the earlier files, or never:
// the run ends before any work, and says what to type instead.
TEST_F(Program, CommandLineMistakesEndTheRunBeforeAnyWork) {
    writeTiff("a.tif");
    writeTiff("out.tif");
    const std::string form = "A value goes after '=' in the same argument: ";
    const std::string trailing =
        "An option acts on the files after it: put these before the files they are meant for.\n";
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    // Suggestions reuse the next argument when it fits the option, as in -o=out.tif and -a=-30.
    // Otherwise they fall back to a placeholder, as when 1.5 is no integer or -i=2 is another
    // option. Trailing options are quoted in the order given.
    const Row rows[] = {
        // Without '=' the output path was empty and out.tif was read as an input.
        {{"-o", "out.tif", "a.tif"}, "Bad argument '-o': Missing value.\n" + form + "-o=out.tif\n"},
        // The next argument is the only file: it is no output path to suggest.
        {{"--output", "a.tif"},
         "Bad argument '--output': Missing value.\n" + form + "--output=out.tif\n"},
        {{"--angle", "30", "a.tif"},
         "Bad argument '--angle': Could not convert string '' to double.\n" + form +
             "--angle=30\n"},
        {{"-a", "-30", "a.tif"},
         "Bad argument '-a': Could not convert string '' to double.\n" + form + "-a=-30\n"},
        {{"-m", "1.5", "a.tif"},
         "Bad argument '-m': Could not convert string '' to a long integer.\n" + form +
             "-m=<integer>\n"},
        // After a file that would have been written first.
        {{"a.tif", "--scale", "-i=2", "a.tif"},
         "Bad argument '--scale': Could not convert string '' to double.\n" + form +
             "--scale=<number>\n"},
        {{"--nthreads"},
         "Bad argument '--nthreads': Could not convert string '' to a long integer.\n" + form +
             "--nthreads=<integer>\n"},
        // Options after the last file used to be dropped in silence.
        {{"a.tif", "-i=2"}, "Options after the last file apply to no file: '-i=2'.\n" + trailing},
        {{"-i=0", "a.tif", "-o=wanted.tif", "--divide", "--nthreads=2"},
         "Options after the last file apply to no file: '-o=wanted.tif', '--divide', "
         "'--nthreads=2'.\n" +
             trailing},
    };
    // Every row ends with status 255, nothing on standard output and the directory unchanged. This
    // holds even for the row that names a.tif before its mistake, so the whole command line is
    // checked before the first file.
    for (const Row& row : rows) {
        const Outcome r = dir.run(row.args);
        EXPECT_EQ(r.status, 255) << row.args[0];
        EXPECT_EQ(r.err, row.err) << row.args[0];
        EXPECT_EQ(r.out, "") << row.args[0];
        EXPECT_EQ(listing(dir.work()), (std::set<std::string>{"a.tif", "out.tif"}));
    }
}

TEST_F(Program, SettingsStayInForceFromFileToFile) {
    writeTiff("a.tif");
    writeTiff("b.tif");
    writeTiff("c.tif");
    // -i=2 holds for a.tif and -i=1 for b.tif. c.tif has no option of its own and keeps b's
    // setting.
    const Outcome r = dir.run({kFew, "-i=2", "a.tif", "-i=1", "b.tif", "c.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto a = r.out.find("Reading 'a.tif'"), b = r.out.find("Reading 'b.tif'"),
               c = r.out.find("Reading 'c.tif'");
    // The Reading lines must appear in command-line order. Each slice taken below then runs from
    // one file's Reading line to the next, so what it holds belongs to that file.
    ASSERT_TRUE(a < b && b < c) << r.out;
    const std::string phase = "Starting phase contrast preconditioning...\n";
    const std::string dic = "Starting DIC preconditioning...\n";
    EXPECT_TRUE(contains(r.out.substr(a, b - a), phase));
    EXPECT_FALSE(contains(r.out.substr(a, b - a), dic));
    EXPECT_TRUE(contains(r.out.substr(b, c - b), dic));
    EXPECT_TRUE(contains(r.out.substr(c), dic));
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_TRUE(exists(std::string(name) + ".preprocessed.tif")) << name;
    }
}

TEST_F(Program, OutputPathServesTheNextFileOnly) {
    writeTiff("a.tif");
    writeTiff("b.tif");
    // The -o option is consumed by a.tif, and b.tif falls back to the derived name.
    Outcome r = dir.run({kFew, "-o=x.tif", "a.tif", "b.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Saving 'x.tif'...\n"));
    EXPECT_TRUE(exists("x.tif"));
    EXPECT_FALSE(exists("a.preprocessed.tif"));
    EXPECT_TRUE(exists("b.preprocessed.tif"));

    // Of two, the second counts.
    r = dir.run({kFew, "-o=first.tif", "-o=second.tif", "b.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists("first.tif"));
    EXPECT_TRUE(exists("second.tif"));

    // Its extension chooses the format.
    r = dir.run({kFew, "-o=sub.png", "a.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Bytes 1 to 3 of a PNG file spell PNG, so this checks the written bytes and not just the
    // name.
    EXPECT_EQ(kest_test::readFile(at("sub.png")).substr(1, 3), "PNG");

    // An empty value means the derived name.
    fs::remove(at("a.preprocessed.tif"));
    r = dir.run({kFew, "-o=", "a.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists("a.preprocessed.tif"));
}

TEST_F(Program, BadValueEndsTheRunWithStatusMinusOne) {
    writeTiff("a.tif");
    writeTiff("b.tif");
    // A max-it of 0 is below its bound of 1. The run stops before reading, with status 255 and no
    // output.
    Outcome r = dir.run({"--max-it=0", "a.tif"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Bad argument '--max-it=0': Value must be >= 1.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists("a.preprocessed.tif"));

    // Files before the bad value stay written.
    r = dir.run({kFew, "a.tif", "--scale=0", "b.tif"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Bad argument '--scale=0': Value must be >= 0.001.\n");
    EXPECT_TRUE(exists("a.preprocessed.tif"));
    EXPECT_FALSE(exists("b.preprocessed.tif"));
}

TEST_F(Program, FlagsIgnoreTheirValues) {
    writeTiff("a.tif");
    // Each call writes out.tif afresh with restoration off (-i=0) and loads it at once, so the
    // earlier results are held as images and not read back from the file.
    const auto resultOf = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-i=0", "-o=out.tif"});
        args.push_back("a.tif");
        const Outcome r = dir.run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return load("out.tif");
    };
    const CImg<float> plain = resultOf({}), divided = resultOf({"--divide"}),
                      raw = resultOf({"-n"});
    // First the test shows that each flag changes the output at all, then that a value given to
    // the flag does not cancel it.
    EXPECT_NE(plain, divided);
    EXPECT_NE(plain, raw);
    // A flag given a value, even one that reads as false, acts exactly as the bare flag.
    EXPECT_EQ(resultOf({"--divide=0"}), divided);
    EXPECT_EQ(resultOf({"-n=false"}), raw);
    EXPECT_EQ(resultOf({"--no-normalize=\"\""}), raw);

    const auto restored = [&](const std::string& invert) {
        const Outcome r = dir.run({kFew, invert, "-o=inv.tif", "a.tif"});
        EXPECT_EQ(r.status, 0) << r.err;
        return load("inv.tif");
    };
    // -I=no inverts just as --invert does, which is checked through a real restoration.
    EXPECT_EQ(restored("-I=no"), restored("--invert"));
}

TEST_F(Program, ThreadCountIsAnnouncedAndIgnored) {
    // With no files, the only effect is the announced thread count, with status 0.
    const Outcome r = dir.run({"--nthreads=4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Setting maximum thread count to 4...\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Program, UnreadableOrUnwritableImageEndsTheRun) {
    writeTiff("a.tif");
    // missing.tif fails first. The run ends with 255, and a.tif is never processed.
    Outcome r = dir.run({"missing.tif", "a.tif"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Reading 'missing.tif'...\n");
    // One line, with the system's cause.
    EXPECT_EQ(r.err, "Failed to open file 'missing.tif': No such file or directory.\n");
    EXPECT_FALSE(exists("a.preprocessed.tif"));

    // An output that cannot be written ends the run before its input is read.
    r = dir.run({kFew, "-i=0", "-o=no/such/dir/x.tif", "a.tif", "a.tif"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Failed to open file 'no/such/dir/x.tif' for writing: No such file or directory.\n");
    EXPECT_FALSE(exists("a.preprocessed.tif"));
}

TEST_F(Program, OutputLandsNextToItsInput) {
    writeTiff("d.x/img.tif");
    writeTiff("d.x/plain");  // a TIFF without extension
    writeTiff("./e.preprocessed.tif");
    const Outcome r = dir.run({kFew, "d.x/img.tif", "d.x/plain", "./e.preprocessed.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The derived name drops only the last extension of the file name itself. d.x/plain keeps the
    // dot in its directory and gains .preprocessed.tif, and e.preprocessed.tif becomes
    // e.preprocessed.preprocessed.tif.
    EXPECT_TRUE(exists("d.x/img.preprocessed.tif"));
    EXPECT_TRUE(exists("d.x/plain.preprocessed.tif"));
    EXPECT_TRUE(exists("e.preprocessed.preprocessed.tif"));
    EXPECT_FALSE(exists("d.preprocessed.tif"));
    EXPECT_TRUE(contains(r.out, "Saving 'd.x/plain.preprocessed.tif'...\n"));
}

TEST_F(Program, HalfScaleKeepsOddSizes) {
    writeTiff("odd.tif", 65, 49);
    // As in ScalesDownAndBack, half scale must return the odd 65 x 49 unchanged in size.
    const Outcome r = dir.run({kFew, "--scale=0.5", "odd.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto layout = kest_test::tiffLayout(at("odd.preprocessed.tif"));
    EXPECT_EQ(layout.width, 65u);
    EXPECT_EQ(layout.height, 49u);
}

// A time-lapse: each page is an image of its own, restored alone; its
// pages used to be restored as one volume, padded to the largest.
TEST_F(Program, MultiPageTiffIsRestoredPageByPage) {
    // The pages come in two sizes, and the mirror makes the third page differ from the first.
    const CImg<float> pages[] = {blobImage(16, 16), blobImage(12, 10),
                                 blobImage(16, 16).mirror('x')};
    CImgList<float> stack;
    for (int i = 0; i < 3; ++i) {
        stack.insert(pages[i]);
        pages[i].save_tiff(at("page" + std::to_string(i) + ".tif").c_str());
    }
    stack.save_tiff(at("stack.tif").c_str());
    // Each page also runs as a file of its own, which gives the reference for the stack's pages.
    const Outcome r = dir.run({kFew, "stack.tif", "page0.tif", "page1.tif", "page2.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(
            contains(r.out, "Processing 'stack.tif' page " + std::to_string(i) + " of 3...\n"))
            << r.out;
    CImgList<float> result;
    result.load_tiff(at("stack.preprocessed.tif").c_str());
    ASSERT_EQ(result.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const CImg<float> alone = load("page" + std::to_string(i) + ".preprocessed.tif");
        ASSERT_EQ(result[i].width(), pages[i].width()) << i;
        ASSERT_EQ(result[i].height(), pages[i].height()) << i;
        // memcmp compares exact bits, so each stack page must match its single-file run to the
        // last float. The sizes are asserted first so that the byte count fits both images.
        EXPECT_EQ(std::memcmp(result[i].data(), alone.data(), alone.size() * sizeof(float)), 0)
            << i;
    }

    // A format of one page is refused before any work.
    const Outcome png = dir.run({kFew, "-o=stack.png", "stack.tif", "page0.tif"});
    EXPECT_EQ(png.status, 255);
    EXPECT_EQ(png.out, "Reading 'stack.tif'...\n");
    EXPECT_EQ(png.err,
              "Failed to save file 'stack.png': 'stack.tif' holds 3 pages, and only a "
              "TIFF file holds more than one.\n");
    EXPECT_FALSE(exists("stack.png"));
}

// A frame without contrast costs a time-lapse nothing else: it is written as
// zeros, what restoring a flattened flat image gives, and said. A page that
// fails otherwise still skips the whole file, and says so.
TEST_F(Program, PageWithoutContrastIsWrittenAsZeros) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CImg<float> withNan = blobImage(16, 16);
    withNan(5, 5) = nan;
    const CImg<float> blob = blobImage(16, 16), small = blobImage(12, 10), flat(12, 10, 1, 1, 3.0f),
                      holes(16, 16, 1, 1, nan);
    blob.save_tiff(at("blob.tif").c_str());
    small.save_tiff(at("small.tif").c_str());
    // These are the reference results of blob and small restored alone, for comparing the pages
    // that are not blank.
    ASSERT_EQ(dir.run({kFew, "blob.tif", "small.tif"}).status, 0);
    const CImg<float> alone[] = {load("blob.preprocessed.tif"), load("small.preprocessed.tif")};
    struct Row {
        std::vector<const CImg<float>*> pages;
        std::vector<int> blank;  // the pages written as zeros, from 1; none: not written
        std::string err;
    };
    // The rows are: a flat middle page among good pages; two pages that are blank for different
    // reasons; and a flat page next to one whose NaN pixel makes the restoration fail, which drops
    // the whole file, the zeros included.
    const Row rows[] = {
        {{&blob, &flat, &small},
         {2},
         "'stack.tif' page 2 of 3: every pixel of the image has the same value; the page is "
         "written as zeros.\n"},
        {{&flat, &holes},
         {1, 2},
         "'stack.tif' page 1 of 2: every pixel of the image has the same value; the page is "
         "written as zeros.\n'stack.tif' page 2 of 2: no pixel of the image is finite; the page "
         "is written as zeros.\n"},
        {{&flat, &withNan},
         {},
         "'stack.tif' page 1 of 2: every pixel of the image has the same value; the page is "
         "written as zeros.\n'stack.tif' page 2 of 2: Preconditioning failed with code 3: Invalid "
         "function call or argument.\n'stack.tif' page 2 of 2: the image holds values that are "
         "not finite.\n'stack.tif': nothing is written for any of its 2 pages.\n"},
    };
    for (const Row& row : rows) {
        CImgList<float> stack;
        for (const CImg<float>* page : row.pages) stack.insert(*page);
        stack.save_tiff(at("stack.tif").c_str());
        const Outcome r = dir.run({kFew, "stack.tif"});
        // Status 2 holds in every row, whether or not the file is written.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, row.err);
        if (row.blank.empty()) {
            EXPECT_FALSE(exists("stack.preprocessed.tif"));
            continue;
        }
        CImgList<float> result;
        result.load_tiff(at("stack.preprocessed.tif").c_str());
        ASSERT_EQ(result.size(), row.pages.size());
        for (unsigned i = 0; i < result.size(); ++i) {
            const CImg<float>& page = *row.pages[i];
            ASSERT_EQ(result[i].width(), page.width()) << i;
            ASSERT_EQ(result[i].height(), page.height()) << i;
            const bool blank = std::count(row.blank.begin(), row.blank.end(), int(i + 1)) > 0;
            if (blank)
                EXPECT_EQ(result[i], CImg<float>(page.width(), page.height(), 1, 1, 0.0f)) << i;
            else
                EXPECT_EQ(result[i], alone[&page == &blob ? 0 : 1]) << i;
        }
        // The output is removed so that a later row cannot find this row's file.
        fs::remove(at("stack.preprocessed.tif"));
    }
}

TEST_F(Program, UnusableScaleSkipsOnlyThatFile) {
    writeTiff("a.tif");
    writeTiff("b.tif");
    // A scale of 0.001 passes the argument bound but empties a 16 x 16 image, and 1e300 is too
    // large. Both skip a.tif with status 2, and --scale=1 lets b.tif through.
    for (const char* scale : {"--scale=0.001", "--scale=1e300"}) {
        const Outcome r = dir.run({kFew, scale, "a.tif", "--scale=1", "b.tif"});
        EXPECT_EQ(r.status, 2) << scale;
        EXPECT_TRUE(contains(r.err, "Scaling failed: scale ")) << r.err;
        EXPECT_FALSE(contains(r.out, "Saving 'a.preprocessed.tif'")) << scale;
        EXPECT_FALSE(exists("a.preprocessed.tif")) << scale;
        EXPECT_TRUE(exists("b.preprocessed.tif")) << scale;
        fs::remove(at("b.preprocessed.tif"));
    }
}

TEST_F(Program, ModalityZeroWritesTheFlattenedImage) {
    writeTiff("a.tif", 12, 10);
    const Outcome r = dir.run({"-i=0", "a.tif"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With -i=0 the exact console text has no restoration step, only reading, processing,
    // flattening, saving and Done.
    EXPECT_EQ(r.out,
              "Reading 'a.tif'...\n"
              "Processing 'a.tif'...\n"
              "Performing diffusive flattening...\n"
              "Saving 'a.preprocessed.tif'...\n"
              "Done.\n");
    EXPECT_EQ(r.err, "");
    const CImg<float> out = load("a.preprocessed.tif");
    EXPECT_EQ(out.width(), 12);
    EXPECT_EQ(out.height(), 10);
    EXPECT_EQ(out.min(), 0.0f);
    EXPECT_EQ(out.max(), 1.0f);
}

// Normalising such an image would stretch nothing but rounding noise.
TEST_F(Program, FileWithoutContrastIsSkipped) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* file;
        CImg<float> image;
        const char* err;
    };
    // The image holds +inf except for one -inf and one NaN, so no pixel is finite.
    CImg<float> mixed(4, 3, 1, 1, inf);
    mixed(1, 1) = -inf;
    mixed(2, 2) = std::numeric_limits<float>::quiet_NaN();
    // Values that are not finite give no contrast either.
    CImg<float> flatWithHoles(5, 4, 1, 1, 7.0f);
    flatWithHoles(0, 0) = std::numeric_limits<float>::quiet_NaN();
    flatWithHoles(3, 2) = inf;
    const Row rows[] = {
        {"flat.tif", CImg<float>(9, 7, 1, 1, 42.0f),
         "Reading failed: every pixel of the image has the same value.\n"},
        {"pixel.tif", CImg<float>(1, 1, 1, 1, 0.5f),
         "Reading failed: every pixel of the image has the same value.\n"},
        {"infinite.tif", CImg<float>(4, 3, 1, 1, inf),
         "Reading failed: no pixel of the image is finite.\n"},
        {"mixed.tif", mixed, "Reading failed: no pixel of the image is finite.\n"},
        {"holes.tif", flatWithHoles,
         "Reading failed: every finite pixel of the image has the same value.\n"},
    };
    writeTiff("a.tif");
    for (const Row& row : rows) {
        row.image.save_tiff(at(row.file).c_str());
        // a.tif follows each bad file to show that the run goes on. Status 2 marks the skip.
        const Outcome r = dir.run({"-i=0", row.file, "a.tif"});
        EXPECT_EQ(r.status, 2) << row.file;
        EXPECT_EQ(r.err, "'" + std::string(row.file) + "': " + row.err) << row.file;
        // The bad file is refused while reading, before any Processing line for it.
        EXPECT_EQ(r.out.find("Processing '" + std::string(row.file)), std::string::npos) << r.out;
        EXPECT_EQ(listing(dir.work()),
                  (std::set<std::string>{row.file, "a.tif", "a.preprocessed.tif"}));
        // The bad file is removed so that the next row's listing holds only its own file.
        fs::remove(at(row.file));
    }
}

// A refused restoration: the library's line, then what the program can tell
// of the cause, each naming the file.
TEST_F(Program, FailedRestorationIsReportedAndTheRunGoesOn) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    writeTiff("tiny.tif", 3, 3);
    writeTiff("column.tif", 1, 9);
    CImg<float> img = blobImage(16, 16);
    img(5, 5) = nan;
    img.save_tiff(at("nan.tif").c_str());
    img(5, 5) = inf;
    img.save_tiff(at("inf.tif").c_str());
    writeTiff("a.tif");
    const std::string refused =
        "Preconditioning failed with code 3: Invalid function call or "
        "argument.\n";
    const std::string notFinite = "the image holds values that are not finite.\n";
    struct Row {
        std::vector<std::string> args;
        const char* file;
        std::string cause;
    };
    // Scale 0.5 turns tiny.tif's 3 x 3 into 1 x 1, and the message names that scale. The size
    // 2147483648 is one more than an int's largest value.
    const Row rows[] = {
        // The phase-contrast kernel (radius 3 by default) does not fit 3 x 3.
        {{"-i=2"},
         "tiny.tif",
         "the image is 3 x 3 pixels; the restoration needs at least 4 x 4.\n"},
        {{"-i=1"},
         "column.tif",
         "the image is 1 x 9 pixels; the restoration needs at least 2 x 2.\n"},
        {{"-i=1", "--scale=0.5"},
         "tiny.tif",
         "the image is 1 x 1 pixels at --scale=0.5; the restoration needs at least 2 x 2.\n"},
        {{"-i=1"}, "nan.tif", notFinite},
        {{"-i=2"}, "nan.tif", notFinite},
        {{"-i=1"}, "inf.tif", notFinite},
        // A radius beyond int: the library's answer is its largest.
        {{"-i=1", "-s=1e30"},
         "tiny.tif",
         "the image is 3 x 3 pixels; the restoration needs at least 2147483648 x 2147483648.\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {kFew};
        args.insert(args.end(), row.args.begin(), row.args.end());
        // After each row's options, --scale=1, -s=1 and -i=1 undo whatever the row changed, so
        // a.tif restores normally and shows that the run continued.
        args.insert(args.end(), {row.file, "--scale=1", "-s=1", "-i=1", "a.tif"});
        const Outcome r = dir.run(args);
        EXPECT_EQ(r.status, 2) << row.file;
        const std::string lead = "'" + std::string(row.file) + "': ";
        // Standard error holds two lines, each led by the file name: the library's refusal with
        // code 3, then the program's cause.
        EXPECT_EQ(r.err, lead + refused + lead + row.cause) << row.file;
        const auto a = r.out.find("Reading 'a.tif'");
        ASSERT_NE(a, std::string::npos) << r.out;
        // Standard output up to a.tif's Reading line belongs to the failed file: the restoration
        // ran and was timed, but nothing was saved.
        const std::string failed = r.out.substr(0, a);
        EXPECT_TRUE(contains(failed, "Preconditioning finished in ")) << failed;
        EXPECT_FALSE(contains(failed, "Saving")) << failed;
        EXPECT_FALSE(contains(failed, "Done.")) << failed;
        EXPECT_EQ(listing(dir.work()),
                  (std::set<std::string>{"tiny.tif", "column.tif", "nan.tif", "inf.tif", "a.tif",
                                         "a.preprocessed.tif"}))
            << row.file;
        fs::remove(at("a.preprocessed.tif"));
    }
}

// An image that restores to 0 everywhere is the maths' answer, nearly always
// to a setting that does not suit the image: written, and said.
TEST_F(Program, AllZeroRestorationIsWrittenAndSaid) {
    writeTiff("two.tif", 2, 2);
    // -p=1e30 on a 2 x 2 image restores to zeros. The status stays 0 and the file is written, with
    // a warning on standard error.
    const Outcome r = dir.run({kFew, "-p=1e30", "two.tif"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "'two.tif': the restored image is 0 in every pixel; it is written all the same.\n");
    EXPECT_TRUE(contains(r.out, "Done.\n"));
    const CImg<float> out = load("two.preprocessed.tif");
    EXPECT_EQ(out.width(), 2);
    cimg_for(out, p, float) EXPECT_EQ(*p, 0.0f);
}

TEST_F(Program, WritesUncompressedSingleChannelFloatTiff) {
    // An RGB PNG: the restoration sees its first channel and writes one.
    CImg<unsigned char> rgb(16, 12, 1, 3);
    // Every channel gets the same blob values cast to bytes, so the first channel is the blob.
    cimg_forXYC(rgb, x, y, c) rgb(x, y, 0, c) = static_cast<unsigned char>(blobImage(16, 12)(x, y));
    rgb.save_png(at("rgb.png").c_str());
    for (const char* modality : {"-i=1", "-i=2"}) {
        const Outcome r = dir.run({kFew, modality, "rgb.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        // tiffLayout reports the header of the written file, which must be 32-bit IEEE float, one
        // sample per pixel, uncompressed.
        const auto layout = kest_test::tiffLayout(at("rgb.preprocessed.tif"));
        ASSERT_TRUE(layout.opened);
        EXPECT_EQ(layout.width, 16u);
        EXPECT_EQ(layout.height, 12u);
        EXPECT_EQ(layout.bitsPerSample, 32);
        EXPECT_EQ(layout.sampleFormat, SAMPLEFORMAT_IEEEFP);
        EXPECT_EQ(layout.samplesPerPixel, 1);
        EXPECT_EQ(layout.compression, COMPRESSION_NONE);
        const CImg<float> out = load("rgb.preprocessed.tif");
        // Every restored value must lie within 0..1.
        cimg_for(out, p, float) ASSERT_TRUE(*p >= 0.0f && *p <= 1.0f) << modality;
    }
}

}  // namespace
