// Image headers: the magic bytes of each format and the size fields at fixed places.
#include "platform/image_header.h"

#include <cstring>
#include <new>

namespace plat {

namespace {

uint32_t LittleEndian24(const uint8_t* p) { return uint32_t{p[2]} << 16 | LittleEndian16(p); }

int64_t Magnitude(int64_t value) { return value < 0 ? -value : value; }

ImageHeader Sized(ImageFormat format, int64_t width, int64_t height) {
    return ImageHeader{format, true, Magnitude(width), Magnitude(height)};
}

// The size in a WebP's first chunk; unsized when the chunk is none of the three kinds.
ImageHeader WebpHeader(const uint8_t* head, size_t got) {
    if (got < 30) return ImageHeader{ImageFormat::Webp};
    if (std::memcmp(head + 12, "VP8X", 4) == 0) {
        return Sized(ImageFormat::Webp, int64_t{LittleEndian24(head + 24)} + 1, int64_t{LittleEndian24(head + 27)} + 1);
    }
    if (std::memcmp(head + 12, "VP8L", 4) == 0) {
        const uint32_t bits = LittleEndian32(head + 21);
        return Sized(ImageFormat::Webp, int64_t{bits & 0x3FFF} + 1, int64_t{(bits >> 14) & 0x3FFF} + 1);
    }
    if (std::memcmp(head + 12, "VP8 ", 4) == 0) {
        return Sized(ImageFormat::Webp, LittleEndian16(head + 26) & 0x3FFF, LittleEndian16(head + 28) & 0x3FFF);
    }
    return ImageHeader{ImageFormat::Webp};
}

}  // namespace

ImageHeader ReadImageHeader(const uint8_t* head, size_t got) {
    auto is = [&](const char* magic, size_t length, size_t at = 0) {
        return got >= at + length && std::memcmp(head + at, magic, length) == 0;
    };
    if (is("\x89PNG\r\n\x1A\n", 8)) {
        if (!is("IHDR", 4, 12) || got < 24) return ImageHeader{ImageFormat::Png};
        return Sized(ImageFormat::Png, BigEndian32(head + 16), BigEndian32(head + 20));
    }
    if (is("GIF87a", 6) || is("GIF89a", 6)) {
        // The logical screen; each image in it has a size of its own, checked by the decoder.
        if (got < 13) return ImageHeader{ImageFormat::Gif};
        return Sized(ImageFormat::Gif, LittleEndian16(head + 6), LittleEndian16(head + 8));
    }
    if (is("BM", 2)) {
        if (got < 26) return ImageHeader{ImageFormat::Bmp};
        if (LittleEndian32(head + 14) == 12) {  // the old OS/2 header: 16-bit sizes
            return Sized(ImageFormat::Bmp, static_cast<int16_t>(LittleEndian16(head + 18)),
                         static_cast<int16_t>(LittleEndian16(head + 20)));
        }
        return Sized(ImageFormat::Bmp, static_cast<int32_t>(LittleEndian32(head + 18)),
                     static_cast<int32_t>(LittleEndian32(head + 22)));
    }
    if (is("\xFF\xD8\xFF", 3)) return ImageHeader{ImageFormat::Jpeg};
    if (is("II*\0", 4) || is("MM\0*", 4)) return ImageHeader{ImageFormat::Tiff};
    if (is("RIFF", 4) && is("WEBP", 4, 8)) return WebpHeader(head, got);
    if (is("\0\0\1\0", 4)) return ImageHeader{ImageFormat::Ico};
    if (is("\xD7\xCD\xC6\x9A", 4)) return ImageHeader{ImageFormat::Wmf};
    return ImageHeader{};
}

bool DecodeMemoryAvailable(int64_t decodedBytes) {
    if (decodedBytes <= 0) return true;
    const auto wanted = static_cast<uint64_t>(decodedBytes) * 2;
    if (wanted > SIZE_MAX / 2) return false;
    // Taken and given back at once: an address-space or job limit refuses it here as the decoder's
    // own allocation was refused. A call of the allocation function, which no compiler leaves out.
    void* probe = ::operator new(static_cast<size_t>(wanted), std::nothrow);
    if (probe == nullptr) return false;
    static_cast<volatile unsigned char*>(probe)[0] = 0;
    ::operator delete(probe);
    return true;
}

bool TooManyPixels(int64_t width, int64_t height) {
    width = Magnitude(width);
    height = Magnitude(height);
    // Divided, not multiplied: two 32-bit sizes would overflow the product.
    return width != 0 && height > kMaxImagePixels / width;
}

const char* ImageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Gif: return "GIF";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::Webp: return "WebP";
        case ImageFormat::Ico: return "ICO";
        case ImageFormat::Wmf: return "WMF";
        case ImageFormat::Unknown: break;
    }
    return "";
}

}  // namespace plat
