// Event markers (markerPort): a code on a serial or parallel port at each screen's onset and each
// answer, for a recording system (EEG, MEG, an eye tracker). The writes run on a thread of their own,
// so that no screen and no key ever waits for the port, and no marker waits behind another.
//
// When a marker goes out: without syncToRefresh 1 at the paint's stamp (the window thread hands it
// to the marker thread right after the copy returns); locked to the refresh at the vblank the
// screen goes up at, predicted from the display's own stamps and written at that moment (the screen
// was handed over well before it); an answer's when its key is handled; noanswer's when the limit
// is found passed. A pulse returns the lines to 0 after markerPulsems; a code due while they are
// high goes out right after a 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "model/records.h"
#include "platform/platform.h"

// The message that says the port `name` did not open, and why.
std::string MarkerPortMessage(const std::string& name, int32_t baud, plat::MarkerPortFailure failure,
                              const std::string& detail);

// ---- The rules of the lines, apart from any thread or port (tested as they are) ----

// One code to put on the lines at `due` (a counter reading; one already past goes out at once).
struct MarkerRequest {
    int64_t due = 0;
    uint8_t code = 0;
    int32_t screen = -1;  // the timing log's entry of the screen it marks (-1: none)
    int32_t seq = -1;     // a marker timed for a vblank: its screen's place among all put up
    bool answer = false;  // left, right or noanswer (else the screen's onset)
    bool atVblank = false;  // timed for a vblank; taken back if the screen does not go up then
};

// What the lines hold and when a pulse ends.
struct MarkerLines {
    static constexpr int64_t kNever = INT64_MAX;
    uint8_t level = 0;
    int64_t lowAt = kNever;  // the counter reading at which the pulse returns to 0
};
// The bytes that put `code` on the lines: after a clean 0 when they are high, so that a recorder
// that logs changes sees a new marker even for the same code. Returns the count (1 or 2).
size_t BytesForCode(const MarkerLines& lines, uint8_t code, uint8_t out[2]);
// The lines once `code` went out at `sent` (pulse in counts; 0 holds it until the next).
void CodeWentOut(MarkerLines& lines, uint8_t code, int64_t sent, int64_t pulseCounts);

// How much earlier than a marker's time the marker thread wakes, and spins the rest: the timer's
// recent lateness (a peak that decays), within bounds.
class WakeMargin {
public:
    explicit WakeMargin(int64_t frequency);
    int64_t Counts() const { return margin_; }
    // A timed sleep woke `lateCounts` after the time it was set for.
    void Observe(int64_t lateCounts);

private:
    int64_t floor_, ceiling_, extra_, peak_, margin_;
};

// A queue from one thread to the marker thread that never blocks: one producer, one consumer.
class MarkerQueue {
public:
    static constexpr uint32_t kSize = 256;
    // Producer: false when full (the marker is dropped; only a marker thread stuck far behind lets
    // 256 markers pile up).
    bool Push(const MarkerRequest& request);
    // Consumer.
    bool Pop(MarkerRequest* request);
    bool Empty() const;

private:
    MarkerRequest slots_[kSize];
    std::atomic<uint32_t> head_{0};
    std::atomic<uint32_t> tail_{0};
};

// ---- The markers of a run ----

struct Markers {
    plat::MarkerPortHandle port = nullptr;  // owned
    plat::WakerHandle waker = nullptr;      // owned
    plat::ThreadHandle thread = nullptr;    // the marker thread, between StartMarkers and its end
    int64_t pulseCounts = 0;
    uint8_t codes[kMarkerEventCount] = {};
    ScreenTiming* log = nullptr;  // the timing log's screens, when there is one
    int32_t logCount = 0;

    MarkerQueue fromWorker;  // onsets timed for a vblank, noanswer
    MarkerQueue fromWindow;  // onsets at a paint, answers
    std::atomic<int32_t> stop{0};  // 1: send what is due, finish the pulse, end; 2: end now

    // Worker's: the code of the next screen put up, from the worker naming it (0: none; a screen
    // put up again, such as the id prompt's echo of the typing, has none); the next screen's place
    // among all put up, the last one timed for a vblank, and the log entry of the last one up.
    uint8_t nextCode = 0;
    int32_t screen = 0;
    int32_t timedScreen = -1;
    int32_t lastEntry = -1;
    // The screen whose marker waits for the next paint (the worker arms it under the paint gate,
    // the paint sends it), -1 for none; its code and log entry.
    std::atomic<int32_t> paintScreen{-1};
    uint8_t paintCode = 0;
    int32_t paintEntry = -1;
    // Markers timed for a vblank and not gone out, each by its screen in the slot screen % 8 (a
    // screen's marker is out long before the eighth screen after it is handed over): the marker
    // thread takes it when it writes, the worker when the screen did not go up then.
    static constexpr int32_t kTimedSlots = 8;
    std::atomic<int32_t> timed[kTimedSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // The log entry of the stimulus whose answer the key slot waits for (-1: not logged);
    // kNoAnswerArmed for none (the start key, a key that ends a rest).
    static constexpr int32_t kNoAnswerArmed = -2;
    std::atomic<int32_t> answerScreen{kNoAnswerArmed};

    // The marker thread's; read by the worker once the thread has ended.
    bool failed = false;
    int32_t failedFrom = -1;  // the screen of the first marker that did not go out (-1: none came after)
    std::string failure;      // the system's words
};

// Start-up, window thread, with markerPort set: opens the port (when it does not open, a message
// names the port and the likely cause and there is no run) and gives every stimulus its code.
bool PrepareMarkers(Presenter& presenter);
// Worker, before the title: starts the marker thread, which puts the lines at 0 first.
void StartMarkers(Presenter& presenter);
// Worker, once the end screen is up: everything due goes out and the last pulse ends, then the
// thread ends (what it did is then in the timing log and in Markers).
void FinishMarkers(Presenter& presenter);
// Worker, at the end of its run, finished or stopped: the thread ends now, the lines at 0.
void StopMarkers(Presenter& presenter);
// DestroyPresenter: closes the port and frees the record.
void ReleaseMarkers(Presenter& presenter);

// Worker, as it names the screen it puts up next (NoteScreen): that screen's code. Title, blank,
// fixation, stimulus (its group's) and end have theirs, in practice trials as in main ones; the
// session's other screens (id prompt, feedback, rests, instructions) have none.
void NoteMarkerScreen(Presenter& presenter, ScreenKind kind, int32_t trial, bool practice);
// Worker, under the paint gate, as a screen is flipped: its marker goes out with the next paint.
void ArmPaintMarker(Presenter& presenter);
// Window thread, under the paint gate: the next copy is the onset of a screen with a marker.
bool PaintMarkerArmed(const Presenter& presenter);
// Window thread, right after that copy, `counter` its stamp: the marker goes out now. True when
// one was armed.
bool SendPaintMarker(Presenter& presenter, int64_t counter);
// Worker, locked to the refresh, as the next screen is handed over for the vblank at counter
// reading `due`: its marker goes out then.
void TimeMarkerForVblank(Presenter& presenter, int64_t due);
// Worker: the screen handed over last went up at its vblank.
void VblankMarkerScreenUp(Presenter& presenter);

// Worker, before waiting for a stimulus's key: the answer marker is for the stimulus just shown.
void ArmAnswerMarker(Presenter& presenter);
void DisarmAnswerMarker(Presenter& presenter);
// Window thread, as it takes a key: the stimulus it answers (Markers::kNoAnswerArmed: none, as for
// the start key).
int32_t AnsweredMarkerScreen(const Presenter& presenter);
// Window thread, after the key is stored: the answer's code for `side` (0 left, 1 right) goes out now.
void SendAnswerMarker(Presenter& presenter, int32_t screen, int32_t side, int64_t counter);
// Worker: the stimulus just shown found its limit passed without a key: noanswer's code now.
void SendNoAnswerMarker(Presenter& presenter);

// The markers stopped mid-run (the port failed): the message at the end says so.
bool MarkersLost(const Presenter& presenter);
