// The road of one image file: read, rescale, normalise, denoise, flatten,
// restore through libkest, scale back, normalise, write.
#ifndef KEST_PREPROCESSOR_H
#define KEST_PREPROCESSOR_H

#include <string>

#include "cimg_forward.h"
#include "failure_log.h"
#include "settings.h"

namespace kest {

class Timer;
struct ImageExtent;

// What became of one input file.
enum class FileResult {
    Written,           // every page restored and written
    WrittenWithBlank,  // written, with a page that had nothing to restore as zeros
    Skipped,           // nothing written, after a line saying why
};

class Preprocessor : public PreprocessorSettings {
   public:
    // Also silences libtiff warnings and the image library's own reports.
    Preprocessor();

    // Prints the request; the library runs on one thread whatever is asked.
    void setThreadCount(int n);

    // Reads `infile`, restores it and writes the result to `outfile`, or to
    // the name outputPath derives when `outfile` is empty. An output that
    // cannot be written is refused before the file is read. A page without
    // contrast in a file of several is written as zeros; any other failure
    // skips the file, after a line naming the file (and page) and the stage
    // that failed. An image library failure leaves as std::runtime_error.
    FileResult processFile(const char* infile, const std::string& outfile);

    // The pipeline; false (after a line in `log` saying why) when imgOut
    // holds no result.
    bool precondition(const cimg_library::CImg<float>& input, cimg_library::CImg<float>& imgFlat,
                      cimg_library::CImg<float>& imgOut, const FailureLog& log = FailureLog());

   private:
    enum class PageResult { Restored, Blank, Failed };

    // Reads the pages of `infile`, whose result goes to `path`; false after
    // saying why the file is skipped.
    bool read(const char* infile, const std::string& path, cimg_library::CImgList<double>& pages,
              const FailureLog& log) const;

    // Restores page i of `pages` into imgOut, or, in a file of several,
    // fills it with zeros when the page has no contrast.
    PageResult processPage(const char* infile, const cimg_library::CImgList<double>& pages,
                           unsigned i, cimg_library::CImg<float>& imgOut);

    // False, after saying so, when an image of `extent` needs more memory
    // than the process may use.
    bool fitsInMemory(const ImageExtent& extent, const FailureLog& log) const;

    // One stage each; false after a line in `log` saying why.
    bool scaleDown(cimg_library::CImg<float>& img, const FailureLog& log) const;
    bool flatten(cimg_library::CImg<float>& img, cimg_library::CImg<float>& imgFlat,
                 const FailureLog& log) const;
    bool restore(cimg_library::CImg<float>& img, cimg_library::CImg<float>& imgOut, Timer& timer,
                 const FailureLog& log) const;

    // After a restoration refused its arguments: what of them the program
    // can tell was wrong, a line each.
    void explainRefusal(const cimg_library::CImg<float>& img, const FailureLog& log) const;
    void scaleBack(cimg_library::CImg<float>& img, int width, int height) const;
};

}  // namespace kest

#endif
