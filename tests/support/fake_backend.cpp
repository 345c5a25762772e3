// Recording stand-in for the window and drawing backend (the per-OS services stay real).
#include "support/fake_backend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/counter_time.h"
#include "support/simulated_display.h"

namespace plat {
struct Window {
    int32_t width;
    int32_t height;
};
struct Bitmap {
    int32_t width;
    int32_t height;
    std::vector<uint32_t> pixels;
};
struct Surface {
    Bitmap* selected;
    Bitmap own;  // what a surface draws into before a bitmap is selected (the window's pixels)
    bool isWindow;
};
struct Brush {
    uint32_t rgb;
};
struct Font {
    int32_t size;
};
}  // namespace plat

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    plat::Window window{1920, 1080};
    plat::Surface* windowSurface = nullptr;
    std::set<void*> bitmaps, surfaces, brushes;
    int badReleases = 0;
    std::map<std::string, plat::Bitmap> images;
    std::vector<std::string> decoded;
    plat::Color buttonFace{240, 240, 240};
    plat::Color lastBackground{0, 0, 0};
    std::vector<fake::Box> boxes;
    std::vector<fake::DrawnText> texts;
    std::set<void*> fonts;
    bool noFont = false;
    std::deque<fake::Request> requests;
    int closeRequests = 0;
    std::vector<std::string> windowCalls;
    bool failWindowCreation = false;
    void (*eventLoop)(const plat::WindowEvents&) = nullptr;
    const plat::WindowEvents* events = nullptr;
    // Simulated refresh timing, when on.
    std::optional<SimulatedDisplay> display;
    std::map<int, int64_t> lateHandOvers;
    fake::DisplayFaults faults;
    int handOvers = 0;
    plat::Surface* handed = nullptr;  // the surface awaiting its vblank
    int handedIndex = -1;
    VblankStamp due{0, 0};
    // Sampling: the first vblank asked for, how many, how many taken.
    uint64_t sampleFirst = 0;
    int32_t sampleCount = 0;
    int32_t sampleTaken = 0;
};

int64_t NowUs() { return plat::UsOfCounts(plat::CounterNow(), plat::CounterFrequency()); }

State& S() {
    static State state;
    return state;
}

bool From(int index, int from) { return from >= 0 && index >= from; }

// How long before its stamp vblank `msc` is reported: repeatable, anywhere up to stampAheadUs.
int64_t AheadOf(uint64_t msc) {
    const int64_t most = S().faults.stampAheadUs;
    if (most <= 0) return 0;
    return static_cast<int64_t>(((msc + 7) * 0x9E3779B97F4A7C15ull >> 40) % static_cast<uint64_t>(most + 1));
}

void NoteWindowCall(const std::string& call) {
    std::lock_guard lock(S().mutex);
    S().windowCalls.push_back(call);
}

template <typename T>
void Release(std::set<void*>& live, T* handle) {
    if (handle == nullptr) return;
    if (live.erase(handle) == 0) {
        ++S().badReleases;
        return;
    }
    delete handle;
}

plat::Bitmap& Pixels(plat::Surface* surface) { return surface->selected ? *surface->selected : surface->own; }

}  // namespace

namespace fake {

void Reset(int32_t width, int32_t height) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.window = plat::Window{width, height};
    s.bitmaps.clear();
    s.surfaces.clear();
    s.brushes.clear();
    s.badReleases = 0;
    s.images.clear();
    s.decoded.clear();
    s.buttonFace = plat::Color{240, 240, 240};
    s.lastBackground = plat::Color{0, 0, 0};
    s.boxes.clear();
    s.texts.clear();
    s.fonts.clear();
    s.noFont = false;
    s.requests.clear();
    s.closeRequests = 0;
    s.windowSurface = nullptr;
    s.windowCalls.clear();
    s.failWindowCreation = false;
    s.eventLoop = nullptr;
    s.events = nullptr;
    s.display.reset();
    s.lateHandOvers.clear();
    s.faults = fake::DisplayFaults{};
    s.handOvers = 0;
    s.handed = nullptr;
    s.handedIndex = -1;
    s.sampleCount = 0;
    s.sampleTaken = 0;
}

void UseSimulatedRefresh(double periodUs) {
    std::lock_guard lock(S().mutex);
    // Vblank 0 long enough ago that the start of a run finds vblanks to sample.
    S().display = SimulatedDisplay{periodUs, 0, NowUs() - static_cast<int64_t>(periodUs * 1000)};
}

void DelayHandOver(int index, int64_t lateUs) {
    std::lock_guard lock(S().mutex);
    S().lateHandOvers[index] = lateUs;
}

void SetDisplayFaults(const DisplayFaults& faults) {
    std::lock_guard lock(S().mutex);
    S().faults = faults;
}

int HandOvers() {
    std::lock_guard lock(S().mutex);
    return S().handOvers;
}

plat::WindowHandle TheWindow() { return &S().window; }

void AddImage(const std::string& path, int32_t width, int32_t height, uint32_t rgb) {
    std::lock_guard lock(S().mutex);
    S().images[path] = plat::Bitmap{width, height, std::vector<uint32_t>(size_t(width) * size_t(height), rgb)};
}

void RemoveImage(const std::string& path) {
    std::lock_guard lock(S().mutex);
    S().images.erase(path);
}

void SetButtonFace(plat::Color color) { S().buttonFace = color; }
plat::Color LastDecodeBackground() { return S().lastBackground; }

std::vector<std::string> DecodedPaths() {
    std::lock_guard lock(S().mutex);
    return S().decoded;
}

std::vector<Box> Boxes() {
    std::lock_guard lock(S().mutex);
    return S().boxes;
}

std::vector<DrawnText> TextsDrawn() {
    std::lock_guard lock(S().mutex);
    return S().texts;
}

int LiveFonts() { return int(S().fonts.size()); }
void HaveNoFont(bool none) { S().noFont = none; }

int LiveBitmaps() { return int(S().bitmaps.size()); }
int LiveSurfaces() { return int(S().surfaces.size()); }
int LiveBrushes() { return int(S().brushes.size()); }
int BadReleases() { return S().badReleases; }

uint32_t PixelAt(plat::SurfaceHandle surface, int32_t x, int32_t y) {
    std::lock_guard lock(S().mutex);
    plat::Bitmap& bitmap = Pixels(surface);
    return bitmap.pixels.at(size_t(y) * size_t(bitmap.width) + size_t(x));
}

plat::SurfaceHandle WindowSurface() { return S().windowSurface; }

bool NextRequest(Request* request, int timeoutMs) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    if (!s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !s.requests.empty(); }))
        return false;
    *request = s.requests.front();
    s.requests.pop_front();
    return true;
}

int CloseRequests() {
    std::lock_guard lock(S().mutex);
    return S().closeRequests;
}

std::vector<std::string> WindowCalls() {
    std::lock_guard lock(S().mutex);
    return S().windowCalls;
}

void FailWindowCreation(bool fail) { S().failWindowCreation = fail; }
void SetEventLoop(void (*loop)(const plat::WindowEvents& events)) { S().eventLoop = loop; }

}  // namespace fake

namespace plat {

bool StartWindowSystem() {
    NoteWindowCall("start");
    return true;
}

void StopWindowSystem() { NoteWindowCall("stop"); }

WindowHandle CreateMainWindow(const char* title, const WindowEvents* events) {
    NoteWindowCall(std::string("create ") + title);
    if (S().failWindowCreation) return nullptr;
    S().events = events;
    if (events->created != nullptr) events->created(events->user, &S().window);
    return &S().window;
}

void RunEventLoop(WindowHandle) {
    NoteWindowCall("loop");
    const WindowEvents& events = *S().events;
    if (S().eventLoop != nullptr) S().eventLoop(events);
    if (events.destroyed != nullptr) events.destroyed(events.user);
}

void ReleaseMainWindow(WindowHandle) { NoteWindowCall("release"); }

bool WindowClientRect(WindowHandle window, Rect* out) {
    *out = Rect{0, 0, window->width, window->height};
    return true;
}

SurfaceHandle AcquireWindowSurface(WindowHandle window) {
    std::lock_guard lock(S().mutex);
    auto* surface = new Surface{nullptr, Bitmap{window->width, window->height,
                                                std::vector<uint32_t>(size_t(window->width) * size_t(window->height))},
                                true};
    S().surfaces.insert(surface);
    S().windowSurface = surface;
    return surface;
}

void ReleaseWindowSurface(WindowHandle, SurfaceHandle surface) {
    std::lock_guard lock(S().mutex);
    Release(S().surfaces, surface);
    S().windowSurface = nullptr;
}

void RequestRepaint(WindowHandle, const Rect& changed) {
    std::lock_guard lock(S().mutex);
    S().requests.push_back(fake::Request{fake::Request::Repaint, changed});
    S().changed.notify_all();
}

void RequestClose(WindowHandle) {
    std::lock_guard lock(S().mutex);
    ++S().closeRequests;
    S().requests.push_back(fake::Request{fake::Request::Close, Rect{0, 0, 0, 0}});
    S().changed.notify_all();
}

void MarkPainted(WindowHandle) {}

SurfaceHandle CreateCompatibleSurface(SurfaceHandle) {
    std::lock_guard lock(S().mutex);
    auto* surface = new Surface{nullptr, Bitmap{1, 1, std::vector<uint32_t>(1)}, false};
    S().surfaces.insert(surface);
    return surface;
}

void DeleteSurface(SurfaceHandle surface) {
    std::lock_guard lock(S().mutex);
    Release(S().surfaces, surface);
}

BitmapHandle CreateCompatibleBitmap(SurfaceHandle, int32_t width, int32_t height) {
    std::lock_guard lock(S().mutex);
    auto* bitmap = new Bitmap{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
    S().bitmaps.insert(bitmap);
    return bitmap;
}

void DeleteBitmap(BitmapHandle bitmap) {
    std::lock_guard lock(S().mutex);
    Release(S().bitmaps, bitmap);
}

bool BitmapSize(BitmapHandle bitmap, int32_t* width, int32_t* height) {
    if (bitmap == nullptr) return false;
    *width = bitmap->width;
    *height = bitmap->height;
    return true;
}

void SelectBitmap(SurfaceHandle surface, BitmapHandle bitmap) {
    std::lock_guard lock(S().mutex);
    if (surface != nullptr && bitmap != nullptr) surface->selected = bitmap;
}

bool CopyRect(SurfaceHandle dst, int32_t x, int32_t y, int32_t w, int32_t h, SurfaceHandle src, int32_t sx,
              int32_t sy) {
    std::lock_guard lock(S().mutex);
    if (dst == nullptr || src == nullptr) return false;
    Bitmap& to = Pixels(dst);
    Bitmap& from = Pixels(src);
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t col = 0; col < w; ++col) {
            const int32_t fx = sx + col, fy = sy + row, tx = x + col, ty = y + row;
            if (fx < 0 || fy < 0 || fx >= from.width || fy >= from.height) continue;
            if (tx < 0 || ty < 0 || tx >= to.width || ty >= to.height) continue;
            to.pixels[size_t(ty) * size_t(to.width) + size_t(tx)] =
                from.pixels[size_t(fy) * size_t(from.width) + size_t(fx)];
        }
    }
    return true;
}

BrushHandle CreateSolidBrush(Color color) {
    std::lock_guard lock(S().mutex);
    auto* brush = new Brush{(uint32_t(color.red) << 16) | (uint32_t(color.green) << 8) | color.blue};
    S().brushes.insert(brush);
    return brush;
}

void DeleteBrush(BrushHandle brush) {
    std::lock_guard lock(S().mutex);
    Release(S().brushes, brush);
}

bool FillRect(SurfaceHandle surface, const Rect& rect, BrushHandle brush) {
    std::lock_guard lock(S().mutex);
    if (surface == nullptr || brush == nullptr) return false;
    Bitmap& to = Pixels(surface);
    for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, to.height); ++y)
        for (int32_t x = std::max(rect.left, 0); x < std::min(rect.right, to.width); ++x)
            to.pixels[size_t(y) * size_t(to.width) + size_t(x)] = brush->rgb;
    return true;
}

namespace {
// The lines of a text, each as its count of characters (UTF-8 sequences).
std::vector<int32_t> LineLengths(const char* text) {
    std::vector<int32_t> lines{0};
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at == '\n' && at[1] != '\0') {
            lines.push_back(0);
        } else if ((static_cast<unsigned char>(*at) & 0xC0) != 0x80) {
            ++lines.back();
        }
    }
    return lines;
}
}  // namespace

FontHandle OpenTextFont(int32_t pixelSize, FontFacts* facts) {
    std::lock_guard lock(S().mutex);
    if (S().noFont || pixelSize <= 0) return nullptr;
    auto* font = new Font{pixelSize};
    S().fonts.insert(font);
    if (facts != nullptr) *facts = FontFacts{"Stand-in Gothic", true};
    return font;
}

void CloseTextFont(FontHandle font) {
    std::lock_guard lock(S().mutex);
    Release(S().fonts, font);
}

bool MeasureTextLines(FontHandle font, const char* text, int32_t* width, int32_t* height) {
    if (font == nullptr || text == nullptr) return false;
    const std::vector<int32_t> lines = LineLengths(text);
    int32_t widest = 0;
    for (int32_t length : lines) widest = std::max(widest, length * (font->size / 2));
    *width = widest;
    *height = lines.size() == 1 && lines[0] == 0 ? 0 : int32_t(lines.size()) * font->size;
    return true;
}

bool DrawTextLines(SurfaceHandle surface, const Rect& area, FontHandle font, const char* text, Color color) {
    if (surface == nullptr || font == nullptr || text == nullptr) return false;
    int32_t width = 0, height = 0;
    MeasureTextLines(font, text, &width, &height);
    std::lock_guard lock(S().mutex);
    S().texts.push_back(fake::DrawnText{text, color, area});
    Bitmap& to = Pixels(surface);
    const uint32_t rgb = (uint32_t(color.red) << 16) | (uint32_t(color.green) << 8) | color.blue;
    const std::vector<int32_t> lines = LineLengths(text);
    int32_t top = area.top + (area.bottom - area.top - height) / 2;
    for (int32_t length : lines) {
        const int32_t left = area.left + (area.right - area.left - length * (font->size / 2)) / 2;
        for (int32_t y = std::max({top, area.top, 0}); y < std::min({top + font->size, area.bottom, to.height}); ++y)
            for (int32_t x = std::max({left, area.left, 0}); x < std::min({left + length * (font->size / 2), area.right, to.width}); ++x)
                to.pixels[size_t(y) * size_t(to.width) + size_t(x)] = rgb;
        top += font->size;
    }
    return true;
}

void ShowMessageBox(WindowHandle owner, const char* text, const char* caption, BoxIcon icon) {
    std::lock_guard lock(S().mutex);
    S().boxes.push_back(fake::Box{owner, text, caption, icon});
}

// Refresh timing only when a test asked for the simulated display.
RefreshSource ProbeRefreshTiming(std::string* why) {
    std::lock_guard lock(S().mutex);
    *why = S().display ? "" : "the stand-in backend has none";
    return S().display ? RefreshSource::Present : RefreshSource::NoTiming;
}
RefreshSource StartRefreshTiming(WindowHandle, std::string* why) { return ProbeRefreshTiming(why); }

// The vblanks asked for: the last `count` before now, at once; or, live, the next ones as they come.
DisplayAnswer RequestVblanks(WindowHandle, int32_t count) {
    std::lock_guard lock(S().mutex);
    State& s = S();
    if (!s.display) return DisplayAnswer::Failed;
    const uint64_t next = s.display->FirstReachableMsc(NowUs());
    s.sampleFirst = s.faults.liveVblanks || next < static_cast<uint64_t>(count) ? next : next - static_cast<uint64_t>(count);
    s.sampleCount = count;
    s.sampleTaken = 0;
    return DisplayAnswer::Ready;
}

DisplayAnswer NextVblank(WindowHandle, Vblank* out) {
    std::lock_guard lock(S().mutex);
    State& s = S();
    if (!s.display || s.sampleCount <= 0) return DisplayAnswer::Failed;
    if (s.faults.silentVblanks || s.sampleTaken >= s.sampleCount) return DisplayAnswer::NotYet;
    const uint64_t msc = s.sampleFirst + static_cast<uint64_t>(s.sampleTaken);
    const int64_t ust = s.display->ReportedUstOf(msc);
    if (NowUs() < ust - AheadOf(msc)) return DisplayAnswer::NotYet;
    ++s.sampleTaken;
    *out = Vblank{msc, ust};
    return DisplayAnswer::Ready;
}

DisplayAnswer PresentAtVblank(WindowHandle, SurfaceHandle surface, const Rect&, uint64_t targetMsc) {
    std::lock_guard lock(S().mutex);
    State& s = S();
    if (!s.display || s.handed != nullptr || From(s.handOvers, s.faults.failFrom)) return DisplayAnswer::Failed;
    const auto late = s.lateHandOvers.find(s.handOvers);
    s.due = s.display->Present(targetMsc, NowUs() + (late != s.lateHandOvers.end() ? late->second : 0));
    s.handed = surface;
    s.handedIndex = s.handOvers++;
    return DisplayAnswer::Ready;
}

DisplayAnswer PollPresented(WindowHandle window, Vblank* shown) {
    Surface* surface = nullptr;
    {
        std::lock_guard lock(S().mutex);
        State& s = S();
        const int index = s.handedIndex;
        if (s.handed == nullptr || From(index, s.faults.pollFailsFrom)) return DisplayAnswer::Failed;
        if (From(index, s.faults.silentFrom) || NowUs() < s.due.ustUs - AheadOf(s.due.msc)) return DisplayAnswer::NotYet;
        surface = s.handed;
        s.handed = nullptr;
        *shown = Vblank{s.due.msc, s.due.ustUs};
        if (From(index, s.faults.jumpFrom)) shown->ustUs += s.faults.jumpUs;
        if (From(index, s.faults.countBackFrom)) shown->msc -= std::min<uint64_t>(shown->msc, 990);
    }
    CopyRect(S().windowSurface, 0, 0, window->width, window->height, surface, 0, 0);
    return DisplayAnswer::Ready;
}

// A screen still handed over never goes up.
void StopRefreshTiming(WindowHandle) {
    std::lock_guard lock(S().mutex);
    S().handed = nullptr;
}

uintptr_t StartImageDecoder() { return 1; }
void StopImageDecoder(uintptr_t) {}
Color ButtonFaceColor() { return S().buttonFace; }

BitmapHandle DecodeImageFile(const char* path, Color background) {
    std::lock_guard lock(S().mutex);
    S().decoded.push_back(path);
    S().lastBackground = background;
    auto found = S().images.find(path);
    if (found == S().images.end()) return nullptr;
    auto* bitmap = new Bitmap(found->second);
    S().bitmaps.insert(bitmap);
    return bitmap;
}

}  // namespace plat
