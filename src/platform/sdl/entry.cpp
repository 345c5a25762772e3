// rtpresenter entry for Linux: main, the borderless window over the primary display, and its run.
//
// Supported:
//  [X] One borderless window the size of display 0, cursor hidden, raised and given the keyboard
//      (there may be no window manager to do it).
//  [X] Escape, Alt+F4, the window manager's close and SDL_QUIT end in the same orderly shutdown
//      (AppWindowDestroyed, then AppShutdown after the loop); a box the worker still waits for is
//      released first.
//  [X] No display: the window-creation message and exit code 1, as when the window cannot be made.
// Not supported:
//  [ ] Command-line options: disregarded.
//  [ ] Displays other than the first; display modes (the window takes the desktop's).
#include <SDL.h>

#include "app/app.h"
#include "model/texts.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"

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

plat::WindowHandle CreateMainWindow() {
    if (!HasVisibleDisplay()) {
        return nullptr;
    }
    SDL_Rect display{};
    if (SDL_GetDisplayBounds(0, &display) != 0 || display.w <= 0 || display.h <= 0) {
        return nullptr;
    }
    SDL_Window* window = SDL_CreateWindow("Sample Program", 0, 0, display.w, display.h,
                                          SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        return nullptr;
    }
    plat::WindowHandle handle = plat::sdl::AdoptWindow(window);
    if (handle == nullptr) {
        SDL_DestroyWindow(window);
    }
    return handle;
}

}  // namespace

int main(int, char**) {
    // The renderer-backed window surface costs tens of milliseconds per full-screen update under X;
    // the plain framebuffer path (shared memory) a few.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    plat::WindowHandle window = nullptr;
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
        window = CreateMainWindow();
    }
    if (window == nullptr) {
        plat::ShowMessageBox(nullptr, text::kWindowCreationFailed, text::kCaptionError, plat::BoxIcon::None);
        SDL_Quit();
        return 1;
    }
    SDL_ShowCursor(SDL_DISABLE);

    // Start-up, with any message boxes it shows, runs before the window appears.
    AppWindowCreated(window);
    // The window thread takes the paint and key stamps: it runs raised like the worker.
    plat::SetCurrentThreadTimeCritical(true);

    SDL_Window* native = plat::sdl::NativeWindow(window);
    SDL_ShowWindow(native);
    SDL_RaiseWindow(native);
    // Without a window manager nothing else hands the keyboard to the window.
    SDL_SetWindowInputFocus(native);

    plat::sdl::RunEventLoop(window, plat::sdl::WindowEvents{&AppPaint, &AppKeyDown, &AppWindowDestroyed});
    // Also when the loop ended otherwise: a worker waiting for a box must be let go first.
    plat::sdl::DestroyNativeWindow(window);
    AppShutdown();
    // Requests from the worker may name the window until AppShutdown has waited for it.
    plat::sdl::ReleaseWindow(window);
    SDL_Quit();
    return 0;
}
