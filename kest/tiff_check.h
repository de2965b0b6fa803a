// A look at a TIFF file through libtiff before the image library reads it.
// The image library's TIFF reader trusts the file: after a strip or tile it
// cannot read it uses the handle it has just closed, it writes every sample
// of a pixel into an image that may have fewer channels, it copies more than
// a strip or tile holds when their layout disagrees with its own count, and
// it never ends on zero rows per strip. A file that would lead it there is
// refused beforehand.
#ifndef KEST_TIFF_CHECK_H
#define KEST_TIFF_CHECK_H

#include <string>

namespace kest {

// Why the image library cannot read the TIFF file `path` safely; empty when
// it can, and when `path` is no TIFF file at all (the image library then
// goes its own way). Reads every strip or tile the image library would read.
std::string tiffDefect(const char* path);

// The number of images (directories) in the TIFF file `path`; 0 when it is
// no TIFF file.
unsigned tiffPageCount(const char* path);

}  // namespace kest

#endif
