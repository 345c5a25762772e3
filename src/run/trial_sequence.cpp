// The worker thread's run: title, blank/fixation/stimulus per trial, end screen, result file.
#include "run/trial_sequence.h"

#include <algorithm>
#include <functional>

#include "model/texts.h"
#include "results/run_files.h"
#include "run/clock.h"
#include "run/frame_sync.h"
#include "run/handoff.h"
#include "run/markers.h"
#include "run/session.h"
#include "run/stimulus_source.h"
#include "stimuli/image_stream.h"
#include "stimuli/random15.h"
#include "stimuli/stimuli.h"

namespace {

int32_t RectWidth(const plat::Rect& rect) { return rect.right - rect.left; }
int32_t RectHeight(const plat::Rect& rect) { return rect.bottom - rect.top; }

// stamp + duration - now, in the modular arithmetic of the millisecond clock.
int32_t RemainingMs(uint32_t stampMs, int32_t durationMs, uint32_t nowMs) {
    return static_cast<int32_t>(stampMs + static_cast<uint32_t>(durationMs) - nowMs);
}

bool ShowTitle(Presenter& presenter, plat::BrushHandle background, FrameSync*& sync) {
    NoteScreen(presenter, ScreenKind::Title, 0, false, 0);
    if (!TakePaintGate(presenter)) return false;
    presenter.textLeft[0] = presenter.textLeft[1] = plat::Rect{0, 0, 0, 0};
    plat::FillRect(presenter.backDC[presenter.frontIndex], presenter.clientRect, background);
    plat::FillRect(BackBuffer(presenter), presenter.clientRect, background);
    DrawImage(presenter, presenter.setup.titleBitmap, background, false);
    return PutUpUntimed(presenter, sync, presenter.clientRect);
}

// After the last trial (and its feedback, which `pace` gives the rest of its duration).
bool ShowEndScreen(Presenter& presenter, plat::BrushHandle background, FrameSync*& sync, const Pace& pace) {
    NoteScreen(presenter, ScreenKind::End, 0, false, 0);
    ClearText(presenter, background);
    plat::FillRect(BackBuffer(presenter), presenter.stimulusRect, background);
    if (!WaitOut(pace, sync) || !TakePaintGate(presenter)) return false;
    return PutUpUntimed(presenter, sync, ChangedRect(presenter), pace.ms);
}

// The counter reading of the key that answered the stimulus of log entry `entry`.
void LogKey(Presenter& presenter, int32_t entry) {
    if (entry < 0) return;
    presenter.timing.screens[entry].key = presenter.keyCounter.load(std::memory_order_relaxed);
}

// Writes the run's files whole (practice and timing log with them) and settles the journal; a
// failure is reported once, with where the answers are.
void SaveRun(Presenter& presenter) {
    // The end screen's marker and the last pulse; then what went out is known, for the log.
    FinishMarkers(presenter);
    if (presenter.setup.timingLog == 1) {
        // The end screen's onset is the log's last reading: its first paint follows at once.
        SpinUntil([&] { return presenter.timing.awaitingOnset.load(std::memory_order_acquire) < 0; });
    }
    SaveRunFiles(presenter);
    // A lab must not take the recording for one with every marker in it.
    if (MarkersLost(presenter)) {
        plat::ShowMessageBox(presenter.hwnd, text::kMarkerPortLost, text::kCaptionError, plat::BoxIcon::Warning);
    }
}

}  // namespace

bool RunTrial(Presenter& presenter, plat::BrushHandle background, FrameSync*& sync, Trial& trial, const TrialPlace& place,
              Pace& pace, const std::function<void()>& drawNext) {
    const Setup& setup = presenter.setup;
    uint32_t blankOnset, fixOnset, stimOnset;
    NoteScreen(presenter, ScreenKind::Blank, place.number, place.practice, setup.blankMs);
    if (!WaitOut(pace, sync)) return false;
    if (!ShowTimed(presenter, sync, pace.ms, setup.blankMs, &blankOnset)) return false;
    DrawImage(presenter, setup.fixBitmap, background, true);
    uint32_t t = NowMs();
    const int32_t fixDur = place.practice ? trial.fixMs : ChooseFixationMs(setup.fixMs);
    NoteScreen(presenter, ScreenKind::Fixation, place.number, place.practice, fixDur);
    // Locked to the refresh, the next screen is handed over at once for its vblank.
    if (sync == nullptr && !WaitUntilMs(RemainingMs(blankOnset, setup.blankMs, t))) return false;

    if (!ShowTimed(presenter, sync, setup.blankMs, fixDur, &fixOnset)) return false;
    // A main trial's image may come from the stream, decoded ahead while the run goes on.
    plat::BitmapHandle stimulus = place.practice ? trial.stimulus->bitmap : StimulusOf(presenter, place.number - 1);
    if (stimulus == nullptr) return false;
    DrawImage(presenter, stimulus, background, true);
    t = NowMs();
    const int32_t stimulusEntry = NoteScreen(presenter, ScreenKind::Stimulus, place.number, place.practice, setup.limitMs);
    if (sync == nullptr && !WaitUntilMs(RemainingMs(fixOnset, fixDur, t))) return false;

    if (!ShowTimed(presenter, sync, fixDur, std::nullopt, &stimOnset)) return false;
    if (!place.practice) StimulusDone(presenter, place.number - 1);
    if (!place.feedback) drawNext();
    int32_t answer;
    uint32_t responseMs;
    ArmAnswerMarker(presenter);
    if (!WaitForResponse(presenter, static_cast<uint32_t>(setup.limitMs), stimOnset, &answer, &responseMs))
        return false;
    if (answer < 0) SendNoAnswerMarker(presenter);
    DisarmAnswerMarker(presenter);
    trial.answer = answer;
    trial.rtMs = responseMs - stimOnset;
    if (answer >= 0) LogKey(presenter, stimulusEntry);
    pace = Pace{};
    if (!place.feedback) return true;
    return ShowFeedback(presenter, background, sync, trial, place, pace) && (drawNext(), true);
}

namespace {

// Everything up to the close request; false when the run was stopped (nothing written then).
bool RunSequence(Presenter& presenter, plat::BrushHandle background, FrameSync* sync, RunJournal& journal) {
    // `sync` turns null for the rest of the run if the display fails mid-run.
    Setup& setup = presenter.setup;
    if (setup.askParticipant == 1 && !AskParticipant(presenter, background, sync)) return false;
    // Begun once the id is known: the journal names the participant.
    BeginRunJournal(presenter, journal);
    if (!ShowTitle(presenter, background, sync)) return false;
    // Any response key starts the run; which one is not recorded.
    int32_t startKey;
    uint32_t startKeyMs;
    if (!WaitForResponse(presenter, 0, 0, &startKey, &startKeyMs)) return false;
    if (!WaitUntilMs(200)) return false;
    if (presenter.practiceCount > 0 && !RunPractice(presenter, background, sync)) return false;
    DrawImage(presenter, setup.blankBitmap, background, true);
    const std::vector<int32_t> rests = BreakPlaces(setup, presenter.trialCount);
    size_t nextRest = 0;
    Pace pace;
    for (int32_t i = 0; i < presenter.trialCount; ++i) {
        const bool rest = nextRest < rests.size() && rests[nextRest] == i + 1;
        const TrialPlace place{i + 1, false, setup.feedback == 1};
        const auto drawNext = [&] {
            if (rest) {
                DrawBreakScreen(presenter, background, i + 1);
            } else {
                DrawImage(presenter, setup.blankBitmap, background, true);
            }
        };
        if (!RunTrial(presenter, background, sync, presenter.trials[i], place, pace, drawNext)) return false;
        JournalTrialEnded(presenter, i + 1);
        if (!rest) continue;
        ++nextRest;
        NoteScreen(presenter, ScreenKind::Break, 0, false, 0);
        if (!ShowUntilKey(presenter, sync, pace)) return false;
        pace = Pace{};
        DrawImage(presenter, setup.blankBitmap, background, true);
    }
    if (!ShowEndScreen(presenter, background, sync, pace)) return false;
    if (StopRequested()) return false;  // an abandoned run leaves no result file
    SaveRun(presenter);
    return WaitUntilMs(static_cast<int32_t>(static_cast<uint32_t>(setup.blankMs) * 2u));
}

}  // namespace

void DrawImage(Presenter& presenter, plat::BitmapHandle bitmap, plat::BrushHandle background, bool select) {
    ClearText(presenter, background);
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

plat::Rect ChangedRect(const Presenter& presenter) {
    plat::Rect changed = presenter.stimulusRect;
    for (const plat::Rect& text : presenter.textLeft) {
        if (text.right <= text.left || text.bottom <= text.top) continue;
        changed.left = std::min(changed.left, text.left);
        changed.top = std::min(changed.top, text.top);
        changed.right = std::max(changed.right, text.right);
        changed.bottom = std::max(changed.bottom, text.bottom);
    }
    return changed;
}

int32_t NoteScreen(Presenter& presenter, ScreenKind kind, int32_t trial, bool practice, int32_t askedMs) {
    NoteMarkerScreen(presenter, kind, trial, practice);
    TimingLog& log = presenter.timing;
    if (log.screens == nullptr || log.flips >= log.screenCount) return -1;
    ScreenTiming& screen = log.screens[log.flips];
    screen.kind = kind;
    screen.trial = trial;
    screen.practice = practice;
    screen.askedMs = askedMs;
    log.noted = true;
    return log.flips;
}

bool WaitOut(const Pace& pace, const FrameSync* sync) {
    if (sync != nullptr || !pace.ms) return true;
    return WaitUntilMs(RemainingMs(pace.onsetMs, *pace.ms, NowMs()));
}

bool ShowUntilKey(Presenter& presenter, FrameSync*& sync, const Pace& pace) {
    if (!WaitOut(pace, sync)) return false;
    if (!TakePaintGate(presenter)) return false;
    if (!PutUpUntimed(presenter, sync, ChangedRect(presenter), pace.ms)) return false;
    int32_t key;
    uint32_t keyMs;
    return WaitForResponse(presenter, 0, 0, &key, &keyMs) && WaitUntilMs(200);
}

// Under the gate, once the screen is drawn: puts it up without arming a paint stamp, and releases
// the gate. Locked to the refresh (sync not null), it goes up at its vblank and the worker waits
// for it; otherwise it is flipped and painted, and only the onsets the run times are waited for.
// A display that fails here leaves the run unlocked (sync null) and the screen is flipped.
bool PutUpUntimed(Presenter& presenter, FrameSync*& sync, const plat::Rect& changed, std::optional<int32_t> previousMs) {
    if (sync != nullptr) {
        ReleasePaintGate(presenter);
        uint32_t onset;
        const SyncShow shown = ShowAtVblank(presenter, *sync, changed, previousMs, std::nullopt, &onset);
        if (shown != SyncShow::Lost) return shown == SyncShow::Shown;
        sync = nullptr;
        if (!TakePaintGate(presenter)) return false;
    }
    FlipBuffers(presenter, false);
    ReleasePaintGate(presenter);
    RequestFlipPaint(presenter, changed);
    return true;
}

// One timed screen of a trial: flipped, painted and its paint waited for; or, locked to the
// refresh, put up at the vblank that the last screen's duration `previousMs` makes. A display
// that fails here leaves the run unlocked (sync null) from this screen on, shown at once.
bool ShowTimed(Presenter& presenter, FrameSync*& sync, std::optional<int32_t> previousMs, std::optional<int32_t> askedMs,
               uint32_t* onsetMs) {
    const plat::Rect rect = ChangedRect(presenter);
    if (sync != nullptr) {
        const SyncShow shown = ShowAtVblank(presenter, *sync, rect, previousMs, askedMs, onsetMs);
        if (shown != SyncShow::Lost) return shown == SyncShow::Shown;
        sync = nullptr;
    }
    return Flip(presenter, rect) && WaitForPaint(presenter, onsetMs);
}

void RunTrials(Presenter& presenter) {
    plat::SetCurrentThreadTimeCritical(true);
    StartMarkers(presenter);
    plat::BrushHandle background = plat::CreateSolidBrush(presenter.bgColor);
    FrameSync sync;
    FrameSync* locked = nullptr;
    SyncStart start = SyncStart::Unlocked;
    if (presenter.setup.syncToRefresh == 1) {
        start = BeginFrameSync(presenter, sync);
        if (start == SyncStart::Locked) locked = &sync;
        // Asked for and not to be had: said before the title, and the run goes on unlocked.
        if (start == SyncStart::Unlocked) {
            plat::ShowMessageBox(presenter.hwnd, text::kNoRefreshTiming, text::kCaptionError, plat::BoxIcon::Warning);
        }
    }
    // Stopped while the display was sampled: the window is gone, nothing more to show or say.
    RunJournal journal;
    const bool completed = start != SyncStart::Stopped && RunSequence(presenter, background, locked, journal);
    // Nothing more to decode ahead.
    EndImageStream(presenter.stream);
    presenter.stream = nullptr;
    // The lines back at 0 before a run stopped early keeps its files.
    StopMarkers(presenter);
    EndRunJournal(presenter);  // a run stopped early
    EndFrameSync(presenter);
    plat::DeleteBrush(background);
    plat::SetCurrentThreadTimeCritical(false);
    if (completed) plat::RequestClose(presenter.hwnd);
}
