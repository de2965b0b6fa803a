// The program's image files: which name a result gets, reading an input
// safely, and writing a result so that a failed write loses nothing.
#ifndef KEST_IMAGE_IO_H
#define KEST_IMAGE_IO_H

#include <string>

namespace cimg_library {
template <typename T>
struct CImg;
}

namespace kest {

// Reads an image file by the image library's load by file name, after a
// file named as TIFF or PNG that holds neither, and a TIFF or PNG file that
// it cannot read safely, have been refused with a std::runtime_error. The
// image library's failures leave as its own exception.
void readImage(const char* path, cimg_library::CImg<double>& img);

// `outfile` when given; otherwise `infile` without the extension of its file
// name, followed by ".preprocessed.tif", next to the input.
std::string outputPath(const std::string& infile, const std::string& outfile);

// Writes `img` to `path` in the format its extension names, through a new
// file that replaces `path` only once it is complete and reads back; the
// image library's messages name `path`, as if it were written directly.
// A failure leaves as std::runtime_error (or the image library's exception).
void saveImage(const cimg_library::CImg<float>& img, const std::string& path);

}  // namespace kest

#endif
