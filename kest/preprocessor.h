// The road of one image file: read, rescale, normalise, denoise, flatten,
// restore through libkest, scale back, normalise, write.
#ifndef KEST_PREPROCESSOR_H
#define KEST_PREPROCESSOR_H

#include <string>

#include "cimg_forward.h"
#include "settings.h"

namespace kest {

class Timer;
struct ImageExtent;

class Preprocessor : public PreprocessorSettings {
   public:
    // Also silences libtiff warnings and the image library's own reports.
    Preprocessor();

    // Prints the request; the library runs on one thread whatever is asked.
    void setThreadCount(int n);

    // Reads `infile`, restores it and writes the result to `outfile`, or to
    // the name outputPath derives when `outfile` is empty. An output that
    // cannot be written is refused before the file is read. True when the
    // result was written; false, after a message naming the stage that
    // failed, when the file was skipped. An image library failure leaves as
    // std::runtime_error.
    bool processFile(const char* infile, const std::string& outfile);

    // The pipeline; false (after printing why) when imgOut holds no result.
    bool precondition(const cimg_library::CImg<float>& input, cimg_library::CImg<float>& imgFlat,
                      cimg_library::CImg<float>& imgOut);

   private:
    // Reads the pages of `infile`, whose result goes to `path`; false after
    // saying why the file is skipped.
    bool read(const char* infile, const std::string& path,
              cimg_library::CImgList<double>& pages) const;

    // Restores page i of `pages` into imgOut; false after saying why not.
    bool processPage(const char* infile, const cimg_library::CImgList<double>& pages, unsigned i,
                     cimg_library::CImg<float>& imgOut);

    // False, after saying so, when an image of `extent` needs more memory
    // than the process may use.
    bool fitsInMemory(const ImageExtent& extent) const;

    // One stage each; false after printing why the file is skipped.
    bool scaleDown(cimg_library::CImg<float>& img) const;
    bool flatten(cimg_library::CImg<float>& img, cimg_library::CImg<float>& imgFlat) const;
    bool restore(cimg_library::CImg<float>& img, cimg_library::CImg<float>& imgOut,
                 Timer& timer) const;
    void scaleBack(cimg_library::CImg<float>& img, int width, int height) const;
};

}  // namespace kest

#endif
