// Fields of a PSF file: 8 bytes little-endian each, of which the library
// keeps the low 32 bits. Each returns 1 when all 8 bytes went through, else 0;
// a failed read leaves its result unchanged.
#ifndef KEST_PSF_FILE_H
#define KEST_PSF_FILE_H

#include <cstdint>
#include <cstdio>

namespace kest {

int writeUInt64(std::FILE* file, std::uint32_t value);  // zero-extended
int writeInt64(std::FILE* file, std::int32_t value);    // sign-extended
int readUInt64(std::FILE* file, std::uint32_t* value);
int readInt64(std::FILE* file, std::int32_t* value);

}  // namespace kest

#endif
