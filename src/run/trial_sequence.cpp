// The worker thread's run: title, blank/fixation/stimulus per trial, end screen, result file.
#include "run/trial_sequence.h"

#include "model/texts.h"
#include "results/run_files.h"
#include "run/clock.h"
#include "run/frame_sync.h"
#include "run/handoff.h"
#include "stimuli/random15.h"

namespace {

int32_t RectWidth(const plat::Rect& rect) { return rect.right - rect.left; }
int32_t RectHeight(const plat::Rect& rect) { return rect.bottom - rect.top; }

// Copies the image's top-left part, of the stimulus rectangle's size, into the back buffer.
// Where a smaller image leaves part of the rectangle uncovered, that part shows the background.
void DrawImage(Presenter& presenter, plat::BitmapHandle bitmap, plat::BrushHandle background, bool select) {
    const plat::Rect& rect = presenter.stimulusRect;
    plat::SurfaceHandle back = BackBuffer(presenter);
    int32_t width = RectWidth(rect);
    int32_t height = RectHeight(rect);
    int32_t imageWidth = width;
    int32_t imageHeight = height;
    if (plat::BitmapSize(bitmap, &imageWidth, &imageHeight) && (imageWidth < width || imageHeight < height)) {
        plat::FillRect(back, rect, background);
        if (imageWidth < width) width = imageWidth;
        if (imageHeight < height) height = imageHeight;
    }
    if (select) plat::SelectBitmap(presenter.setup.imageDC, bitmap);
    plat::CopyRect(back, rect.left, rect.top, width, height, presenter.setup.imageDC, 0, 0);
}

// stamp + duration - now, in the modular arithmetic of the millisecond clock.
int32_t RemainingMs(uint32_t stampMs, int32_t durationMs, uint32_t nowMs) {
    return static_cast<int32_t>(stampMs + static_cast<uint32_t>(durationMs) - nowMs);
}

// Under the gate, once the screen is drawn: puts it up without arming a paint stamp, and releases
// the gate. Locked to the refresh (sync not null), it goes up at its vblank and the worker waits
// for it; otherwise it is flipped and painted, and only the onsets the run times are waited for.
bool PutUpUntimed(Presenter& presenter, FrameSync* sync, const plat::Rect& changed) {
    if (sync != nullptr) {
        ReleasePaintGate(presenter);
        uint32_t onset;
        return ShowAtVblank(presenter, *sync, changed, std::nullopt, std::nullopt, &onset);
    }
    FlipBuffers(presenter, false);
    ReleasePaintGate(presenter);
    RequestFlipPaint(presenter, changed);
    return true;
}

bool ShowTitle(Presenter& presenter, plat::BrushHandle background, FrameSync* sync) {
    if (!TakePaintGate(presenter)) return false;
    plat::FillRect(presenter.backDC[presenter.frontIndex], presenter.clientRect, background);
    plat::FillRect(BackBuffer(presenter), presenter.clientRect, background);
    DrawImage(presenter, presenter.setup.titleBitmap, background, false);
    return PutUpUntimed(presenter, sync, presenter.clientRect);
}

bool ShowEndScreen(Presenter& presenter, plat::BrushHandle background, FrameSync* sync) {
    if (!TakePaintGate(presenter)) return false;
    plat::FillRect(BackBuffer(presenter), presenter.stimulusRect, background);
    return PutUpUntimed(presenter, sync, presenter.stimulusRect);
}

// The timing log's record of trial i (from 0): the durations asked for its three screens.
void LogTrial(Presenter& presenter, int32_t i, int32_t fixMs) {
    ScreenTiming* screens = presenter.timing.screens;
    if (screens == nullptr) return;
    screens[1 + 3 * i].askedMs = presenter.setup.blankMs;
    screens[2 + 3 * i].askedMs = fixMs;
    screens[3 + 3 * i].askedMs = presenter.setup.limitMs;
}

// The counter reading of the key that answered trial i.
void LogKey(Presenter& presenter, int32_t i) {
    if (presenter.timing.screens == nullptr) return;
    presenter.timing.screens[3 + 3 * i].key = presenter.keyCounter.load(std::memory_order_relaxed);
}

// Writes the result file and, when asked for, the timing log under the same date and suffix;
// a failure of either is reported once.
void SaveRun(Presenter& presenter) {
    if (presenter.setup.timingLog == 1) {
        // The end screen's onset is the log's last reading: its first paint follows at once.
        SpinUntil([&] { return presenter.timing.awaitingOnset.load(std::memory_order_acquire) < 0; });
    }
    SaveRunFiles(presenter);
}

// One timed screen of a trial: flipped, painted and its paint waited for; or, locked to the
// refresh, put up at the vblank that the last screen's duration `previousMs` makes.
bool ShowTimed(Presenter& presenter, FrameSync* sync, std::optional<int32_t> previousMs, std::optional<int32_t> askedMs,
               uint32_t* onsetMs) {
    const plat::Rect& rect = presenter.stimulusRect;
    if (sync != nullptr) return ShowAtVblank(presenter, *sync, rect, previousMs, askedMs, onsetMs);
    return Flip(presenter, rect) && WaitForPaint(presenter, onsetMs);
}

// Everything up to the close request; false when the run was stopped (nothing written then).
bool RunSequence(Presenter& presenter, plat::BrushHandle background, FrameSync* sync) {
    Setup& setup = presenter.setup;
    if (!ShowTitle(presenter, background, sync)) return false;
    // Any response key starts the run; which one is not recorded.
    int32_t startKey;
    uint32_t startKeyMs;
    if (!WaitForResponse(presenter, 0, 0, &startKey, &startKeyMs)) return false;
    if (!WaitUntilMs(200)) return false;
    DrawImage(presenter, setup.blankBitmap, background, true);
    for (int32_t i = 0; i < presenter.trialCount; ++i) {
        Trial& trial = presenter.trials[i];
        uint32_t blankOnset, fixOnset, stimOnset;
        if (!ShowTimed(presenter, sync, std::nullopt, setup.blankMs, &blankOnset)) return false;
        DrawImage(presenter, setup.fixBitmap, background, true);
        uint32_t t = NowMs();
        const int32_t fixDur = ChooseFixationMs(setup.fixMs);
        LogTrial(presenter, i, fixDur);
        // Locked to the refresh, the next screen is handed over at once for its vblank.
        if (sync == nullptr && !WaitUntilMs(RemainingMs(blankOnset, setup.blankMs, t))) return false;

        if (!ShowTimed(presenter, sync, setup.blankMs, fixDur, &fixOnset)) return false;
        DrawImage(presenter, trial.stimulus->bitmap, background, true);
        t = NowMs();
        if (sync == nullptr && !WaitUntilMs(RemainingMs(fixOnset, fixDur, t))) return false;

        if (!ShowTimed(presenter, sync, fixDur, std::nullopt, &stimOnset)) return false;
        DrawImage(presenter, setup.blankBitmap, background, true);
        int32_t answer;
        uint32_t responseMs;
        if (!WaitForResponse(presenter, static_cast<uint32_t>(setup.limitMs), stimOnset, &answer, &responseMs))
            return false;
        trial.answer = answer;
        trial.rtMs = responseMs - stimOnset;
        if (answer >= 0) LogKey(presenter, i);
        JournalTrialEnded(presenter, i + 1);
    }
    if (!ShowEndScreen(presenter, background, sync)) return false;
    if (StopRequested()) return false;  // an abandoned run leaves no result file
    SaveRun(presenter);
    return WaitUntilMs(static_cast<int32_t>(static_cast<uint32_t>(setup.blankMs) * 2u));
}

}  // namespace

int32_t ChooseFixationMs(const std::vector<int32_t>& fixMs) {
    const int32_t r = Random15();
    if (fixMs.empty()) return 0;
    const auto index = static_cast<size_t>(r * (1.0 / 32768) * static_cast<double>(fixMs.size()));
    return fixMs[index];
}

void RunTrials(Presenter& presenter) {
    plat::SetCurrentThreadTimeCritical(true);
    plat::BrushHandle background = plat::CreateSolidBrush(presenter.bgColor);
    FrameSync sync;
    FrameSync* locked = nullptr;
    if (presenter.setup.syncToRefresh == 1) {
        if (BeginFrameSync(presenter, sync)) {
            locked = &sync;
        } else {
            // Asked for and not to be had: said before the title, and the run goes on unlocked.
            plat::ShowMessageBox(presenter.hwnd, text::kNoRefreshTiming, text::kCaptionError, plat::BoxIcon::Warning);
        }
    }
    RunJournal journal;
    BeginRunJournal(presenter, journal);
    const bool completed = RunSequence(presenter, background, locked);
    EndRunJournal(presenter);  // a run stopped early
    EndFrameSync(presenter);
    plat::DeleteBrush(background);
    plat::SetCurrentThreadTimeCritical(false);
    if (completed) plat::RequestClose(presenter.hwnd);
}
