// PSF files: the byte layout, round trips, and the readers' answers to
// truncated and hostile files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_size_limit.h"
#include "libkest.h"
#include "psf_file.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes the value as eight little-endian bytes, low byte first. The cast to unsigned makes
// negatives two's complement, so le64(-1) is eight 0xFF bytes and le64(3) is 0x03 followed by
// seven zeros.
Bytes le64(std::int64_t value) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(std::uint64_t(value) >> (8 * i));
    return b;
}

// Joins the parts in the order given, so a file can be built field by field as it lies on disk.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The eight bytes every file begins with; the PsfFields test shows that they are what
// kest::writeUInt64 writes for 0xFF465350.
const Bytes kMagic = {0x50, 0x53, 0x46, 0xFF, 0, 0, 0, 0};

// The header of a file with the given sizes and n float values of 1.0.
Bytes psf(std::vector<std::int64_t> dims, std::size_t values) {
    // Layout: the magic, the dimension count, one eight-byte field per size, then four bytes per
    // value. The value count is independent of the sizes, so short or oversized data can be made
    // on purpose; psf({3, 2}, 6) is 8 + 8 + 16 + 24 = 56 bytes.
    Bytes b = cat({kMagic, le64(static_cast<std::int64_t>(dims.size()))});
    for (auto d : dims) b = cat({b, le64(d)});
    // The bytes 00 00 80 3F are the IEEE 754 single 1.0f stored little-endian.
    for (std::size_t i = 0; i < values; ++i) b = cat({b, {0x00, 0x00, 0x80, 0x3F}});
    return b;
}

// Takes the bytes by value, so the caller's vector stays as it was and patches can be nested.
Bytes patched(Bytes b, std::size_t at, unsigned char value) {
    b[at] = value;
    return b;
}

// Each test gets a fresh directory of its own, created in SetUp and removed with all its contents
// in TearDown.
class PsfFile : public testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why it gets the mutable buffer
        // from data(); a null result stops the test before dir is set.
        std::string pattern = testing::TempDir() + "kest_psf_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }

    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete by the time its path is returned.
    std::string write(const char* name, const Bytes& bytes) const {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }

    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector.
    static Bytes read(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    fs::path dir;
};

// The file holds a 32-byte header, with the width in the first size field and the height in the
// second, followed directly by the values in the order given, four little-endian bytes each.
TEST_F(PsfFile, SavesTheLittleEndianLayoutAndReadsItBack) {
    const float values[6] = {1.0f, -2.5f, 0.5f, 3.0f, 0.25f, -1.0f};
    const std::string p = path("kernel.psf");
    // kestSavePsf2 takes the width and then the height, so 3 and 2 land in the first and second
    // size fields of the expected bytes.
    ASSERT_EQ(kestSavePsf2(3, 2, values, p.c_str()), KEST_OK);
    const Bytes expected = {
        0x50, 0x53, 0x46, 0xFF, 0,    0,    0,    0,  // magic
        2,    0,    0,    0,    0,    0,    0,    0,  // ndim
        3,    0,    0,    0,    0,    0,    0,    0,  // width
        2,    0,    0,    0,    0,    0,    0,    0,  // height
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0, 0x00, 0x00, 0x00, 0x3F,
        0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0xBF,
    };
    EXPECT_EQ(read(p), expected);
    EXPECT_EQ(kestIsPsfFile(p.c_str()), KEST_OK);

    int width = 0, height = 0;
    float* data = nullptr;
    ASSERT_EQ(kestLoadPsf2(&width, &height, &data, p.c_str()), KEST_OK);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    // memcmp compares bits, so each value must come back exactly, not just close.
    EXPECT_EQ(std::memcmp(data, values, sizeof values), 0);
    // The loaders allocate dims and data; each is released with kestFree.
    kestFree(data);

    int ndim = 0;
    int* dims = nullptr;
    // The general reader returns the same two sizes in a freshly allocated array.
    ASSERT_EQ(kestLoadPsf(&ndim, &dims, &data, p.c_str()), KEST_OK);
    ASSERT_EQ(ndim, 2);
    EXPECT_EQ(dims[0], 3);
    EXPECT_EQ(dims[1], 2);
    EXPECT_EQ(std::memcmp(data, values, sizeof values), 0);
    kestFree(dims);
    kestFree(data);
}

TEST_F(PsfFile, DimensionCountsOtherThanTwo) {
    std::vector<float> values(24);
    for (int i = 0; i < 24; ++i) values[i] = static_cast<float>(i);
    const int dims3[3] = {2, 3, 4};
    const std::string p3 = path("cube.psf");
    ASSERT_EQ(kestSavePsf(3, dims3, values.data(), p3.c_str()), KEST_OK);
    // 16 bytes of magic and count, 8 per size and 4 per value: 16 + 24 + 96 = 136 bytes.
    EXPECT_EQ(read(p3).size(), 16u + 3 * 8 + 24 * 4);

    int ndim = 0, width = 0, height = 0;
    int* dims = nullptr;
    float* data = nullptr;
    ASSERT_EQ(kestLoadPsf(&ndim, &dims, &data, p3.c_str()), KEST_OK);
    ASSERT_EQ(ndim, 3);
    EXPECT_EQ(std::vector<int>(dims, dims + 3), std::vector<int>({2, 3, 4}));
    EXPECT_EQ(std::vector<float>(data, data + 24), values);
    kestFree(dims);
    kestFree(data);
    // Two or more dimensions suffice; the data then holds every value.
    ASSERT_EQ(kestLoadPsf2(&width, &height, &data, p3.c_str()), KEST_OK);
    // Width and height are the first two sizes; the third size, 4, is not reported.
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 3);
    EXPECT_EQ(std::vector<float>(data, data + 24), values);
    kestFree(data);

    const int dims1[1] = {4};
    const std::string p1 = path("line.psf");
    // Only the first four of the 24 values are written, to match the single size of 4.
    ASSERT_EQ(kestSavePsf(1, dims1, values.data(), p1.c_str()), KEST_OK);
    ASSERT_EQ(kestLoadPsf(&ndim, &dims, &data, p1.c_str()), KEST_OK);
    EXPECT_EQ(ndim, 1);
    EXPECT_EQ(dims[0], 4);
    kestFree(dims);
    kestFree(data);
    // A single size leaves no height, so the two-dimensional reader refuses the file.
    EXPECT_EQ(kestLoadPsf2(&width, &height, &data, p1.c_str()), KEST_ERROR_INVALID_ARGUMENT);
}

// One row of the table: a file's bytes and the status each reader must answer for them.
struct FileCase {
    const char* what;
    Bytes bytes;
    int isPsf;  // kestIsPsfFile
    int load;   // kestLoadPsf and kestLoadPsf2
};

TEST_F(PsfFile, ReadersAnswerTruncatedAndHostileFiles) {
    // Only the low 32 bits of each field count.
    const Bytes highHalves = patched(patched(patched(psf({1, 1}, 1), 4, 0x01), 12, 0x80), 20, 0x7F);
    // Every row whose first eight bytes are the magic passes kestIsPsfFile, whatever follows. A
    // bad size met before the file ends answers INVALID_ARGUMENT even when more sizes were due,
    // but a size that is missing answers IO. In "bytes overflow", INT_MAX squared is about 4.6e18
    // values; at four bytes each that is about 1.8e19, past the largest signed 64-bit number.
    // Bytes after the data are accepted.
    const FileCase cases[] = {
        {"empty", {}, KEST_ERROR_IO, KEST_ERROR_IO},
        {"short magic", Bytes(kMagic.begin(), kMagic.begin() + 7), KEST_ERROR_IO, KEST_ERROR_IO},
        {"magic alone", kMagic, KEST_OK, KEST_ERROR_IO},
        {"other magic", patched(psf({1, 1}, 1), 0, 0x51), KEST_ERROR_FORMAT, KEST_ERROR_FORMAT},
        {"high halves set", highHalves, KEST_OK, KEST_OK},
        {"ndim 0", psf({}, 0), KEST_OK, KEST_ERROR_INVALID_ARGUMENT},
        {"ndim -1", cat({kMagic, le64(-1)}), KEST_OK, KEST_ERROR_INVALID_ARGUMENT},
        {"size 0", psf({3, 0}, 0), KEST_OK, KEST_ERROR_INVALID_ARGUMENT},
        {"negative size", psf({-4, 2}, 8), KEST_OK, KEST_ERROR_INVALID_ARGUMENT},
        {"negative size after a valid one", psf({4, 2, INT_MIN}, 8), KEST_OK,
         KEST_ERROR_INVALID_ARGUMENT},
        {"ndim INT_MIN", cat({kMagic, le64(INT_MIN)}), KEST_OK, KEST_ERROR_INVALID_ARGUMENT},
        {"sizes cut short", cat({kMagic, le64(2), le64(3)}), KEST_OK, KEST_ERROR_IO},
        {"size 0, then the end", cat({kMagic, le64(2), le64(0)}), KEST_OK,
         KEST_ERROR_INVALID_ARGUMENT},
        {"negative size after a valid one, then the end", cat({kMagic, le64(3), le64(4), le64(-1)}),
         KEST_OK, KEST_ERROR_INVALID_ARGUMENT},
        {"huge ndim, size 0", cat({kMagic, le64(INT_MAX), le64(0)}), KEST_OK,
         KEST_ERROR_INVALID_ARGUMENT},
        {"huge ndim", cat({kMagic, le64(INT_MAX), le64(1)}), KEST_OK, KEST_ERROR_IO},
        {"count overflows", psf({INT_MAX, INT_MAX, INT_MAX}, 1), KEST_OK, KEST_ERROR_FORMAT},
        {"bytes overflow", psf({INT_MAX, INT_MAX}, 1), KEST_OK, KEST_ERROR_FORMAT},
        {"data far beyond the file", psf({100000, 100000}, 1), KEST_OK, KEST_ERROR_IO},
        {"one value short", psf({3, 2}, 5), KEST_OK, KEST_ERROR_IO},
        {"trailing bytes", cat({psf({3, 2}, 6), {1, 2, 3}}), KEST_OK, KEST_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows reuse one file name; write truncates the file before each row.
        const std::string p = write("case.psf", c.bytes);
        EXPECT_EQ(kestIsPsfFile(p.c_str()), c.isPsf);

        int ndim = 0, width = 0, height = 0;
        int* dims = nullptr;
        float* data = nullptr;
        EXPECT_EQ(kestLoadPsf(&ndim, &dims, &data, p.c_str()), c.load);
        // Both rows that are expected to load have at least two sizes and a first value of 1.0, so
        // kestLoadPsf2 must give the same status.
        if (c.load == KEST_OK) {
            EXPECT_EQ(data[0], 1.0f);
            kestFree(dims);
            kestFree(data);
        } else {
            // A failed load hands back no memory: the pointers, null before the call, stay null.
            EXPECT_EQ(dims, nullptr);
            EXPECT_EQ(data, nullptr);
        }
        EXPECT_EQ(kestLoadPsf2(&width, &height, &data, p.c_str()), c.load);
        if (c.load == KEST_OK) kestFree(data);
    }

    const std::string missing = path("missing.psf");
    int ndim = 0;
    int* dims = nullptr;
    float* data = nullptr;
    EXPECT_EQ(kestIsPsfFile(missing.c_str()), KEST_ERROR_IO);
    EXPECT_EQ(kestLoadPsf(&ndim, &dims, &data, missing.c_str()), KEST_ERROR_IO);
    // A directory cannot be read as a file, so this answers IO and the outputs stay null.
    EXPECT_EQ(kestLoadPsf(&ndim, &dims, &data, dir.string().c_str()), KEST_ERROR_IO);
    EXPECT_EQ(dims, nullptr);
    EXPECT_EQ(data, nullptr);
}

TEST_F(PsfFile, NullPointersAreRefusedBeforeAnyFileIsTouched) {
    const std::string p = write("kernel.psf", psf({2, 2}, 4));
    const std::string never = path("never.psf");
    const float values[4] = {1, 2, 3, 4};
    const int sizes[2] = {2, 2};
    // Starting values other than 0 show that a refused call writes nothing to its outputs.
    int ndim = 7, width = 7, height = 7;
    int* dims = nullptr;
    float* data = nullptr;
    EXPECT_EQ(kestIsPsfFile(nullptr), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestLoadPsf(nullptr, &dims, &data, p.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestLoadPsf(&ndim, nullptr, &data, p.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestLoadPsf(&ndim, &dims, nullptr, p.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestLoadPsf(&ndim, &dims, &data, nullptr), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestLoadPsf2(nullptr, &height, &data, p.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestLoadPsf2(&width, nullptr, &data, p.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestLoadPsf2(&width, &height, nullptr, p.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestLoadPsf2(&width, &height, &data, nullptr), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ndim, 7);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 7);
    EXPECT_EQ(dims, nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(kestSavePsf(2, nullptr, values, never.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestSavePsf(2, sizes, nullptr, never.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestSavePsf(2, sizes, values, nullptr), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestSavePsf2(2, 2, nullptr, never.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    // None of the refused writes created the target.
    EXPECT_FALSE(fs::exists(never));
}

TEST_F(PsfFile, WritersRefuseBadSizesAndUnwritableTargets) {
    const float values[4] = {1, 2, 3, 4};
    const std::string p = path("never.psf");
    const int zero[2] = {2, 0}, negative[2] = {-1, 2};
    // A count of 0 is refused even though the size array itself is readable.
    EXPECT_EQ(kestSavePsf(0, zero, values, p.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestSavePsf(2, zero, values, p.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestSavePsf(2, negative, values, p.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestSavePsf2(2, 0, values, p.c_str()), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_FALSE(fs::exists(p));

    // A directory, or a path through a folder that does not exist, cannot be opened for writing.
    EXPECT_EQ(kestSavePsf2(2, 2, values, dir.string().c_str()), KEST_ERROR_IO);
    EXPECT_EQ(kestSavePsf2(2, 2, values, path("no/such/dir.psf").c_str()), KEST_ERROR_IO);
    EXPECT_EQ(kestIsPsfFile(dir.string().c_str()), KEST_ERROR_IO);
    // A device that takes no data: the loss shows only when the file closes.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(kestSavePsf2(2, 2, values, "/dev/full"), KEST_ERROR_IO);
    }
}

// A writer replaces an existing file only once the new one is complete: a
// failed write (a full disk) leaves the old file byte for byte and nothing
// else; links are followed and stay; permission bits are kept; a target that
// could not be opened for writing is not replaced.
TEST_F(PsfFile, WritersReplaceOnlyWithACompleteFile) {
    // 64 x 64 values make 32 + 16384 = 16416 bytes, far past the 4096-byte limit below, so neither
    // save can complete.
    const std::vector<float> values(64 * 64, 0.5f);
    const Bytes old = {'o', 'l', 'd'};
    const auto save = [&](const std::string& target) {
        return kestSavePsf2(64, 64, values.data(), target.c_str());
    };
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            names.insert(e.path().lexically_relative(dir).string());
        return names;
    };

    write("old.psf", old);
    {
        // The limit lives only in this block; every save after it runs without the limit.
        kest_test::FileSizeLimit full(4096);
        EXPECT_EQ(save(path("old.psf")), KEST_ERROR_IO);
        EXPECT_EQ(save(path("new.psf")), KEST_ERROR_IO);
    }
    EXPECT_EQ(read(path("old.psf")), old);
    // After the two failed saves there is no new.psf and no other leftover file.
    EXPECT_EQ(listing(), std::set<std::string>{"old.psf"});

    // An unusual set of bits, so that the check after the saves can tell kept bits from fresh
    // ones.
    fs::permissions(path("old.psf"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directory(dir / "data");
    write("data/real.psf", old);
    // Link targets are resolved from the link's folder; dangling.psf points at a file that does
    // not exist yet, so saving through it must create data/made.psf.
    fs::create_symlink("data/real.psf", dir / "link.psf");
    fs::create_symlink("data/made.psf", dir / "dangling.psf");
    for (const char* target : {"old.psf", "link.psf", "dangling.psf"}) {
        EXPECT_EQ(save(path(target)), KEST_OK) << target;
        int w = 0, h = 0;
        float* data = nullptr;
        EXPECT_EQ(kestLoadPsf2(&w, &h, &data, path(target).c_str()), KEST_OK) << target;
        EXPECT_EQ(w * h, 64 * 64);
        kestFree(data);
    }
    EXPECT_EQ(fs::status(path("old.psf")).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(fs::is_symlink(dir / "link.psf"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.psf"));
    // The links stay links, the files were written through them, and nothing else was left behind.
    EXPECT_EQ(listing(), (std::set<std::string>{"dangling.psf", "data", "data/made.psf",
                                                "data/real.psf", "link.psf", "old.psf"}));

    if (geteuid() == 0) GTEST_SKIP() << "root opens read-only files for writing";
    write("readonly.psf", old);
    fs::permissions(path("readonly.psf"), fs::perms::owner_read);
    // With only owner read the target cannot be opened for writing, even though the folder would
    // take a new file; the save must fail and leave the old bytes.
    EXPECT_EQ(save(path("readonly.psf")), KEST_ERROR_IO);
    EXPECT_EQ(read(path("readonly.psf")), old);
}

// A file that the writers cannot replace (its folder takes no new file) is
// written in place; when the new file does not fit (the file size limit, a
// full disk) the old one stays whole. A file that may not be written is
// refused. Run without root's privileges, which would allow a replacement.
TEST_F(PsfFile, WritersInPlaceKeepTheOldFileWhenTheNewDoesNotFit) {
    // The new file is 16416 bytes and the old one 3000, so a partly written file shows in the
    // report as a size instead of "old".
    const std::vector<float> values(64 * 64, 0.5f);
    const Bytes old(3000, 'o');
    const struct {
        const char* target;
        rlim_t limit;    // file size limit; 0: none
        bool smallDisk;  // the folder lies on a file system of 8 KiB
        int status;
    } rows[] = {
        {"locked/old.psf", 0, false, KEST_OK},
        {"locked/old.psf", 4096, false, KEST_ERROR_IO},
        {"locked/old.psf", 0, true, KEST_ERROR_IO},
        {"readonly.psf", 0, false, KEST_ERROR_IO},
    };
    bool skipped = false;
    for (const auto& row : rows) {
        const fs::path folder = dir / "locked";
        // Each row starts from a fresh folder, which is removed again once the row is done.
        fs::create_directory(folder);
        // The lambda returns a report line, or nullopt when the small disk or the drop of
        // privileges cannot be had; such rows are skipped, not failed.
        const auto report = kest_test::inChild([&]() -> std::optional<std::string> {
            if (row.smallDisk && !kest_test::mountSmallDisk(folder, 8 * 1024)) return std::nullopt;
            write(row.target, old);
            fs::permissions(path(row.target), fs::perms::owner_read | fs::perms::owner_write);
            if (std::string(row.target) == "readonly.psf")
                fs::permissions(path(row.target), fs::perms::owner_read);
            kest_test::giveToUnprivileged(dir);
            // From here the folder allows listing and entry but no new file, so the writer cannot
            // put a replacement next to the target.
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
            if (!kest_test::dropPrivileges()) return std::nullopt;
            std::optional<kest_test::FileSizeLimit> limit;
            if (row.limit != 0) limit.emplace(row.limit);
            const int status = kestSavePsf2(64, 64, values.data(), path(row.target).c_str());
            limit.reset();
            const Bytes left = read(path(row.target));
            // The report is the status followed by " old" when the bytes are unchanged, or
            // otherwise by the file's new size.
            return std::to_string(status) +
                   (left == old ? " old" : " " + std::to_string(left.size()));
        });
        // The folder gets its write bit back so that remove_all can delete the file inside it.
        fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
        fs::remove(path("readonly.psf"));
        if (!report) {
            skipped = true;
            continue;
        }
        // A good in-place write leaves the 32-byte header and 4096 values of four bytes each:
        // 16416 bytes.
        const std::string written = " " + std::to_string(32 + 64 * 64 * 4);
        EXPECT_EQ(*report, std::to_string(row.status) + (row.status == KEST_OK ? written : " old"))
            << row.target << ", limit " << row.limit;
    }
    if (skipped) GTEST_SKIP() << "cannot drop root's privileges or mount a small disk";
}

TEST(PsfFields, EightBytesLittleEndianOfWhichTheLowHalfIsKept) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kest::writeInt64(f, -2), 1);
    EXPECT_EQ(kest::writeUInt64(f, 0xFF465350u), 1);
    EXPECT_EQ(kest::writeUInt64(f, 0x80000001u), 1);
    // One complete field for the reader, then two bytes that cannot make another field.
    const Bytes tail = {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02};
    std::fwrite(tail.data(), 1, tail.size(), f);

    // After the 24 written bytes are read, the position is at the first byte of the tail, where
    // the reads below begin.
    std::rewind(f);
    Bytes written(24);
    ASSERT_EQ(std::fread(written.data(), 1, 24, f), 24u);
    // Sign-extended, then zero-extended.
    EXPECT_EQ(written, cat({{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                            kMagic,
                            {0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}}));

    std::int32_t s = 0;
    std::uint32_t u = 0;
    ASSERT_EQ(kest::readInt64(f, &s), 1);
    EXPECT_EQ(s, -2);  // the high half is not sign bits here, and is ignored
    u = 7;
    EXPECT_EQ(kest::readUInt64(f, &u), 0);  // only two bytes left
    EXPECT_EQ(u, 7u);
    s = 5;
    // At the end of the file the read fails and leaves s as it was.
    EXPECT_EQ(kest::readInt64(f, &s), 0);
    EXPECT_EQ(s, 5);
    std::fclose(f);
}

}  // namespace
