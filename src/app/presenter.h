// Start-up of a run: the window's part when it is made, the worker's while the window shows the
// progress, and the release after the message loop.
#pragma once

#include "model/records.h"

// Window thread, as the window is made: builds the Presenter for `window` (its buffers, the setup,
// the images' budget; the refresh timing readied when asked for) and starts the worker, which
// prepares the run and then runs it. Null (said, and the window asked to close) when not even the
// Presenter can be had.
Presenter* CreatePresenter(plat::WindowHandle window);
// Releases the Presenter and everything it owns (null does nothing); the worker must have ended.
void DestroyPresenter(Presenter* presenter);

// The steps of CreatePresenter and DestroyPresenter, in their order.

// The window, its client rectangle and surface, and the two back buffers of the client's size.
void AttachWindow(Presenter& presenter, plat::WindowHandle window);
// Worker, before the run: says that setup.txt was refused, loads the images (the progress on the
// screen) and builds the trial table, makes the timing log's storage and, for a streamed set,
// starts its decoder and waits for the first trials; each failure's message, in start-up's order,
// then データ準備エラーです. True when a run can start; false with no message once stopped.
bool PrepareRun(Presenter& presenter);
// Starts the worker thread (PrepareRun, then RunTrials). When it cannot be started, workerThread
// stays null, the display's refresh timing is let go and the window is asked to close.
void StartWorker(Presenter& presenter);
// Gives back what AttachWindow made.
void DetachWindow(Presenter& presenter);

// Worker thread entry: PrepareRun, then RunTrials, on the Presenter it is given; when nothing can
// run, lets the display go and asks the window to close (unless it is closing already).
void ThreadStartEntry(void* presenter);
