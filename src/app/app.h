// The program: its start-up and shut-down in one order, and what it does on each window event.
#pragma once

#include <cstdint>

#include "model/records.h"
#include "platform/platform.h"

// Virtual-key code of Escape, which closes the program.
inline constexpr uint32_t kKeyEscape = 0x1B;

// What the program keeps between the window's events.
struct App {
    plat::WindowHandle window = nullptr;
    // Owned: built by the window's creation, released by AppShutdown (null before and after).
    Presenter* presenter = nullptr;
};

// The whole program, from the window system's start to its end; the process's exit code.
int RunProgram();

// The event table that reports the window's events to `app`.
plat::WindowEvents AppWindowEvents(App& app);

// The handlers, on the window's thread.
// Window creation: builds the Presenter (showing any start-up messages) and starts the run.
void AppWindowCreated(App& app, plat::WindowHandle window);
// One paint of the window.
void AppPaint(App& app);
// One key-down (repeats included) with its virtual-key code.
void AppKeyDown(App& app, uint32_t virtualKey);
// One character typed.
void AppTextInput(App& app, uint32_t codePoint);
// The window is gone: the run is asked to stop.
void AppWindowDestroyed(App& app);
// After the event loop: waits for the worker, then releases the Presenter.
void AppShutdown(App& app);
