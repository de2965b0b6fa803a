// A little-endian TIFF file of one image, written byte by byte, so that a
// test can state fields that no TIFF writer would produce.
#ifndef KEST_TESTS_TIFF_BYTES_H
#define KEST_TESTS_TIFF_BYTES_H

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kest_test {

class TiffBytes {
   public:
    enum Type : uint16_t { kShort = 3, kLong = 4 };

    // Sets a field; a later call for the same tag replaces it.
    TiffBytes& field(uint16_t tag, Type type, std::vector<uint32_t> values) {
        fields[tag] = {type, std::move(values)};
        return *this;
    }
    TiffBytes& drop(uint16_t tag) {
        fields.erase(tag);
        return *this;
    }

    // Pixel data, placed right after the 8-byte header.
    TiffBytes& data(std::vector<uint8_t> bytes) {
        pixels = std::move(bytes);
        return *this;
    }

    // An uncompressed grey image of w x h samples of `bits`, in one strip.
    static TiffBytes grey(uint32_t w, uint32_t h, uint16_t bits = 8) {
        TiffBytes t;
        const uint32_t size = w * h * ((bits + 7) / 8);
        t.data(std::vector<uint8_t>(size, 7));
        t.field(256, kLong, {w}).field(257, kLong, {h}).field(258, kShort, {bits});
        t.field(259, kShort, {1}).field(262, kShort, {1}).field(273, kLong, {8});
        t.field(277, kShort, {1}).field(278, kLong, {h}).field(279, kLong, {size});
        t.field(284, kShort, {1});
        return t;
    }

    void write(const std::string& path) const {
        std::vector<uint8_t> out = {'I', 'I', 42, 0};
        const uint32_t ifd = 8 + static_cast<uint32_t>(pixels.size());
        put32(out, ifd);
        out.insert(out.end(), pixels.begin(), pixels.end());
        // Values longer than 4 bytes follow the directory.
        uint32_t extra = ifd + 2 + 12 * static_cast<uint32_t>(fields.size()) + 4;
        std::vector<uint8_t> tail;
        put16(out, static_cast<uint16_t>(fields.size()));
        for (const auto& [tag, f] : fields) {
            put16(out, tag);
            put16(out, f.type);
            put32(out, static_cast<uint32_t>(f.values.size()));
            std::vector<uint8_t> bytes;
            for (uint32_t v : f.values) {
                if (f.type == kShort)
                    put16(bytes, static_cast<uint16_t>(v));
                else
                    put32(bytes, v);
            }
            if (bytes.size() <= 4) {
                bytes.resize(4, 0);
                out.insert(out.end(), bytes.begin(), bytes.end());
            } else {
                put32(out, extra + static_cast<uint32_t>(tail.size()));
                tail.insert(tail.end(), bytes.begin(), bytes.end());
            }
        }
        put32(out, 0);
        out.insert(out.end(), tail.begin(), tail.end());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()),
                   static_cast<std::streamsize>(out.size()));
    }

   private:
    struct Field {
        Type type;
        std::vector<uint32_t> values;
    };
    std::map<uint16_t, Field> fields;
    std::vector<uint8_t> pixels;

    static void put16(std::vector<uint8_t>& v, uint16_t x) {
        v.push_back(x & 0xff);
        v.push_back(x >> 8);
    }
    static void put32(std::vector<uint8_t>& v, uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xff);
    }
};

}  // namespace kest_test

#endif
