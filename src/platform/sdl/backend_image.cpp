// Image files to opaque bitmaps over a background colour for the Linux program: the size checked
// from the header (platform/image_header.cpp), then decoded.
//
// Supported:
//  [X] PNG, BMP (OS/2 headers too), JPEG, TIFF and WebP through SDL2_image; GIF through
//      backend_gif.cpp; more than kMaxImagePixels refused before decoding.
//  [X] Translucent pixels blended over the given colour (the button face).
//  [X] Any number of threads decoding at once; SDL_image is started with the first thread's
//      StartImageDecoder and ended with the last one's StopImageDecoder. Each thread's SDL error
//      text is made before it decodes (SDL shares one buffer until a thread has its own).
//  [X] A decode that ran out of memory told from a damaged file (DecodeLack): by SDL's own error,
//      or by the memory for the header's size not being there now.
//  [X] Decoded pixels (blocks of 1 MB and more) taken from and given back to the system at once, so
//      that a let-go image leaves the process and what it holds is what it uses (glibc keeps large
//      freed blocks otherwise, and a streamed run would look as large as the whole set).
// Not supported:
//  [ ] Formats whose header does not tell the size (SVG, XCF, PNM, TGA): refused.
// Known limits:
//  [ ] Out of memory is judged after the fact: a file that is damaged and also too large for the
//      memory left is reported as lacking memory.
#include <SDL.h>
#include <SDL_image.h>
#include <malloc.h>

#include <cstring>
#include <mutex>

#include "platform/image_header.h"
#include "platform/platform.h"
#include "platform/sdl/backend_internal.h"

namespace plat {

namespace {

// Rounded c * a / 255 + bg * (255 - a) / 255, exact for a = 0 and a = 255.
uint32_t BlendChannel(uint32_t colour, uint32_t background, uint32_t alpha) {
    return (colour * alpha + background * (255 - alpha) + 127) / 255;
}

bool ReadExactly(SDL_RWops* source, void* out, size_t count) {
    return SDL_RWread(source, out, 1, count) == count;
}

bool SeekTo(SDL_RWops* source, Sint64 offset) {
    return offset >= 0 && SDL_RWseek(source, offset, RW_SEEK_SET) == offset;
}

// The size of the first frame header; false when none comes before the scan data.
bool JpegSize(SDL_RWops* source, int64_t* width, int64_t* height) {
    uint8_t marker[2];
    for (;;) {
        if (!ReadExactly(source, marker, 1) || marker[0] != 0xFF) return false;
        do {  // fill bytes may stand before a marker
            if (!ReadExactly(source, &marker[1], 1)) return false;
        } while (marker[1] == 0xFF);
        const uint8_t code = marker[1];
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length
        if (code == 0xD9 || code == 0xDA) return false;  // end of image or scan data: no frame header
        uint8_t length[2];
        if (!ReadExactly(source, length, 2)) return false;
        const uint32_t segment = BigEndian16(length);
        if (segment < 2) return false;
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            uint8_t header[5];
            if (segment < 7 || !ReadExactly(source, header, 5)) return false;
            *height = BigEndian16(header + 1);
            *width = BigEndian16(header + 3);
            return true;
        }
        if (SDL_RWseek(source, segment - 2, RW_SEEK_CUR) < 0) return false;
    }
}

// Every chunk must lie within the file: SDL_image does not check its reads, and libpng then
// skips a chunk that claims gigabytes through stale bytes, for hours.
bool PngChunksFit(SDL_RWops* source, Sint64 start) {
    const Sint64 size = SDL_RWsize(source);
    if (size < 0) return false;
    Sint64 at = start + 8;
    for (;;) {
        uint8_t chunk[8];
        if (!SeekTo(source, at) || !ReadExactly(source, chunk, 8)) return false;
        const uint32_t length = BigEndian32(chunk);
        if (length > 0x7FFFFFFFu) return false;
        at += 12 + int64_t{length};  // length, type, data, CRC
        if (at > size) return false;
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) return true;
    }
}

// Image width and length from a TIFF's first directory, which is what the decoder reads.
bool TiffSize(SDL_RWops* source, const uint8_t* head, Sint64 start, int64_t* width, int64_t* height) {
    const bool little = head[0] == 'I';
    auto u16 = [little](const uint8_t* p) { return little ? LittleEndian16(p) : BigEndian16(p); };
    auto u32 = [little](const uint8_t* p) { return little ? LittleEndian32(p) : BigEndian32(p); };
    uint8_t count[2];
    if (!SeekTo(source, start + int64_t{u32(head + 4)}) || !ReadExactly(source, count, 2)) return false;
    bool haveWidth = false;
    bool haveHeight = false;
    for (uint32_t i = u16(count); i > 0; --i) {
        uint8_t entry[12];
        if (!ReadExactly(source, entry, 12)) return false;
        const uint32_t tag = u16(entry);
        const uint32_t type = u16(entry + 2);
        if (tag != 256 && tag != 257) continue;
        int64_t value = 0;
        if (type == 3) {
            value = u16(entry + 8);  // SHORT, left-justified in the value field
        } else if (type == 4) {
            value = u32(entry + 8);
        } else {
            return false;
        }
        if (tag == 256) {
            *width = value;
            haveWidth = true;
        } else {
            *height = value;
            haveHeight = true;
        }
    }
    return haveWidth && haveHeight;
}

// The format and the pixel size its header declares, for the formats the Linux program decodes:
// those whose header tells the pixel size (read by image_header.cpp; JPEG and TIFF further in, here),
// so that a huge image is refused before a decoder takes the memory for it. Other formats SDL_image
// knows (SVG, XCF, PNM, TGA and more) size themselves only while decoding, and are refused: Unknown,
// as is a file whose header cannot be read.
ImageFormat DeclaredSize(SDL_RWops* source, Sint64 start, int64_t* width, int64_t* height) {
    uint8_t head[kImageHeaderBytes] = {};
    const size_t got = SDL_RWread(source, head, 1, sizeof head);
    const ImageHeader header = ReadImageHeader(head, got);
    *width = header.width;
    *height = header.height;
    bool sized = header.sized;
    switch (header.format) {
    case ImageFormat::Png: sized = sized && PngChunksFit(source, start); break;
    case ImageFormat::Tiff: sized = got >= 8 && TiffSize(source, head, start, width, height); break;
    case ImageFormat::Jpeg: sized = SeekTo(source, start + 2) && JpegSize(source, width, height); break;
    case ImageFormat::Gif:
    case ImageFormat::Bmp:
    case ImageFormat::Webp: break;
    case ImageFormat::Ico:
    case ImageFormat::Wmf:
    case ImageFormat::Unknown: sized = false; break;
    }
    return sized ? header.format : ImageFormat::Unknown;
}

SDL_Surface* DecodeFormat(ImageFormat format, SDL_RWops* source) {
    switch (format) {
    case ImageFormat::Png: return IMG_LoadPNG_RW(source);
    case ImageFormat::Gif: return sdl::DecodeGif(source);
    case ImageFormat::Bmp: return IMG_LoadBMP_RW(source);
    case ImageFormat::Jpeg: return IMG_LoadJPG_RW(source);
    case ImageFormat::Tiff: return IMG_LoadTIF_RW(source);
    case ImageFormat::Webp: return IMG_LoadWEBP_RW(source);
    case ImageFormat::Ico:
    case ImageFormat::Wmf:
    case ImageFormat::Unknown: break;
    }
    return nullptr;
}

// After a failed step of decoding an image of `decodedBytes`: whether memory was what lacked.
void NoteFailure(DecodeLack* lack, int64_t decodedBytes) {
    if (lack == nullptr || decodedBytes <= 0) {
        return;
    }
    lack->bytes = decodedBytes;
    const char* error = SDL_GetError();
    lack->outOfMemory = (error != nullptr && std::strstr(error, "Out of memory") != nullptr) ||
                        !DecodeMemoryAvailable(decodedBytes);
}

// Decodes `source` from where it stands, as the decoder gives it; null when it is no image this
// program takes (the declared and the decoded size both checked). *bytes: its decoded size.
SDL_Surface* DecodeChecked(SDL_RWops* source, DecodeLack* lack, int64_t* bytes) {
    const Sint64 start = SDL_RWtell(source);
    if (start < 0) {
        return nullptr;
    }
    int64_t width = 0;
    int64_t height = 0;
    const ImageFormat kind = DeclaredSize(source, start, &width, &height);
    if (kind == ImageFormat::Unknown || TooManyPixels(width, height) || !SeekTo(source, start)) {
        return nullptr;
    }
    *bytes = DecodedImageBytes(width, height);
    SDL_ClearError();
    SDL_Surface* decoded = DecodeFormat(kind, source);
    if (decoded == nullptr) {
        NoteFailure(lack, *bytes);
        return nullptr;
    }
    // The decoder's own idea of the size is what is allocated from here on.
    if (decoded->w <= 0 || decoded->h <= 0 || TooManyPixels(decoded->w, decoded->h)) {
        SDL_FreeSurface(decoded);
        return nullptr;
    }
    return decoded;
}

// Decodes `source` from where it stands.
BitmapHandle DecodeStream(SDL_RWops* source, Color background, DecodeLack* lack) {
    int64_t bytes = 0;
    SDL_Surface* decoded = DecodeChecked(source, lack, &bytes);
    if (decoded == nullptr) {
        return nullptr;
    }
    // A colour key (GIF, paletted PNG) becomes alpha 0 in the conversion.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(decoded);
    if (argb == nullptr) {
        NoteFailure(lack, bytes);
        return nullptr;
    }
    if (SDL_LockSurface(argb) != 0) {
        SDL_FreeSurface(argb);
        return nullptr;
    }
    for (int y = 0; y < argb->h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(argb->pixels) +
                                                    static_cast<ptrdiff_t>(y) * argb->pitch);
        for (int x = 0; x < argb->w; ++x) {
            const uint32_t pixel = row[x];
            const uint32_t alpha = pixel >> 24;
            if (alpha == 255) {
                continue;
            }
            const uint32_t red = BlendChannel((pixel >> 16) & 0xFF, background.red, alpha);
            const uint32_t green = BlendChannel((pixel >> 8) & 0xFF, background.green, alpha);
            const uint32_t blue = BlendChannel(pixel & 0xFF, background.blue, alpha);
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
            NoteFailure(lack, bytes);
            return nullptr;
        }
    }
    SDL_SetSurfaceBlendMode(pixels, SDL_BLENDMODE_NONE);
    BitmapHandle bitmap = sdl::WrapPixels(pixels);
    if (bitmap == nullptr && lack != nullptr) {
        *lack = DecodeLack{true, bytes};
    }
    return bitmap;
}

// SDL_image keeps one process-wide state that IMG_Quit ends for every thread: it is started by
// the first decoding thread and ended by the last.
std::mutex g_decodersLock;
int g_decoders = 0;
int g_decoderFormats = 0;

}  // namespace

uintptr_t StartImageDecoder() {
    const std::lock_guard<std::mutex> lock(g_decodersLock);
    // SDL keeps its error text per thread once the slot for it exists, and until then in one shared
    // buffer that concurrent decoders would realloc under each other: the slot is made here, by
    // the thread that starts the decoders, before any of them runs.
    SDL_ClearError();
    if (g_decoders++ == 0) {
        // A fixed threshold: glibc would otherwise raise it to each freed image's size and keep them.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        const int wanted = IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF | IMG_INIT_WEBP;
        // Formats whose library is missing simply fail to decode later.
        g_decoderFormats = IMG_Init(wanted);
    }
    return static_cast<uintptr_t>(g_decoderFormats) + 1;
}

void StopImageDecoder(uintptr_t token) {
    if (token == 0) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(g_decodersLock);
        if (g_decoders > 0 && --g_decoders == 0) {
            IMG_Quit();
        }
    }
    // Decoding sets and clears SDL's error text, which SDL keeps per thread and frees only for
    // threads it started itself: the worker and the decoder threads would leave it behind when
    // they end. It is made again on demand.
    SDL_TLSCleanup();
}

int64_t ImageBitmapLimit() {
    // Bitmaps here are plain memory: the memory budget alone bounds them.
    return INT64_MAX;
}

Color ButtonFaceColor() {
    // No such system colour here: the default Windows button face, so both programs look alike.
    return Color{240, 240, 240};
}

BitmapHandle sdl::DecodeImageStream(SDL_RWops* source, Color background) {
    return source == nullptr ? nullptr : DecodeStream(source, background, nullptr);
}

bool CheckImageFile(const char* path, int32_t* width, int32_t* height, DecodeLack* lack) {
    if (lack != nullptr) {
        *lack = DecodeLack{};
    }
    SDL_RWops* source = path != nullptr ? SDL_RWFromFile(path, "rb") : nullptr;
    if (source == nullptr) {
        return false;
    }
    int64_t bytes = 0;
    SDL_Surface* decoded = DecodeChecked(source, lack, &bytes);
    SDL_RWclose(source);
    if (decoded == nullptr) {
        return false;
    }
    // What follows in DecodeStream converts these pixels: only memory can make that fail.
    *width = decoded->w;
    *height = decoded->h;
    SDL_FreeSurface(decoded);
    return true;
}

BitmapHandle DecodeImageFile(const char* path, Color background, DecodeLack* lack) {
    if (lack != nullptr) {
        *lack = DecodeLack{};
    }
    if (path == nullptr) {
        return nullptr;
    }
    SDL_RWops* source = SDL_RWFromFile(path, "rb");
    if (source == nullptr) {
        return nullptr;
    }
    BitmapHandle bitmap = DecodeStream(source, background, lack);
    SDL_RWclose(source);
    return bitmap;
}

}  // namespace plat
