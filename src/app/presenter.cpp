// Builds the Presenter when the window is made, prepares the run on the worker while the window
// shows the progress, and releases it all after the message loop.
#include "app/presenter.h"

#include <new>
#include <string>

#include "model/texts.h"
#include "platform/counter_time.h"
#include "run/clock.h"
#include "run/frame_sync.h"
#include "run/markers.h"
#include "run/session.h"
#include "run/progress_screen.h"
#include "run/stimulus_source.h"
#include "run/trial_sequence.h"
#include "setup/setup_keys.h"
#include "stimuli/image_budget.h"
#include "stimuli/image_stream.h"
#include "stimuli/stimuli.h"

namespace {

// How often start-up's progress is drawn anew: often enough to be seen moving, seldom enough to
// leave the processors to the decoding.
constexpr int64_t kProgressEveryUs = 200000;

void ShowOutOfMemory(const char* what, int64_t bytes) {
    try {
        const std::string message = text::OutOfMemory(what, bytes);
        plat::ShowMessageBox(nullptr, message.c_str(), text::kCaptionError, plat::BoxIcon::Warning);
    } catch (const std::bad_alloc&) {
        plat::ShowMessageBox(nullptr, text::kOutOfMemoryPreparation, text::kCaptionError, plat::BoxIcon::Warning);
    }
}

// The window's surface and back buffers: without them nothing can be shown.
bool BackBuffersMade(const Presenter& presenter) {
    if (presenter.windowDC != nullptr && presenter.backBitmap[0] != nullptr && presenter.backBitmap[1] != nullptr &&
        presenter.backDC[0] != nullptr && presenter.backDC[1] != nullptr)
        return true;
    ShowOutOfMemory(text::kMemoryScreenBuffers,
                    2 * plat::DecodedImageBytes(presenter.clientRect.right, presenter.clientRect.bottom));
    return false;
}

// The timing log's storage is made now: the run allocates nothing.
bool TimingLogMade(Presenter& presenter) {
    if (presenter.setup.timingLog != 1 ||
        MakeTimingLog(presenter.timing, presenter.trialCount,
                      SessionScreensOf(presenter.setup, presenter.trialCount, presenter.practiceCount)))
        return true;
    ShowOutOfMemory(text::kMemoryTimingLog, (2 + int64_t{3} * presenter.trialCount) * static_cast<int64_t>(sizeof(ScreenTiming)));
    return false;
}

// A streamed set: its decoder starts, and the title waits until the first trials are decoded.
bool StreamStarted(Presenter& presenter) {
    ImageStream* stream = presenter.stream;
    if (stream == nullptr) return true;
    if (!StartImageStream(*stream)) {
        ShowOutOfMemory(text::kMemoryPreparation, 0);
        return false;
    }
    const int32_t ahead = std::min(StreamSlotCount(*stream), presenter.trialCount);
    if (!SpinUntil([&] { return StreamedTrials(*stream) >= ahead || StreamFailed(*stream); })) return false;
    if (!StreamFailed(*stream)) return true;
    ShowStreamFailure(presenter, nullptr);
    return false;
}

bool Prepare(Presenter& presenter) {
    const int64_t total = ImageCountOf(presenter.setup);
    int64_t lastShown = 0;
    LoadWatch watch;
    watch.stopped = [] { return StopRequested(); };
    watch.progress = [&](int64_t ready, int64_t all) {
        const int64_t now = plat::CounterNow();
        if (ready < all && plat::UsOfCounts(now - lastShown, plat::CounterFrequency()) < kProgressEveryUs) return;
        lastShown = now;
        ShowStartUpProgress(presenter, ready, all);
    };
    if (!BackBuffersMade(presenter)) return false;
    ShowStartUpProgress(presenter, 0, total);
    lastShown = plat::CounterNow();
    if (!PrepareStimuli(presenter, watch)) return false;
    PrepareSession(presenter);
    return TimingLogMade(presenter) && StreamStarted(presenter);
}

}  // namespace

Presenter* CreatePresenter(plat::WindowHandle window) {
    auto* presenter = new (std::nothrow) Presenter;
    if (presenter == nullptr) {
        ShowOutOfMemory(text::kMemoryPreparation, static_cast<int64_t>(sizeof(Presenter)));
        plat::RequestClose(window);
        return nullptr;
    }
    AttachWindow(*presenter, window);
    InitClock();
    presenter->imageBudget = MachineImageBudget();
    try {
        presenter->setupRefused = !ApplySetup(*presenter);
    } catch (const std::bad_alloc&) {
        ShowOutOfMemory(text::kMemoryPreparation, 0);
        plat::RequestClose(window);
        return presenter;
    }
    // Readied here, on the window's thread; the worker then presents alone (and lets it go when
    // the run cannot be prepared).
    if (presenter->setup.syncToRefresh == 1) StartFrameSync(*presenter);
    StartWorker(*presenter);
    return presenter;
}

void DestroyPresenter(Presenter* presenter) {
    if (presenter == nullptr) return;
    EndImageStream(presenter->stream);
    presenter->stream = nullptr;
    delete[] presenter->trials;
    presenter->trials = nullptr;
    ReleaseMarkers(*presenter);
    ReleaseTimingLog(presenter->timing);
    DetachWindow(*presenter);
    // The image surface goes first: the last screen may have left a feedback text selected in
    // it, and GDI does not delete a selected bitmap (it would leak).
    ReleaseSetup(presenter->setup);
    ReleaseSession(*presenter);
    delete presenter;
}

void AttachWindow(Presenter& presenter, plat::WindowHandle window) {
    presenter.hwnd = window;
    plat::WindowClientRect(window, &presenter.clientRect);
    presenter.trials = nullptr;
    presenter.frontIndex = 0;
    // Without an imageSize line the images fill the client area, so a refused setup still
    // has a rectangle to draw in.
    presenter.imageWidth = presenter.clientRect.right;
    presenter.imageHeight = presenter.clientRect.bottom;
    presenter.stimulusRect = presenter.clientRect;
    presenter.windowDC = plat::AcquireWindowSurface(window);
    for (plat::BitmapHandle& bitmap : presenter.backBitmap) {
        bitmap = plat::CreateCompatibleBitmap(presenter.windowDC, presenter.clientRect.right,
                                              presenter.clientRect.bottom);
    }
    for (int i = 0; i < 2; ++i) {
        presenter.backDC[i] = plat::CreateCompatibleSurface(nullptr);
        plat::SelectBitmap(presenter.backDC[i], presenter.backBitmap[i]);
    }
}

bool PrepareRun(Presenter& presenter) {
    if (presenter.setupRefused && !StopRequested()) {
        plat::ShowMessageBox(nullptr, text::kSetupError, text::kCaptionErrorAscii, plat::BoxIcon::None);
    }
    const uintptr_t decoder = plat::StartImageDecoder();
    bool prepared = false;
    try {
        prepared = Prepare(presenter);
    } catch (const std::bad_alloc&) {
        if (!StopRequested()) ShowOutOfMemory(text::kMemoryPreparation, 0);
    }
    plat::StopImageDecoder(decoder);
    // A marker port that does not open stops the run here, before the title, with its own message.
    if (prepared && (presenter.setup.markerPort.empty() || PrepareMarkers(presenter))) return true;
    EndImageStream(presenter.stream);
    presenter.stream = nullptr;
    if (prepared) return false;
    // Ended by the window's going: nothing more to say.
    if (!StopRequested()) {
        plat::ShowMessageBox(nullptr, text::kDataPreparationError, text::kCaptionErrorAscii, plat::BoxIcon::None);
    }
    return false;
}

void StartWorker(Presenter& presenter) {
    presenter.workerThread = plat::StartThread(&ThreadStartEntry, &presenter);
    if (presenter.workerThread != nullptr) return;
    // No run without the worker: the display it was readied for is let go (the worker would have
    // stopped it), nothing new is shown, and the program closes.
    EndFrameSync(presenter);
    presenter.refreshSource = plat::RefreshSource::NoTiming;
    plat::RequestClose(presenter.hwnd);
}

void DetachWindow(Presenter& presenter) {
    for (int i = 0; i < 2; ++i) {
        plat::DeleteSurface(presenter.backDC[i]);
        plat::DeleteBitmap(presenter.backBitmap[i]);
        presenter.backDC[i] = nullptr;
        presenter.backBitmap[i] = nullptr;
    }
    if (presenter.windowDC != nullptr) plat::ReleaseWindowSurface(presenter.hwnd, presenter.windowDC);
    presenter.windowDC = nullptr;
}

void ThreadStartEntry(void* raw) {
    Presenter& presenter = *static_cast<Presenter*>(raw);
    bool ran = false;
    try {
        if (PrepareRun(presenter)) {
            ran = true;
            RunTrials(presenter);
            return;
        }
    } catch (const std::bad_alloc&) {
        // Whatever the run still wanted: said, and the program closes without a file.
        if (!StopRequested()) ShowOutOfMemory(text::kMemoryPreparation, 0);
        if (ran) plat::SetCurrentThreadTimeCritical(false);
    }
    // Nothing complete to run: the display readied for it is let go, and the program closes once
    // the messages are dismissed.
    EndFrameSync(presenter);
    presenter.refreshSource = plat::RefreshSource::NoTiming;
    if (!StopRequested()) plat::RequestClose(presenter.hwnd);
}
