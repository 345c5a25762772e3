// The Linux program's main window: SDL's start and end, and one borderless window over the
// primary display that reports to the program's event table.
//
// Supported:
//  [X] One borderless window the size of display 0, cursor hidden, raised and given the keyboard
//      when shown (there may be no window manager to do it).
//  [X] No display, or only a driver that shows nothing: no window (the program then says so and
//      ends), unless such a driver was asked for by name.
// Not supported:
//  [ ] Displays other than the first; display modes (the window takes the desktop's).
#include <SDL.h>

#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"

namespace plat {
namespace {

// With no display to use, SDL falls back to drivers that show nothing; a run nobody can see is
// refused like a window that cannot be created, unless such a driver was asked for by name.
bool HasVisibleDisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) {
        return false;
    }
    if (SDL_strcmp(driver, "offscreen") != 0 && SDL_strcmp(driver, "dummy") != 0) {
        return true;
    }
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    return requested != nullptr && SDL_strcasecmp(requested, driver) == 0;
}

}  // namespace

bool StartWindowSystem() {
    // The renderer-backed window surface costs tens of milliseconds per full-screen update under X;
    // the plain framebuffer path (shared memory) a few.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_Init(SDL_INIT_VIDEO) == 0;
}

void StopWindowSystem() { SDL_Quit(); }

WindowHandle CreateMainWindow(const char* title, const WindowEvents* events) {
    if (!HasVisibleDisplay()) {
        return nullptr;
    }
    SDL_Rect display{};
    if (SDL_GetDisplayBounds(0, &display) != 0 || display.w <= 0 || display.h <= 0) {
        return nullptr;
    }
    SDL_Window* native =
        SDL_CreateWindow(title, 0, 0, display.w, display.h, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (native == nullptr) {
        return nullptr;
    }
    WindowHandle window = sdl::AdoptWindow(native, events);
    if (window == nullptr) {
        SDL_DestroyWindow(native);
        return nullptr;
    }
    SDL_ShowCursor(SDL_DISABLE);
    // Start-up, with any message boxes it shows, runs before the window appears.
    if (events != nullptr && events->created != nullptr) {
        events->created(events->user, window);
    }
    return window;
}

void ReleaseMainWindow(WindowHandle window) { sdl::ReleaseWindow(window); }

}  // namespace plat
