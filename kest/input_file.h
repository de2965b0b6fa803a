// The one door through which the program reads an image file. It opens the
// file once, tells its format by its content (by its extension only for
// the formats that have no signature), and answers from the headers alone
// how many pages the file holds, the size of each, and what keeps its
// pixels from being read completely, before anything is allocated for
// them. Only then does the image library read the pixels. The image
// library's own readers believe whatever size a header declares and read
// a short file's missing part as zeros, or as whatever memory held.
#ifndef KEST_INPUT_FILE_H
#define KEST_INPUT_FILE_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cimg_forward.h"
#include "memory_budget.h"

namespace kest {

// One page as its header declares it.
struct InputPage {
    double width = 0, height = 0, depth = 1, channels = 1;
};

class InputFile {
   public:
    // Opens `path` and reads its headers. A file that cannot be opened, a
    // folder, and a file in no format the program reads (the message lists
    // those it reads) are refused with a std::runtime_error naming `path`.
    explicit InputFile(const char* path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::vector<InputPage>& pages() const { return pages_; }

    // Values and largest page of all pages, for the memory check.
    ImageExtent extent() const;

    // Why the pixels cannot be read completely and safely: empty when they
    // can. Reads what the image library will read, a strip, row or value
    // at a time, never the whole image.
    std::string defect();

    // The pages, each an image of its own size. Grey stored with 0 as white
    // comes out as the same picture stored with 0 as black would. A defect,
    // and any failure of the image library, is refused with a
    // std::runtime_error naming the file (and the page).
    void read(cimg_library::CImgList<double>& pages);

    // Defined with the readers.
    struct Format;
    struct Details;

   private:
    std::string path_;
    std::FILE* file_ = nullptr;
    double fileBytes_ = 0;
    const Format* format_ = nullptr;
    std::vector<InputPage> pages_;
    std::unique_ptr<Details> details_;

    [[noreturn]] void refuse(const std::string& cause) const;
};

}  // namespace kest

#endif
