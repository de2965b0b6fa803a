// Feeds arbitrary bytes, as a file of each name the program reads by, to
// the program's reading of an image; an image that loads small is then
// taken through the whole road of a file (pipeline and saving) with settings drawn from the
// bytes and few iterations. Failures the program reports as messages are
// expected; a crash, leak, sanitizer report or hang is not.
#include <CImg.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "input_file.h"
#include "preprocessor.h"

namespace {

namespace fs = std::filesystem;

// One scratch folder per process, removed when the process ends.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "kest-fuzz-image-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
        // The program's progress lines and messages would drown the fuzzer's.
        std::cout.rdbuf(nullptr);
        std::cerr.rdbuf(nullptr);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& scratchDir() {
    static const ScratchDir dir;
    return dir.path;
}

void writeBytes(const fs::path& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// FNV-1a: the settings follow every byte, so each mutation may try others.
uint32_t hashOf(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

void chooseSettings(kest::Preprocessor& kest, uint32_t h) {
    static const double scales[] = {1.0, 0.5, 0.3, 2.0};
    kest.maxIt = 5;
    kest.modality = static_cast<kest::Modality>(h % 3);
    h /= 3;
    kest.denoiseMethod = static_cast<kest::DenoiseMethod>(h % 4);
    h /= 4;
    kest.flattenMethod = static_cast<kest::FlattenMethod>(h % 3);
    h /= 3;
    kest.diffuseIt = h % 3;
    h /= 3;
    kest.scale = scales[h % 4];
    h /= 4;
    kest.medianRadius = 1 + h % 3;
    h /= 3;
    kest.divide = h & 1;
    kest.invert = h & 2;
    kest.normalize = !(h & 4);
}

bool small(const kest::InputPage& page) {
    return page.width <= 64 && page.height <= 64 && page.depth <= 4 && page.channels <= 4;
}

void check(bool condition) {
    if (!condition) std::abort();
}

void loadAndProcess(const fs::path& input, uint32_t h) {
    const fs::path output = scratchDir() / "out.tif";
    kest::Preprocessor kest;
    chooseSettings(kest, h);
    try {
        {
            // Nothing is read that its header does not declare.
            kest::InputFile file(input.c_str());
            for (const kest::InputPage& page : file.pages())
                if (!small(page)) return;
            cimg_library::CImgList<double> pages;
            file.read(pages);
            check(pages.size() == file.pages().size());
            for (unsigned i = 0; i < pages.size(); ++i) {
                const kest::InputPage& declared = file.pages()[i];
                check(pages[i].width() == declared.width && pages[i].height() == declared.height);
            }
        }
        kest.processFile(input.c_str(), output.string());
    } catch (const std::exception&) {
        // What main turns into a message and exit status -1: no result
        // may be left behind.
        check(!fs::exists(output));
    }
    // Nor anything half written beside it.
    for (const auto& entry : fs::directory_iterator(scratchDir())) {
        const fs::path name = entry.path().filename();
        check(name == "out.tif" || name.string().rfind("in.", 0) == 0);
    }
    std::error_code ignored;
    fs::remove(output, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t h = hashOf(data, size);
    // The names the program reads by: TIFF and PNG must be what they say;
    // any other name is read by its content (PNM, PFM, BMP), and .cimg and
    // .asc files, which have no signature, by theirs.
    for (const char* name : {"in.tif", "in.png", "in.pgm", "in.cimg", "in.asc"}) {
        const fs::path input = scratchDir() / name;
        writeBytes(input, data, size);
        loadAndProcess(input, h);
    }
    return 0;
}
