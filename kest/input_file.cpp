/*
 * Reads image files in several formats, first checking from their headers alone what the image
 * library will read later. The constructor opens the file once, recognises its format by its first
 * bytes (or, for formats with no signature, by its extension), and fills one InputPage per page
 * together with the Details that defect() needs: a defect found in the header, a libtiff handle
 * with its directories, or, for text formats, where the pixels start and how to read one. read()
 * calls defect() itself, refuses any defect, rewinds the shared FILE, and only then lets the image
 * library load the pixels.
 */
#include "input_file.h"

#include <CImg.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "png_check.h"
#include "tiff_check.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace kest {

namespace {

enum class Kind { Tiff, Png, Pnm, Pfm, Bmp, Cimg, Ascii };

// The formats the image library reads without outside programs or
// libraries that are not built in. Others (the image library's text
// tables, medical and scientific volumes, JPEG) are refused.
const char* const kReadable =
    "TIFF, PNG, PGM, PPM, PBM, PNK, BMP and PFM files, .cimg files (also without an extension) "
    "and .asc files";

// Compares case-insensitively with the extension that split_filename returns, so "" matches a name
// without one, and "A.TIF" matches "tif".
bool hasExtension(const char* path, const char* ext) {
    return !cimg_library::cimg::strcasecmp(cimg_library::cimg::split_filename(path), ext);
}

// "%.0f" prints a whole number without an exponent, so 1e10 becomes "10000000000" rather than
// "1e+10".
std::string count(double n) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", n);
    return text;
}

// A negative `present` is shown as 0; binaryDefect gives one when the position already lies past
// the file's end.
std::string truncated(double declared, double present, const char* what) {
    return "truncated: its header declares " + count(declared) + " " + what + ", the file holds " +
           count(std::max(present, 0.0));
}

// The image library's exception text without its notation of the image
// and the function: the cause alone.
std::string causeOf(const cimg_library::CImgException& e) {
    // A text such as "X::f(): cause.\n" becomes "cause". Text without "(): " is kept whole, and
    // only its trailing dots and newlines are removed.
    const std::string text = e.what();
    const std::size_t at = text.find("(): ");
    std::string cause = at == std::string::npos ? text : text.substr(at + 4);
    while (!cause.empty() && (cause.back() == '.' || cause.back() == '\n')) cause.pop_back();
    return cause;
}

}  // namespace

// `kind` selects the reader in each switch, and `name` is the format named in refuse's message.
struct InputFile::Format {
    Kind kind;
    const char* name;
};

// What the headers tell beyond the pages' sizes.
struct InputFile::Details {
    // Owns the libtiff handle and closes it with TIFFClose; it stays null for every other format.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff{nullptr, TIFFClose};
    TiffPages tiffPages;
    std::string headerDefect;  // found while the headers were read
    // Text formats: where the pixels start, how many the header declares,
    // and how the image library reads one.
    long pixelsAt = 0;
    double pixels = 0;
    // Set only by the PNM text types and .asc; when it is set, defect() counts values with it.
    bool (*readPixel)(std::FILE*) = nullptr;
};

namespace {

const InputFile::Format kTiff{Kind::Tiff, "TIFF"}, kPng{Kind::Png, "PNG"}, kPnm{Kind::Pnm, "PNM"},
    kPfm{Kind::Pfm, "PFM"}, kBmp{Kind::Bmp, "BMP"}, kCimg{Kind::Cimg, ".cimg"},
    kAscii{Kind::Ascii, ".asc"};

// The first line that is no comment, as the image library's PNM and PFM
// readers find it: 'P' and the type.
char netpbmType(const std::string& head) {
    // Skips whole comment lines first. For "# note\nP5 640 480", `at` ends on 'P', the type is
    // '5', and the following space ends the token, so '5' is returned.
    std::size_t at = 0;
    while (at < head.size() && head[at] == '#') {
        at = head.find('\n', at);
        if (at == std::string::npos) return 0;
        ++at;
    }
    if (head.size() < at + 2 || head[at] != 'P') return 0;
    const char type = head[at + 1];
    const bool ends =
        head.size() == at + 2 || std::isspace(static_cast<unsigned char>(head[at + 2]));
    // "P50" is not a type: the character after the type must be whitespace or the end of what was
    // read.
    return ends ? type : 0;
}

const InputFile::Format* recognise(std::FILE* file, const char* path) {
    char bytes[512];
    // Reads at most 512 bytes from the start; the constructor rewinds again before the header
    // readers run.
    std::rewind(file);
    const std::string head(bytes, std::fread(bytes, 1, sizeof bytes, file));
    // Classic TIFF and BigTIFF, in both byte orders.
    for (const char* magic : {"II*\0", "MM\0*", "II+\0", "MM\0+"})
        if (head.compare(0, 4, magic, 4) == 0) return &kTiff;
    if (pngHeader(file).isPng) return &kPng;
    // Named as the formats the program is made for, a file must be one of
    // them.
    if (hasExtension(path, "tif") || hasExtension(path, "tiff") || hasExtension(path, "png"))
        return nullptr;
    // These checks come after the .tif/.png test, so a file named .tif that starts with "BM" is
    // refused rather than read as BMP.
    if (head.compare(0, 2, "BM") == 0) return &kBmp;
    const char type = netpbmType(head);
    if (type != 0 && std::strchr("12345689", type) != nullptr) return &kPnm;
    if (type == 'F' || type == 'f') return &kPfm;
    if (hasExtension(path, "asc")) return &kAscii;
    // Any file with another extension and no signature is refused.
    if (hasExtension(path, "cimg") || hasExtension(path, "")) return &kCimg;
    return nullptr;
}

// The readers below take the header's fields with the very calls the
// image library's readers make, so that both see the same sizes.

bool oneInteger(std::FILE* file) {
    int v;
    // Accepts any successful conversion, matching the library's own test for one text value.
    return std::fscanf(file, "%d", &v) > 0;
}
bool threeIntegers(std::FILE* file) {
    int r, g, b;
    return std::fscanf(file, "%d %d %d", &r, &g, &b) == 3;
}
bool oneValue(std::FILE* file) {
    double v;
    // After the value, skips everything that cannot start a number, such as separators.
    return std::fscanf(file, "%lf%*[^0-9.eEinfa+-]", &v) == 1;
}

// Skips comment lines and empty lines, then reads the next line.
int readHeaderLine(std::FILE* file, std::vector<char>& item, const char* format) {
    int err;
    // fscanf returns 0 when the line is empty, because [^\n] matches nothing. Both that case and a
    // '#' line consume one character (the newline) and try again; EOF ends the loop.
    while ((err = std::fscanf(file, format, item.data())) != EOF && (item[0] == '#' || !err))
        std::fgetc(file);
    return err;
}

// Binary pixels of `bytes` from the current position on.
std::string binaryDefect(std::FILE* file, double bytes, double fileBytes) {
    // Example: pixels start at 15, 307200 bytes are declared, and the file has 307000 bytes, so
    // the result is "…declares 307200 bytes of pixels, the file holds 306985".
    const double at = static_cast<double>(std::ftell(file));
    if (at + bytes <= fileBytes) return "";
    return truncated(bytes, fileBytes - at, "bytes of pixels");
}

void readPnm(std::FILE* file, double fileBytes, InputFile::Details& d, InputPage& page) {
    std::vector<char> item(16384, 0);
    unsigned type = 0, w = 0, h = 0, depth = 1, colormax = 255;
    readHeaderLine(file, item, "%16383[^\n]");
    std::sscanf(item.data(), " P%u", &type);
    readHeaderLine(file, item, " %16383[^\n]");
    // P1 and P4 have no maximum. With only two numbers, or a third that is the depth of P5, P8 or
    // P9, the maximum is on the next line; otherwise the third number is taken as the maximum and
    // the depth reset to 1.
    const int err = std::sscanf(item.data(), " %u %u %u %u", &w, &h, &depth, &colormax);
    if (err < 2) {
        d.headerDefect = "no width and height in its header";
        return;
    }
    if (type != 1 && type != 4) {
        if (err == 2 || (err == 3 && (type == 5 || type == 8 || type == 9))) {
            readHeaderLine(file, item, " %16383[^\n]");
            std::sscanf(item.data(), "%u", &colormax);
        } else {
            colormax = depth;
            depth = 1;
        }
    }
    // Consumes the single whitespace character that separates the header from binary pixels.
    std::fgetc(file);
    page.width = w;
    page.height = h;
    page.depth = type == 4 || type == 5 || type == 8 || type == 9 ? depth : 1;
    page.channels = type == 3 || type == 6 ? 3 : 1;
    const double pixels = page.width * page.height * page.depth;
    // 640×480 P5 is 307200 bytes with a maximum of 255 and 614400 with 65535.
    const double sampleBytes = colormax < 256 ? 1 : 2;
    switch (type) {
        case 1:
        case 2:
        case 3:
            // Text types are not counted here: textDefect later counts values from this position.
            d.pixelsAt = std::ftell(file);
            d.pixels = pixels;
            d.readPixel = type == 3 ? threeIntegers : oneInteger;
            return;
        case 4:
            d.headerDefect =
                binaryDefect(file, std::ceil(page.width / 8) * page.height * page.depth, fileBytes);
            return;
        case 5:
            d.headerDefect = binaryDefect(file, pixels * sampleBytes, fileBytes);
            return;
        case 6:
            d.headerDefect = binaryDefect(file, pixels * 3 * sampleBytes, fileBytes);
            return;
        default:  // 32-bit integers or floats
            d.headerDefect = binaryDefect(file, pixels * 4, fileBytes);
    }
}

void readPfm(std::FILE* file, double fileBytes, InputFile::Details& d, InputPage& page) {
    std::vector<char> item(16384, 0);
    char type = 0;
    int w = 0, h = 0;
    double scale = 0;
    readHeaderLine(file, item, "%16383[^\n]");
    // 'F' means three channels and 'f' grey; each value has 4 bytes, so 100×50 'F' needs 60000
    // bytes.
    std::sscanf(item.data(), " P%c", &type);
    readHeaderLine(file, item, " %16383[^\n]");
    if (std::sscanf(item.data(), " %d %d", &w, &h) < 2 || w <= 0 || h <= 0) {
        d.headerDefect = "no width and height in its header";
        return;
    }
    readHeaderLine(file, item, " %16383[^\n]");
    // The scale line is read only to move past it; its sign and value do not change the size.
    std::sscanf(item.data(), "%lf", &scale);
    std::fgetc(file);
    page.width = w;
    page.height = h;
    page.channels = type == 'F' ? 3 : 1;
    d.headerDefect = binaryDefect(file, page.width * page.height * page.channels * 4, fileBytes);
}

int32_t little32(const unsigned char* at) {
    // Little-endian, as BMP stores fields; the cast makes a top-down BMP's height negative, hence
    // std::abs below.
    return static_cast<int32_t>(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
                                uint32_t(at[3]) << 24);
}

void readBmp(std::FILE* file, double fileBytes, InputFile::Details& d, InputPage& page) {
    unsigned char header[54] = {};
    if (std::fread(header, 1, sizeof header, file) != sizeof header) {
        d.headerDefect = truncated(sizeof header, fileBytes, "bytes of header");
        return;
    }
    // The standard BMP layout: pixel offset at 0x0A, info header size at 0x0E, width and height at
    // 0x12 and 0x16, bits at 0x1C, compression at 0x1E, colours used at 0x2E.
    const double offset = little32(header + 0x0A), headerSize = little32(header + 0x0E);
    const double w = little32(header + 0x12), h = little32(header + 0x16);
    const int32_t compression = little32(header + 0x1E);
    double colours = little32(header + 0x2E);
    const int bits = header[0x1C] | header[0x1D] << 8;
    // The sizes are set before any refusal, so extent() still reports the declared size of a
    // refused file.
    page.width = std::max(w, 0.0);
    page.height = std::abs(h);
    page.channels = 3;
    if (compression == 1 || compression == 2) {
        d.headerDefect = "run-length compressed pixels";
        return;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        d.headerDefect = std::to_string(bits) + " bits per pixel";
        return;
    }
    if (w < 0) {
        d.headerDefect = "a negative width";
        return;
    }
    // Rows padded to 4 bytes, after the colour table, where the header
    // says they begin when that is further on.
    const double rowBytes = bits == 1   ? std::ceil(w / 8)
                            : bits == 4 ? std::ceil(w / 2)
                                        : w * bits / 8;
    // 24 bits at width 3 gives 9 bytes, padded by 3 to 12.
    const double padded = rowBytes + std::fmod(4 - std::fmod(rowBytes, 4), 4);
    // A palette format that declares 0 colours gets the full table: 8 bits gives 256 entries, or
    // 1024 bytes.
    if (bits < 16 && colours == 0) colours = 1 << bits;
    if (bits >= 16) colours = 0;
    if (colours < 0) {
        d.headerDefect = "a negative number of colours";
        return;
    }
    double start = 14 + std::max(headerSize, 40.0) + 4 * colours;
    start = std::max(start, offset + std::max(headerSize, 40.0) - headerSize);
    const double end = start + page.height * padded;
    if (end > fileBytes) {
        // The counts exclude the 54 bytes already read.
        d.headerDefect = truncated(end - sizeof header, fileBytes - sizeof header,
                                   colours > 0 ? "bytes of colours and pixels" : "bytes of pixels");
    }
}

// Bytes of one value of a pixel type, as the image library names them.
double cimgValueBytes(const char* type) {
    const std::pair<const char*, double> types[] = {
        {"bool", 1},
        {"uint8", 1},
        {"unsigned_char", 1},
        {"uchar", 1},
        {"int8", 1},
        {"char", 1},
        {"uint16", 2},
        {"unsigned_short", 2},
        {"ushort", 2},
        {"int16", 2},
        {"short", 2},
        {"uint32", 4},
        {"unsigned_int", 4},
        {"uint", 4},
        {"int32", 4},
        {"int", 4},
        {"unsigned_long", sizeof(long)},
        {"ulong", sizeof(long)},
        {"long", sizeof(long)},
        {"uint64", 8},
        {"unsigned_int64", 8},
        {"int64", 8},
        {"float32", 4},
        {"float", 4},
        {"float64", 8},
        {"double", 8},
    };
    for (const auto& [name, bytes] : types)
        if (!cimg_library::cimg::strcasecmp(name, type)) return bytes;
    // 0 marks a type the library does not know; readCimg takes it as no header.
    return 0;
}

// A line of at most 255 characters, as the image library reads the lines
// of a .cimg header; false at the end of the file.
bool cimgLine(std::FILE* file, char (&line)[256]) {
    int i = 0, j = 0;
    while ((i = std::fgetc(file)) != '\n' && i >= 0 && j < 255) line[j++] = static_cast<char>(i);
    line[j] = 0;
    // False only when the end of the file comes before any character; a last line without a
    // newline still counts.
    return i >= 0 || j > 0;
}

// Several images are read as one volume, stacked along z and padded to the
// largest.
void readCimg(std::FILE* file, double fileBytes, InputFile::Details& d, InputPage& page) {
    char line[256] = {}, type[256] = {}, endian[256] = {};
    bool more = true;
    do more = cimgLine(file, line);
    while (line[0] == '#' && more);
    unsigned images = 0;
    // Count, value type and byte order, each separated by any one character; only the first two
    // are required.
    if (std::sscanf(line, "%u%*c%255[A-Za-z123468_]%*c%255[sA-Za-z_ ]", &images, type, endian) <
            2 ||
        cimgValueBytes(type) == 0) {
        d.headerDefect = "no image list in its first line";
        return;
    }
    // Starts from zero, so the maxima and the depth sum add up only the non-empty images.
    page = {0, 0, 0, 0};
    for (unsigned l = 0; l < images; ++l) {
        unsigned w = 0, h = 0, depth = 0, c = 0;
        unsigned long long packed = 0;
        const bool read = cimgLine(file, line);
        const int err = std::sscanf(line, "%u %u %u %u #%llu", &w, &h, &depth, &c, &packed);
        if (!read || err < 4) {
            d.headerDefect = read ? "no size for image " + std::to_string(l + 1)
                                  : truncated(images, l, "images");
            return;
        }
        const double values = double(w) * h * depth * c;
        // An image with a side of 0 has no pixel data and adds nothing to the volume.
        if (values == 0) continue;
        page.width = std::max(page.width, double(w));
        page.height = std::max(page.height, double(h));
        // Example: 10×10×1×3 and 20×5×2×1 give one page of 20×10, depth 3, with 3 channels.
        page.depth += depth;
        page.channels = std::max(page.channels, double(c));
        if (values >= 4294967296.0) {
            d.headerDefect = "image " + std::to_string(l + 1) + " of more values than it can hold";
            return;
        }
        // "#n" after the four sizes marks compressed data; its size cannot be checked from the
        // header.
        if (err == 5) {
            d.headerDefect = "compressed data";
            return;
        }
        const double bytes = values * cimgValueBytes(type);
        if (!(d.headerDefect = binaryDefect(file, bytes, fileBytes)).empty()) return;
        // Moves past this image's pixels to the next size line.
        std::fseek(file, static_cast<long>(bytes), SEEK_CUR);
    }
}

void readAscii(std::FILE* file, InputFile::Details& d, InputPage& page) {
    char line[256] = {};
    // Height, depth and channels default to 1 when the first line omits them; a missing width
    // leaves 0 and is refused.
    unsigned w = 0, h = 1, depth = 1, c = 1;
    if (std::fscanf(file, "%255[^\n]", line) != 1) line[0] = 0;
    std::sscanf(line, "%u%*c%u%*c%u%*c%u", &w, &h, &depth, &c);
    // Moves to the first value. Reaching the end of the file there clears the stream's flags, so
    // the position is still recorded.
    if (std::fscanf(file, "%*[^0-9.eEinfa+-]") < 0) std::clearerr(file);
    if (!w || !h || !depth || !c) {
        d.headerDefect = "no image size in its first line";
        return;
    }
    page = {double(w), double(h), double(depth), double(c)};
    d.pixelsAt = std::ftell(file);
    d.pixels = page.width * page.height * page.depth * page.channels;
    d.readPixel = oneValue;
}

// The pixels of a text format, counted up to the number declared.
std::string textDefect(std::FILE* file, const InputFile::Details& d) {
    std::fseek(file, d.pixelsAt, SEEK_SET);
    double present = 0;
    while (present < d.pixels && d.readPixel(file)) ++present;
    // Stops at the first value that cannot be read: 12 declared and 9 read gives "…declares 12
    // pixels, the file holds 9".
    return present < d.pixels ? truncated(d.pixels, present, "pixels") : "";
}

// The samples of a grey page stored with 0 as white, turned into those of
// the same picture stored with 0 as black: each bit of an integer sample
// flipped, a float negated.
void blackIsZero(CImg<double>& page, const TiffPage& stored) {
    if (stored.photometric != PHOTOMETRIC_MINISWHITE || tiffReadAsRgba(stored)) return;
    // For unsigned 8-bit, 255 − x flips each bit (200 becomes 55). For signed integers, −1 − x
    // equals ~x.
    const double largest =
        stored.format == SAMPLEFORMAT_INT ? -1.0 : std::ldexp(1.0, stored.bits) - 1.0;
    const bool floats = stored.format == SAMPLEFORMAT_IEEEFP;
    double* grey = page.data();
    const std::size_t n = static_cast<std::size_t>(page.width()) * page.height() * page.depth();
    for (std::size_t k = 0; k < n; ++k) grey[k] = floats ? -grey[k] : largest - grey[k];
}

// An image with a side of 0 is empty, as the image library makes it.
InputPage asRead(const InputPage& page) {
    // 0×480 with 3 channels becomes all zeros.
    if (page.width * page.height * page.depth * page.channels == 0) return {0, 0, 0, 0};
    return page;
}

}  // namespace

InputFile::InputFile(const char* path) : path_(path), details_(std::make_unique<Details>()) {
    file_ = std::fopen(path, "rb");
    if (file_ == nullptr) {
        throw std::runtime_error("Failed to open file '" + path_ + "': " + std::strerror(errno) +
                                 ".");
    }
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
        // A folder is reported as EISDIR; another non-regular file takes errno, or "not a regular
        // file" when errno is 0.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        std::fclose(file_);
        file_ = nullptr;
        throw std::runtime_error("Failed to read file '" + path_ + "': " +
                                 (error != 0 ? std::strerror(error) : "not a regular file") + ".");
    }
    fileBytes_ = static_cast<double>(st.st_size);
    format_ = recognise(file_, path);
    if (format_ == nullptr) {
        std::fclose(file_);
        file_ = nullptr;
        throw std::runtime_error("Failed to recognize format of file '" + path_ +
                                 "': the program reads " + kReadable + ".");
    }
    std::rewind(file_);
    Details& d = *details_;
    InputPage page;
    switch (format_->kind) {
        case Kind::Tiff: {
            // The image library reads TIFF files by name, libtiff itself.
            TIFFSetWarningHandler(nullptr);
            TIFFSetErrorHandler(nullptr);
            // libtiff reads its header from where the descriptor stands.
            const int fd = dup(fileno(file_));
            const bool atStart = fd >= 0 && lseek(fd, 0, SEEK_SET) == 0;
            d.tiff.reset(atStart ? TIFFFdOpen(fd, path, "r") : nullptr);
            if (!d.tiff) {
                // Closed here only because no TIFF handle took ownership of it.
                if (fd >= 0) close(fd);
                d.headerDefect =
                    "its first directory cannot be read (the file is truncated or damaged)";
                return;
            }
            d.tiffPages = tiffPages(d.tiff.get());
            for (const TiffPage& p : d.tiffPages.pages)
                pages_.push_back(asRead({double(p.width), double(p.height), 1, double(p.samples)}));
            return;
        }
        case Kind::Png: {
            const PngHeader header = pngHeader(file_);
            // At least one channel, so the page is not reported as empty.
            page = {header.width, header.height, 1, double(std::max(header.channels, 1))};
            break;
        }
        case Kind::Pnm:
            readPnm(file_, fileBytes_, d, page);
            break;
        case Kind::Pfm:
            readPfm(file_, fileBytes_, d, page);
            break;
        case Kind::Bmp:
            readBmp(file_, fileBytes_, d, page);
            break;
        case Kind::Cimg:
            readCimg(file_, fileBytes_, d, page);
            break;
        case Kind::Ascii:
            readAscii(file_, d, page);
            break;
    }
    pages_.push_back(asRead(page));
}

InputFile::~InputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

ImageExtent InputFile::extent() const {
    ImageExtent e;
    for (const InputPage& p : pages_)
        e.addPage(p.width, p.height, p.width * p.height * p.depth * p.channels);
    return e;
}

std::string InputFile::defect() {
    const Details& d = *details_;
    // A header defect takes priority over the checks that read data.
    if (!d.headerDefect.empty()) return d.headerDefect;
    switch (format_->kind) {
        case Kind::Tiff:
            return tiffDefect(d.tiff.get(), d.tiffPages, fileBytes_);
        case Kind::Png:
            return pngDefect(file_);
        default:
            // Binary formats other than TIFF and PNG were fully size-checked by their header
            // readers, so they return empty.
            return d.readPixel != nullptr ? textDefect(file_, d) : "";
    }
}

void InputFile::refuse(const std::string& cause) const {
    throw std::runtime_error("Failed to read " + std::string(format_->name) + " file '" + path_ +
                             "': " + cause + ".");
}

void InputFile::read(CImgList<double>& pages) {
    const std::string why = defect();
    if (!why.empty()) refuse(why);
    // defect() reads through file_ and moves its position; the library's readers start at the
    // beginning.
    std::rewind(file_);
    try {
        if (format_->kind == Kind::Tiff) {
            // The image library reads the pages of a TIFF file as one volume,
            // padded to the largest, unless it reads them as a list.
            if (pages_.size() > 1) {
                pages.load_tiff(path_.c_str());
            } else {
                pages.assign(1);
                pages[0].load_tiff(path_.c_str());
            }
            const std::vector<TiffPage>& stored = details_->tiffPages.pages;
            // Pages are matched to directories by index; the loop stops at the shorter of the two
            // lists.
            for (unsigned i = 0; i < pages.size() && i < stored.size(); ++i)
                blackIsZero(pages[i], stored[i]);
            return;
        }
        pages.assign(1);
        CImg<double>& img = pages[0];
        switch (format_->kind) {
            case Kind::Png:
                img.load_png(file_);
                break;
            case Kind::Pnm:
                img.load_pnm(file_);
                break;
            case Kind::Pfm:
                img.load_pfm(file_);
                break;
            case Kind::Bmp:
                img.load_bmp(file_);
                break;
            case Kind::Cimg:
                img.load_cimg(file_);
                break;
            default:
                img.load_ascii(file_);
        }
    } catch (const cimg_library::CImgException& e) {
        // Emptied so a failed read leaves no partly loaded pages behind.
        pages.assign();
        refuse(causeOf(e));
    }
}

}  // namespace kest
