// What the platform's window code calls in the program.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Virtual-key code of Escape, which closes the program.
inline constexpr uint32_t kKeyEscape = 0x1B;

// Window creation: builds the Presenter (showing any start-up messages) and starts the run.
void AppWindowCreated(plat::WindowHandle window);
// One paint request of the window.
void AppPaint();
// One key-down (repeats included) with its virtual-key code.
void AppKeyDown(plat::WindowHandle window, uint32_t virtualKey);
// The window is gone: the run is asked to stop.
void AppWindowDestroyed();
// After the message loop: waits for the worker, then releases the Presenter.
void AppShutdown();
