// Draws photo-like full-HD PNG images for the benchmark's scale mode: each its own gradient, soft
// shapes and grain, so that PNG decodes them at the cost of a photograph, not of a flat fill.
//
// Usage: rtp_bench_images DIR COUNT [WIDTHxHEIGHT] [PATCH_ODD PATCH_EVEN]
//   writes DIR/photo0001.png ... DIR/photoCOUNT.png (existing files are left as they are), each
//   with a square of the patch colour (RRGGBB) in its middle, odd- and even-numbered ones apart,
//   where the benchmark's photodiode looks.
#include <SDL.h>
#include <SDL_image.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Rng {
    uint64_t state;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 32);
    }
    double Unit() { return Next() / 4294967296.0; }
};

uint8_t Clamp(double value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

bool Draw(const std::string& path, int width, int height, uint32_t patch, uint64_t seed) {
    SDL_Surface* image = SDL_CreateRGBSurfaceWithFormat(0, width, height, 24, SDL_PIXELFORMAT_RGB24);
    if (image == nullptr) return false;
    Rng rng{seed * 0x9E3779B97F4A7C15ull + 1};
    double from[3], to[3];
    for (int c = 0; c < 3; ++c) {
        from[c] = 30 + 190 * rng.Unit();
        to[c] = 30 + 190 * rng.Unit();
    }
    const double angle = 6.2832 * rng.Unit();
    const double dx = std::cos(angle), dy = std::sin(angle);
    struct Blob { double x, y, r, colour[3], strength; } blobs[12];
    for (Blob& blob : blobs) {
        blob.x = width * rng.Unit();
        blob.y = height * rng.Unit();
        blob.r = (0.05 + 0.25 * rng.Unit()) * width;
        for (double& c : blob.colour) c = 255 * rng.Unit();
        blob.strength = 0.3 + 0.6 * rng.Unit();
    }
    auto* rows = static_cast<uint8_t*>(image->pixels);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rows + static_cast<ptrdiff_t>(y) * image->pitch;
        for (int x = 0; x < width; ++x) {
            const double t = 0.5 + 0.5 * ((x - width / 2.0) * dx + (y - height / 2.0) * dy) / (width / 2.0);
            double pixel[3];
            for (int c = 0; c < 3; ++c) pixel[c] = from[c] + (to[c] - from[c]) * t;
            for (const Blob& blob : blobs) {
                const double ex = (x - blob.x) / blob.r, ey = (y - blob.y) / blob.r;
                const double d = ex * ex + ey * ey;
                if (d >= 1) continue;
                const double w = blob.strength * (1 - d) * (1 - d);
                for (int c = 0; c < 3; ++c) pixel[c] += (blob.colour[c] - pixel[c]) * w;
            }
            // Grain as a camera leaves it: a few levels either way.
            const uint32_t grain = rng.Next();
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = Clamp(pixel[c] + static_cast<int>((grain >> (c * 8)) & 15) - 7.5);
        }
    }
    const int side = 96;
    for (int y = (height - side) / 2; y < (height + side) / 2; ++y) {
        uint8_t* row = rows + static_cast<ptrdiff_t>(y) * image->pitch;
        for (int x = (width - side) / 2; x < (width + side) / 2; ++x) {
            row[x * 3] = static_cast<uint8_t>(patch >> 16);
            row[x * 3 + 1] = static_cast<uint8_t>(patch >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(patch);
        }
    }
    const bool saved = IMG_SavePNG(image, path.c_str()) == 0;
    SDL_FreeSurface(image);
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: rtp_bench_images DIR COUNT [WIDTHxHEIGHT] [PATCH_ODD PATCH_EVEN]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    int width = 1920, height = 1080;
    if (argc >= 4 && std::sscanf(argv[3], "%dx%d", &width, &height) != 2) return 2;
    uint32_t odd = 0xC80000, even = 0x00C800;
    if (argc == 6) {
        odd = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 16));
        even = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 16));
    }
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/photo%04d.png", i);
        const std::string path = dir + name;
        if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
            std::fclose(existing);
            continue;
        }
        if (!Draw(path + ".part", width, height, i % 2 ? odd : even, static_cast<uint64_t>(i)) ||
            std::rename((path + ".part").c_str(), path.c_str()) != 0) {
            std::fprintf(stderr, "rtp_bench_images: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
