// Image decoding with SDL_image into opaque bitmaps blended over a background colour.
#include <SDL.h>
#include <SDL_image.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/sdl/backend_internal.h"

namespace plat {

namespace {

// Rounded c * a / 255 + bg * (255 - a) / 255, exact for a = 0 and a = 255.
uint32_t BlendChannel(uint32_t colour, uint32_t background, uint32_t alpha) {
    return (colour * alpha + background * (255 - alpha) + 127) / 255;
}

uint32_t BigEndian16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t BigEndian32(const uint8_t* p) { return BigEndian16(p) << 16 | BigEndian16(p + 2); }
uint32_t LittleEndian16(const uint8_t* p) { return uint32_t{p[1]} << 8 | p[0]; }
uint32_t LittleEndian24(const uint8_t* p) { return uint32_t{p[2]} << 16 | LittleEndian16(p); }
uint32_t LittleEndian32(const uint8_t* p) { return LittleEndian16(p + 2) << 16 | LittleEndian16(p); }

bool TooLarge(int64_t width, int64_t height) {
    if (width < 0) width = -width;
    if (height < 0) height = -height;
    return width * height > kMaxImagePixels;
}

// The pixel size a JPEG declares in its first frame header; false when none is found.
bool JpegSize(SDL_RWops* source, int64_t* width, int64_t* height) {
    uint8_t marker[2];
    for (;;) {
        if (SDL_RWread(source, marker, 1, 1) != 1) return false;
        if (marker[0] != 0xFF) return false;
        do {  // fill bytes may stand before a marker
            if (SDL_RWread(source, &marker[1], 1, 1) != 1) return false;
        } while (marker[1] == 0xFF);
        const uint8_t code = marker[1];
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length
        if (code == 0xD9 || code == 0xDA) return false;  // end of image or scan data: no frame header
        uint8_t length[2];
        if (SDL_RWread(source, length, 2, 1) != 1) return false;
        const uint32_t segment = BigEndian16(length);
        if (segment < 2) return false;
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            uint8_t header[5];
            if (segment < 7 || SDL_RWread(source, header, 5, 1) != 1) return false;
            *height = BigEndian16(header + 1);
            *width = BigEndian16(header + 3);
            return true;
        }
        if (SDL_RWseek(source, segment - 2, RW_SEEK_CUR) < 0) return false;
    }
}

// The pixel size an image's header declares, for the formats whose header says it up front;
// false when the format is another or the header cannot be read.
bool DeclaredSize(SDL_RWops* source, int64_t* width, int64_t* height) {
    uint8_t head[32] = {};
    const size_t got = SDL_RWread(source, head, 1, sizeof head);
    if (got >= 24 && std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0) {
        *width = BigEndian32(head + 16);
        *height = BigEndian32(head + 20);
        return true;
    }
    if (got >= 10 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) {
        *width = LittleEndian16(head + 6);
        *height = LittleEndian16(head + 8);
        return true;
    }
    if (got >= 26 && head[0] == 'B' && head[1] == 'M') {
        if (LittleEndian32(head + 14) == 12) {  // the old OS/2 header: 16-bit sizes
            *width = static_cast<int16_t>(LittleEndian16(head + 18));
            *height = static_cast<int16_t>(LittleEndian16(head + 20));
        } else {
            *width = static_cast<int32_t>(LittleEndian32(head + 18));
            *height = static_cast<int32_t>(LittleEndian32(head + 22));
        }
        return true;
    }
    if (got >= 30 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) {
        if (std::memcmp(head + 12, "VP8X", 4) == 0) {
            *width = int64_t{LittleEndian24(head + 24)} + 1;
            *height = int64_t{LittleEndian24(head + 27)} + 1;
            return true;
        }
        if (std::memcmp(head + 12, "VP8L", 4) == 0) {
            const uint32_t bits = LittleEndian32(head + 21);
            *width = int64_t{bits & 0x3FFF} + 1;
            *height = int64_t{(bits >> 14) & 0x3FFF} + 1;
            return true;
        }
        if (std::memcmp(head + 12, "VP8 ", 4) == 0) {
            *width = LittleEndian16(head + 26) & 0x3FFF;
            *height = LittleEndian16(head + 28) & 0x3FFF;
            return true;
        }
        return false;
    }
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
        return SDL_RWseek(source, -static_cast<Sint64>(got) + 2, RW_SEEK_CUR) >= 0 &&
               JpegSize(source, width, height);
    }
    return false;
}

// Decodes `source` from where it stands; `type` is the file-name extension, for the formats
// that have no signature (TGA), or null.
BitmapHandle DecodeStream(SDL_RWops* source, const char* type, uint32_t backgroundArgb) {
    const Sint64 start = SDL_RWtell(source);
    if (start < 0) {
        return nullptr;
    }
    // A huge image is refused from its header, before the decoder takes the memory for it.
    int64_t width = 0;
    int64_t height = 0;
    if (DeclaredSize(source, &width, &height) && TooLarge(width, height)) {
        return nullptr;
    }
    if (SDL_RWseek(source, start, RW_SEEK_SET) != start) {
        return nullptr;
    }
    SDL_Surface* decoded = IMG_LoadTyped_RW(source, 0, type);
    if (decoded == nullptr) {
        return nullptr;
    }
    // Formats without a size in their header are held to the same limit once decoded.
    if (decoded->w <= 0 || decoded->h <= 0 || TooLarge(decoded->w, decoded->h)) {
        SDL_FreeSurface(decoded);
        return nullptr;
    }
    // A colour key (GIF, paletted PNG) becomes alpha 0 in the conversion.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(decoded);
    if (argb == nullptr) {
        return nullptr;
    }
    if (SDL_LockSurface(argb) != 0) {
        SDL_FreeSurface(argb);
        return nullptr;
    }
    const uint32_t backRed = (backgroundArgb >> 16) & 0xFF;
    const uint32_t backGreen = (backgroundArgb >> 8) & 0xFF;
    const uint32_t backBlue = backgroundArgb & 0xFF;
    for (int y = 0; y < argb->h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(argb->pixels) +
                                                    static_cast<ptrdiff_t>(y) * argb->pitch);
        for (int x = 0; x < argb->w; ++x) {
            const uint32_t pixel = row[x];
            const uint32_t alpha = pixel >> 24;
            if (alpha == 255) {
                continue;
            }
            const uint32_t red = BlendChannel((pixel >> 16) & 0xFF, backRed, alpha);
            const uint32_t green = BlendChannel((pixel >> 8) & 0xFF, backGreen, alpha);
            const uint32_t blue = BlendChannel(pixel & 0xFF, backBlue, alpha);
            row[x] = 0xFF000000u | red << 16 | green << 8 | blue;
        }
    }
    SDL_UnlockSurface(argb);

    const uint32_t format = sdl::BitmapPixelFormat();
    SDL_Surface* pixels = argb;
    if (format != SDL_PIXELFORMAT_ARGB8888) {
        pixels = SDL_ConvertSurfaceFormat(argb, format, 0);
        SDL_FreeSurface(argb);
        if (pixels == nullptr) {
            return nullptr;
        }
    }
    SDL_SetSurfaceBlendMode(pixels, SDL_BLENDMODE_NONE);
    return sdl::WrapPixels(pixels);
}

}  // namespace

uintptr_t StartImageDecoder() {
    const int wanted = IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF | IMG_INIT_WEBP;
    // Formats whose library is missing simply fail to decode later; the token records the rest.
    return static_cast<uintptr_t>(IMG_Init(wanted)) + 1;
}

void StopImageDecoder(uintptr_t token) {
    if (token != 0) {
        IMG_Quit();
    }
}

uint32_t ButtonFaceColor() {
    // The default Windows button face, RGB(240, 240, 240).
    return 0x00F0F0F0;
}

BitmapHandle sdl::DecodeImageStream(SDL_RWops* source, uint32_t backgroundArgb) {
    return source == nullptr ? nullptr : DecodeStream(source, nullptr, backgroundArgb);
}

BitmapHandle DecodeImageFile(const char* path, uint32_t backgroundArgb) {
    if (path == nullptr) {
        return nullptr;
    }
    SDL_RWops* source = SDL_RWFromFile(path, "rb");
    if (source == nullptr) {
        return nullptr;
    }
    const char* dot = std::strrchr(path, '.');
    BitmapHandle bitmap = DecodeStream(source, dot != nullptr ? dot + 1 : nullptr, backgroundArgb);
    SDL_RWclose(source);
    return bitmap;
}

}  // namespace plat
