// Event markers: the marker thread, the queues that hand it markers, and the rules of the lines.
#include "run/markers.h"

#include <algorithm>
#include <vector>

#include "model/texts.h"
#include "platform/counter_time.h"
#include "run/clock.h"
#include "run/handoff.h"
#include "setup/marker_codes.h"

namespace {

// The end of a spin to a marker's time that keeps the processor: a yield may lose it to another
// thread for a scheduler's slice (milliseconds), longer than the whole spin.
constexpr int64_t kTightSpinUs = 200;

uint8_t EventCode(const Markers& m, MarkerEvent event) { return m.codes[static_cast<int32_t>(event)]; }

// A full queue drops the marker (the log then shows none there) rather than make its thread wait.
void Hand(Markers& m, MarkerQueue& queue, const MarkerRequest& request) {
    if (queue.Push(request)) plat::Wake(m.waker);
}

// Screen `s`'s marker timed for a vblank, for the one thread that gets it: the marker thread to
// write it, or the worker to take it back.
bool TakeTimed(Markers& m, int32_t s) {
    int32_t expected = s;
    return m.timed[s % Markers::kTimedSlots].compare_exchange_strong(expected, -1, std::memory_order_acq_rel);
}

// ---- The marker thread ----

struct MarkerThreadState {
    Markers& m;
    MarkerLines lines;
    std::vector<MarkerRequest> pending;  // in the order they fall due
};

void Take(MarkerQueue& queue, std::vector<MarkerRequest>& pending) {
    MarkerRequest request;
    while (queue.Pop(&request)) {
        const auto at = std::upper_bound(pending.begin(), pending.end(), request.due,
                                         [](int64_t due, const MarkerRequest& r) { return due < r.due; });
        pending.insert(at, request);
    }
}

// From the first failure on nothing more goes out: a port that failed once is not trusted again.
// `screen` is the first marker's that did not go out (-1 when the failure was a pulse's end: then
// the next marker's).
bool Write(MarkerThreadState& t, const uint8_t* bytes, size_t count, int32_t screen) {
    if (t.m.failed) return false;
    std::string why;
    if (plat::WriteMarkerBytes(t.m.port, bytes, count, &why)) return true;
    t.m.failed = true;
    t.m.failedFrom = screen;
    t.m.failure = why;
    return false;
}

void Send(MarkerThreadState& t, const MarkerRequest& r) {
    Markers& m = t.m;
    // A marker timed for a vblank the screen did not go up at was taken back by the worker.
    if (r.atVblank) {
        if (!TakeTimed(m, r.seq)) return;
    }
    if (m.failed && m.failedFrom < 0) m.failedFrom = r.screen;
    uint8_t bytes[2];
    const size_t count = BytesForCode(t.lines, r.code, bytes);
    if (!Write(t, bytes, count, r.screen)) return;
    const int64_t sent = plat::CounterNow();
    CodeWentOut(t.lines, r.code, sent, m.pulseCounts);
    if (m.log == nullptr || r.screen < 0 || r.screen >= m.logCount) return;
    ScreenTiming& screen = m.log[r.screen];
    if (r.answer) {
        screen.answerMarkerSent = sent;
        screen.answerMarkerCode = r.code;
    } else {
        screen.markerSent = sent;
        screen.markerCode = r.code;
    }
}

void EndPulse(MarkerThreadState& t) {
    const uint8_t zero = 0;
    t.lines = MarkerLines{};
    // A failure here stops the markers from the next one on: this one's went out.
    Write(t, &zero, 1, -1);
}

bool QueuesEmpty(Markers& m) {
    MarkerQueue* queues[] = {&m.fromWindow, &m.fromWorker};
    for (MarkerQueue* queue : queues) {
        if (!queue->Empty()) return false;
    }
    return true;
}

void RunMarkerThread(void* raw) {
    MarkerThreadState t{*static_cast<Markers*>(raw), MarkerLines{}, {}};
    Markers& m = t.m;
    plat::SetCurrentThreadTimeCritical(true);
    t.pending.reserve(2 * MarkerQueue::kSize);
    WakeMargin margin(plat::CounterFrequency());
    const int64_t tight = plat::CountsOfUs(kTightSpinUs, plat::CounterFrequency());
    // Whatever the lines held before the run is no marker of it.
    const uint8_t zero = 0;
    Write(t, &zero, 1, 0);
    for (;;) {
        Take(m.fromWindow, t.pending);
        Take(m.fromWorker, t.pending);
        const int32_t stop = m.stop.load(std::memory_order_acquire);
        if (stop == 2) {
            // The run was stopped: what is due already still goes out (a screen that was shown),
            // nothing still to come.
            const int64_t now = plat::CounterNow();
            for (const MarkerRequest& request : t.pending) {
                if (request.due <= now) Send(t, request);
            }
            break;
        }
        const int64_t due = t.pending.empty() ? MarkerLines::kNever : t.pending.front().due;
        const int64_t next = std::min(due, t.lines.lowAt);
        if (next == MarkerLines::kNever) {
            if (stop == 1) break;
            plat::SleepUntilWoken(m.waker, plat::kNoDeadline);
            continue;
        }
        const int64_t now = plat::CounterNow();
        if (next > now) {
            // A marker timed for a vblank is woken for early by what the timer may be late, and the
            // rest is spun; a pulse's end needs no such care.
            const bool exact = due <= t.lines.lowAt && t.pending.front().atVblank;
            const int64_t wakeAt = exact ? next - margin.Counts() : next;
            if (wakeAt > now) {
                if (plat::SleepUntilWoken(m.waker, wakeAt)) continue;  // a new marker, or the end
                if (exact) margin.Observe(plat::CounterNow() - wakeAt);
            }
            // A marker handed over meanwhile (due at once) goes first. Up to its last moments the
            // spin gives way to other threads; those it keeps the processor for.
            bool handed = false;
            for (int64_t spun = plat::CounterNow(); !handed && spun < next; spun = plat::CounterNow()) {
                handed = !QueuesEmpty(m) || m.stop.load(std::memory_order_acquire) == 2;
                if (!handed && next - spun > tight) plat::YieldThread();
            }
            if (handed) continue;
        }
        if (t.lines.lowAt <= due) {
            EndPulse(t);
            continue;
        }
        const MarkerRequest request = t.pending.front();
        t.pending.erase(t.pending.begin());
        Send(t, request);
    }
    // The run is over: the lines go back to 0.
    if (t.lines.level != 0) Write(t, &zero, 1, -1);
    plat::SetCurrentThreadTimeCritical(false);
}

std::string CauseOf(plat::MarkerPortFailure failure, plat::MarkerPortKind kind, int32_t baud, const std::string& detail) {
    using plat::MarkerPortFailure;
    const bool parallel = kind == plat::MarkerPortKind::Parallel;
    switch (failure) {
        case MarkerPortFailure::NotAPort: return text::kMarkerCauseNotAPort;
        case MarkerPortFailure::Missing: return text::kMarkerCauseMissing;
        case MarkerPortFailure::NoPermission:
            return parallel ? text::kMarkerCauseNoPermissionParallel : text::kMarkerCauseNoPermissionSerial;
        case MarkerPortFailure::Busy: return parallel ? text::kMarkerCauseBusyParallel : text::kMarkerCauseBusySerial;
        case MarkerPortFailure::BadBaud: return text::kMarkerCauseBaudBefore + std::to_string(baud) + text::kMarkerCauseBaudAfter;
        case MarkerPortFailure::NoLibrary: return text::kMarkerCauseNoLibrary;
        case MarkerPortFailure::NoDriver: return text::kMarkerCauseNoDriver;
        case MarkerPortFailure::Failed:
        case MarkerPortFailure::None: break;
    }
    return text::kMarkerCauseOther + detail;
}

}  // namespace

std::string MarkerPortMessage(const std::string& name, int32_t baud, plat::MarkerPortFailure failure,
                              const std::string& detail) {
    return text::kMarkerPortFailedBefore + name + text::kMarkerPortFailedAfter +
           CauseOf(failure, plat::MarkerPortKindOf(name), baud, detail) + text::kMarkerPortFailedEnd;
}

size_t BytesForCode(const MarkerLines& lines, uint8_t code, uint8_t out[2]) {
    size_t count = 0;
    if (lines.level != 0) out[count++] = 0;
    out[count++] = code;
    return count;
}

void CodeWentOut(MarkerLines& lines, uint8_t code, int64_t sent, int64_t pulseCounts) {
    lines.level = code;
    lines.lowAt = pulseCounts > 0 ? sent + pulseCounts : MarkerLines::kNever;
}

WakeMargin::WakeMargin(int64_t frequency)
    : floor_(plat::CountsOfUs(100, frequency)),
      ceiling_(plat::CountsOfUs(20000, frequency)),
      extra_(plat::CountsOfUs(50, frequency)),
      peak_(plat::CountsOfUs(250, frequency)),
      margin_(0) {
    margin_ = std::clamp(peak_ + extra_, floor_, ceiling_);
}

void WakeMargin::Observe(int64_t lateCounts) {
    // A peak that halves over about 16 wake-ups: one stall does not make every later wake early.
    peak_ = std::max(std::max<int64_t>(lateCounts, 0), peak_ - peak_ / 24);
    margin_ = std::clamp(peak_ + extra_, floor_, ceiling_);
}

bool MarkerQueue::Push(const MarkerRequest& request) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= kSize) return false;
    slots_[head % kSize] = request;
    head_.store(head + 1, std::memory_order_release);
    return true;
}

bool MarkerQueue::Pop(MarkerRequest* request) {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail) return false;
    *request = slots_[tail % kSize];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

bool MarkerQueue::Empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_relaxed);
}

bool PrepareMarkers(Presenter& presenter) {
    const Setup& setup = presenter.setup;
    auto* m = new Markers;
    for (int32_t e = 0; e < kMarkerEventCount; ++e) m->codes[e] = MarkerCodeOf(setup.markerCodes[e]);
    const int64_t frequency = plat::CounterFrequency();
    m->pulseCounts = setup.markerPulseMs > 0 ? plat::CountsOfUs(int64_t{setup.markerPulseMs} * 1000, frequency) : 0;
    // Practice groups by their own names, as main ones: a practice stimulus is a stimulus.
    for (const std::vector<ImageGroup>* groups : {&setup.groups, &setup.practiceGroups}) {
        for (const ImageGroup& group : *groups) {
            const uint8_t code = MarkerCodeOf(GroupMarkerCode(setup, group.name));
            for (int32_t i = 0; i < group.imageCount && group.images != nullptr; ++i) group.images[i].markerCode = code;
        }
    }
    m->log = presenter.timing.screens;
    m->logCount = presenter.timing.screenCount;
    plat::MarkerPortFailure failure = plat::MarkerPortFailure::Failed;
    std::string detail = "the marker thread cannot sleep (no waker)";
    m->waker = plat::CreateWaker();
    if (m->waker != nullptr) m->port = plat::OpenMarkerPort(setup.markerPort, setup.markerBaud, &failure, &detail);
    if (m->port == nullptr) {
        const std::string message = MarkerPortMessage(setup.markerPort, setup.markerBaud, failure, detail);
        plat::ShowMessageBox(nullptr, message.c_str(), text::kCaptionError, plat::BoxIcon::Warning);
        plat::DeleteWaker(m->waker);
        delete m;
        return false;
    }
    // The window thread reads it in every paint, under the gate; start-up's progress is painting.
    const bool gated = TakePaintGate(presenter);
    presenter.markers = m;
    if (gated) ReleasePaintGate(presenter);
    return true;
}

void StartMarkers(Presenter& presenter) {
    Markers* m = presenter.markers;
    if (m == nullptr || m->thread != nullptr) return;
    m->stop.store(0, std::memory_order_relaxed);
    m->thread = plat::StartThread(&RunMarkerThread, m);
    if (m->thread == nullptr) {
        m->failed = true;
        m->failedFrom = 0;
        m->failure = "the marker thread could not be started";
    }
}

namespace {

void EndMarkerThread(Markers* m, int32_t how) {
    if (m == nullptr || m->thread == nullptr) return;
    m->stop.store(how, std::memory_order_release);
    plat::Wake(m->waker);
    plat::JoinThread(m->thread);
    m->thread = nullptr;
}

}  // namespace

void FinishMarkers(Presenter& presenter) {
    Markers* m = presenter.markers;
    if (m == nullptr) return;
    // The end screen's marker goes with its first paint, which follows at once.
    SpinUntil([&] { return m->paintScreen.load(std::memory_order_acquire) < 0; });
    EndMarkerThread(m, 1);
    // For the timing log, written next.
    if (m->failed) {
        presenter.timing.markersFailedAt = m->failedFrom;
        presenter.timing.markersFailure = m->failure;
    }
}

void StopMarkers(Presenter& presenter) { EndMarkerThread(presenter.markers, 2); }

void ReleaseMarkers(Presenter& presenter) {
    Markers* m = presenter.markers;
    if (m == nullptr) return;
    EndMarkerThread(m, 2);
    plat::CloseMarkerPort(m->port);
    plat::DeleteWaker(m->waker);
    delete m;
    presenter.markers = nullptr;
}

namespace {

// The log entry the screen put up next fills, -1 for none (no log, or a screen it does not keep).
int32_t NextEntry(const Presenter& presenter) {
    const TimingLog& log = presenter.timing;
    return LogsNextFlip(log) ? log.flips : -1;
}

}  // namespace

void NoteMarkerScreen(Presenter& presenter, ScreenKind kind, int32_t trial, bool practice) {
    Markers* m = presenter.markers;
    if (m == nullptr) return;
    uint8_t code = 0;
    switch (kind) {
        case ScreenKind::Title: code = EventCode(*m, MarkerEvent::Title); break;
        case ScreenKind::Blank: code = EventCode(*m, MarkerEvent::Blank); break;
        case ScreenKind::Fixation: code = EventCode(*m, MarkerEvent::Fixation); break;
        case ScreenKind::End: code = EventCode(*m, MarkerEvent::End); break;
        case ScreenKind::Stimulus: {
            const Trial* trials = practice ? presenter.practiceTrials : presenter.trials;
            const int64_t count = practice ? int64_t{presenter.practiceCount} * presenter.practiceRounds : presenter.trialCount;
            if (trials != nullptr && trial >= 1 && trial <= count) code = trials[trial - 1].stimulus->markerCode;
            break;
        }
        default: break;
    }
    m->nextCode = code;
}

void ArmPaintMarker(Presenter& presenter) {
    Markers* m = presenter.markers;
    if (m == nullptr) return;
    const int32_t s = m->screen++;
    const int32_t entry = NextEntry(presenter);
    const uint8_t code = m->nextCode;
    m->nextCode = 0;
    m->lastEntry = entry;
    // Shown by a paint after all: the display failed to put it up at its vblank. Its marker timed
    // for that vblank is taken back if it has not gone out; if it has, it stays the only one.
    if (s == m->timedScreen && code != 0) {
        if (!TakeTimed(*m, s)) return;
        if (m->log != nullptr && entry >= 0 && entry < m->logCount) m->log[entry].markerVblank = 0;
    }
    if (code == 0) return;
    m->paintCode = code;
    m->paintEntry = entry;
    m->paintScreen.store(s, std::memory_order_release);
}

bool PaintMarkerArmed(const Presenter& presenter) {
    return presenter.markers != nullptr && presenter.markers->paintScreen.load(std::memory_order_relaxed) >= 0;
}

bool SendPaintMarker(Presenter& presenter, int64_t counter) {
    Markers* m = presenter.markers;
    if (m == nullptr) return false;
    const int32_t s = m->paintScreen.load(std::memory_order_acquire);
    if (s < 0) return false;
    Hand(*m, m->fromWindow, MarkerRequest{counter, m->paintCode, m->paintEntry, -1, false, false});
    m->paintScreen.store(-1, std::memory_order_release);
    return true;
}

void TimeMarkerForVblank(Presenter& presenter, int64_t due) {
    Markers* m = presenter.markers;
    if (m == nullptr) return;
    const int32_t s = m->screen;
    m->timedScreen = s;
    const uint8_t code = m->nextCode;
    if (code == 0) return;
    m->timed[s % Markers::kTimedSlots].store(s, std::memory_order_release);
    Hand(*m, m->fromWorker, MarkerRequest{due, code, NextEntry(presenter), s, false, true});
}

void VblankMarkerScreenUp(Presenter& presenter) {
    Markers* m = presenter.markers;
    if (m == nullptr) return;
    ++m->screen;
    m->nextCode = 0;
    m->lastEntry = NextEntry(presenter);
}

void ArmAnswerMarker(Presenter& presenter) {
    Markers* m = presenter.markers;
    if (m != nullptr) m->answerScreen.store(m->lastEntry, std::memory_order_release);
}

void DisarmAnswerMarker(Presenter& presenter) {
    if (presenter.markers != nullptr) presenter.markers->answerScreen.store(Markers::kNoAnswerArmed, std::memory_order_release);
}

int32_t AnsweredMarkerScreen(const Presenter& presenter) {
    return presenter.markers != nullptr ? presenter.markers->answerScreen.load(std::memory_order_acquire)
                                        : Markers::kNoAnswerArmed;
}

void SendAnswerMarker(Presenter& presenter, int32_t screen, int32_t side, int64_t counter) {
    Markers* m = presenter.markers;
    if (m == nullptr || screen == Markers::kNoAnswerArmed) return;
    const uint8_t code = EventCode(*m, side == 0 ? MarkerEvent::Left : MarkerEvent::Right);
    if (code != 0) Hand(*m, m->fromWindow, MarkerRequest{counter, code, screen, -1, true, false});
}

void SendNoAnswerMarker(Presenter& presenter) {
    Markers* m = presenter.markers;
    if (m == nullptr) return;
    const int32_t screen = m->answerScreen.load(std::memory_order_relaxed);
    const uint8_t code = EventCode(*m, MarkerEvent::NoAnswer);
    if (code != 0 && screen != Markers::kNoAnswerArmed) {
        Hand(*m, m->fromWorker, MarkerRequest{plat::CounterNow(), code, screen, -1, true, false});
    }
}

bool MarkersLost(const Presenter& presenter) { return presenter.markers != nullptr && presenter.markers->failed; }
