#include "image_io.h"

#include <CImg.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>

#include "file_replacement.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace kest {

namespace {

#ifdef _WIN32
const char* const kPathSeparators = "/\\";
#else
const char* const kPathSeparators = "/";
#endif

// The extension as the image library picks the format by it.
bool hasExtension(const std::string& path, const char* ext) {
    return !cimg_library::cimg::strcasecmp(cimg_library::cimg::split_filename(path.c_str()), ext);
}

bool isTiff(const std::string& path) {
    return hasExtension(path, "tif") || hasExtension(path, "tiff");
}

// The formats that the image library writes by itself into one file. All
// but TIFF (libtiff, into memory) go through a stream into memory; the file
// name is passed on for the library's messages and for what it writes of
// the name itself.
struct Format {
    const char* extension;  // as the image library picks the format; "" none
    bool bytes;             // 8 bits a sample: the [0, 1] result takes 0 ... 255
    void (*write)(const CImg<float>& img, std::FILE* file, const char* name);
};

void writePnm(const CImg<float>& img, std::FILE* file, const char* name) {
    img._save_pnm(file, name, 1);
}
void writeCimg(const CImg<float>& img, std::FILE* file, const char* name) {
    CImgList<float>(img, true)._save_cimg(file, name, false);
}
void writeDlm(const CImg<float>& img, std::FILE* file, const char* name) {
    img._save_dlm(file, name);
}
void writeCpp(const CImg<float>& img, std::FILE* file, const char* name) {
    img._save_cpp(file, name);
}

const Format kFormats[] = {
    {"tif", false, nullptr},
    {"tiff", false, nullptr},
    {"png", true, [](const CImg<float>& i, std::FILE* f, const char* n) { i._save_png(f, n, 1); }},
    {"pgm", true, writePnm},
    {"ppm", true, writePnm},
    {"pnm", true, writePnm},
    {"bmp", true, [](const CImg<float>& i, std::FILE* f, const char* n) { i._save_bmp(f, n); }},
    {"rgb", true, [](const CImg<float>& i, std::FILE* f, const char* n) { i._save_rgb(f, n); }},
    {"rgba", true, [](const CImg<float>& i, std::FILE* f, const char* n) { i._save_rgba(f, n); }},
    {"yuv", true,
     [](const CImg<float>& i, std::FILE* f, const char* n) {
         CImgList<float>(i, true)._save_yuv(f, n, 444, true);
     }},
    {"pfm", false, [](const CImg<float>& i, std::FILE* f, const char* n) { i._save_pfm(f, n); }},
    {"pnk", false, [](const CImg<float>& i, std::FILE* f, const char* n) { i._save_pnk(f, n); }},
    {"raw", false,
     [](const CImg<float>& i, std::FILE* f, const char* n) { i._save_raw(f, n, false); }},
    {"inr", false,
     [](const CImg<float>& i, std::FILE* f, const char* n) { i._save_inr(f, n, nullptr); }},
    {"pan", false,
     [](const CImg<float>& i, std::FILE* f, const char* n) { i._save_pandore(f, n, 0); }},
    {"cimg", false, writeCimg},
    {"", false, writeCimg},
    {"asc", false, [](const CImg<float>& i, std::FILE* f, const char* n) { i._save_ascii(f, n); }},
    {"csv", false, writeDlm},
    {"dlm", false, writeDlm},
    {"txt", false, writeDlm},
    {"c", false, writeCpp},
    {"cpp", false, writeCpp},
    {"h", false, writeCpp},
    {"hpp", false, writeCpp},
};

std::string formatList(bool withBytes) {
    std::string list;
    for (const Format& format : kFormats) {
        if ((format.bytes && !withBytes) || *format.extension == '\0') continue;
        list += (list.empty() ? "." : ", .") + std::string(format.extension);
    }
    return list;
}

// Formats that need a second file, an outside converter or a library that
// is not built in fail, if at all, only once the result is there; they are
// refused before the work begins.
const Format& formatOf(const std::string& path) {
    const char* extension = cimg_library::cimg::split_filename(path.c_str());
    for (const Format& format : kFormats) {
        if (!cimg_library::cimg::strcasecmp(extension, format.extension)) return format;
    }
    throw std::runtime_error("Failed to save file '" + path +
                             "': the program cannot write that format; it writes " +
                             formatList(true) + " and files without an extension (.cimg).");
}

std::runtime_error openFailure(const std::string& path, int error) {
    return std::runtime_error("Failed to open file '" + path +
                              "' for writing: " + std::strerror(error) + ".");
}

std::runtime_error writeFailure(const std::string& path, int error) {
    return std::runtime_error("Failed to write file '" + path + "': " + std::strerror(error) + ".");
}

// The [0, 1] result on the scale of 8-bit samples, rounded to nearest;
// values beyond the range (or NaN) take its nearest end (or 0).
CImg<float> onByteScale(const CImg<float>& img) {
    CImg<float> scaled(img);
    cimg_for(scaled, p, float) {
        const double v = *p;
        *p = v > 0.0 ? (v < 1.0 ? static_cast<float>(std::floor(v * 255.0 + 0.5)) : 255.0f) : 0.0f;
    }
    return scaled;
}

// Where the image goes when standard output is named: the descriptor kept
// aside by ImageOnStandardOutput.
int imageOutput = STDOUT_FILENO;

// A file encoded in memory, in a block of malloc (as open_memstream gives
// it).
struct Encoded {
    char* data = nullptr;
    std::size_t size = 0;

    Encoded() = default;
    ~Encoded() { std::free(data); }
    Encoded(const Encoded&) = delete;
    Encoded& operator=(const Encoded&) = delete;
};

// Writes through a stream into memory; the stream fails only for want of
// memory.
void encodeStream(const CImg<float>& img, const Format& format, const std::string& path,
                  Encoded& out) {
    std::FILE* memory = open_memstream(&out.data, &out.size);
    if (memory == nullptr) throw writeFailure(path, errno);
    std::string failure;
    try {
        format.write(img, memory, path.c_str());
    } catch (const cimg_library::CImgException& e) {
        failure = e.what();
    }
    const bool full = std::ferror(memory) != 0;
    if (std::fclose(memory) != 0 || full) throw writeFailure(path, ENOMEM);
    if (!failure.empty()) throw std::runtime_error(failure);
}

// The file that libtiff writes, kept in memory as a file on disk would keep
// it: a seek beyond the end leaves zeros, and what was written reads back.
struct MemoryTiff {
    Encoded& out;
    std::size_t capacity = 0, position = 0;
    bool failed = false;

    static MemoryTiff& of(thandle_t handle) { return *static_cast<MemoryTiff*>(handle); }

    static tmsize_t read(thandle_t handle, void* buffer, tmsize_t size) {
        MemoryTiff& m = of(handle);
        const std::size_t left = m.position < m.out.size ? m.out.size - m.position : 0;
        const std::size_t n = std::min(left, static_cast<std::size_t>(size));
        if (n > 0) std::memcpy(buffer, m.out.data + m.position, n);
        m.position += n;
        return static_cast<tmsize_t>(n);
    }
    static tmsize_t write(thandle_t handle, void* buffer, tmsize_t size) {
        MemoryTiff& m = of(handle);
        const std::size_t n = static_cast<std::size_t>(size), end = m.position + n;
        if (end < m.position) return m.fail();
        if (end > m.capacity) {
            const std::size_t grown = std::max(end, m.capacity * 2);
            char* data = static_cast<char*>(std::realloc(m.out.data, grown));
            if (data == nullptr) return m.fail();
            m.out.data = data;
            m.capacity = grown;
        }
        if (m.position > m.out.size)
            std::memset(m.out.data + m.out.size, 0, m.position - m.out.size);
        std::memcpy(m.out.data + m.position, buffer, n);
        m.position = end;
        m.out.size = std::max(m.out.size, end);
        return size;
    }
    static toff_t seek(thandle_t handle, toff_t offset, int whence) {
        MemoryTiff& m = of(handle);
        const toff_t base = whence == SEEK_CUR ? m.position : whence == SEEK_END ? m.out.size : 0;
        const toff_t to = base + offset;
        if (to > static_cast<toff_t>(std::numeric_limits<std::size_t>::max() / 2))
            return static_cast<toff_t>(-1);
        m.position = static_cast<std::size_t>(to);
        return to;
    }
    static toff_t size(thandle_t handle) { return of(handle).out.size; }
    static int close(thandle_t) { return 0; }
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}

    tmsize_t fail() {
        failed = true;
        return -1;
    }
};

// Each page as the image library writes it into a TIFF file of its own
// (uncompressed, BigTIFF only where classic offsets do not reach), so that
// the bytes are those of its save by file name.
void encodeTiff(const CImgList<float>& pages, const std::string& path, Encoded& out) {
    std::uint64_t values = 0;
    for (const CImg<float>& page : pages) values += page.size();
    const bool big = sizeof(cimg_ulong) >= 8 && values * sizeof(float) >= (1ull << 31);
    MemoryTiff memory{out};
    TIFF* tif = TIFFClientOpen(path.c_str(), big ? "w8" : "w4", &memory, MemoryTiff::read,
                               MemoryTiff::write, MemoryTiff::seek, MemoryTiff::close,
                               MemoryTiff::size, MemoryTiff::map, MemoryTiff::unmap);
    if (tif == nullptr) throw writeFailure(path, ENOMEM);
    std::unique_ptr<TIFF, void (*)(TIFF*)> open(tif, TIFFClose);
    try {
        unsigned directory = 0;
        for (const CImg<float>& page : pages)
            cimg_forZ(page, z) page._save_tiff(tif, directory++, z, 0, nullptr, nullptr);
    } catch (const cimg_library::CImgException&) {
        memory.failed = true;
    }
    open.reset();
    // A failed write of the directory is not reported by libtiff.
    if (memory.failed) throw writeFailure(path, ENOMEM);
}

// Hands the encoded file to standard output or to the file replacement:
// nothing reaches the target before the whole file is there.
void deliver(const Encoded& bytes, const std::string& path) {
    if (isStandardOutput(path)) {
        if (const int error = writeAll(imageOutput, bytes.data, bytes.size))
            throw writeFailure(path, error);
        return;
    }
    FileReplacement file(path);
    if (file.error() != 0) throw writeFailure(path, file.error());
    if (const int error = file.write(bytes.data, bytes.size)) throw writeFailure(path, error);
    const bool replaces = file.replaces();
    if (const int error = file.commit()) {
        if (!replaces) throw writeFailure(path, error);
        throw std::runtime_error("Failed to replace file '" + path + "': " + std::strerror(error) +
                                 ".");
    }
}

}  // namespace

std::string outputPath(const std::string& infile, const std::string& outfile) {
    if (!outfile.empty()) return outfile;
    std::string path = infile;
    const std::size_t dot = path.find_last_of('.');
    const std::size_t separator = path.find_last_of(kPathSeparators);
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) {
        path.erase(dot);
    }
    return path + ".preprocessed.tif";
}

void checkOutputPages(const std::string& path, const char* infile, unsigned pages) {
    if (pages <= 1 || isTiff(path)) return;
    throw std::runtime_error("Failed to save file '" + path + "': '" + infile + "' holds " +
                             std::to_string(pages) +
                             " pages, and only a TIFF file holds more "
                             "than one.");
}

bool isStandardOutput(const std::string& path) {
    return !path.empty() && path[0] == '-' && (path.size() == 1 || path[1] == '.');
}

void checkOutput(const std::string& path, bool rawValues) {
    const Format& format = formatOf(path);
    if (rawValues && format.bytes) {
        throw std::runtime_error(
            "Failed to save file '" + path +
            "': raw values (-n) need a floating-point format: " + formatList(false) + ".");
    }
    if (isStandardOutput(path)) return;
    if (const int error = writeAccess(path)) throw openFailure(path, error);
}

void saveImage(const CImg<float>& result, const std::string& path) {
    const Format& format = formatOf(path);
    CImg<float> scaled;
    if (format.bytes) scaled = onByteScale(result);
    const CImg<float>& img = format.bytes ? scaled : result;
    if (format.write == nullptr) {
        savePages(CImgList<float>(img, true), path);
        return;
    }
    Encoded bytes;
    encodeStream(img, format, path, bytes);
    deliver(bytes, path);
}

void savePages(const CImgList<float>& pages, const std::string& path) {
    Encoded bytes;
    encodeTiff(pages, path, bytes);
    deliver(bytes, path);
}

ImageOnStandardOutput::ImageOnStandardOutput(bool active) {
    if (!active) return;
    std::cout.flush();
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int error = errno;
        if (saved_ >= 0) close(saved_);
        throw std::runtime_error(std::string("Failed to set standard output aside: ") +
                                 std::strerror(error) + ".");
    }
    imageOutput = saved_;
}

ImageOnStandardOutput::~ImageOnStandardOutput() {
    if (saved_ < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    imageOutput = STDOUT_FILENO;
}

}  // namespace kest
