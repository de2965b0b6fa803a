#include "image_io.h"

#include <CImg.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "file_replacement.h"
#include "png_check.h"
#include "tiff_check.h"

using cimg_library::CImg;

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

// The image library writes "-" and "-.ext" to standard output (TIFF files
// aside): no file to replace there.
bool isStandardOutput(const std::string& path) {
    return path.size() >= 1 && path[0] == '-' && (path.size() == 1 || path[1] == '.') &&
           !isTiff(path);
}

// The image library reports some failed writes of TIFF (its directory) and
// PNG (the last buffered bytes) as success; such a file does not read back.
bool readsBack(const CImg<float>& img, const std::string& path) {
    const bool tiff = isTiff(path), png = hasExtension(path, "png");
    if (!tiff && !png) return true;
    try {
        CImg<float> back;
        if (tiff) back.load_tiff(path.c_str());
        else back.load_png(path.c_str());
        return back.width() == img.width() && back.height() == img.height();
    } catch (const cimg_library::CImgException&) {
        return false;
    }
}

// A regular file that starts like a TIFF or a PNG file. One named as
// either, the formats the program is made for, must be one of them: the
// image library would try its other readers on it, which believe whatever
// sizes a few stray bytes declare. A file that cannot be read is left to
// the image library's own message.
bool holdsTiffOrPng(const char* path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    char head[8] = {};
    in.read(head, sizeof head);
    const std::string start(head, static_cast<std::size_t>(in.gcount()));
    for (const char* magic : {"II*\0", "MM\0*", "II+\0", "MM\0+", "\x89PNG\r\n\x1a\n"}) {
        const std::size_t length = magic[0] == '\x89' ? 8 : 4;
        if (start.compare(0, length, magic, length) == 0) return true;
    }
    return false;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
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

void readImage(const char* path, CImg<double>& img) {
    if ((isTiff(path) || hasExtension(path, "png")) && !holdsTiffOrPng(path)) {
        throw std::runtime_error("Failed to recognize format of file '" + std::string(path) +
                                 "'.");
    }
    std::string defect = tiffDefect(path);
    if (!defect.empty()) {
        throw std::runtime_error("Failed to read TIFF file '" + std::string(path) + "': " + defect +
                                 ".");
    }
    defect = pngDefect(path);
    if (!defect.empty()) {
        throw std::runtime_error("Failed to read PNG file '" + std::string(path) + "': " + defect +
                                 ".");
    }
    img.load(path);
}

void saveImage(const CImg<float>& img, const std::string& path) {
    if (isStandardOutput(path)) {
        img.save(path.c_str(), -1);
        return;
    }
    replaceFile(path, [&](const std::string& temporary) {
        try {
            img.save(temporary.c_str(), -1);
        } catch (const cimg_library::CImgException& e) {
            throw std::runtime_error(replaceAll(e.what(), temporary, path));
        }
        if (!readsBack(img, temporary)) {
            throw std::runtime_error("Failed to write file '" + path + "' completely.");
        }
    });
}

}  // namespace kest
