// The worker thread's run: title, every trial, end screen, result file, close request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "model/records.h"
#include "run/frame_sync.h"

void RunTrials(Presenter& presenter);

// One fixation duration drawn with the calling thread's Random15; 0 when the list is empty.
int32_t ChooseFixationMs(const std::vector<int32_t>& fixMs);

// ---- The screens of a run, which the session's screens (run/session.cpp) use too -------------

// Copies the image's top-left part, of the stimulus rectangle's size, into the back buffer.
void DrawImage(Presenter& presenter, plat::BitmapHandle bitmap, plat::BrushHandle background, bool select);
// Where the back buffer may differ from the screen up: the image area and any text beyond it.
plat::Rect ChangedRect(const Presenter& presenter);
// Under the gate, once the screen is drawn: puts it up without a paint stamp and releases the
// gate; locked to the refresh, at the vblank the last screen's duration `previousMs` makes.
bool PutUpUntimed(Presenter& presenter, FrameSync*& sync, const plat::Rect& changed,
                  std::optional<int32_t> previousMs = std::nullopt);
// One timed screen: flipped, painted and its paint waited for; or, locked, put up at its vblank.
bool ShowTimed(Presenter& presenter, FrameSync*& sync, std::optional<int32_t> previousMs, std::optional<int32_t> askedMs,
               uint32_t* onsetMs);
// Names the screen shown next for the timing log (when there is one); the entry it fills, or -1.
int32_t NoteScreen(Presenter& presenter, ScreenKind kind, int32_t trial, bool practice, int32_t askedMs);

// What the screen up still needs before the next one: its duration from its onset (none: it
// ended on a key, and the next may come at once).
struct Pace {
    std::optional<int32_t> ms;
    uint32_t onsetMs = 0;
};
// Unlocked, waits until the screen up has stood its duration; locked, the vblank does (the next
// screen is handed over with pace.ms). False when stopped.
bool WaitOut(const Pace& pace, const FrameSync* sync);
// Where a trial stands: its number (from 1, practice trials counted over all rounds), whether it
// is a practice trial, and whether feedback follows it.
struct TrialPlace {
    int32_t number;
    bool practice;
    bool feedback;
};
// One trial, its blank already in the back buffer: blank, fixation, stimulus and, with feedback,
// the feedback screen. `drawNext` draws the screen after it into the back buffer while the
// stimulus (or the feedback) is up. `pace` comes in as the last screen's and leaves as this
// trial's last screen's. False when the run was stopped.
bool RunTrial(Presenter& presenter, plat::BrushHandle background, FrameSync*& sync, Trial& trial, const TrialPlace& place,
              Pace& pace, const std::function<void()>& drawNext);

// A screen that waits for a response key once it is drawn: put up after the last screen's pace,
// the key waited for, then the 200 ms the title gives before the first trial. False when stopped.
bool ShowUntilKey(Presenter& presenter, FrameSync*& sync, const Pace& pace);
