// Hands frames from the worker to the paint handler, and key responses from the window to the worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "model/records.h"

// The presenter's paint gate. False (gate not taken) when a stop was requested.
bool TakePaintGate(Presenter& presenter);
void ReleasePaintGate(Presenter& presenter);

// Whether the next screen put up is one of the timing log's: every one of a log laid out before
// the run, else one the worker named (a session's redraws, such as the id's echo, are not).
inline bool LogsNextFlip(const TimingLog& log) {
    return log.screens != nullptr && log.flips < log.screenCount && (log.laidOut || log.noted);
}

// Under the gate: the back buffer becomes the front one; armed, the next paint stamps it. With a
// timing log, the next paint also reads the onset of this new screen, and the request for that
// paint is read now, while no paint can come before it.
void FlipBuffers(Presenter& presenter, bool armPaint);
// After the gate is released: asks for the repaint that shows the frame flipped last.
void RequestFlipPaint(Presenter& presenter, const plat::Rect& changed);

// Takes the gate, flips with the paint armed, releases it and asks for a repaint of `changed`.
// False when stopped.
bool Flip(Presenter& presenter, const plat::Rect& changed);

// Waits until the frame flipped last has been copied to the window; *onsetMs its stamp.
// False when stopped.
bool WaitForPaint(Presenter& presenter, uint32_t* onsetMs);

// The surface the worker draws into: the one not on screen.
inline plat::SurfaceHandle BackBuffer(const Presenter& presenter) {
    return presenter.backDC[presenter.frontIndex ^ 1];
}

// Main thread: one paint of the presenter's window, one key-down with its virtual-key code.
void PaintFrame(Presenter& presenter);
void OnKeyResponse(Presenter& presenter, uint32_t virtualKey);

// The side of a virtual-key code: 0 for D and F, 1 for J and K, -1 for every other key.
int32_t ResponseSide(uint32_t virtualKey);

// The participant's typing. Main thread: a character typed; OnKeyResponse passes Backspace (8)
// and Enter (13) on the same way. Taken only while the worker asks, and while the ring has room.
void OnTyped(Presenter& presenter, uint32_t codePoint);
// Worker: starts (emptying the ring) or stops taking what is typed.
void ArmTyping(Presenter& presenter, bool on);
// Worker: the next entry typed, in order; false when there is none yet.
bool TakeTyped(Presenter& presenter, uint32_t* entry);
