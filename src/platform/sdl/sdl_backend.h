// What the SDL program entry needs from the SDL backend beyond the portable operations.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/platform.h"

namespace plat::sdl {

// Wraps a created SDL window; its surface format becomes the one of every later bitmap.
// Null when the wrapper cannot be made.
WindowHandle AdoptWindow(SDL_Window* window);
// The SDL window behind the handle, or null once it was destroyed.
SDL_Window* NativeWindow(WindowHandle window);
// Destroys the SDL window; the handle stays valid (requests on it are ignored) until ReleaseWindow.
void DestroyNativeWindow(WindowHandle window);
// Frees the handle, after no thread uses it any more.
void ReleaseWindow(WindowHandle window);

// What the event loop calls, on the window's thread.
struct WindowEvents {
    void (*paint)();                                            // a repaint request, or an expose
    void (*keyDown)(WindowHandle window, uint32_t virtualKey);  // with the Windows virtual-key code
    void (*destroyed)();                                        // the window was closed and destroyed
};
// Handles the window's events until it is closed (RequestClose, Alt+F4, the window system), then
// destroys the SDL window and returns. A message box another thread asks for is shown here.
void RunEventLoop(WindowHandle window, const WindowEvents& handlers);

}  // namespace plat::sdl
