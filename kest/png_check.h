// A look at a PNG file through libpng before the image library reads it.
// The image library's PNG reader sets aside every row the header declares
// before it reads the first one, so a few bytes that declare a million rows
// of a million pixels keep it allocating for minutes; a file whose rows do
// not all decode is refused beforehand.
#ifndef KEST_PNG_CHECK_H
#define KEST_PNG_CHECK_H

#include <cstdio>
#include <string>

namespace kest {

// What the start of a file says: whether it holds a PNG image, and the
// size and channels (as the image library reads them) that its header
// chunk declares; 0 where it declares nothing.
struct PngHeader {
    bool isPng = false;
    double width = 0, height = 0;
    int channels = 0;
};
PngHeader pngHeader(std::FILE* file);

// Why the PNG file open as `file` cannot be read, in libpng's words; empty
// when it can. Decodes every row, one at a time.
std::string pngDefect(std::FILE* file);

}  // namespace kest

#endif
