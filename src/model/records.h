// The records that hold one run: the Presenter and what it owns, with their construction and release.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct ImageStream;  // stimuli/image_stream.h
struct RunJournal;   // results/journal_writer.h

// What start-up may hold of a run's images at once (stimuli/image_budget.h gives the machine's).
// The default holds every image, decoded by the calling thread alone.
struct ImageBudget {
    int64_t bytes = INT64_MAX;    // their decoded pixels
    int64_t bitmaps = INT64_MAX;  // how many
    int32_t decoders = 1;         // the threads that decode at start-up
};

// One numbered image of a group, loaded into a bitmap (null when its set is streamed).
struct StimulusImage {
    plat::BitmapHandle bitmap = nullptr;  // owned
    const std::string* condition;         // the owning group's condition text; not owned
    int32_t side = -1;                    // the owning group's side: 0 L, 1 R, -1 neither
    uint8_t markerCode = 0;               // the code its onset sends (markerGroup, else markerCode stimulus); 0 none
};

// One imageGroup line of setup.txt and, once prepared, its loaded images. Copies share `images`,
// so groups are copied only while `images` is still null.
struct ImageGroup {
    std::string pattern;
    std::string name;
    int32_t first = -1;
    int32_t last = 0;
    int32_t side;  // 0 L, 1 R, -1 any other letter
    std::string condition;
    StimulusImage* images = nullptr;  // owned array of imageCount entries
    int32_t imageCount = 0;
};

// One entry of the trial table, in run order.
struct Trial {
    StimulusImage* stimulus;  // not owned
    int32_t answer;           // 0 left, 1 right, -1 no response within the limit
    uint32_t rtMs;
    int32_t fixMs = 0;        // practice trials: the fixation drawn at start-up
};

// The events a marker code can be given (markerCode EVENT CODE), in the order of their names.
enum class MarkerEvent : int32_t { Title, Blank, Fixation, Stimulus, Left, Right, NoAnswer, End };
inline constexpr int32_t kMarkerEventCount = 8;

// A markerGroup line: the stimulus code of the image groups named `name`.
struct MarkerGroupCode {
    std::string name;
    int32_t code;
};

// The experiment description read from setup.txt, with the images it names.
struct Setup {
    plat::SurfaceHandle imageDC = nullptr;  // owned; the source of every image copy
    std::string titleImagePath;
    plat::BitmapHandle titleBitmap = nullptr;  // owned
    std::string blankImagePath;
    plat::BitmapHandle blankBitmap = nullptr;  // owned
    std::string fixImagePath;
    plat::BitmapHandle fixBitmap = nullptr;  // owned
    std::string label;
    std::vector<ImageGroup> groups;
    uint8_t shuffle = 1;  // only 1 shuffles
    int32_t repeat = 1;
    int32_t blankMs = 1000;
    std::vector<int32_t> fixMs;
    int32_t limitMs = 0;
    int32_t timingLog = 0;  // 1 writes the timing log beside the result file
    int32_t syncToRefresh = 0;  // 1 puts every screen up at a vertical blank, durations in whole frames
    // Markers: the port (empty: none), its baud, the pulse (0: a code holds until the next), and the
    // codes as read (1 to 255 go out; anything else is none): per event, and per group name with
    // the lines in the order applied (the bottom one first).
    std::string markerPort;
    int32_t markerBaud = 115200;
    int32_t markerPulseMs = 10;
    int32_t markerCodes[kMarkerEventCount] = {};
    std::vector<MarkerGroupCode> markerGroups;
    int32_t saveOnEscape = 0;   // 1 keeps the answers of a run ended early as a result file

    // The session around the block; every key off by default.
    int32_t askParticipant = 0;  // 1 asks for the participant's id before the title
    std::vector<ImageGroup> practiceGroups;  // practiceGroup lines, bottom line first like groups
    int32_t practiceRepeat = 1;
    int32_t practiceCriterion = 0;  // percent correct a practice round must reach; 0 or less: one round
    int32_t practiceMaxRounds = 3;  // the most rounds a criterion can ask for
    int32_t feedback = 0;           // 1 gives feedback after every main trial too
    int32_t feedbackMs = 1000;
    std::string correctImagePath;   // feedback images; empty: the text in the program's language
    plat::BitmapHandle correctBitmap = nullptr;  // owned
    std::string wrongImagePath;
    plat::BitmapHandle wrongBitmap = nullptr;  // owned
    std::string slowImagePath;
    plat::BitmapHandle slowBitmap = nullptr;  // owned
    int32_t breakEvery = 0;  // a rest after every this many main trials; 0 or less: none
    std::string breakImagePath;
    plat::BitmapHandle breakBitmap = nullptr;  // owned
};

// What a screen of the run shows, as the timing log names it.
enum class ScreenKind : uint8_t { Title, Blank, Fixation, Stimulus, End, Prompt, Confirm, Feedback, Again, Instructions, Break };

// Counter readings of one screen of a run, for the timing log; 0 where none was taken.
struct ScreenTiming {
    int64_t requested = 0;  // the worker's request for the paint that shows it
    int64_t onset = 0;      // its first copy to the window
    int64_t key = 0;        // a stimulus screen's response key
    int32_t askedMs = 0;    // the duration asked for: blankms, the fixation drawn, or limitms
    // Locked to the refresh (syncToRefresh 1): the vblank it went up at, the frames its duration
    // became (0: it ends on a key or is the title or end), and the frames it came late by.
    uint64_t vblank = 0;
    int32_t framesAsked = 0;
    uint64_t framesMissed = 0;
    // Markers: the counter reading when its onset's code went out, and for a stimulus its answer's
    // (0: none went out), with the codes; locked to the refresh, the vblank the onset's was timed for.
    int64_t markerSent = 0;
    int64_t answerMarkerSent = 0;
    uint64_t markerVblank = 0;
    uint8_t markerCode = 0;
    uint8_t answerMarkerCode = 0;
    // What it was: the kind, the trial (from 1; 0 for screens outside a trial) and whether that
    // trial was a practice one (such screens go to the practice timing log).
    ScreenKind kind = ScreenKind::Title;
    bool practice = false;
    int32_t trial = 0;
};

// The timing log of a run: made before the run when setup.txt asks for it, only filled during it.
struct TimingLog {
    // Owned array of screenCount: the title, 3 per trial, the end; a session's screens besides,
    // noted as the run shows them (the first `flips` entries are then the run's screens).
    ScreenTiming* screens = nullptr;
    int32_t screenCount = 0;
    bool laidOut = false;  // every entry's screen is known before the run (no session's screens)
    bool noted = false;    // the worker named the next screen: its flip fills the next entry
    int64_t frequency = 1;  // counts per second of the counter the readings are in
    int32_t flips = 0;  // worker only: screens flipped so far
    // The screen whose first paint is still to be read, -1 for none; the worker sets it under
    // the paint gate at each flip, the paint handler reads the onset and clears it.
    std::atomic<int32_t> awaitingOnset{-1};
    double periodUs = 0;  // the measured frame period when the screens were locked to the refresh
    // The first screen shown unlocked after the display stopped giving refresh timing mid-run; -1
    // while the run is locked (or never was).
    int32_t unlockedFrom = -1;
    // With markers, once their thread has ended: the screen of the first marker that did not go
    // out because the port failed (-1: none), and the system's words.
    int32_t markersFailedAt = -1;
    std::string markersFailure;
};

struct Markers;

// Everything of a run. Built by CreatePresenter, released by DestroyPresenter (app/presenter.h).
struct Presenter {
    plat::WindowHandle hwnd = nullptr;
    plat::ThreadHandle workerThread = nullptr;
    plat::Rect clientRect{0, 0, 0, 0};
    plat::BitmapHandle backBitmap[2] = {nullptr, nullptr};  // owned
    plat::SurfaceHandle windowDC = nullptr;                 // owned; given back to hwnd
    plat::SurfaceHandle backDC[2] = {nullptr, nullptr};     // owned
    int32_t frontIndex = 0;  // changed by the worker under paintGate only
    Setup setup;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    plat::Color bgColor{0, 0, 0};
    Trial* trials = nullptr;         // owned array of trialCount entries
    int32_t trialCount = 0;
    plat::Rect stimulusRect{0, 0, 0, 0};

    // The session (see Setup): the practice rounds' tables one after the other, each practiceCount
    // trials in run order; the rounds the run took; the participant's id; the texts' font and colour.
    Trial* practiceTrials = nullptr;  // owned array of practiceCount x practiceRounds entries
    int32_t practiceCount = 0;
    int32_t practiceRounds = 0;       // the most rounds, from start-up
    int32_t practiceRoundsRun = 0;    // worker: the rounds run
    std::string participant;          // worker: the id typed (empty: none asked)
    bool textColorSet = false;
    plat::Color textColor{255, 255, 255};
    plat::FontHandle font = nullptr;  // owned; the texts of the run's screens
    // Feedback texts drawn at start-up, so that after the key only a copy follows: correct, wrong,
    // no answer; each a bitmap of the text's size (null where an image stands instead).
    plat::BitmapHandle feedbackText[3] = {nullptr, nullptr, nullptr};  // owned
    // Where each back buffer holds a text beyond the image area (nothing: right <= left), which the
    // next screen drawn into it covers with the background first.
    plat::Rect textLeft[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};

    // The participant's typing, from the window thread to the worker while the worker asks for it
    // (typingArmed): characters typed, 8 for Backspace and 13 for Enter, in a ring the window
    // thread fills (typedHead) and the worker empties (typedTail).
    static constexpr uint32_t kTypedRing = 64;
    std::atomic<bool> typingArmed{false};
    uint32_t typed[kTypedRing] = {};
    std::atomic<uint32_t> typedHead{0};
    std::atomic<uint32_t> typedTail{0};

    // Shared between the window thread and the worker (see run/handoff.h). The gate, 1 free and 0
    // held, keeps the worker's flips and the paint handler's copies apart. The key's counter
    // reading stands beside its stamp, for the timing log (a paint's goes into the log).
    std::atomic<int32_t> paintGate{1};
    std::atomic<int32_t> keyAnswer{0};
    std::atomic<uint32_t> keyTimeMs{0};
    std::atomic<int64_t> keyCounter{0};
    std::atomic<int32_t> paintDone{0};
    std::atomic<uint32_t> paintTimeMs{0};
    // Locked to the refresh, under the gate: a screen is handed to the display and not yet up, and
    // a paint copied the screen before over the window meanwhile (it is put back once the new is up).
    bool presentPending = false;
    bool paintedWhilePending = false;

    TimingLog timing;

    // Images: what start-up may hold, and for a set beyond it the stimuli decoded ahead of the
    // worker by a thread of their own (owned; null when every image is loaded before the title).
    ImageBudget imageBudget;
    ImageStream* stream = nullptr;
    // setup.txt was refused when the window was made: start-up says so first.
    bool setupRefused = false;

    // syncToRefresh 1: where the onsets come from, as start-up found it (NoTiming: the run goes on
    // unlocked, and says so), and what was missing then; refreshLost once the display stopped
    // giving refresh timing mid-run (refreshWhy then says how), after which the run is unlocked.
    plat::RefreshSource refreshSource = plat::RefreshSource::NoTiming;
    std::string refreshWhy;
    bool refreshLost = false;

    Markers* markers = nullptr;  // owned; with markerPort: the port and its thread (run/markers.h)
    // The run's journal while the worker runs (results/journal_writer.h); null before and after.
    RunJournal* journal = nullptr;
};

// Releases each owned handle that is not null, exactly once (the field is cleared after).
void ReleaseStimulusImage(StimulusImage& image);
void ReleaseImageGroup(ImageGroup& group);
void ReleaseSetup(Setup& setup);
// Makes the log's storage for a run of trialCount trials, the screens of each filled in; with
// sessionScreens more (the most a session can add), the run notes every screen as it comes.
// False when it cannot be had.
bool MakeTimingLog(TimingLog& log, int32_t trialCount, int64_t sessionScreens = 0);
void ReleaseTimingLog(TimingLog& log);
