// Feeds arbitrary bytes, as a file, to the PSF file readers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "libkest.h"

namespace {

// One scratch file per process, removed when the process ends.
struct ScratchFile {
    std::string path;
    ScratchFile() {
        // mkstemp overwrites the trailing XXXXXX in place, which is why it is handed the string's
        // writable buffer; it fails the run rather than fuzz without a file.
        path = (std::filesystem::temp_directory_path() / "kest-fuzz-psf-XXXXXX").string();
        const int fd = mkstemp(path.data());
        if (fd < 0) std::abort();
        // Only the name is kept; each input reopens the file by name.
        close(fd);
    }
    ~ScratchFile() { unlink(path.c_str()); }
};

std::string scratchPath() {
    // Built on the first call and destroyed at process exit, so the file is created once and
    // unlinked at the end.
    static const ScratchFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = scratchPath();
    // "wb" truncates, so no bytes of a longer earlier input remain.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    kestIsPsfFile(path.c_str());

    int ndim = 0;
    int* dims = nullptr;
    float* values = nullptr;
    if (kestLoadPsf(&ndim, &dims, &values, path.c_str()) == KEST_OK) {
        long long count = 1;
        // E.g. dims {3, 4} give 12, and values[11] is read, so a sanitizer reports a buffer
        // shorter than the dimensions claim.
        for (int i = 0; i < ndim; ++i) count *= dims[i];
        volatile float sink = count > 0 ? values[count - 1] : 0.0f;  // every value readable
        (void)sink;
        kestFree(dims);
        kestFree(values);
    }

    int width = 0, height = 0;
    values = nullptr;
    if (kestLoadPsf2(&width, &height, &values, path.c_str()) == KEST_OK) {
        // The product is taken in size_t, so two int dimensions do not overflow int.
        volatile float sink = values[static_cast<size_t>(width) * height - 1];
        (void)sink;
        kestFree(values);
    }
    return 0;
}
