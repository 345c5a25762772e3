// What the Linux backend's own tests need beyond the portable operations: a window of their own.
#pragma once

#include <SDL.h>

#include "platform/platform.h"

namespace plat::sdl {

// Wraps a created SDL window, which reports to `events` (may be null) from RunEventLoop; its
// surface format becomes the one of every later bitmap. Null when the wrapper cannot be made.
WindowHandle AdoptWindow(SDL_Window* window, const WindowEvents* events);
// The SDL window behind the handle, or null once it was destroyed.
SDL_Window* NativeWindow(WindowHandle window);
// Destroys the SDL window; the handle stays valid (requests on it are ignored) until ReleaseWindow.
void DestroyNativeWindow(WindowHandle window);
// Frees the handle, after no thread uses it any more.
void ReleaseWindow(WindowHandle window);

}  // namespace plat::sdl
