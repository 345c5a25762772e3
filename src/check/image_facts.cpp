// What an image file is: found or not (and a name that differs only in case), its kind and
// declared size from the first bytes, and what the program's own decoder makes of it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "check/check.h"
#include "platform/image_header.h"
#include "platform/platform.h"
#include "stimuli/stimuli.h"

namespace setup_check {

namespace {

// What kind of file this is, to explain a file the decoder refused; deciding is the decoder's.
void Identify(const unsigned char* head, size_t got, ImageFacts& facts) {
    facts.header = plat::ReadImageHeader(head, got);
    if (facts.header.format == plat::ImageFormat::Unknown && got > 0) {
        facts.startsWithText = std::all_of(head, head + got, [](unsigned char c) { return c == 9 || c == 10 || c == 13 || (c >= 32 && c < 127) || c >= 128; });
    }
}

// A file in the same folder whose name differs from `path` only in case (ASCII names only).
std::string CaseVariant(const std::string& path) {
    if (!std::all_of(path.begin(), path.end(), [](char c) { return c > 0 && c < 127; })) return std::string();
    const std::filesystem::path wanted(path);
    std::filesystem::path folder = wanted.parent_path();
    if (folder.empty()) folder = ".";
    const std::string leaf = wanted.filename().string();
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::u8string name = entry->path().filename().u8string();
        const std::string bytes(name.begin(), name.end());
        if (bytes != leaf && SameIgnoringCase(bytes, leaf)) return bytes;
    }
    return std::string();
}

// Pixels that come out different over black and over white: they are not fully opaque.
int64_t TranslucentPixels(const char* path, int32_t width, int32_t height) {
    plat::BitmapHandle overBlack = plat::DecodeImageFile(path, plat::Color{0, 0, 0});
    plat::BitmapHandle overWhite = plat::DecodeImageFile(path, plat::Color{255, 255, 255});
    plat::SurfaceHandle black = plat::CreateCompatibleSurface(nullptr);
    plat::SurfaceHandle white = plat::CreateCompatibleSurface(nullptr);
    int64_t count = 0;
    if (overBlack != nullptr && overWhite != nullptr && black != nullptr && white != nullptr) {
        plat::SelectBitmap(black, overBlack);
        plat::SelectBitmap(white, overWhite);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                plat::Color a{};
                plat::Color b{};
                if (plat::ReadPixel(black, x, y, &a) && plat::ReadPixel(white, x, y, &b) && a != b) ++count;
            }
        }
    }
    plat::DeleteSurface(black);
    plat::DeleteSurface(white);
    plat::DeleteBitmap(overBlack);
    plat::DeleteBitmap(overWhite);
    return count;
}

}  // namespace

ImageFacts Examine(const std::string& path) {
    ImageFacts facts;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        facts.caseHint = CaseVariant(path);
        return facts;
    }
    facts.found = true;
    unsigned char head[64];
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    facts.bytes = size > 0 ? static_cast<uint64_t>(size) : got;
    Identify(head, got, facts);
    // Exactly the program's load: the decoder over the button-face colour.
    plat::BitmapHandle bitmap = LoadImageFile(path.c_str());
    if (bitmap == nullptr) return facts;
    facts.decoded = true;
    plat::BitmapSize(bitmap, &facts.width, &facts.height);
    plat::DeleteBitmap(bitmap);
    facts.translucent = TranslucentPixels(path.c_str(), facts.width, facts.height);
    return facts;
}

}  // namespace setup_check
