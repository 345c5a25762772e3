// A recording stand-in for the window and drawing backend, so the portable logic runs without a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

struct Box {
    plat::WindowHandle owner;
    std::string text;
    std::string caption;
    plat::BoxIcon icon;
};

// Forgets every handle, image, box and request; the window becomes width x height.
void Reset(int32_t width = 1920, int32_t height = 1080);
plat::WindowHandle TheWindow();

// Makes `path` decodable into a width x height bitmap of one colour (0x00RRGGBB, as PixelAt gives).
void AddImage(const std::string& path, int32_t width, int32_t height, uint32_t rgb);
void RemoveImage(const std::string& path);
std::vector<std::string> DecodedPaths();
// Decoding `path` from now on runs out of memory (an image of `bytes` decoded), as a real decoder
// whose allocation was refused.
void DecodeRunsOutOfMemory(const std::string& path, int64_t bytes);
// Every decode takes this long (outside the backend's lock), as a photo's does.
void SetDecodeTime(int milliseconds);
// The threads that decoded, and decodes on a thread without its StartImageDecoder (GDI+ would fail).
int DecodingThreads();
int DecodesWithoutDecoder();
// What ImageBitmapLimit reports (no limit after Reset).
void SetBitmapLimit(int64_t limit);
// The colour ButtonFaceColor reports and the last background DecodeImageFile got.
void SetButtonFace(plat::Color color);
plat::Color LastDecodeBackground();

std::vector<Box> Boxes();

// Text: the stand-in font draws each character as a solid cell of its colour, size / 2 wide and
// size high, lines `size` apart; every text drawn is recorded in order.
struct DrawnText {
    std::string text;
    plat::Color color;
    plat::Rect area;
};
std::vector<DrawnText> TextsDrawn();
int LiveFonts();
// OpenTextFont finds no font while set.
void HaveNoFont(bool none);

// Live handle counts; a double release or a release of an unknown handle is counted too.
int LiveBitmaps();
// The most bitmaps alive at once since Reset or the last ResetPeakBitmaps.
int PeakBitmaps();
void ResetPeakBitmaps();
int LiveSurfaces();
int LiveBrushes();
int BadReleases();
// The bitmap selected into a surface (null: none).
plat::BitmapHandle SelectedBitmap(plat::SurfaceHandle surface);

// Pixel of a surface's selected bitmap (the window surface keeps what was copied to it).
uint32_t PixelAt(plat::SurfaceHandle surface, int32_t x, int32_t y);
plat::SurfaceHandle WindowSurface();

// Requests from the worker, in order: takes them, so a test can play the main thread.
struct Request {
    enum Kind { Repaint, Close } kind;
    plat::Rect rect;
};
// Gives the window refresh timing, as X Present does: a simulated display (on the counter's
// clock, its vblank 1000 now) puts each surface handed over up at its target vblank, or at the first
// one after the hand-over, copying it to the window then. Reset turns it off again.
void UseSimulatedRefresh(double periodUs);
// The hand-over of the `index`th surface (0 the first) counts as `lateUs` later than it came.
void DelayHandOver(int index, int64_t lateUs);
// What real displays do that Xvfb does not. Hand-overs are counted from 0 (the title's); -1: never.
struct DisplayFaults {
    // Each completion is reported up to this long before the time it is stamped with (a kernel
    // stamps the end of the vertical blank and reports it from the interrupt at its start).
    int64_t stampAheadUs = 0;
    int silentFrom = -1;      // from this hand-over on no completion comes
    int failFrom = -1;        // from this hand-over on the display refuses screens (Failed)
    int pollFailsFrom = -1;   // from this hand-over on asking for the completion fails
    int jumpFrom = -1;        // from this hand-over on the stamps are off by jumpUs
    int64_t jumpUs = 0;
    int countBackFrom = -1;   // from this hand-over on the vblank counts start again near 0
    // Each completion comes this long after its vblank (a busy server, a compositor's pass).
    int64_t reportLateUs = 0;
    bool silentVblanks = false;  // sampling at the start hears no vblank
    bool liveVblanks = false;    // sampling hears each vblank as it comes (else the last ones, at once)
};
void SetDisplayFaults(const DisplayFaults& faults);
// Hand-overs so far (PresentAtVblank answered Ready).
int HandOvers();

// Blocks up to timeoutMs for the next request; false on time-out.
bool NextRequest(Request* request, int timeoutMs);
int CloseRequests();

// The main window's life: what the program asked of the window system, in order ("start",
// "create <title>", "loop", "release", "stop"). CreateMainWindow fails while `fail` is set; the
// event loop plays `loop` on the window thread, then reports the window destroyed.
std::vector<std::string> WindowCalls();
void FailWindowCreation(bool fail);
void SetEventLoop(void (*loop)(const plat::WindowEvents& events));

}  // namespace fake
