// An image file's kind and declared pixel size, read from its first bytes. Portable code that
// the Linux backend sizes an image with before decoding it, and that the setup check explains a
// refused file with; deciding whether a file loads stays with each system's decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace plat {

enum class ImageFormat { Unknown, Png, Gif, Bmp, Jpeg, Tiff, Webp, Ico, Wmf };

// Enough of the start of a file for every size this reader takes from fixed places.
inline constexpr size_t kImageHeaderBytes = 32;

struct ImageHeader {
    ImageFormat format = ImageFormat::Unknown;
    // The size the header declares, as magnitudes (a BMP stores a top-down image's height as a
    // negative number). JPEG and TIFF keep theirs further into the file: never sized here.
    bool sized = false;
    int64_t width = 0;
    int64_t height = 0;
};

// The kind is known from the magic bytes alone; the size when the header has it at a fixed place
// within `got` bytes: PNG (IHDR first, as the format demands), GIF (the screen), BMP (Windows and
// OS/2 headers), WebP (VP8X, VP8L and VP8 chunks).
ImageHeader ReadImageHeader(const uint8_t* head, size_t got);

// More pixels than kMaxImagePixels; signs are ignored.
bool TooManyPixels(int64_t width, int64_t height);

// Whether the memory to decode an image of `decodedBytes` can be had now: its decoded pixels and
// a decoder's working copy of them. Tells a decoder that ran out of memory from a damaged file.
bool DecodeMemoryAvailable(int64_t decodedBytes);

// The format's usual name ("PNG", "WebP"); empty for Unknown.
const char* ImageFormatName(ImageFormat format);

// Big- and little-endian fields, for readers that go on past the header.
inline uint32_t BigEndian16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
inline uint32_t BigEndian32(const uint8_t* p) { return BigEndian16(p) << 16 | BigEndian16(p + 2); }
inline uint32_t LittleEndian16(const uint8_t* p) { return uint32_t{p[1]} << 8 | p[0]; }
inline uint32_t LittleEndian32(const uint8_t* p) { return LittleEndian16(p + 2) << 16 | LittleEndian16(p); }

}  // namespace plat
