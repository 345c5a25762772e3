// Text on the Windows program's screens: a GDI font with Japanese glyphs, drawn with DrawTextW.
//
// Supported:
//  [X] The first installed of Meiryo, Yu Gothic and MS Gothic (one of them is on every Japanese
//      Windows since XP), else the first font for the Japanese character set (what Wine finds
//      among the system's fonts), else the system's default font.
//  [X] UTF-8 text (converted to UTF-16) in lines at least 1.25 em apart, each centred across the
//      area, the block centred in it and clipped to it; grey-scale smoothing blended over what is there; drawn into the
//      window's copy in memory too where the surface is the window's (shown.cpp).
// Not supported:
//  [ ] ClearType's coloured edges: grey-scale only, so a screenshot reads the same everywhere.
//  [ ] Under Wine, the font is whichever Wine finds: without a Japanese font on the system,
//      Japanese text shows missing-glyph boxes (OpenTextFont says so through FontFacts).
#include <windows.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/shown.h"
#include "platform/win32/wide_text.h"

namespace plat {

struct Font {
    HFONT handle = nullptr;
    HDC measuring = nullptr;  // a memory surface with the font selected, for sizes
    HGDIOBJ initial = nullptr;
    int32_t pitch = 1;  // from one line to the next
};

namespace {

HDC AsWin(SurfaceHandle surface) { return reinterpret_cast<HDC>(surface); }

// The fonts of a Japanese Windows, most legible on a screen first.
const wchar_t* const kJapaneseFaces[] = {L"Meiryo", L"Yu Gothic", L"MS Gothic"};

int CALLBACK NoteFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM found) {
    // Vertical variants ("@MS Gothic") lie on their side.
    if (font->lfFaceName[0] == L'@') return 1;
    *reinterpret_cast<std::wstring*>(found) = font->lfFaceName;
    return 0;
}

// The installed face named `name`, or (name empty) the first face for `charset`; empty for none.
std::wstring FindFace(HDC surface, const wchar_t* name, BYTE charset) {
    LOGFONTW wanted{};
    wanted.lfCharSet = charset;
    lstrcpynW(wanted.lfFaceName, name, LF_FACESIZE);
    std::wstring found;
    EnumFontFamiliesExW(surface, &wanted, NoteFace, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes, nullptr, nullptr);
    return text;
}

// The lines of a text, split at '\n' (a CR before it is dropped); a '\n' at the very end starts
// no line.
std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(L'\n', start);
        std::wstring line = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        lines.push_back(line);
        if (end == std::wstring::npos || end + 1 == text.size()) return lines;
        start = end + 1;
    }
}

int32_t LineWidth(HDC surface, const std::wstring& line) {
    SIZE size{0, 0};
    if (!line.empty()) GetTextExtentPoint32W(surface, line.c_str(), static_cast<int>(line.size()), &size);
    return size.cx;
}

void DrawInto(HDC surface, const Font& font, const std::vector<std::wstring>& lines, LONG top, const RECT& area,
              Color color) {
    const HGDIOBJ before = SelectObject(surface, font.handle);
    const int mode = SetBkMode(surface, TRANSPARENT);
    const COLORREF ink = SetTextColor(surface, RGB(color.red, color.green, color.blue));
    const int saved = SaveDC(surface);
    IntersectClipRect(surface, area.left, area.top, area.right, area.bottom);
    for (const std::wstring& line : lines) {
        // Each line centred in its own band of the pitch, as the Linux program lays them.
        RECT band{area.left, top, area.right, top + font.pitch};
        if (!line.empty()) {
            DrawTextW(surface, line.c_str(), static_cast<int>(line.size()), &band,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        }
        top += font.pitch;
    }
    RestoreDC(surface, saved);
    SetTextColor(surface, ink);
    SetBkMode(surface, mode);
    SelectObject(surface, before);
}

}  // namespace

FontHandle OpenTextFont(int32_t pixelSize, FontFacts* facts) {
    if (pixelSize <= 0) return nullptr;
    HDC screen = GetDC(nullptr);
    std::wstring face;
    for (const wchar_t* name : kJapaneseFaces) {
        face = FindFace(screen, name, DEFAULT_CHARSET);
        if (!face.empty()) break;
    }
    if (face.empty()) face = FindFace(screen, L"", SHIFTJIS_CHARSET);
    ReleaseDC(nullptr, screen);

    Font* font = new (std::nothrow) Font;
    if (font == nullptr) return nullptr;
    // A negative height asks for the em (the character's height) in pixels.
    font->handle = CreateFontW(-pixelSize, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS,
                               face.empty() ? nullptr : face.c_str());
    font->measuring = CreateCompatibleDC(nullptr);
    if (font->handle == nullptr || font->measuring == nullptr) {
        CloseTextFont(font);
        return nullptr;
    }
    font->initial = SelectObject(font->measuring, font->handle);
    // The font's own spacing, and at least a quarter of the size between lines (CJK fonts set none).
    TEXTMETRICW metrics{};
    GetTextMetricsW(font->measuring, &metrics);
    font->pitch = std::max<int32_t>({metrics.tmHeight + metrics.tmExternalLeading, (pixelSize * 5 + 2) / 4, 1});
    if (facts != nullptr) {
        wchar_t name[LF_FACESIZE] = {};
        GetTextFaceW(font->measuring, LF_FACESIZE, name);
        facts->name = Narrow(name);
        // Kana and a common kanji: a font with these has the Japanese script.
        WORD glyphs[3] = {};
        const bool read = GetGlyphIndicesW(font->measuring, L"\u3042\u30A2\u6F22", 3, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == 3;
        facts->japanese = read && glyphs[0] != 0xFFFF && glyphs[1] != 0xFFFF && glyphs[2] != 0xFFFF;
    }
    return font;
}

void CloseTextFont(FontHandle font) {
    if (font == nullptr) return;
    if (font->measuring != nullptr) {
        if (font->initial != nullptr) SelectObject(font->measuring, font->initial);
        DeleteDC(font->measuring);
    }
    if (font->handle != nullptr) DeleteObject(font->handle);
    delete font;
}

bool MeasureTextLines(FontHandle font, const char* text, int32_t* width, int32_t* height) {
    if (font == nullptr || text == nullptr) return false;
    const std::wstring wide = win32::Widen(text, CP_UTF8);
    const std::vector<std::wstring> lines = Lines(wide);
    int32_t widest = 0;
    for (const std::wstring& line : lines) widest = std::max(widest, LineWidth(font->measuring, line));
    if (width != nullptr) *width = widest;
    if (height != nullptr) *height = wide.empty() ? 0 : static_cast<int32_t>(lines.size()) * font->pitch;
    return true;
}

bool DrawTextLines(SurfaceHandle surface, const Rect& area, FontHandle font, const char* text, Color color) {
    if (surface == nullptr || font == nullptr || text == nullptr) return false;
    const std::wstring wide = win32::Widen(text, CP_UTF8);
    if (wide.empty() || area.right <= area.left || area.bottom <= area.top) return true;
    const std::vector<std::wstring> lines = Lines(wide);
    const LONG height = static_cast<LONG>(lines.size()) * font->pitch;
    const LONG top = area.top + (area.bottom - area.top - height) / 2;
    const RECT clip{area.left, area.top, area.right, area.bottom};
    win32::Drawing drawing(AsWin(surface));
    DrawInto(AsWin(surface), *font, lines, top, clip, color);
    if (drawing.shadow() != nullptr) DrawInto(drawing.shadow(), *font, lines, top, clip, color);
    GdiFlush();  // the other thread may copy from this surface next
    drawing.Drew(Rect{clip.left, std::max<LONG>(top, clip.top), clip.right, std::min<LONG>(top + height, clip.bottom)});
    return true;
}

}  // namespace plat
