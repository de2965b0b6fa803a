// A look at a TIFF file through libtiff before the image library reads it.
// The image library's TIFF reader trusts the file: after a strip or tile it
// cannot read it uses the handle it has just closed, it writes every sample
// of a pixel into an image that may have fewer channels, it copies more than
// a strip or tile holds when their layout disagrees with its own count, and
// it never ends on zero rows per strip. A file that would lead it there is
// refused beforehand.
#ifndef KEST_TIFF_CHECK_H
#define KEST_TIFF_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

typedef struct tiff TIFF;

namespace kest {

// One directory (page) of a TIFF file as its fields declare it.
struct TiffPage {
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 8, format = 1, photometric = 0;
};

// Every page of the open TIFF file; `complete` is false when the chain of
// directories breaks off (a directory that cannot be read, or a link past
// the end of the file) instead of ending where the file says it ends.
struct TiffPages {
    std::vector<TiffPage> pages;
    bool complete = true;
};
TiffPages tiffPages(TIFF* tif);

// Why the image library cannot read the open TIFF file, of `fileBytes`
// bytes and the `pages` that tiffPages found in it, safely and completely;
// empty when it can. Reads every strip or tile the image library would
// read, of every page.
std::string tiffDefect(TIFF* tif, const TiffPages& pages, double fileBytes);

// Pages that the image library reads through libtiff's RGBA interface come
// out as libtiff renders them, white where the file says white; the others
// come out as their stored samples.
bool tiffReadAsRgba(const TiffPage& page);

}  // namespace kest

#endif
