// The X11 details under SDL: the connection's descriptor and queue, and a harmless X error at exit.
#include <SDL.h>

#include "platform/sdl/backend_internal.h"
#include "platform/sdl/sdl_backend.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace {

XErrorHandler g_previousXErrorHandler = nullptr;

// SDL wakes its event wait by sending an event to the window on a second connection; one still
// in flight when the window is destroyed fails with BadWindow, which Xlib's default handler turns
// into exit code 1 at the very end of a run.
int IgnoreLateWakeUps(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    return g_previousXErrorHandler != nullptr ? g_previousXErrorHandler(display, error) : 0;
}

}  // namespace

void plat::sdl::GuardAgainstLateWakeUps() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && SDL_strcmp(driver, "x11") == 0) {
        g_previousXErrorHandler = XSetErrorHandler(&IgnoreLateWakeUps);
    }
}

plat::sdl::XConnection plat::sdl::ConnectionOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return XConnection{nullptr, -1};
    }
    return XConnection{info.info.x11.display, ConnectionNumber(info.info.x11.display)};
}

bool plat::sdl::EventsAlreadyRead(const XConnection& connection) {
    return connection.display != nullptr && XEventsQueued(static_cast<Display*>(connection.display), QueuedAlready) > 0;
}
#else
void plat::sdl::GuardAgainstLateWakeUps() {}
plat::sdl::XConnection plat::sdl::ConnectionOf(SDL_Window*) { return XConnection{nullptr, -1}; }
bool plat::sdl::EventsAlreadyRead(const XConnection&) { return false; }
#endif
