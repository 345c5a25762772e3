// Sets up and tears down the window side of a Presenter for tests that play the window thread.
#include "support/run_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/presenter.h"
#include "run/clock.h"
#include "run/handoff.h"
#include "support/fake_backend.h"

namespace fake {

void AttachRun(Presenter& presenter, int32_t width, int32_t height) {
    // The backend is reset to the new size before the window is attached, since AttachWindow is
    // handed TheWindow() from that backend.
    Reset(width, height);
    InitClock();
    ClearStopRequest();
    AttachWindow(presenter, TheWindow());
}

void DetachRun(Presenter& presenter) {
    ClearStopRequest();
    DetachWindow(presenter);
}

void PlayWindowThread(Presenter& presenter, int32_t x, int32_t y, const std::function<bool(uint32_t)>& onScreen,
                      int seconds) {
    Request request;
    uint32_t last = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const bool got = NextRequest(&request, 1);
        // The worker's close ends the play without setting the stop request; the run is ending on
        // its own.
        if (got && request.kind == Request::Close) return;
        if (got) PaintFrame(presenter);
        // Checked on every turn, with or without a request, so a worker that hangs fails the test
        // once `seconds` have passed.
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "the run did not end";
            RequestStop();
            return;
        }
        const uint32_t shown = PixelAt(WindowSurface(), x, y);
        // `last` starts at 0, so a pixel that is black from the start is not reported until it
        // first changes.
        if (shown == last) continue;
        last = shown;
        if (!onScreen(shown)) {
            RequestStop();
            return;
        }
    }
}

}  // namespace fake
