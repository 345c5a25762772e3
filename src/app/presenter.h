// Start-up of a run inside the window's creation, and its release after the message loop.
#pragma once

#include "model/records.h"

// Builds the Presenter for `window` (start-up messages included) and starts the worker; when the
// run cannot be prepared it asks the window to close instead. Never null.
Presenter* CreatePresenter(plat::WindowHandle window);
// Releases the Presenter and everything it owns; the worker must have ended.
void DestroyPresenter(Presenter* presenter);

// The steps of CreatePresenter and DestroyPresenter, in their order.

// The window, its client rectangle and surface, and the two back buffers of the client's size.
void AttachWindow(Presenter& presenter, plat::WindowHandle window);
// Applies setup.txt, loads the images and builds the trial table, showing each failure's message,
// and starts the clock. True when a run can start.
bool PrepareRun(Presenter& presenter);
// Starts the worker thread on RunTrials. When it cannot be started, workerThread stays null, the
// display's refresh timing is let go and the window is asked to close: nothing would ever draw.
void StartWorker(Presenter& presenter);
// Gives back what AttachWindow made.
void DetachWindow(Presenter& presenter);

// Worker thread entry: runs RunTrials on the Presenter it is given.
void ThreadStartEntry(void* presenter);
