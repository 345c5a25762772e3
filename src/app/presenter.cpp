// Builds the Presenter inside the window's creation and releases it after the message loop.
#include "app/presenter.h"

#include "model/texts.h"
#include "run/clock.h"
#include "run/frame_sync.h"
#include "run/session.h"
#include "run/trial_sequence.h"
#include "setup/setup_keys.h"
#include "stimuli/stimuli.h"

Presenter* CreatePresenter(plat::WindowHandle window) {
    auto* presenter = new Presenter;
    AttachWindow(*presenter, window);
    if (PrepareRun(*presenter)) {
        StartWorker(*presenter);
    } else {
        // Nothing complete to run: the program closes once the messages are dismissed.
        plat::RequestClose(window);
    }
    return presenter;
}

void DestroyPresenter(Presenter* presenter) {
    delete[] presenter->trials;
    presenter->trials = nullptr;
    ReleaseSession(*presenter);
    ReleaseTimingLog(presenter->timing);
    DetachWindow(*presenter);
    ReleaseSetup(presenter->setup);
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
    const uintptr_t decoder = plat::StartImageDecoder();
    if (!ApplySetup(presenter)) {
        plat::ShowMessageBox(nullptr, text::kSetupError, text::kCaptionErrorAscii, plat::BoxIcon::None);
    }
    const bool prepared = PrepareStimuli(presenter);
    if (prepared) PrepareSession(presenter);
    // The timing log's storage is made now: the run allocates nothing. Without it the run
    // goes on, and the log is reported as not saved at the end.
    if (prepared && presenter.setup.timingLog == 1) {
        MakeTimingLog(presenter.timing, presenter.trialCount,
                      SessionScreensOf(presenter.setup, presenter.trialCount, presenter.practiceCount));
    }
    // Readied here, on the window's thread; the worker then presents alone.
    if (prepared && presenter.setup.syncToRefresh == 1) StartFrameSync(presenter);
    if (!prepared) {
        plat::ShowMessageBox(nullptr, text::kDataPreparationError, text::kCaptionErrorAscii, plat::BoxIcon::None);
    }
    plat::StopImageDecoder(decoder);
    InitClock();
    return prepared;
}

void StartWorker(Presenter& presenter) {
    presenter.workerThread = plat::StartThread(&ThreadStartEntry, &presenter);
    if (presenter.workerThread != nullptr) return;
    // No run without the worker: the display it was readied for is let go (the worker would have
    // stopped it), nothing new is shown, and the program closes as after a failed preparation.
    if (presenter.refreshSource != plat::RefreshSource::NoTiming) {
        plat::StopRefreshTiming(presenter.hwnd);
        presenter.refreshSource = plat::RefreshSource::NoTiming;
    }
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

void ThreadStartEntry(void* presenter) { RunTrials(*static_cast<Presenter*>(presenter)); }
