// Records shared by the SDL backend's source files.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/platform.h"

namespace plat {

// A bitmap is a reference on an SDL surface; a memory surface that selects it holds another,
// so deleting a selected bitmap never leaves the surface with freed pixels.
struct Bitmap {
    SDL_Surface* pixels;
};

namespace sdl {

// The pixel format of new bitmaps: the window surface's once a window exists.
uint32_t BitmapPixelFormat();
// A new opaque-copy surface (no blending, no colour key) of the bitmap format; null on failure.
SDL_Surface* CreateBitmapPixels(uint32_t format, int32_t width, int32_t height);
// Wraps pixels into a bitmap, taking over their reference; frees them when the wrapper fails.
BitmapHandle WrapPixels(SDL_Surface* pixels);
// The first image of a GIF on its logical screen, ARGB8888 with transparent pixels at alpha 0;
// null for a malformed file.
SDL_Surface* DecodeGif(SDL_RWops* source);
// Decodes an image from a stream (left open) as DecodeImageFile does from a file.
BitmapHandle DecodeImageStream(SDL_RWops* source, uint32_t backgroundArgb);

// The user event types that RequestRepaint and RequestClose push; 0 when none could be registered.
uint32_t RepaintEventType();
uint32_t CloseEventType();
// Readable whenever RequestRepaint or RequestClose pushed an event; -1 when unavailable.
int WakeDescriptor();

// The X connection a window's events arrive on: display null and fd -1 when it is not on X11.
struct XConnection {
    void* display;
    int fd;
};
XConnection ConnectionOf(SDL_Window* window);
// Whether Xlib already holds events read from the connection, which poll() on it would not see.
bool EventsAlreadyRead(const XConnection& connection);

}  // namespace sdl
}  // namespace plat
