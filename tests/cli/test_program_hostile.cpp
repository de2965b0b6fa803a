// Hostile inputs to the built program, end to end: broken and misnamed image
// files, a folder as input, outputs that cannot be written, and option
// values at and beyond their bounds. Each row states the outcome, and no
// row may leave a file behind other than the result of a run that reports
// none of its own failures.
#include <CImg.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "blob_image.h"
#include "program_run.h"

namespace {

using cimg_library::CImg;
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
        const char* err;  // a part of standard error; "" for none at all
    };
    const Row rows[] = {
        {"empty.tif", [&] { text("empty.tif", ""); }, 255,
         "Failed to recognize format of file 'empty.tif'."},
        {"half.tif", [&] { text("half.tif", tiff.substr(0, tiff.size() / 2)); }, 255,
         "Failed to recognize format of file 'half.tif'."},
        {"half.png", [&] { text("half.png", png.substr(0, png.size() / 2)); }, 255,
         "Failed to read PNG file 'half.png': "},
        {"words.tif", [&] { text("words.tif", "not an image\n"); }, 255,
         "Failed to recognize format of file 'words.tif'."},
        {"words.png", [&] { text("words.png", "not an image\n"); }, 255,
         "Failed to recognize format of file 'words.png'."},
        {"folder.tif", [] {}, 255, "Specified filename 'folder.tif' is a directory."},
        // Other formats by these names are not read: their headers would be
        // believed (here 400 million pixels, 666 million images).
        {"pnm.tif", [&] { text("pnm.tif", "P5 20000 20000 255\n"); }, 255,
         "Failed to recognize format of file 'pnm.tif'."},
        {"list.png", [&] { text("list.png", "666666666 float little_endian\n"); }, 255,
         "Failed to recognize format of file 'list.png'."},
        // Misnamed files are read by their content.
        {"png.tif", [&] { text("png.tif", png); }, 0, ""},
        {"tiff.png", [&] { text("tiff.png", tiff); }, 0, ""},
    };
    for (const Row& row : rows) {
        row.make();
        const std::string output = fs::path(row.file).stem().string() + ".preprocessed.tif";
        std::set<std::string> written;
        if (row.status == 0) written.insert(output);
        const Outcome r = runLeaving({"-i=0", row.file}, written, row.file);
        EXPECT_EQ(r.status, row.status) << row.file;
        if (*row.err == '\0')
            EXPECT_EQ(r.err, "") << row.file;
        else
            EXPECT_TRUE(contains(r.err, row.err)) << row.file << ": " << r.err;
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
        {{"--scale=0.5"}, "column.tif", false,
         "Scaling failed: scale 0.5 leaves an empty image.\n"},
        // Filters that turn finite values into infinities or NaN.
        {{"-D=3", "--gauss-sigma=1e30"}, "a.tif", false,
         "Denoising failed: --gauss-sigma=1e+30 leaves values that are not finite.\n"},
        {{"--diffuse-sigma=1e30"}, "a.tif", false,
         "Flattening failed: --diffuse-sigma=1e+30 leaves values that are not finite.\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"-i=0"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.push_back(row.file);
        // The run goes on.
        args.insert(args.end(), {"-D=0", "--scale=1", "--diffuse-sigma=50", "a.tif"});
        const std::string output = fs::path(row.file).stem().string() + ".preprocessed.tif";
        std::set<std::string> written = {"a.preprocessed.tif"};
        if (row.written) written.insert(output);
        const Outcome r = runLeaving(args, written, row.file);
        EXPECT_EQ(r.status, row.written ? 0 : 2) << row.file;
        EXPECT_EQ(r.err, row.err) << row.file;
        fs::remove(at(output));
        fs::remove(at("a.preprocessed.tif"));
    }
}

TEST_F(Hostile, OutputPaths) {
    blobImage(16, 16).save_tiff(at("a.tif").c_str());
    text("file.txt", "a regular file");
    text("keep.xyz", "old");
    fs::create_directory(at("folder"));
    struct Row {
        const char* output;
        const char* err;
    };
    const Row rows[] = {
        {"file.txt/out.tif", "Failed to open file 'file.txt/out.tif' for writing."},
        {"folder", "Failed to open file 'folder' with mode 'wb'."},
        {"missing/", "Failed to open file 'missing/' with mode 'wb'."},
        {"keep.xyz", "Failed to save file 'keep.xyz'."},
    };
    for (const Row& row : rows) {
        const Outcome r =
            runLeaving({"-i=0", std::string("-o=") + row.output, "a.tif"}, {}, row.output);
        EXPECT_EQ(r.status, 255) << row.output;
        EXPECT_TRUE(contains(r.err, row.err)) << row.output << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "Saving '" + std::string(row.output) + "'...\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "Done.")) << row.output;
    }
    EXPECT_EQ(readFile(at("file.txt")), "a regular file");
    EXPECT_EQ(readFile(at("keep.xyz")), "old");
}

TEST_F(Hostile, OutputInAReadOnlyFolder) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    blobImage(16, 16).save_tiff(at("a.tif").c_str());
    fs::create_directory(at("locked"));
    text("locked/old.tif", "old");
    fs::permissions(at("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    const Outcome r = runLeaving({"-i=0", "-o=locked/old.tif", "a.tif"}, {}, "locked");
    fs::permissions(at("locked"), fs::perms::owner_all);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(contains(r.err, "Failed to open file 'locked/old.tif' for writing.")) << r.err;
    EXPECT_EQ(readFile(at("locked/old.tif")), "old");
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
        refused("-t", conv + "' to double."),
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
                 "Denoising failed: --gauss-sigma=nan leaves values that are not finite.\n",
                 false),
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
        EXPECT_EQ(r.status, row.err.rfind("Bad argument", 0) == 0 ? 255 : row.written ? 0 : 2)
            << name;
        EXPECT_EQ(r.err, row.err) << name;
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
            EXPECT_EQ(r.err.rfind("Preconditioning failed with code ", 0), 0u) << name << r.err;
        present.insert("b.preprocessed.tif");
        if (written) present.insert("a.preprocessed.tif");
        EXPECT_EQ(listing(dir.work()), present) << name;
        fs::remove(at("a.preprocessed.tif"));
        fs::remove(at("b.preprocessed.tif"));
    }
}

}  // namespace
