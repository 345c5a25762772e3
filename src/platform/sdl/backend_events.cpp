// The Linux program's event loop on the window thread: paints, keys, close requests and the
// worker's message boxes, with no sleep while one waits.
//
// Supported:
//  [X] X11: sleeps in poll() on the X connection and the worker's wake-up descriptor, after
//      checking Xlib's own queue, so a key read during a paint's round trip is handled at once.
//  [X] Other SDL video drivers: SDL_WaitEvent.
//  [X] The window shown, raised and given the keyboard first; destroyed when the loop ends, also
//      when it ended otherwise than by a close (a box the worker still waits for is released).
//  [X] Keys as Windows virtual-key codes (letters, digits, F1-F12, Escape and a few more), repeats
//      included; Alt combinations and F10 are system keys and never reach the program.
//  [X] Typed characters (SDL's text input, on from SDL's start) as code points.
// Not supported:
//  [ ] Keys outside that set (they arrive as 0, which no handler takes).
#include <SDL.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/sdl/backend_internal.h"
#include "platform/sdl/sdl_backend.h"

namespace {

// The Windows virtual-key code of an SDL key, which is what the program's key handling expects.
// Letters give their upper-case code whatever the Shift and Caps Lock state; keys the program
// never looks at map to codes outside the letters, or to 0.
uint32_t VirtualKeyOf(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) {
        return static_cast<uint32_t>(0x41 + (key - SDLK_a));
    }
    if (key >= SDLK_0 && key <= SDLK_9) {
        return static_cast<uint32_t>(0x30 + (key - SDLK_0));
    }
    if (key >= SDLK_F1 && key <= SDLK_F12) {
        return static_cast<uint32_t>(0x70 + (key - SDLK_F1));
    }
    switch (key) {
        case SDLK_ESCAPE: return 0x1B;
        case SDLK_BACKSPACE: return 0x08;
        case SDLK_TAB: return 0x09;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return 0x0D;
        case SDLK_SPACE: return 0x20;
        case SDLK_LEFT: return 0x25;
        case SDLK_UP: return 0x26;
        case SDLK_RIGHT: return 0x27;
        case SDLK_DOWN: return 0x28;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT: return 0x10;
        case SDLK_LCTRL:
        case SDLK_RCTRL: return 0x11;
        default: return 0;
    }
}

// Keys pressed with Alt (and without Ctrl, which AltGr adds) and F10 are system keys on Windows:
// they never reach the program's key handling there, so they don't here either.
bool IsSystemKey(const SDL_Keysym& key) {
    const bool alt = (key.mod & KMOD_ALT) != 0;
    const bool ctrl = (key.mod & KMOD_CTRL) != 0;
    return (alt && !ctrl) || key.sym == SDLK_F10 || key.sym == SDLK_LALT || key.sym == SDLK_RALT;
}

bool IsCloseCommand(const SDL_Keysym& key) {
    return key.sym == SDLK_F4 && (key.mod & KMOD_ALT) != 0 && (key.mod & KMOD_CTRL) == 0;
}

}  // namespace

void plat::RunEventLoop(WindowHandle window) {
    using namespace plat::sdl;
    SDL_Window* native = NativeWindow(window);
    SDL_ShowWindow(native);
    SDL_RaiseWindow(native);
    // Without a window manager nothing else hands the keyboard to the window.
    SDL_SetWindowInputFocus(native);
    static const WindowEvents kNoEvents;
    const WindowEvents& handlers = window->events != nullptr ? *window->events : kNoEvents;
    const uint32_t repaintEvent = RepaintEventType();
    const uint32_t closeEvent = CloseEventType();
    const uint32_t boxEvent = BoxEventType();
    const XConnection connection = ConnectionOf(NativeWindow(window));
    const int wakeFd = WakeDescriptor();
    bool running = true;
    while (running) {
        SDL_Event event{};
        if (connection.fd >= 0 && wakeFd >= 0) {
            if (SDL_PollEvent(&event) == 0) {
                // A paint ends in a round trip to the X server, which moves the events that arrived
                // meanwhile into Xlib's queue, where poll() cannot see them: a key pressed during a
                // paint would wait for the next wake-up. The next SDL_PollEvent takes them.
                if (EventsAlreadyRead(connection)) {
                    continue;
                }
                // Nothing queued: sleep until the X server or the worker has something. The time-out
                // is only a safety net.
                pollfd sources[2] = {{connection.fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
                poll(sources, 2, 100);
                uint64_t wakes = 0;
                if (read(wakeFd, &wakes, sizeof wakes) < 0) {
                    // Nothing to drain: the X connection woke us.
                }
                continue;
            }
        } else if (SDL_WaitEvent(&event) == 0) {
            break;
        }
        const bool userEvent = event.type == repaintEvent || event.type == closeEvent || event.type == boxEvent;
        if (userEvent && event.user.windowID != window->id) {
            continue;  // asked for another window, which its own loop serves
        }
        bool close = false;
        if (event.type == SDL_QUIT) {
            close = true;
        } else if (repaintEvent != 0 && event.type == repaintEvent) {
            if (handlers.paint != nullptr) handlers.paint(handlers.user);
        } else if (closeEvent != 0 && event.type == closeEvent) {
            close = true;
        } else if (boxEvent != 0 && event.type == boxEvent) {
            ShowRequestedBox(window, event);
        } else if (event.type == SDL_WINDOWEVENT) {
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                // The X server has lost what the window showed; the paint puts all of it back.
                WindowContentsLost(window);
                if (handlers.paint != nullptr) handlers.paint(handlers.user);
            } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                close = true;
            }
        } else if (event.type == SDL_KEYDOWN) {
            if (IsCloseCommand(event.key.keysym)) {
                close = true;
            } else if (!IsSystemKey(event.key.keysym)) {
                if (handlers.keyDown != nullptr) handlers.keyDown(handlers.user, VirtualKeyOf(event.key.keysym.sym));
            }
        } else if (event.type == SDL_TEXTINPUT && handlers.textInput != nullptr) {
            for (const uint32_t point : CodePoints(event.text.text, SDL_strlen(event.text.text))) {
                if (point >= 0x20 && point != 0x7F) handlers.textInput(handlers.user, point);
            }
        }
        if (close) {
            DestroyNativeWindow(window);
            if (handlers.destroyed != nullptr) handlers.destroyed(handlers.user);
            running = false;
        }
    }
    // Also when the loop ended otherwise: a worker waiting for a box must be let go.
    DestroyNativeWindow(window);
}
