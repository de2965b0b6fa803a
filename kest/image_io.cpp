#include "image_io.h"

#include <CImg.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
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

// libtiff reports some failed writes (of the directory, at the end) as
// success; such a file does not read back, page for page.
bool readsBack(const cimg_library::CImgList<float>& pages, const std::string& path) {
    try {
        cimg_library::CImgList<float> back;
        back.load_tiff(path.c_str());
        if (back.size() != pages.size()) return false;
        for (unsigned i = 0; i < pages.size(); ++i)
            if (back[i].width() != pages[i].width() || back[i].height() != pages[i].height())
                return false;
        return true;
    } catch (const cimg_library::CImgException&) {
        return false;
    }
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The formats that the image library writes by itself into one file. All
// but TIFF (libtiff, by name) go through a stream of the program's own, so
// that a failed or short write is seen; the file name is passed on for the
// library's messages and for what it writes of the name itself.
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

// Writes through `file` (null when it could not be opened) and closes it;
// any write that fell short, including the flush at the close, is a
// failure.
void writeStream(const CImg<float>& img, const Format& format, std::FILE* file,
                 const std::string& path) {
    if (file == nullptr) throw openFailure(path, errno);
    errno = 0;
    std::string failure;
    try {
        format.write(img, file, path.c_str());
    } catch (const cimg_library::CImgException& e) {
        failure = e.what();
    }
    // A write that fell short explains a failure of the image library too
    // (libpng's is "unknown").
    int error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    if (!failure.empty() && error == 0) {
        std::fclose(file);
        throw std::runtime_error(failure);
    }
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0) throw writeFailure(path, error);
}

// libtiff by name, so that the image library's messages name `path`.
void writeTiff(const CImgList<float>& pages, const std::string& name, const std::string& path) {
    try {
        pages.save_tiff(name.c_str());
    } catch (const cimg_library::CImgException& e) {
        throw std::runtime_error(replaceAll(e.what(), name, path));
    }
    // Only a regular file keeps what was written: a device or a FIFO reads
    // back something else, or nothing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(name, ec) && !readsBack(pages, name)) {
        throw std::runtime_error("Failed to write file '" + path + "' completely.");
    }
}

void commit(FileReplacement& file, const std::string& path) {
    if (const int error = file.commit()) {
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
    return path.size() >= 1 && path[0] == '-' && (path.size() == 1 || path[1] == '.') &&
           !isTiff(path);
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
    if (isStandardOutput(path)) {
        const int fd = dup(imageOutput);
        std::FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (out == nullptr && fd >= 0) {
            const int error = errno;
            close(fd);
            errno = error;
        }
        writeStream(img, format, out, path);
        return;
    }
    FileReplacement file(path);
    if (file.error() != 0) throw writeFailure(path, file.error());
    writeStream(img, format, std::fopen(file.name().c_str(), "wb"), path);
    commit(file, path);
}

void savePages(const CImgList<float>& pages, const std::string& path) {
    FileReplacement file(path);
    if (file.error() != 0) throw writeFailure(path, file.error());
    writeTiff(pages, file.name(), path);
    commit(file, path);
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
