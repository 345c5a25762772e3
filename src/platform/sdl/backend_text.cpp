// Text on the Linux program's screens: fontconfig finds the system's sans-serif font with Japanese
// glyphs, FreeType renders its glyphs, and they are blended into SDL surfaces here.
//
// Supported:
//  [X] One face per font, found by fontconfig for "sans-serif" and the Japanese language (a font
//      with kana and kanji when one is installed; scripts/install-deps installs IPAex Gothic).
//  [X] UTF-8 text in lines ('\n') at least 1.25 em apart, each centred across the area, the block
//      centred in it; clipped to the area and the surface; smoothed (anti-aliased) edges blended over what is there.
//  [X] Glyphs rendered once per font and kept, so a text drawn again costs only its blending.
// Not supported:
//  [ ] Fallback to a second font for characters the face lacks: they show the face's missing-glyph
//      box. Kerning, ligatures and right-to-left or complex scripts (no shaping): not needed for
//      the program's Japanese and Latin texts.
//  [ ] Surfaces of other than 2, 3 or 4 bytes per pixel (the program makes none).
#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/backend_internal.h"

namespace plat {

namespace {

// One rendered glyph: its coverage (0 to 255 per pixel), where it stands from the pen on the
// baseline, and how far it moves the pen.
struct Glyph {
    std::vector<uint8_t> coverage;
    int32_t width = 0;
    int32_t rows = 0;
    int32_t left = 0;  // from the pen to the bitmap's left edge
    int32_t top = 0;   // from the baseline up to the bitmap's top edge
    int32_t advance = 0;
};

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

std::vector<uint32_t> sdl::CodePoints(const char* text, size_t length) {
    std::vector<uint32_t> points;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        const unsigned char lead = bytes[i];
        size_t count = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                     : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        uint32_t point = count == 1 ? lead : count == 2 ? lead & 0x1Fu : count == 3 ? lead & 0x0Fu : lead & 0x07u;
        for (size_t k = 1; k < count; ++k) {
            if (i + k >= length || (bytes[i + k] & 0xC0) != 0x80) {
                count = 0;
                break;
            }
            point = point << 6 | (bytes[i + k] & 0x3Fu);
        }
        // Overlong forms and surrogates are no characters.
        const bool valid = count > 0 && !(count == 3 && point < 0x800) && !(count == 4 && (point < 0x10000 || point > 0x10FFFF)) &&
                           !(point >= 0xD800 && point <= 0xDFFF);
        points.push_back(valid ? point : kReplacement);
        i += valid ? count : 1;
    }
    return points;
}

namespace {

// The lines of a text, split at '\n' (a CR before it is dropped); a '\n' at the very end ends
// the last line and starts none, as GDI's DrawText has it.
std::vector<std::vector<uint32_t>> Lines(const char* text) {
    std::vector<std::vector<uint32_t>> lines;
    const char* start = text;
    for (;;) {
        const char* end = std::strchr(start, '\n');
        if (start != text && *start == '\0') return lines;
        size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
        if (length > 0 && start[length - 1] == '\r') --length;
        lines.push_back(sdl::CodePoints(start, length));
        if (end == nullptr) return lines;
        start = end + 1;
    }
}

// Reads and writes pixels of a 2, 3 or 4 byte format.
uint32_t LoadPixel(const uint8_t* at, int bytes) {
    switch (bytes) {
        case 2: return *reinterpret_cast<const uint16_t*>(at);
        case 3:
            return SDL_BYTEORDER == SDL_LIL_ENDIAN ? static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16)
                                                   : static_cast<uint32_t>(at[2] | at[1] << 8 | at[0] << 16);
        default: return *reinterpret_cast<const uint32_t*>(at);
    }
}

void StorePixel(uint8_t* at, int bytes, uint32_t value) {
    switch (bytes) {
        case 2: *reinterpret_cast<uint16_t*>(at) = static_cast<uint16_t>(value); break;
        case 3:
            if (SDL_BYTEORDER == SDL_LIL_ENDIAN) {
                at[0] = static_cast<uint8_t>(value);
                at[1] = static_cast<uint8_t>(value >> 8);
                at[2] = static_cast<uint8_t>(value >> 16);
            } else {
                at[2] = static_cast<uint8_t>(value);
                at[1] = static_cast<uint8_t>(value >> 8);
                at[0] = static_cast<uint8_t>(value >> 16);
            }
            break;
        default: *reinterpret_cast<uint32_t*>(at) = value; break;
    }
}

uint8_t Blend(uint8_t below, uint8_t ink, uint32_t coverage) {
    return static_cast<uint8_t>((ink * coverage + below * (255 - coverage) + 127) / 255);
}

}  // namespace

struct Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int32_t ascender = 0;
    int32_t lineHeight = 0;
    std::unordered_map<uint32_t, Glyph> glyphs;

    ~Font() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }

    // The glyph of a code point, rendered on first use; one with nothing to draw when FreeType fails.
    const Glyph& GlyphOf(uint32_t point) {
        const auto found = glyphs.find(point);
        if (found != glyphs.end()) return found->second;
        Glyph glyph;
        if (FT_Load_Char(face, point, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
            const FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            glyph.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
            glyph.left = slot->bitmap_left;
            glyph.top = slot->bitmap_top;
            if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.buffer != nullptr) {
                glyph.width = static_cast<int32_t>(bitmap.width);
                glyph.rows = static_cast<int32_t>(bitmap.rows);
                glyph.coverage.resize(static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.rows));
                for (int32_t row = 0; row < glyph.rows; ++row) {
                    std::memcpy(glyph.coverage.data() + static_cast<size_t>(row) * static_cast<size_t>(glyph.width),
                                bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch, static_cast<size_t>(glyph.width));
                }
            }
        }
        return glyphs.emplace(point, std::move(glyph)).first->second;
    }

    int32_t LineWidth(const std::vector<uint32_t>& line) {
        int32_t width = 0;
        for (const uint32_t point : line) width += GlyphOf(point).advance;
        return width;
    }
};

FontHandle OpenTextFont(int32_t pixelSize, FontFacts* facts) {
    if (pixelSize <= 0) return nullptr;
    // A configuration of our own, given back at once: nothing of fontconfig stays behind.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return nullptr;
    std::string path;
    int index = 0;
    std::string family;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
    if (pattern != nullptr) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        if (match != nullptr) {
            FcChar8* file = nullptr;
            FcChar8* name = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
                path = reinterpret_cast<const char*>(file);
            }
            if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
                family = reinterpret_cast<const char*>(name);
            }
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    if (path.empty()) return nullptr;

    Font* font = new (std::nothrow) Font;
    if (font == nullptr) return nullptr;
    if (FT_Init_FreeType(&font->library) != 0 || FT_New_Face(font->library, path.c_str(), index, &font->face) != 0 ||
        FT_Set_Pixel_Sizes(font->face, 0, static_cast<FT_UInt>(pixelSize)) != 0) {
        delete font;
        return nullptr;
    }
    const FT_Size_Metrics& metrics = font->face->size->metrics;
    // Lines at the font's own spacing, and at least a quarter of the size apart (CJK fonts set
    // none): the Windows program lays them out the same.
    const int32_t height = std::max<int32_t>(static_cast<int32_t>((metrics.height + 63) >> 6), 1);
    font->lineHeight = std::max(height, (pixelSize * 5 + 2) / 4);
    font->ascender = static_cast<int32_t>((metrics.ascender + 63) >> 6) + (font->lineHeight - height) / 2;
    if (facts != nullptr) {
        facts->name = family;
        // Kana and a common kanji: a face with these has the Japanese script.
        facts->japanese = FT_Get_Char_Index(font->face, 0x3042) != 0 && FT_Get_Char_Index(font->face, 0x30A2) != 0 &&
                          FT_Get_Char_Index(font->face, 0x6F22) != 0;
    }
    return font;
}

void CloseTextFont(FontHandle font) { delete font; }

bool MeasureTextLines(FontHandle font, const char* text, int32_t* width, int32_t* height) {
    if (font == nullptr || text == nullptr) return false;
    int32_t widest = 0;
    const std::vector<std::vector<uint32_t>> lines = Lines(text);
    for (const std::vector<uint32_t>& line : lines) widest = std::max(widest, font->LineWidth(line));
    const bool empty = lines.size() == 1 && lines[0].empty();
    if (width != nullptr) *width = widest;
    if (height != nullptr) *height = empty ? 0 : static_cast<int32_t>(lines.size()) * font->lineHeight;
    return true;
}

bool DrawTextLines(SurfaceHandle surface, const Rect& area, FontHandle font, const char* text, Color color) {
    SDL_Surface* pixels = sdl::PixelsOfSurface(surface);
    if (pixels == nullptr || font == nullptr || text == nullptr) return false;
    const int bytes = pixels->format->BytesPerPixel;
    if (bytes < 2 || bytes > 4) return false;
    const SDL_Rect wanted{area.left, area.top, area.right - area.left, area.bottom - area.top};
    const SDL_Rect bounds{0, 0, pixels->w, pixels->h};
    SDL_Rect clip{};
    if (wanted.w <= 0 || wanted.h <= 0 || SDL_IntersectRect(&wanted, &bounds, &clip) == SDL_FALSE) return true;

    const std::vector<std::vector<uint32_t>> lines = Lines(text);
    const int32_t blockHeight = static_cast<int32_t>(lines.size()) * font->lineHeight;
    int32_t lineTop = area.top + (wanted.h - blockHeight) / 2;
    sdl::DrawingScope drawing(sdl::WindowOfSurface(surface), pixels);
    if (SDL_LockSurface(pixels) != 0) return false;
    const SDL_PixelFormat* format = pixels->format;
    auto* base = static_cast<uint8_t*>(pixels->pixels);
    // The rectangle actually written, for the window's records.
    int32_t left = clip.x + clip.w, top = clip.y + clip.h, right = clip.x, bottom = clip.y;
    for (const std::vector<uint32_t>& line : lines) {
        int32_t pen = area.left + (wanted.w - font->LineWidth(line)) / 2;
        const int32_t baseline = lineTop + font->ascender;
        for (const uint32_t point : line) {
            const Glyph& glyph = font->GlyphOf(point);
            const int32_t x0 = pen + glyph.left;
            const int32_t y0 = baseline - glyph.top;
            for (int32_t row = 0; row < glyph.rows; ++row) {
                const int32_t y = y0 + row;
                if (y < clip.y || y >= clip.y + clip.h) continue;
                for (int32_t col = 0; col < glyph.width; ++col) {
                    const int32_t x = x0 + col;
                    const uint32_t coverage = glyph.coverage[static_cast<size_t>(row) * static_cast<size_t>(glyph.width) +
                                                             static_cast<size_t>(col)];
                    if (coverage == 0 || x < clip.x || x >= clip.x + clip.w) continue;
                    uint8_t* at = base + static_cast<ptrdiff_t>(y) * pixels->pitch + static_cast<ptrdiff_t>(x) * bytes;
                    uint8_t r, g, b;
                    SDL_GetRGB(LoadPixel(at, bytes), format, &r, &g, &b);
                    StorePixel(at, bytes,
                               SDL_MapRGB(format, Blend(r, color.red, coverage), Blend(g, color.green, coverage),
                                          Blend(b, color.blue, coverage)));
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y + 1);
                }
            }
            pen += glyph.advance;
        }
        lineTop += font->lineHeight;
    }
    SDL_UnlockSurface(pixels);
    if (right <= left) return true;
    const SDL_Rect written{left, top, right - left, bottom - top};
    drawing.Drew(written);
    return sdl::PresentDrawn(surface, written);
}

}  // namespace plat
