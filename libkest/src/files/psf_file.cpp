// PSF file: magic 0xFF465350, the dimension count, one size per dimension,
// all as 8-byte little-endian fields, then the float values little-endian,
// first dimension fastest.
#include "psf_file.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "file_replacement.h"
#include "libkest.h"

namespace kest {

namespace {

constexpr std::uint32_t kMagic = 0xFF465350u;

void putLittleEndian(unsigned char* bytes, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t getLittleEndian32(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// Bytes between the read position and the end of the file; -1 when unknown.
long remainingBytes(std::FILE* file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    if (std::fseek(file, here, SEEK_SET) != 0 || end < here) return -1;
    return end - here;
}

// Reads n values in place: the raw bytes first, then each decoded.
bool readFloats(std::FILE* file, float* data, std::size_t n) {
    if (std::fread(data, sizeof(float), n, file) != n) return false;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t bits = getLittleEndian32(bytes + 4 * i);
        std::memcpy(data + i, &bits, sizeof bits);
    }
    return true;
}

bool writeFloats(std::FILE* file, const float* data, std::size_t n) {
    unsigned char chunk[4096];
    const std::size_t perChunk = sizeof chunk / 4;
    for (std::size_t first = 0; first < n; first += perChunk) {
        const std::size_t count = n - first < perChunk ? n - first : perChunk;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, data + first + i, sizeof bits);
            putLittleEndian(chunk + 4 * i, bits, 4);
        }
        if (std::fwrite(chunk, 4, count, file) != count) return false;
    }
    return true;
}

// Reads ndim sizes, into D when it is not null, and their product into *n.
// In file order: a size below 1 gives 3, a product whose bytes overflow 64
// bits 4, a size the file lacks 9.
int readSizes(std::FILE* file, int ndim, int* D, std::int64_t* n) {
    *n = 1;
    for (int i = 0; i < ndim; ++i) {
        std::int32_t size;
        if (!readInt64(file, &size)) return KEST_ERROR_IO;
        if (size <= 0) return KEST_ERROR_INVALID_ARGUMENT;
        if (*n > INT64_MAX / 4 / size) return KEST_ERROR_FORMAT;
        *n *= size;
        if (D) D[i] = size;
    }
    return KEST_OK;
}

// Steps after opening; the caller closes the file. Every block is released
// before a non-zero status. The header must promise no more than the file
// holds, so that a hostile header never leads to a large allocation.
int loadPsf(std::FILE* file, int* ndim, int** dims, float** data) {
    std::uint32_t magic = 0;
    if (!readUInt64(file, &magic)) return KEST_ERROR_IO;
    if (magic != kMagic) return KEST_ERROR_FORMAT;
    if (!readInt64(file, ndim)) return KEST_ERROR_IO;
    if (*ndim <= 0) return KEST_ERROR_INVALID_ARGUMENT;
    long left = remainingBytes(file);
    if (left < 0) return KEST_ERROR_IO;
    std::int64_t n = 1;  // element count; 4 n must stay a 64-bit value
    if (left / 8 < *ndim) {
        // Too short for its sizes, yet a bad size among those present is
        // still what the file is refused for.
        const int status = readSizes(file, *ndim, nullptr, &n);
        return status != KEST_OK ? status : KEST_ERROR_IO;
    }
    int* D = static_cast<int*>(kestCalloc(static_cast<std::size_t>(*ndim), sizeof(int)));
    if (!D) return KEST_ERROR_OUT_OF_MEMORY;
    int status = readSizes(file, *ndim, D, &n);
    left -= 8 * static_cast<long>(*ndim);
    if (status == KEST_OK && n > left / 4) status = KEST_ERROR_IO;
    float* X = nullptr;
    if (status == KEST_OK) {
        X = static_cast<float*>(kestCalloc(static_cast<std::size_t>(n), sizeof(float)));
        if (!X)
            status = KEST_ERROR_OUT_OF_MEMORY;
        else if (!readFloats(file, X, static_cast<std::size_t>(n)))
            status = KEST_ERROR_IO;
    }
    if (status != KEST_OK) {
        kestFree(X);
        kestFree(D);
        return status;
    }
    *dims = D;
    *data = X;
    return KEST_OK;
}

// Steps after opening; the caller closes the file.
int savePsf(std::FILE* file, int ndim, const int* dims, const float* data, std::int64_t n) {
    if (!writeUInt64(file, kMagic) || !writeInt64(file, ndim)) return KEST_ERROR_IO;
    for (int i = 0; i < ndim; ++i)
        if (!writeInt64(file, dims[i])) return KEST_ERROR_IO;
    if (!writeFloats(file, data, static_cast<std::size_t>(n))) return KEST_ERROR_IO;
    return KEST_OK;
}

}  // namespace

int writeUInt64(std::FILE* file, std::uint32_t value) {
    unsigned char bytes[8];
    putLittleEndian(bytes, value, 8);
    return std::fwrite(bytes, 1, 8, file) == 8;
}

int writeInt64(std::FILE* file, std::int32_t value) {
    unsigned char bytes[8];
    putLittleEndian(bytes, static_cast<std::uint64_t>(std::int64_t(value)), 8);
    return std::fwrite(bytes, 1, 8, file) == 8;
}

int readUInt64(std::FILE* file, std::uint32_t* value) {
    unsigned char bytes[8];
    if (std::fread(bytes, 1, 8, file) != 8) return 0;
    *value = getLittleEndian32(bytes);
    return 1;
}

int readInt64(std::FILE* file, std::int32_t* value) {
    std::uint32_t low;
    if (!readUInt64(file, &low)) return 0;
    *value = static_cast<std::int32_t>(low);
    return 1;
}

}  // namespace kest

extern "C" {

KEST_API int kestIsPsfFile(const char* fileName) {
    if (!fileName) return KEST_ERROR_INVALID_ARGUMENT;
    std::FILE* file = std::fopen(fileName, "rb");
    if (!file) return KEST_ERROR_IO;
    std::uint32_t magic = 0;
    const int read = kest::readUInt64(file, &magic);
    std::fclose(file);
    if (!read) return KEST_ERROR_IO;
    return magic == kest::kMagic ? KEST_OK : KEST_ERROR_FORMAT;
}

// After a non-zero status the caller owns nothing; *dims and *data are then
// left null (unless a pointer was null: 3, and nothing is written).
// *ndim holds the stored count whenever it could be read.
KEST_API int kestLoadPsf(int* ndim, int** dims, float** data, const char* fileName) {
    if (!ndim || !dims || !data || !fileName) return KEST_ERROR_INVALID_ARGUMENT;
    *dims = nullptr;
    *data = nullptr;
    std::FILE* file = std::fopen(fileName, "rb");
    if (!file) return KEST_ERROR_IO;
    const int status = kest::loadPsf(file, ndim, dims, data);
    std::fclose(file);
    return status;
}

// Accepts three or more dimensions: *data then holds all their values.
KEST_API int kestLoadPsf2(int* width, int* height, float** data, const char* fileName) {
    if (!width || !height) return KEST_ERROR_INVALID_ARGUMENT;
    int ndim = 0;
    int* dims = nullptr;
    const int status = kestLoadPsf(&ndim, &dims, data, fileName);
    if (status != KEST_OK) return status;
    if (ndim < 2) {
        kestFree(*data);
        kestFree(dims);
        *data = nullptr;
        return KEST_ERROR_INVALID_ARGUMENT;
    }
    *width = dims[0];
    *height = dims[1];
    kestFree(dims);
    return KEST_OK;
}

// Arguments are checked before the file is touched. The file is encoded in
// memory first and handed whole to the file replacement, so that a failed
// write leaves the old file as it was.
KEST_API int kestSavePsf(int ndim, const int* dims, const float* data, const char* fileName) {
    if (ndim <= 0 || !dims || !data || !fileName) return KEST_ERROR_INVALID_ARGUMENT;
    std::int64_t n = 1;
    for (int i = 0; i < ndim; ++i) {
        if (dims[i] <= 0 || n > INT64_MAX / 4 / dims[i]) return KEST_ERROR_INVALID_ARGUMENT;
        n *= dims[i];
    }
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&bytes, &size);
    if (!memory) return KEST_ERROR_OUT_OF_MEMORY;
    // Writes to memory fail only for want of it.
    const bool encoded = kest::savePsf(memory, ndim, dims, data, n) == KEST_OK;
    int status = std::fclose(memory) == 0 && encoded ? KEST_OK : KEST_ERROR_OUT_OF_MEMORY;
    try {
        if (status == KEST_OK) {
            kest::FileReplacement file(fileName);
            if (file.error() != 0 || file.write(bytes, size) != 0 || file.commit() != 0)
                status = KEST_ERROR_IO;
        }
    } catch (const std::bad_alloc&) {
        status = KEST_ERROR_OUT_OF_MEMORY;
    }
    std::free(bytes);
    return status;
}

KEST_API int kestSavePsf2(int width, int height, const float* data, const char* fileName) {
    const int dims[2] = {width, height};
    return kestSavePsf(2, dims, data, fileName);
}

}  // extern "C"
