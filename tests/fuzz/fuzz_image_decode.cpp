// Fuzz target: arbitrary bytes as an image file, decoded by the SDL backend into a bitmap.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/sdl/backend_internal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Decoding needs the image libraries loaded, not SDL's video: no window, no display.
    plat::StartImageDecoder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SDL_RWops* source = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (source == nullptr) return 0;
    // Transparent pixels over the button face, as LoadImageFile asks.
    plat::BitmapHandle bitmap = plat::sdl::DecodeImageStream(source, plat::Color{240, 240, 240});
    SDL_RWclose(source);
    if (bitmap == nullptr) return 0;
    int32_t width = 0;
    int32_t height = 0;
    const bool sized = plat::BitmapSize(bitmap, &width, &height);
    plat::DeleteBitmap(bitmap);
    if (!sized || width <= 0 || height <= 0 || int64_t{width} * height > plat::kMaxImagePixels) {
        std::fprintf(stderr, "fuzz_image_decode: a decoded bitmap of %d x %d pixels\n", width, height);
        std::abort();
    }
    return 0;
}
