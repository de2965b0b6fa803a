// A look at a PNG file through libpng before the image library reads it.
// The image library's PNG reader sets aside every row the header declares
// before it reads the first one, so a few bytes that declare a million rows
// of a million pixels keep it allocating for minutes; a file whose rows do
// not all decode is refused beforehand.
#ifndef KEST_PNG_CHECK_H
#define KEST_PNG_CHECK_H

#include <string>

namespace kest {

// Why the PNG file `path` cannot be read, in libpng's words; empty when it
// can, and when `path` is no PNG file at all (the image library then goes
// its own way). Decodes every row, one at a time.
std::string pngDefect(const char* path);

}  // namespace kest

#endif
