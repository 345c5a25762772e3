// Image headers read from the first bytes: the kind, and the declared size where the header keeps
// it at a fixed place. The Linux decoder refuses a huge image by this size before decoding it, and
// the setup check explains a refused file with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image_header.h"

namespace {

using plat::ImageFormat;

// Each value becomes one byte, in order, so a header can hold zero bytes, which would end a string
// literal; callers pass values from 0 to 255.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Most significant byte first: 640 (0x280) gives the bytes 0, 0, 2, 0x80. The top byte needs no
// mask, because a 32-bit value shifted by 24 is already below 256.
std::string BigEndian32(uint32_t v) { return Bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)}); }
// Only the low 16 bits are kept, least significant first: 300 (0x12C) gives 0x2C, 0x01.
std::string LittleEndian16(uint32_t v) { return Bytes({int(v & 0xFF), int(v >> 8 & 0xFF)}); }
// Built from two 16-bit halves with the low half first, so 0x00010002 gives 2, 0, 1, 0.
std::string LittleEndian32(uint32_t v) { return LittleEndian16(v & 0xFFFF) + LittleEndian16(v >> 16); }

const std::string kPngMagic("\x89PNG\r\n\x1A\n", 8);

// After the 8 signature bytes come a 4-byte chunk length and the 4-byte chunk type. Width
// therefore sits at bytes 16 to 19 and height at 20 to 23, so a size needs 24 bytes, and the "cut
// in the size" case keeps only 23.
std::string Png(const char* firstChunk, uint32_t width, uint32_t height) {
    return kPngMagic + BigEndian32(13) + firstChunk + BigEndian32(width) + BigEndian32(height) + Bytes({8, 6, 0, 0, 0});
}

// File header, then the info header's size field, the sizes, and what follows up to 32 bytes.
std::string Bmp(uint32_t infoSize, const std::string& sizes) {
    // Two letters and three 32-bit fields make 14 bytes, so the info size sits at 14 to 17 and the
    // sizes start at 18. With 40, the height ends at byte 26, which the 25-byte cut case does not
    // reach. The resize pads with zeros, or cuts anything past 32 bytes.
    std::string out = "BM" + LittleEndian32(1000) + LittleEndian32(0) + LittleEndian32(54) + LittleEndian32(infoSize) + sizes;
    out.resize(32, '\0');
    return out;
}

// The chunk's four letters sit at bytes 12 to 15 and its size at 16 to 19, so the payload starts
// at byte 20. The result is padded with zeros to 32 bytes.
std::string Webp(const char* chunk, const std::string& payload) {
    std::string out = "RIFF" + LittleEndian32(100) + "WEBP" + chunk + LittleEndian32(20) + payload;
    out.resize(32, '\0');
    return out;
}

// The width and height are checked only when sized is true.
struct HeaderCase {
    const char* name;
    std::string head;
    ImageFormat format;
    bool sized;
    int64_t width;
    int64_t height;
};

TEST(ImageHeader, KindFromTheMagicBytesAndSizeFromItsFixedPlace) {
    // The expected WebP sizes show how each chunk is read. For lossy, 0xC000 | 320 yields 320, so
    // the top two bits are not width. For lossless, 14-bit fields of 199 and 99 yield 200 and 100.
    // For extended, 24-bit fields of 0xFFFFFF and 0 yield 16777216 and 1. GIF needs all 13 bytes
    // of signature plus screen, even though the sizes come first.
    const std::vector<HeaderCase> cases = {
        {"png", Png("IHDR", 640, 480), ImageFormat::Png, true, 640, 480},
        {"png 32-bit sizes", Png("IHDR", 0xFFFFFFFF, 3), ImageFormat::Png, true, 0xFFFFFFFF, 3},
        // Another chunk first: the bytes where the size would stand are not a size.
        {"png without IHDR first", Png("tEXt", 0xB1B1B1B1, 0xB1B1B1B1), ImageFormat::Png, false, 0, 0},
        {"png cut in the size", Png("IHDR", 640, 480).substr(0, 23), ImageFormat::Png, false, 0, 0},
        {"gif87a", "GIF87a" + LittleEndian16(300) + LittleEndian16(200) + Bytes({0, 0, 0}), ImageFormat::Gif, true, 300, 200},
        {"gif89a", "GIF89a" + LittleEndian16(65535) + LittleEndian16(1) + Bytes({0, 0, 0}), ImageFormat::Gif, true, 65535, 1},
        {"gif without the whole screen", "GIF89a" + LittleEndian16(300) + LittleEndian16(200), ImageFormat::Gif, false, 0, 0},
        {"bmp", Bmp(40, LittleEndian32(123) + LittleEndian32(45)), ImageFormat::Bmp, true, 123, 45},
        {"bmp top-down", Bmp(40, LittleEndian32(123) + LittleEndian32(static_cast<uint32_t>(-45))), ImageFormat::Bmp, true, 123, 45},
        // The OS/2 header holds 16-bit sizes, followed by planes and bits per pixel.
        {"bmp os/2", Bmp(12, LittleEndian16(100) + LittleEndian16(70) + LittleEndian16(1) + LittleEndian16(24)),
         ImageFormat::Bmp, true, 100, 70},
        {"bmp cut short", Bmp(40, LittleEndian32(123)).substr(0, 25), ImageFormat::Bmp, false, 0, 0},
        {"jpeg", Bytes({0xFF, 0xD8, 0xFF, 0xE0}), ImageFormat::Jpeg, false, 0, 0},
        {"tiff little-endian", Bytes({'I', 'I', '*', 0, 8, 0, 0, 0}), ImageFormat::Tiff, false, 0, 0},
        {"tiff big-endian", Bytes({'M', 'M', 0, '*', 0, 0, 0, 8}), ImageFormat::Tiff, false, 0, 0},
        {"webp lossy", Webp("VP8 ", Bytes({0, 0, 0, 0x9D, 0x01, 0x2A}) + LittleEndian16(0xC000 | 320) + LittleEndian16(240)),
         ImageFormat::Webp, true, 320, 240},
        {"webp lossless", Webp("VP8L", Bytes({0x2F}) + LittleEndian32((99u << 14) | 199u)), ImageFormat::Webp, true, 200, 100},
        {"webp extended", Webp("VP8X", LittleEndian32(0) + Bytes({0xFF, 0xFF, 0xFF, 0, 0, 0})), ImageFormat::Webp, true,
         16777216, 1},
        {"webp unknown chunk", Webp("ALPH", ""), ImageFormat::Webp, false, 0, 0},
        {"ico", Bytes({0, 0, 1, 0, 1, 0}), ImageFormat::Ico, false, 0, 0},
        {"wmf", Bytes({0xD7, 0xCD, 0xC6, 0x9A}), ImageFormat::Wmf, false, 0, 0},
        {"text", "topImage title.bmp\r\n", ImageFormat::Unknown, false, 0, 0},
        {"half a magic", "GIF8", ImageFormat::Unknown, false, 0, 0},
        {"nothing", "", ImageFormat::Unknown, false, 0, 0},
    };
    for (const HeaderCase& c : cases) {
        // Tags every failure inside the loop with the case's name.
        SCOPED_TRACE(c.name);
        const plat::ImageHeader header =
            plat::ReadImageHeader(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size());
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.sized, c.sized);
        if (c.sized) {
            EXPECT_EQ(header.width, c.width);
            EXPECT_EQ(header.height, c.height);
        }
    }
}

TEST(ImageHeader, PixelLimitHoldsForEverySizeAHeaderCanDeclare) {
    const int64_t most = 0xFFFFFFFF;  // two of these overflow a 64-bit product
    struct LimitCase {
        int64_t width;
        int64_t height;
        bool tooMany;
    };
    // The limit is 8192 * 8192 = 67108864 pixels: exactly that passes, and one more fails. A zero
    // side passes even against the largest side. The signed cases expect each side to count by its
    // size without sign: 8193 x 8193 is too many, and 1 x 1 is not.
    const LimitCase cases[] = {
        {8192, 8192, false}, {8193, 8192, true}, {8192 * 8192, 1, false}, {8192 * 8192 + 1, 1, true},
        {0, most, false},    {most, 0, false},   {most, most, true},      {-8193, 8193, true},
        {1, -1, false},
    };
    for (const LimitCase& c : cases) {
        // Streaming both sides makes a failing line name its case.
        EXPECT_EQ(plat::TooManyPixels(c.width, c.height), c.tooMany) << c.width << " x " << c.height;
    }
}

}  // namespace
