// GIF decoding for the Linux program with giflib: the first image, placed on its logical screen,
// as ARGB pixels.
//
// Supported:
//  [X] GIF87a and GIF89a, interlaced or not, global or local colour table, a transparent colour
//      (left to the caller to blend over the button face).
// Not supported:
//  [ ] Frames after the first.
#include <SDL.h>
#include <gif_lib.h>

#include <vector>

#include "platform/platform.h"
#include "platform/sdl/backend_internal.h"

namespace plat::sdl {

namespace {

// SDL_image's own GIF decoder corrupts the heap on malformed files (images beyond the screen,
// missing colour tables); giflib checks what it reads, and only the first image is decoded.

int ReadFromStream(GifFileType* gif, GifByteType* bytes, int count) {
    if (count <= 0) return 0;
    return static_cast<int>(SDL_RWread(static_cast<SDL_RWops*>(gif->UserData), bytes, 1, static_cast<size_t>(count)));
}

struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int error = 0;
        if (gif != nullptr) DGifCloseFile(gif, &error);
    }
};

// Reads the extensions before the first image, keeping the transparent colour index if one is
// given; stops on the first image's descriptor, already read.
bool ReadUpToFirstImage(GifFileType* gif, int* transparent) {
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) != GIF_ERROR;
        if (type != EXTENSION_RECORD_TYPE) return false;  // the trailer before any image, or garbage
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
            GraphicsControlBlock control{};
            if (DGifExtensionToGCB(block[0], block + 1, &control) != GIF_ERROR) {
                *transparent = control.TransparentColor;
            }
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
        }
    }
}

}  // namespace

SDL_Surface* DecodeGif(SDL_RWops* source) {
    int error = 0;
    GifCloser file{DGifOpen(source, ReadFromStream, &error)};
    GifFileType* gif = file.gif;
    if (gif == nullptr) return nullptr;
    int transparent = NO_TRANSPARENT_COLOR;
    if (!ReadUpToFirstImage(gif, &transparent)) return nullptr;

    const GifImageDesc& image = gif->Image;
    const ColorMapObject* colours = image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr || image.Width <= 0 || image.Height <= 0 ||
        int64_t{image.Width} * image.Height > kMaxImagePixels) {
        return nullptr;
    }
    // The picture is the logical screen with the image in its place; a file whose screen has no
    // pixels is shown at the image's own size.
    const bool hasScreen = gif->SWidth > 0 && gif->SHeight > 0;
    const int width = hasScreen ? gif->SWidth : image.Width;
    const int height = hasScreen ? gif->SHeight : image.Height;
    const int left = hasScreen ? image.Left : 0;
    const int top = hasScreen ? image.Top : 0;
    if (int64_t{width} * height > kMaxImagePixels) return nullptr;

    std::vector<GifPixelType> indices(static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height));
    auto row = [&](int y) { return indices.data() + static_cast<size_t>(y) * static_cast<size_t>(image.Width); };
    if (image.Interlace) {
        // Interlaced rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th from
        // 2, every 2nd from 1.
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = kStart[pass]; y < image.Height; y += kStep[pass]) {
                if (DGifGetLine(gif, row(y), image.Width) == GIF_ERROR) return nullptr;
            }
        }
    } else {
        for (int y = 0; y < image.Height; ++y) {
            if (DGifGetLine(gif, row(y), image.Width) == GIF_ERROR) return nullptr;
        }
    }

    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (out == nullptr) return nullptr;
    // What the image leaves uncovered is transparent, like its transparent pixels.
    SDL_FillRect(out, nullptr, 0x00000000);
    if (SDL_LockSurface(out) != 0) {
        SDL_FreeSurface(out);
        return nullptr;
    }
    for (int y = 0; y < image.Height && top + y < height; ++y) {
        auto* target = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->pixels) +
                                                   static_cast<ptrdiff_t>(top + y) * out->pitch);
        const GifPixelType* sourceRow = row(y);
        for (int x = 0; x < image.Width && left + x < width; ++x) {
            const int index = sourceRow[x];
            if (index == transparent || index >= colours->ColorCount) continue;
            const GifColorType& c = colours->Colors[index];
            target[left + x] = 0xFF000000u | uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue;
        }
    }
    SDL_UnlockSurface(out);
    return out;
}

}  // namespace plat::sdl
