#include "tiff_check.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace kest {

namespace {

// The fields of one directory as the image library reads them, with its
// defaults for the ones that are missing.
struct Layout {
    uint16_t spp = 1, bps = 8, photo = 0, format = 1, config = PLANARCONFIG_CONTIG;
    bool hasSpp = false, hasConfig = false, tiled = false;
    uint32_t nx = 1, ny = 1, tw = 1, th = 1, rowsPerStrip = UINT32_MAX;

    explicit Layout(TIFF* tif) {
        hasSpp = TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &nx);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &ny);
        TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo);
        hasConfig = TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &config);
        tiled = TIFFIsTiled(tif);
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    }

    unsigned channels() const { return !hasSpp || photo >= 3 ? (photo > 1 ? 3 : 1) : spp; }
};

class Buffer {
   public:
    explicit Buffer(tmsize_t size) : bytes(size > 0 ? new unsigned char[size] : nullptr) {}
    unsigned char* data() const { return bytes.get(); }

   private:
    std::unique_ptr<unsigned char[]> bytes;
};

// Every strip the image library reads, in its order, of `samples` planes
// (1 when the samples are interleaved), with `perRow` values to a row.
std::string checkStrips(TIFF* tif, const Layout& l, uint16_t samples, uint64_t perRow) {
    if (l.rowsPerStrip == 0) return "no rows per strip";
    const uint64_t rows = std::min<uint64_t>(l.rowsPerStrip, l.ny);
    const tmsize_t size = TIFFStripSize(tif);
    if (size <= 0 || rows * perRow * (l.bps / 8) > static_cast<uint64_t>(size)) {
        return "strips shorter than their rows";
    }
    Buffer buffer(size);
    for (uint16_t sample = 0; sample < samples; ++sample) {
        for (uint64_t row = 0; row < l.ny; row += l.rowsPerStrip) {
            const uint32_t strip = TIFFComputeStrip(tif, static_cast<uint32_t>(row), sample);
            if (TIFFReadEncodedStrip(tif, strip, buffer.data(), -1) < 0) return "a damaged strip";
        }
    }
    return "";
}

// Every tile the image library reads; within a tile of interleaved samples
// it steps rows by the tile's height, so it may reach (th - 1) * th + tw
// pixels into it.
std::string checkTiles(TIFF* tif, const Layout& l, uint16_t samples, bool interleaved) {
    if (l.tw == 0 || l.th == 0) return "empty tiles";
    const uint64_t reach =
        interleaved ? ((uint64_t{l.th} - 1) * l.th + l.tw) * l.spp : uint64_t{l.th} * l.tw;
    const tmsize_t size = TIFFTileSize(tif);
    if (size <= 0 || reach * (l.bps / 8) > static_cast<uint64_t>(size)) {
        return "tiles smaller than their pixels";
    }
    Buffer buffer(size);
    for (uint16_t sample = 0; sample < samples; ++sample) {
        for (uint64_t row = 0; row < l.ny; row += l.th) {
            for (uint64_t col = 0; col < l.nx; col += l.tw) {
                if (TIFFReadTile(tif, buffer.data(), static_cast<uint32_t>(col),
                                 static_cast<uint32_t>(row), 0, sample) < 0) {
                    return "a damaged tile";
                }
            }
        }
    }
    return "";
}

// The most that one byte of the file can decode to: deflate reaches 1032
// (a 258-byte match in 2 bits), PackBits 64 (128 bytes from 2); 0 where
// no bound is known.
double largestExpansion(TIFF* tif) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1032;
        case COMPRESSION_PACKBITS:
            return 64;
        default:
            return 0;
    }
}

// Before anything is allocated for the pixels a header declares.
bool fileCouldHold(TIFF* tif, const Layout& l, double fileBytes) {
    const double declared = static_cast<double>(l.nx) * l.ny * l.spp * l.bps / 8.0;
    const double expansion = largestExpansion(tif);
    return expansion == 0 || declared <= fileBytes * expansion;
}

std::string checkDirectory(TIFF* tif, double fileBytes) {
    const Layout l(tif);
    if (!fileCouldHold(tif, l, fileBytes)) {
        return std::to_string(l.nx) + " x " + std::to_string(l.ny) +
               " pixels, more than the file could hold";
    }
    if (tiffReadAsRgba({l.nx, l.ny, l.spp, l.bps, l.format, l.photo})) {
        // The raster's size is computed in 32 bits, and a failed read leaves
        // it as it was allocated.
        const uint64_t pixels = uint64_t{l.nx} * l.ny;
        if (pixels == 0) return "no pixels";
        if (pixels > UINT32_MAX / 4) return "too many pixels";
        Buffer raster(static_cast<tmsize_t>(pixels * 4));
        if (TIFFReadRGBAImage(tif, l.nx, l.ny, reinterpret_cast<uint32_t*>(raster.data()), 1) !=
            1) {
            return "damaged pixels";
        }
        return "";
    }
    // The image library reads any sample as an integer or a 32 or 64-bit
    // float: other floats would come out as their bit patterns, complex
    // samples as their parts side by side.
    if (l.format == SAMPLEFORMAT_IEEEFP && l.bps != 32 && l.bps != 64) {
        return std::to_string(l.bps) + "-bit floating-point samples";
    }
    if (l.format == SAMPLEFORMAT_COMPLEXINT || l.format == SAMPLEFORMAT_COMPLEXIEEEFP) {
        return "complex samples";
    }
    // Other sample sizes are not read at all: the image would hold whatever
    // its memory held.
    if (l.bps != 8 && l.bps != 16 && l.bps != 32 && l.bps != 64) {
        return std::to_string(l.bps) + " bits per sample";
    }
    if (l.spp > l.channels()) return "more samples per pixel than channels";
    // Without the tag the image library reads either way.
    const bool interleaved = !l.hasConfig || l.config == PLANARCONFIG_CONTIG;
    const bool planar = !l.hasConfig || l.config != PLANARCONFIG_CONTIG;
    std::string defect;
    if (l.tiled) {
        if (interleaved) defect = checkTiles(tif, l, 1, true);
        if (defect.empty() && planar) defect = checkTiles(tif, l, l.spp, false);
    } else {
        if (interleaved) defect = checkStrips(tif, l, 1, uint64_t{l.nx} * l.spp);
        if (defect.empty() && planar) defect = checkStrips(tif, l, l.spp, l.nx);
    }
    return defect;
}

}  // namespace

TiffPages tiffPages(TIFF* tif) {
    TiffPages result;
    if (!TIFFSetDirectory(tif, 0)) {
        result.complete = false;
        return result;
    }
    for (;;) {
        const Layout l(tif);
        result.pages.push_back({l.nx, l.ny, l.spp, l.bps, l.format, l.photo});
        // libtiff reports the end of the chain and a link it cannot follow
        // alike; only the directory before tells which it is.
        if (TIFFLastDirectory(tif)) break;
        if (!TIFFReadDirectory(tif)) {
            result.complete = false;
            break;
        }
    }
    return result;
}

std::string tiffDefect(TIFF* tif, const TiffPages& pages, double fileBytes) {
    if (!pages.complete) {
        return "the directory after page " + std::to_string(pages.pages.size()) +
               " cannot be read (the file is truncated or damaged)";
    }
    for (std::size_t d = 0; d < pages.pages.size(); ++d) {
        if (!TIFFSetDirectory(tif, static_cast<tdir_t>(d))) {
            return "page " + std::to_string(d + 1) + " cannot be read";
        }
        const std::string defect = checkDirectory(tif, fileBytes);
        if (defect.empty()) continue;
        if (pages.pages.size() == 1) return defect;
        return "page " + std::to_string(d + 1) + ": " + defect;
    }
    return "";
}

bool tiffReadAsRgba(const TiffPage& page) {
    return (page.photometric >= 3 && page.format == 1 && (page.bits == 4 || page.bits == 8) &&
            (page.samples == 1 || page.samples == 3 || page.samples == 4)) ||
           (page.bits == 1 && page.samples == 1);
}

}  // namespace kest
