// The X connection under the Linux program's SDL window, for the event loop's sleep.
#include <SDL.h>

#include "platform/sdl/sdl_backend.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <SDL_syswm.h>
#include <X11/Xlib.h>

int plat::sdl::DisplayDescriptor(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return -1;
    return ConnectionNumber(info.info.x11.display);
}
#else
int plat::sdl::DisplayDescriptor(SDL_Window*) { return -1; }
#endif
