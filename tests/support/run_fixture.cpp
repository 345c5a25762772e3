// Sets up and tears down the window side of a Presenter for tests that play the window thread.
#include "support/run_fixture.h"

#include "app/presenter.h"
#include "run/clock.h"
#include "run/handoff.h"
#include "support/fake_backend.h"

namespace fake {

void AttachRun(Presenter& presenter, int32_t width, int32_t height) {
    Reset(width, height);
    InitClock();
    ClearStopRequest();
    AttachWindow(presenter, TheWindow());
}

void DetachRun(Presenter& presenter) {
    ClearStopRequest();
    DetachWindow(presenter);
}

}  // namespace fake
