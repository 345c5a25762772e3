// Recording stand-in for the window and drawing backend (the per-OS services stay real).
#include "support/fake_backend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <thread>

#include "platform/counter_time.h"
#include "support/failing_allocator.h"
#include "support/simulated_display.h"

namespace plat {
// The window is only its client size: WindowClientRect reports it, and AcquireWindowSurface sizes
// the window surface's own pixels from it.
struct Window {
    int32_t width;
    int32_t height;
};
// Pixels run row by row, so pixel (x, y) is at y * width + x, and each holds a 0x00RRGGBB value as
// CreateSolidBrush and DrawTextLines pack it.
struct Bitmap {
    int32_t width;
    int32_t height;
    std::vector<uint32_t> pixels;
};
// `selected` only points at a bitmap and is never freed through the surface. Until one is
// selected, drawing lands in `own`, which is window-sized for the window surface and a single
// pixel for a compatible surface.
struct Surface {
    Bitmap* selected;
    Bitmap own;  // what a surface draws into before a bitmap is selected (the window's pixels)
    bool isWindow;
};
// Colour packed once at creation as 0x00RRGGBB, so FillRect stores it without repacking.
struct Brush {
    uint32_t rgb;
};
// The only metric kept: a character is a cell size / 2 wide and size high.
struct Font {
    int32_t size;
};
}  // namespace plat

namespace {

// One process-wide record that the test thread and the program's threads share, mostly read and
// written under Held. The void* sets hold every handle the create functions made, so a release can
// tell a live handle from an unknown or repeated one.
struct State {
    std::mutex mutex;
    // Notified whenever a request is queued, so NextRequest wakes without polling.
    std::condition_variable changed;
    plat::Window window{1920, 1080};
    plat::Surface* windowSurface = nullptr;
    std::thread::id windowThread;  // the thread that took the window's surface
    std::set<void*> bitmaps, surfaces, brushes;
    // Counts releases of handles no live set holds, plus DeleteBitmap calls on a bitmap still
    // selected into a surface.
    int badReleases = 0;
    std::map<std::string, plat::Bitmap> images;
    std::vector<std::string> decoded;
    // Path to the byte count that Look reports in DecodeLack instead of decoding.
    std::map<std::string, int64_t> outOfMemory;
    int decodeMs = 0;
    std::set<std::thread::id> decodingThreads;
    int decodesWithoutDecoder = 0;
    // Reported by ImageBitmapLimit; the backend itself never enforces it.
    int64_t bitmapLimit = INT64_MAX;
    // High-water mark of bitmaps.size(), raised wherever a bitmap is registered.
    size_t peakBitmaps = 0;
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
    // Played by RunEventLoop with the events CreateMainWindow stored; null plays nothing.
    void (*eventLoop)(const plat::WindowEvents&) = nullptr;
    const plat::WindowEvents* events = nullptr;
    // Simulated refresh timing, when on.
    std::optional<SimulatedDisplay> display;
    // Hand-over index to microseconds added to the time PresentAtVblank passes to the display.
    std::map<int, int64_t> lateHandOvers;
    fake::DisplayFaults faults;
    // Ready hand-overs so far, which is also the index the next hand-over will get.
    int handOvers = 0;
    plat::Surface* handed = nullptr;  // the surface awaiting its vblank
    // Index of the surface in `handed`, compared against the DisplayFaults thresholds.
    int handedIndex = -1;
    // The vblank and stamp the display gave for the handed surface, kept until PollPresented
    // reports it.
    VblankStamp due{0, 0};
    // Sampling: the first vblank asked for, how many, how many taken.
    uint64_t sampleFirst = 0;
    int32_t sampleCount = 0;
    int32_t sampleTaken = 0;
};

// Microseconds on the platform counter, the one clock the simulated display and every due time are
// measured on.
int64_t NowUs() { return plat::UsOfCounts(plat::CounterNow(), plat::CounterFrequency()); }

// Function-local static, so the state exists before any test or program thread first touches it.
State& S() {
    static State state;
    return state;
}

// The backend's lock, with its bookkeeping's allocations out of the failing allocator's reach.
struct Held {
    // Members are built in order and destroyed in reverse, so the exemption starts before the lock
    // is taken and outlives it. Everything allocated while the lock is held is therefore out of
    // the failing allocator's reach.
    failing_allocator::Exempt exempt;
    std::lock_guard<std::mutex> guard{S().mutex};
};

// True only when a fault threshold is set (not -1) and `index` has reached it: From(3, 2) is true,
// From(3, -1) is false.
bool From(int index, int from) { return from >= 0 && index >= from; }

// How long before its stamp vblank `msc` is reported: repeatable, anywhere up to stampAheadUs.
int64_t AheadOf(uint64_t msc) {
    // A multiply-and-shift hash of msc, taken modulo most + 1, gives an amount in [0, most]. It
    // depends only on msc, so NextVblank and PollPresented agree on it however often they poll. A
    // limit of 0 or less switches it off.
    const int64_t most = S().faults.stampAheadUs;
    if (most <= 0) return 0;
    return static_cast<int64_t>(((msc + 7) * 0x9E3779B97F4A7C15ull >> 40) % static_cast<uint64_t>(most + 1));
}

// Takes Held itself, so callers must not already hold the lock.
void NoteWindowCall(const std::string& call) {
    Held lock;
    S().windowCalls.push_back(call);
}

// Erasing from the live set both checks and forgets the handle in one step. A null handle is
// ignored. An unknown or already released one is only counted, never deleted. T keeps the handle's
// real type so delete runs the right destructor.
template <typename T>
void Release(std::set<void*>& live, T* handle) {
    if (handle == nullptr) return;
    if (live.erase(handle) == 0) {
        ++S().badReleases;
        return;
    }
    delete handle;
}

// Where drawing on a surface goes: its selected bitmap if any, else its own pixels.
plat::Bitmap& Pixels(plat::Surface* surface) { return surface->selected ? *surface->selected : surface->own; }

}  // namespace

namespace fake {

// Reassigning the window keeps TheWindow's pointer valid across resets. The live-handle sets are
// cleared without deleting what they point to.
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
    s.outOfMemory.clear();
    s.decodeMs = 0;
    s.decodingThreads.clear();
    s.decodesWithoutDecoder = 0;
    s.bitmapLimit = INT64_MAX;
    s.peakBitmaps = 0;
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
    Held lock;
    // Vblank 0 long enough ago that the start of a run finds vblanks to sample.
    S().display = SimulatedDisplay{periodUs, 0, NowUs() - static_cast<int64_t>(periodUs * 1000)};
}

void DelayHandOver(int index, int64_t lateUs) {
    Held lock;
    // Index counts from 0, the same way handOvers does, so index 0 is the first PresentAtVblank.
    S().lateHandOvers[index] = lateUs;
}

void SetDisplayFaults(const DisplayFaults& faults) {
    Held lock;
    S().faults = faults;
}

int HandOvers() {
    Held lock;
    return S().handOvers;
}

// Always the same address inside State, so the handle outlives Reset.
plat::WindowHandle TheWindow() { return &S().window; }

void AddImage(const std::string& path, int32_t width, int32_t height, uint32_t rgb) {
    failing_allocator::Exempt exempt;
    Held lock;
    // Replaces any earlier image for the same path. Only the colour and size matter to Look.
    S().images[path] = plat::Bitmap{width, height, std::vector<uint32_t>(size_t(width) * size_t(height), rgb)};
}

void RemoveImage(const std::string& path) {
    Held lock;
    S().images.erase(path);
}

void SetButtonFace(plat::Color color) { S().buttonFace = color; }
plat::Color LastDecodeBackground() { return S().lastBackground; }

std::vector<std::string> DecodedPaths() {
    Held lock;
    // Returns a copy taken under the lock, so the caller can read it while program threads keep
    // appending.
    return S().decoded;
}

std::vector<Box> Boxes() {
    Held lock;
    return S().boxes;
}

std::vector<DrawnText> TextsDrawn() {
    Held lock;
    return S().texts;
}

int LiveFonts() { return int(S().fonts.size()); }
void HaveNoFont(bool none) { S().noFont = none; }

int LiveBitmaps() {
    Held lock;
    return int(S().bitmaps.size());
}
int PeakBitmaps() {
    Held lock;
    return int(S().peakBitmaps);
}
void ResetPeakBitmaps() {
    Held lock;
    // The peak restarts from the bitmaps alive now, not from zero.
    S().peakBitmaps = S().bitmaps.size();
}

void DecodeRunsOutOfMemory(const std::string& path, int64_t bytes) {
    failing_allocator::Exempt exempt;
    Held lock;
    // Look checks this map before the images, so a path that also has an image still fails.
    S().outOfMemory[path] = bytes;
}

void SetDecodeTime(int milliseconds) {
    Held lock;
    S().decodeMs = milliseconds;
}

int DecodingThreads() {
    Held lock;
    return int(S().decodingThreads.size());
}

int DecodesWithoutDecoder() {
    Held lock;
    return S().decodesWithoutDecoder;
}

void SetBitmapLimit(int64_t limit) {
    Held lock;
    S().bitmapLimit = limit;
}
int LiveSurfaces() { return int(S().surfaces.size()); }
int LiveBrushes() { return int(S().brushes.size()); }
int BadReleases() { return S().badReleases; }

plat::BitmapHandle SelectedBitmap(plat::SurfaceHandle surface) {
    Held lock;
    // A null surface gives null instead of being dereferenced.
    return surface != nullptr ? surface->selected : nullptr;
}

uint32_t PixelAt(plat::SurfaceHandle surface, int32_t x, int32_t y) {
    Held lock;
    plat::Bitmap& bitmap = Pixels(surface);
    // Reads the selected bitmap, or the surface's own pixels when none is selected. at() checks
    // only the flattened index.
    return bitmap.pixels.at(size_t(y) * size_t(bitmap.width) + size_t(x));
}

plat::SurfaceHandle WindowSurface() { return S().windowSurface; }

bool NextRequest(Request* request, int timeoutMs) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    // The predicate form skips the wait when a request is already queued, waits again after
    // spurious wake-ups, and returns false only when the time runs out with the queue still empty.
    if (!s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !s.requests.empty(); }))
        return false;
    *request = s.requests.front();
    s.requests.pop_front();
    return true;
}

int CloseRequests() {
    Held lock;
    return S().closeRequests;
}

std::vector<std::string> WindowCalls() {
    Held lock;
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
    // The call is recorded before the failure check, so WindowCalls shows a failed attempt too. On
    // success `events` is kept for RunEventLoop, and `created` runs before the handle is returned.
    if (S().failWindowCreation) return nullptr;
    S().events = events;
    if (events->created != nullptr) events->created(events->user, &S().window);
    return &S().window;
}

void RunEventLoop(WindowHandle) {
    NoteWindowCall("loop");
    // Dereferences the events CreateMainWindow stored, so it needs a successful CreateMainWindow
    // first. The test's loop runs on the calling thread, then `destroyed` is reported.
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
    Held lock;
    // The window surface starts as a window-sized block of zero pixels, which PollPresented later
    // copies screens into.
    auto* surface = new Surface{nullptr, Bitmap{window->width, window->height,
                                                std::vector<uint32_t>(size_t(window->width) * size_t(window->height))},
                                true};
    S().surfaces.insert(surface);
    S().windowSurface = surface;
    // Kept so CreateCompatibleSurface can tell which thread owns the window surface.
    S().windowThread = std::this_thread::get_id();
    return surface;
}

void ReleaseWindowSurface(WindowHandle, SurfaceHandle surface) {
    Held lock;
    Release(S().surfaces, surface);
    // Cleared even when the release was bad, so WindowSurface then reports null.
    S().windowSurface = nullptr;
}

void RequestRepaint(WindowHandle, const Rect& changed) {
    Held lock;
    S().requests.push_back(fake::Request{fake::Request::Repaint, changed});
    // Wakes any NextRequest waiting for the queue to fill.
    S().changed.notify_all();
}

void RequestClose(WindowHandle) {
    Held lock;
    ++S().closeRequests;
    S().requests.push_back(fake::Request{fake::Request::Close, Rect{0, 0, 0, 0}});
    S().changed.notify_all();
}

// Does nothing.
void MarkPainted(WindowHandle) {}

SurfaceHandle CreateCompatibleSurface(SurfaceHandle reference) {
    Held lock;
    // Wine refuses a surface that another thread is painting through at that moment: the window's,
    // taken from any thread but its own, is refused here every time so that no such use slips by.
    if (reference != nullptr && reference == S().windowSurface && std::this_thread::get_id() != S().windowThread)
        return nullptr;
    // A single own pixel, so drawing before a bitmap is selected touches one pixel.
    auto* surface = new Surface{nullptr, Bitmap{1, 1, std::vector<uint32_t>(1)}, false};
    S().surfaces.insert(surface);
    return surface;
}

void DeleteSurface(SurfaceHandle surface) {
    Held lock;
    Release(S().surfaces, surface);
}

BitmapHandle CreateCompatibleBitmap(SurfaceHandle, int32_t width, int32_t height) {
    // The pixels are allocated before the lock and before any Exempt, so the failing allocator can
    // refuse them. The nothrow new and the bad_alloc catch both turn a refusal into null: 100 x 50
    // asks for 5000 zeroed pixels. The reference surface is ignored.
    Bitmap* bitmap = new (std::nothrow) Bitmap{width, height, {}};
    if (bitmap == nullptr) return nullptr;
    try {
        bitmap->pixels.resize(size_t(width) * size_t(height));
    } catch (const std::bad_alloc&) {
        delete bitmap;
        return nullptr;
    }
    // Exempted so the set insert cannot fail once the pixels already exist.
    failing_allocator::Exempt exempt;
    Held lock;
    S().bitmaps.insert(bitmap);
    S().peakBitmaps = std::max(S().peakBitmaps, S().bitmaps.size());
    return bitmap;
}

void DeleteBitmap(BitmapHandle bitmap) {
    Held lock;
    // GDI refuses to delete a bitmap still selected into a device context, and it then leaks.
    for (void* live : S().surfaces) {
        // A refused delete leaves the bitmap in the live set, so LiveBitmaps still counts it.
        if (bitmap != nullptr && static_cast<Surface*>(live)->selected == bitmap) {
            ++S().badReleases;
            return;
        }
    }
    Release(S().bitmaps, bitmap);
}

bool BitmapSize(BitmapHandle bitmap, int32_t* width, int32_t* height) {
    // Reads the handle without the lock and without checking it is live.
    if (bitmap == nullptr) return false;
    *width = bitmap->width;
    *height = bitmap->height;
    return true;
}

void SelectBitmap(SurfaceHandle surface, BitmapHandle bitmap) {
    Held lock;
    // Null arguments are ignored. A new bitmap replaces the old selection, which is not returned.
    if (surface != nullptr && bitmap != nullptr) surface->selected = bitmap;
}

bool CopyRect(SurfaceHandle dst, int32_t x, int32_t y, int32_t w, int32_t h, SurfaceHandle src, int32_t sx,
              int32_t sy) {
    Held lock;
    if (dst == nullptr || src == nullptr) return false;
    Bitmap& to = Pixels(dst);
    Bitmap& from = Pixels(src);
    // Clips pixel by pixel against both bitmaps: w = 4 at x = -2 from sx = 0 writes only source
    // columns 2 and 3, into destination columns 0 and 1. It returns true even when nothing lands.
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
    Held lock;
    // {255, 128, 0} packs to 0x00FF8000.
    auto* brush = new Brush{(uint32_t(color.red) << 16) | (uint32_t(color.green) << 8) | color.blue};
    S().brushes.insert(brush);
    return brush;
}

void DeleteBrush(BrushHandle brush) {
    Held lock;
    Release(S().brushes, brush);
}

bool FillRect(SurfaceHandle surface, const Rect& rect, BrushHandle brush) {
    Held lock;
    if (surface == nullptr || brush == nullptr) return false;
    Bitmap& to = Pixels(surface);
    // Right and bottom are exclusive and everything is clipped to the bitmap: {left -5, top 0,
    // right 10, bottom 2} on an 8-wide bitmap fills x 0..7 of rows 0 and 1.
    for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, to.height); ++y)
        for (int32_t x = std::max(rect.left, 0); x < std::min(rect.right, to.width); ++x)
            to.pixels[size_t(y) * size_t(to.width) + size_t(x)] = brush->rgb;
    return true;
}

namespace {
// The lines of a text, each as its count of characters (UTF-8 sequences).
std::vector<int32_t> LineLengths(const char* text) {
    // Bytes of the form 10xxxxxx are UTF-8 continuations and are not counted, so a two-byte é
    // counts as 1. A newline followed by more text starts a new line: "ab\ncd" gives {2, 2}. Empty
    // text gives {0}.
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
    Held lock;
    // Null while HaveNoFont is set or when the size is not positive. Otherwise the font is live
    // until CloseTextFont.
    if (S().noFont || pixelSize <= 0) return nullptr;
    auto* font = new Font{pixelSize};
    S().fonts.insert(font);
    if (facts != nullptr) *facts = FontFacts{"Stand-in Gothic", true};
    return font;
}

void CloseTextFont(FontHandle font) {
    Held lock;
    Release(S().fonts, font);
}

bool MeasureTextLines(FontHandle font, const char* text, int32_t* width, int32_t* height) {
    if (font == nullptr || text == nullptr) return false;
    const std::vector<int32_t> lines = LineLengths(text);
    int32_t widest = 0;
    // Cells are size / 2 wide with integer division: size 15 gives 7, so "ab\ncd" measures 14 wide
    // and 30 high. Empty text measures 0 high rather than one line.
    for (int32_t length : lines) widest = std::max(widest, length * (font->size / 2));
    *width = widest;
    *height = lines.size() == 1 && lines[0] == 0 ? 0 : int32_t(lines.size()) * font->size;
    return true;
}

bool DrawTextLines(SurfaceHandle surface, const Rect& area, FontHandle font, const char* text, Color color) {
    if (surface == nullptr || font == nullptr || text == nullptr) return false;
    int32_t width = 0, height = 0;
    // Only the height is used here, to centre the block of lines vertically in the area.
    MeasureTextLines(font, text, &width, &height);
    Held lock;
    // Recorded before drawing, so TextsDrawn lists the call even when every cell is clipped away.
    S().texts.push_back(fake::DrawnText{text, color, area});
    Bitmap& to = Pixels(surface);
    const uint32_t rgb = (uint32_t(color.red) << 16) | (uint32_t(color.green) << 8) | color.blue;
    const std::vector<int32_t> lines = LineLengths(text);
    int32_t top = area.top + (area.bottom - area.top - height) / 2;
    for (int32_t length : lines) {
        // Each line is centred on its own and clipped to both the area and the bitmap. In area
        // 0..100 x 0..40 at size 20, a 3-character line is 30 wide: left 35 and top 10, filling x
        // 35..64 and y 10..29.
        const int32_t left = area.left + (area.right - area.left - length * (font->size / 2)) / 2;
        for (int32_t y = std::max({top, area.top, 0}); y < std::min({top + font->size, area.bottom, to.height}); ++y)
            for (int32_t x = std::max({left, area.left, 0}); x < std::min({left + length * (font->size / 2), area.right, to.width}); ++x)
                to.pixels[size_t(y) * size_t(to.width) + size_t(x)] = rgb;
        top += font->size;
    }
    return true;
}

void ShowMessageBox(WindowHandle owner, const char* text, const char* caption, BoxIcon icon) {
    Held lock;
    // Only recorded; returns at once with nothing shown.
    S().boxes.push_back(fake::Box{owner, text, caption, icon});
}

// Refresh timing only when a test asked for the simulated display.
RefreshSource ProbeRefreshTiming(std::string* why) {
    Held lock;
    *why = S().display ? "" : "the stand-in backend has none";
    return S().display ? RefreshSource::Present : RefreshSource::NoTiming;
}
// Answers exactly as ProbeRefreshTiming does; the window is ignored.
RefreshSource StartRefreshTiming(WindowHandle, std::string* why) { return ProbeRefreshTiming(why); }

// The vblanks asked for: the last `count` before now, at once; or, live, the next ones as they come.
DisplayAnswer RequestVblanks(WindowHandle, int32_t count) {
    Held lock;
    State& s = S();
    if (!s.display) return DisplayAnswer::Failed;
    // `next` is the first vblank the display can still reach from now; the count is how many
    // NextVblank will serve.
    const uint64_t next = s.display->FirstReachableMsc(NowUs());
    // Normally the sample starts count vblanks before next: next 1000 and count 8 gives 992..999.
    // With liveVblanks, or fewer than count vblanks so far, it starts at next.
    s.sampleFirst = s.faults.liveVblanks || next < static_cast<uint64_t>(count) ? next : next - static_cast<uint64_t>(count);
    s.sampleCount = count;
    s.sampleTaken = 0;
    return DisplayAnswer::Ready;
}

DisplayAnswer NextVblank(WindowHandle, Vblank* out) {
    Held lock;
    State& s = S();
    // Fails until RequestVblanks has set a positive count.
    if (!s.display || s.sampleCount <= 0) return DisplayAnswer::Failed;
    if (s.faults.silentVblanks || s.sampleTaken >= s.sampleCount) return DisplayAnswer::NotYet;
    const uint64_t msc = s.sampleFirst + static_cast<uint64_t>(s.sampleTaken);
    const int64_t ust = s.display->ReportedUstOf(msc);
    // Each vblank is served in order, and only once now reaches its reported stamp less AheadOf. A
    // sample already in the past is handed out at once; a live one, as it comes.
    if (NowUs() < ust - AheadOf(msc)) return DisplayAnswer::NotYet;
    ++s.sampleTaken;
    *out = Vblank{msc, ust};
    return DisplayAnswer::Ready;
}

DisplayAnswer PresentAtVblank(WindowHandle, SurfaceHandle surface, const Rect&, uint64_t targetMsc) {
    Held lock;
    State& s = S();
    // Only one surface may be in flight: a second hand-over before PollPresented reports the first
    // is Failed. failFrom is compared with the index this hand-over would get.
    if (!s.display || s.handed != nullptr || From(s.handOvers, s.faults.failFrom)) return DisplayAnswer::Failed;
    const auto late = s.lateHandOvers.find(s.handOvers);
    // A DelayHandOver entry makes the display see the hand-over later than it came, which can push
    // it past its target vblank.
    s.due = s.display->Present(targetMsc, NowUs() + (late != s.lateHandOvers.end() ? late->second : 0));
    s.handed = surface;
    // The count rises only on Ready, so refused hand-overs leave later indices unchanged.
    s.handedIndex = s.handOvers++;
    return DisplayAnswer::Ready;
}

DisplayAnswer PollPresented(WindowHandle window, Vblank* shown) {
    Surface* surface = nullptr;
    {
        Held lock;
        State& s = S();
        const int index = s.handedIndex;
        if (s.handed == nullptr || From(index, s.faults.pollFailsFrom)) return DisplayAnswer::Failed;
        // Ready from due stamp - AheadOf + reportLateUs: a stamp of 50000 µs, 300 µs ahead and
        // 2000 µs late gives Ready from 51700 µs.
        if (From(index, s.faults.silentFrom) || NowUs() < s.due.ustUs - AheadOf(s.due.msc) + s.faults.reportLateUs) {
            return DisplayAnswer::NotYet;
        }
        surface = s.handed;
        s.handed = nullptr;
        *shown = Vblank{s.due.msc, s.due.ustUs};
        // The faults change only the reported copy, never `due`. A count-back maps vblank 1005 to
        // 15, and min keeps a vblank below 990 at 0 instead of wrapping.
        if (From(index, s.faults.jumpFrom)) shown->ustUs += s.faults.jumpUs;
        if (From(index, s.faults.countBackFrom)) shown->msc -= std::min<uint64_t>(shown->msc, 990);
    }
    // CopyRect takes Held itself, and std::mutex is not recursive, so the copy must run after the
    // block has released the lock.
    CopyRect(S().windowSurface, 0, 0, window->width, window->height, surface, 0, 0);
    return DisplayAnswer::Ready;
}

// A screen still handed over never goes up.
void StopRefreshTiming(WindowHandle) {
    Held lock;
    // With nothing handed, PollPresented answers Failed and the next PresentAtVblank is accepted
    // again.
    S().handed = nullptr;
}

namespace {
// Decoders started on this thread and not yet stopped.
thread_local int t_decoders = 0;
}  // namespace

// Counts per thread, since t_decoders is thread-local. The token returned is ignored by
// StopImageDecoder.
uintptr_t StartImageDecoder() {
    ++t_decoders;
    return 1;
}
void StopImageDecoder(uintptr_t) { --t_decoders; }
Color ButtonFaceColor() { return S().buttonFace; }
int64_t ImageBitmapLimit() {
    Held lock;
    return S().bitmapLimit;
}

namespace {

// What a decode finds: the file's image (recorded as decoded), after the decode's time; false when
// there is none, or it runs out of memory (then said in *lack).
bool Look(const char* path, Color background, DecodeLack* lack, Bitmap* found) {
    // Path, thread, missing decoder and background are all recorded before any check, so failed
    // decodes appear in DecodedPaths too. The result holds the image's size and one pixel, its
    // first or 0 if empty. Every stored image is one colour, so that pixel is enough. The decode
    // time is slept only on success and outside the lock, so other threads keep working.
    if (lack != nullptr) *lack = DecodeLack{};
    int decodeMs = 0;
    {
        Held lock;
        S().decoded.push_back(path);
        S().decodingThreads.insert(std::this_thread::get_id());
        if (t_decoders <= 0) ++S().decodesWithoutDecoder;
        S().lastBackground = background;
        decodeMs = S().decodeMs;
        const auto short_ = S().outOfMemory.find(path);
        if (short_ != S().outOfMemory.end()) {
            if (lack != nullptr) *lack = DecodeLack{true, short_->second};
            return false;
        }
        const auto image = S().images.find(path);
        if (image == S().images.end()) return false;
        found->width = image->second.width;
        found->height = image->second.height;
        found->pixels.assign(1, image->second.pixels.empty() ? 0u : image->second.pixels[0]);
    }
    if (decodeMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(decodeMs));
    return true;
}

// The decoded pixels are the program's memory: an allocation that may fail.
std::vector<uint32_t>* DecodedPixels(const Bitmap& found, DecodeLack* lack) {
    // Allocated outside the lock and without Exempt, so the failing allocator can refuse the full
    // image. found.pixels[0] exists because Look assigned one element. A refused 100 x 50 image
    // reports 20000 bytes.
    try {
        return new std::vector<uint32_t>(size_t(found.width) * size_t(found.height), found.pixels[0]);
    } catch (const std::bad_alloc&) {
        if (lack != nullptr) *lack = DecodeLack{true, int64_t{found.width} * found.height * 4};
        return nullptr;
    }
}

}  // namespace

bool CheckImageFile(const char* path, int32_t* width, int32_t* height, DecodeLack* lack) {
    Bitmap found;
    // Decodes fully against the button face, so this also sets LastDecodeBackground, then frees
    // the pixels and keeps only the size.
    if (!Look(path, ButtonFaceColor(), lack, &found)) return false;
    std::unique_ptr<std::vector<uint32_t>> pixels(DecodedPixels(found, lack));
    if (pixels == nullptr) return false;
    *width = found.width;
    *height = found.height;
    return true;
}

BitmapHandle DecodeImageFile(const char* path, Color background, DecodeLack* lack) {
    Bitmap found;
    if (!Look(path, background, lack, &found)) return nullptr;
    std::unique_ptr<std::vector<uint32_t>> pixels(DecodedPixels(found, lack));
    // The decoded pixels are moved into the bitmap. A failed pixel allocation or a failed Bitmap
    // allocation reports the same width * height * 4 lack.
    Bitmap* bitmap = pixels != nullptr ? new (std::nothrow) Bitmap{found.width, found.height, std::move(*pixels)} : nullptr;
    if (bitmap == nullptr) {
        if (lack != nullptr) *lack = DecodeLack{true, int64_t{found.width} * found.height * 4};
        return nullptr;
    }
    Held lock;
    // Registered only after everything succeeded, so a failed decode leaves LiveBitmaps unchanged.
    S().bitmaps.insert(bitmap);
    S().peakBitmaps = std::max(S().peakBitmaps, S().bitmaps.size());
    return bitmap;
}

}  // namespace plat
