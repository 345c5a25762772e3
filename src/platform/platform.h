// The operating-system services rtpresenter uses, in its own terms. A backend folder (win32, sdl)
// implements the window, drawing, message-box and image operations; a per-OS folder (win32,
// posix) the services and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Opaque handles; a null handle is never valid, and releasing a null handle does nothing.
struct Window;
struct Surface;
struct Bitmap;
struct Brush;
struct Thread;
struct File;
using WindowHandle = Window*;
using SurfaceHandle = Surface*;   // a device context: the window's, or a memory one with a bitmap
using BitmapHandle = Bitmap*;
using BrushHandle = Brush*;
using ThreadHandle = Thread*;
using FileHandle = File*;

// Left, top, right, bottom in pixels; right and bottom are exclusive.
struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// A colour: 8 bits each of red, green and blue. Each backend converts it to its system's format.
struct Color {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    friend bool operator==(const Color&, const Color&) = default;
};

// ---- The program's window (main thread) ----------------------------------------------

// What the window reports to the program, on the window's thread. The platform calls nothing of
// the program but these; `user` comes back with every call.
struct WindowEvents {
    void* user = nullptr;
    // The window exists and is not shown yet: start-up runs here, and may show message boxes.
    void (*created)(void* user, WindowHandle window) = nullptr;
    // One paint: a repaint request, or the system's own (first showing, uncovered).
    void (*paint)(void* user) = nullptr;
    // One key-down, repeats included, with its Windows virtual-key code. System keys (Alt
    // combinations, F10) never come; Alt+F4 closes the window.
    void (*keyDown)(void* user, uint32_t virtualKey) = nullptr;
    // One character typed, as a Unicode code point, after the keyboard's layout and Shift: what
    // the key-down alone cannot tell ("_" is Shift and a layout's own key). Follows the key's
    // keyDown; control characters (Backspace, Enter, Escape, Tab) come as keyDown only.
    void (*textInput)(void* user, uint32_t codePoint) = nullptr;
    // The window was closed and destroyed; the event loop ends after this.
    void (*destroyed)(void* user) = nullptr;
};

// Readies the window system for the process; false when there is none.
bool StartWindowSystem();
// Ends it, after the window was released.
void StopWindowSystem();
// Creates the one borderless window over the primary screen with the cursor hidden and reports
// `created` before returning; null when no window can be made. `events` outlives the window.
WindowHandle CreateMainWindow(const char* title, const WindowEvents* events);
// Shows the window and handles its events until it is closed; it is destroyed when this returns.
void RunEventLoop(WindowHandle window);
// Frees the handle once no thread uses it any more.
void ReleaseMainWindow(WindowHandle window);

// ---- Window (main thread, except where said) -------------------------------------------

// The window's client rectangle: left and top 0, right and bottom its size.
bool WindowClientRect(WindowHandle window, Rect* out);
// A drawing surface of the window itself, kept until ReleaseWindowSurface.
SurfaceHandle AcquireWindowSurface(WindowHandle window);
void ReleaseWindowSurface(WindowHandle window, SurfaceHandle surface);
// Any thread: ask for one paint of the window; the main thread's paint handler follows.
void RequestRepaint(WindowHandle window, const Rect& changed);
// Any thread: ask the window to close; the main thread destroys it and ends its loop.
void RequestClose(WindowHandle window);
// From the paint handler: the window is up to date until the next repaint request.
void MarkPainted(WindowHandle window);

// ---- Surfaces, bitmaps, brushes ------------------------------------------------------

// A memory surface compatible with `reference` (null: the screen), with no bitmap of ours selected.
SurfaceHandle CreateCompatibleSurface(SurfaceHandle reference);
void DeleteSurface(SurfaceHandle surface);
// A bitmap of the given size in the pixel format of `reference`.
BitmapHandle CreateCompatibleBitmap(SurfaceHandle reference, int32_t width, int32_t height);
void DeleteBitmap(BitmapHandle bitmap);
bool BitmapSize(BitmapHandle bitmap, int32_t* width, int32_t* height);
// Makes `bitmap` the pixels that `surface` draws into and copies from.
void SelectBitmap(SurfaceHandle surface, BitmapHandle bitmap);
// Copies a w x h block from (sx, sy) of src to (x, y) of dst; complete when it returns.
// A copy to the window surface is on the screen when it returns.
bool CopyRect(SurfaceHandle dst, int32_t x, int32_t y, int32_t w, int32_t h, SurfaceHandle src,
              int32_t sx, int32_t sy);
BrushHandle CreateSolidBrush(Color color);
void DeleteBrush(BrushHandle brush);
bool FillRect(SurfaceHandle surface, const Rect& rect, BrushHandle brush);
// The colour of one pixel (the check tells translucent pixels by it); false outside the surface.
bool ReadPixel(SurfaceHandle surface, int32_t x, int32_t y, Color* color);

// ---- Text ----------------------------------------------------------------------------

struct Font;
using FontHandle = Font*;
// What OpenTextFont found.
struct FontFacts {
    std::string name;       // the font's family name, as the system calls it
    bool japanese = false;  // it has Japanese glyphs (kana and kanji), so Japanese text is legible
};
// The system's sans-serif font for the program's texts at `pixelSize` pixels per em (the height of
// a full-width character), its lines at least 1.25 em apart; one with Japanese glyphs where the
// system has any. Null when there is no font at all. It
// looks fonts up on disk (tens of milliseconds): open it before a run, never during one.
FontHandle OpenTextFont(int32_t pixelSize, FontFacts* facts);
void CloseTextFont(FontHandle font);
// The size of UTF-8 `text` drawn with `font`: the widest line and the lines' height. Lines are
// separated by '\n' (one at the very end starts no line); an empty text is 0 x 0.
bool MeasureTextLines(FontHandle font, const char* text, int32_t* width, int32_t* height);
// Draws UTF-8 `text` into `surface` in `color` over what is there (smoothed edges blend into it):
// each line centred across `area`, the block of lines centred in it, nothing outside it. Any
// thread, one at a time per font. False when nothing could be drawn.
bool DrawTextLines(SurfaceHandle surface, const Rect& area, FontHandle font, const char* text, Color color);

// ---- Message box ---------------------------------------------------------------------

enum class BoxIcon { None, Warning };
// A modal box with an OK button; returns when it is dismissed. Texts are UTF-8.
void ShowMessageBox(WindowHandle owner, const char* text, const char* caption, BoxIcon icon);

// ---- Images --------------------------------------------------------------------------

// Brackets a series of DecodeImageFile calls on the calling thread; every thread that decodes
// brackets its own (GDI+ is started per thread). Pairs may nest and overlap across threads.
uintptr_t StartImageDecoder();
void StopImageDecoder(uintptr_t token);
// The colour shown under transparent image pixels: the system's button face.
Color ButtonFaceColor();
// The most pixels an image may have (8192 x 8192, 256 MB decoded): far beyond any screen. Every
// backend refuses a larger image before its bitmap is made, so it fails the same way everywhere.
inline constexpr int64_t kMaxImagePixels = int64_t{8192} * 8192;
// What a decoded image of this size takes in memory: 4 bytes a pixel on every system (bitmaps and
// back buffers are 32-bit); 0 for a size that is no image's.
inline int64_t DecodedImageBytes(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || height > kMaxImagePixels / width) return 0;
    return width * height * 4;
}
// Why DecodeImageFile gave no bitmap, as far as the decoder can tell.
struct DecodeLack {
    // The file is an image of a known size, and the memory to decode it could not be had.
    bool outOfMemory = false;
    // Its decoded size (width x height x 4 bytes) when the file told it; 0 when it did not.
    int64_t bytes = 0;
};
// Decodes an image file (path bytes as read from setup.txt) into a bitmap of its own pixel
// size, blending translucent pixels over the opaque `background`. Null on any failure, and for an
// image without pixels or with more than kMaxImagePixels; then *lack (when given) says whether
// memory was what lacked. Any thread that has started its decoder; threads may decode at once.
BitmapHandle DecodeImageFile(const char* path, Color background, DecodeLack* lack = nullptr);
// Decodes an image file as DecodeImageFile does and lets the pixels go: true (and its size) when
// DecodeImageFile would give a bitmap. Leaves out the last steps, which only convert what was decoded,
// where nothing but memory can make them fail: checking a file costs less than loading it.
bool CheckImageFile(const char* path, int32_t* width, int32_t* height, DecodeLack* lack = nullptr);
// The most decoded images the program may hold at once as bitmaps, whatever their memory: the
// system's own limit on such objects where it has one (Windows: GDI objects), else no limit.
int64_t ImageBitmapLimit();

// ---- Screens locked to the display's refresh (syncToRefresh 1) ------------------------
// One thread (the worker) does all of it, between StartRefreshTiming and StopRefreshTiming.

// Where the onsets of screens locked to the refresh come from.
enum class RefreshSource {
    NoTiming,  // the system gives no refresh timing for this window: screens go up as without it
    Present,  // X Present: a screen goes up at a vblank and its completion reports that vblank
    Dwm,      // the Windows compositor's frame timing
};
// One vertical blank: its count (MSC) and its time in microseconds of CounterNow's clock (UST).
struct Vblank {
    uint64_t msc;
    int64_t ustUs;
};
// Any thread, no window needed (the setup check): what a window of the program on the system's
// display would get, and when none, why.
RefreshSource ProbeRefreshTiming(std::string* why);
// Readies the window for screens put up at vblanks; NoTiming (and nothing else changes) when the
// system has no refresh timing for it. `why` says what was missing, in plain English.
RefreshSource StartRefreshTiming(WindowHandle window, std::string* why);

// What the display answered. No call below waits for the display longer than about a frame: the
// worker asks again, and decides itself how long it waits (and so sees a stop request between).
enum class DisplayAnswer {
    NotYet,  // nothing yet: ask again
    Ready,   // done; the vblank is in *out / *shown
    Failed,  // the display stopped giving refresh timing (a broken connection, a call that keeps
             // failing): nothing more will come
};
// Asks for reports of the next `count` vblanks, which NextVblank then gives one at a time.
DisplayAnswer RequestVblanks(WindowHandle window, int32_t count);
// The next vblank of those asked for, as the display reports it, in order.
DisplayAnswer NextVblank(WindowHandle window, Vblank* out);
// Hands the whole of `surface` (a bitmap of the window's size) to the display to go up at vblank
// `targetMsc`, or at the next one if that has passed; `changed` bounds where it differs from the
// surface handed before. NotYet: it could not be handed over yet (the display still holds the
// buffers); call again with the same arguments. Until PollPresented reports it up, the window's
// paints may still show the screen before, and must never undo this one once it is up.
DisplayAnswer PresentAtVblank(WindowHandle window, SurfaceHandle surface, const Rect& changed, uint64_t targetMsc);
// Ready once the surface handed last is up, with the vblank it went up at (whose time may still
// lie a little ahead of the counter: real displays stamp the end of the vertical blank).
DisplayAnswer PollPresented(WindowHandle window, Vblank* shown);
// Ends it; the window shows what went up last.
void StopRefreshTiming(WindowHandle window);

// ---- Marker port (markerPort): event codes for a recording system -------------------------
// A serial port (a USB trigger box: each raw byte sets its output lines) or a parallel port (8 data
// lines). One thread writes to an open port; the program opens and closes it around a run.

enum class MarkerPortKind {
    Unknown,  // no port this system knows by that name
    Serial,
    Parallel,
};
// A port's kind from its name: on Linux /dev/parportN is parallel and any other path serial
// (/dev/ttyUSB0, /dev/ttyACM0, /dev/ttyS0); on Windows COMn (or \\.\COMn) is serial, and LPT1 to
// LPT3 and port addresses in hexadecimal (0x378) are parallel.
MarkerPortKind MarkerPortKindOf(const std::string& name);

// Why a port did not open.
enum class MarkerPortFailure {
    None,
    NotAPort,      // the name is no port of this system
    Missing,       // no such device: unplugged, or another number
    NoPermission,  // the user may not open it (Linux: the dialout group for serial, lp for parallel)
    Busy,          // another program or driver holds it (Linux: lp holds a parallel port)
    BadBaud,       // the serial port does not take markerBaud
    NoLibrary,     // Windows parallel: no inpout library (inpoutx64.dll or inpout32.dll) found
    NoDriver,      // Windows parallel: the library is there but its driver does not run
    Failed,        // anything else; the system's words say what
};
struct MarkerPort;
using MarkerPortHandle = MarkerPort*;
// Opens the port for raw bytes (serial: `baud`, 8 data bits, no parity, 1 stop bit, no flow control,
// nothing translated); nothing is written. Null on failure, with why and the system's own words.
MarkerPortHandle OpenMarkerPort(const std::string& name, int32_t baud, MarkerPortFailure* failure, std::string* detail);
// Puts the bytes on the lines in order, never waiting for the device: false, with the system's
// words, when the port failed or takes no more (a device that is gone or stuck).
bool WriteMarkerBytes(MarkerPortHandle port, const uint8_t* bytes, size_t count, std::string* detail);
// Closes the port; null does nothing.
void CloseMarkerPort(MarkerPortHandle port);

// ---- A sleep that another thread ends (the marker thread's, the journal writer's) -----

struct Waker;
using WakerHandle = Waker*;
inline constexpr int64_t kNoDeadline = INT64_MAX;
// Null when none can be made.
WakerHandle CreateWaker();
void DeleteWaker(WakerHandle waker);
// Any thread: ends the sleep in SleepUntilWoken now, or the next one at once. Never blocks.
void Wake(WakerHandle waker);
// One thread: sleeps until Wake was called since the last return, or until the counter reaches
// `deadline` (kNoDeadline: only Wake ends it). True when woken. It may wake a little late (the
// system's timer), never early.
bool SleepUntilWoken(WakerHandle waker, int64_t deadline);

// ---- Services (any thread) -----------------------------------------------------------

// A monotonic counter and its counts per second (never 0).
int64_t CounterNow();
int64_t CounterFrequency();
// Gives up the rest of the time slice; returns at once when no other thread is ready.
void YieldThread();

using ThreadEntry = void (*)(void* argument);
// Null when the thread cannot be started.
ThreadHandle StartThread(ThreadEntry entry, void* argument);
// Waits until the thread has ended, then frees its handle.
void JoinThread(ThreadHandle thread);
// Raises (or restores) the scheduling priority of the calling thread for time-critical work.
void SetCurrentThreadTimeCritical(bool on);
// Lowers the calling thread below every other thread of the program for the rest of its life: it
// gets a processor when the run's threads leave one idle (decoding ahead during a run).
void SetCurrentThreadBackground();
// The processors the process may run on; at least 1.
int32_t ProcessorCount();
// The memory the machine (or the container the process runs in) has; 0 when unknown.
int64_t PhysicalMemoryBytes();
// The most memory the process may take, when a limit is set on it (an address-space limit on
// Linux, a job object's memory limit on Windows); 0 when none is.
int64_t ProcessMemoryLimitBytes();

struct LocalDateTime {
    int32_t year;    // e.g. 2024
    int32_t month;   // 1..12
    int32_t day;     // 1..31
    int32_t hour;    // 0..23
    int32_t minute;  // 0..59
    int32_t second;  // 0..60
};
// Seconds since 1970-01-01 UTC.
int64_t CalendarSeconds();
// Local date and time under the system's time-zone rules.
bool ToLocalTime(int64_t calendarSeconds, LocalDateTime* out);

// ---- Files ---------------------------------------------------------------------------

// Creates a new file for writing, never opening an existing one; others may read it meanwhile.
// Null on failure; *nameTaken tells whether it failed because the name already exists.
FileHandle CreateNewFile(const char* name, bool* nameTaken);
// Hands all bytes to the operating system; false if any could not be written.
bool WriteToFile(FileHandle file, const void* bytes, size_t count);
// Cuts the file back to its first `size` bytes (and moves the write position there).
bool TruncateFile(FileHandle file, uint64_t size);
// Pushes everything written so far to the storage device; false when that failed, or when the
// file has no name left (its folder was removed), since nothing on the disk leads to it then.
bool FlushFileToDisk(FileHandle file);
// Closes and frees the handle; false when the close reported an error.
bool CloseFile(FileHandle file);
// Gives the file `from` the name `to` in the same folder, never over an existing file: false, with
// *nameTaken set, when `to` exists. `to` names either nothing or the whole file, never a part.
bool RenameToNewName(const char* from, const char* to, bool* nameTaken);
// Removes the file; false when it could not be removed.
bool RemoveFile(const char* name);
// Pushes the folder's entries to the storage device ("" the working directory), so that a file
// created, renamed or removed in it stays so after a power cut.
bool FlushFolder(const char* folder);
// Creates the folder, and every missing folder on the way, unless it exists; true when it is
// there afterwards.
bool MakeFolder(const char* path);

// A folder for the program's files: `path` in the form the file functions take names, ending
// with the separator (a file's name is appended to it); `shown` in UTF-8, for the messages.
struct SaveFolder {
    std::string path;
    std::string shown;
};
// Where the program's files go when the working directory takes none: the subfolder `name` (not
// created here) of the folders every user has, best first. Windows: the documents, then the local
// application data; elsewhere the user's data folder, then the home folder.
std::vector<SaveFolder> FallbackFolders(const char* name);
// The names of the files in the working directory (bytes as the system gives them), in no order;
// false when it cannot be read.
bool ListWorkingFolder(std::vector<std::string>* names);

}  // namespace plat
