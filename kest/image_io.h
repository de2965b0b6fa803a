// The program's result files: which name a result gets, and writing it so
// that a failed write loses nothing. Inputs come in through input_file.h.
#ifndef KEST_IMAGE_IO_H
#define KEST_IMAGE_IO_H

#include <string>

#include "cimg_forward.h"

namespace kest {

// Refuses, with a std::runtime_error, to write `pages` pages of `infile`
// to a format that holds one.
void checkOutputPages(const std::string& path, const char* infile, unsigned pages);

// "-" and "-.ext" name standard output: "-.ext" in the format of its
// extension, "-" in the image library's own (.cimg).
bool isStandardOutput(const std::string& path);

// `outfile` when given; otherwise `infile` without the extension of its file
// name, followed by ".preprocessed.tif", next to the input.
std::string outputPath(const std::string& infile, const std::string& outfile);

// Refuses, with a std::runtime_error, an output that saveImage could not
// write, before any work is spent on it: a format that the program does not
// write (the message lists those it does), raw values (`rawValues`) for a
// format of 8-bit samples, or a path that cannot be opened for writing.
void checkOutput(const std::string& path, bool rawValues);

// Writes `img` to `path` in the format that its extension names; formats of
// 8-bit samples get the [0, 1] result scaled to 0 ... 255. The file is
// encoded whole in memory before the target is touched, then goes to
// standard output or through the file replacement (a new file that replaces
// a regular file once it is complete, or a write in place for which the
// room is reserved first). A failure leaves the old file as it was and comes
// out as a std::runtime_error that names `path` and the system's cause.
void saveImage(const cimg_library::CImg<float>& img, const std::string& path);

// Writes several pages to `path` as one TIFF file, in order, as saveImage
// writes one.
void savePages(const cimg_library::CImgList<float>& pages, const std::string& path);

// While it lives, and when `active`, standard output carries nothing but
// the images that saveImage writes there: every console line, the
// library's among them, goes to standard error.
class ImageOnStandardOutput {
   public:
    explicit ImageOnStandardOutput(bool active);
    ~ImageOnStandardOutput();
    ImageOnStandardOutput(const ImageOnStandardOutput&) = delete;
    ImageOnStandardOutput& operator=(const ImageOnStandardOutput&) = delete;

   private:
    int saved_ = -1;  // the original standard output, kept for the image
};

}  // namespace kest

#endif
