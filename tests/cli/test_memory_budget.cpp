// The memory a file needs against what the process may use: the limits
// that bind, and files skipped before anything is allocated for what their
// headers declare.
#include <CImg.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include "../sanitizer.h"
#include "blob_image.h"
#include "memory_budget.h"
#include "program_run.h"
#include "tiff_bytes.h"

namespace {

using kest_test::Outcome;
using kest_test::ScratchDir;
using kest_test::TiffBytes;
namespace fs = std::filesystem;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Exits with 0 when the usable memory is `bytes` once `resource` is set to it.
[[noreturn]] void usableUnder(int resource, double bytes) {
    rlimit limit{};
    getrlimit(resource, &limit);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (setrlimit(resource, &limit) != 0) std::_Exit(2);
    std::_Exit(kest::memoryUsable() == bytes ? 0 : 1);
}

TEST(MemoryBudget, TheLeastLimitBinds) {
#if defined(KEST_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address space limit";
#endif
    if (std::getenv("KEST_TEST_EMULATOR")) GTEST_SKIP() << "the limit would bind the emulator";
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        // Far above what the test uses, below any machine's memory that
        // would run it.
        EXPECT_EXIT(usableUnder(resource, 3 * kGiB), ::testing::ExitedWithCode(0), "") << resource;
    }
}

TEST(MemoryBudget, ModelAndScaleSetTheNeed) {
    kest::PreprocessorSettings s;
    kest::ImageExtent e;
    e.values = e.pagePixels = 2048.0 * 2048.0;
    e.longestSide = 2048;
    s.modality = kest::Modality::None;
    const double plain = kest::memoryNeeded(e, s);
    s.modality = kest::Modality::Dic;
    const double dic = kest::memoryNeeded(e, s);
    s.modality = kest::Modality::Phase;
    const double phase = kest::memoryNeeded(e, s);
    EXPECT_LT(plain, dic);
    EXPECT_LT(dic, phase);
    // Halving quarters what the working image and the model take.
    s.scale = 0.5;
    const double halved = kest::memoryNeeded(e, s);
    s.modality = kest::Modality::None;
    EXPECT_DOUBLE_EQ(halved - kest::memoryNeeded(e, s), (phase - plain) / 4);
    s.modality = kest::Modality::Phase;
    EXPECT_LT(halved, phase / 2);
    // A scale that the scaling stage refuses allocates nothing for it.
    s.scale = 1e300;
    EXPECT_EQ(kest::memoryNeeded(e, s), phase);
}

// Control group trees under a folder of the test's own, as the kernel mounts
// them: version 2 at the root (or as "unified" beside version 1), version 1's
// memory controller under "memory".
TEST(MemoryBudget, NestedControlGroupsBind) {
    ScratchDir dir;
    const fs::path root = dir.work();
    const auto limit = [&](const std::string& file, const std::string& value) {
        fs::create_directories((root / file).parent_path());
        std::ofstream(root / file) << value << "\n";
    };
    limit("memory.max", "max");
    limit("batch.slice/memory.max", "8000000000");
    limit("batch.slice/job.scope/memory.max", "max");
    limit("batch.slice/job.scope/task/memory.max", "max");
    limit("tight.slice/memory.max", "max");
    limit("tight.slice/job.scope/memory.max", "300000000");
    limit("unified/hybrid/memory.max", "700000000");
    limit("memory/memory.limit_in_bytes", "9223372036854771712");
    limit("memory/docker/memory.limit_in_bytes", "2000000000");
    limit("memory/docker/abc/memory.limit_in_bytes", "9223372036854771712");
    const double none = std::numeric_limits<double>::infinity();
    // What version 1 puts at its top: no limit, in its own words.
    const double v1Top = 9223372036854771712.0;
    struct Row {
        const char* selfCgroup;  // the process's /proc/self/cgroup
        double limit;
    };
    const Row rows[] = {
        // Version 2: the limit of an ancestor binds a group without its own.
        {"0::/batch.slice/job.scope/task\n", 8000000000},
        {"0::/tight.slice/job.scope\n", 300000000},
        {"0::/\n", v1Top},
        // A group that the mount does not show (another namespace's, or gone).
        {"0::/../elsewhere\n", v1Top},
        {"0::/batch.slice/vanished\n", 8000000000},
        // Version 1, with the other controllers' lines beside it.
        {"9:name=systemd:/\n4:memory:/docker/abc\n1:cpu,cpuacct:/docker/abc\n", 2000000000},
        {"4:cpuset,memory:/docker\n", 2000000000},
        {"4:memory:/\n", v1Top},
        // Hybrid: version 2 beside version 1; the least of both.
        {"4:memory:/docker/abc\n0::/hybrid\n", 700000000},
        {"4:memory:/docker/abc\n0::/tight.slice/job.scope\n", 300000000},
        // Nothing to go by: the mounts' own files.
        {"", v1Top},
    };
    for (const Row& row : rows) {
        std::ofstream(root / "cgroup") << row.selfCgroup;
        EXPECT_EQ(kest::cgroupMemoryLimit(root.string(), (root / "cgroup").string()), row.limit)
            << row.selfCgroup;
    }
    EXPECT_EQ(kest::cgroupMemoryLimit((root / "missing").string(), (root / "missing").string()),
              none);
}

// The bytes of a PNG file as far as its header: the rest never matters.
std::string pngHeader(uint32_t w, uint32_t h) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(v >> shift);
    return bytes + std::string("\x08\x00\x00\x00\x00\0\0\0\0", 9);
}

TEST(MemoryBudget, FilesBeyondItAreSkippedBeforeReading) {
    ScratchDir dir;
    const fs::path work = dir.work();
    kest_test::blobImage(16, 16).save_tiff((work / "a.tif").c_str());
    kest_test::blobImage(16, 16).save_tiff((work / "b.tif").c_str());
    // A million by a million pixels in a few bytes; LZW promises no bound on
    // what a byte can decode to, so only the memory they need refuses them.
    TiffBytes::grey(4, 4)
        .field(256, TiffBytes::kLong, {1000000})
        .field(257, TiffBytes::kLong, {1000000})
        .field(259, TiffBytes::kShort, {5})
        .write((work / "huge.tif").string());
    std::ofstream(work / "huge.png", std::ios::binary) << pngHeader(1000000, 1000000);
    // The same in the other formats the program reads; each used to be
    // allocated before the check (a 100-byte PFM or .cimg header declaring
    // 20000 x 20000 took 3 GB), and an .asc file's even passed it.
    const std::pair<const char*, std::string> headers[] = {
        {"huge.pgm", "P5\n1000000 1000000\n255\n\x01\x02"},
        {"huge.pfm", "Pf\n1000000 1000000\n-1.0\n\x01\x02\x03\x04"},
        {"huge.cimg", "1 float little_endian\n1000000 1000000 1 1\n\x01\x02\x03\x04"},
        {"huge.asc", "1000000 1000000 1 1\n1 2\n"},
        {"huge.bmp",
         std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x40\x42\x0f\0\x40\x42\x0f\0"
                     "\x01\0\x18\0",
                     30) +
             std::string(28, '\0')},
    };
    for (const auto& [name, bytes] : headers) std::ofstream(work / name, std::ios::binary) << bytes;
    struct Row {
        std::vector<std::string> args;
        const char* file;
        const char* at;  // the option named in the message
    };
    const Row rows[] = {
        {{"-i=0"}, "huge.tif", ""},
        {{"-i=0"}, "huge.png", ""},
        {{"-i=2"}, "huge.png", ""},
        {{"-i=0"}, "huge.pgm", ""},
        {{"-i=0"}, "huge.pfm", ""},
        {{"-i=0"}, "huge.cimg", ""},
        {{"-i=0"}, "huge.asc", ""},
        {{"-i=0"}, "huge.bmp", ""},
        // 16 x 16 at 30000 times is 480000 x 480000 pixels to restore.
        {{"-i=2", "--scale=30000"}, "b.tif", " at --scale=30000"},
        // Bilateral steps this fine ask for a grid of 23003 x 23003 x 1403
        // cells of two floats for 16 x 16 pixels.
        {{"-i=0", "-D=2", "--spatial-step=-100000", "--intensity-step=-100000"}, "b.tif", ""},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {row.file, "--scale=1", "-D=0", "-i=0", "a.tif"});
        fs::remove(work / "a.preprocessed.tif");
        const Outcome r = dir.run(args);
        EXPECT_EQ(r.status, 2) << row.file;
        const std::string start =
            "'" + std::string(row.file) + "': Reading failed: the image needs about ";
        EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(std::string(" of memory") + row.at + ", more than the "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(" this process may use.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Processing '" + std::string(row.file)), std::string::npos);
        EXPECT_TRUE(fs::exists(work / "a.preprocessed.tif")) << row.file;
        EXPECT_FALSE(fs::exists(work / (fs::path(row.file).stem().string() + ".preprocessed.tif")));
    }
}

// The polynomial fit holds a design matrix of doubles, one a monomial for
// every pixel: under a data limit that the working images fit, it fails to
// allocate unless the file is skipped first.
TEST(MemoryBudget, PolynomialFlatteningIsCounted) {
#if defined(KEST_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit a data limit";
#endif
    if (std::getenv("KEST_TEST_EMULATOR")) GTEST_SKIP() << "the limit would bind the emulator";
    ScratchDir dir;
    kest_test::blobImage(1024, 1024).save_tiff((dir.work() / "a.tif").c_str());
    rlimit saved{};
    getrlimit(RLIMIT_DATA, &saved);
    rlimit limit = saved;
    limit.rlim_cur = 64 << 20;
    Outcome diffusion, polynomial;
    if (setrlimit(RLIMIT_DATA, &limit) == 0) {
        diffusion = dir.run({"-i=0", "-F=2", "a.tif"});
        polynomial = dir.run({"-i=0", "-F=1", "-o=poly.tif", "a.tif"});
        setrlimit(RLIMIT_DATA, &saved);
    } else {
        GTEST_SKIP() << "no data limit can be set";
    }
    EXPECT_EQ(diffusion.status, 0) << diffusion.err;
    EXPECT_EQ(polynomial.status, 2);
    EXPECT_EQ(polynomial.err.rfind("'a.tif': Reading failed: the image needs about ", 0), 0u)
        << polynomial.err;
    EXPECT_FALSE(fs::exists(dir.work() / "poly.tif"));
}

}  // namespace
